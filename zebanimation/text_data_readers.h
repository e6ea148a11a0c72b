// The three small text formats of the character: ".kbc" IK chain definitions, ".ik" IK
// target records and ".msg" frame events; and TextDataStream, the formatted input they
// are read with.
//
// TextDataStream opens a file through File in text mode ("r"), so names follow the path
// policy and a CR LF pair reads as one line feed. Its reads follow the C runtime's
// formatted input in the C locale, whatever the process locale is:
//   ReadInt      "%d": blanks skipped, an optional sign and at least one digit; a value
//                outside the 32-bit range fails.
//   ReadFloat    "%f": blanks skipped, an optional sign, digits with an optional point
//                and an optional exponent (at least one digit in all); at most 63
//                characters; a value beyond the float range fails (one too small
//                for it reads as 0 or a denormal).
//   ReadWord     "%s": blanks skipped, then the run of non-blank characters; a word
//                longer than capacity − 1 fails.
//   ExpectChar   " c": blanks skipped, then the character c, or failure.
//   ReadQuotedString(stream, buffer, capacity): skips everything up to a double quote
//                and copies what follows up to the next one (blanks and line breaks
//                included, no escapes). The end of the file before either quote, or a
//                text longer than capacity − 1, fails.
// A failed read leaves the stream wherever it stopped; the readers end there. Blanks are
// space, tab, line feed, vertical tab, form feed and carriage return.
//
// The readers. A failed or truncated record ends the read; the complete records before
// it are kept and the count says how many. Every record starts zeroed. A name longer
// than its buffer fails its record, and so does a file stating more records than a reader
// keeps: never a success with less than the file holds. A missing file reads nothing.
//   ReadKbcFile(path, chains, declared, failedLine) → chain count. The previous chains are
//     released. The file holds a chain count n, then per chain three quoted names (chain,
//     start bone, end bone; at most 63 characters each), a value count m and m numbers (the
//     per-joint weights, joint 0 at the start bone). A count that is negative, or larger
//     than the rest of the file could hold, reads nothing further: n fails the whole file,
//     m its chain. Nothing is allocated for a count before it has passed that check.
//     *declared (when given) := n as the file states it (0 when it states none above 0),
//     so that a caller sees a file cut short or damaged after its first chains;
//     *failedLine (when given) := the line on which a failed count or chain stopped the
//     read, as ReadIkFile names it, 0 when every chain stated was read (or none was).
//   ReadIkFile(path, records, count) → 0, or the line of the failure. count := the
//     records read into records, which has room for kMaxIkRecords. When the count or a
//     record fails, the result is the line (from 1) on which the read stopped, so a number
//     beyond the float range is named by its own line; a file stating more records than
//     kMaxIkRecords fails on the line where the first record not kept starts, the records
//     before it read. It is 0 when every record was read or the file is missing. A record
//     is a quoted chain name (≤ 255 characters), an angle, a mode
//     word with its data
//       INTERVAL t0 t1 t2 t3          (numbers, truncated toward zero)
//       MESSAGE "start" fadeIn "stop" fadeOut   (lengths truncated toward zero)
//       TOGGLE word                   (on when the word is exactly "ON")
//       any other word                (no data)
//     and a point word: POINT3D x y z word (absolute when the last word is exactly "ABS")
//     or any other word (no point: a relative target at (0, 0, 0)). Words are at most
//     255 characters.
//   ReadMessageFile(path, player, animation, failedLine) → events added. The events go to
//     the first track of the animation in the player; without one nothing is read. The
//     file holds a count, then per event a quoted name (≤ 63 characters), a colon and a
//     frame; each becomes AddFrameEvent(track, HashName(name), frame), so it fires as the
//     message whose id is the name's hash. *failedLine (when given) := the line on which
//     a failed count or event stopped the read, as ReadIkFile names it; 0 when every
//     event was read, the file is missing or there is no track.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <type_traits>
#include <vector>

#include "zeblibs/3d/vector3.h"

class AnimationPlayer;
class File;
struct ParamBlock;

class TextDataStream {
  public:
    explicit TextDataStream(const char* path);
    ~TextDataStream();
    TextDataStream(const TextDataStream&) = delete;
    TextDataStream& operator=(const TextDataStream&) = delete;

    bool IsOpen() const { return file_ != nullptr; }
    // Bytes of the file not yet read: an upper bound on what any count can still cover.
    uint64_t RemainingBytes() const;
    // The line (from 1) of the next character: one more than the line feeds read.
    int32_t Line() const { return line_; }

    bool ReadInt(int32_t& value);
    bool ReadFloat(float& value);
    bool ReadWord(char* buffer, size_t capacity);
    bool ExpectChar(char expected);
    // Skips blanks: Line() is then the line of the next character.
    void SkipBlanks();

    // The next character, -1 at the end of the file; Take consumes it.
    int Peek();
    int Take();

  private:
    static constexpr int kNone = -2;

    File* file_ = nullptr;
    uint64_t size_ = 0;
    uint64_t consumed_ = 0;
    int32_t line_ = 1;
    int lookahead_ = kNone;
};

bool ReadQuotedString(TextDataStream& stream, char* buffer, size_t capacity);

// Name buffers: 63 characters in ".kbc" and ".msg" names, 255 in ".ik" names and words.
inline constexpr size_t kShortNameCapacity = 64;
inline constexpr size_t kLongNameCapacity = 256;
inline constexpr int32_t kMaxIkRecords = 16;

// The rules the readers apply, inline so that the resources generator, which writes these
// files without linking this library, asks them of what it writes.
// A name or word of that many characters fits a buffer of that capacity (its NUL included).
inline constexpr bool TextDataNameFits(size_t length, size_t capacity) {
    return length < capacity;
}
// A quoted name reads back as itself: it fits, and holds no quote (which would end it).
inline bool TextDataQuotedNameReadsBack(std::string_view name, size_t capacity) {
    return TextDataNameFits(name.size(), capacity) && name.find('"') == std::string_view::npos;
}
// An ".ik" file's record count that ReadIkFile keeps whole.
inline constexpr bool IkRecordCountIsKept(int64_t count) {
    return count <= kMaxIkRecords;
}

struct IkChainDef {
    char name[kShortNameCapacity] = {};
    char startBone[kShortNameCapacity] = {};
    char endBone[kShortNameCapacity] = {};
    std::unique_ptr<double[]> values;  // valueCount weights; null when there are none
    int32_t valueCount = 0;
};

int32_t ReadKbcFile(const char* path, std::vector<IkChainDef>& chains, int32_t* declared = nullptr,
                    int32_t* failedLine = nullptr);

enum IkTargetMode : uint32_t {
    IkModeToggle = 0,
    IkModeMessage = 1,
    IkModeInterval = 2,
};

// The mode data of an IkTargetDef, at its offset 8.
struct IkToggleData {
    uint8_t on;
    uint8_t unused[23];
};
struct IkMessageData {
    uint32_t fadeState;  // set at run time: 1 fading in, 2 held, 3 fading out, 4 done
    int32_t lastMessageTime;
    uint32_t startMessageHash;
    int32_t fadeInLength;
    uint32_t stopMessageHash;
    int32_t fadeOutLength;
};
struct IkIntervalData {
    int32_t times[4];
};

// One ".ik" record, also the 56-byte payload of an IK target block.
struct IkTargetDef {
    uint32_t chainHash;
    uint32_t mode;  // IkTargetMode
    union {
        IkToggleData toggle;
        IkMessageData message;
        IkIntervalData interval;
    };
    uint32_t pointKind;  // 0: the point below was given
    Vector3 point;
    uint8_t absolute;
    float angle;
};

static_assert(sizeof(IkTargetDef) == 56 && std::is_trivially_copyable_v<IkTargetDef>);
static_assert(offsetof(IkTargetDef, chainHash) == 0 && offsetof(IkTargetDef, mode) == 4);
static_assert(offsetof(IkTargetDef, toggle.on) == 8);
static_assert(offsetof(IkTargetDef, message.fadeState) == 8 &&
              offsetof(IkTargetDef, message.lastMessageTime) == 12 &&
              offsetof(IkTargetDef, message.startMessageHash) == 16 &&
              offsetof(IkTargetDef, message.fadeInLength) == 20 &&
              offsetof(IkTargetDef, message.stopMessageHash) == 24 &&
              offsetof(IkTargetDef, message.fadeOutLength) == 28);
static_assert(offsetof(IkTargetDef, interval.times) == 8 && sizeof(IkIntervalData) == 16);
static_assert(offsetof(IkTargetDef, pointKind) == 32 && offsetof(IkTargetDef, point) == 36 &&
              offsetof(IkTargetDef, absolute) == 48 && offsetof(IkTargetDef, angle) == 52);

int32_t ReadIkFile(const char* path, IkTargetDef* records, int32_t& count);

int32_t ReadMessageFile(const char* path, AnimationPlayer* player, const ParamBlock* animation,
                        int32_t* failedLine = nullptr);
