// Render pipelines, the pipeline stack and the immediate-3D front end.
//
// A Pipeline is seven stage callbacks that turn one object (a model instance, a world
// sector, an array of immediate vertices) into primitives for the device. The core only
// gives the stages their call order: stage 0 opens a working context for the object
// (null: nothing to draw, no other stage runs), stages 1, 2, 4, 5 and 6 then run on that
// context, and stage 3 is handed to stage 4, which calls it once per light. The device
// installs its vertex transform as stage 1 of every pipeline it is asked to initialise;
// the driver and the world library, which fill the other stages, give them their meaning.
//
// The pipeline in use is a process-wide value: callers push a pipeline, execute it on
// each object, and pop it. The device follows every push and pop through the stack
// callbacks that its immediate-3D module installs.
//
// The immediate-3D front end runs an array of the caller's vertices through its own
// pipeline (the device fills its stages) and then draws lines, triangles and primitives
// of those vertices through the device's 3D entries:
//   Immediate3DTransform, one or more Immediate3DRender*, Immediate3DEnd,
// between a camera's begin-render and end-render.
#pragma once

#include <cstdint>

struct Light;
struct Matrix;
struct SurfaceProperties;

// Stage 0: (object) -> working context, or null when there is nothing to draw.
using PipelineOpenStage = void* (*)(void* object);
// Stages 1, 2, 5 and 6: (context).
using PipelineStage = void (*)(void* context);
// Stage 3, the per-light function: (context, light, inverse world matrix of the object
// or null when its vertices are in world space, scale of that matrix, surface factors).
using PipelineLightFunction = void (*)(void* context, Light* light, const Matrix* inverse,
                                       float scale, const SurfaceProperties* surface);
// Stage 4, the lighting loop: calls perLight for each light that reaches the object.
using PipelineLightingStage = void (*)(void* context, PipelineLightFunction perLight);

struct Pipeline {
    PipelineOpenStage stage0;      // open the object's context
    PipelineStage stage1;          // the device's vertex transform
    PipelineStage stage2;          // pre-lighting
    PipelineLightFunction stage3;  // per light; not run by PipelineExecute, handed to stage 4
    PipelineLightingStage stage4;  // lighting loop
    PipelineStage stage5;          // post-lighting
    PipelineStage stage6;          // render
};
static_assert(sizeof(Pipeline) == 7 * sizeof(void*));

// The depth of the pipeline stack.
constexpr int32_t PipelineStackLimit = 10;

// The device's stack callbacks: non-zero on success.
using PipelinePushCallback = int32_t (*)(Pipeline* pipeline);
using PipelinePopCallback = int32_t (*)();

// A pipeline whose stage 0 gives no context and whose other stages do nothing, then
// initialised by the device (DeviceRequestInitPipeline). Null when no record can be had or the
// device refuses (CoreErrorDeviceRefused, detail DeviceRequestInitPipeline).
Pipeline* PipelineCreate();
// Gives the record back; 1.
int32_t PipelineDestroy(Pipeline* pipeline);
// Installs the device's push and pop callbacks (a null one answers 0, like the
// placeholders the stack starts with).
void PipelineSetStackCallbacks(PipelinePushCallback push, PipelinePopCallback pop);
// The pipeline, or null with the stack unchanged when it is full or the device refuses.
Pipeline* PipelinePush(Pipeline* pipeline);
// The pipeline taken off the stack, or null with the stack unchanged when it is empty
// or the device refuses.
Pipeline* PipelinePop();
// The top pipeline, or null when the stack is empty.
Pipeline* PipelineGetCurrent();
// Runs the top pipeline on the object; returns the object (also when stage 0 gave no
// context), or null for a null object (ErrorInvalidArgument) or an empty stack.
void* PipelineExecute(void* object);

// The vertex that immediate-3D callers hand over: a position, a normal, a colour and
// texture coordinates (read only when the transform flags say so).
struct Immediate3DInputVertex {
    float x, y, z;
    float normalX, normalY, normalZ;
    uint8_t red, green, blue, alpha;
    float u, v;
};
static_assert(sizeof(Immediate3DInputVertex) == 36);

// Immediate3DTransform flags; the device interprets them.
enum : uint32_t { Immediate3DTexCoords = 1 };  // the vertices carry texture coordinates

// What the immediate-3D pipeline's stage 0 receives.
struct Immediate3DTransformRequest {
    Immediate3DInputVertex* vertices;
    int32_t count;
    uint32_t flags;
    const Matrix* matrix;  // object to world space, or null for world-space vertices
};

// The front end's pipeline (null while its module is closed).
Pipeline* Immediate3DGetPipeline();
// Makes the vertices current for drawing: pushes the immediate-3D pipeline and runs it
// on them. Returns the vertices, or null when the push or the run failed (the pipeline
// is then not left pushed). The pipeline stays pushed until Immediate3DEnd.
Immediate3DInputVertex* Immediate3DTransform(Immediate3DInputVertex* vertices, int32_t count,
                                             const Matrix* matrix, uint32_t flags);
// Draws of the current vertices (indices refer to them); each returns the device's
// result, 0 when the device has no such entry.
int32_t Immediate3DRenderLine(int32_t index0, int32_t index1);
int32_t Immediate3DRenderTriangle(int32_t index0, int32_t index1, int32_t index2);
int32_t Immediate3DRenderPrimitive(uint32_t primitiveType);  // all current vertices
int32_t Immediate3DRenderIndexedPrimitive(uint32_t primitiveType, uint16_t* indices,
                                          int32_t indexCount);
// The vertices stop being current: 1, or 0 when the pop failed.
int32_t Immediate3DEnd();
