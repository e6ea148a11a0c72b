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
// One open costs what a plain open does not: on overlayfs, an open for writing that keeps a
// lower layer's file copies it up whole first (No space left on device where the upper layer
// has less room than the file). There the file is opened for reading instead and, where it is
// written in place, opened then as a plain open opens it, truncating: no byte it is about to
// replace is copied.
//
// The bytes are gathered in memory and put in place by WholeFileFinish, in one of two ways:
// - Replaced by rename, whole or not at all: when the file is a regular file with one name that
//   the path reaches through ordinary folders and links (not through /proc or /dev/fd), found
//   again in its folder by the system's own name for what it opened, in a folder that is
//   neither append-only nor immutable (its flags asked: a temporary there could never be
//   removed) and that tells case apart, and the folder lets a temporary file
//   (".NAME.korvel-PID-N") be made there that carries the earlier file's owner, group,
//   permission bits, extended attributes, inode flags (chattr) and extended flags, project ID
//   and extent-size hints (FS_IOC_FSGETXATTR). Nothing is copied but the owner, group and bits:
//   what the temporary carries besides is what the folder gives a new file (a default ACL,
//   inherited flags or project), checked once it is made (a set-group-ID folder gives it the
//   folder's group; a rename would drop an ACL, a note, a chattr flag or an XFS project ID kept
//   on the file). It is made with no permission bits and given the earlier file's before a byte
//   is written, so that no one the earlier file keeps out can open it meanwhile; then its room
//   reserved (fallocate of the bytes' size, where the file system can reserve; not on XFS,
//   below), written, synced and closed (each checked: a failure removes it and leaves the
//   earlier file, a call a signal interrupted made again, kInterruptedTries times at most
//   (whole_file_calls.h); the folder's refusal of the temporary for permission, EACCES or EPERM
//   where the folder's own rules say so too, sends the write in place, and want of room below). A
//   question asked to choose between whole and in place that the system cannot answer for want of a
//   descriptor or memory, or for an I/O error (CannotDoNow, whole_file_calls.h), fails the write
//   the same way: it never sends it in place. Nothing is held open across the rename, which a file
//   system could hide or keep (libfuse renames an open file that another is renamed over to
//   .fuse_hiddenNNN, NFS to .nfsNNN): the earlier file's descriptor, or the new path's empty
//   file's, is closed first. A rename said done is looked at: a path that holds another file, or
//   not all of the temporary (device, inode, size), counts as a failed rename (a look that cannot
//   be made takes the system's word); one said failed that the path shows done counts as done. A
//   rename a sticky folder refuses (EPERM or EACCES there) goes in place only where the earlier
//   file is still at the path (opened again, without creating, and seen to be the same file); any
//   other failed rename fails, the temporary removed. At the finish, a path through ordinary
//   folders (or a new path) that no longer names the file its open found (another save of it
//   renamed its own over it, someone removed it) is opened again as at the open and written by the
//   same rules: of two saves of one path the last to finish wins, and none is said written into a
//   file no name reaches (one replaced or removed after that look and written in place fails,
//   ESTALE or ENOENT). After an exclusive create that failed, an empty file of the user's at that
//   name, born (or, where no birth time is kept, changed) no earlier than the call, a clock tick
//   allowed for, is taken for one the file system made before it failed the call (libfuse does,
//   where its look at what it made fails) and removed; one that was there before stays. A file
//   system's "no room" is believed: a temporary whose create, reservation, write, sync or close the
//   file system answers with No space left on device or Disk quota exceeded makes the write go in
//   place instead, which needs only what the file grows by, only where that room is truly held:
//   a reservation of the earlier file that succeeds, or, where it says no room, the earlier file's
//   own blocks already holding the new bytes (from its start to its first hole, and no more than
//   its blocks count, which takes in an extent tree's or an attribute block: a byte past them needs
//   a block found; fuse2fs answers so over blocks a file has, and refuses a write over them too,
//   where a plain open, which cuts the file first, writes: where the write over them is refused
//   before a byte of it, the file is cut to nothing and written as that open writes it, and a file
//   system that then finds no room after all leaves it empty or part written, as it would that
//   open's). Not on a file system that cannot reserve (its free room, which a quota is not in, is
//   not taken over its own answer), nor over a file with bytes on a copy-on-write one (btrfs, ZFS,
//   bcachefs), where blocks written over need room again, nor over an overlayfs lower layer's file
//   (below), which its truncating open would cut before any room is held, nor where the temporary's
//   own reservation had succeeded (a file system that answers its write, sync or close with no room
//   all the same contradicts its own reservation: a FUSE file system whose every flush says no
//   room, an NFS home over its quota): the earlier file keeps its bytes there. A new path is made
//   empty at open (nothing else can take its name) and replaced the same way; on failure it is
//   removed again. A file made through a link to nothing is not made exclusively (O_EXCL never
//   follows a link): it is written in place, and a failure leaves it empty. The replaced file is a
//   new file: a descriptor or lock held on the earlier one stays with the earlier bytes.
// - Written in place otherwise, as a plain open writes, for the reasons whole_file_rename.h lists
//   (InPlace) alone: another user's file (root gives the temporary its owner, so replaces it
//   whole), a group the user cannot give, extended attributes (an ACL), inode or extended flags,
//   a project ID or hints the new file would not carry, a second hard link, a file reached
//   through /proc or /dev/fd (a deleted file held open), a folder the system does not name, a
//   folder that refuses the temporary for permission, an append-only or case-blind folder, a
//   rename a sticky folder of another owner refuses, a pipe, a terminal, a device. Where that is
//   learnt of a temporary (another user's file, its attributes and flags, a case-blind folder), the
//   temporary was made and is removed again. Into a regular file a file-size limit below the bytes
//   is refused before one is written (File too large, then SIGXFSZ: the limit would cut the file
//   part way), and the room is reserved (fallocate) or, where a reservation over the file's own
//   blocks says no room and they hold the new bytes, taken as held, as above; where the file system
//   cannot reserve (exFAT through FUSE) and has said no room to nothing, its free room is asked
//   instead; so that the limit or a full disk leaves the earlier file as it was. On XFS nothing is
//   reserved: a reservation leaves XFS's preallocated flag (FS_XFLAG_PREALLOC, xfs_io's `p`),
//   which a plain open's write does not set and which XFS lets no request take off again
//   (FS_IOC_FSSETXATTR keeps it), while XFS's own writes reserve the blocks they need as they
//   go; the bytes past the earlier end are written first, so that a want of room stops them
//   before a byte goes over the earlier ones (but for a hole in the earlier file, and blocks a
//   reflink shares, which need room as they are written; after an answer of no room, a file
//   with a hole where the new bytes go is not written over). A failure after the first byte can
//   leave it part written, the new bytes over the earlier ones and the earlier end past them: an
//   I/O error, a full copy-on-write disk (btrfs: blocks written over need room again, which the
//   reservation does not keep), on XFS a hole or a reflink's blocks on a full disk, or room
//   another program took meanwhile where nothing was reserved, a write or the final cut then
//   failing. Each is said. (The overlayfs file opened for reading, above, is truncated by its open,
//   as a plain open truncates it: a failure after that open leaves it empty or part written; after
//   an answer of no room to its temporary it is not opened so, and stays as it was.)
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
// is a failure only where bytes were written through that descriptor (in place): the earlier
// file's, closed before the rename, had none. What the writer made and cannot remove is said
// after the reason, with its path: "cannot be written (File too large); an empty d/new.png is
// left (Operation not permitted)" (an append-only folder), "; a temporary /d/.x.png.korvel-7-0
// is left (Input/output error)". The caller ends every file it opened with WholeFileFinish, or
// WholeFileAbandon to give it up. Any number of files may be open at once, on one thread or
// several: each open keeps its own record of what it made (whole_file_record.h), and
// WholeFileRemoveTemporaryNow, which a signal handler or another thread may call, removes what
// every open file made and has not finished. The engine's and the application's files go
// through this writer as C stdio streams: whole_file_stream.h.
//
// A write to a pipe whose reader has left fails here only when SIGPIPE is ignored; past the
// file-size limit, WholeFileFinish raises SIGXFSZ once what it made is removed, which ends a
// process that neither ignores nor catches it (WholeFileIgnoreSignals ignores both).
//
// Where each rule is kept, beside this file (each part's header has its own manual):
// whole_file.cpp, the calls below; whole_file_walk, the sticky-folder rule along the path;
// whole_file_open, the open as a plain open, and the clean-up after a failed create;
// whole_file_rename, the file replaced by rename; whole_file_carry, what the temporary must
// carry, and the folders where none is made; whole_file_room, the room asked, copy on write and
// the file-size limit; whole_file_in_place, the write in place; whole_file_record, what the
// writer made, for the removal, and what it says is left; whole_file_calls, the system calls
// they share.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace whole_file {
struct FileRecords;
}

struct WholeFile {
    int descriptor = -1;      // what the system opened at the path, not truncated
    bool created = false;     // made empty by this open: removed again on failure
    bool mayReplace = false;  // reached through ordinary folders and links
    // Opened for reading alone: written in place, it is opened again as a plain open opens it,
    // truncating (an overlayfs lower layer's file, which an open keeping it would copy up).
    bool truncateToWrite = false;
    int error = 0;     // errno of the first call that failed
    std::string path;  // as given to WholeFileOpen
    // The same from the working folder of the open (a relative path made absolute), for the
    // look at the finish: a change of working folder since moves no file. Empty where the
    // system did not name that folder (deeper than PATH_MAX): that look is not made.
    std::string pathFromOpen;
    std::string left;            // what was made and cannot be removed ("; ... is left (...)")
    std::vector<uint8_t> bytes;  // the whole file, put in place by WholeFileFinish
    // What this open made, for a removal (whole_file_record.h): taken at the open, given back
    // by WholeFileFinish or WholeFileAbandon.
    whole_file::FileRecords* records = nullptr;
};

// Opens the path for writing, as a plain open would (without truncating it). False with the
// reason, errno the error it gives, and nothing made.
bool WholeFileOpen(WholeFile* file, const std::string& path, std::string* reason);

// Adds bytes to the file. False once the file has failed; bytes that cannot be held (memory ran
// out) fail it, ENOMEM.
bool WholeFileWrite(WholeFile* file, const void* bytes, size_t size);

// Puts the whole file at its path. True once the path is known to hold it: *reason then empty,
// or what the writer made beside it and could not remove ("a temporary /d/.x.png.korvel-7-0 is
// left (Input/output error)"), for the caller to say. False with the reason of the first
// failure (errno its error), and what is left; where the file was to be replaced by rename, or the
// write in place was refused before its first byte (the reservation, the file-size limit), the path
// is left as it was.
bool WholeFileFinish(WholeFile* file, std::string* reason);

// Gives the file up, nothing written: the empty file its exclusive create made at a new path
// removed, the path left as it was; "" or what could not be removed ("an empty d/x.png is left
// (Operation not permitted)"). A file the open made through a link to nothing is left there
// empty, as a plain open that writes nothing leaves it: the open cannot know that it made it
// (another may have made it meanwhile), and removes no file it does not know is its own.
std::string WholeFileAbandon(WholeFile* file);

// The one rule of folders that others may write: whether an entry there (a link to follow, a
// regular file or FIFO to write) may be used by the program, given the folder's status and
// the entry's own (lstat). True outside such folders.
bool WholeFileMayUseIn(const struct stat& folder, const struct stat& entry);

// Removes what every open file made and has not finished (the temporary file being written,
// and the empty file made at a new path, while it is still the one there), and forgets it.
// Async-signal-safe, and safe from another thread at any moment (a watchdog's), for a caller
// that ends the process next, so that nothing is left beside the path. It reads a record that
// is whole, and removes no name that the writer is still making, renaming or removing, nor
// one it has already renamed or removed: each record is taken by compare-and-swap, by the
// writer or by this call, never both (the writer makes, renames and removes with signals
// blocked, so a handler on its own thread never finds one half way). A removal already under
// way on another thread is waited for. What it cannot remove: a file whose making, renaming
// or removal is still inside the system when it is called (a network disk that answers late),
// which the system may finish after the call; where it took a name first, the writer's rename
// or write then fails (No such file or directory). errno is as it was, for the handler that
// calls it.
void WholeFileRemoveTemporaryNow();

// Ignores SIGPIPE and SIGXFSZ for the process, so that such writes fail with EPIPE and EFBIG
// and the run goes on to say so. Called at the program's start (SessionStartSignals,
// platform/win32/session.h).
void WholeFileIgnoreSignals();
