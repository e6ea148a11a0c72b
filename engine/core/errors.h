// The engine's single pending error record and the table of error codes.
//
// Engine functions report failure by a null, 0 or -1 result and, beside it, by recording
// {plugin id, code} here. The first error stays pending until ErrorGet reads it; later
// ones are dropped. The record exists only while the error module is open (from
// EngineStart until EngineClose); outside that window ErrorSet does nothing.
#pragma once

#include <cstddef>
#include <cstdint>

struct ErrorRecord {
    int32_t pluginId;  // 0 common code, 1 engine core (and device), 2 world library
    uint32_t code;
};
static_assert(sizeof(ErrorRecord) == 8);

// Plugin ids of the reporters.
enum : int32_t {
    ErrorPluginCommon = 0,
    ErrorPluginCore = 1,
    ErrorPluginWorld = 2,
};

// Common codes (bit 31 set): always stored with plugin id 0.
enum : uint32_t {
    ErrorNone = 0x80000000u,
    ErrorInvalidArgument = 0x80000001u,
    ErrorOutOfMemory = 0x80000002u,
    ErrorFileOpen = 0x80000003u,
    ErrorStreamRead = 0x80000004u,
    ErrorStreamWrite = 0x80000005u,
    ErrorInvalidParameter = 0x80000006u,
    ErrorModuleNotOpen = 0x80000007u,
    ErrorPluginAfterOpen = 0x80000008u,
    ErrorInvalidImage = 0x8000000Cu,
    ErrorInvalidImageDepth = 0x8000000Fu,
    ErrorInvalidRasterFormat = 0x80000011u,
    ErrorInvalidRasterDepth = 0x80000012u,
    ErrorInvalidMipLevel = 0x80000013u,
    ErrorRasterLocked = 0x80000014u,
    ErrorRasterNotLocked = 0x80000015u,
    ErrorNoMipmapGenerator = 0x80000016u,
    ErrorChunkVersion = 0x80000018u,
};

// The engine core's own codes (plugin id 1).
enum : uint32_t {
    CoreErrorStreamAccess = 0,
    CoreErrorStreamKind = 1,
    CoreErrorEndOfStream = 2,
    CoreErrorTextureReadFailed = 8,
    CoreErrorDeviceFailed = 11,
    CoreErrorContextStackFull = 13,
    CoreErrorContextStackEmpty = 14,
    CoreErrorSubRasterOutside = 15,
    CoreErrorZeroLengthVector = 16,
    CoreErrorFrameHasNoParent = 17,
    CoreErrorDeviceRefused = 18,
    CoreErrorNoCameraRendering = 20,
    CoreErrorNoFrameBuffer = 22,
    CoreErrorDepthSizeMismatch = 23,
    CoreErrorArenaFull = 24,
};

// The world library's codes (plugin id 2).
enum : uint32_t {
    WorldErrorNegativeCoordinate = 0,
    WorldErrorIntersectionType = 1,
    WorldErrorIndexOutOfRange = 2,
    WorldErrorModelSetInWorld = 3,
    WorldErrorModelSetNotInWorld = 4,
    WorldErrorInstanceWithoutFrame = 5,
    WorldErrorTooManyVertices = 6,
};

// ErrorMakeCode returns the code unchanged. The detail (a request number, a byte count,
// a file name, a message text) only describes the failure at the call site; the record
// does not keep it. The last detail of a stored error is captured beside the record for
// tests and debugging (ErrorGetLastDetail).
uint32_t ErrorMakeCode(uint32_t code);
uint32_t ErrorMakeCode(uint32_t code, const char* text);
uint32_t ErrorMakeCode(uint32_t code, int64_t number);
inline uint32_t ErrorMakeCode(uint32_t code, int32_t number) {
    return ErrorMakeCode(code, static_cast<int64_t>(number));
}
inline uint32_t ErrorMakeCode(uint32_t code, uint32_t number) {
    return ErrorMakeCode(code, static_cast<int64_t>(number));
}
inline uint32_t ErrorMakeCode(uint32_t code, uint64_t number) {
    return ErrorMakeCode(code, static_cast<int64_t>(number));
}

// Stores {pluginId or 0 for a common code, code} when nothing is pending.
void ErrorSet(const ErrorRecord* error);
// Copies the pending record into out and resets it to {0, ErrorNone}.
ErrorRecord* ErrorGet(ErrorRecord* out);

// The usual two steps of a reporter in one call.
inline void ErrorRaise(int32_t pluginId, uint32_t code) {
    ErrorRecord error{pluginId, code};
    ErrorSet(&error);
}

// The engine's reporters, each with a fresh detail (ErrorMakeCode): a common code, a
// common code with a text detail, a core code, and a failed allocation of size bytes.
inline void ErrorRaiseCommon(uint32_t code) {
    ErrorRaise(ErrorPluginCommon, ErrorMakeCode(code));
}
inline void ErrorRaiseCommon(uint32_t code, const char* detail) {
    ErrorRaise(ErrorPluginCommon, ErrorMakeCode(code, detail));
}
inline void ErrorRaiseCore(uint32_t code) {
    ErrorRaise(ErrorPluginCore, ErrorMakeCode(code));
}
inline void ErrorRaiseOutOfMemory(uint64_t size) {
    ErrorRaise(ErrorPluginCommon, ErrorMakeCode(ErrorOutOfMemory, size));
}

// Non-normative capture of the detail of the last stored error.
struct ErrorDetail {
    int32_t hasText;
    int32_t hasNumber;
    int64_t number;
    char text[128];  // truncated copy
};
void ErrorGetLastDetail(ErrorDetail* out);

// True while the record exists (error module opened, engine not yet closed).
bool ErrorRecordExists();

// Error module (core module 0x40F) open and close.
void* ErrorModuleOpen(void* instance, int32_t offset, int32_t size);
void* ErrorModuleClose(void* instance, int32_t offset, int32_t size);
// Ends the record's existence window (EngineOpen, EngineClose, EngineTerm).
void ErrorRecordInvalidate();
