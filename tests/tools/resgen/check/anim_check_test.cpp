// The animation checks: the block rules on broken blocks, the generated files passing, and
// copies broken one way each failing, naming the file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/tools/resgen/anim_bytes.h"
#include "tests/tools/resgen/check/check_anim.h"
#include "tests/tools/resgen/check/check_fixture.h"
#include "tests/tools/resgen/resources_fixture.h"
#include "tools/resgen/layout.h"

using namespace resgen;

namespace {

// Makes a separate, editable copy, so a case can damage the block while the text it came from
// stays intact.
std::vector<uint8_t> Bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

// Overwrites four bytes in place in the machine's own byte order, without changing the size. There
// is no bounds check, so at + 4 must not pass the end of the block. memcpy is used because at need
// not be aligned for a uint32_t.
void StoreU32(std::vector<uint8_t>* bytes, size_t at, uint32_t value) {
    std::memcpy(bytes->data() + at, &value, 4);
}
void StoreF32(std::vector<uint8_t>* bytes, size_t at, float value) {
    std::memcpy(bytes->data() + at, &value, 4);
}
float GetF32(const std::vector<uint8_t>& bytes, size_t at) {
    float value;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

}  // namespace

TEST(ResgenAnimationRules, BrokenBlocksAreRefusedSayingWhy) {
    const std::string walk = GeneratedFile(kWalk);
    // The cases mean something only if the unbroken walk has no problems, so a failure here ends
    // the test. The temporary vector lives until the whole expression is done, which keeps its
    // pointer valid during the call.
    ASSERT_TRUE(AnimationBlockProblems(Bytes(walk).data(), walk.size()).empty());
    // Offsets are taken from the intact walk and stay right in the copies, since the edits
    // overwrite bytes in place or cut the end. Key 2 has neighbours on both sides, so it can be
    // tested against the key before it.
    const size_t thighKey2 = RotationKeyAt(walk, ItemLThigh, 2);
    const size_t thighLast = RotationKeyAt(walk, ItemLThigh, 8);
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>*)> breakIt;
        // A part of the expected message, which ties the refusal to the rule the case breaks.
        const char* reported;
    };
    // The first edits hit the block's header: the tag at 0, the item count at 4, the class at 8
    // and the kind at 12. Later ones go through ItemData: the word just before an item's data
    // names its node, and the one at + 12 is its frame count. Stored low byte first, 0x746F6F52
    // reads "Root". For the keys out of order, frame 100 works because key 1 does not lie before
    // it.
    const Case cases[] = {
        {"cut short", [](std::vector<uint8_t>* b) { b->resize(b->size() - 4); },
         "the block validator refuses it"},
        {"the tag reversed", [](std::vector<uint8_t>* b) { std::memcpy(b->data(), "AZEB", 4); },
         "bad tag"},
        {"another class", [](std::vector<uint8_t>* b) { StoreU32(b, 8, 517); }, "class 517"},
        {"another kind", [](std::vector<uint8_t>* b) { StoreU32(b, 12, 2); }, "kind 2, not 515"},
        {"an item fewer", [](std::vector<uint8_t>* b) { StoreU32(b, 4, 16); }, "16 items, not 17"},
        {"an item naming the root",
         [&](std::vector<uint8_t>* b) { StoreU32(b, ItemData(walk, ItemSpine) - 4, 0x746F6F52); },
         "item 1 (Spine): names another node"},
        {"a shorter frame count",
         [&](std::vector<uint8_t>* b) { StoreU32(b, ItemData(walk, ItemHead) + 12, 999); },
         "item 4 (Head): frame count 999, not 1000"},
        {"keys out of order", [&](std::vector<uint8_t>* b) { StoreU32(b, thighKey2, 100); },
         "item 11 (L_Thigh): rotation key 2 does not follow"},
        {"a last key other than the first",
         [&](std::vector<uint8_t>* b) {
             // Moves the fourth component by the smallest possible float step towards zero. The
             // length hardly changes, so this shows that the last key is compared with the first
             // exactly, not within a tolerance.
             StoreF32(b, thighLast + 16, std::nextafter(GetF32(*b, thighLast + 16), 0.0f));
         },
         "item 11 (L_Thigh): the last rotation key is not a copy of the first"},
        {"a key of length 1.1",
         [&](std::vector<uint8_t>* b) {
             // A rotation key is 20 bytes: the frame at 0, then four floats at 4, 8, 12 and 16.
             // Scaling all four by 1.1 makes the length 1.1 and leaves the frame, and so the key
             // order, alone.
             for (size_t c = 4; c <= 16; c += 4)
                 StoreF32(b, thighKey2 + c, GetF32(*b, thighKey2 + c) * 1.1f);
         },
         "item 11 (L_Thigh): rotation key 2 is not of unit length"},
        {"a key turned to its opposite",
         [&](std::vector<uint8_t>* b) {
             // Negating all four components of a quaternion gives the same rotation at the same
             // length, so only the comparison with the previous key can notice it.
             for (size_t c = 4; c <= 16; c += 4)
                 StoreF32(b, thighKey2 + c, -GetF32(*b, thighKey2 + c));
         },
         "item 11 (L_Thigh): rotation key 2 lies opposite the key before it"},
        {"a position key on a thigh",
         [&](std::vector<uint8_t>* b) {
             // The thigh's header claims one position key: its first rotation key's bytes.
             const size_t data = ItemData(walk, ItemLThigh);
             // The counts go from 0 position and 9 rotation keys to 1 and 8, so the total stays 9.
             StoreU32(b, data, 1);
             StoreU32(b, data + 4, 8);
         },
         "item 11 (L_Thigh): position keys on a bone other than Pelvis"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a new copy, so damage never adds up from one case to the next.
        std::vector<uint8_t> bytes = Bytes(walk);
        c.breakIt(&bytes);
        const std::vector<std::string> problems =
            AnimationBlockProblems(bytes.data(), bytes.size());
        // Other problems may be listed too, since one edit can break several rules; only the
        // expected one is required.
        EXPECT_TRUE(Mentions(problems, c.reported)) << Joined(problems);
    }
}

// The baseline for the broken copies below: their failures can be put down to the edits only while
// the unedited files pass.
TEST(ResgenAnimationCheck, GeneratedAnimationsPass) {
    CheckReport report;
    CheckAnimations(GeneratedRoot(), &report);
    EXPECT_TRUE(report.Passed()) << AllFailures(report);
}

namespace {

// Applies an edit to the bytes of a file of the copy.
void Edit(const ResourcesCopy& copy, const std::string& file,
          const std::function<void(std::string*)>& edit) {
    // The file is read and written back whole, so an edit may change its length.
    std::string bytes = ReadWholeFile(copy.Path(file));
    edit(&bytes);
    WriteWholeFile(copy.Path(file), bytes);
}

void StoreF32(std::string* bytes, size_t at, float value) {
    std::memcpy(bytes->data() + at, &value, 4);
}

// Scales the glass's cup about its axis (25, -26) in the text of glass.3DO: every vertex
// at z >= 100 within 4.51 of the axis (the tray's top ring, also at z 100, is 9 wide).
void ScaleCup(std::string* text, double scale) {
    // The number after a key at or past from: where it starts and ends (the line's end).
    auto field = [&](const char* key, size_t from) {
        // The key must occur at or past from, as a failed search is not handled here.
        const size_t start = text->find(key, from) + std::strlen(key);
        return std::pair<size_t, size_t>(start, text->find('\n', start));
    };
    // The new number may differ in length from the old one, which shifts all the text after it.
    auto replace = [&](std::pair<size_t, size_t> at, double value) {
        char number[32];
        std::snprintf(number, sizeof(number), "%.6f", value);
        text->replace(at.first, at.second - at.first, number);
    };
    // Both replacements lie after at, so it still marks the current vertex and at + 1 moves on to
    // the next. A vertex is therefore scaled once, even when widening carries it past 4.51.
    for (size_t at = text->find("\tX : "); at != std::string::npos;
         at = text->find("\tX : ", at + 1)) {
        // Each search starts at the previous number, so Y and Z belong to the same vertex as X.
        const auto x = field("X : ", at), y = field("Y : ", x.second), z = field("Z : ", y.second);
        const double px = std::stod(text->substr(x.first)), py = std::stod(text->substr(y.first)),
                     pz = std::stod(text->substr(z.first));
        if (pz < 100 || std::hypot(px - 25, py + 26) > 4.51)
            continue;
        replace(y, -26 + (py + 26) * scale);  // the later field first: x's place stays
        // Only the offset from the axis is scaled: at 0.85, an x of 29.05 becomes 25 + 4.05 * 0.85
        // = 28.4425. Z is left alone.
        replace(x, 25 + (px - 25) * scale);
    }
}

}  // namespace

TEST(ResgenAnimationCheck, BrokenCopiesFailNamingTheFile) {
    struct Reported {
        std::string file;
        const char* words;
    };
    struct Case {
        const char* name;
        std::function<void(ResourcesCopy*)> breakIt;
        // All of these must be reported. One edit can show up in two files: renaming the chain in
        // Test.kbc also puts the hand out of place for test.ik.
        std::vector<Reported> reported;
    };
    const std::string kbc = "Resources/IK/Test.kbc", grip = "Resources/IK/test.ik",
                      spine = "Resources/IK/testspine.ik", fix = "Resources/IK/keepfix.ik",
                      msg = "Resources/IK/test.msg";
    // Most grip edits must be caught twice, once as a value that differs from the layout's and
    // once by where the hand ends up. 1e39 is above the largest float, about 3.4e38, so that read
    // stops and leaves no record.
    const Case cases[] = {
        {"the grip point moved up by 20",
         [&](ResourcesCopy* c) { c->Replace(grip, "109.963", "129.963"); },
         {{grip, "record 0: point other than the layout's"}, {grip, "L_Hand is at"}}},
        {"the spine grip point moved aside by 10",
         [&](ResourcesCopy* c) { c->Replace(spine, "23.8661", "13.8661"); },
         {{spine, "record 0: point other"}, {spine, "L_Hand is at"}}},
        {"the keep-fix switched off",
         [&](ResourcesCopy* c) { c->Replace(fix, "TOGGLE ON", "TOGGLE OFF"); },
         {{fix, "record 0: toggle other"}, {fix, "R_Hand is at"}}},
        {"the grip's chain renamed",
         [&](ResourcesCopy* c) { c->Replace(kbc, "\"IK_ArmL\"", "\"IK_ArmX\""); },
         {{kbc, "chain 1 (IK_ArmX): names or bones other than IK_ArmL"}, {grip, "L_Hand is at"}}},
        {"a grip point beyond the float range",
         [&](ResourcesCopy* c) { c->Replace(grip, "109.963", "1e39"); },
         {{grip, "the read stops at line 2"}, {grip, "0 records, not 1"}}},
        {"a relative grip point",
         [&](ResourcesCopy* c) { c->Replace(grip, " ABS", " REL"); },
         {{grip, "record 0: ABS flag other"}}},
        {"a grip event moved",
         [&](ResourcesCopy* c) { c->Replace(msg, ": 300", ": 301"); },
         {{msg, "events on the grip animation's first track"}}},
        {"the stand played as the walk",
         [&](ResourcesCopy* c) {
             // The copy already holds a walk, and without overwrite_existing copy_file would fail
             // on it.
             std::filesystem::copy_file(c->Path(kStand), c->Path(kWalk),
                                        std::filesystem::copy_options::overwrite_existing);
         },
         {{kWalk, "the planted left foot moves backward at 0.000000"}}},
        {"the walk's pelvis 5 lower",
         [&](ResourcesCopy* c) {
             Edit(*c, kWalk, [](std::string* b) {
                 const size_t data = ItemData(*b, ItemPelvis);
                 for (uint32_t k = 0; k < LoadU32(*b, data); ++k) {
                     // Position keys start 16 bytes into the item's data and take 16 bytes each,
                     // with z at + 12. For key 2 that is data + 16 + 32 + 12 = data + 60.
                     const size_t z = data + 16 + 16 * size_t(k) + 12;
                     // Every key drops by the same 5, so the last key still equals the first and
                     // the motion keeps its shape; the height of the feet gives it away.
                     StoreF32(b, z, LoadF32(*b, z) - 5.0f);
                 }
             });
         },
         {{kWalk, "a foot vertex goes down to z = -5.4"}}},
        {"a thigh key not a number",
         [&](ResourcesCopy* c) {
             Edit(*c, kWalk, [](std::string* b) {
                 // The + 4 skips the key's frame. One NaN component makes the whole length NaN,
                 // and ordered comparisons with NaN are false, so the length rule has to be
                 // written to refuse it.
                 StoreF32(b, RotationKeyAt(*b, ItemLThigh, 3) + 4,
                          std::numeric_limits<float>::quiet_NaN());
             });
         },
         // The program's loader refuses it before any skin could turn into NaNs.
         {{kWalk, "rotation key 3 is not of unit length"}, {kWalk, "does not load"}}},
        {"a weight no longer summing to 1",
         [&](ResourcesCopy* c) { c->Replace(kCharacterModelFile, "WEIGHT : 0.5", "WEIGHT : 0.4"); },
         {{kCharacterModelFile, "without an animation, skin vertex"}}},
        {"a mannequin bone renamed",
         [&](ResourcesCopy* c) { c->Replace(kDropModelFile, "\"L_Hand\"", "\"L_Hond\""); },
         {{kWave, "item 7 names no bone of Resources/Models/mannequin.3do"},
          {kWave, "16 tracks on Resources/Models/mannequin.3do, not 17"}}},
        {"an animation cut short",
         [&](ResourcesCopy* c) { Edit(*c, kWave, [](std::string* b) { b->resize(100); }); },
         {{kWave, "does not load"}}},
        {"the cup's faces on the stand's texture",
         [&](ResourcesCopy* c) {
             Edit(*c, kGlassModelFile, [](std::string* b) {
                 // The search can resume at the same place because the replaced text no longer
                 // matches. The newline in the pattern keeps a number such as 10 from matching.
                 for (size_t at = b->find("TID : 1\n"); at != std::string::npos;
                      at = b->find("TID : 1\n", at))
                     b->replace(at, 8, "TID : 0\n");
             });
         },
         {{kGlassModelFile, "no cup face"}}},
        // The grip point is 3.72 from the axis; the cup's radius there, 4.05, becomes
        // 3.44 (the point is outside the cup) or 4.86 (the point is deep inside it).
        {"the cup narrowed to 0.85",
         [&](ResourcesCopy* c) {
             Edit(*c, kGlassModelFile, [](std::string* b) { ScaleCup(b, 0.85); });
         },
         {{kGlassModelFile, "the grip point is 3.72"}}},
        {"the cup widened to 1.2",
         [&](ResourcesCopy* c) {
             // The grip point itself does not move, so both cup cases report 3.72. It lies 0.33
             // inside the original cup, which passes, but 1.14 inside this one.
             Edit(*c, kGlassModelFile, [](std::string* b) { ScaleCup(b, 1.2); });
         },
         {{kGlassModelFile, "the grip point is 3.72"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new copy for each case keeps one case's damage out of the next.
        ResourcesCopy copy;
        c.breakIt(&copy);
        CheckReport report;
        CheckAnimations(copy.Root(), &report);
        // Further failures are allowed, but each listed one must appear under its own file.
        for (const Reported& r : c.reported)
            EXPECT_TRUE(Reports(report, r.file, r.words)) << r.words << "\n" << AllFailures(report);
    }
}
