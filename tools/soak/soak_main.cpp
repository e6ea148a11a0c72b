// korvel_soak: the program run in this process for many frames of the demo's repeated
// cycle (tests/e2e/cycle.script, 400 frames at 50,000 us), watching for leaks, pile-ups,
// non-finite values and hangs.
//
//   korvel_soak [--frames N] [--cycle PATH] [--folder PATH] [--hang-limit S]
//
// N is 20,000 by default (1 to 10,000,000); PATH defaults to the repository's cycle and the
// build tree (which holds the generated Resources/), or, installed, to the cycle and the
// Resources/ of the data folder (share/korvel3d beside its bin/); S, the seconds a frame may run
// before it is a hang, is 10 by default (1 to 3,600). One line per cycle: the heap in use at the
// cycle's end and the mean and worst frame time (wall clock) of its frames; a last cycle cut short
// ("(part)") gives the heap at its last frame's end, before the program shuts down. The run is
// deterministic (fixed clock, fixed script), so once the first cycle has warmed up every cycle
// ends with the heap of the second, and growth is a leak or a pile-up.
//
// The run is the soak's own: headless, on the cycle's fixed clock, its frames and script set by
// its options. Of the program's variables it obeys the engine's and the driver's,
// KORVEL_FREELIST_HEAP, KORVEL_REFRAST and KORVEL_THREADS, each refused before any work as the
// program refuses it ("korvel_soak: KORVEL_REFRAST '7' is neither 1 nor 0", "korvel_soak:
// KORVEL_THREADS '0' is out of range (1 to 8 threads)", status 2), and ignores
// KORVEL_PLATFORM, KORVEL_FRAMES, KORVEL_SCRIPT, KORVEL_CAPTURE and KORVEL_CLOCK (a value of
// KORVEL_CLOCK the program refuses is refused all the same, by the clock as the process loads,
// in the program's voice: platform/win32/timer.cpp).
//
// A run passes only when it ran: the program ended with the status its own main would give
// 0 (platform/win32/session.h: not 1 for a missing world, not 3 for a capture not written),
// and it ran every frame asked for (a quit or an Escape in the cycle ends it early). The last
// line gives the frames run and asked and the verdict: "korvel_soak: 400 of 400 frames run,
// passed".
//
// Exit status 1 (FAILED, with a line that says why) when the program did not run, ended with
// a status other than 0 or ran fewer frames than asked, when the heap at a cycle's end is
// above the second cycle's end, when a vertex of a model or a value of the camera frame is not
// finite (the run stops there, naming the frame), or when a watchdog sees a frame run for over
// S seconds (a hang: named as soon as it is seen, with no last line; the process then ends, what
// the capture writer had made and not finished removed first, so that no empty capture or
// temporary is left where it can be removed); 1 too when its lines could not be written to
// standard output (said on standard error with the system's reason), when its watchdog thread
// cannot start, and when its own memory runs out ("korvel_soak: out of memory: an allocation
// failed"; the program's run says its own, "korvel_soak: out of memory in frame N: ...", and
// ends with status 1); 2 for a bad command line
// (refused before any work, tools/options/program_options.h) or a cycle that cannot be read
// whole or does not fit, before any frame: read as the program reads its script (a folder, a
// file that cannot be read and one over 1 MiB are refused with the reason) and then by its
// script reader, whose refusal of a line it gives in the reader's words ("korvel_soak:
// bad.script: line 1: bad frame number '+5': at +5 key g down"), as it gives an event at or
// past the cycle's 400 frames; and a --folder that cannot be entered ("korvel_soak: /no/such:
// cannot be entered (No such file or directory)"), before the run's first line; 0 otherwise. A hang
// inside a file system's call (a network disk that stops answering) is named all the same, but
// the process's end waits for that call, which the system finishes first; what the system makes
// when it answers, as the soak ends or after, stays. The watchdog does not count the time the
// process spends stopped (SIGSTOP, Ctrl-Z): a run stopped and continued goes on. The frame
// times do count it: a stop's start is nothing the process can see (SIGSTOP is not caught), and
// a figure that left out a time guessed by the watchdog's steps would also leave out a slow
// frame's time whenever the watchdog waited for a core; so the frame under way when the process
// stopped gives the stop as its time. Paths in its lines have their bytes that do not print
// written as \xNN. The program's own lines on standard error read as the soak's
// ("korvel_soak: shots/a.png: cannot be opened for writing (...)", tools/soak/program_lines.h).
// SIGPIPE and SIGXFSZ are ignored as the program ignores them (SessionStartSignals): a capture
// past the file-size limit fails with its reason and the run goes on to its verdict. SIGINT,
// SIGTERM and SIGHUP end the run as they end the program (platform/win32/session.h):
// the frame under way finishes and its captures are written whole; the soak then gives its
// lines, the last "korvel_soak: 130 of 20000 frames run, stopped by SIGTERM" (with ", FAILED"
// when a check failed; the frames not run and the script's captures not reached are no failure
// then, and the program's count of the events not run is left out), and ends by that signal.
// Every other signal that ends a process ends it at once, the capture being written removed
// (platform/base/ending_signals.h).
// It runs with malloc's per-thread cache off (see HeapInUse), starting itself again so.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>
#include <thread>

#include "platform/base/drawing_threads.h"
#include "platform/base/environment.h"
#include "platform/base/file_paths.h"
#include "platform/base/message.h"
#include "platform/base/out_of_memory.h"
#include "platform/base/standard_streams.h"
#include "platform/base/whole_file.h"
#include "platform/win32/session.h"
#include "tools/options/program_options.h"
#include "tools/soak/cycle_script.h"
#include "tools/soak/program_in_process.h"
#include "tools/soak/program_lines.h"

namespace {

constexpr uint64_t kDefaultFrames = 20000;
constexpr uint64_t kDefaultHangLimitSeconds = 10;
// An hour at most: a limit longer than that watches for nothing.
constexpr uint64_t kMostHangLimitSeconds = 3600;

using Clock = std::chrono::steady_clock;

constexpr const char* kProgram = "korvel_soak";

// printf's formatting into a string, for StandardOutputWrite.
__attribute__((format(printf, 1, 2))) std::string Formatted(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    char text[512];
    const int length = std::vsnprintf(text, sizeof(text), format, arguments);
    va_end(arguments);
    return length < 0 ? std::string()
                      : std::string(text, std::min<size_t>(length, sizeof(text) - 1));
}

// "frame" or "frames", as the count asks: "1 frame", "0 of 1 frame run".
const char* Frames(uint64_t count) {
    return count == 1 ? "frame" : "frames";
}

// A line on standard error, "korvel_soak: WHAT", flushed.
void Say(const std::string& what) {
    std::fprintf(stderr, "%s: %s\n", kProgram, what.c_str());
    std::fflush(stderr);
}

// The script of every cycle is built before the run starts (16 events, about 500 bytes of
// text, a cycle): 25,000 cycles, a day of frames at the 9 ms a frame measured, keep it to
// some 12 MB of text and 400,000 events.
constexpr uint64_t kMostFrames = 10000000;

struct Options {
    uint64_t frames = kDefaultFrames;
    uint64_t hangLimitSeconds = kDefaultHangLimitSeconds;
    std::string cycle = std::string(KORVEL_SOURCE_DIR) + "/tests/e2e/cycle.script";
    std::string folder = KORVEL_BINARY_DIR;
};

// The defaults: an installed soak's cycle and Resources/ are in the data folder beside its
// bin/ (KORVEL_DATA_FOLDER, relative to the program's folder or absolute), where that holds
// the cycle; a soak in the build tree takes the repository's cycle and the build tree.
Options DefaultOptions() {
    Options options;
    std::string data = KORVEL_DATA_FOLDER;
    if (data[0] != '/') {
        const std::string executable = PlatformExecutableFolder();
        data = executable.empty()
                   ? std::string()
                   : std::filesystem::path(executable + "/" + data).lexically_normal().string();
    }
    struct stat info;
    const std::string cycle = data + "/cycle.script";
    if (!data.empty() && stat(cycle.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
        options.cycle = cycle;
        options.folder = data;
    }
    return options;
}

// What --help says after the options.
constexpr const char* kHelpNotes =
    "The run is headless, on a fixed clock of 50000 us a frame. Of the program's variables it\n"
    "obeys KORVEL_REFRAST and KORVEL_FREELIST_HEAP (1 or 0) and KORVEL_THREADS (1 to 8), and\n"
    "ignores KORVEL_PLATFORM, KORVEL_FRAMES, KORVEL_SCRIPT, KORVEL_CAPTURE and KORVEL_CLOCK (a\n"
    "value the program refuses stops it too). A frame that runs past the hang limit ends the run, "
    "status 1; time\n"
    "spent stopped (Ctrl-Z, SIGSTOP) is no hang, but counts into the frame times.\n";

ProgramCommandLine SoakCommandLine(Options* options) {
    return {
        "korvel_soak",
        {OptionCount("--frames", "N", "frames to run", 1, kMostFrames, "frames", &options->frames),
         OptionPath("--cycle", "PATH", "the cycle's input script, repeated", "file",
                    &options->cycle),
         OptionPath("--folder", "PATH", "the working folder, which holds Resources/", "folder",
                    &options->folder),
         OptionCount("--hang-limit", "S", "seconds a frame may run before it is a hang", 1,
                     kMostHangLimitSeconds, "seconds", &options->hangLimitSeconds)},
        "",
        kHelpNotes};
}

// The variables the run obeys that the program refuses when they are neither 1 nor 0: refused
// here too, before any work.
constexpr const char* kSwitchVariables[] = {"KORVEL_REFRAST", kFreeListHeapVariable};

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

// What the watchdog sees of the run: the frame under way (from 0, counted by the program's
// thread at each frame's end), and whether it found a hang.
std::atomic<uint64_t> g_frameUnderWay{0};
std::atomic<bool> g_running{true};
std::atomic<bool> g_hang{false};
static_assert(std::atomic<bool>::is_always_lock_free);
// Set before the watchdog starts.
uint64_t g_hangLimitSeconds = kDefaultHangLimitSeconds;
// The thread that runs the program, which the watchdog asks to end on a hang.
pid_t g_programThread = 0;

// The watchdog asks the program's thread to end with a signal whose default action is to
// ignore it, so that one sent from outside still does nothing.
constexpr int kHangSignal = SIGURG;
// How long the program's thread has to take that signal before the watchdog ends the process
// itself: one waiting in the kernel, or holding signals, takes none.
constexpr auto kHangGrace = std::chrono::seconds(2);

// On the program's thread, where the capture writer's record of what it made agrees with the
// file system (the writer holds signals while it changes either): what it made is removed.
void OnHangSignal(int, siginfo_t* info, void*) {
    if (info->si_code != SI_TKILL || info->si_pid != getpid() || !g_hang.load())
        return;
    WholeFileRemoveTemporaryNow();
    _exit(1);
}

[[noreturn]] void EndOnHang(uint64_t frame) {
    // Written to the descriptor: the program's thread may hang holding the stream's lock.
    WriteToStandardError(Formatted("%s: frame %" PRIu64 " has run for over %" PRIu64 " s: a hang\n",
                                   kProgram, frame, g_hangLimitSeconds));
    g_hang.store(true);
    tgkill(getpid(), g_programThread, kHangSignal);
    std::this_thread::sleep_for(kHangGrace);
    // The program's thread took no signal: it stands still, and what the writer made is
    // removed from here.
    WholeFileRemoveTemporaryNow();
    _exit(1);
}

// The watchdog counts the time it sees pass, step by step, each step at most kLongestStep: a
// longer one is the process stopped (SIGSTOP, Ctrl-Z) and continued, whose stopped time is no
// frame's, so that a run stopped and resumed is no hang while a frame that runs on is one. A
// watchdog left waiting for a core counts less than passed, never more: a hang is named late,
// never early.
constexpr auto kStep = std::chrono::milliseconds(100);
constexpr auto kLongestStep = std::chrono::milliseconds(250);

void Watchdog() {
    uint64_t frame = g_frameUnderWay.load();
    Clock::duration counted{};
    Clock::time_point last = Clock::now();
    while (g_running.load()) {
        std::this_thread::sleep_for(kStep);
        const Clock::time_point now = Clock::now();
        counted += std::min<Clock::duration>(now - last, kLongestStep);
        last = now;
        const uint64_t underWay = g_frameUnderWay.load();
        if (underWay != frame) {
            frame = underWay;  // began within the step: counted from the next
            counted = {};
        } else if (counted > std::chrono::seconds(g_hangLimitSeconds)) {
            EndOnHang(frame);
        }
    }
}

// Frame times of the cycle under way, and the heap at the cycles' ends.
struct SoakFigures {
    double sumMs = 0, worstMs = 0;
    uint64_t frames = 0;  // of the cycle under way
    size_t heapSecondCycle = 0;
    uint64_t cyclesAbove = 0;
    // At the latest frame's end, as at a cycle's: a cycle cut short is given the heap of the
    // run it had, not what is left once the program has shut down. Read at every frame's end,
    // since a signal may end the run after any: 1.5 ms over 800 frames (mallinfo2, optimised).
    size_t heapLastFrame = 0;

    void PrintCycle(uint64_t index, size_t heap, bool above, const char* note) const {
        StandardOutputWrite(
            Formatted("cycle %" PRIu64 "%s: heap %zu bytes%s, mean frame %.3f ms, worst %.3f ms\n",
                      index, note, heap, above ? " (above the second cycle's end)" : "",
                      sumMs / static_cast<double>(std::max<uint64_t>(frames, 1)), worstMs));
    }
    // A full cycle ended with the frame: its line, the heap compared with the second's.
    void EndCycle(uint64_t index, size_t heap) {
        if (index == 2)
            heapSecondCycle = heap;
        const bool above = index > 2 && heap > heapSecondCycle;
        cyclesAbove += above ? 1 : 0;
        PrintCycle(index, heap, above, "");
        sumMs = worstMs = 0;
        frames = 0;
    }
};

// The soak's whole run, after its standard streams are held.
int SoakMain(int argc, char** argv) {
    // Read before anything else, the start again below included: a refused line does nothing.
    Options options = DefaultOptions();
    ProgramOptionsParseOrExit(SoakCommandLine(&options), argc, argv);
    for (const char* variable : kSwitchVariables) {
        if (const std::string refused = EnvironmentSwitchRefusal(variable); !refused.empty()) {
            Say(MessagePrintable(refused));
            return 2;
        }
    }
    if (std::string refused; DrawingThreadsChosen(&refused), !refused.empty()) {
        Say(MessagePrintable(refused));
        return 2;
    }
    // The heap figures need malloc's per-thread cache off, set before the process starts:
    // the program starts itself again with it (glibc only; other allocators give no count).
    if (HeapCountAvailable() && !HeapCountIsExact()) {
        const char* tunables = std::getenv("GLIBC_TUNABLES");
        const std::string value = tunables != nullptr && *tunables != '\0'
                                      ? std::string(tunables) + ":" + kExactHeapTunable
                                      : std::string(kExactHeapTunable);
        setenv("GLIBC_TUNABLES", value.c_str(), 1);
        execv("/proc/self/exe", argv);
        Say(MessageBecause("cannot start again with GLIBC_TUNABLES=" + MessagePrintable(value),
                           errno));
        return 2;
    }
    // As the program's main: SIGPIPE and SIGXFSZ ignored (a capture past the file-size limit
    // fails and is said); SIGINT, SIGTERM and SIGHUP end the run as a close does (its captures
    // written whole), and the soak then says its lines and ends by the signal; every other
    // ending signal ends it at once, the capture being written removed. On this thread, which
    // runs the program, before the watchdog's starts.
    SessionStartSignals();
    const uint64_t cycles = (options.frames + kDemoCycleFrames - 1) / kDemoCycleFrames;
    std::string script, error;
    if (!RepeatCycleFile(options.cycle, kDemoCycleFrames, cycles, &script, &error)) {
        Say(error);
        return 2;
    }
    // A last cycle cut short leaves no events over for the session to report.
    script = EventsBefore(script, options.frames);
    // The run's working folder, entered here, after the cycle's name was read from the folder
    // the soak started in: one that cannot be entered is refused as a cycle is, before any
    // frame (the run would name it only after its header, and fail with status 1).
    if (chdir(options.folder.c_str()) != 0) {
        Say(MessagePrintable(options.folder) + ": " + MessageBecause("cannot be entered", errno));
        return 2;
    }

    StandardOutputWrite(Formatted(
        "%s: %" PRIu64 " %s, cycles of %" PRIu64 " frames at %" PRIu64 " us a frame\n", kProgram,
        options.frames, Frames(options.frames), kDemoCycleFrames, kDemoCycleStepUs));
    if (!HeapCountAvailable())
        StandardOutputWrite(std::string(kProgram) + ": no heap check: " + kNoHeapCount +
                            " (the heap figures read 0)\n");
    SoakFigures figures;
    ProgramRun run;
    run.folder = ".";  // entered above
    run.script = script;
    run.frameLimit = options.frames;
    run.clockStepUs = kDemoCycleStepUs;
    int64_t frameStart = NowNs();
    run.afterFrame = [&](uint64_t frame) {
        const int64_t now = NowNs();
        const double ms = static_cast<double>(now - frameStart) / 1e6;
        figures.sumMs += ms;
        figures.worstMs = std::max(figures.worstMs, ms);
        ++figures.frames;
        figures.heapLastFrame = HeapInUse();
        if ((frame + 1) % kDemoCycleFrames == 0)
            figures.EndCycle((frame + 1) / kDemoCycleFrames, figures.heapLastFrame);
        // The next frame starts now (this observer's own time counts into it).
        frameStart = NowNs();
        g_frameUnderWay.store(frame + 1);
        return true;
    };

    // The watchdog's signal on a hang, taken by this thread. The start-up counts into frame 0.
    g_programThread = gettid();
    g_hangLimitSeconds = options.hangLimitSeconds;
    struct sigaction onHang {};
    onHang.sa_sigaction = OnHangSignal;
    onHang.sa_flags = SA_SIGINFO | SA_RESTART;
    sigfillset(&onHang.sa_mask);
    sigaction(kHangSignal, &onHang, nullptr);
    // A watchdog that cannot start (a limit on threads, or on memory for its stack) is said and
    // fails the run before it starts, never an abort.
    std::thread watchdog;
    try {
        watchdog = std::thread(Watchdog);
    } catch (const std::system_error& refused) {
        Say(MessageBecause("its watchdog thread could not be started", refused.code().value()));
        return ProgramOutputFinish(kProgram, 1);
    }
    ProgramResult result;
    bool outOfMemory = false;  // out of the run, once the watchdog has ended
    {
        ProgramLinesAsSoaks programLines(&SessionEndSignal);
        try {
            result = RunProgramInProcess(run, &Say);
        } catch (const std::bad_alloc&) {
            outOfMemory = true;
        }
    }
    g_running.store(false);
    watchdog.join();
    if (outOfMemory)
        throw std::bad_alloc();

    if (figures.frames > 0 && result.finite)
        figures.PrintCycle(result.frames / kDemoCycleFrames + 1, figures.heapLastFrame, false,
                           " (part)");
    bool failed = false;
    const auto fail = [&failed](const std::string& why) {
        Say(why);
        failed = true;
    };
    // A run a signal ended was not meant to reach its last frame, nor its script's captures.
    const int endSignal = SessionEndSignal();
    if (!result.ran) {
        fail("the program did not run");
    } else if (endSignal == 0) {
        if (result.exitStatus != 0)
            fail("the program ended with status " + std::to_string(result.exitStatus) + ", not 0");
        // A non-finite value ends the run early on purpose, said by the reporter.
        if (result.finite && result.frames < options.frames)
            fail(Formatted("the program ended after %" PRIu64 " of the %" PRIu64 " %s asked",
                           result.frames, options.frames, Frames(options.frames)));
    }
    if (!result.finite)
        failed = true;  // the reporter named the frame and the value
    if (figures.cyclesAbove > 0)
        fail(Formatted(
            "%" PRIu64 " %s above the second cycle's heap of %zu bytes", figures.cyclesAbove,
            figures.cyclesAbove == 1 ? "cycle ended" : "cycles ended", figures.heapSecondCycle));
    std::string verdict = failed ? "FAILED" : "passed";
    if (endSignal != 0)
        verdict =
            "stopped by SIG" + std::string(sigabbrev_np(endSignal)) + (failed ? ", FAILED" : "");
    StandardOutputWrite(Formatted("%s: %" PRIu64 " of %" PRIu64 " %s run, %s\n", kProgram,
                                  result.frames, options.frames, Frames(options.frames),
                                  verdict.c_str()));
    const int status = ProgramOutputFinish(kProgram, failed ? 1 : 0);
    SessionEndBySignal();
    return status;
}

}  // namespace

// Before every other initialiser of the program's: memory that runs out as they run is said.
__attribute__((constructor(101))) static void WatchMemoryFromStart() {
    OutOfMemoryWatchFromStart("korvel_soak");
}

int main(int argc, char** argv) {
    StandardStreamsHold();
    try {
        return SoakMain(argc, argv);
    } catch (const std::bad_alloc&) {
        // The soak's own memory ran out (the program's run says its own, and ends as a
        // failure): said and failed, never an abort.
        OutOfMemoryNote(nullptr, 0);
        OutOfMemorySay(kProgram, nullptr);
        return ProgramOutputFinish(kProgram, 1);
    }
}
