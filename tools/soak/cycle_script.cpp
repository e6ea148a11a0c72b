#include "tools/soak/cycle_script.h"

#include <charconv>
#include <functional>
#include <sstream>

#include "platform/base/message.h"
#include "platform/win32/script.h"

namespace {

struct TimedLine {
    bool timed = false;  // the line starts with "at N"
    uint64_t frame = 0;
    std::string rest;  // what follows the frame number, or the whole untimed line
};

// Strips the comment and surrounding blanks; false for a line left empty. The comment is the
// script reader's ('#' inside a quoted path is part of the path: "shots/#1.png").
bool Clean(std::string* line) {
    line->erase(ScriptCommentStart(*line));
    const size_t first = line->find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return false;
    const size_t last = line->find_last_not_of(" \t\r");
    *line = line->substr(first, last - first + 1);
    return true;
}

TimedLine Split(const std::string& line) {
    TimedLine timed;
    timed.rest = line;
    if (line.compare(0, 3, "at ") != 0)
        return timed;
    const size_t start = line.find_first_not_of(' ', 3);
    if (start == std::string::npos)
        return timed;
    const char* begin = line.data() + start;
    const char* end = line.data() + line.size();
    const auto [next, code] = std::from_chars(begin, end, timed.frame);
    if (code != std::errc() || next == begin || (next != end && *next != ' ' && *next != '\t'))
        return timed;
    timed.timed = true;
    timed.rest = std::string(next, end);
    return timed;
}

// Calls `emit` for every non-empty line of the script, in order.
void ForEachLine(const std::string& script, const std::function<void(const TimedLine&)>& emit) {
    std::istringstream lines(script);
    std::string line;
    while (std::getline(lines, line)) {
        if (Clean(&line))
            emit(Split(line));
    }
}

void Append(std::string* out, const TimedLine& line, uint64_t frame) {
    if (line.timed)
        *out += "at " + std::to_string(frame) + line.rest + "\n";
    else
        *out += line.rest + "\n";
}

}  // namespace

bool RepeatCycle(const std::string& cycle, uint64_t cycleFrames, uint64_t cycles, std::string* out,
                 std::string* error) {
    out->clear();
    bool fits = true;
    ForEachLine(cycle, [&](const TimedLine& line) {
        if (line.timed && line.frame >= cycleFrames && fits) {
            fits = false;
            *error = "the event '" +
                     MessagePrintable("at " + std::to_string(line.frame) + line.rest) +
                     "' lies outside a cycle of " + std::to_string(cycleFrames) + " frames";
        }
    });
    if (!fits)
        return false;
    for (uint64_t c = 0; c < cycles; ++c)
        ForEachLine(
            cycle, [&](const TimedLine& line) { Append(out, line, line.frame + c * cycleFrames); });
    return true;
}

bool RepeatCycleFile(const std::string& path, uint64_t cycleFrames, uint64_t cycles,
                     std::string* out, std::string* error) {
    std::string cycle, reason;
    if (!ScriptReadFile(path.c_str(), &cycle, &reason)) {
        *error = MessagePrintable(path) + ": " + reason;
        return false;
    }
    if (RepeatCycle(cycle, cycleFrames, cycles, out, error))
        return true;
    *error = MessagePrintable(path) + ": " + *error;
    return false;
}

std::string DivideFrames(const std::string& script, uint64_t divisor) {
    std::string out;
    ForEachLine(script, [&](const TimedLine& line) {
        Append(&out, line, divisor > 0 ? line.frame / divisor : line.frame);
    });
    return out;
}

std::string EventsBefore(const std::string& script, uint64_t frames) {
    std::string out;
    ForEachLine(script, [&](const TimedLine& line) {
        if (!line.timed || line.frame < frames)
            Append(&out, line, line.frame);
    });
    return out;
}
