/*
 * Looks up environment variables with empty taken as unset; the switch reader and its refusal text
 * both rest on that one lookup.
 */
#include "platform/base/environment.h"

#include <cstdlib>
#include <cstring>

const char* EnvironmentGet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

EnvironmentSwitch EnvironmentGetSwitch(const char* name) {
    const char* value = EnvironmentGet(name);
    if (value == nullptr || std::strcmp(value, "0") == 0)
        return EnvironmentSwitchOff;
    return std::strcmp(value, "1") == 0 ? EnvironmentSwitchOn : EnvironmentSwitchInvalid;
}

std::string EnvironmentSwitchRefusal(const char* name) {
    if (EnvironmentGetSwitch(name) != EnvironmentSwitchInvalid)
        return {};
    // The value cannot be null here: an unset or empty variable counts as off and has returned
    // above.
    return std::string(name) + " '" + EnvironmentGet(name) + "' is neither 1 nor 0";
}
