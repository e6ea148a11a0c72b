// How input events reach the DirectInput devices (internal to platform/).
#pragma once

#include <cstdint>

namespace platform {

void DInputOnKey(uint8_t scanCode, bool down);
void DInputOnMouseMotion(int32_t dx, int32_t dy, int32_t dz);
void DInputOnButton(int button, bool down);
// Foreground devices lose their acquisition.
void DInputOnFocusLost();

}  // namespace platform
