// The headless input script: one timed event per line.
//
//   at N key NAME down|up          a physical key (escape, g, up, pageup, kp_plus, lctrl, ...)
//   at N mouse X Y                 move the pointer to client coordinates (X, Y)
//   at N button left|right|middle down|up
//   at N wheel STEPS               positive steps turn the wheel away from the user
//   at N drop X Y PATH...          drop files at client point (X, Y)
//   at N focus lost|gained
//   at N capture PATH              write the next presented frame to PATH (PNG)
//   at N quit                      post WM_CLOSE
//
// A PATH in double quotes may hold spaces and '#' ("my shots/#1.png"); it ends at the next
// double quote, so it cannot hold one. An empty PATH ("") or one of blanks alone ("  ") is
// refused. Outside quotes, '#' starts a comment; blank lines are ignored; a UTF-8 byte-order
// mark before line 1 is skipped. Events of frame N are delivered just before frame N runs,
// in file order. N is read as KORVEL_FRAMES is: decimal digits alone (no sign or blank), from
// 0 to 18446744073709551615.
//
// A script holds at most kScriptSizeLimit bytes: ScriptReadFile reads no more than one byte
// past it, so that an endless file or pipe is refused at once rather than read whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct ScriptEvent {
    enum class Type : uint8_t { Key, Mouse, Button, Wheel, Drop, Focus, Capture, Quit };
    Type type = Type::Quit;
    uint64_t frame = 0;
    uint32_t line = 0;               // line number in the script, from 1
    uint8_t scanCode = 0;            // Key
    bool down = false;               // Key, Button; Focus: gained
    int button = 0;                  // Button: 0 left, 1 right, 2 middle
    int32_t x = 0, y = 0;            // Mouse, Drop
    int32_t steps = 0;               // Wheel
    std::vector<std::string> paths;  // Drop (one or more), Capture (one)
};

inline constexpr size_t kScriptSizeLimit = 1 << 20;  // 1 MiB: 50,000 lines of 20 bytes

// Reads the script file at path into text. False with the reason ("is a folder, not a script
// file", "cannot be read (No such file or directory)" with the system's error, "is longer than
// 1048576 bytes, the most a script may hold") and text left empty.
bool ScriptReadFile(const char* path, std::string* text, std::string* reason);

// Where a line's comment starts: its first '#' outside a double-quoted word (a double quote
// opens one only at a word's start, and closes at the next), or the line's size where it has
// none. For a reader of script text that keeps lines whole (the soak's cycles).
size_t ScriptCommentStart(std::string_view line);

// Reads the word that starts at line[at], which is no blank, as the reader reads a line's
// words: one that opens with a double quote is the text up to the next ("at", "my shots/#1.png"),
// any other runs to the next blank. Returns where it ends, past its closing quote, or npos for
// a quote left open. For a reader of script text that keeps lines whole (the soak's cycles).
size_t ScriptReadWord(std::string_view line, size_t at, std::string* word);

// Parses a whole script. On a malformed line returns false with an error naming the line
// ("line 3: unknown key 'foo': at 3 key foo down") and leaves events empty. The script text
// the error quotes has its bytes that do not print escaped (MessagePrintable) and is cut to
// 160 bytes ("...").
bool ScriptParse(const std::string& text, std::vector<ScriptEvent>* events, std::string* error);
