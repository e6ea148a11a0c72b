// The object pipelines: how the world library's model instances and world sectors are
// drawn on the driver.
//
// The world library fills its two pipelines through the driver's ObjectPipelineTable
// (DriverGetObjectPipelines): an initialiser, the set-up of the model-instance pipeline,
// the set-up of the world-sector pipeline and the light hook (lighting.h). A run:
//
//   stage 0  DriverInstanceModel / DriverInstanceSector: the object's InstancedData,
//            kept in the resource arena and owned by the object's instanced-data slot
//            (vertices with normals, colours and u, v, then its meshes' triangles);
//            rebuilt only when the mesh serial, the vertex layout or a change flag asks
//   stage 1  the transform stage (transform_stage.h)
//   stage 2  DriverPrelightVertices: each vertex's colour bytes as floats
//   stage 3  DriverApplyLight per light, called by the world library's stage 4
//   stage 5  DriverFinishLighting: clamped when a light ran, packed unless the colours
//            are modulated by the material (format flag 64)
//   stage 6  DriverRenderObject: one indexed triangle list per mesh with its material's
//            texture and colour, through the immediate-3D module's culling and clipping
//
// Stages 2-6 do nothing while the current transform level lies outside the view (clip
// AND non-zero). An object that cannot have its arena entry, vertex arrays, index
// buffer or clip-flag bits is not drawn that frame.
//
// Triangles: a mesh list's triangle count comes from its meshes (strips count - 2 each,
// lists count / 3), never from the header's total. A triangle naming a vertex at or
// past the vertex count is dropped when the triangles are rebuilt.
#pragma once

#include <cstdint>

struct InstancedData;
struct MeshHeader;
struct Pipeline;

int32_t DriverObjectPipelinesInit();
// Stages 0, 2, 3, 5 and 6 of each pipeline; 0 for a null pipeline.
int32_t DriverSetupInstancePipeline(Pipeline* pipeline);
int32_t DriverSetupSectorPipeline(Pipeline* pipeline);

// Stage 0: a ModelInstance or a WorldSector of the current world; the context, or null
// when there is nothing to draw or no memory.
void* DriverInstanceModel(void* instance);
void* DriverInstanceSector(void* sector);
// Stages 2, 5 and 6; context is an InstancedData.
void DriverPrelightVertices(void* context);
void DriverFinishLighting(void* context);
void DriverRenderObject(void* context);

// The triangles of a mesh list: strips sum max(0, count - 2), lists sum count / 3.
uint32_t DriverMeshTriangleCount(const MeshHeader* header);
// Vertex i of the current level: its camera-space colour floats packed into its screen
// vertex as alpha << 24 | red << 16 | green << 8 | blue, each rounded down; or with
// red, green and blue multiplied by factors[0..2] and factors[3] as the alpha.
void DriverPackVertexColour(uint32_t index);
void DriverPackModulatedColour(uint32_t index, const float factors[4]);
// The float clamp of a lit colour channel: a pattern above 255.0's (read unsigned) is 0
// when negative (-0.0 included) and 255 otherwise.
float DriverClampColour(float value);
