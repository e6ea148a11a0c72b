/*
 * Turns the text of an input script into ScriptEvents ordered by frame, and loads such text from
 * disk within a size bound. ScriptParse cuts the text into lines, SplitWords cuts a line into
 * words with ScriptCommentStart and ScriptReadWord, and ParseCommand fills one event from those
 * words. A problem travels back up as a string, empty for success, and the first one ends the
 * parse with no events kept. The session calls ScriptReadFile first and passes its text to
 * ScriptParse; the two share nothing but that text.
 */
#include "platform/win32/script.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/base/decimal_count.h"
#include "platform/base/file_paths.h"
#include "platform/base/message.h"
#include "platform/win32/keymap.h"

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Splits a line into words up to its comment (ScriptCommentStart); "double quoted" words may
// hold spaces and '#'. False on an unclosed quote.
bool SplitWords(const std::string& text, std::vector<std::string>* words) {
    // The comment goes first because ScriptReadWord does not look for '#'. With an unclosed quote
    // the whole line is kept, so the loop below meets that quote and refuses the line even if a
    // '#' follows it.
    const std::string line = text.substr(0, ScriptCommentStart(text));
    size_t i = 0;
    while (i < line.size()) {
        char c = line[i];
        // '\r' counts as a blank, so a line ending in CR LF gives the same words as one ending in
        // LF.
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
            continue;
        }
        std::string word;
        // line[i] is no blank here, so the word takes at least one character and the loop always
        // advances. An empty quoted word ("") is still pushed and counts as an argument.
        i = ScriptReadWord(line, i, &word);
        if (i == std::string::npos) {
            return false;
        }
        words->push_back(word);
    }
    return true;
}

// Script text as a message quotes it: cut to kShownLimit bytes (at a character's start) and
// its bytes that do not print escaped.
constexpr size_t kShownLimit = 160;

std::string Shown(const std::string& text) {
    if (text.size() <= kShownLimit) {
        return MessagePrintable(text);
    }
    size_t cut = kShownLimit;
    // text[cut] is the first byte left out. If it is a UTF-8 continuation byte (10xxxxxx), the cut
    // would split a character, so it moves back to the lead byte: a two-byte character at 159 and
    // 160 gives a cut of 159 and is dropped whole.
    while (cut > 0 && (static_cast<uint8_t>(text[cut]) & 0xC0u) == 0x80u) {
        --cut;
    }
    return MessagePrintable(std::string_view(text).substr(0, cut)) + "...";
}

// Why a quoted path names no file, or null: empty, or blanks alone (no name a file could
// usefully have, refused as KORVEL_CAPTURE of blanks is).
const char* PathProblem(const std::string& path) {
    if (path.empty()) {
        return "an empty path";
    }
    if (PlatformPathIsBlank(path)) {
        return "a path of blanks alone";
    }
    return nullptr;
}

// Accepts the word only if strtoll consumes it to its end and the value lies in low..high, both
// included: "12x" stops at 'x' and is refused. A leading sign is allowed, and *out is untouched on
// failure.
bool ParseInteger(const std::string& word, int64_t low, int64_t high, int64_t* out) {
    if (word.empty()) {
        return false;
    }
    // strtoll sets errno on overflow but does not clear it on success, so a stale error would
    // refuse a good number.
    errno = 0;
    char* end = nullptr;
    long long value = std::strtoll(word.c_str(), &end, 10);
    if (errno != 0 || end == nullptr || *end != '\0' || value < low || value > high) {
        return false;
    }
    *out = value;
    return true;
}

// 1048576 either way, which keeps the casts to int32_t in ParsePoint lossless.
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
    // ScriptParse has checked that there are at least three words, so w[2] exists and the
    // subtraction below cannot wrap. Arguments start at w[3], and each branch checks argc before
    // it indexes them.
    const std::string& command = w[2];
    size_t argc = w.size() - 3;
    auto expect = [&](size_t n) { return argc == n; };
    int64_t value = 0;
    if (command == "key") {
        if (!expect(2)) {
            return "'key' takes a key name and down or up";
        }
        e->type = ScriptEvent::Type::Key;
        // A scan code of 0 stands for a name the key map does not know.
        e->scanCode = KeyMapFromName(w[3].c_str());
        if (e->scanCode == 0) {
            return "unknown key '" + Shown(w[3]) + "'";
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
            return "unknown button '" + Shown(w[3]) + "'";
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
            return "bad wheel steps '" + Shown(w[3]) + "'";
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
        // Skips "at", N, "drop", X and Y. "at 5 drop 10 20 a.png b.png" has seven words, so argc
        // is 4 and the paths are a.png and b.png.
        e->paths.assign(w.begin() + 5, w.end());
        for (const std::string& path : e->paths) {
            if (const char* problem = PathProblem(path)) {
                return problem;
            }
        }
    } else if (command == "focus") {
        // The count is tested first, so w[3] is read only when it exists.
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
        if (const char* problem = PathProblem(w[3])) {
            return problem;
        }
        e->paths.push_back(w[3]);
    } else if (command == "quit") {
        if (!expect(0)) {
            return "'quit' takes nothing";
        }
        e->type = ScriptEvent::Type::Quit;
    } else {
        return "unknown event '" + Shown(command) + "'";
    }
    return std::string();
}

}  // namespace

// Must find word starts just where SplitWords and ScriptReadWord do, or a '#' would be judged
// differently from the words around it. A quote inside a word is an ordinary character: in ab"c#d
// the comment starts at 4, while in "a#b" there is none.
size_t ScriptCommentStart(std::string_view line) {
    bool wordStart = true;  // a double quote opens a quoted word only at a word's start
    size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        if (c == '#') {
            return i;
        }
        if (c == ' ' || c == '\t' || c == '\r') {
            wordStart = true;
            ++i;
        } else if (c == '"' && wordStart) {
            const size_t close = line.find('"', i + 1);
            if (close == std::string_view::npos) {
                return line.size();  // an unclosed quote: the words' reader refuses the line
            }
            i = close + 1;  // what follows the closing quote starts a word of its own
        } else {
            wordStart = false;
            ++i;
        }
    }
    return line.size();
}

// Reads line[at] unchecked, so at must be below line.size(). The word is assigned only when the
// read succeeds.
size_t ScriptReadWord(std::string_view line, size_t at, std::string* word) {
    if (line[at] == '"') {
        const size_t close = line.find('"', at + 1);
        if (close == std::string_view::npos) {
            return std::string_view::npos;
        }
        word->assign(line.substr(at + 1, close - at - 1));
        return close + 1;
    }
    // With no blank left, find_first_of gives npos, the largest size_t, and min turns it into the
    // line's end.
    const size_t end = std::min(line.find_first_of(" \t\r", at), line.size());
    word->assign(line.substr(at, end - at));
    return end;
}

bool ScriptParse(const std::string& text, std::vector<ScriptEvent>* events, std::string* error) {
    std::vector<ScriptEvent> parsed;
    // A UTF-8 byte-order mark, which some editors write first, is not part of line 1.
    size_t start = text.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
    uint32_t lineNumber = 0;
    // Text that is empty or ends in '\n' gives one last empty line at start == size, which is
    // skipped. After the last line start is past the size, so the 'continue' for blank lines ends
    // the loop too.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(start, end - start);
        start = end + 1;
        ++lineNumber;
        std::vector<std::string> words;
        std::string problem;
        if (!SplitWords(line, &words)) {
            problem = "unclosed quote";
        } else if (words.empty()) {
            // The line number has already advanced, so blank and comment lines count in the
            // numbers that errors show.
            continue;
        } else if (words.size() < 3 || words[0] != "at") {
            problem = "expected 'at N EVENT ...'";
        } else {
            ScriptEvent event;
            // Read as KORVEL_FRAMES is, to the same largest count: digits alone.
            std::string reason;
            if (!DecimalCountParse(words[1], 0, UINT64_MAX, "frames", &event.frame, &reason)) {
                problem = "bad frame number '" + Shown(words[1]) + "'";
            } else {
                event.line = lineNumber;
                problem = ParseCommand(words, &event);
                if (problem.empty()) {
                    parsed.push_back(std::move(event));
                }
            }
        }
        if (!problem.empty()) {
            if (error != nullptr) {
                // Trims the quoted line's end, so that the '\r' of a CR LF file does not show up
                // in the message.
                while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) {
                    line.pop_back();
                }
                *error = "line " + std::to_string(lineNumber) + ": " + problem + ": " + Shown(line);
            }
            events->clear();
            return false;
        }
        if (end == text.size()) {
            break;
        }
    }
    // The sort must be stable: a key's down and up in one frame have to stay in file order. Frames
    // 5, 2, 5 become 2, 5, 5 with the two 5s as written. EndSession also relies on the order when
    // it names the first event not run by its frame.
    std::stable_sort(parsed.begin(), parsed.end(),
                     [](const ScriptEvent& a, const ScriptEvent& b) { return a.frame < b.frame; });
    *events = std::move(parsed);
    return true;
}

bool ScriptReadFile(const char* path, std::string* text, std::string* reason) {
    text->clear();
    std::error_code status;
    // On Linux fopen can open a folder for reading and only the read fails, so folders are caught
    // here. A path that cannot be examined gives false without throwing, and fopen then supplies
    // the reason.
    if (std::filesystem::is_directory(path, status)) {
        *reason = "is a folder, not a script file";
        return false;
    }
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        *reason = MessageBecause("cannot be read", errno);
        return false;
    }
    // At most one byte past the limit, whatever the file is: /dev/zero or a pipe that never
    // ends is refused as soon as it has given that much. Read in chunks, so that a script of
    // a few lines holds no more than it is.
    std::string read;
    char chunk[64 * 1024];
    int error = 0;
    while (read.size() <= kScriptSizeLimit) {
        // Never 0 inside the loop. After 16 full chunks (1048576 bytes) it asks for 1 byte more:
        // getting it proves the file too long, getting none accepts a file of exactly the limit.
        const size_t want = std::min(sizeof(chunk), kScriptSizeLimit + 1 - read.size());
        const size_t got = std::fread(chunk, 1, want, file);
        if (got == 0) {
            // A read of 0 means the end or an error, which ferror tells apart. errno is saved now
            // because fclose may change it.
            error = std::ferror(file) != 0 ? errno : 0;
            break;
        }
        read.append(chunk, got);
    }
    std::fclose(file);
    if (error != 0) {
        *reason = MessageBecause("cannot be read", error);
        return false;
    }
    if (read.size() > kScriptSizeLimit) {
        *reason = "is longer than " + std::to_string(kScriptSizeLimit) +
                  " bytes, the most a script may hold";
        return false;
    }
    *text = std::move(read);
    return true;
}
