// The program with one resource file missing, in turn (and with no Resources/ at all):
// a script of every character command runs to its Escape and WinMain returns 1; the
// sanitized build watches the memory. Each row is a process of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <system_error>

#include "tests/e2e/program/program_harness.h"
#include "tests/e2e/program/program_view.h"
#include "tests/support/temp_files.h"

namespace {

namespace fs = std::filesystem;

struct MissingFileRow {
    const char* name;
    const char* missing;  // relative to Resources/; null: no Resources/ at all
    // What the start-up says on standard error; null: nothing (files read on demand).
    const char* report;
};

void PrintTo(const MissingFileRow& row, std::ostream* out) {
    *out << row.name;
}

constexpr const char* kNotOpened = ": cannot be opened (missing or unreadable)";

const MissingFileRow kRows[] = {
    {"CharacterModel", "Models/bMirel.3DO", kNotOpened},
    {"GlassModel", "Models/glass.3DO", kNotOpened},
    {"StandAnimation", "Anims/mirelstand.ant", kNotOpened},
    {"WalkAnimation", "Anims/mirelmarche.ant", kNotOpened},
    {"GripAnimation", "Anims/mirelgrip.ant", kNotOpened},
    {"IkChains", "IK/Test.kbc", kNotOpened},
    {"GripIk", "IK/test.ik", nullptr},
    {"GripSpineIk", "IK/testspine.ik", nullptr},
    {"KeepFixIk", "IK/keepfix.ik", nullptr},
    {"GripMessages", "IK/test.msg", nullptr},
    {"Floor", "Floors/Village.FLR", kNotOpened},
    {"GlassTexture", "Textures/glass_cup.png", ": no readable image of that name (.png or .bmp)"},
    {"WorldTexture", "Textures/vil_roof.png", ": no readable image of that name (.png or .bmp)"},
    {"NoResources", nullptr, nullptr},
};

// A click on the plaza, G, D, S, K, L, a middle-button drag, then Escape.
const char* const kEveryCommand =
    "at 2 mouse 500 420\nat 3 button left down\nat 4 button left up\n"
    "at 20 key g down\nat 21 key g up\n"
    "at 40 key d down\nat 41 key d up\n"
    "at 60 key s down\nat 61 key s up\n"
    "at 80 key k down\nat 81 key k up\n"
    "at 90 key l down\nat 91 key l up\n"
    "at 100 button middle down\nat 101 mouse 540 440\nat 102 mouse 520 400\n"
    "at 103 button middle up\n"
    "at 110 key escape down\n";

// A copy of the generated Resources/ without one file, in a fresh temporary folder.
class ResourceCopy {
  public:
    explicit ResourceCopy(const char* missing) {
        folder_ = made_.Root().string();
        if (folder_.empty() || missing == nullptr)
            return;
        std::error_code error;
        fs::copy(fs::path(GeneratedResourcesFolder()) / "Resources",
                 fs::path(folder_) / "Resources", fs::copy_options::recursive, error);
        if (error)
            return;
        const fs::path gone = fs::path(folder_) / "Resources" / missing;
        removed_ = fs::remove(gone, error) && !error;
    }
    const std::string& Folder() const { return folder_; }
    bool Removed() const { return removed_; }

  private:
    TempFolder made_{"korvel-program"};
    std::string folder_;
    bool removed_ = false;
};

class ProgramResources : public ::testing::TestWithParam<MissingFileRow> {};

TEST_P(ProgramResources, MissingFileTable) {
    const MissingFileRow& row = GetParam();
    ResourceCopy copy(row.missing);
    ASSERT_FALSE(copy.Folder().empty());
    if (row.missing != nullptr) {
        ASSERT_TRUE(copy.Removed()) << row.missing << " was not in the generated resources";
    }

    const bool withoutFloor =
        row.missing == nullptr || std::string(row.missing) == "Floors/Village.FLR";
    uint64_t lastFrame = 0;
    bool moved = false;
    ProgramRun run;
    run.folder = copy.Folder();
    run.script = kEveryCommand;
    run.frameLimit = 400;  // a safety net: Escape ends the run at frame 110
    run.afterFrame = [&](uint64_t frame) {
        lastFrame = frame;
        const Vector3 at = CharacterPosition();
        moved = moved || at.x != 0.0f || at.y != 0.0f;
        return true;
    };
    ::testing::internal::CaptureStderr();
    const ProgramResult result = RunProgram(run);
    const std::string errors = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(result.ran);
    EXPECT_TRUE(result.finite);
    if (row.missing == nullptr) {
        // Without its world the program stops before its first frame.
        EXPECT_EQ(result.exitValue, 0);
        EXPECT_EQ(result.frames, 0u);
        EXPECT_EQ(errors, std::string("korvel: Resources/Scenes/village.bsp") + kNotOpened + "\n");
        return;
    }
    EXPECT_EQ(result.exitValue, 1);
    EXPECT_EQ(lastFrame, 110u) << "the run ends with the frame that reads Escape";
    if (withoutFloor) {
        EXPECT_FALSE(moved) << "without a floor the character never moves";
    }
    // One line naming the file (a texture by its name, without the extension).
    std::string expected;
    if (row.report != nullptr) {
        std::string named = std::string("Resources/") + row.missing;
        if (named.ends_with(".png"))
            named.resize(named.size() - 4);
        expected = "korvel: " + named + row.report + "\n";
    }
    EXPECT_EQ(errors, expected);
}

INSTANTIATE_TEST_SUITE_P(Rows, ProgramResources, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<MissingFileRow>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
