// The engine's and the application's files as C stdio streams over the capture writer: which
// modes it takes, a stream's bytes held in memory (seeks, overwrites, reads) until its close
// puts them at the path whole, a stream given up, and a failure's reason with the earlier file
// left as it was. The writer's own rules are tested by its fault tables.
#include "platform/base/whole_file_stream.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/base/whole_file.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_files.h"

namespace {

TEST(WholeFileStreamTest, ModesThatWriteFromTheStartAreTheWritersAndNoOthers) {
    for (const char* mode : {"w", "wb", "wt", "w+", "wb+", "w+b", "w+t", "wbe", "wbc", "wbm"}) {
        EXPECT_TRUE(WholeFileStreamTakes(mode)) << mode;
    }
    // Reading, appending, updating in place, an exclusive create (no earlier file to keep), a
    // coded character set, and what is no mode.
    for (const char* mode :
         {"r", "rb", "r+", "a", "ab", "a+", "wx", "wbx", "w,ccs=UTF-8", "", "W", "bw", "w w"}) {
        EXPECT_FALSE(WholeFileStreamTakes(mode)) << mode;
    }
    EXPECT_FALSE(WholeFileStreamTakes(nullptr));

    // What each does before its close: "wb" holds its bytes, "ab" writes them at its flush.
    TempFolder folder;
    for (const char* mode : {"wb", "ab"}) {
        SCOPED_TRACE(mode);
        const std::string path = folder.Path(std::string("f") + mode[0]);
        WriteWholeFile(path, "earlier");
        std::FILE* file = WholeFileStreamOpen(path.c_str(), mode);
        ASSERT_NE(file, nullptr) << std::strerror(errno);
        EXPECT_GE(std::fputs("new", file), 0);
        EXPECT_EQ(std::fflush(file), 0);
        EXPECT_EQ(ReadWholeFile(path), mode[0] == 'w' ? "earlier" : "earliernew");
        EXPECT_EQ(std::fclose(file), 0);
        EXPECT_EQ(ReadWholeFile(path), mode[0] == 'w' ? "new" : "earliernew");
    }
}

// A writer that seeks back to patch a size, writes past the end and, with '+', reads what it
// wrote: all in memory, the path holding the earlier file until the close, then the whole new
// one and nothing beside it.
TEST(WholeFileStreamTest, SeeksOverwritesAndReadsWorkInMemoryUntilTheClose) {
    TempFolder folder;
    const std::string path = folder.Path("f.bin");
    WriteWholeFile(path, "the earlier file");
    std::FILE* file = WholeFileStreamOpen(path.c_str(), "w+b");
    ASSERT_NE(file, nullptr) << std::strerror(errno);
    ASSERT_EQ(std::fwrite("0123456789", 1, 10, file), 10u);
    ASSERT_EQ(std::fseek(file, 2, SEEK_SET), 0);
    ASSERT_EQ(std::fwrite("ab", 1, 2, file), 2u);
    EXPECT_EQ(std::ftell(file), 4);
    ASSERT_EQ(std::fseek(file, 0, SEEK_END), 0);
    EXPECT_EQ(std::ftell(file), 10);
    ASSERT_EQ(std::fseek(file, 3, SEEK_CUR), 0);  // past the end: a gap of zeros
    ASSERT_EQ(std::fwrite("z", 1, 1, file), 1u);
    EXPECT_NE(std::fseek(file, -20, SEEK_CUR), 0);  // before the start
    ASSERT_EQ(std::fseek(file, 1, SEEK_SET), 0);
    char read[20] = {};
    EXPECT_EQ(std::fread(read, 1, sizeof(read), file), 13u);
    EXPECT_TRUE(std::feof(file));
    const std::string expected("01ab456789\0\0\0z", 14);
    EXPECT_EQ(std::string(read, 13), expected.substr(1));
    EXPECT_EQ(ReadWholeFile(path), "the earlier file");
    EXPECT_EQ(std::fclose(file), 0);
    EXPECT_EQ(WholeFileStreamWords(), "");
    EXPECT_EQ(ReadWholeFile(path), expected);
    EXPECT_EQ(FolderNames(folder.Root().string()), std::vector<std::string>{"f.bin"});

    // Without '+', a read is refused.
    file = WholeFileStreamOpen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(std::fread(read, 1, 1, file), 0u);
    EXPECT_TRUE(std::ferror(file));
    EXPECT_EQ(std::fclose(file), 0);
    EXPECT_EQ(ReadWholeFile(path), "");
}

// A stream given up puts nothing at its path, two open at once alike, each as its own close
// says: the earlier file stays, and a new path's empty file goes. A stream of fopen's own is
// not the writer's to give up.
TEST(WholeFileStreamTest, AStreamGivenUpLeavesThePathAsItWas) {
    TempFolder folder;
    WriteWholeFile(folder.Path("earlier"), "kept");
    std::FILE* kept = WholeFileStreamOpen(folder.Path("earlier").c_str(), "wb");
    std::FILE* gone = WholeFileStreamOpen(folder.Path("new").c_str(), "wb");
    std::FILE* written = WholeFileStreamOpen(folder.Path("written").c_str(), "wb");
    ASSERT_TRUE(kept != nullptr && gone != nullptr && written != nullptr);
    for (std::FILE* file : {kept, gone, written})
        EXPECT_GE(std::fputs("bytes", file), 0);
    EXPECT_TRUE(WholeFileStreamGiveUp(kept));
    EXPECT_TRUE(WholeFileStreamGiveUp(gone));
    EXPECT_EQ(std::fclose(gone), 0);
    EXPECT_EQ(std::fclose(written), 0);
    EXPECT_EQ(std::fclose(kept), 0);
    EXPECT_EQ(ReadWholeFile(folder.Path("earlier")), "kept");
    EXPECT_EQ(ReadWholeFile(folder.Path("written")), "bytes");
    EXPECT_EQ(FolderNames(folder.Root().string()),
              (std::vector<std::string>{"earlier", "written"}));

    std::FILE* appended = WholeFileStreamOpen(folder.Path("earlier").c_str(), "ab");
    ASSERT_NE(appended, nullptr);
    EXPECT_FALSE(WholeFileStreamGiveUp(appended));
    EXPECT_EQ(std::fclose(appended), 0);
}

// A failure says the system's reason, in errno and in the writer's words: at the open, nothing
// made; at the close (past a file-size limit, in a child that ignores SIGXFSZ as our programs
// do), the earlier file as it was and nothing beside it.
TEST(WholeFileStreamTest, AFailureSaysTheSystemsReasonAndLeavesTheEarlierFile) {
    TempFolder folder;
    ASSERT_EQ(mkdir(folder.Path("folder").c_str(), 0755), 0);
    errno = 0;
    EXPECT_EQ(WholeFileStreamOpen(folder.Path("folder").c_str(), "wb"), nullptr);
    EXPECT_EQ(errno, EISDIR);
    EXPECT_EQ(WholeFileStreamWords(), "cannot be opened for writing (Is a directory)");

    const std::string path = folder.Path("f");
    WriteWholeFile(path, "earlier");
    const pid_t child = fork();
    if (child == 0) {
        WholeFileIgnoreSignals();
        const rlimit limit{100, 100};
        std::FILE* file = setrlimit(RLIMIT_FSIZE, &limit) == 0
                              ? WholeFileStreamOpen(path.c_str(), "wb")
                              : nullptr;
        if (file == nullptr)
            _exit(2);
        const std::string bytes(101, 'x');
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        errno = 0;
        const bool failed = std::fclose(file) != 0 && errno == EFBIG &&
                            WholeFileStreamWords() == "cannot be written (File too large)";
        _exit(failed ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the close did not fail with File too large";
    EXPECT_EQ(ReadWholeFile(path), "earlier");
    EXPECT_EQ(FolderNames(folder.Root().string()), (std::vector<std::string>{"f", "folder"}));
}

}  // namespace
