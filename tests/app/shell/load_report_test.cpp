// The reason a load failure is said with, asked of the file again: never by a second open
// of a file its reader did open, which for a FIFO waits for a writer that may never come.
#include "app/shell/load_report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/shell/scene_base.h"
#include "tests/support/temp_files.h"

namespace {

// A world read from a FIFO whose writer gave something else and left: the reason comes from
// the reader's code, and the FIFO is not opened again. A second open is found by a writer's
// open that does not wait (it succeeds only while a reader is waiting at the other end), which
// also lets that reader go, so that the case ends either way.
TEST(LoadReportTest, AFileItsReaderOpenedIsNotOpenedAgainForTheReason) {
    TempFolder folder("korvel-report");
    const std::string fifo = folder.Path("village.bsp");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::atomic<bool> done{false};
    std::atomic<int> waited{0};
    std::thread writer([&] {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done.load() && std::chrono::steady_clock::now() < limit) {
            const int end = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (end >= 0) {
                waited.fetch_add(1);
                close(end);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    const std::string reason = FileFailureReason(fifo, SceneErrorChunkMissing);
    done.store(true);
    writer.join();
    EXPECT_EQ(reason, "holds no world (empty, or not a world file)");
    EXPECT_EQ(waited.load(), 0) << "the FIFO was opened again, waiting for a writer";
}

}  // namespace
