// Picking: the line through a pixel of a camera's picture, and the model instance a
// line or a pixel points at.
//
//   Line ray;
//   CameraComputePixelRay(camera, &ray, &pixel);   // near plane to far plane
//   ModelInstance* picked = CameraPickModelInstance(camera, &pixel);
//
// The pick runs the world's line query over model instances (collision.h) and keeps,
// among the instances met in the first leaf along the line that yields any, the one
// whose bounding-sphere centre projects nearest the line's start (ties keep the one met
// first): it chooses by bounding spheres, not by triangles, and only instances with the
// collision flag can be picked. The picking module (engine plugin 0x50C) holds no data.
// Nothing here checks the module or its arguments.
#pragma once

#include "engine/core/math.h"

struct Camera;
struct Intersection;
struct ModelInstance;
struct World;
struct WorldSector;

struct PickResult {
    ModelInstance* instance;  // null while nothing was hit
    float parameter;          // the line parameter of the best hit so far
    WorldSector* sector;      // the leaf in which it was met
};

// The line from the near plane to the far plane through the pixel (frame-buffer pixels
// as floats, (0, 0) at the top left; no half-pixel offset), from the frustum corners of
// the camera's last frame sync: (0, 0) gives corner 0 to corner 4, (width, height)
// corner 2 to corner 6. A camera without a frame buffer, or with one 0 pixels wide or
// high, is refused (CoreErrorNoFrameBuffer). The camera, or null.
Camera* CameraComputePixelRay(Camera* camera, Line* out, const Vec2* pixel);
// The instance picked on the world's line, or null (nothing hit).
ModelInstance* WorldPickModelInstanceOnLine(World* world, const Line* line);
// The same on the camera's world through the pixel; null for a camera in no world.
ModelInstance* CameraPickModelInstance(Camera* camera, const Vec2* pixel);
// The pick's instance callback, with a PickResult as data: keeps the nearest instance
// of the first leaf with a hit, and ends the query at a hit in a later leaf.
ModelInstance* PickKeepClosest(Intersection* intersection, WorldSector* sector,
                               ModelInstance* instance, float parameter, void* result);
