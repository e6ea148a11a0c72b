// A library a test loads into a child program with LD_PRELOAD, named so that the loader takes
// it whatever its path. The loader splits that variable's value at spaces and colons: a build
// tree under "my project/" had it try to preload ".../my" and run the child without the
// library. Here the library is held open, without close-on-exec, and the value names the
// descriptor (/proc/self/fd/N), a path of neither: a child started while it lives (and a
// program that child starts again, as the soak does) inherits the descriptor and loads the
// library through it.
//
//   const PreloadedLibrary helper(KORVEL_SYNC_THAT_HANGS);
//   ASSERT_TRUE(helper.Opened()) << helper.Path();
//   environment.push_back("LD_PRELOAD=" + helper.Value());
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <utility>

class PreloadedLibrary {
  public:
    explicit PreloadedLibrary(std::string path)
        : path_(std::move(path)), descriptor_(open(path_.c_str(), O_RDONLY)) {}
    ~PreloadedLibrary() {
        if (descriptor_ >= 0)
            close(descriptor_);
    }
    PreloadedLibrary(const PreloadedLibrary&) = delete;
    PreloadedLibrary& operator=(const PreloadedLibrary&) = delete;

    bool Opened() const { return descriptor_ >= 0; }
    const std::string& Path() const { return path_; }
    // LD_PRELOAD's value.
    std::string Value() const { return "/proc/self/fd/" + std::to_string(descriptor_); }

  private:
    std::string path_;
    int descriptor_;
};
