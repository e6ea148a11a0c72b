// The writer's bytes, gathered in memory until its finish: where they cannot be held (memory ran
// out), the file fails as a failed write fails it, the path left as it was, and no exception
// leaves the call (the captures' libpng calls it from C, which none may cross).
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/base/whole_file.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_files.h"

namespace {

#if !defined(KORVEL_SANITIZED)
// The process's address space in bytes (VmSize), what a limit on it counts; 0 when unknown.
size_t AddressSpaceBytes() {
    size_t kib = 0;
    if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof(line), status) != nullptr) {
            if (std::strncmp(line, "VmSize:", 7) == 0)
                kib = std::strtoull(line + 7, nullptr, 10);
        }
        std::fclose(status);
    }
    return kib * 1024;
}

// The soft limit on the address space (ulimit -v) at `room` bytes above what the process holds,
// while the object lives.
class AddressSpaceRoom {
  public:
    explicit AddressSpaceRoom(size_t room) {
        held_ = getrlimit(RLIMIT_AS, &saved_) == 0;
        const size_t now = AddressSpaceBytes();
        rlimit lowered = saved_;
        lowered.rlim_cur = now + room;
        set_ = held_ && now > 0 && setrlimit(RLIMIT_AS, &lowered) == 0;
    }
    ~AddressSpaceRoom() {
        if (held_)
            setrlimit(RLIMIT_AS, &saved_);
    }
    AddressSpaceRoom(const AddressSpaceRoom&) = delete;
    AddressSpaceRoom& operator=(const AddressSpaceRoom&) = delete;
    bool Set() const { return set_; }

  private:
    rlimit saved_{};
    bool held_ = false;
    bool set_ = false;
};
#endif

// Before, the vector's std::bad_alloc left WholeFileWrite: through libpng, a capture left an
// empty file at a new path, its descriptor open.
TEST(WholeFileMemoryTest, BytesThatCannotBeHeldFailTheFileAndLeaveThePathAsItWas) {
#if defined(KORVEL_SANITIZED)
    GTEST_SKIP() << "the sanitizers' allocator ends the process on an allocation it cannot make";
#else
    constexpr size_t kGiB = size_t{1} << 30;
    // The bytes given: a gibibyte of address space, never read (the allocation fails first).
    void* reserved =
        mmap(nullptr, kGiB, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(reserved, MAP_FAILED);
    TempFolder folder;
    for (const bool earlier : {false, true}) {
        SCOPED_TRACE(earlier ? "an earlier file" : "a new path");
        const std::string path = folder.Path(earlier ? "earlier.png" : "new.png");
        if (earlier)
            WriteWholeFile(path, "earlier");
        WholeFile file;
        std::string reason;
        ASSERT_TRUE(WholeFileOpen(&file, path, &reason)) << reason;
        EXPECT_TRUE(WholeFileWrite(&file, "head", 4));
        bool written = true;
        {
            const AddressSpaceRoom room(size_t{64} << 20);
            ASSERT_TRUE(room.Set());
            written = WholeFileWrite(&file, reserved, kGiB);
        }
        EXPECT_FALSE(written);
        EXPECT_FALSE(WholeFileWrite(&file, "tail", 4));
        EXPECT_FALSE(WholeFileFinish(&file, &reason));
        EXPECT_EQ(reason, "cannot be written (Cannot allocate memory)");
        EXPECT_EQ(FolderNames(folder.Root().string()),
                  earlier ? std::vector<std::string>{"earlier.png"} : std::vector<std::string>{});
        if (earlier) {
            EXPECT_EQ(ReadWholeFile(path), "earlier");
        }
    }
    munmap(reserved, kGiB);
#endif
}

}  // namespace
