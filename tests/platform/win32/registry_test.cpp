// The registry stand-in and its "RefRast" seed.
#include <cstdlib>
#include <cstring>

#include "platform/base/instrument.h"
#include "tests/platform/support/platform_test_support.h"

using namespace platform_test;

namespace {

// What the driver does: create the key, ask for the type and size, then read a DWORD.
LSTATUS ReadRefRast(DWORD* type, DWORD* size, DWORD* value) {
    HKEY key = nullptr;
    // An existing key is opened and a missing one is made, so a call that goes on to find no value
    // still leaves the key behind.
    LSTATUS status =
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Engine3D\\Driver", 0, nullptr,
                        REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE, nullptr, &key, nullptr);
    // No handle was opened on this path, so there is nothing to close.
    if (status != ERROR_SUCCESS) {
        return status;
    }
    // A null data pointer asks for type and size alone. A missing value fails here with
    // ERROR_FILE_NOT_FOUND, which skips the read below but not the close.
    status = RegQueryValueExA(key, "RefRast", nullptr, type, nullptr, size);
    // For a string the first query's success is returned and *value keeps what the caller put
    // there.
    if (status == ERROR_SUCCESS && *type == REG_DWORD) {
        // The query takes the buffer's capacity through this variable and writes the length back;
        // a separate one leaves *size as the first query reported it.
        DWORD length = sizeof(DWORD);
        status = RegQueryValueExA(key, "RefRast", nullptr, type, reinterpret_cast<BYTE*>(value),
                                  &length);
    }
    // Checked apart, so that the result of closing never replaces the query's status.
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    return status;
}

class RegistryTest : public PlatformTest {};

TEST_F(RegistryTest, MissingValueFailsAndTheKeyIsCreated) {
    RegistryResetForTest(nullptr);
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Engine3D\\Driver", 0, KEY_READ, &key),
              ERROR_FILE_NOT_FOUND);
    DWORD type = 0, size = 0, value = 0;
    // The same code as from the open above, for another reason: the key now exists, but it holds
    // no value.
    EXPECT_EQ(ReadRefRast(&type, &size, &value), ERROR_FILE_NOT_FOUND);
    DWORD disposition = 0;
    // The other letter case must reach the same key; the disposition tells an opened key from a
    // new one.
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "software\\ENGINE3D\\driver", 0, nullptr, 0,
                              KEY_READ, nullptr, &key, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);  // made by the first create
    RegCloseKey(key);
}

TEST_F(RegistryTest, NumberSeedsADwordAndTextSeedsAString) {
    // The size of a string counts its terminating null: "1x" gives 2 + 1 = 3 and "4294967296"
    // gives 10 + 1 = 11. "yes" takes 4 bytes, as a DWORD does, so only the type tells them apart.
    // The value of a string row is 0 because ReadRefRast leaves it untouched.
    struct Case {
        const char* seed;
        DWORD type;
        DWORD size;
        DWORD value;
    };
    // A number is one "0x" and hexadecimal digits, or decimal digits, up to 32 bits; any
    // other text (a second "0x", a sign, a blank, a bigger number) is a string.
    const Case cases[] = {
        {"1", REG_DWORD, 4, 1},
        {"0", REG_DWORD, 4, 0},
        {"0x10", REG_DWORD, 4, 16},
        {"0XfF", REG_DWORD, 4, 255},
        {"4294967295", REG_DWORD, 4, 0xFFFFFFFFu},
        {"0xFFFFFFFF", REG_DWORD, 4, 0xFFFFFFFFu},
        {"yes", REG_SZ, 4, 0},
        {"1x", REG_SZ, 3, 0},
        {"0x0x1", REG_SZ, 6, 0},
        {"0x", REG_SZ, 3, 0},
        {"0x+1", REG_SZ, 5, 0},
        {" 1", REG_SZ, 3, 0},
        {"4294967296", REG_SZ, 11, 0},
        {"0x100000000", REG_SZ, 12, 0},
    };
    for (const Case& c : cases) {
        RegistryResetForTest(c.seed);
        DWORD type = 0, size = 0, value = 0;
        EXPECT_EQ(ReadRefRast(&type, &size, &value), ERROR_SUCCESS) << c.seed;
        EXPECT_EQ(type, c.type) << c.seed;
        EXPECT_EQ(size, c.size) << c.seed;
        EXPECT_EQ(value, c.value) << c.seed;
    }
}

TEST_F(RegistryTest, QueryIntoABufferThatIsTooSmall) {
    // 12 characters and the null make 13 bytes: too many for the buffer of 8, few enough for the
    // one of 32.
    RegistryResetForTest("refrast-text");
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Engine3D\\Driver", 0, KEY_READ, &key),
              ERROR_SUCCESS);
    char buffer[8] = {};
    DWORD size = sizeof(buffer);
    DWORD type = 0;
    // The failed query still reports the 13 bytes needed through size.
    EXPECT_EQ(
        RegQueryValueExA(key, "refrast", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size),
        ERROR_MORE_DATA);
    EXPECT_EQ(size, 13u);
    char big[32];
    // The query above overwrote size, so it must be set to the new buffer's capacity again.
    size = sizeof(big);
    EXPECT_EQ(RegQueryValueExA(key, "RefRast", nullptr, &type, reinterpret_cast<BYTE*>(big), &size),
              ERROR_SUCCESS);
    EXPECT_STREQ(big, "refrast-text");
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    // The variable still holds the old handle value, which must be refused once closed.
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegQueryValueExA(key, "RefRast", nullptr, &type, nullptr, &size),
              ERROR_INVALID_HANDLE);
}

TEST_F(RegistryTest, SetValueThenReadItBack) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Test", 0, nullptr, 0, KEY_WRITE,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // Four different bytes, so that a shortened or reordered copy would not compare equal.
    DWORD value = 0x12345678;
    ASSERT_EQ(RegSetValueExA(key, "Word", 0, REG_DWORD, reinterpret_cast<BYTE*>(&value), 4),
              ERROR_SUCCESS);
    DWORD type = 0, read = 0, size = 4;
    // Stored as "Word" and asked for as "word": value names ignore case too.
    ASSERT_EQ(RegQueryValueExA(key, "word", nullptr, &type, reinterpret_cast<BYTE*>(&read), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(read, value);
    RegCloseKey(key);
}

TEST_F(RegistryTest, AnUnreadableKeyCanBeInjected) {
    RegistryResetForTest("1");
    // The failure hits the first create only: the first read returns early with the injected code,
    // and the second finds the seeded 1.
    InstrumentFailCall(PlatformCall::RegCreateKeyExA, 1, ERROR_ACCESS_DENIED);
    DWORD type = 0, size = 0, value = 0;
    EXPECT_EQ(ReadRefRast(&type, &size, &value), ERROR_ACCESS_DENIED);
    EXPECT_EQ(ReadRefRast(&type, &size, &value), ERROR_SUCCESS);
    EXPECT_EQ(value, 1u);
}

// KORVEL_REFRAST seeds the registry at the first platform call, with the other variables:
// 1 and 0 become the DWORD the driver reads (1 the reference rasterizer, 0 the fast one),
// empty is unset (no value), and any other value stops the process with status 2 before
// any frame. Each row is a fresh process: the registry is seeded once.
TEST(RegistryStartupTest, TheVariableSeedsTheDriversValueOrStopsTheProgram) {
    // This style runs the test program anew for each death test, so the child does not inherit a
    // registry already seeded in the parent.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Both markers are negative, so they cannot be mistaken for the seeds 0 and 1.
    constexpr int kRefused = -1;
    constexpr int kMissing = -2;
    struct Row {
        const char* value;
        int seeded;  // the DWORD, kMissing or kRefused
    };
    const Row rows[] = {
        {"1", 1},           {"0", 0},          {"", kMissing},      {"yes", kRefused},
        {"true", kRefused}, {"abc", kRefused}, {"0x0x1", kRefused}, {"0x1", kRefused},
        {"01", kRefused},   {" ", kRefused},
    };
    ScopedEnvironment platform("KORVEL_PLATFORM", "headless");
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string("KORVEL_REFRAST='") + row.value + "'");
        ScopedEnvironment refRast("KORVEL_REFRAST", row.value);
        if (row.seeded == kRefused) {
            // A child that is not stopped reaches exit(0) and fails the check for status 2. The
            // anchors require the message to be the whole error output, not just a part of it.
            EXPECT_EXIT(
                {
                    FirstPlatformCall();
                    std::exit(0);
                },
                ::testing::ExitedWithCode(2),
                "^" +
                    RegexLiteral(std::string("korvel: KORVEL_REFRAST '") + row.value +
                                 "' is neither 1 nor 0") +
                    "\n$");
            continue;
        }
        // The seeded registry lives in the child, so the comparison is made there and only its
        // outcome comes back, as exit status 0 or 1. The empty pattern accepts any error output.
        EXPECT_EXIT(
            {
                FirstPlatformCall();
                DWORD type = 0;
                DWORD size = 0;
                DWORD value = 0;
                const LSTATUS status = ReadRefRast(&type, &size, &value);
                const bool seeded = row.seeded == kMissing
                                        ? status == ERROR_FILE_NOT_FOUND
                                        : status == ERROR_SUCCESS && type == REG_DWORD &&
                                              value == static_cast<DWORD>(row.seeded);
                std::exit(seeded ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

}  // namespace
