// The capture writer's questions of room (platform/base/whole_file.h): the errors that mean a
// full disk or quota, the free room a file system says it has, the file systems that write
// every block anew (copy on write), and the process's file-size limit.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

namespace whole_file {

// A failure of the temporary for want of room (space or quota): in place, the file needs only
// what it grows by, where the temporary needed room for a second copy; where that room is
// held (WriteInPlace).
bool WantOfRoom(int error);

// Whether the file system says it has room for what a file of `length` bytes needs beyond
// the blocks it has: where it cannot reserve, the question asked before a byte is written.
// True where it cannot say.
bool RoomFor(int descriptor, off_t length, const struct stat& status);

// File systems that write every block anew (copy on write), whose reservation holds room for
// the growth alone: a file written over in place there needs room for all of it again, as a
// second copy does. (XFS writes over in place, but for blocks a reflink shares.)
bool CopiesOnWrite(int descriptor);

// Whether a regular file of the size may be written under the process's file-size limit. A
// write meets the limit part way and leaves the file cut (fallocate grows no file already long
// enough, so it does not meet it); refused here before a byte is written, as the system
// answers a write that starts at the limit: File too large, and SIGXFSZ (raised by
// WholeFileFinish once what the writer made is removed).
bool WithinSizeLimit(size_t size);

}  // namespace whole_file
