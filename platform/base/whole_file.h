// Files a user names, written whole or not at all (the captures).
//
//   WholeFile file;
//   std::string reason;
//   if (!WholeFileOpen(&file, path, &reason)) ...  // "cannot be opened for writing (Permission
//                                                  // denied)": nothing made
//   WholeFileWrite(&file, bytes, size);            // false once a write has failed
//   if (!WholeFileFinish(&file, &reason)) ...      // "cannot be written (No space left on
//                                                  // device)": the path as it was
//
// A new path, or one that names a regular file, is written to a temporary file in the same
// folder (".NAME.korvel-PID-N", made exclusively, so that it can clash with no other file or
// run) and moved over the path (rename) only once every byte is written and the file is
// synced and closed without error. On any failure the temporary file is removed and what was
// at the path stays as it was, byte for byte. A symbolic link is followed to the file it
// names, and that file is replaced: the link stays a link. The new file gets the permission
// bits a plain fopen gives (0666 less the umask), or, over an earlier file, that file's own;
// an earlier file that may not be written is refused, as fopen refuses it. A path that names
// anything else (a character or block device, a FIFO, a socket) is written in place and is
// never removed or replaced.
//
// The path is walked one folder at a time through folder descriptors (openat), and the
// temporary file is made and renamed inside the descriptor of the folder that holds the file,
// so that no folder on the way can be swapped between the checks and the rename. Where a
// folder is writable by others and has the sticky bit (as /tmp is), one rule holds, whatever
// the machine's fs.protected_* settings: a symbolic link in it (the path's last name or a
// folder's, or one met inside a link's text) is followed only when it belongs to the user
// running the program or to the folder's owner, and an earlier regular file or FIFO in it is
// replaced or written only when it belongs to one of them; otherwise "cannot be opened for
// writing (Permission denied)", nothing made. It is the rule the kernel applies to a plain
// open when fs.protected_symlinks, fs.protected_regular and fs.protected_fifos are 1, as
// Debian sets them: a link or file another user planted in /tmp never takes the write.
//
// Reasons give the system's error of the call that failed, never the path. The caller ends
// every file it opened with WholeFileFinish, or WholeFileAbandon to give it up. Files are
// written one at a time: WholeFileRemoveTemporaryNow, which a signal handler may call, knows
// the temporary file of the latest open.
//
// A write to a pipe whose reader has left, or past the file-size limit, fails here only when
// SIGPIPE and SIGXFSZ are ignored (WholeFileIgnoreSignals); otherwise they end the process.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct WholeFile {
    int descriptor = -1;
    int folder = -1;               // the folder that holds the file written (O_PATH)
    std::string name;              // the file written, in that folder: the path's links followed
    std::string temporary;         // in that folder; empty when written in place
    int error = 0;                 // errno of the first call that failed
    std::vector<uint8_t> pending;  // bytes not yet handed to the system
};

// Opens the file for a whole write. False with the reason, and nothing made.
bool WholeFileOpen(WholeFile* file, const std::string& path, std::string* reason);

// Adds bytes. False once a write has failed: the rest is not written, and WholeFileFinish
// gives the reason.
bool WholeFileWrite(WholeFile* file, const void* bytes, size_t size);

// Writes what is left and puts the whole file at its path. False with the reason of the first
// failure, the path left as it was.
bool WholeFileFinish(WholeFile* file, std::string* reason);

// Gives the file up: the temporary file removed, the path left as it was.
void WholeFileAbandon(WholeFile* file);

// The one rule of folders that others may write: whether an entry there (a link to follow, a
// regular file or FIFO to write) may be used by the program, given the folder's status and
// the entry's own (lstat). True outside such folders.
bool WholeFileMayUseIn(const struct stat& folder, const struct stat& entry);

// Removes the temporary file being written, if any, and forgets it. Async-signal-safe: for a
// handler that ends the process at once (a second SIGINT, say), so that no temporary file is
// left beside the path. The system calls that make, rename and remove the temporary run with
// signals blocked, so the handler never sees one half made or half renamed.
void WholeFileRemoveTemporaryNow();

// Ignores SIGPIPE and SIGXFSZ for the process, so that such writes fail with EPIPE and EFBIG
// and the run goes on to say so. Called at the platform's start-up.
void WholeFileIgnoreSignals();
