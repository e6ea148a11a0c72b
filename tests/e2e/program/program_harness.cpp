#include "tests/e2e/program/program_harness.h"

#include <gtest/gtest.h>

ProgramResult RunProgram(const ProgramRun& run) {
    return RunProgramInProcess(run, [](const std::string& failure) { ADD_FAILURE() << failure; });
}

std::string GeneratedResourcesFolder() {
    return KORVEL_BINARY_DIR;
}
