// A word for a POSIX shell's command line, quoted so that it reaches the program as it stands:
// a path with spaces, quotes or bytes outside ASCII, as a build tree or a temporary folder may
// have ("/tmp/my prøject/korvel 3d").
//
//   std::system(("mkfs.ext4 -q " + ShellQuoted(image)).c_str());
#pragma once

#include <string>

inline std::string ShellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}
