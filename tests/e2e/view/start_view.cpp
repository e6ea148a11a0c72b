#include "tests/e2e/view/start_view.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace e2e {
namespace {

// The program's start camera: position, pitch and yaw (degrees) of its frame, view
// window half-extents at distance 1, frame buffer size; the arrows' flight speed.
constexpr Vec kCameraStart{-50, -200, 158};
constexpr double kPitchDegrees = -10;
constexpr double kYawDegrees = -20;
constexpr double kViewWidth = 0.7;
constexpr double kViewHeight = 0.5;
constexpr double kFrameWidth = 801;
constexpr double kFrameHeight = 601;
constexpr double kMicrosecondsPerUnit = 1500;

// The character standing at its model origin, with room for its arms at its sides.
constexpr Vec kCharacterLow{-30, -25, 0}, kCharacterHigh{30, 15, 182};
// The mannequin at its floor point, still and waving.
constexpr Vec kMannequinLow{-45, -45, 0}, kMannequinHigh{45, 45, 200};
constexpr Vec kWavingLow{-100, -60, 0}, kWavingHigh{100, 60, 270};

double Radians(double degrees) {
    return degrees * std::numbers::pi / 180;
}

// The camera frame's local axes turned by the pitch about X, then the yaw about Z. It
// looks along local +Y with local +Z up and local +X to the right.
Vec RotateXThenZ(Vec v, double pitch, double yaw) {
    const double cp = std::cos(pitch), sp = std::sin(pitch);
    const Vec x{v.x, v.y * cp - v.z * sp, v.y * sp + v.z * cp};
    const double cy = std::cos(yaw), sy = std::sin(yaw);
    return {x.x * cy - x.y * sy, x.x * sy + x.y * cy, x.z};
}

}  // namespace

View StartView() {
    const double pitch = Radians(kPitchDegrees), yaw = Radians(kYawDegrees);
    return {kCameraStart, RotateXThenZ({1, 0, 0}, pitch, yaw), RotateXThenZ({0, 0, 1}, pitch, yaw),
            RotateXThenZ({0, 1, 0}, pitch, yaw)};
}

View StartViewMovedBack(double back) {
    View view = StartView();
    const double yaw = Radians(kYawDegrees);
    // The heading: the view direction flattened onto the floor.
    view.position = view.position - Vec{-std::sin(yaw), std::cos(yaw), 0} * back;
    return view;
}

double FlightDistance(int frames, double stepMicroseconds) {
    return frames * stepMicroseconds / kMicrosecondsPerUnit;
}

Pixel Project(const View& view, Vec p) {
    const Vec d = p - view.position;
    const double u = resgen::Dot(d, view.right), v = resgen::Dot(d, view.up),
                 w = resgen::Dot(d, view.forward);
    return {kFrameWidth * (0.5 + u / (2 * kViewWidth * w)),
            kFrameHeight * (0.5 - v / (2 * kViewHeight * w)), w};
}

Vec FloorUnderPixel(const View& view, double column, double row) {
    const double u = (column / kFrameWidth - 0.5) * 2 * kViewWidth;
    const double v = (0.5 - row / kFrameHeight) * 2 * kViewHeight;
    const Vec direction = view.forward + view.right * u + view.up * v;
    return view.position + direction * (-view.position.z / direction.z);
}

ScreenBox ProjectBox(const View& view, Vec lo, Vec hi) {
    double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
    bool inFront = true;
    for (int corner = 0; corner < 8; ++corner) {
        const Vec p{corner & 1 ? hi.x : lo.x, corner & 2 ? hi.y : lo.y, corner & 4 ? hi.z : lo.z};
        const Pixel s = Project(view, p);
        inFront = inFront && s.depth > 0;
        x0 = std::min(x0, s.column);
        x1 = std::max(x1, s.column);
        y0 = std::min(y0, s.row);
        y1 = std::max(y1, s.row);
    }
    return {static_cast<int>(std::floor(x0)), static_cast<int>(std::floor(y0)),
            static_cast<int>(std::ceil(x1)), static_cast<int>(std::ceil(y1)), inFront};
}

ScreenBox CharacterBox(const View& view, Vec at) {
    return ProjectBox(view, at + kCharacterLow, at + kCharacterHigh);
}

ScreenBox MannequinBox(const View& view, Vec at) {
    return ProjectBox(view, at + kMannequinLow, at + kMannequinHigh);
}

ScreenBox WavingMannequinBox(const View& view, Vec at) {
    return ProjectBox(view, at + kWavingLow, at + kWavingHigh);
}

ScreenBox GlassBox(const View& view, Vec glassPosition) {
    double radius = 0, top = 0;
    for (const resgen::GlassPartSpec& part : resgen::kGlassParts) {
        radius = std::max({radius, part.radius0, part.radius1});
        top = std::max(top, part.z1);
    }
    return ProjectBox(
        view, glassPosition + Vec{resgen::kGlassAxisX - radius, resgen::kGlassAxisY - radius, 0},
        glassPosition + Vec{resgen::kGlassAxisX + radius, resgen::kGlassAxisY + radius, top});
}

bool ClearColour(const uint8_t* p) {
    return p[0] == kClearColour[0] && p[1] == kClearColour[1] && p[2] == kClearColour[2];
}

bool Magenta(const uint8_t* p) {
    return p[0] > 2 * p[1] && p[2] > 2 * p[1] && p[0] > 60;
}
bool Blue(const uint8_t* p) {
    return p[2] > 2 * p[0] && p[2] > 60;
}
bool CharacterPixel(const uint8_t* p) {
    return Magenta(p) || Blue(p);
}
// Cyan needs green near blue too: the shaded denim of the trousers has green and blue
// well above red, but blue twice its green.
bool Cyan(const uint8_t* p) {
    return p[1] > 1.4 * p[0] && p[2] > 1.4 * p[0] && p[1] > 60 && p[1] > 0.7 * p[2];
}

namespace {

bool InFigureCorner(int x, int y) {
    return x < kFigureWidth && y < kFigureHeight;
}

}  // namespace

Counts CountPixels(const Picture& picture, const ScreenBox& box, bool (*test)(const uint8_t*)) {
    Counts counts;
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            if (!InFigureCorner(x, y) && test(picture.At(x, y)))
                (box.Holds(x, y) ? counts.inside : counts.outside) += 1;
        }
    }
    return counts;
}

Counts DifferingPixels(const Picture& a, const Picture& b, const ScreenBox& box) {
    Counts counts;
    for (int y = 0; y < std::min(a.height, b.height); ++y) {
        for (int x = 0; x < std::min(a.width, b.width); ++x) {
            if (InFigureCorner(x, y))
                continue;
            const uint8_t *p = a.At(x, y), *q = b.At(x, y);
            if (p[0] != q[0] || p[1] != q[1] || p[2] != q[2])
                (box.Holds(x, y) ? counts.inside : counts.outside) += 1;
        }
    }
    return counts;
}

}  // namespace e2e
