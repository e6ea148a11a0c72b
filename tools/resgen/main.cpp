// korvel_resgen: writes the sample resources (--out DIR: DIR/Resources/...). Exits 0 on
// success, 1 on a failure, 2 on a bad command line (tools/resgen/command_line.h); a failure
// names the file, under the folder given. The files are checked with the program's readers
// by the resources tests (tests/tools/resgen/check).
#include <cstdio>
#include <string>

#include "tools/resgen/command_line.h"
#include "tools/resgen/generate.h"

int main(int argc, char** argv) {
    std::string out;
    ProgramOptionsParseOrExit(resgen::ResgenCommandLine(&out), argc, argv);
    std::string error;
    if (!resgen::GenerateResources(out, &error)) {
        std::fprintf(stderr, "korvel_resgen: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
