// The COM basics shared by the DirectInput, DirectDraw and Direct3D stand-ins: GUIDs and
// the IUnknown shape (QueryInterface, AddRef, Release).
#pragma once

#include <cstdint>
#include <cstring>

#include "platform/win32/win32.h"

struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
using LPGUID = GUID*;

inline bool IsEqualGUID(REFGUID a, REFGUID b) {
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}
inline bool operator==(REFGUID a, REFGUID b) {
    return IsEqualGUID(a, b);
}

// Aggregation is never used; the "outer" parameters of creation calls must be null.
class IUnknown;
