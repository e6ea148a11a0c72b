// The pending error record (core module 0x40F).
#include <cstring>

#include "engine/core/core_modules.h"
#include "engine/core/engine.h"
#include "engine/core/errors.h"

CoreModuleState coreModuleError = CoreModuleStateInitial;

namespace {

constexpr ErrorRecord kNoError{0, ErrorNone};

// The record lives in the module's block of the full instance. Whether it exists is an
// explicit flag: set by the module's open, cleared when the full instance goes away, so
// no write ever lands at "static instance + offset".
bool errorRecordValid = false;

// Detail of the call being reported (filled by ErrorMakeCode) and of the last stored error.
ErrorDetail pendingDetail{};
ErrorDetail lastDetail{};

ErrorRecord* ErrorRecordGet() {
    if (!errorRecordValid)
        return nullptr;
    return EngineGetPluginData<ErrorRecord>(coreModuleError.offset);
}

}  // namespace

const int32_t ErrorModuleDataSize = sizeof(ErrorRecord);

uint32_t ErrorMakeCode(uint32_t code) {
    pendingDetail = ErrorDetail{};
    return code;
}

uint32_t ErrorMakeCode(uint32_t code, const char* text) {
    pendingDetail = ErrorDetail{};
    if (text != nullptr) {
        pendingDetail.hasText = 1;
        std::strncpy(pendingDetail.text, text, sizeof(pendingDetail.text) - 1);
    }
    return code;
}

uint32_t ErrorMakeCode(uint32_t code, int64_t number) {
    pendingDetail = ErrorDetail{};
    pendingDetail.hasNumber = 1;
    pendingDetail.number = number;
    return code;
}

void ErrorSet(const ErrorRecord* error) {
    ErrorRecord* record = ErrorRecordGet();
    if (record == nullptr || error == nullptr)
        return;
    if (record->pluginId != kNoError.pluginId || record->code != kNoError.code)
        return;
    record->pluginId = (error->code & 0x80000000u) != 0 ? ErrorPluginCommon : error->pluginId;
    record->code = error->code;
    lastDetail = pendingDetail;
}

ErrorRecord* ErrorGet(ErrorRecord* out) {
    ErrorRecord* record = ErrorRecordGet();
    if (record == nullptr) {
        *out = kNoError;
        return out;
    }
    *out = *record;
    *record = kNoError;
    return out;
}

void ErrorGetLastDetail(ErrorDetail* out) {
    *out = lastDetail;
}

bool ErrorRecordExists() {
    return errorRecordValid;
}

void ErrorRecordInvalidate() {
    errorRecordValid = false;
}

void* ErrorModuleOpen(void* instance, int32_t offset, int32_t /*size*/) {
    coreModuleError.offset = offset;
    errorRecordValid = true;
    *ErrorRecordGet() = kNoError;
    lastDetail = ErrorDetail{};
    ++coreModuleError.openCount;
    return instance;
}

void* ErrorModuleClose(void* instance, int32_t /*offset*/, int32_t /*size*/) {
    // The record keeps working after EngineStop until EngineClose frees the instance.
    --coreModuleError.openCount;
    return instance;
}

// Back to the load-time values (EngineTerm resets the module state itself).
void ErrorModuleReset() {
    errorRecordValid = false;
    pendingDetail = ErrorDetail{};
    lastDetail = ErrorDetail{};
}
