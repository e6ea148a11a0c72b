// The program's lines on standard error about a file, and the text they quote.
//
//   MessageReportFile("shots/q.png", "cannot be opened for writing (No such file or directory)");
//   → "korvel: shots/q.png: cannot be opened for writing (No such file or directory)"
//   std::string shown = MessagePrintable(lineOfTheScript);  // "at 1 key \x1b down"
//   MessageBecause("cannot be read", ENOENT);  // "cannot be read (No such file or directory)"
//
// Text that comes from outside (a script, a path, a variable) may hold bytes that do not
// print or that a terminal takes as commands; quoted in a message, it goes through
// MessagePrintable, which writes every such byte as \xNN and leaves the rest as it stands
// (printable ASCII, the backslash included, and well-formed UTF-8 that prints).
#pragma once

#include <string>
#include <string_view>

// The text with every byte that does not print written as \xNN (two lowercase hex digits):
// the control characters (0x00-0x1F, 0x7F), bytes that are not well-formed UTF-8, and the
// sequences of the C1 controls and of the invisible marks (the byte-order mark, zero-width
// spaces and joiners, the direction marks, embeddings, overrides and isolates, the Arabic
// letter mark), every byte of them: a terminal would reorder or hide the text around them.
std::string MessagePrintable(std::string_view text);

// A reason with the system's error for it, in the one form every message gives it:
// "WHAT (the error's text)".
std::string MessageBecause(std::string_view what, int error);

// "korvel: PATH: REASON" on standard error, the path through MessagePrintable, flushed.
void MessageReportFile(std::string_view path, std::string_view reason);
