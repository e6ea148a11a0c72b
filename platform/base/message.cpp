#include "platform/base/message.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// The length of the well-formed UTF-8 sequence at text[at] (2 to 4), its code point in
// *codePoint; 0 when the bytes there are not one (overlong forms and surrogates included).
size_t Utf8Sequence(std::string_view text, size_t at, uint32_t* codePoint) {
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    const uint8_t lead = byte(at);
    size_t length = 0;
    uint32_t value = 0;
    uint32_t lowest = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, value = lead & 0x1Fu, lowest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, value = lead & 0x0Fu, lowest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, value = lead & 0x07u, lowest = 0x10000;
    } else {
        return 0;
    }
    if (text.size() - at < length) {
        return 0;
    }
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0u) != 0x80u) {
            return 0;
        }
        value = value << 6 | (byte(at + i) & 0x3Fu);
    }
    if (value < lowest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return 0;
    }
    *codePoint = value;
    return length;
}

// Code points that print nothing a reader can see, or that steer how a terminal shows
// what follows (the C1 controls, the soft hyphen, the Arabic letter mark, the zero-width
// marks, the line and paragraph separators, the direction embeddings, overrides and
// isolates, the invisible operators and the byte-order mark).
bool Invisible(uint32_t c) {
    return (c >= 0x80 && c <= 0x9F) || c == 0xAD || c == 0x061C || (c >= 0x200B && c <= 0x200F) ||
           (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF;
}

void AppendEscaped(std::string* out, uint8_t byte) {
    constexpr char kDigits[] = "0123456789abcdef";
    *out += "\\x";
    out->push_back(kDigits[byte >> 4]);
    out->push_back(kDigits[byte & 0x0F]);
}

}  // namespace

std::string MessagePrintable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t at = 0;
    while (at < text.size()) {
        const auto byte = static_cast<uint8_t>(text[at]);
        if (byte >= 0x20 && byte < 0x7F) {
            out.push_back(static_cast<char>(byte));
            ++at;
            continue;
        }
        uint32_t codePoint = 0;
        const size_t length = byte >= 0x80 ? Utf8Sequence(text, at, &codePoint) : 0;
        if (length == 0) {
            AppendEscaped(&out, byte);
            ++at;
        } else if (Invisible(codePoint)) {
            for (size_t i = 0; i < length; ++i) {
                AppendEscaped(&out, static_cast<uint8_t>(text[at + i]));
            }
            at += length;
        } else {
            out.append(text.substr(at, length));
            at += length;
        }
    }
    return out;
}

std::string MessageBecause(std::string_view what, int error) {
    return std::string(what) + " (" + std::strerror(error) + ")";
}

void MessageReportFile(std::string_view path, std::string_view reason) {
    const std::string line = "korvel: " + MessagePrintable(path) + ": " + std::string(reason);
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}
