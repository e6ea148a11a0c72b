// The capture writer's first way of putting the bytes in place (platform/base/whole_file.h):
// a whole temporary beside the file (".NAME.korvel-PID-N"), made to carry what the earlier
// file carries (platform/base/whole_file_carry.h), written, synced and closed, then renamed
// over the path and looked at. Where that cannot keep the file what it was to everyone else,
// the answer sends the write in place (platform/base/whole_file_in_place.h).
#pragma once

#include <sys/stat.h>

#include "platform/base/whole_file.h"

namespace whole_file {

enum class Replace {
    Done,     // renamed over the path, whole
    NotHere,  // to be written in place, for one of the reasons below
    NoRoom,   // the temporary found no room, its own not reserved: in place only where the
              // room is held (the error in the file)
    Failed,   // the error is in the file, the path as it was
};

// Every reason a file is written in place rather than replaced whole, as docs/captures.md
// lists them; ReplaceByRename answers NotHere for these alone (InPlaceFor). Any other failure of a
// step (a descriptor, memory or the disk lacking, the temporary's bits refused, a rename's error
// that is not the sticky folder's) fails the write, the earlier file as it was.
enum class InPlace {
    NotRegular,     // a FIFO, a pipe, a terminal, a device
    SecondName,     // another hard link names the file
    NotOrdinary,    // reached through /proc or /dev/fd (a deleted file, a memfd), made
                    // through a link to nothing, or where the walk could not look along the
                    // path (a folder it may not look into): whole_file_walk.h, Unsure
    FolderUnknown,  // the system names no folder that holds it (no /proc, a name past PATH_MAX)
    FolderFlags,    // an append-only or immutable folder, or one whose flags cannot be asked
    FolderRefuses,  // the folder refuses a new file for permission: EACCES, or EPERM where the
                    // folder's own rules refuse the user its writing (faccessat says so too)
    NotCarried,     // the temporary cannot carry the file's owner, group, bits, extended
                    // attributes, flags, project or hints, or they cannot be read
    IgnoresCase,    // a folder that ignores case
    RenameRefused,  // a sticky folder refused the rename over another owner's file (EPERM or
                    // EACCES), the earlier file still the one at the path
};

constexpr Replace InPlaceFor(InPlace) {
    return Replace::NotHere;
}

// The file replaced by a whole temporary renamed over it, where that keeps it what it was to
// everyone else. NotHere: it is to be written in place (file->descriptor, or opened then where
// it is -1 or file->truncateToWrite), for one of the reasons InPlace lists. Failed: the error is
// in the file. A call interrupted by a signal (EINTR) is made again (Uninterrupted).
//
// The temporary's room is reserved (Reserve) once it is seen to carry what the earlier file
// carries, before a byte is written: a file system that drops at writeback the pages it cannot
// place (fuse-overlayfs, whose write-back cache is on by default: write, fsync and rename all
// say done, and the file on its disk is cut) answers the reservation with no room instead.
// Refused for room, it is removed and the answer is NoRoom; refused otherwise, it is removed
// and the write fails; where the file system cannot reserve, the bytes go on unreserved. Not on
// XFS, whose reservation leaves a mark no plain open leaves (ReservationMarks) and whose writes
// answer for their room themselves. A file system that answers a write, the sync or the close of
// a temporary it reserved with no room has contradicted its own reservation: the write fails,
// the earlier file as it was, and is not tried in place.
//
// Nothing is held open across the rename, which a file system could hide or keep: the earlier
// file's descriptor (or the new path's empty file's; nothing was written through it) is closed
// once the temporary is seen to carry what it carries, before the temporary's bytes are
// written (a file system in user space learns of a close in the background: it has all that
// time to), and the temporary is closed, its close checked (a failure leaves the earlier
// file), before the rename. A rename said done is looked at: Done unless the path holds another
// file, or not all of the temporary.
Replace ReplaceByRename(WholeFile* file, const struct stat& status);

}  // namespace whole_file
