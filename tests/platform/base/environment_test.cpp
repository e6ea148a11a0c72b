// The variables' one rule (empty is unset) and the switch values.
#include "platform/base/environment.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Sets one variable to each row's value, or removes it, and reads it back through both
// EnvironmentGet and EnvironmentGetSwitch. The two differ on odd text: "yes" is handed back
// unchanged by the first but is invalid as a switch. The rows reuse the same name, so each must
// set or remove it before reading.
TEST(EnvironmentTest, EmptyIsUnsetAndASwitchIsOneOrZero) {
    constexpr const char* kName = "KORVEL_ENVIRONMENT_TEST";
    struct Row {
        const char* value;  // null: unset
        bool seen;          // EnvironmentGet gives the value
        EnvironmentSwitch setting;
    };
    // A switch is judged by its whole text: "10" begins with a valid 1 and " 1" ends with one, yet
    // both are invalid.
    const Row rows[] = {
        {nullptr, false, EnvironmentSwitchOff},  {"", false, EnvironmentSwitchOff},
        {"0", true, EnvironmentSwitchOff},       {"1", true, EnvironmentSwitchOn},
        {"yes", true, EnvironmentSwitchInvalid}, {" 1", true, EnvironmentSwitchInvalid},
        {"10", true, EnvironmentSwitchInvalid},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value != nullptr ? row.value : "(unset)");
        if (row.value != nullptr)
            setenv(kName, row.value, 1);
        else
            unsetenv(kName);
        const char* seen = EnvironmentGet(kName);
        if (row.seen) {
            ASSERT_NE(seen, nullptr);
            EXPECT_STREQ(seen, row.value);
        } else {
            EXPECT_EQ(seen, nullptr);
        }
        EXPECT_EQ(EnvironmentGetSwitch(kName), row.setting);
    }
    unsetenv(kName);
}

}  // namespace
