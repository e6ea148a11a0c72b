/*
 * Folds a name of any length into four bytes by XOR; "abcde" gives 0x64636204.
 */
#include "zebanimation/hash_name.h"

#include "platform/base/little_endian.h"

uint32_t HashName(std::string_view name) {
    uint8_t bytes[4] = {0, 0, 0, 0};
    for (size_t i = 0; i < name.size(); ++i) {
        bytes[i % 4] ^= static_cast<uint8_t>(name[i]);
    }
    return LittleEndianLoad32(bytes);
}
