// The program's lines on standard error during a soak run, in the soak's own voice.
//
//   {
//       ProgramLinesAsSoaks lines(&SessionEndSignal);
//       RunProgramInProcess(run, report);  // "korvel: shots/a.png: cannot be opened for
//   }                                      // writing (...)" reads "korvel_soak: shots/a.png: ..."
//
// The program says what went wrong with a file (a capture not written, a model that cannot be
// read) as "korvel: PATH: REASON" on standard error; inside the soak such a line reads
// "korvel_soak: PATH: REASON", since the run is the soak's. One line is left out: the
// program's count of script events not run, when a signal ended the run (SIGINT, SIGTERM,
// SIGHUP). The soak's script holds the events of every frame asked, and those a signal cut off
// are no failure of the soak's. Ended otherwise (a quit in the cycle, a non-finite value), the
// run fails and the count stays, as the soak's. Every other line (the soak's own, an
// assertion's) passes as it stands.
//
// Only what goes through the C library's stderr stream is seen, and only while the object
// lives, on any thread: it stands in for glibc's `stderr` (which glibc lets a program set),
// writing whole lines to descriptor 2. The sanitizers' reports, written to the descriptor, pass
// untouched. A line left unfinished is written out when the object ends. Where the stream
// cannot be made, the lines stay as the program writes them.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

// Writes the text to descriptor 2 itself, all of it (again where a signal cut a write short):
// past the C library's stream, which ProgramLinesAsSoaks stands in for and whose lock a hung
// thread may hold. A standard error that cannot be written cannot be told.
void WriteToStandardError(std::string_view text);

// The line (without its newline) as the soak gives it, in *soaks; false when it is left out.
// endedBySignal: a signal asked the run to end.
bool ProgramLineAsSoaks(std::string_view line, bool endedBySignal, std::string* soaks);

class ProgramLinesAsSoaks {
  public:
    // endSignal answers the signal that asked the run to end, or 0 (SessionEndSignal), asked
    // as each line is written.
    explicit ProgramLinesAsSoaks(int (*endSignal)());
    ~ProgramLinesAsSoaks();
    ProgramLinesAsSoaks(const ProgramLinesAsSoaks&) = delete;
    ProgramLinesAsSoaks& operator=(const ProgramLinesAsSoaks&) = delete;

  private:
    static ssize_t Write(void* cookie, const char* bytes, size_t size);
    void Say(std::string_view line) const;

    int (*endSignal_)();
    std::string pending_;  // the bytes of a line not finished yet
    FILE* stream_ = nullptr;
    FILE* saved_ = nullptr;
};
