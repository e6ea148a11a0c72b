/*
 * Turns a command line into values in the caller's variables, driven by a table of options that
 * the small builder functions fill. ProgramOptionsParse works in two stages: it checks the whole
 * line while collecting assignments, and runs them only when nothing was refused, so a bad line
 * leaves the targets untouched. The same table yields the usage line and the help text, whose
 * defaults are read from the targets. ProgramOptionsParseOrExit wraps the parse for a main
 * function, printing and ending the process unless the program is to run.
 */
#include "tools/options/program_options.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string_view>
#include <utility>

#include "platform/base/decimal_count.h"
#include "platform/base/file_paths.h"
#include "platform/base/message.h"
#include "platform/base/standard_streams.h"

namespace {

std::string Quoted(std::string_view text) {
    return '\'' + MessagePrintable(text) + '\'';
}

// The reason the value is refused for the option, or empty; on success `assign` writes it.
std::string CheckValue(const ProgramOption& option, const std::string& value,
                       std::function<void()>* assign) {
    switch (option.kind) {
        case OptionKind::Count: {
            // Parsed into a local, so the target keeps its value if a later argument is refused.
            // The assignment holds the count by value but the option by reference, so the option
            // must outlive it.
            uint64_t count = 0;
            std::string reason;
            if (!DecimalCountParse(value, option.low, option.high, option.unit, &count, &reason))
                return reason;
            *assign = [&option, count] { *option.count = count; };
            return {};
        }
        case OptionKind::Choice:
            // The match is exact, including case. The reason lists the accepted words, as in "is
            // not fast, slow or auto".
            if (std::find(option.choices.begin(), option.choices.end(), value) ==
                option.choices.end())
                return "is not " + ProgramOptionsWords(option.choices);
            *assign = [&option, value] { *option.text = value; };
            return {};
        case OptionKind::Path:
            // An argument such as "--out=" gets here with an empty value. The unit of a path
            // option is the kind of thing it names, which completes the message.
            if (value.empty())
                return "is empty, not a " + option.unit + " name";
            if (PlatformPathIsBlank(value))
                return "is blank, not a " + option.unit + " name";
            *assign = [&option, value] { *option.text = value; };
            return {};
    }
    // Reached only for a kind outside the cases above. The assignment is still unset then, but a
    // reason that is not empty makes the caller refuse before storing it.
    return "cannot be read";
}

std::string Usage(const ProgramOption& option) {
    const std::string written = option.name + " " + option.value;
    return option.required ? written : "[" + written + "]";
}

// What --help says of the option after its help: a count's range, whether it is required,
// its default; empty when there is nothing to say.
std::string Details(const ProgramOption& option) {
    std::vector<std::string> details;
    // The default is whatever the target holds at this moment, so the help has to be built before
    // any assignment runs.
    std::string fallback = option.text != nullptr ? *option.text : std::string();
    if (option.kind == OptionKind::Count) {
        details.push_back(std::to_string(option.low) + " to " + std::to_string(option.high) +
                          (option.unit.empty() ? "" : " " + option.unit));
        // The target of a count is read without a null check, so a count option needs a valid one
        // even for printing help.
        fallback = std::to_string(*option.count);
    }
    // A required option shows no default, as its initial value would not be used. An option with a
    // given flag shows none either.
    if (option.required)
        details.push_back("required");
    else if (option.given == nullptr && !fallback.empty())
        details.push_back("default " + fallback);
    std::string out;
    for (const std::string& detail : details)
        out += (out.empty() ? "" : "; ") + detail;
    // A count might end up as " (1 to 64 threads; default 8)".
    return out.empty() ? out : " (" + out + ")";
}

}  // namespace

// Only the address of the target is kept, so the variable must outlive the option, and its value
// at the time of the help is shown as the default.
ProgramOption OptionCount(std::string name, std::string value, std::string help, uint64_t low,
                          uint64_t high, std::string unit, uint64_t* target) {
    ProgramOption option;
    option.name = std::move(name);
    option.value = std::move(value);
    option.help = std::move(help);
    option.kind = OptionKind::Count;
    option.low = low;
    option.high = high;
    option.unit = std::move(unit);
    option.count = target;
    return option;
}

ProgramOption OptionChoice(std::string name, std::string help, std::vector<std::string> words,
                           std::string* target) {
    ProgramOption option;
    option.name = std::move(name);
    // Builds the placeholder from the words, "fast|slow" for two of them. This has to come before
    // the words are moved into the choices below.
    for (size_t i = 0; i < words.size(); ++i)
        option.value += (i == 0 ? "" : "|") + words[i];
    option.help = std::move(help);
    option.kind = OptionKind::Choice;
    option.choices = std::move(words);
    option.text = target;
    return option;
}

ProgramOption OptionPath(std::string name, std::string value, std::string help, std::string kind,
                         std::string* target) {
    ProgramOption option;
    option.name = std::move(name);
    option.value = std::move(value);
    option.help = std::move(help);
    option.kind = OptionKind::Path;
    option.unit = std::move(kind);
    option.text = target;
    return option;
}

// Takes an option and hands it back changed, so it can wrap a builder call or OptionGiven inside
// the table.
ProgramOption OptionRequired(ProgramOption option) {
    option.required = true;
    return option;
}

// The flag is set to true when the option appears and is not cleared otherwise, so the caller has
// to start it at false.
ProgramOption OptionGiven(ProgramOption option, bool* given) {
    option.given = given;
    return option;
}

ProgramOptionsOutcome ProgramOptionsParse(const ProgramCommandLine& line, int argc,
                                          const char* const* argv) {
    const std::string prefix = line.program + ": ";
    auto refuse = [&prefix](const std::string& why) {
        return ProgramOptionsOutcome{ProgramOptionsVerdict::Refused, prefix + why};
    };
    // --help wins over anything else on the line: it runs nothing.
    for (int i = 1; i < argc; ++i) {
        // The whole line is searched before anything is parsed, so --help works even after an
        // unknown option or in the place of a value. Index 0 is skipped as the program's own name.
        if (std::string_view(argv[i]) == "--help")
            return {ProgramOptionsVerdict::Help, ProgramOptionsHelp(line)};
    }
    // Filled side by side, one entry for each accepted argument; nothing reaches the caller's
    // variables until the loops below have passed.
    std::vector<std::function<void()>> assignments;
    std::vector<const ProgramOption*> given;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // True unless the argument starts with two dashes, so a stray word or a single-dash option
        // is refused here.
        if (argument.rfind("--", 0) != 0)
            return refuse("unexpected argument " + Quoted(argument));
        const size_t equals = argument.find('=');
        // Cut at the first equals sign, so "--out=a=b" has the name "--out" and the value "a=b".
        // With no sign, the substring is the whole argument.
        const std::string name = argument.substr(0, equals);
        const auto option =
            std::find_if(line.options.begin(), line.options.end(),
                         [&name](const ProgramOption& o) { return o.name == name; });
        if (option == line.options.end())
            return refuse("unknown option " + Quoted(name));
        std::string value;
        // Without an equals sign the next argument is the value and is skipped by the loop, unless
        // it starts with two dashes. A value like "--x" therefore has to be written "--out=--x",
        // while "-5" is accepted here and left to CheckValue.
        if (equals != std::string::npos) {
            value = argument.substr(equals + 1);
        } else if (i + 1 < argc && std::string_view(argv[i + 1]).rfind("--", 0) != 0) {
            value = argv[++i];
        } else {
            return refuse(name + " needs a value: " + name + " " + option->value);
        }
        std::function<void()> assign;
        const std::string reason = CheckValue(*option, value, &assign);
        if (!reason.empty())
            return refuse(name + " " + Quoted(value) + " " + reason);
        assignments.push_back(std::move(assign));
        // Points into the option table, which stays unchanged during the parse, so the required
        // check can compare addresses.
        given.push_back(&*option);
    }
    for (const ProgramOption& option : line.options) {
        if (option.required && std::find(given.begin(), given.end(), &option) == given.end())
            return refuse(option.name + " " + option.value + " is required");
    }
    // Run in the order of the command line: when an option is repeated, each value is checked and
    // the last one stays.
    for (const std::function<void()>& assign : assignments)
        assign();
    for (const ProgramOption* option : given) {
        if (option->given != nullptr)
            *option->given = true;
    }
    return {};
}

std::string ProgramOptionsUsage(const ProgramCommandLine& line) {
    std::string usage = "usage: " + line.program;
    for (const ProgramOption& option : line.options)
        usage += ' ' + Usage(option);
    if (!line.more.empty())
        usage += " " + line.more;
    return usage;
}

// One word stands alone, two become "a or b" and three "a, b or c". The first index is tested
// before the last so that a single word gets no "or".
std::string ProgramOptionsWords(const std::vector<std::string>& words) {
    std::string out;
    for (size_t i = 0; i < words.size(); ++i)
        out += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + words[i];
    return out;
}

std::string ProgramOptionsHelp(const ProgramCommandLine& line) {
    std::string help = ProgramOptionsUsage(line) + "\n";
    // A first pass finds the widest name and value, with 1 for the space between them, so the
    // second can pad each to that width without cutting any.
    size_t width = 0;
    for (const ProgramOption& option : line.options)
        width = std::max(width, option.name.size() + 1 + option.value.size());
    for (const ProgramOption& option : line.options) {
        std::string written = option.name + " " + option.value;
        written.resize(width, ' ');
        help += "  " + written + "  " + option.help + Details(option) + "\n";
    }
    return help + line.notes;
}

// Returns only when the program should run; the other two verdicts end the process.
void ProgramOptionsParseOrExit(const ProgramCommandLine& line, int argc, const char* const* argv) {
    const ProgramOptionsOutcome outcome = ProgramOptionsParse(line, argc, argv);
    switch (outcome.verdict) {
        case ProgramOptionsVerdict::Run:
            return;
        case ProgramOptionsVerdict::Help:
            StandardOutputWrite(outcome.text);
            // Help normally exits with 0, but output that could not be finished turns that into 1.
            std::exit(ProgramOutputFinish(line.program, 0));
        case ProgramOptionsVerdict::Refused:
            std::fprintf(stderr, "%s\n%s\n", outcome.text.c_str(),
                         ProgramOptionsUsage(line).c_str());
            std::fflush(stderr);
            // Status 2 keeps a refused command line apart from the 1 that stands for failed
            // output.
            std::exit(2);
    }
}

// Finishing the output is the first operand, so it happens whatever the status. A failure changes
// only a status of 0; an earlier error keeps its own number.
int ProgramOutputFinish(std::string_view program, int status) {
    return StandardOutputFinishOrSay(program) != 0 && status == 0 ? 1 : status;
}
