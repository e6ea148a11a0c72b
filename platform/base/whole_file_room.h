// The capture writer's questions of room (platform/base/whole_file.h): the errors that mean a
// full disk or quota, a file's room reserved before its bytes, whether the room for a write in
// place is held, the free room a file system says it has, the file systems that write every
// block anew (copy on write), and the process's file-size limit.
//
// A file system's own "no room" is believed over any figure: once it has answered a capture's
// temporary with No space left on device or Disk quota exceeded (its create, its reservation,
// a write, the sync or the close), the earlier file is written over in place only where the
// room is truly held (RoomInPlace), never on the strength of its free room (RoomFor), which a
// quota is not in and a file system in user space makes up for itself.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

namespace whole_file {

// A failure of the temporary for want of room (space or quota): in place, the file needs only
// what it grows by, where the temporary needed room for a second copy; where that room is
// held (RoomInPlace).
bool WantOfRoom(int error);

// Reserves the first `length` bytes of the file (fallocate, mode 0: the file made that long
// where it was shorter, as the bytes written next make it), asked again where a signal
// interrupts it. 0 where the room is held, else the error.
int Reserve(int descriptor, off_t length);

// Whether a reservation's error says that the file system cannot reserve at all (exFAT or FAT
// through FUSE, NFS before 4.2), which tells nothing of its room.
bool CannotReserve(int error);

// Whether a reservation would mark the file for good, as no plain open's write marks it: XFS
// sets its preallocated flag (FS_XFLAG_PREALLOC, xfs_io's `p`) on a file fallocate reserved,
// and keeps it against every request that sets flags (FS_IOC_FSSETXATTR leaves it as it was).
// XFS's own writes reserve the blocks they need as they go (delayed allocation) and answer no
// room themselves, so nothing is reserved there: a new file's answers are true without it, and
// a file written in place has the bytes past its earlier end written first (WriteInPlace).
bool ReservationMarks(int descriptor);

// Where the room for a file written in place is held, by the answer to its reservation.
enum class InPlaceRoom {
    Reserved,   // the reservation succeeded
    OwnBlocks,  // refused for room, yet the file's own blocks already hold the new bytes on a
                // file system that writes over in place: written as a plain open writes there
                // (fuse2fs answers a reservation over blocks a file has with no room)
    AskFree,    // the file system cannot reserve, and nothing said no room before: its free
                // room asked instead (RoomFor)
    Refused,    // not held: the earlier file stays as it was
};

// The rule, over the answers alone: `reservation` is 0 or the reservation's error,
// `noRoomBefore` whether the file system has already answered the capture's temporary with no
// room, `ownBytes` what the file's own blocks held before from its start (OwnBytes),
// `copiesOnWrite` whether the file system writes every block anew (asked only after an answer
// of no room).
InPlaceRoom RoomInPlace(int reservation, bool noRoomBefore, off_t length, off_t ownBytes,
                        bool copiesOnWrite);

// The bytes from the file's start that its own blocks hold, as far as the system shows: up to
// its first hole (SEEK_HOLE, which finds none before the file's end where a file system cannot
// tell), and no more than its blocks count (st_blocks, which takes in an extent tree's blocks
// or an attribute block, and is what a file system in user space shows of a hole). A write of
// no more bytes from the start goes over blocks the file has, and needs no room where blocks
// are written over in place; one of more meets a block it must find room for. 0 where it cannot
// be asked. The descriptor is left at offset 0.
off_t OwnBytes(int descriptor, const struct stat& status);

// Whether the file system says it has room for what a file of `length` bytes needs beyond
// the blocks it has: where it cannot reserve and has not said no room, the question asked
// before a byte is written in place. True where it cannot say.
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
