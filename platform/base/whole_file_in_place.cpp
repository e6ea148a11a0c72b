#include "platform/base/whole_file_in_place.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/base/whole_file_calls.h"
#include "platform/base/whole_file_room.h"

namespace whole_file {

namespace {

// Cuts the file back to its earlier size where a reservation or a write that failed left it
// longer (ext4 grows a file block group by block group while it reserves); where that fails
// too, the first reason is the one said.
void CutBack(int descriptor, off_t size) {
    struct stat now {};
    if (fstat(descriptor, &now) == 0 && now.st_size > size && ftruncate(descriptor, size) != 0) {
        // Left longer.
    }
}

// Holds the room for the bytes by a reservation, by the rule of RoomInPlace. False with the
// error in the file, the file as it was; *ownBlocks where the file system said no room over
// blocks that hold the bytes.
bool HoldRoom(WholeFile* file, const struct stat& status, off_t length, int noRoom,
              bool* ownBlocks) {
    const int reservation = Reserve(file->descriptor, length);
    const bool roomRefused = WantOfRoom(reservation);
    const InPlaceRoom room = RoomInPlace(reservation, noRoom != 0, length,
                                         roomRefused ? OwnBytes(file->descriptor, status) : 0,
                                         roomRefused && CopiesOnWrite(file->descriptor));
    // Where it cannot reserve and has said no room to nothing (exFAT through FUSE, a second hard
    // link), its free room is asked: a full disk still leaves the file as it was (but for room
    // another program takes meanwhile).
    if (room == InPlaceRoom::AskFree && !RoomFor(file->descriptor, length, status)) {
        file->error = ENOSPC;
        return false;
    }
    if (room == InPlaceRoom::Refused) {
        // Where the file system cannot reserve, the temporary's own answer is the reason.
        file->error = CannotReserve(reservation) ? noRoom : reservation;
        CutBack(file->descriptor, status.st_size);
        return false;
    }
    *ownBlocks = room == InPlaceRoom::OwnBlocks;
    return true;
}

}  // namespace

bool WriteInPlace(WholeFile* file, const struct stat& opened, int noRoom) {
    const size_t size = file->bytes.size();
    struct stat status = opened;
    if (file->truncateToWrite) {
        // Cut to nothing, it needs room for every new byte: the room the temporary was refused.
        if (noRoom != 0) {
            file->error = noRoom;
            return false;
        }
        // Opened as a plain open opens it, truncating: no byte of it copied first. From the
        // working folder of the open, as the look at the finish is: a change of working folder
        // since would cut another folder's file of that name.
        if (file->descriptor >= 0)
            close(file->descriptor);
        const std::string& path = file->pathFromOpen.empty() ? file->path : file->pathFromOpen;
        file->descriptor = open(path.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);
        if (file->descriptor < 0) {
            file->error = errno;
            return false;
        }
        file->truncateToWrite = false;
        status.st_size = 0;
        status.st_blocks = 0;
    }
    if (!S_ISREG(status.st_mode))
        return WriteAll(file->descriptor, file->bytes.data(), size, &file->error);
    const off_t length = static_cast<off_t>(size);
    if (noRoom != 0 && status.st_size > 0 && CopiesOnWrite(file->descriptor)) {
        file->error = noRoom;
        return false;
    }
    bool ownBlocks = false;  // no room said to a reservation over blocks holding the bytes
    size_t over = size;      // the bytes still to write from the start
    if (length > 0 && ReservationMarks(file->descriptor)) {
        // Nothing reserved on XFS, which would keep its flag for good: its writes reserve the
        // blocks they need as they go, so the bytes past the earlier end go first, and a want
        // of room stops them before a byte goes over the earlier ones. Those go over its own
        // blocks, but for a hole, which needs room: after an answer of no room, not at all.
        if (noRoom != 0 && OwnBytes(file->descriptor, status) < std::min(length, status.st_size)) {
            file->error = noRoom;
            return false;
        }
        if (length > status.st_size) {
            const size_t kept = static_cast<size_t>(status.st_size);
            if (!WriteAllAt(file->descriptor, file->bytes.data() + kept, size - kept,
                            status.st_size, &file->error)) {
                CutBack(file->descriptor, status.st_size);
                return false;
            }
            over = kept;
        }
    } else if (length > 0 && !HoldRoom(file, status, length, noRoom, &ownBlocks)) {
        return false;
    }
    // From the file's start: the descriptor is this open's own, and nothing has moved it
    // (OwnBytes puts it back).
    if (!WriteAll(file->descriptor, file->bytes.data(), over, &file->error)) {
        // fuse2fs counts a write over a file's own blocks as room to be found, as it counts the
        // reservation, and refuses it on a full disk where a plain open, which cuts the file
        // first, gives those blocks back and writes: where not a byte went over the earlier
        // ones, the file is cut to nothing and written again, as that open writes it.
        if (!ownBlocks || !WantOfRoom(file->error) || lseek(file->descriptor, 0, SEEK_CUR) != 0)
            return false;
        if (ftruncate(file->descriptor, 0) != 0) {
            file->error = errno;
            return false;
        }
        file->error = 0;
        if (!WriteAll(file->descriptor, file->bytes.data(), size, &file->error))
            return false;
    }
    if (ftruncate(file->descriptor, length) != 0) {
        file->error = errno;
        return false;
    }
    return true;
}

}  // namespace whole_file
