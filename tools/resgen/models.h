// The sample models built as Object3Ds from the layout: the glass (stand and cup), the
// skinned character bMirel and the drop model (a mannequin of boxes on the same
// skeleton). Faces carry A, B, C, TA, TB, TC and TID; vertices carry positions and unit
// outward normals. Values are rounded so that they survive the ".3DO" text ("%g"):
// positions to 0.01; normals, texture coordinates and quaternions to 0.0001; anything
// smaller than 0.0001 in size is written as 0.
//
// Each face is checked as it is made: its normal points away from the centre of its
// convex shape.
#pragma once

#include <array>
#include <string>

#include "app/datafiles/object3d.h"
#include "tools/resgen/layout.h"
#include "tools/resgen/vec.h"

namespace resgen {

// Texture v as stored in ".3DO" files (the program loads 1 - v) for image row r of a
// picture of the given height: 1 - (r + 0.5) / height.
double FileV(double row, int height);

// The rest position of every bone's joint in model space, from the skeleton's offsets
// and rotations.
std::array<Vec, BoneCount> RestJointPositions();

// Each builds into an empty object. False with a message naming the shape whose face
// is wound inward.
bool BuildGlass(Object3D* object, std::string* error);
bool BuildCharacter(Object3D* object, std::string* error);
bool BuildMannequin(Object3D* object, std::string* error);

// Saves a built model at path in the text form, straight to the path and whole or not at all
// (DataFile::Save). False with the reason in words: the writer's where it could not open or
// put the file ("cannot be written (No space left on device)"), or a value the file cannot
// hold ("cannot be saved: ..."), the earlier file at path then left as it was.
bool SaveModel(Object3D* object, const std::string& path, std::string* error);

}  // namespace resgen
