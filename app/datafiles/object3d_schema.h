// The node tree of the ".3DO" 3D object file, below its root Object3D:
//
//   Object (section 0)
//     Bones[n] (array 3)       Bone (section 30): ID, NAME, FATHER, POS_*, ROT_*, SCA_*
//     Skinning[n] (array 4)    one element per vertex:
//       Influences[n] (array 40)   Influence (section 400): BONE, WEIGHT
//     Textures[n] (array 2)    Texture (section 20): ID, NAME
//     Geometry (section 1)
//       Vertices[n] (array 10)   Vertex (section 100): X, Y, Z, NX, NY, NZ
//       TexCoords[n] (array 12)  TexUV (section 120): U, V
//       Faces[n] (array 11)      Face (section 110): A, B, C, NX, NY, NZ, TA, TB, TC, TID
#pragma once

class Object3D;

// Builds the whole tree below object, in writing order; called by its constructor.
void CreateObject3DNodes(Object3D* object);
