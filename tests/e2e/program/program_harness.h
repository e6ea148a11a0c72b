// The program run inside the test process (tools/soak/program_in_process.h does the run):
// every failure of the run, a non-finite value in any frame among them, is a test
// failure of the case. The program's statics are built once per process, so a process
// runs the program once: a second run is refused with a test failure. ctest runs every
// case in a process of its own.
#pragma once

#include <string>

#include "tools/soak/program_in_process.h"

ProgramResult RunProgram(const ProgramRun& run);

// The build tree's root: the generated Resources/ lies there.
std::string GeneratedResourcesFolder();
