// The program's session from outside: its arguments, the signals that end it, and what it
// tells the program at its end, for its exit status.
//
//   int main(int argc, char** argv) {
//       StandardStreamsHold();
//       if (const int status = SessionTakeArguments(argc, argv); status >= 0)
//           return status;                        // refused, or --help: nothing ran
//       SessionStartSignals();
//       const int ran = WinMain(...);
//       return SessionFinish(ran);                // or ends by the signal that ended the run
//   }
//
// Arguments: the program takes none; its settings are the KORVEL_* variables. Any argument
// is refused with one line on standard error that names them (status 2), before anything is
// opened; "--help" or "-h" alone lists them with a few words each on standard output (status
// 0, or 3 when that cannot be written).
//
// SIGINT, SIGTERM and SIGHUP end a run as closing its window does: the handler only records
// the signal, and the window system's message pump (PeekMessageA) turns it into WM_CLOSE to
// the main window; the frame under way finishes, the captures asked for are written and the
// session line printed; then SessionFinish ends the process by that same signal (its default
// action restored and the signal raised again), so that a shell sees the run interrupted
// (status 130, 143, 129). A second such signal while the run ends ends it at once, the
// temporary file of a capture being written removed first; so does one that arrives after
// SessionFinish's last look (during the exit), so that a run such a signal ended never exits 0. A
// signal the program was started with ignored (nohup, a background job) stays ignored. A signal the
// system gives to another thread is passed on to the thread that installed the handlers (the
// program's). Waits on the outside world go on (SA_RESTART): a FIFO named as the capture or the
// script, with no one at its other end, is left by the second signal.
//
// SIGPIPE and SIGXFSZ are ignored (SIGPIPE from main's first line, StandardStreamsHold, and
// both by SessionStartSignals), so that a capture into a pipe whose reader has left, or past
// the file-size limit, fails and is said as any other failed capture. Every other signal whose
// default action ends the process (SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,
// SIGXCPU, SIGSYS, SIGIO, SIGPWR, SIGSTKFLT, the real-time signals) ends the run at once, by
// that signal, the first time: the temporary file of the capture being written is
// removed first, the captures already written stay whole, and no session line is printed
// (platform/base/ending_signals.h). The faults (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) and
// SIGTRAP are left to the sanitizers and the debuggers. Those the program was started with
// ignored stay ignored here too.
//
// The handlers are installed only by a process's main (SessionStartSignals): a run of WinMain
// inside another process keeps that process's own. korvel_soak's main starts them as the
// program's does, and ends its run as the program ends on SIGINT, SIGTERM and SIGHUP; it ends
// by the signal (SessionEndBySignal) once it has said its lines.
//
// The status: 1 when the program did not run (WinMain answered other than 1: no window, or
// a world that could not be read); 3 when a capture asked for (KORVEL_CAPTURE, or a script's
// capture event) ended the run without its file written: its write failed (a line
// "korvel: PATH: REASON" said so), no frame was drawn for it, or the run ended before its
// frame (counted among the script events not run); KORVEL_CAPTURE with "%d" asks for the
// frames drawn, so only a failed write misses; 3 as well when the session line could not be
// written (SessionFinish says so on standard error, "korvel: standard output: cannot be
// written (No space left on device)"); 0 otherwise. One rule for the program's main and for a
// run of the program inside another process (the soak, the program tests): the session's own
// line counts, never what that other process printed. SessionFinish also counts the final
// flush of standard output (3, unless the status is already another that is not 0).
#pragma once

bool SessionCapturesMissing();

int SessionExitStatus(int winMainResult);

// The arguments (argv[1...]): -1 when there are none and the program runs; otherwise what
// was said, and the exit status to end with (2 refused; 0 or 3 for --help).
int SessionTakeArguments(int argc, const char* const* argv);

// Installs the handlers of SIGINT, SIGTERM and SIGHUP (those not ignored), and of every other
// signal that ends the process (EndingSignalsCatch: those at their default action), on the
// thread that runs the program.
void SessionCatchEndSignals();

// The signals of a run, from its main's start (korvel3d's and korvel_soak's, one path for
// both): SIGPIPE and SIGXFSZ ignored (WholeFileIgnoreSignals), then SessionCatchEndSignals.
void SessionStartSignals();

// The signal that asked the run to end, or 0.
int SessionEndSignal();

// When a signal asked the run to end, ends the process by it now (its default action restored
// and the signal raised again); otherwise returns. It is the run's last check: from then on,
// one of the three that arrives (during the exit) ends the process by it at once.
void SessionEndBySignal();

// The end of main: the exit status (SessionExitStatus), a line on standard error when standard
// output could not be written; and when a signal ended the run, the process ends by it here.
int SessionFinish(int winMainResult);
