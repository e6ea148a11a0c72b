// RGBA: a colour in memory as 4 bytes {red, green, blue, alpha}, the layout of an image
// palette entry. Materials, the character set and brushes take their colours as these.
#pragma once

#include <cstdint>

struct RGBA {
    uint8_t red;
    uint8_t green;
    uint8_t blue;
    uint8_t alpha;
};
static_assert(sizeof(RGBA) == 4);
