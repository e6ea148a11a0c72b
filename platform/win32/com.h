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

// The IUnknown methods of every interface, written once: an interface class derives from
// ComUnknown<itself, its id, the platform object behind it>. The object keeps the reference
// count (AddRef and Release answer the count after the call); QueryInterface answers the
// interface's own id (S_OK, one more reference), anything else with E_NOINTERFACE and *out
// null, a null out with E_POINTER. An object that answers more ids for an interface says
// so (platform/win32/com_object.h).
template <typename Interface, const IID& Id, typename Object>
class ComUnknown {
  public:
    HRESULT QueryInterface(REFIID iid, void** out);
    ULONG AddRef();
    ULONG Release();

  protected:
    ComUnknown() = default;
    ~ComUnknown() = default;
};
