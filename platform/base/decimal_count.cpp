/*
 * Turns decimal digits into a count within given bounds, or into a refusal worded to follow the
 * value in the caller's message.
 */
#include "platform/base/decimal_count.h"

bool DecimalCountParse(std::string_view text, uint64_t low, uint64_t high, std::string_view unit,
                       uint64_t* out, std::string* reason) {
    const std::string ofUnit = unit.empty() ? std::string() : " of " + std::string(unit);
    const std::string range = "is out of range (" + std::to_string(low) + " to " +
                              std::to_string(high) +
                              (unit.empty() ? std::string() : ' ' + std::string(unit)) + ")";
    // The search finds nothing wrong in empty text, so that is tested apart.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
        *reason = "is not a number" + ofUnit;
        return false;
    }
    uint64_t value = 0;
    bool tooLarge = false;
    for (const char digit : text) {
        const uint64_t d = static_cast<uint64_t>(digit - '0');
        // Tested before the multiplication, which would wrap: after 1844674407370955161 a 5 still
        // fits, a 6 does not.
        if (value > (UINT64_MAX - d) / 10) {
            tooLarge = true;  // past 64 bits; the digits that follow are digits all the same
            break;
        }
        value = value * 10 + d;
    }
    // When tooLarge is set, value holds only the leading digits and could pass the range.
    if (tooLarge || value < low || value > high) {
        *reason = range;
        return false;
    }
    *out = value;
    return true;
}
