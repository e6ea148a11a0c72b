// Files the drag-and-drop cases drop, written at run time into a scratch folder: broken
// models made from the sample mannequin, broken animations made from a valid block of
// the sample skeleton, a one-bone box model, and copies of sample files.
//
//   TempFolder scratch("korvel-drop");           // removed with everything in it
//   const std::string bad = scratch.Path("bad.3do");
//   ASSERT_TRUE(WriteBadModel(BadModel::NoFaces, bad));
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/file_bytes.h"
#include "tests/support/temp_files.h"

// A generated resource file by its path relative to the build tree's root.
std::string GeneratedFile(const char* relativePath);

enum class BadModel {
    NoTextureCoordinates,  // faces without texture coordinate indices, no coordinates
    NoTextures,            // faces name texture ids that no texture has
    FaceIndexPastVertices,
    NoFaces,
    BoneFatherCycle,         // the root's father is a hand: every walk up loops
    ZeroBoneRotation,        // the root bone's rest rotation (0, 0, 0, 0)
    InfluencesPastVertices,  // more influence lists than vertices
    BinaryCutInHalf,
    BinaryNaNVertex,  // saved in binary, then one vertex's x made NaN, as a bad sector leaves it
    Empty,
    PngRenamed,  // a picture under a model's name
};
// Writes the broken mannequin; false when a sample file cannot be read or the file
// cannot be written.
bool WriteBadModel(BadModel kind, const std::string& path);

enum class BadAnimation {
    WrongTag,
    Empty,
    HeaderOnly,
    ItemCountAllOnes,  // 0xFFFFFFFF items
    OffsetPastTheEnd,
    TrackWithNoFrames,  // a track with frame count 0
    KeysOutOfOrder,
    ZeroQuaternion,  // all keys of an added root track and one key of an arm
};
// Writes the broken animation: every bone of the sample skeleton but the root has a
// track, the broken part aside.
bool WriteBadAnimation(BadAnimation kind, const std::string& path);

// A box of 8 vertices and 12 faces on one bone (named as the sample skeleton's right
// upper arm, which the wave turns), without textures.
bool WriteBoxModel(const std::string& path);
