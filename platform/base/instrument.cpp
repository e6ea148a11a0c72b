// Call counters, failure injection and the draw log. Their state is created on first use and
// never destroyed: the program's static objects may still call into the platform after the
// entry function returns.
#include "platform/base/instrument.h"

#include <array>

namespace {

// Each counted call passes through InstrumentEnter, which raises that call's counter and then
// looks for an injection whose range holds the new number. InstrumentFailCall plants those ranges,
// so a failure is chosen by call number alone, and InstrumentReset starts the numbering again. The
// draw log runs beside this and keeps entries only while its switch is on. All of it sits in the
// one InstrumentState behind State(), which takes no lock.
struct Injection {
    PlatformCall call;
    uint64_t first;
    uint64_t last;  // inclusive; UINT64_MAX for "every call from first on"
    HRESULT code;
};

struct InstrumentState {
    // Indexed by the enum's value; Count, its last enumerator, gives the size.
    std::array<uint64_t, static_cast<size_t>(PlatformCall::Count)> counts{};
    // Kept in the order planted, which decides between overlapping ranges.
    std::vector<Injection> injections;
    bool drawLogOn = false;
    std::vector<DrawLogEntry> drawLog;
};

InstrumentState& State() {
    // Only the pointer is static, so no destructor for the vectors is run at exit.
    static InstrumentState* state = new InstrumentState;
    return *state;
}

// Indexed by the enum's value, so the order here must follow PlatformCall exactly. Two swapped
// names would still compile and label each other's calls.
const char* const kCallNames[] = {
    "RegisterClassExA",
    "CreateWindowExA",
    "ShowWindow",
    "DestroyWindow",
    "SetWindowPos",
    "SetWindowLongA",
    "GetCursorPos",
    "SetCursorPos",
    "RegCreateKeyExA",
    "RegOpenKeyExA",
    "RegQueryValueExA",
    "RegSetValueExA",
    "QueryPerformanceFrequency",
    "QueryPerformanceCounter",
    "DirectInput8Create",
    "IDirectInput8::CreateDevice",
    "IDirectInputDevice8::SetDataFormat",
    "IDirectInputDevice8::SetCooperativeLevel",
    "IDirectInputDevice8::SetProperty",
    "IDirectInputDevice8::Acquire",
    "IDirectInputDevice8::Unacquire",
    "IDirectInputDevice8::GetDeviceState",
    "IDirectInputDevice8::GetDeviceData",
    "DirectDrawEnumerateA",
    "DirectDrawCreate",
    "IDirectDraw::QueryInterface",
    "IDirectDraw4::GetCaps",
    "IDirectDraw4::GetAvailableVidMem",
    "IDirectDraw2::GetAvailableVidMem",
    "IDirectDraw4::EnumDisplayModes",
    "IDirectDraw4::SetCooperativeLevel",
    "IDirectDraw4::SetDisplayMode",
    "IDirectDraw4::RestoreDisplayMode",
    "IDirectDraw4::RestoreAllSurfaces",
    "IDirectDraw4::CreateSurface",
    "IDirectDraw4::CreateClipper",
    "IDirectDraw4::CreatePalette",
    "IDirectDrawSurface4::QueryInterface",
    "IDirectDrawSurface4::GetSurfaceDesc",
    "IDirectDrawSurface4::GetAttachedSurface",
    "IDirectDrawSurface4::AddAttachedSurface",
    "IDirectDrawSurface4::DeleteAttachedSurface",
    "IDirectDrawSurface4::Flip",
    "IDirectDrawSurface4::GetFlipStatus",
    "IDirectDrawSurface4::Blt",
    "IDirectDrawSurface4::Lock",
    "IDirectDrawSurface4::Unlock",
    "IDirectDrawSurface4::SetClipper",
    "IDirectDrawSurface4::SetPalette",
    "IDirectDrawSurface4::SetColorKey",
    "IDirectDrawClipper::SetHWnd",
    "IDirectDrawPalette::GetCaps",
    "IDirectDrawPalette::GetEntries",
    "IDirectDrawPalette::SetEntries",
    "IDirect3D3::EnumDevices",
    "IDirect3D3::EnumZBufferFormats",
    "IDirect3D3::EvictManagedTextures",
    "IDirect3D3::CreateDevice",
    "IDirect3D3::CreateViewport",
    "IDirect3D3::CreateMaterial",
    "IDirect3DDevice3::EnumTextureFormats",
    "IDirect3DDevice3::AddViewport",
    "IDirect3DDevice3::DeleteViewport",
    "IDirect3DDevice3::SetCurrentViewport",
    "IDirect3DDevice3::BeginScene",
    "IDirect3DDevice3::EndScene",
    "IDirect3DDevice3::SetRenderState",
    "IDirect3DDevice3::SetTextureStageState",
    "IDirect3DDevice3::SetLightState",
    "IDirect3DDevice3::SetTexture",
    "IDirect3DDevice3::DrawPrimitive",
    "IDirect3DDevice3::DrawIndexedPrimitive",
    "IDirect3DViewport3::SetViewport2",
    "IDirect3DViewport3::SetBackground",
    "IDirect3DViewport3::Clear",
    "IDirect3DMaterial3::SetMaterial",
    "IDirect3DMaterial3::GetHandle",
};
// The array takes its size from its initialisers, so a missing or extra name changes the size and
// stops the build.
static_assert(sizeof(kCallNames) / sizeof(kCallNames[0]) ==
                  static_cast<size_t>(PlatformCall::Count),
              "one name per call");

}  // namespace

const char* PlatformCallName(PlatformCall call) {
    size_t index = static_cast<size_t>(call);
    return index < static_cast<size_t>(PlatformCall::Count) ? kCallNames[index] : "?";
}

// The log's on/off switch keeps its setting; only the entries go.
void InstrumentReset() {
    InstrumentState& s = State();
    s.counts.fill(0);
    s.injections.clear();
    s.drawLog.clear();
}

uint64_t InstrumentCallCount(PlatformCall call) {
    size_t index = static_cast<size_t>(call);
    return index < State().counts.size() ? State().counts[index] : 0;
}

void InstrumentFailCall(PlatformCall call, uint64_t nth, HRESULT code, uint32_t times) {
    // The range is inclusive: nth 3 with times 2 gives last = 4, so calls 3 and 4 fail. nth is the
    // absolute number since the reset, so a range already passed has no effect.
    uint64_t last = times == 0 ? UINT64_MAX : nth + times - 1;
    State().injections.push_back({call, nth, last, code});
}

bool InstrumentEnter(PlatformCall call, HRESULT* failCode) {
    InstrumentState& s = State();
    size_t index = static_cast<size_t>(call);
    // A value outside the enum is neither counted nor failed.
    if (index >= s.counts.size()) {
        return false;
    }
    // Counted before the search, so the first call is number 1 and a call made to fail still
    // advances the count.
    uint64_t number = ++s.counts[index];
    for (const Injection& injection : s.injections) {
        // The first matching injection wins; a later one covering the same number is not reached.
        if (injection.call == call && number >= injection.first && number <= injection.last) {
            // A caller with no use for the code may pass null and still gets true. When nothing
            // matches, *failCode is left untouched.
            if (failCode != nullptr) {
                *failCode = injection.code;
            }
            return true;
        }
    }
    return false;
}

// Switching off keeps the entries already logged.
void DrawLogEnable(bool enable) {
    State().drawLogOn = enable;
}
bool DrawLogEnabled() {
    return State().drawLogOn;
}
// This is the live vector, not a copy: a later append may move its elements, and a clear or reset
// empties it.
const std::vector<DrawLogEntry>& DrawLog() {
    return State().drawLog;
}
void DrawLogClear() {
    State().drawLog.clear();
}
void DrawLogAppend(const DrawLogEntry& entry) {
    if (State().drawLogOn) {
        State().drawLog.push_back(entry);
    }
}
