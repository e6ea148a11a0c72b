// Frame input and scene update: what one frame of the message loop does before it draws.
//
// ProcessFrameInput polls the keyboard and the mouse once, takes the frame's lap time
// from the timer and turns keys and mouse into motion (keys are DirectInput scan codes,
// physical positions):
//   Escape          destroys the window; the frame ends there (false: no update, no render)
//   arrows          fly forward, back, left, right along the camera's heading
//   Page Up / Down  fly up, down (arrows and Page keys: 1/1500 unit per microsecond)
//   right button    held: mouse look (33333/60000 degree per unit of motion, whatever the
//                   frame time; pitch kept in [-90, 90]); releasing it puts the cursor back
//                   where the look began
//   wheel           zoom the view window by 1.1 per frame with wheel motion, counted in
//                   whole steps from the start width, within the steps where the camera
//                   still draws a picture (a step past them is not taken)
//   middle button   held: shifts the character's skeleton root by 0.2 per unit of mouse
//                   motion in its own X and Z (mouse look is on, but only the right
//                   button turns the camera)
//   K, L            the character raises its right hand / lowers it
//   G               walk to the glass and grip it; D, S grip it from where the character
//                   stands (S through the spine chain)
//   left click      on the ground: walk there along a path planned over the floor
//   F               also flips the floor markers in every frame it is down
//   H, F, T, B      move the glass one unit per frame along +X, -X, -Y, +Y
//   keypad + / -    the selected model's alpha one step up / down per frame (+ wins)
//   Delete, Back    clear the selection; a dropped model is deleted with it
// UpdateScene advances what animates to the scene clock (the timer's total time in ms):
// the character, then the dropped models that play an animation.
#pragma once

#include <cstdint>

#include "app/navigation/floor.h"

#include "platform/win32/win32.h"

// The frame-input state, process-wide; the values are those before the first frame.
constexpr float kStartCameraYaw = -20.0f;
constexpr float kStartCameraPitch = -10.0f;
extern float g_cameraYaw;        // degrees about the camera frame's Z axis
extern float g_cameraPitch;      // degrees about its X axis, kept in [-90, 90]
extern float g_viewWindowScale;  // view window width; the start-up sets the camera's own
extern float g_zoomStartWidth;   // the width the zoom's steps count from (StartZoom)
extern int32_t g_zoomSteps;      // wheel steps out from the start width (in: negative)
extern uint8_t g_selectionAlpha;
extern bool g_mouseLook;         // the right or middle button is held
extern POINT g_mouseLookCursor;  // screen cursor where mouse look began
extern int64_t g_frameTimeUs;    // lap time of this frame
extern bool g_floorMarkersVisible;
extern FloorPoint g_walkTarget;  // the last floor point clicked

// Microseconds of frame time per unit of flight; degrees of look per unit of mouse
// motion: 1/60000 degree per microsecond of a 33,333 µs frame (30 frames a second), the
// same turn per unit at any frame rate.
constexpr double kMoveMicrosecondsPerUnit = 1500.0;
constexpr double kLookDegreesPerMotion = 33333.0 / 60000.0;
constexpr double kZoomStep = 1.1;
// The zoom keeps to whole steps from the start width, so that N steps out and N back give
// the same width again: width = start width × 1.1^steps.
//
// In: the camera scales x and y by the reciprocal of the window width, and its back-face
// test of a triangle that needs clipping takes a triple product of camera-space
// coordinates in float, two of each term grown by that reciprocal. Narrow enough, the
// product overflows (measured: -inf for a triangle 564 units deep, x and y about 6e17),
// its sign culls the triangles that fill the frame, and the frame goes to the clear
// colour; how narrow depends on the size and depth of the triangles in view. Measured,
// first broken step from the start width: 384 looking up at a west house, 397 beside
// its wall, 416 looking down at the square, 437 panned right, 459 at the start view. The
// zoom in stops 34 steps short of the earliest: a factor of 25 in width, about 650 in
// the product.
//
// Out: from 55 steps the near clip cuts the village to a band across the frame (at the
// start view 43 % of it at 55 steps, 27 % at 60, 3 % at 80, a few dots past 100); at 50
// steps it still covers more than half the frame in each of those views (52-64 %), so
// the zoom out stops there.
constexpr int32_t kZoomStepsIn = 350;
constexpr int32_t kZoomStepsOut = 50;

// The zoom starts at the camera's own width, with no step taken.
void StartZoom(float width);
// False when Escape ended the program in this frame.
bool ProcessFrameInput();
void UpdateScene();
