// The headless input script: one timed event per line.
//
//   at N key NAME down|up          a physical key (escape, g, up, pageup, kp_plus, lctrl, ...)
//   at N mouse X Y                 move the pointer to client coordinates (X, Y)
//   at N button left|right|middle down|up
//   at N wheel STEPS               positive steps turn the wheel away from the user
//   at N drop X Y PATH...          drop files at client point (X, Y); "quoted paths" may
//                                  hold spaces
//   at N focus lost|gained
//   at N capture PATH              write the next presented frame to PATH (PNG)
//   at N quit                      post WM_CLOSE
//
// '#' starts a comment; blank lines are ignored. Events of frame N are delivered just
// before frame N runs, in file order.
#pragma once

#include <cstdint>
#include <string>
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

// Parses a whole script. On a malformed line returns false with an error naming the line
// ("line 3: unknown key 'foo': at 3 key foo down") and leaves events empty.
bool ScriptParse(const std::string& text, std::vector<ScriptEvent>* events, std::string* error);
