// Whole numbers that a user gives as text (a variable's value, a command-line option's),
// read with one rule and refused in one wording wherever they come from.
//
//   uint64_t frames = 0;
//   std::string reason;
//   if (!DecimalCountParse(text, 0, UINT64_MAX, "frames", &frames, &reason))
//       Stop("KORVEL_FRAMES '" + text + "' " + reason);
//   // reason: "is not a number of frames" or "is out of range (0 to 18446744073709551615 frames)"
//
// A count is decimal digits alone: no sign, blank, base prefix or anything after them (the C
// library's readers skip leading blanks and take a minus sign, turning "-1" into the
// largest count). Leading zeros are taken. A number past 64 bits is out of range, never cut
// down to the largest. Without a unit the reasons end at the range: "is not a number", "is
// out of range (0 to 7)".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The count in *out (untouched on a refusal) when the text is one from low to high; false
// with the reason in *reason otherwise.
bool DecimalCountParse(std::string_view text, uint64_t low, uint64_t high, std::string_view unit,
                       uint64_t* out, std::string* reason);
