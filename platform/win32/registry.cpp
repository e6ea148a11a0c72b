// The registry: an in-memory store of keys and typed values. The driver's "RefRast" value is
// seeded from KORVEL_REFRAST when the platform starts: 1 or 0 become that DWORD, unset the
// key and the value are missing, and any other value stops the program (status 2). The seed
// for tests takes any text: a number (decimal, or hexadecimal after one "0x", up to 32 bits,
// nothing else in the text) becomes a DWORD, any other text a string (which the driver treats
// as absent).
#include <cctype>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/base/environment.h"
#include "platform/base/instrument.h"
#include "platform/win32/platform_state.h"
#include "platform/win32/win32.h"
#include "platform/win32/win32_testing.h"

namespace {

struct RegistryValue {
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

struct RegistryState {
    bool seeded = false;
    // Key paths are lower-case, "root\\sub\\key"; value names lower-case.
    std::map<std::string, std::map<std::string, RegistryValue>> keys;
    std::map<uintptr_t, std::string> open;
    uintptr_t nextHandle = 0x1000;
};

constexpr char kDriverKey[] = "hklm\\software\\engine3d\\driver";

std::string Lower(const char* text) {
    std::string out = text != nullptr ? text : "";
    for (char& c : out) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

// A DWORD written in decimal or with one "0x" and hexadecimal digits, nothing before or after
// it (strtoull alone would take a second "0x" or a sign).
bool ParseDword(const char* text, DWORD* out) {
    const bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* digits = hex ? text + 2 : text;
    const unsigned base = hex ? 16 : 10;
    if (*digits == '\0') {
        return false;
    }
    uint64_t number = 0;
    for (const char* c = digits; *c != '\0'; ++c) {
        const unsigned char ch = static_cast<unsigned char>(*c);
        unsigned digit = 0;
        if (ch >= '0' && ch <= '9') {
            digit = ch - '0';
        } else if (hex && std::isxdigit(ch) != 0) {
            digit = static_cast<unsigned>(std::tolower(ch) - 'a' + 10);
        } else {
            return false;
        }
        number = number * base + digit;
        if (number > 0xFFFFFFFFull) {
            return false;
        }
    }
    *out = static_cast<DWORD>(number);
    return true;
}

void Seed(RegistryState& r, const char* refRast) {
    r.keys.clear();
    r.open.clear();
    r.seeded = true;
    if (refRast == nullptr) {
        return;
    }
    RegistryValue value;
    DWORD word = 0;
    if (ParseDword(refRast, &word)) {
        value.type = REG_DWORD;
        value.data.resize(sizeof(DWORD));
        std::memcpy(value.data.data(), &word, sizeof(DWORD));
    } else {
        value.type = REG_SZ;
        value.data.assign(refRast, refRast + std::strlen(refRast) + 1);
    }
    r.keys[kDriverKey]["refrast"] = value;
}

// KORVEL_REFRAST's text for the seed: "1" (the reference rasterizer), "0" (the fast one) or
// null (unset or empty). Any other value stops the program, as every unusable variable does.
const char* RefRastVariable() {
    if (const std::string refused = EnvironmentSwitchRefusal("KORVEL_REFRAST"); !refused.empty()) {
        platform::StopOnBadVariable(refused);
    }
    return EnvironmentGet("KORVEL_REFRAST");
}

RegistryState& Registry() {
    static RegistryState* registry = new RegistryState;
    if (!registry->seeded) {
        Seed(*registry, RefRastVariable());
    }
    return *registry;
}

// The path of an open or predefined key; false for an unknown handle.
bool KeyPath(RegistryState& r, HKEY key, std::string* path) {
    uintptr_t value = reinterpret_cast<uintptr_t>(key);
    switch (value) {
        case 0x80000000u:
            *path = "hkcr";
            return true;
        case 0x80000001u:
            *path = "hkcu";
            return true;
        case 0x80000002u:
            *path = "hklm";
            return true;
        default:
            break;
    }
    auto it = r.open.find(value);
    if (it == r.open.end()) {
        return false;
    }
    *path = it->second;
    return true;
}

std::string Join(const std::string& base, const char* subKey) {
    std::string sub = Lower(subKey);
    std::string out = base;
    size_t i = 0;
    while (i < sub.size()) {
        size_t end = sub.find('\\', i);
        if (end == std::string::npos) {
            end = sub.size();
        }
        if (end > i) {
            out += '\\' + sub.substr(i, end - i);
        }
        i = end + 1;
    }
    return out;
}

HKEY OpenHandle(RegistryState& r, const std::string& path) {
    uintptr_t handle = r.nextHandle++;
    r.open[handle] = path;
    return reinterpret_cast<HKEY>(handle);
}

}  // namespace

namespace {

// The common start of key creation and opening: the injected failure, then the arguments.
// On success *path is the full path of the key asked for.
LSTATUS BeginKeyCall(PlatformCall call, HKEY key, LPCSTR subKey, PHKEY result, std::string* path) {
    HRESULT code = 0;
    if (InstrumentEnter(call, &code)) {
        return code != 0 ? static_cast<LSTATUS>(code) : ERROR_ACCESS_DENIED;
    }
    std::string base;
    if (result == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    if (!KeyPath(Registry(), key, &base)) {
        return ERROR_INVALID_HANDLE;
    }
    *path = Join(base, subKey);
    return ERROR_SUCCESS;
}

}  // namespace

LSTATUS RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD, LPSTR, DWORD, REGSAM, SECURITY_ATTRIBUTES*,
                        PHKEY result, LPDWORD disposition) {
    RegistryState& r = Registry();
    std::string path;
    LSTATUS status = BeginKeyCall(PlatformCall::RegCreateKeyExA, key, subKey, result, &path);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    bool existed = r.keys.count(path) != 0;
    r.keys[path];
    if (disposition != nullptr) {
        *disposition = existed ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
    }
    *result = OpenHandle(r, path);
    return ERROR_SUCCESS;
}

LSTATUS RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD, REGSAM, PHKEY result) {
    RegistryState& r = Registry();
    std::string path;
    LSTATUS status = BeginKeyCall(PlatformCall::RegOpenKeyExA, key, subKey, result, &path);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    if (r.keys.count(path) == 0) {
        return ERROR_FILE_NOT_FOUND;
    }
    *result = OpenHandle(r, path);
    return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD, LPDWORD type, LPBYTE data,
                         LPDWORD dataSize) {
    RegistryState& r = Registry();
    HRESULT code = 0;
    if (InstrumentEnter(PlatformCall::RegQueryValueExA, &code)) {
        return code != 0 ? static_cast<LSTATUS>(code) : ERROR_ACCESS_DENIED;
    }
    std::string path;
    if (!KeyPath(r, key, &path)) {
        return ERROR_INVALID_HANDLE;
    }
    auto keyIt = r.keys.find(path);
    if (keyIt == r.keys.end()) {
        return ERROR_FILE_NOT_FOUND;
    }
    auto valueIt = keyIt->second.find(Lower(valueName));
    if (valueIt == keyIt->second.end()) {
        return ERROR_FILE_NOT_FOUND;
    }
    const RegistryValue& value = valueIt->second;
    DWORD size = static_cast<DWORD>(value.data.size());
    if (type != nullptr) {
        *type = value.type;
    }
    if (data == nullptr) {
        if (dataSize != nullptr) {
            *dataSize = size;
        }
        return ERROR_SUCCESS;
    }
    if (dataSize == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    if (*dataSize < size) {
        *dataSize = size;
        return ERROR_MORE_DATA;
    }
    if (size > 0) {
        std::memcpy(data, value.data.data(), size);
    }
    *dataSize = size;
    return ERROR_SUCCESS;
}

LSTATUS RegSetValueExA(HKEY key, LPCSTR valueName, DWORD, DWORD type, const BYTE* data,
                       DWORD dataSize) {
    RegistryState& r = Registry();
    HRESULT code = 0;
    if (InstrumentEnter(PlatformCall::RegSetValueExA, &code)) {
        return code != 0 ? static_cast<LSTATUS>(code) : ERROR_ACCESS_DENIED;
    }
    std::string path;
    if (!KeyPath(r, key, &path)) {
        return ERROR_INVALID_HANDLE;
    }
    if (data == nullptr && dataSize != 0) {
        return ERROR_INVALID_PARAMETER;
    }
    RegistryValue value;
    value.type = type;
    if (dataSize != 0) {
        value.data.assign(data, data + dataSize);
    }
    r.keys[path][Lower(valueName)] = value;
    return ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY key) {
    RegistryState& r = Registry();
    std::string path;
    if (!KeyPath(r, key, &path)) {
        return ERROR_INVALID_HANDLE;
    }
    r.open.erase(reinterpret_cast<uintptr_t>(key));
    return ERROR_SUCCESS;
}

void platform::SeedRegistryFromEnvironment() {
    static_cast<void>(Registry());
}

void RegistryResetForTest(const char* refRast) {
    static_cast<void>(Registry());
    Seed(Registry(), refRast);
}
