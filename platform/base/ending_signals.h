// Signals whose default action ends the process, caught so that the capture writer's
// unfinished file (platform/base/whole_file.h) is removed before the process ends by them.
//
//   int main(int argc, char** argv) {
//       EndingSignalsCatch();  // on the thread that will write the files, before other threads
//       ...                    // SIGTERM, Ctrl-\, SIGPIPE ...: nothing half made is left
//   }
//
// Each signal caught removes what the writer made and has not finished
// (WholeFileRemoveTemporaryNow), restores the signal's default action and raises it again, so
// that the process ends by it as it would have without the handler: a shell sees 128 plus its
// number, SIGQUIT still dumps core where core files are on, and a parent's waitpid sees the
// signal.
//
// The set: SIGHUP, SIGINT, SIGTERM, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,
// SIGXCPU, SIGXFSZ, SIGPIPE, SIGSYS, SIGIO, SIGPWR, SIGSTKFLT and every real-time signal
// (SIGRTMIN to SIGRTMAX): all whose default action ends the process, sent by a user, a shell, a
// timer, a limit, a sandbox or the power supply. Left to their default action: SIGSEGV, SIGBUS,
// SIGFPE, SIGILL and SIGABRT, a fault of the program's own whose handling the sanitizers own
// (and after which no state, the writer's record included, can be trusted); and SIGTRAP, the
// debuggers' breakpoint, which the sanitizers may claim too. SIGKILL and SIGSTOP cannot be
// caught.
//
// Only a signal at its default action is caught: one the process was started with ignored
// (nohup, a job in a script's background, a parent's SIGPIPE) stays ignored, and one that
// already has a handler keeps it. A program that wants some of them to end it another way
// (korvel3d's SIGINT, SIGTERM and SIGHUP end the run as a close of its window does) installs
// its own handlers over these afterwards, and calls EndingSignalsPassOn and EndingSignalsEndNow
// from them. A signal ignored later (the program's main ignores SIGPIPE and SIGXFSZ, so that
// such writes fail and are said) is ignored from then on.
//
// Threads: the writer holds every signal on its own thread while it makes, renames or removes
// its file, so that a handler never finds the file made and not recorded. The system gives a
// signal sent to the process to any thread that does not hold it: a handler that runs on
// another thread than the one that called EndingSignalsCatch passes the signal on to that one
// and returns, and the signal waits there until the writer lets it in. The files are written
// on the thread that called EndingSignalsCatch, which lives to the process's end.
#pragma once

// Catches every signal of the set that is at its default action. Called again, it changes
// nothing already caught, and the thread that calls it becomes the one that takes them.
void EndingSignalsCatch();

// For a handler of a program's own: when it runs on another thread than the one that called
// EndingSignalsCatch, the signal is sent on to that thread and the answer is true (the
// handler returns at once); false on that thread, or before EndingSignalsCatch.
// Async-signal-safe.
bool EndingSignalsPassOn(int signal);

// Removes what the capture writer made and has not finished, and ends the process by the
// signal with its default action (restored, unblocked, raised again). Async-signal-safe.
// Never returns: for a signal whose default action does not end the process, it exits with
// status 128 plus the signal's number, as a shell would show an end by it.
[[noreturn]] void EndingSignalsEndNow(int signal);
