// The program with one resource file missing, in turn (and with no Resources/ at all):
// a script of every character command runs to its Escape and WinMain returns 1; the
// sanitized build watches the memory. The IK set-ups that keys read, each missing, empty,
// garbage or cut, under the keys that read them twice over. Each row is a process of its
// own.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include "app/shell/program.h"
#include "tests/e2e/program/program_harness.h"
#include "tests/e2e/program/program_view.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_files.h"
#include "zebanimation/character_controller.h"

namespace {

namespace fs = std::filesystem;

struct MissingFileRow {
    const char* name;
    const char* missing;  // relative to Resources/; null: no Resources/ at all
    // What the start-up says on standard error after the file's name.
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

// A copy of the generated Resources/ without one file, or with other content in it, in a
// fresh temporary folder.
class ResourceCopy {
  public:
    explicit ResourceCopy(const char* changed,
                          const std::optional<std::string>& content = std::nullopt) {
        folder_ = made_.Root().string();
        if (folder_.empty() || changed == nullptr)
            return;
        std::error_code error;
        fs::copy(fs::path(GeneratedResourcesFolder()) / "Resources",
                 fs::path(folder_) / "Resources", fs::copy_options::recursive, error);
        if (error)
            return;
        const fs::path file = fs::path(folder_) / "Resources" / changed;
        if (content.has_value()) {
            changed_ = fs::exists(file, error);
            if (changed_)
                WriteWholeFile(file.string(), *content);
            return;
        }
        changed_ = fs::remove(file, error) && !error;
    }
    const std::string& Folder() const { return folder_; }
    // The file was there and is now gone, or holds the content given.
    bool Changed() const { return changed_; }

  private:
    TempFolder made_{"korvel-program"};
    std::string folder_;
    bool changed_ = false;
};

class ProgramResources : public ::testing::TestWithParam<MissingFileRow> {};

TEST_P(ProgramResources, MissingFileTable) {
    const MissingFileRow& row = GetParam();
    ResourceCopy copy(row.missing);
    ASSERT_FALSE(copy.Folder().empty());
    if (row.missing != nullptr) {
        ASSERT_TRUE(copy.Changed()) << row.missing << " was not in the generated resources";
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

// The IK set-ups that keys read, each missing, empty, garbage, cut or stating no record (and
// the grip's with an angle beyond the float range): the file is named once, with the line on which
// its reader stopped, however long the key is held and however often the command reads it again,
// and the command goes on without it. The clock steps 100 ms, so that a grip (3 s) takes 30 frames.
enum class Damage { Missing, Empty, Garbage, Cut, AngleOutOfRange, NoRecord };

struct SetUpRow {
    const char* name;
    const char* file;  // relative to Resources/
    Damage damage;
};

void PrintTo(const SetUpRow& row, std::ostream* out) {
    *out << row.name;
}

const SetUpRow kSetUpRows[] = {
    {"KeepFixMissing", "IK/keepfix.ik", Damage::Missing},
    {"KeepFixEmpty", "IK/keepfix.ik", Damage::Empty},
    {"KeepFixGarbage", "IK/keepfix.ik", Damage::Garbage},
    {"KeepFixCut", "IK/keepfix.ik", Damage::Cut},
    {"KeepFixNoRecord", "IK/keepfix.ik", Damage::NoRecord},
    {"GripMissing", "IK/test.ik", Damage::Missing},
    {"GripEmpty", "IK/test.ik", Damage::Empty},
    {"GripGarbage", "IK/test.ik", Damage::Garbage},
    {"GripCut", "IK/test.ik", Damage::Cut},
    {"GripAngleOutOfRange", "IK/test.ik", Damage::AngleOutOfRange},
    {"GripSpineMissing", "IK/testspine.ik", Damage::Missing},
    {"GripSpineEmpty", "IK/testspine.ik", Damage::Empty},
    {"GripSpineGarbage", "IK/testspine.ik", Damage::Garbage},
    {"GripSpineCut", "IK/testspine.ik", Damage::Cut},
    {"GripMessagesMissing", "IK/test.msg", Damage::Missing},
    {"GripMessagesEmpty", "IK/test.msg", Damage::Empty},
    {"GripMessagesGarbage", "IK/test.msg", Damage::Garbage},
    {"GripMessagesCut", "IK/test.msg", Damage::Cut},
    {"GripMessagesNoEvent", "IK/test.msg", Damage::NoRecord},
};

// The keys that read each file twice: K held three frames, L, K again; D (S for the
// spine) held through two grips. The last line is the Escape.
constexpr uint64_t kSetUpEscapeFrame = 48;
const char* const kKeepFixTwice =
    "at 2 key k down\nat 5 key k up\nat 6 key l down\nat 7 key l up\n"
    "at 8 key k down\nat 10 key k up\nat 48 key escape down\n";
const char* const kGripTwice = "at 2 key d down\nat 44 key d up\nat 48 key escape down\n";
const char* const kSpineGripTwice = "at 2 key s down\nat 44 key s up\nat 48 key escape down\n";

class ProgramIkSetUps : public ::testing::TestWithParam<SetUpRow> {};

TEST_P(ProgramIkSetUps, ADamagedSetUpIsNamedOnceWithItsLine) {
    const SetUpRow& row = GetParam();
    const std::string file = row.file;
    const std::string whole = ReadWholeFile(GeneratedResourcesFolder() + "/Resources/" + file);
    // The generated file: a count line, then one record (event) a line.
    ASSERT_TRUE(whole.ends_with("\n")) << file;
    const auto lines = std::count(whole.begin(), whole.end(), '\n');
    ASSERT_GE(lines, 2) << file;

    std::optional<std::string> content;
    std::string reason;
    switch (row.damage) {
        case Damage::Missing:
            reason = kNotOpened;
            break;
        case Damage::Empty:
            content = "";
            reason = ": is empty";
            break;
        case Damage::Garbage:
            content = std::string(2048, '\x5A');
            reason = ": is cut short or damaged at line 1";
            break;
        case Damage::Cut:
            // Before the last word of the last line: the reader stops at the end of that line.
            content = whole.substr(0, whole.rfind(' '));
            reason = ": is cut short or damaged at line " + std::to_string(lines);
            break;
        case Damage::AngleOutOfRange:
            content = "2\n\"IK_ArmL\" 1e50 INTERVAL 0 1 2 3\n";
            reason = ": is cut short or damaged at line 2";
            break;
        case Damage::NoRecord:
            // A whole file that states a count of none: no line to name.
            content = "0\n";
            reason = file == "IK/test.msg" ? ": holds no event" : ": holds no IK set-up";
            break;
    }
    ResourceCopy copy(row.file, content);
    ASSERT_FALSE(copy.Folder().empty());
    ASSERT_TRUE(copy.Changed()) << row.file << " was not in the generated resources";

    const bool keepFix = file == "IK/keepfix.ik";
    ProgramRun run;
    run.folder = copy.Folder();
    run.script = keepFix ? kKeepFixTwice : file == "IK/testspine.ik" ? kSpineGripTwice : kGripTwice;
    run.clockStepUs = 100000;
    run.frameLimit = 200;  // a safety net: Escape ends the run
    uint64_t lastFrame = 0;
    int reads = 0;  // keep-fixes or grips started
    bool before = false;
    run.afterFrame = [&](uint64_t frame) {
        lastFrame = frame;
        const bool now =
            keepFix ? g_characterController->IsIkFixed() : CharacterState() == CharacterGripping;
        reads += now && !before;
        before = now;
        return true;
    };
    ::testing::internal::CaptureStderr();
    const ProgramResult result = RunProgram(run);
    const std::string errors = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(result.ran);
    EXPECT_TRUE(result.finite);
    EXPECT_EQ(result.exitValue, 1);
    EXPECT_EQ(lastFrame, kSetUpEscapeFrame) << "the run ends with the frame that reads Escape";
    EXPECT_EQ(reads, 2) << "the keys read the file twice";
    EXPECT_EQ(errors, "korvel: Resources/" + file + reason + "\n");
}

INSTANTIATE_TEST_SUITE_P(Rows, ProgramIkSetUps, ::testing::ValuesIn(kSetUpRows),
                         [](const ::testing::TestParamInfo<SetUpRow>& info) {
                             return std::string(info.param.name);
                         });

// A file that is there and cannot be opened is named with the system's reason by every loader
// of the program, where each used to call it missing: the world, the textures (the world's and
// a model's), the models, the animations, the IK chains, the IK set-ups that keys read, the
// floor, and a dropped animation and model. Each file is a link to itself (ELOOP, which root
// meets too) or, when not root, a file of mode 0000 (EACCES). Loaders that need another's file
// (a model's texture its model, the grip's events its animation) are in separate runs.
enum class Unopenable { Loop, NoPermission };

struct UnopenableRow {
    const char* name;
    Unopenable how;
    std::vector<std::string> files;  // relative to the run's folder, Resources/ included
    const char* script;              // "@" stands for the run's folder
};

void PrintTo(const UnopenableRow& row, std::ostream* out) {
    *out << row.name;
}

const std::vector<std::string> kStartUpFiles = {"Resources/Textures/vil_roof.png",
                                                "Resources/Textures/glass_cup.png",
                                                "Resources/Anims/mirelstand.ant",
                                                "Resources/Anims/mirelmarche.ant",
                                                "Resources/Floors/Village.FLR",
                                                "Resources/IK/keepfix.ik",
                                                "Resources/IK/testspine.ik",
                                                "Resources/IK/test.msg",
                                                "dropped.ant",
                                                "dropped.3do"};
// K, then S's grip (its set-up and events); the drops after the grip, the animation first,
// onto the character, since a model dropped becomes the selection.
const char* const kStartUpScript =
    "at 3 key k down\nat 4 key k up\nat 5 key s down\nat 6 key s up\n"
    "at 45 drop 550 420 @/dropped.ant\nat 46 drop 550 420 @/dropped.3do\n"
    "at 50 key escape down\n";
const std::vector<std::string> kModelFiles = {
    "Resources/Models/glass.3DO", "Resources/Models/bMirel.3DO", "Resources/IK/Test.kbc",
    "Resources/Anims/mirelgrip.ant", "Resources/IK/test.ik"};
const char* const kModelScript = "at 3 key d down\nat 4 key d up\nat 50 key escape down\n";
const std::vector<std::string> kWorldFiles = {"Resources/Scenes/village.bsp"};

const UnopenableRow kUnopenableRows[] = {
    {"StartUpLoops", Unopenable::Loop, kStartUpFiles, kStartUpScript},
    {"ModelLoops", Unopenable::Loop, kModelFiles, kModelScript},
    {"WorldLoop", Unopenable::Loop, kWorldFiles, ""},
    {"StartUpNoPermission", Unopenable::NoPermission, kStartUpFiles, kStartUpScript},
    {"ModelNoPermission", Unopenable::NoPermission, kModelFiles, kModelScript},
    {"WorldNoPermission", Unopenable::NoPermission, kWorldFiles, ""},
};

std::vector<std::string> SortedLines(const std::string& text) {
    std::vector<std::string> lines;
    for (size_t start = 0; start < text.size();) {
        const size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

class ProgramUnopenableFiles : public ::testing::TestWithParam<UnopenableRow> {};

TEST_P(ProgramUnopenableFiles, AreNamedWithTheSystemsReason) {
    const UnopenableRow& row = GetParam();
    const bool loop = row.how == Unopenable::Loop;
    if (!loop && geteuid() == 0)
        GTEST_SKIP() << "root opens a file of mode 0000: run as another user to see EACCES";
    TempFolder made("korvel-program");
    const std::string folder = made.Root().string();
    ASSERT_FALSE(folder.empty());
    fs::copy(fs::path(GeneratedResourcesFolder()) / "Resources", fs::path(folder) / "Resources",
             fs::copy_options::recursive);
    std::vector<std::string> expected;
    for (const std::string& file : row.files) {
        const fs::path path = fs::path(folder) / file;
        std::error_code ignored;
        fs::remove(path, ignored);
        if (loop) {
            ASSERT_EQ(symlink(path.filename().c_str(), path.c_str()), 0) << file;
        } else {
            WriteWholeFile(path.string(), "x");
            ASSERT_EQ(chmod(path.c_str(), 0), 0) << file;
        }
        // Dropped files are named as the drop gave them, the program's own by their path, a
        // texture without its extension.
        std::string named = file.starts_with("Resources/") ? file : path.string();
        if (named.starts_with("Resources/Textures/"))
            named.resize(named.rfind('.'));
        expected.push_back("korvel: " + named + ": cannot be opened (" +
                           (loop ? "Too many levels of symbolic links" : "Permission denied") +
                           ")");
    }
    const bool world = row.files == kWorldFiles;
    std::string script = row.script;
    for (size_t at = script.find('@'); at != std::string::npos; at = script.find('@', at))
        script.replace(at, 1, folder);
    ProgramRun run;
    run.folder = folder;
    run.script = script;
    run.clockStepUs = 100000;  // a grip (3 s) takes 30 frames
    run.frameLimit = 200;      // a safety net: Escape ends the run
    ::testing::internal::CaptureStderr();
    const ProgramResult result = RunProgram(run);
    const std::string errors = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(result.ran);
    EXPECT_EQ(result.exitValue, world ? 0 : 1);  // without its world the program stops
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(SortedLines(errors), expected) << errors;
}

INSTANTIATE_TEST_SUITE_P(Rows, ProgramUnopenableFiles, ::testing::ValuesIn(kUnopenableRows),
                         [](const ::testing::TestParamInfo<UnopenableRow>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
