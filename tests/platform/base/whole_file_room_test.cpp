// The capture writer's rule of room for a write in place (platform/base/whole_file_room.h), over
// the file system's answers alone: a file system's own "no room" is believed over its free-room
// figure, and the earlier file is written over only where the room is held. And the room of a
// write in place on XFS, where nothing is reserved.
#include "platform/base/whole_file_room.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/base/whole_file.h"
#include "tests/platform/base/whole_file_fault_bytes.h"
#include "tests/support/file_bytes.h"
#include "tests/support/mounted_folder.h"
#include "tests/support/temp_files.h"

namespace {

using whole_file::InPlaceRoom;
using whole_file::RoomInPlace;

const char* RoomName(InPlaceRoom room) {
    switch (room) {
        case InPlaceRoom::Reserved:
            return "Reserved";
        case InPlaceRoom::OwnBlocks:
            return "OwnBlocks";
        case InPlaceRoom::AskFree:
            return "AskFree";
        case InPlaceRoom::Refused:
            return "Refused";
    }
    return "?";
}

TEST(WholeFileRoomTest, TheEarlierFileIsWrittenOverOnlyWhereItsRoomIsHeld) {
    constexpr off_t kBlock = 4096;
    struct Case {
        const char* name;
        int reservation;
        bool noRoomBefore;
        off_t length;
        off_t ownBytes;
        bool copiesOnWrite;
        InPlaceRoom room;
    };
    const Case cases[] = {
        {"reserved", 0, false, 3000, 0, false, InPlaceRoom::Reserved},
        {"reserved after the temporary found no room", 0, true, 3000, 0, false,
         InPlaceRoom::Reserved},
        // fuse2fs full: no room over blocks the file has, where a plain open writes.
        {"no room, its blocks hold the bytes", ENOSPC, true, 3000, 2 * kBlock, false,
         InPlaceRoom::OwnBlocks},
        {"over quota, its blocks hold the bytes", EDQUOT, true, 3000, kBlock, false,
         InPlaceRoom::OwnBlocks},
        {"no room, the bytes fill its blocks exactly", ENOSPC, true, kBlock, kBlock, false,
         InPlaceRoom::OwnBlocks},
        // A hard-linked file on a full fuse2fs: no answer of no room before its reservation.
        {"no room with none before, its blocks hold the bytes", ENOSPC, false, 3000, kBlock, false,
         InPlaceRoom::OwnBlocks},
        {"no room, one byte past its blocks", ENOSPC, true, kBlock + 1, kBlock, false,
         InPlaceRoom::Refused},
        {"no room with none before, one byte past its blocks", ENOSPC, false, kBlock + 1, kBlock,
         false, InPlaceRoom::Refused},
        {"no room, an empty file", ENOSPC, true, 3000, 0, false, InPlaceRoom::Refused},
        // Blocks written over need room again there.
        {"no room on copy on write, its blocks hold the bytes", ENOSPC, true, 3000, kBlock, true,
         InPlaceRoom::Refused},
        {"no room on copy on write with none before", EDQUOT, false, 3000, kBlock, true,
         InPlaceRoom::Refused},
        // Its free room is not taken over its own answer: a FUSE file system whose every flush
        // says no room, an NFS home over its quota.
        {"cannot reserve after no room", EOPNOTSUPP, true, 3000, 0, false, InPlaceRoom::Refused},
        {"cannot reserve after no room, its blocks hold the bytes", EOPNOTSUPP, true, 3000,
         2 * kBlock, false, InPlaceRoom::Refused},
        {"no reservation at all after no room", ENOSYS, true, 3000, kBlock, false,
         InPlaceRoom::Refused},
        // exFAT through FUSE, a second hard link: nothing said no room, its free room asked.
        {"cannot reserve", EOPNOTSUPP, false, 3000, 0, false, InPlaceRoom::AskFree},
        {"no reservation at all", ENOSYS, false, 3000, kBlock, false, InPlaceRoom::AskFree},
        {"an I/O error", EIO, false, 3000, kBlock, false, InPlaceRoom::Refused},
        {"an I/O error after no room", EIO, true, 3000, kBlock, false, InPlaceRoom::Refused},
        {"past the largest file", EFBIG, false, 3000, kBlock, false, InPlaceRoom::Refused},
        {"not permitted", EPERM, false, 3000, kBlock, false, InPlaceRoom::Refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(RoomName(RoomInPlace(c.reservation, c.noRoomBefore, c.length, c.ownBytes,
                                          c.copiesOnWrite)),
                     RoomName(c.room));
    }
}

// On XFS, where a reservation would leave its preallocated flag for good, a file written in
// place (here reached through /proc, as the test sees the mount) has the bytes past its end
// written first: on a full disk they find no room before a byte goes over the earlier ones, and
// the file is left as it was, without the flag; with room, the capture is whole, without it.
TEST(WholeFileRoomTest, OnXfsAFileWrittenInPlaceKeepsItsBytesWhereTheyFindNoRoom) {
    TempFolder scratch("korvel-room");
    const std::string mounted = scratch.Path("xfs");
    ASSERT_EQ(mkdir(mounted.c_str(), 0755), 0);
    MountedFolder disk(MountedFolder::Kind::Xfs, mounted);
    if (!disk.Ready())
        GTEST_SKIP() << disk.Why();
    const std::vector<uint8_t> earlier = WholeFaultBytes(2000, 99);
    const std::vector<uint8_t> capture = WholeFaultBytes(256 << 10);
    const auto preallocated = [](const std::string& path) {
        fsxattr flags{};
        const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_EQ(descriptor >= 0 ? ioctl(descriptor, FS_IOC_FSGETXATTR, &flags) : -1, 0)
            << std::strerror(errno);
        if (descriptor >= 0)
            close(descriptor);
        return (flags.fsx_xflags & FS_XFLAG_PREALLOC) != 0;
    };
    for (const bool full : {false, true}) {
        SCOPED_TRACE(full ? "a full disk" : "room");
        const std::string path = disk.View() + (full ? "/full.png" : "/room.png");
        WriteFileBytes(path, earlier);
        if (full) {
            ASSERT_TRUE(MountedFolder::FillUp(disk.View())) << std::strerror(errno);
        }
        WholeFile file;
        std::string reason;
        ASSERT_TRUE(WholeFileOpen(&file, path, &reason)) << reason;
        WholeFileWrite(&file, capture.data(), capture.size());
        const bool written = WholeFileFinish(&file, &reason);
        EXPECT_EQ(written, !full) << reason;
        EXPECT_EQ(reason, full ? "cannot be written (No space left on device)" : "");
        EXPECT_TRUE(ReadFileBytes(path) == (full ? earlier : capture))
            << ReadFileBytes(path).size() << " bytes at the path";
        EXPECT_FALSE(preallocated(path)) << "XFS's preallocated flag left";
    }
}

}  // namespace
