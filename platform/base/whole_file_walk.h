// The capture writer's walk of the path (platform/base/whole_file.h), before anything is
// opened: the one rule it adds to the system's, in folders that others may write and that
// have the sticky bit (WholeFileMayUseIn), and whether the file is reached through ordinary
// folders and links, so that it may be replaced by rename.
#pragma once

#include <string>

namespace whole_file {

enum class Walk {
    Ordinary,  // through ordinary folders and links, to a file there (or none yet)
    Unsure,    // through /proc, or somewhere the system's open must answer for itself
    Refused,   // another user's link or file in a folder others may write
    Failed,    // a look that the system could not make now (CannotDoNow): the open fails with it
};

// The sticky-folder rule along the path, before anything is opened: the path's names are
// looked at one folder at a time (lstat through folder descriptors, never a link followed
// without being looked at), links read and their text walked as the system walks it. A link
// the system resolves itself (those of /proc) is followed by the system where the path goes
// on past it, and the walk goes on from the folder it names. Where such a link is the last
// name, or the walk meets what only the system's open can answer (a name not there, a loop,
// a file where a folder is needed), it stops: Unsure, and the open answers. A look the system
// could not make now (no descriptor left, no memory, an I/O error) is no answer of where the
// file is, which would send it in place: Failed, with its error in *error.
Walk CheckPath(const std::string& path, int* error);

}  // namespace whole_file
