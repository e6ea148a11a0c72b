// korvel_resgen: writes the sample resources (--out DIR: DIR/Resources/...). Exits 0 on
// success, 1 on a failure, 2 on a bad command line; a failure names the file. The files
// are checked with the program's readers by the resources tests (tests/tools/resgen/check).
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/resgen/generate.h"

int main(int argc, char** argv) {
    if (argc != 3 || std::strcmp(argv[1], "--out") != 0) {
        std::fprintf(stderr, "usage: korvel_resgen --out DIR\n");
        return 2;
    }
    std::string error;
    if (!resgen::GenerateResources(argv[2], &error)) {
        std::fprintf(stderr, "korvel_resgen: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
