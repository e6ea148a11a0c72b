// TextTokenizer: reads a text file token by token for the floor loader.
//
// A token is a word (ASCII letters, digits and underscores), a double-quoted string, or
// one of the 17 symbol characters ! ( ) * + , - . / : ; [ \ ] ^ { }. Blanks (tab, line
// feed, carriage return, space) separate tokens; '@' and '\'' start a comment that runs
// to the end of the line (at most 511 characters after the comment character). Inside
// quotes, a doubled backslash is one backslash; a backslash before anything else is
// dropped together with the blanks and line ends that follow it (so a backslash at the
// end of a line joins it to the next); control characters, tab and line end included,
// are refused. Any other character outside quotes fails one advance without setting an
// error and is skipped.
//
// NextToken advances; the Read functions interpret the current token without advancing.
// Operations answer kStatusOk or kStatusEFail. A failure stores a negative error code,
// and while one is stored NextToken fails at once: TakeError hands the code out and
// clears it. A failed read leaves its output untouched; an empty current token (before
// the first advance, after a failed one, or the empty string "") makes every read fail
// with NoToken.
//
// The file opens through File in text mode ("r"), so names follow the path policy and a
// CR LF pair reads as one line feed. Numbers convert without regard to the process
// locale. ReadReal takes the longest leading decimal number of the token, with d or D as
// exponent letters like e and E and no hexadecimal form; a comma may stand for the
// decimal point in the check but ends the number ("1,5" reads 1.0); values beyond the
// double range read as ±infinity. ReadInt refuses values outside the 32-bit range.
#pragma once

#include <cstdint>
#include <string>

class File;

class TextTokenizer {
  public:
    // The stored error codes.
    enum Error : int {
        NoError = 0,
        ReadFailed = -1,  // a read or put-back failed other than at the end of the file,
                          // or a comment's rest of line is 512 characters or longer
        EndOfFile = -3,   // the file ended between tokens, at a comment character, or
                          // inside a quoted string
        WrongType = -4,   // the token does not have the form the read asks for
        OpenFailed = -5,  // the constructor could not open the file
        NoToken = -6,     // a read was asked while the current token is empty
        BadString = -7,   // a control character inside quotes
    };

    explicit TextTokenizer(const char* path);
    virtual ~TextTokenizer();
    TextTokenizer(const TextTokenizer&) = delete;
    TextTokenizer& operator=(const TextTokenizer&) = delete;

    uint32_t NextToken();

    uint32_t ReadInt(int& value);
    uint32_t ReadReal(double& value);
    uint32_t ReadString(std::string& value);
    // "1", "true", "TRUE" are true; "0", "false", "FALSE" are false.
    uint32_t ReadBool(bool& value);
    // A token of exactly one character.
    uint32_t ReadChar(char& value);
    // A letter or underscore, then identifier characters.
    uint32_t ReadIdentifier(std::string& value);
    // Only a symbol token (a quoted ":" is a string, not a symbol).
    uint32_t ReadSymbol(char& value);

    // Hands out the stored code and clears it; always kStatusOk.
    uint32_t TakeError(int& error);
    bool HasError() const { return error_ != NoError; }
    // Makes any set flag exactly true; always kStatusOk.
    static uint32_t NormalizeFlag(bool& flag);

    // The current token, as the reads see it.
    const std::string& Token() const { return token_; }
    bool TokenIsSymbol() const { return tokenIsSymbol_; }

    // A character kept as itself inside quotes: no control character, quote or backslash (a
    // backslash stands for itself doubled, or joins lines). Inline: the resources generator
    // asks it of the names it writes.
    static bool IsStringChar(unsigned char c) {
        return c >= 32 && c != 127 && c != '"' && c != '\\';
    }

  private:
    static bool IsBlank(unsigned char c);
    static bool IsCommentStart(unsigned char c);
    static bool IsIdentifierChar(unsigned char c);
    static bool IsSymbolChar(unsigned char c);

    bool GetChar(char& c);
    bool PutBack(char c);
    // The code of a read that failed: EndOfFile when the file is at its end.
    Error ReadFailure() const;
    uint32_t Fail(Error error);
    // The first check of every read: NoToken for an empty token.
    bool HasToken();

    uint32_t SkipBlanks();
    uint32_t SkipCommentLine();
    uint32_t ReadWord();
    uint32_t ReadQuotedString();

    File* file_ = nullptr;
    int error_ = NoError;
    std::string token_;
    bool tokenIsSymbol_ = false;
};
