// korvel_resgen: writes the sample resources (--out DIR: DIR/Resources/...) and checks
// them with the program's readers (--check DIR). Exits 0 on success, 1 on a failure,
// 2 on a bad command line; failures name the file.
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/resgen/check.h"
#include "tools/resgen/check_anim.h"
#include "tools/resgen/check_world.h"
#include "tools/resgen/generate.h"

namespace {

int Usage() {
    std::fprintf(stderr, "usage: korvel_resgen --out DIR | --check DIR\n");
    return 2;
}

int Out(const std::string& root) {
    std::string error;
    if (!resgen::GenerateResources(root, &error)) {
        std::fprintf(stderr, "korvel_resgen: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

// The checks that --check runs, each on its own files. The models, the floor and the
// animations need no engine; the world and texture checks bring the engine up on the
// Direct3D driver, as the program does.
struct CheckStage {
    const char* what;
    void (*run)(const std::string& root, resgen::CheckReport* report);
};
constexpr CheckStage kCheckStages[] = {
    {"models", resgen::CheckModels},
    {"floor", resgen::CheckFloor},
    {"animations, IK", resgen::CheckAnimations},
    {"world, textures", resgen::CheckWithEngine},
};

int Check(const std::string& root) {
    resgen::CheckReport report;
    std::string checked;
    for (const CheckStage& stage : kCheckStages) {
        stage.run(root, &report);
        checked += checked.empty() ? stage.what : std::string(", ") + stage.what;
    }
    for (const std::string& failure : report.Failures())
        std::fprintf(stderr, "korvel_resgen: %s\n", failure.c_str());
    if (!report.Passed())
        return 1;
    std::printf("korvel_resgen: %s in %s/Resources check\n", checked.c_str(), root.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3)
        return Usage();
    if (std::strcmp(argv[1], "--out") == 0)
        return Out(argv[2]);
    if (std::strcmp(argv[1], "--check") == 0)
        return Check(argv[2]);
    return Usage();
}
