// The program's lines on standard error in the soak's voice: which are rewritten, which left
// out, and the stream that stands in for stderr while a run lasts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tests/support/file_bytes.h"
#include "tests/support/temp_files.h"
#include "tools/soak/program_lines.h"

namespace {

TEST(ProgramLines, TheProgramsLinesReadAsTheSoaksAndTheEventsASignalCutOffAreLeftOut) {
    struct Case {
        const char* line;
        bool endedBySignal;
        const char* soaks;  // nullptr: left out
    };
    const Case cases[] = {
        {"korvel: shots/a.png: cannot be opened for writing (No such file or directory)", false,
         "korvel_soak: shots/a.png: cannot be opened for writing (No such file or directory)"},
        {"korvel: Resources/Models/a.3do: is empty", true,
         "korvel_soak: Resources/Models/a.3do: is empty"},
        {"korvel: 45 script events at or after frame 589 were not run", true, nullptr},
        {"korvel: 1 script event at or after frame 2 was not run", true, nullptr},
        // Without a signal the run ended early, a failure: the count is the soak's to give.
        {"korvel: 45 script events at or after frame 589 were not run", false,
         "korvel_soak: 45 script events at or after frame 589 were not run"},
        // Lines that only look like the count are kept, as the soak's.
        {"korvel: 45 script events at or after frame 589 were not run.png: is empty", true,
         "korvel_soak: 45 script events at or after frame 589 were not run.png: is empty"},
        {"korvel: x: 45 script events at or after frame 589 were not run", true,
         "korvel_soak: x: 45 script events at or after frame 589 were not run"},
        {"korvel: script events at or after frame 589 were not run", true,
         "korvel_soak: script events at or after frame 589 were not run"},
        {"korvel: 45 script events at or after frame were not run", true,
         "korvel_soak: 45 script events at or after frame were not run"},
        {"korvel: 3 script events at or after frame 9 x.png: was not run", true,
         "korvel_soak: 3 script events at or after frame 9 x.png: was not run"},
        // Others' lines pass as they stand.
        {"korvel_soak: frame 3: vertex 0 of a model is NaN or infinite", true,
         "korvel_soak: frame 3: vertex 0 of a model is NaN or infinite"},
        {"Assertion failed: count > 0, file a.cpp, line 3", false,
         "Assertion failed: count > 0, file a.cpp, line 3"},
        {"korvel:x", false, "korvel:x"},
        {"", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.line) + (c.endedBySignal ? " (signal)" : ""));
        std::string soaks = "(unchanged)";
        const bool kept = ProgramLineAsSoaks(c.line, c.endedBySignal, &soaks);
        EXPECT_EQ(kept, c.soaks != nullptr);
        if (c.soaks != nullptr) {
            EXPECT_EQ(soaks, c.soaks);
        }
    }
}

// Descriptor 2 sent to a file while it lives, and back after.
class StandardErrorToFile {
  public:
    explicit StandardErrorToFile(const std::string& path) {
        std::fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (saved_ >= 0 && file >= 0)
            redirected_ = dup2(file, STDERR_FILENO) == STDERR_FILENO;
        if (file >= 0)
            close(file);
    }
    ~StandardErrorToFile() {
        std::fflush(stderr);
        if (saved_ >= 0) {
            dup2(saved_, STDERR_FILENO);
            close(saved_);
        }
    }
    StandardErrorToFile(const StandardErrorToFile&) = delete;
    StandardErrorToFile& operator=(const StandardErrorToFile&) = delete;

    bool Redirected() const { return redirected_; }

  private:
    int saved_ = -1;
    bool redirected_ = false;
};

int linesEndSignal = 0;
int LinesEndSignal() {
    return linesEndSignal;
}

// Lines written in pieces, as stdio hands them over, come out whole; the signal is asked as
// each line ends; a line left unfinished is written at the end; stderr is the C library's own
// again afterwards.
TEST(ProgramLines, TheStreamRewritesWholeLinesWhileItLives) {
    TempFolder folder;
    const std::string said = folder.Path("stderr.txt");
    FILE* const before = stderr;
    {
        StandardErrorToFile redirected(said);
        ASSERT_TRUE(redirected.Redirected());
        linesEndSignal = 0;
        {
            ProgramLinesAsSoaks lines(&LinesEndSignal);
            EXPECT_NE(stderr, before);
            std::fprintf(stderr, "korvel: a.png: cannot be written (%s)\n", "Input/output error");
            std::fputs("korvel: 2 script events at ", stderr);
            std::fflush(stderr);
            std::fputs("or after frame 7 were not run\nkorvel_soak: the soak's own\n", stderr);
            std::fflush(stderr);
            linesEndSignal = SIGTERM;  // from here a signal ended the run
            std::fputs("korvel: 3 script events at or after frame 9 were not run\n", stderr);
            std::fputs("korvel: b.png: not written: no frame was drawn", stderr);
        }
        EXPECT_EQ(stderr, before);
        std::fputs("korvel: after the run\n", stderr);
    }
    EXPECT_EQ(ReadWholeFile(said),
              "korvel_soak: a.png: cannot be written (Input/output error)\n"
              "korvel_soak: 2 script events at or after frame 7 were not run\n"
              "korvel_soak: the soak's own\n"
              "korvel_soak: b.png: not written: no frame was drawn\n"
              "korvel: after the run\n");
}

}  // namespace
