#include "tools/soak/cycle_script.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <sstream>
#include <string_view>
#include <vector>

#include "platform/base/message.h"
#include "platform/win32/script.h"

namespace {

// Skipped before line 1, as the script reader skips it: a cycle saved by an editor that writes
// one is the same cycle.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// What separates a line's words, for the script reader as here: "at\t5" is an event too.
constexpr const char* kBlanks = " \t\r";

struct TimedLine {
    bool timed = false;  // the line starts with "at N"
    uint64_t frame = 0;
    std::string rest;  // the words after the frame number, or the whole untimed line
};

// Strips the comment and surrounding blanks; false for a line left empty. The comment is the
// script reader's ('#' inside a quoted path is part of the path: "shots/#1.png").
bool Clean(std::string* line) {
    line->erase(ScriptCommentStart(*line));
    const size_t first = line->find_first_not_of(kBlanks);
    if (first == std::string::npos)
        return false;
    const size_t last = line->find_last_not_of(kBlanks);
    *line = line->substr(first, last - first + 1);
    return true;
}

// "at" and the frame number are read as the script reader reads its words, a quoted one
// ("at" 5, at "5") among them: every line it takes as an event is re-timed.
TimedLine Split(const std::string& line) {
    TimedLine timed;
    timed.rest = line;
    std::string at, frame;
    size_t end = ScriptReadWord(line, 0, &at);
    if (end == std::string::npos || at != "at")
        return timed;
    const size_t start = line.find_first_not_of(kBlanks, end);
    if (start == std::string::npos)
        return timed;
    end = ScriptReadWord(line, start, &frame);
    if (end == std::string::npos)
        return timed;
    const char* last = frame.data() + frame.size();
    const auto [next, code] = std::from_chars(frame.data(), last, timed.frame);
    if (code != std::errc() || next != last)
        return timed;
    timed.timed = true;
    timed.rest = line.substr(std::min(line.find_first_not_of(kBlanks, end), line.size()));
    return timed;
}

// Calls `emit` for every non-empty line of the script, in order.
void ForEachLine(const std::string& script, const std::function<void(const TimedLine&)>& emit) {
    std::istringstream lines(
        script.starts_with(kByteOrderMark) ? script.substr(kByteOrderMark.size()) : script);
    std::string line;
    while (std::getline(lines, line)) {
        if (Clean(&line))
            emit(Split(line));
    }
}

void Append(std::string* out, const TimedLine& line, uint64_t frame) {
    if (line.timed) {
        *out += "at ";
        *out += std::to_string(frame);
        if (!line.rest.empty())
            *out += ' ';
    }
    *out += line.rest;
    *out += '\n';
}

// Line `number` (from 1) of the script as the reader counts its lines, its comment and
// surrounding blanks left out.
std::string LineAt(const std::string& script, uint32_t number) {
    std::istringstream lines(
        script.starts_with(kByteOrderMark) ? script.substr(kByteOrderMark.size()) : script);
    std::string line;
    for (uint32_t at = 0; at < number; ++at)
        std::getline(lines, line);
    Clean(&line);
    return line;
}

}  // namespace

bool RepeatCycle(const std::string& cycle, uint64_t cycleFrames, uint64_t cycles, std::string* out,
                 std::string* error) {
    out->clear();
    // Read whole by the program's own reader before anything is repeated: a line the run would
    // refuse is refused here, in the reader's words, with its line in the cycle's own text.
    std::vector<ScriptEvent> events;
    if (!ScriptParse(cycle, &events, error))
        return false;
    const ScriptEvent* late = nullptr;  // the first past the cycle, in the file's order
    for (const ScriptEvent& event : events) {
        if (event.frame >= cycleFrames && (late == nullptr || event.line < late->line))
            late = &event;
    }
    if (late != nullptr) {
        *error = "line " + std::to_string(late->line) + ": the event '" +
                 MessagePrintable(LineAt(cycle, late->line)) + "' lies outside a cycle of " +
                 std::to_string(cycleFrames) + " frames";
        return false;
    }
    // The cycle's lines read once, then written out for every cycle.
    std::vector<TimedLine> lines;
    ForEachLine(cycle, [&](const TimedLine& line) { lines.push_back(line); });
    for (uint64_t c = 0; c < cycles; ++c) {
        for (const TimedLine& line : lines)
            Append(out, line, line.frame + c * cycleFrames);
    }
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
