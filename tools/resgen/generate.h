// Writing the sample resources: everything under "Resources/" that the layout
// describes, from scratch, with no engine. Two runs write identical bytes.
#pragma once

#include <string>

namespace resgen {

// Writes root/Resources/... (folders made as needed), each file whole
// (tools/resgen/resource_file.h), once the temporaries that earlier runs no longer alive left
// beside those files are removed. False with a message that names
// the file that could not be made by its path under root and says why
// ("out/Resources/Scenes/village.bsp: cannot make its folder (Not a directory)"); the path's
// bytes that do not print are written as \xNN (platform/base/message.h).
bool GenerateResources(const std::string& root, std::string* error);

}  // namespace resgen
