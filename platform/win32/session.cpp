// The session: the program's arguments (none taken), what the KORVEL_* variables ask for,
// frame timing, the closing line and the exit status.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/base/decimal_count.h"
#include "platform/base/drawing_threads.h"
#include "platform/base/environment.h"
#include "platform/base/file_paths.h"
#include "platform/base/message.h"
#include "platform/base/standard_streams.h"
#include "platform/win32/platform_state.h"
#include "platform/win32/session.h"

namespace platform {
namespace {

constexpr uint64_t kHeadlessDefaultFrames = 300;

// The program's settings, in the order --help lists them: the variables read below, by the
// window system (KORVEL_PLATFORM), the timer (KORVEL_CLOCK), the registry (KORVEL_REFRAST),
// the devices (KORVEL_THREADS) and the engine core (KORVEL_FREELIST_HEAP).
struct SessionVariable {
    const char* name;
    const char* meaning;
};
constexpr SessionVariable kSessionVariables[] = {
    {"KORVEL_PLATFORM", "sdl or headless (by default SDL when a display can be opened)"},
    {"KORVEL_FRAMES", "close the window after N frames (headless: 300 by default; 0: no limit)"},
    {"KORVEL_CAPTURE", "write the last frame drawn to this PNG file (with %d in it: every frame)"},
    {"KORVEL_SCRIPT", "a text file of timed input events, at most 1 MiB"},
    {"KORVEL_CLOCK", "fixed:MICROSECONDS, the clock's step at each frame (1 to 2147483647)"},
    {"KORVEL_REFRAST", "1: the reference (per-pixel) rasterizer; 0: the fast one (the default)"},
    {kDrawingThreadsVariable,
     "threads that draw the fast rasterizer's frames, 1 to 8 (by default the cores the process "
     "may use, up to 8)"},
    {kFreeListHeapVariable,
     "1: each free-list entry a heap allocation of its own; 0: off (default)"},
};

}  // namespace

void StopOnBadVariable(const std::string& message) {
    // The message quotes the value as it was set: its bytes that do not print are escaped
    // here, for every variable, rather than sent to the terminal. Script text a script's
    // error quotes is escaped already, and escaped text passes through unchanged.
    std::fprintf(stderr, "korvel: %s\n", MessagePrintable(message).c_str());
    std::fflush(stderr);
    std::exit(2);
}

void LoadSessionFromEnvironment(PlatformState& state) {
    SessionSettings& session = state.session;
    session = SessionSettings{};
    session.printSummary = state.headless;
    session.frameLimit = state.headless ? kHeadlessDefaultFrames : 0;
    if (const char* frames = EnvironmentGet("KORVEL_FRAMES")) {
        std::string reason;
        if (!DecimalCountParse(frames, 0, UINT64_MAX, "frames", &session.frameLimit, &reason)) {
            StopOnBadVariable(std::string("KORVEL_FRAMES '") + frames + "' " + reason);
        }
    }
    if (const char* capture = EnvironmentGet("KORVEL_CAPTURE")) {
        if (PlatformPathIsBlank(capture)) {
            StopOnBadVariable(std::string("KORVEL_CAPTURE '") + capture +
                              "' is blank, not a file name");
        }
        session.capturePath = capture;
    }
    if (const char* scriptPath = EnvironmentGet("KORVEL_SCRIPT")) {
        const std::string named = std::string("KORVEL_SCRIPT '") + scriptPath + "' ";
        if (PlatformPathIsBlank(scriptPath)) {
            StopOnBadVariable(named + "is blank, not a file name");
        }
        std::string text, error;
        if (!ScriptReadFile(scriptPath, &text, &error)) {
            StopOnBadVariable(named + error);
        }
        if (!ScriptParse(text, &session.script, &error)) {
            StopOnBadVariable(named + error);
        }
    }
    // Read by the devices as they start: refused here, before any frame.
    if (std::string refused; DrawingThreadsChosen(&refused), !refused.empty()) {
        StopOnBadVariable(refused);
    }
    // Read by the engine core, which says nothing of its own: refused here, before any frame.
    if (const std::string refused = EnvironmentSwitchRefusal(kFreeListHeapVariable);
        !refused.empty()) {
        StopOnBadVariable(refused);
    }
}

void NoteFrameMark(PlatformState& state) {
    auto now = std::chrono::steady_clock::now();
    // The frame that ends here counts if it drew: one that only read Escape, or ran before
    // anything could be drawn, is no frame of the session line.
    if (state.framesCounted > 1 && state.frameDrawn) {
        double seconds = std::chrono::duration<double>(now - state.lastFrameMark).count();
        state.frameTimeSum += seconds;
        state.frameIntervals += 1;
        if (seconds > state.frameTimeWorst) {
            state.frameTimeWorst = seconds;
        }
    }
    state.frameDrawn = false;
    state.lastFrameMark = now;
}

namespace {

// The captures written, KORVEL_CAPTURE's and the script's alike: "capture none", "capture
// PATH", "captures PATH, PATH" (up to four), or "captures N files: FIRST ... LAST"; each path
// with its bytes that do not print escaped, as every message shows them.
std::string CaptureField(const std::vector<std::string>& written) {
    constexpr size_t kListed = 4;
    if (written.empty()) {
        return "capture none";
    }
    if (written.size() == 1) {
        return "capture " + MessagePrintable(written.front());
    }
    if (written.size() > kListed) {
        return "captures " + std::to_string(written.size()) +
               " files: " + MessagePrintable(written.front()) + " ... " +
               MessagePrintable(written.back());
    }
    std::string field = "captures ";
    for (size_t i = 0; i < written.size(); ++i) {
        field += (i > 0 ? ", " : "") + MessagePrintable(written[i]);
    }
    return field;
}

}  // namespace

std::string SessionSummary(const PlatformState& state) {
    return SessionSummary(state, std::chrono::steady_clock::now());
}

std::string SessionSummary(const PlatformState& state, std::chrono::steady_clock::time_point end) {
    const std::string captures = CaptureField(CapturesWritten());
    if (state.framesDrawn == 0) {
        return "korvel: 0 frames, " + captures;  // no frame, no time to tell
    }
    // Each frame drawn counts from its mark to the next one's; the one running at `end`, if
    // it drew, up to `end`, so that one frame has its time too.
    const double last =
        state.frameDrawn ? std::chrono::duration<double>(end - state.lastFrameMark).count() : 0.0;
    const double timed = static_cast<double>(state.frameIntervals + (state.frameDrawn ? 1 : 0));
    const double mean = (state.frameTimeSum + last) / timed;
    const double worst = std::max(state.frameTimeWorst, last);
    const double fps = mean > 0.0 ? 1.0 / mean : 0.0;
    // The threads that drew: the devices' count (1 with the reference rasterizer), 1 when no
    // device drew (the frames were blits of the program's own thread).
    const int threads = std::max(state.drawingThreads, 1);
    char line[512];
    std::snprintf(line, sizeof(line),
                  "korvel: %" PRIu64
                  " frame%s, %d thread%s, mean frame %.3f ms, worst %.3f ms, %.1f frames per "
                  "second, ",
                  state.framesDrawn, state.framesDrawn == 1 ? "" : "s", threads,
                  threads == 1 ? "" : "s", mean * 1000.0, worst * 1000.0, fps);
    return line + captures;
}

void EndSession(PlatformState& state) {
    if (state.sessionEnded) {
        return;
    }
    state.sessionEnded = true;
    const auto end = std::chrono::steady_clock::now();  // before the captures' writes
    // Script events the run never reached (past the frame limit, or after the end), and
    // captures asked for when no frame was ever shown; named by the frame of the first.
    const PendingCaptures pending = FinishCaptures();
    const std::vector<ScriptEvent>& script = state.session.script;
    const size_t unreached = script.size() - state.nextScriptEvent;
    const size_t unrun = unreached + pending.count;
    if (unrun > 0) {
        const uint64_t first =
            pending.count > 0 ? pending.frame : script[state.nextScriptEvent].frame;
        std::fprintf(stderr,
                     "korvel: %zu script event%s at or after frame %" PRIu64 " %s not run\n", unrun,
                     unrun == 1 ? "" : "s", first, unrun == 1 ? "was" : "were");
        std::fflush(stderr);
    }
    const bool captureUnreached =
        std::any_of(script.begin() + static_cast<ptrdiff_t>(state.nextScriptEvent), script.end(),
                    [](const ScriptEvent& e) { return e.type == ScriptEvent::Type::Capture; });
    state.capturesMissing = CapturesFailed() > 0 || pending.count > 0 || captureUnreached;
    if (state.session.printSummary) {
        const std::string line = SessionSummary(state, end) + "\n";
        if (CapturesReachedStandardOutput()) {
            // Standard output holds a capture (KORVEL_CAPTURE=/dev/stdout piped on): a line
            // there would land inside the PNG or after it. One that standard error refuses
            // cannot be said, but the status tells it.
            state.summaryLost = std::fwrite(line.data(), 1, line.size(), stderr) != line.size() ||
                                std::fflush(stderr) != 0;
        } else {
            // A line that cannot be written is said at the end (SessionFinish), with its reason.
            state.summaryLost = !StandardOutputWrite(line);
        }
    }
}

}  // namespace platform

bool SessionCapturesMissing() {
    const platform::PlatformState& state = platform::RawState();
    return state.capturesMissing || platform::CapturesFailed() > 0;
}

int SessionExitStatus(int winMainResult) {
    if (winMainResult != 1)
        return 1;
    // The session's own line, not the process's standard output: a run inside another
    // process (the soak) is not judged by what that process printed.
    return SessionCapturesMissing() || platform::RawState().summaryLost ? 3 : 0;
}

int SessionTakeArguments(int argc, const char* const* argv) {
    if (argc <= 1)
        return -1;
    using platform::kSessionVariables;
    const std::string_view first = argv[1];
    if (argc == 2 && (first == "--help" || first == "-h")) {
        std::string help =
            "korvel3d takes no arguments; these environment variables set it (empty is unset):\n";
        for (const platform::SessionVariable& variable : kSessionVariables) {
            help += "  " + std::string(variable.name);
            help.append(std::string_view(variable.name).size() < 22
                            ? 22 - std::string_view(variable.name).size()
                            : 1,
                        ' ');
            help += std::string(variable.meaning) + "\n";
        }
        help += "Ctrl-C, SIGTERM or SIGHUP end a run as closing its window does.\n";
        help +=
            "A headless run ends with its session line on standard output, or on standard error\n"
            "when a capture went to standard output (KORVEL_CAPTURE=/dev/stdout).\n";
        StandardOutputWrite(help);
        return StandardOutputFinishOrSay("korvel") != 0 ? 3 : 0;
    }
    std::string names;
    const size_t count = std::size(kSessionVariables);
    for (size_t i = 0; i < count; ++i)
        names += (i == 0           ? ""
                  : i + 1 == count ? " and "
                                   : ", ") +
                 std::string(kSessionVariables[i].name);
    std::fprintf(stderr,
                 "korvel: argument '%s' is not taken: korvel3d takes no arguments; its settings "
                 "are the variables %s (korvel3d --help says what each does)\n",
                 MessagePrintable(first).c_str(), names.c_str());
    return 2;
}

int SessionFinish(int winMainResult) {
    int status = SessionExitStatus(winMainResult);
    if (StandardOutputFinishOrSay("korvel") != 0 && status == 0)
        status = 3;
    SessionEndBySignal();
    return status;
}
