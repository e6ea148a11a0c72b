// Status values and the sticky error code shared by every application class.
//
// Almost every application method returns a 32-bit status: 0 for success, any value
// with bit 31 set for failure. A failing object keeps its precise code in an ErrorCode
// until somebody clears it.
#pragma once

#include <cstdint>

// Success.
inline constexpr uint32_t kStatusOk = 0;
// Generic failure; the precise code, where there is one, is kept in an ErrorCode.
inline constexpr uint32_t kStatusFailed = 0x80000000u;
// Returned (never stored) when the object already holds an error and did nothing.
inline constexpr uint32_t kStatusAlreadyFailed = 0xC0000000u;
// The failure of the floors, paths, the text tokenizer and the input devices, which
// report no precise code (the value of the system's E_FAIL).
inline constexpr uint32_t kStatusEFail = 0x80004005u;

// True when a status value reports a failure.
constexpr bool StatusFailed(uint32_t status) {
    return (status & 0x80000000u) != 0;
}

// The shared codes mean the same in every class: 0x80000000 | (n << 15), so their low
// 15 bits are 0 and they never collide with a class's own codes (0x80000001 upward).
constexpr uint32_t SharedErrorCode(uint32_t n) {
    return 0x80000000u | (n << 15);
}

inline constexpr uint32_t kErrorOutOfMemory = SharedErrorCode(1);   // 0x80008000
inline constexpr uint32_t kErrorBadArguments = SharedErrorCode(2);  // 0x80010000
inline constexpr uint32_t kErrorBadUsage = SharedErrorCode(3);      // 0x80018000
inline constexpr uint32_t kErrorFileOpen = SharedErrorCode(50);     // 0x80190000
inline constexpr uint32_t kErrorFileClose = SharedErrorCode(51);    // 0x80198000
inline constexpr uint32_t kErrorFileRead = SharedErrorCode(52);     // 0x801A0000
inline constexpr uint32_t kErrorFileWrite = SharedErrorCode(53);    // 0x801A8000
inline constexpr uint32_t kErrorFileMissing = SharedErrorCode(54);  // 0x801B0000
inline constexpr uint32_t kErrorFileCreate = SharedErrorCode(55);   // 0x801B8000
inline constexpr uint32_t kErrorFileInvalid = SharedErrorCode(56);  // 0x801C0000
inline constexpr uint32_t kErrorFileEnd = SharedErrorCode(57);      // 0x801C8000
inline constexpr uint32_t kErrorFileSeek = SharedErrorCode(58);     // 0x801D0000

// One sticky error code. It has no virtual operations: classes derive from it or hold
// one, set the code when an operation fails, and the code stays until cleared.
class ErrorCode {
  public:
    ErrorCode() = default;

    uint32_t GetCode() const { return code_; }
    bool IsError() const { return code_ != 0; }
    void Clear() { code_ = 0; }
    void SetCode(uint32_t code) { code_ = code; }

    // The French text of a shared code (the argument, not the stored code), or
    // "Erreur inconnue" for any other value. Classes with codes of their own have a
    // function of the same shape that calls this one first and then replaces the text
    // for their own codes.
    static void GetErrorText(uint32_t code, const char** text);

  private:
    uint32_t code_ = 0;
};
