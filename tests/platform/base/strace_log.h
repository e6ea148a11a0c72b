// strace's log (-o FILE) read back as calls, for tests that fail or signal a program's system
// calls with strace's -e inject= and check where the injection landed.
//
//   std::vector<StraceCall> calls = StraceLogCalls(StraceLogLines(logPath));
//   calls[i].name == "openat", calls[i].args[1] == "\"/tmp/x/shot.png\"",
//   calls[i].result == "-1 EACCES (Permission denied) (INJECTED)", calls[i].injected
//
// A line is "name(arg, arg, ...) = result"; arguments are split at the commas outside quotes,
// brackets and braces, and kept as strace prints them (strings quoted and escaped, structures
// in braces, addresses as 0x...). Lines of signals ("--- SIGUSR1 {...} ---") and of the end
// ("+++ killed by SIGKILL +++") are not calls. With -f each line starts with the pid, which
// StraceLogLines leaves out.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

struct StraceCall {
    std::string name;
    std::vector<std::string> args;
    std::string result;     // "3", "-1 EEXIST (File exists)", "?" (the process ended in it)
    bool injected = false;  // strace failed it on purpose: "(INJECTED)"
    std::string line;
};

// The call on the line; false for the log's other lines.
inline bool StraceParseCall(const std::string& line, StraceCall* call) {
    const size_t open = line.find('(');
    if (open == std::string::npos || open == 0 || line.starts_with("---") ||
        line.starts_with("+++"))
        return false;
    *call = StraceCall{};
    call->name = line.substr(0, open);
    std::string arg;
    int depth = 0;
    bool quoted = false;
    size_t at = open + 1;
    for (; at < line.size(); ++at) {
        const char c = line[at];
        if (quoted) {
            arg += c;
            if (c == '\\' && at + 1 < line.size())
                arg += line[++at];
            else if (c == '"')
                quoted = false;
            continue;
        }
        if (c == ')' && depth == 0)
            break;
        if (c == ',' && depth == 0) {
            call->args.push_back(arg);
            arg.clear();
            if (at + 1 < line.size() && line[at + 1] == ' ')
                ++at;
            continue;
        }
        if (c == '"')
            quoted = true;
        else if (c == '(' || c == '[' || c == '{')
            ++depth;
        else if ((c == ')' || c == ']' || c == '}') && depth > 0)
            --depth;
        arg += c;
    }
    if (at >= line.size())
        return false;
    if (!arg.empty() || !call->args.empty())
        call->args.push_back(arg);
    const size_t equals = line.find(" = ", at);
    if (equals == std::string::npos)
        return false;
    call->result = line.substr(equals + 3);
    call->injected = call->result.ends_with("(INJECTED)");
    call->line = line;
    return true;
}

// The log's lines, each without the pid that -f puts in front of it; none when it cannot be
// read.
inline std::vector<std::string> StraceLogLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        const size_t digits = line.find_first_not_of("0123456789");
        if (digits != std::string::npos && digits > 0 && line[digits] == ' ')
            line.erase(0, line.find_first_not_of(' ', digits));
        lines.push_back(line);
    }
    return lines;
}

inline std::vector<StraceCall> StraceLogCalls(const std::vector<std::string>& lines) {
    std::vector<StraceCall> calls;
    StraceCall call;
    for (const std::string& line : lines) {
        if (StraceParseCall(line, &call))
            calls.push_back(call);
    }
    return calls;
}

// The call's return value, or -1 where it has none (it failed, or the process ended in it).
inline long StraceReturned(const StraceCall& call) {
    char* end = nullptr;
    const long value = std::strtol(call.result.c_str(), &end, 0);
    return end == call.result.c_str() ? -1 : value;
}

// strace's path on PATH, or "" when it is not installed.
inline std::string StraceFind() {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        const std::string candidate = (folder.empty() ? "." : folder) + "/strace";
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return "";
}
