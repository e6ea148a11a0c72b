#include "platform/win32/script.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>

#include "platform/win32/keymap.h"

namespace {

// Splits a line into words; "double quoted" words may hold spaces. False on an unclosed
// quote.
bool SplitWords(const std::string& line, std::vector<std::string>* words) {
    size_t i = 0;
    while (i < line.size()) {
        char c = line[i];
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
            continue;
        }
        std::string word;
        if (c == '"') {
            size_t close = line.find('"', i + 1);
            if (close == std::string::npos) {
                return false;
            }
            word = line.substr(i + 1, close - i - 1);
            i = close + 1;
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') {
                word.push_back(line[i++]);
            }
        }
        words->push_back(word);
    }
    return true;
}

bool ParseInteger(const std::string& word, int64_t low, int64_t high, int64_t* out) {
    if (word.empty()) {
        return false;
    }
    errno = 0;
    char* end = nullptr;
    long long value = std::strtoll(word.c_str(), &end, 10);
    if (errno != 0 || end == nullptr || *end != '\0' || value < low || value > high) {
        return false;
    }
    *out = value;
    return true;
}

constexpr int64_t kCoordinateLimit = 1 << 20;

bool ParsePoint(const std::string& x, const std::string& y, ScriptEvent* e) {
    int64_t px = 0, py = 0;
    if (!ParseInteger(x, -kCoordinateLimit, kCoordinateLimit, &px) ||
        !ParseInteger(y, -kCoordinateLimit, kCoordinateLimit, &py)) {
        return false;
    }
    e->x = static_cast<int32_t>(px);
    e->y = static_cast<int32_t>(py);
    return true;
}

// "down" or "up" into e->down.
bool ParseUpDown(const std::string& word, ScriptEvent* e) {
    e->down = word == "down";
    return word == "down" || word == "up";
}

// Parses the words after "at N"; returns an empty string or the problem.
std::string ParseCommand(const std::vector<std::string>& w, ScriptEvent* e) {
    const std::string& command = w[2];
    size_t argc = w.size() - 3;
    auto expect = [&](size_t n) { return argc == n; };
    int64_t value = 0;
    if (command == "key") {
        if (!expect(2)) {
            return "'key' takes a key name and down or up";
        }
        e->type = ScriptEvent::Type::Key;
        e->scanCode = KeyMapFromName(w[3].c_str());
        if (e->scanCode == 0) {
            return "unknown key '" + w[3] + "'";
        }
        if (!ParseUpDown(w[4], e)) {
            return "a key goes 'down' or 'up'";
        }
    } else if (command == "mouse") {
        if (!expect(2)) {
            return "'mouse' takes X and Y";
        }
        e->type = ScriptEvent::Type::Mouse;
        if (!ParsePoint(w[3], w[4], e)) {
            return "bad coordinates";
        }
    } else if (command == "button") {
        if (!expect(2)) {
            return "'button' takes left, right or middle and down or up";
        }
        e->type = ScriptEvent::Type::Button;
        if (w[3] == "left") {
            e->button = 0;
        } else if (w[3] == "right") {
            e->button = 1;
        } else if (w[3] == "middle") {
            e->button = 2;
        } else {
            return "unknown button '" + w[3] + "'";
        }
        if (!ParseUpDown(w[4], e)) {
            return "a button goes 'down' or 'up'";
        }
    } else if (command == "wheel") {
        if (!expect(1)) {
            return "'wheel' takes a number of steps";
        }
        e->type = ScriptEvent::Type::Wheel;
        if (!ParseInteger(w[3], -10000, 10000, &value)) {
            return "bad wheel steps '" + w[3] + "'";
        }
        e->steps = static_cast<int32_t>(value);
    } else if (command == "drop") {
        if (argc < 3) {
            return "'drop' takes X, Y and at least one path";
        }
        e->type = ScriptEvent::Type::Drop;
        if (!ParsePoint(w[3], w[4], e)) {
            return "bad coordinates";
        }
        e->paths.assign(w.begin() + 5, w.end());
    } else if (command == "focus") {
        if (!expect(1) || (w[3] != "lost" && w[3] != "gained")) {
            return "'focus' takes lost or gained";
        }
        e->type = ScriptEvent::Type::Focus;
        e->down = w[3] == "gained";
    } else if (command == "capture") {
        if (!expect(1)) {
            return "'capture' takes one path";
        }
        e->type = ScriptEvent::Type::Capture;
        e->paths.push_back(w[3]);
    } else if (command == "quit") {
        if (!expect(0)) {
            return "'quit' takes nothing";
        }
        e->type = ScriptEvent::Type::Quit;
    } else {
        return "unknown event '" + command + "'";
    }
    return std::string();
}

}  // namespace

bool ScriptParse(const std::string& text, std::vector<ScriptEvent>* events, std::string* error) {
    std::vector<ScriptEvent> parsed;
    size_t start = 0;
    uint32_t lineNumber = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(start, end - start);
        start = end + 1;
        ++lineNumber;
        std::string content = line.substr(0, line.find('#'));
        std::vector<std::string> words;
        std::string problem;
        if (!SplitWords(content, &words)) {
            problem = "unclosed quote";
        } else if (words.empty()) {
            continue;
        } else if (words.size() < 3 || words[0] != "at") {
            problem = "expected 'at N EVENT ...'";
        } else {
            ScriptEvent event;
            int64_t frame = 0;
            if (!ParseInteger(words[1], 0, std::numeric_limits<int64_t>::max(), &frame)) {
                problem = "bad frame number '" + words[1] + "'";
            } else {
                event.frame = static_cast<uint64_t>(frame);
                event.line = lineNumber;
                problem = ParseCommand(words, &event);
                if (problem.empty()) {
                    parsed.push_back(std::move(event));
                }
            }
        }
        if (!problem.empty()) {
            if (error != nullptr) {
                while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) {
                    line.pop_back();
                }
                *error = "line " + std::to_string(lineNumber) + ": " + problem + ": " + line;
            }
            events->clear();
            return false;
        }
        if (end == text.size()) {
            break;
        }
    }
    std::stable_sort(parsed.begin(), parsed.end(),
                     [](const ScriptEvent& a, const ScriptEvent& b) { return a.frame < b.frame; });
    *events = std::move(parsed);
    return true;
}
