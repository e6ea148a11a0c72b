// Where the end-to-end tests expect things on the screen, from the village layout and the
// camera alone: the start camera (or that camera flown back along its heading by the
// Down arrow), the analytic projection of an application point onto the 801 x 601 frame
// and its inverse on the floor, the screen boxes of application boxes, the models' boxes,
// and the hues only the models carry.
//
//   const View back = StartViewMovedBack(FlightDistance(10, 33333));
//   const ScreenBox glass = GlassBox(back, glassPosition);
//   int cyan = CountPixels(picture, glass, Cyan).inside;
#pragma once

#include <cstdint>

#include "tests/e2e/view/picture.h"
#include "tools/resgen/layout.h"

namespace e2e {

using resgen::Vec;

// The camera frame's place and axes: it looks along `forward`, `up` the image's up.
struct View {
    Vec position;
    Vec right, up, forward;
};

// The start camera: at (-50, -200, 158), pitch -10 degrees about X, then yaw -20 about Z.
View StartView();
// The start camera moved `back` units backwards along its heading (the Down arrow).
View StartViewMovedBack(double back);
// The distance the arrows fly in `frames` frames of `stepMicroseconds` each.
double FlightDistance(int frames, double stepMicroseconds);

struct Pixel {
    double column, row, depth;  // depth along the view axis; > 0 in front
};
Pixel Project(const View& view, Vec p);
// The floor point (z = 0) seen at a pixel.
Vec FloorUnderPixel(const View& view, double column, double row);

// The screen rectangle covering an application-space box.
struct ScreenBox {
    int x0, y0, x1, y1;   // inclusive
    bool inFront = true;  // every corner lies in front of the camera
    bool Holds(int x, int y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
};
ScreenBox ProjectBox(const View& view, Vec lo, Vec hi);

// The character model's box around its model origin (arms down, any heading in the
// upright pose it stands or walks in), and the glass's box at its frame's position.
ScreenBox CharacterBox(const View& view, Vec at);
ScreenBox GlassBox(const View& view, Vec glassPosition);
// A dropped mannequin standing at its floor point: still, and waving (the right arm
// raised high, an arm's reach more sideways and up).
ScreenBox MannequinBox(const View& view, Vec at);
ScreenBox WavingMannequinBox(const View& view, Vec at);

// The frame-rate figure's corner (blue on yellow): not the scene's, so counts leave it out.
inline constexpr int kFigureWidth = 120;
inline constexpr int kFigureHeight = 20;

// The program's clear colour, where nothing is drawn (the sky), and a test for it.
inline constexpr uint8_t kClearColour[3] = {0, 0, 25};
bool ClearColour(const uint8_t* p);

// The hues the models alone carry: the character's shirt and trousers ("character
// pixels"), the glass's cup.
bool Magenta(const uint8_t* p);
bool Blue(const uint8_t* p);
bool CharacterPixel(const uint8_t* p);
bool Cyan(const uint8_t* p);

struct Counts {
    int inside = 0, outside = 0;
};
// Pixels that pass the test inside and outside the box, the figure's corner left out.
Counts CountPixels(const Picture& picture, const ScreenBox& box, bool (*test)(const uint8_t*));
// Pixels where two frames of one size differ, inside and outside the box, the figure's
// corner left out.
Counts DifferingPixels(const Picture& a, const Picture& b, const ScreenBox& box);

}  // namespace e2e
