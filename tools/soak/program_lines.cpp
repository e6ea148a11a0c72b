#include "tools/soak/program_lines.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

constexpr std::string_view kProgramVoice = "korvel: ";
constexpr std::string_view kSoakVoice = "korvel_soak: ";

// Takes the text from the front of *rest when it is there.
bool Took(std::string_view* rest, std::string_view text) {
    if (!rest->starts_with(text))
        return false;
    rest->remove_prefix(text.size());
    return true;
}

// Takes one decimal number or more digits from the front of *rest.
bool TookDigits(std::string_view* rest) {
    size_t digits = 0;
    while (digits < rest->size() && (*rest)[digits] >= '0' && (*rest)[digits] <= '9')
        ++digits;
    rest->remove_prefix(digits);
    return digits > 0;
}

// "N script event(s) at or after frame F was/were not run", as the session ends a run whose
// script had events left.
bool CountsEventsNotRun(std::string_view said) {
    if (!TookDigits(&said) || !Took(&said, " script event"))
        return false;
    Took(&said, "s");
    return Took(&said, " at or after frame ") && TookDigits(&said) &&
           (said == " was not run" || said == " were not run");
}

}  // namespace

void WriteToStandardError(std::string_view text) {
    while (!text.empty()) {
        const ssize_t wrote = write(STDERR_FILENO, text.data(), text.size());
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return;
        text.remove_prefix(static_cast<size_t>(wrote));
    }
}

bool ProgramLineAsSoaks(std::string_view line, bool endedBySignal, std::string* soaks) {
    std::string_view said = line;
    if (!Took(&said, kProgramVoice)) {
        *soaks = std::string(line);
        return true;
    }
    if (endedBySignal && CountsEventsNotRun(said))
        return false;
    *soaks = std::string(kSoakVoice) + std::string(said);
    return true;
}

ProgramLinesAsSoaks::ProgramLinesAsSoaks(int (*endSignal)()) : endSignal_(endSignal) {
    cookie_io_functions_t functions{};
    functions.write = &ProgramLinesAsSoaks::Write;
    stream_ = fopencookie(this, "w", functions);
    if (stream_ == nullptr)
        return;
    std::fflush(stderr);
    saved_ = stderr;
    stderr = stream_;
}

ProgramLinesAsSoaks::~ProgramLinesAsSoaks() {
    if (stream_ == nullptr)
        return;
    stderr = saved_;
    std::fclose(stream_);  // writes out what the stream holds
    if (!pending_.empty())
        Say(pending_);
}

ssize_t ProgramLinesAsSoaks::Write(void* cookie, const char* bytes, size_t size) {
    // Called with the stream locked: one thread at a time.
    auto* self = static_cast<ProgramLinesAsSoaks*>(cookie);
    self->pending_.append(bytes, size);
    size_t start = 0;
    for (size_t end = self->pending_.find('\n'); end != std::string::npos;
         end = self->pending_.find('\n', start)) {
        self->Say(std::string_view(self->pending_).substr(start, end - start));
        start = end + 1;
    }
    self->pending_.erase(0, start);
    // Everything taken: a standard error that cannot be written cannot be told.
    return static_cast<ssize_t>(size);
}

void ProgramLinesAsSoaks::Say(std::string_view line) const {
    std::string soaks;
    if (!ProgramLineAsSoaks(line, endSignal_() != 0, &soaks))
        return;
    soaks += '\n';
    WriteToStandardError(soaks);
}
