// Checking written sample resources with the program's own readers: the ".3DO" models
// through the data-file reader (no engine needed), the textures through the engine's
// image readers and TextureRead (the engine started, with the BMP and PNG readers
// registered). A failure names the file, relative to the checked root.
#pragma once

#include <string>
#include <vector>

namespace resgen {

class CheckReport {
  public:
    void Fail(const std::string& file, const std::string& message) {
        failures_.push_back(file + ": " + message);
    }
    bool Passed() const { return failures_.empty(); }
    const std::vector<std::string>& Failures() const { return failures_; }

  private:
    std::vector<std::string> failures_;
};

// Each model loads; the skinned ones unify (at most 65535 vertices, no invalid face);
// every file vertex has 1-2 influences summing to 1 +- 1e-4 that name existing bones;
// fathers precede their children; bone names are distinct; the glass's faces use
// texture ids 0 and 1 only.
void CheckModels(const std::string& root, CheckReport* report);

// Each texture file is found with its extension along the image path (vil_wood as the
// only ".bmp") and reads at its size, opaque; every texture record of the models names
// a texture that TextureRead loads. Sets the engine's image search path.
void CheckTextures(const std::string& root, CheckReport* report);

}  // namespace resgen
