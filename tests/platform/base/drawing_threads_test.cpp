// The drawing threads' count: KORVEL_THREADS when it is a count from 1 to 8, otherwise the
// cores the process may run on (its CPU affinity), at most 8; a refused value is said in the
// variables' wording and counts as unset.
#include "platform/base/drawing_threads.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

// Runs `body` with the calling thread's CPU affinity cut to the first `cores` of those it
// may use, then puts the affinity back; false when it has fewer.
template <typename Body>
bool WithCores(int cores, Body body) {
    cpu_set_t was;
    CPU_ZERO(&was);
    if (sched_getaffinity(0, sizeof(was), &was) != 0 || CPU_COUNT(&was) < cores) {
        return false;
    }
    cpu_set_t cut;
    CPU_ZERO(&cut);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < cores; ++cpu) {
        if (CPU_ISSET(cpu, &was)) {
            CPU_SET(cpu, &cut);
            ++taken;
        }
    }
    if (sched_setaffinity(0, sizeof(cut), &cut) != 0) {
        return false;
    }
    body();
    sched_setaffinity(0, sizeof(was), &was);
    return true;
}

// KORVEL_THREADS set (or unset) for one scope, the old value put back whatever fails.
class ThreadsVariable {
  public:
    explicit ThreadsVariable(const char* value) {
        if (const char* old = std::getenv(kDrawingThreadsVariable)) {
            old_ = old;
        }
        Set(value);
    }
    ~ThreadsVariable() { Set(old_ ? old_->c_str() : nullptr); }
    ThreadsVariable(const ThreadsVariable&) = delete;
    ThreadsVariable& operator=(const ThreadsVariable&) = delete;

  private:
    static void Set(const char* value) {
        if (value != nullptr) {
            setenv(kDrawingThreadsVariable, value, 1);
        } else {
            unsetenv(kDrawingThreadsVariable);
        }
    }
    std::optional<std::string> old_;
};

// Unset, the count follows the affinity: one core gives 1 (today's path, no worker), three
// give 3; a value set wins over the affinity.
TEST(DrawingThreadsTest, UnsetTheCountIsTheCoresTheProcessMayUse) {
    struct Row {
        int cores;
        const char* value;  // null: unset
        int chosen;
    };
    const Row rows[] = {
        {1, nullptr, 1}, {3, nullptr, 3}, {2, "", 2},  // empty is unset
        {1, "4", 4},     {3, "1", 1},     {1, "8", 8}, {1, "08", 8},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.cores) + " cores, KORVEL_THREADS " +
                     (row.value != nullptr ? "'" + std::string(row.value) + "'" : "unset"));
        const ThreadsVariable variable(row.value);
        const bool ran = WithCores(row.cores, [&] {
            EXPECT_EQ(DrawingThreadsAvailable(), row.cores);
            std::string refusal = "left over";
            EXPECT_EQ(DrawingThreadsChosen(&refusal), row.chosen);
            EXPECT_EQ(refusal, "");
            EXPECT_EQ(DrawingThreadsChosen(), row.chosen);
        });
        if (!ran) {
            std::printf("skipped: the process may not use %d cores here\n", row.cores);
        }
    }
}

// More cores than the cap draw with the cap.
TEST(DrawingThreadsTest, TheCountIsCappedAtEight) {
    const ThreadsVariable variable(nullptr);
    if (DrawingThreadsAvailable() <= kDrawingThreadsMax) {
        GTEST_SKIP() << "the process may use " << DrawingThreadsAvailable()
                     << " cores here, not more than the cap " << kDrawingThreadsMax;
    }
    EXPECT_EQ(DrawingThreadsChosen(), kDrawingThreadsMax);
}

// A value that is no count from 1 to 8 is refused with the line the window system stops on,
// and counts as unset meanwhile.
TEST(DrawingThreadsTest, ABadValueIsRefusedInTheVariablesWording) {
    struct Row {
        const char* value;
        const char* reason;
    };
    const Row rows[] = {
        {"0", "is out of range (1 to 8 threads)"},
        {"9", "is out of range (1 to 8 threads)"},
        {"18446744073709551616", "is out of range (1 to 8 threads)"},
        {"abc", "is not a number of threads"},
        {"-1", "is not a number of threads"},
        {" ", "is not a number of threads"},
        {"4 ", "is not a number of threads"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value);
        const ThreadsVariable variable(row.value);
        const bool ran = WithCores(2, [&] {
            std::string refusal;
            EXPECT_EQ(DrawingThreadsChosen(&refusal), 2);
            EXPECT_EQ(refusal, std::string("KORVEL_THREADS '") + row.value + "' " + row.reason);
        });
        if (!ran) {
            GTEST_SKIP() << "the process may use a single core here";
        }
    }
}

}  // namespace
