// The capture writer's open of the path (platform/base/whole_file.h): as a plain
// open(O_WRONLY | O_CREAT) opens it, but without truncating, the file it makes known to be its
// own; and the clean-up after an exclusive create that a file system failed after making its
// file.
#pragma once

#include <time.h>

#include <string>

namespace whole_file {

struct MadeRecord;

// The time before a call that makes a file, on the clock the kernel stamps files with (the
// coarse one: a fine reading can be later than the stamp of a file made after it).
timespec TimeBeforeCreate();

// A file system may make a file and then fail the call that made it (libfuse, where its look
// at what it made fails): after an exclusive create that failed, an empty regular file of the
// user's at the name, born (or, where no birth time is kept, changed) no earlier than the call
// (`before`), is taken for that one, and removed. A file that was there before the call stays,
// though the file system said the name was free (a look that failed, a stale cache). 0, or the
// error of a removal that failed (the file left); errno as it was.
int RemoveMadeByFailedCreate(int folder, const char* name, const timespec& before);

// What OpenAsPlainOpen answers for a file it made and removed again.
constexpr int kMadeAndRemoved = -2;

// Opens the path as a plain open(O_WRONLY | O_CREAT) would, without truncating: an exclusive
// create first, so that a file made here is known to be ours (in `placeholder`, for a removal);
// then the same open without O_EXCL, which opens the file that is there, or makes the one a link to
// nothing names. That one carries O_CREAT as a plain open does, so that the system's own rules
// for it hold (fs.protected_regular and protected_fifos refuse another user's file in a sticky
// folder its group may write only to an open that may create; a last name followed by a slash
// is "Is a directory" to it). -1 with errno.
//
// Where that open finds no room on overlayfs, it is the copy of a lower layer's file up whole
// that an open keeping its bytes asks for (a plain open, which truncates, copies none): the
// file is opened for reading alone (or as a path), *truncateToWrite set, so that it is replaced
// whole or written in place by an open that truncates, and no byte of it is copied.
//
// kMadeAndRemoved, with errno: the open made the file, whose status could then not be read;
// removed again. *leftError: an empty file the failed create left and could not remove (why).
int OpenAsPlainOpen(const std::string& path, MadeRecord* placeholder, bool* created,
                    bool* truncateToWrite, int* leftError);

}  // namespace whole_file
