// Running out of memory: said in one line and the run ended as a failure, never an abort.
//
//   void* block = std::malloc(bytes);
//   if (block == nullptr)
//       OutOfMemoryNote("an engine block", bytes);   // then fail this step as usual
//   ...
//   if (OutOfMemoryNoted())                            // the program, between steps
//       OutOfMemorySay("korvel", "in frame 12");
//   → "korvel: out of memory in frame 12: an engine block of 4096 bytes could not be allocated"
//
// Whatever sees an allocation fail (a surface's memory, the engine's allocator, a
// std::bad_alloc caught at a platform call or by the program) notes it here and fails that
// one step as it would for any other reason; the program looks at the note after its start-up
// and after every frame, says the line and ends its run (app/shell/program.h). The first
// failure is the one kept. Noting takes no memory, and saying takes none from the heap.
#pragma once

#include <cstdint>

// `what` names what could not be had ("a surface"): a literal, kept as given; null for an
// allocation of unknown kind and size. `bytes` is its size, 0 when unknown.
void OutOfMemoryNote(const char* what, uint64_t bytes);

bool OutOfMemoryNoted();

// "PROGRAM: out of memory WHEN: WHAT of N bytes could not be allocated" (or ": an allocation
// failed" where the note says nothing of it; WHEN may be null) on standard error, flushed;
// once: a later call says nothing.
void OutOfMemorySay(const char* program, const char* when);

// From the program's start, before its other initialisers (a constructor of priority 101 in
// its main file): memory that runs out where no std::bad_alloc can be thrown (a limit on the
// address space just above what the loader needs, below what the C++ library sets aside for
// its exceptions: std::terminate, "terminate called without an active exception", status 134)
// ends the process with status 1 and its line, "PROGRAM: out of memory: an allocation failed".
// `program` is a literal, kept.
void OutOfMemoryWatchFromStart(const char* program);

// Forgets the note and the line: a run that starts again in the same process (tests).
void OutOfMemoryForget();

// Memory that can be given back where an allocation fails, rather than the allocation fail
// (the drawing threads': their frames are then drawn by the program's thread alone). The
// relief answers whether it gave any back; it is called on the failing thread by the engine's
// allocator and by operator new (the C++ new-handler, installed here with the first relief and
// kept for the process) before either gives up, and the allocation is then tried again. One
// relief at a time: installing another replaces it, null removes it.
using OutOfMemoryRelief = bool (*)();
void OutOfMemoryReliefInstall(OutOfMemoryRelief relief);
// The installed relief's answer; false when there is none.
bool OutOfMemoryRelieve();

// A line that tells how a run goes on with less (the drawing threads': "korvel: drawing on 1
// thread of 8: memory ran short (Cannot allocate memory)"), kept, in a buffer of its own (at
// most 255 bytes; a later line replaces it), until the program's step under way has ended:
// OutOfMemorySayDeferred then says it, on a run that goes on. Where memory runs out all the
// same, the out-of-memory line alone is said (OutOfMemorySay drops it).
void OutOfMemoryDeferLine(const char* line);
void OutOfMemorySayDeferred();
