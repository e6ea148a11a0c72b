// korvel_resgen: writes the sample resources (--out DIR: DIR/Resources/...). Exits 0 on
// success, 1 on a failure (standard output that cannot be written included, and memory that
// runs out: "korvel_resgen: out of memory: an allocation failed"), 2 on a bad
// command line (tools/resgen/command_line.h); a failure names the file, under the folder
// given. The files are checked with the program's readers by the resources tests
// (tests/tools/resgen/check).
#include <cstdio>
#include <new>
#include <string>

#include "platform/base/ending_signals.h"
#include "platform/base/out_of_memory.h"
#include "platform/base/standard_streams.h"
#include "tools/resgen/command_line.h"
#include "tools/resgen/generate.h"

// Before every other initialiser of the program's: memory that runs out as they run is said.
__attribute__((constructor(101))) static void WatchMemoryFromStart() {
    OutOfMemoryWatchFromStart("korvel_resgen");
}

int main(int argc, char** argv) {
    StandardStreamsHold();
    std::string out;
    ProgramOptionsParseOrExit(resgen::ResgenCommandLine(&out), argc, argv);
    // A run ended by a signal it can catch leaves no temporary beside the file it was writing.
    EndingSignalsCatch();
    std::string error;
    try {
        if (!resgen::GenerateResources(out, &error)) {
            std::fprintf(stderr, "korvel_resgen: %s\n", error.c_str());
            return ProgramOutputFinish("korvel_resgen", 1);
        }
    } catch (const std::bad_alloc&) {
        // Said and failed as any other failure, never an abort; the file being written is
        // given up as a failed write gives it up.
        OutOfMemoryNote(nullptr, 0);
        OutOfMemorySay("korvel_resgen", nullptr);
        return ProgramOutputFinish("korvel_resgen", 1);
    }
    return ProgramOutputFinish("korvel_resgen", 0);
}
