// TriMath: the scalar library of the triangulation and the camera zones.
//
// Constants: Pi, TwoPi, HalfPi, DegToRad and RadToDeg, as 32-bit floats (Pi is
// 4 × ATan(1) evaluated in float, the others follow from it in float).
//
// Random numbers draw the program's generator (KorvelRand, 0 … 32767). Every random
// function takes an optional seed: a seed strictly above 0 reseeds the generator
// (KorvelSrand) with the seed truncated to an unsigned integer before the draw; 0 leaves
// the sequence running.
//
// The Fast* functions are polynomial approximations, evaluated by Horner's rule in float,
// valid on these ranges: sines and cosines [0, π/2], tangents [0, π/4], FastAsin and
// FastAcos [0, 1], arc tangents [−1, 1]. The number in a name is the polynomial's degree.
#pragma once

#include <numbers>

class TriMath {
  public:
    static constexpr float Pi = std::numbers::pi_v<float>;  // equals 4.0f * std::atan(1.0f)
    static constexpr float TwoPi = 2.0f * Pi;
    static constexpr float HalfPi = 0.5f * Pi;
    static constexpr float DegToRad = Pi / 180.0f;
    static constexpr float RadToDeg = 1.0f / DegToRad;

    static int Sign(int value);      // −1, 0 or 1
    static float Sign(float value);  // −1.0, 0.0 or 1.0

    static float UnitRandom(float seed = 0.0f);                            // 0 … 1
    static float SymmetricRandom(float seed = 0.0f);                       // −1 … 1
    static float IntervalRandom(float min, float max, float seed = 0.0f);  // min … max

    static float Sqrt(float value);
    static float FAbs(float value);
    static float ATan(float value);
    // Arc cosine and sine with the argument clamped to [−1, 1].
    static float ACos(float value);
    static float ASin(float value);

    static float FastSin5(float angle);
    static float FastSin11(float angle);
    static float FastCos4(float angle);
    static float FastCos10(float angle);
    static float FastTan5(float angle);
    static float FastTan13(float angle);
    static float FastAsin(float value);
    static float FastAcos(float value);
    static float FastAtan9(float value);
    static float FastAtan17(float value);
};
