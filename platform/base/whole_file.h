// Files a user names (the captures): written exactly where a plain open for writing would
// write them, refused exactly where it would refuse them, and whole or not at all wherever
// the system lets that be kept. The same rules as a user reads them: docs/captures.md.
//
//   WholeFile file;
//   std::string reason;
//   if (!WholeFileOpen(&file, path, &reason)) ...  // "cannot be opened for writing (Text file
//                                                  // busy)": nothing made, nothing changed
//   WholeFileWrite(&file, bytes, size);            // gathered in memory
//   if (!WholeFileFinish(&file, &reason)) ...      // "cannot be written (No space left on
//                                                  // device)"
//
// The system is asked, never modelled: WholeFileOpen opens the path itself, as a plain
// open(O_WRONLY | O_CREAT) does but without truncating: an exclusive create first, so that a
// file it makes is known to be its own, then the same open without O_EXCL, so that the
// system's rules for an open that may create hold as they do for a plain one
// (fs.protected_regular and protected_fifos; "Is a directory" for a last name followed by a
// slash, before it is looked up). Whatever the system answers is the answer: its links
// followed (those of /proc and /dev/fd included, whose text is not a path), `.`, `..`, a
// trailing slash, a path longer than PATH_MAX, a running program (Text file busy), a
// read-only file system, an immutable file, permissions. Nothing is made from a link's text.
//
// The bytes are gathered in memory and put in place by WholeFileFinish, in one of two ways:
// - Replaced by rename, whole or not at all: when the file is a regular file with one name
//   that the path reaches through ordinary folders and links (not through /proc or /dev/fd),
//   found again in its folder by the system's own name for what it opened, in a folder that
//   is neither append-only nor immutable (its flags asked: a temporary there could never be
//   removed) and that tells case apart, and the folder lets a temporary file
//   (".NAME.korvel-PID-N") be made there that carries the earlier file's owner, group,
//   permission bits, extended attributes and inode flags. Nothing is copied but the owner,
//   group and bits: what the temporary carries besides is what the folder gives a new file
//   (a default ACL, inherited flags), checked once it is made (a set-group-ID folder gives it
//   the folder's group; a rename would drop an ACL, a note or a chattr flag kept on the
//   file). It is made with no permission bits and given the earlier file's before a byte is
//   written, so that no one the earlier file keeps out can open it meanwhile; then written,
//   synced and renamed over the file. On a failure it is removed and the file keeps its
//   bytes, except that a temporary refused for want of room (No space left on device, Disk
//   quota exceeded) makes the write go in place instead, which needs only what the file
//   grows by, where that room is held (below) and the file system writes over in place: not
//   on a copy-on-write one (btrfs, ZFS, bcachefs), where blocks written over need room
//   again, so the file keeps its bytes there. A new path is made empty at open
//   (nothing else can take its name) and replaced the same way; on failure it is removed
//   again. A file made through a link to nothing is not made exclusively (O_EXCL never follows
//   a link): it is written in place, and a failure leaves it empty. The replaced file is a new
//   file: a descriptor or lock held on the earlier one stays with the earlier bytes.
// - Written in place otherwise, as a plain open writes: another user's file (root gives the
//   temporary its owner, so replaces it whole), a group the user cannot give, extended
//   attributes (an ACL) or inode flags the new file would not carry, a second hard link, a
//   deleted file held open, a folder the user may not write, an append-only or case-blind
//   folder, a rename the folder refuses (a sticky folder of another owner), a pipe, a
//   terminal, a device. Into a regular file a file-size limit below the bytes is refused
//   before one is written (SIGXFSZ, then File too large: the limit would cut the file part
//   way), and the space is reserved (fallocate), or asked of the file system's free room
//   where it cannot reserve (exFAT through FUSE), so that the limit or a full disk leaves the
//   earlier file as it was. A failure after the first byte can leave it part written, the
//   new bytes over the earlier ones and the earlier end past them: an I/O error, a full
//   copy-on-write disk (btrfs: blocks written over need room again, which the reservation
//   does not keep), or room another program took meanwhile where nothing was reserved, a
//   write or the final cut then failing. Each is said.
//
// On top of the system's own rules, one more holds whatever the machine's fs.protected_*
// settings: in a folder that others may write and that has the sticky bit (as /tmp is), a
// symbolic link on the way (the path's own, a folder's, or one met inside a link's text;
// past a folder link of /proc, /proc/self/root/... or /dev/fd/N/..., too) is followed only
// when it belongs to the user running the program or to the folder's owner, and an earlier
// regular file or FIFO there is written only when it belongs to one of them; otherwise
// "cannot be opened for writing (Permission denied)", before anything is opened.
//
// Reasons give the system's error of the call that failed, never the path. A close that fails
// is a failure only where bytes were written through that descriptor (in place): after a
// rename, the whole file is at the path whatever the close of the earlier one says. The
// caller ends every file it opened with WholeFileFinish, or WholeFileAbandon to give it up.
// Files are written one at a time: WholeFileRemoveTemporaryNow, which a signal handler may
// call, knows what the latest open made and has not finished.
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
    int descriptor = -1;         // what the system opened at the path, not truncated
    bool created = false;        // made empty by this open: removed again on failure
    bool mayReplace = false;     // reached through ordinary folders and links
    int error = 0;               // errno of the first call that failed
    std::vector<uint8_t> bytes;  // the whole file, put in place by WholeFileFinish
};

// Opens the path for writing, as a plain open would (without truncating it). False with the
// reason, and nothing made.
bool WholeFileOpen(WholeFile* file, const std::string& path, std::string* reason);

// Adds bytes to the file. False once the file has failed.
bool WholeFileWrite(WholeFile* file, const void* bytes, size_t size);

// Puts the whole file at its path. False with the reason of the first failure; where the file
// was to be replaced by rename, or the write in place was refused before its first byte (the
// reservation, the file-size limit), the path is left as it was.
bool WholeFileFinish(WholeFile* file, std::string* reason);

// Gives the file up, nothing written: the empty file its exclusive create made at a new path
// removed, the path left as it was. A file the open made through a link to nothing is left
// there empty, as a plain open that writes nothing leaves it: the open cannot know that it
// made it (another may have made it meanwhile), and removes no file it does not know is its
// own.
void WholeFileAbandon(WholeFile* file);

// The one rule of folders that others may write: whether an entry there (a link to follow, a
// regular file or FIFO to write) may be used by the program, given the folder's status and
// the entry's own (lstat). True outside such folders.
bool WholeFileMayUseIn(const struct stat& folder, const struct stat& entry);

// Removes what the latest open made and has not finished (the temporary file being written,
// and the empty file made at a new path), and forgets it. Async-signal-safe: for a handler
// that ends the process at once, so that nothing is left beside the path. The system calls
// that make, rename and remove these run with signals blocked, so the handler never sees one
// half made or half renamed.
void WholeFileRemoveTemporaryNow();

// Ignores SIGPIPE and SIGXFSZ for the process, so that such writes fail with EPIPE and EFBIG
// and the run goes on to say so. Called at the platform's start-up.
void WholeFileIgnoreSignals();
