/*
 * Loads chains, IK records and frame events from text, one token at a time. Each public reader
 * opens its own TextDataStream, reads a count, then fills one record per turn through the helpers,
 * which must ask for tokens in file order because the stream cannot step back. A helper returns
 * false at the first token that does not parse; the reader then stops, keeps the records already
 * finished and takes the failure line from the stream's current position.
 */
#include "zebanimation/text_data_readers.h"

#include <cstring>
#include <new>
#include <string_view>

#include "zebanimation/anim_track.h"
#include "zebanimation/animation_player.h"
#include "zebanimation/hash_name.h"

namespace {

// The fewest bytes a ".kbc" chain can take: three empty quoted names and a one-digit
// count, with nothing between them ("" "" "" 0 without the blanks).
constexpr uint64_t kMinKbcChainBytes = 7;
// The fewest bytes a ".kbc" value can take: a blank and a digit.
constexpr uint64_t kMinKbcValueBytes = 2;

bool ReadKbcChain(TextDataStream& stream, IkChainDef& chain) {
    int32_t valueCount = 0;
    // The sign is tested before the cast, since a negative count would turn into a huge unsigned
    // one. The product is taken in 64 bits so it cannot wrap: with 10 bytes left, 5 values pass (5
    // * 2 = 10) and 6 fail.
    if (!ReadQuotedString(stream, chain.name, sizeof(chain.name)) ||
        !ReadQuotedString(stream, chain.startBone, sizeof(chain.startBone)) ||
        !ReadQuotedString(stream, chain.endBone, sizeof(chain.endBone)) ||
        !stream.ReadInt(valueCount) || valueCount < 0 ||
        uint64_t(valueCount) * kMinKbcValueBytes > stream.RemainingBytes()) {
        return false;
    }
    std::unique_ptr<double[]> values;
    if (valueCount > 0) {
        // A failed allocation gives null here instead of throwing, so it ends the read like a bad
        // token.
        values.reset(new (std::nothrow) double[size_t(valueCount)]);
        if (values == nullptr) {
            return false;
        }
    }
    for (int32_t i = 0; i < valueCount; ++i) {
        float value = 0.0f;
        if (!stream.ReadFloat(value)) {
            return false;
        }
        // Each weight is parsed as a float and then widened, so it carries float precision only.
        values[i] = value;
    }
    // Values and their count are set together after the last number parsed, so a failed chain
    // never pairs a count with a missing array. Its names may already be filled in; ReadKbcFile
    // drops such a chain.
    chain.values = std::move(values);
    chain.valueCount = valueCount;
    return true;
}

// The mode words of ".ik" records.
struct IkModeWord {
    const char* word;
    IkTargetMode mode;
};
constexpr IkModeWord kIkModeWords[] = {
    {"TOGGLE", IkModeToggle},
    {"MESSAGE", IkModeMessage},
    {"INTERVAL", IkModeInterval},
};

// Going through a float lets "12.7" read as 12 and "-3.9" as -3. Whole numbers above 2^24 may be
// rounded: 16777217 comes out as 16777216.
bool ReadTruncatedInt(TextDataStream& stream, int32_t& value) {
    float number = 0.0f;
    if (!stream.ReadFloat(number)) {
        return false;
    }
    value = TruncateToInt32(number);
    return true;
}

bool ReadHashedName(TextDataStream& stream, uint32_t& hash) {
    char name[kLongNameCapacity];
    if (!ReadQuotedString(stream, name, sizeof(name))) {
        return false;
    }
    hash = HashName(name);
    return true;
}

// Words match exactly, case included. The caller passes a zeroed record, and only the union member
// of the matched mode is written.
bool ReadIkModeData(TextDataStream& stream, const char* word, IkTargetDef& record) {
    for (const IkModeWord& entry : kIkModeWords) {
        if (std::strcmp(word, entry.word) != 0) {
            continue;
        }
        record.mode = entry.mode;
        switch (entry.mode) {
            case IkModeInterval:
                for (int32_t& time : record.interval.times) {
                    if (!ReadTruncatedInt(stream, time)) {
                        return false;
                    }
                }
                return true;
            case IkModeMessage:
                // The && chain fixes the reading order and stops at the first failure. fadeState
                // and lastMessageTime are not in the file and stay zero.
                return ReadHashedName(stream, record.message.startMessageHash) &&
                       ReadTruncatedInt(stream, record.message.fadeInLength) &&
                       ReadHashedName(stream, record.message.stopMessageHash) &&
                       ReadTruncatedInt(stream, record.message.fadeOutLength);
            case IkModeToggle: {
                char onWord[kLongNameCapacity];
                if (!stream.ReadWord(onWord, sizeof(onWord))) {
                    return false;
                }
                record.toggle.on = std::strcmp(onWord, "ON") == 0 ? 1 : 0;
                return true;
            }
        }
    }
    // The zeroed mode equals IkModeToggle with on at 0, so an unknown word gives the same record
    // as TOGGLE followed by a word other than ON.
    return true;  // another word: no mode data
}

bool ReadIkRecord(TextDataStream& stream, IkTargetDef& record) {
    char word[kLongNameCapacity];
    // One buffer serves both words: ReadIkModeData is done with the mode word before the last
    // ReadWord overwrites it with the point word.
    if (!ReadHashedName(stream, record.chainHash) || !stream.ReadFloat(record.angle) ||
        !stream.ReadWord(word, sizeof(word)) || !ReadIkModeData(stream, word, record) ||
        !stream.ReadWord(word, sizeof(word))) {
        return false;
    }
    if (std::strcmp(word, "POINT3D") != 0) {
        return true;  // no point: a relative target at the origin
    }
    record.pointKind = 0;
    if (!stream.ReadFloat(record.point.x) || !stream.ReadFloat(record.point.y) ||
        !stream.ReadFloat(record.point.z) || !stream.ReadWord(word, sizeof(word))) {
        return false;
    }
    // This word is consumed whatever it says, so the next record starts after it.
    record.absolute = std::strcmp(word, "ABS") == 0 ? 1 : 0;
    return true;
}

}  // namespace

int32_t ReadKbcFile(const char* path, std::vector<IkChainDef>& chains, int32_t* declared,
                    int32_t* failedLine) {
    // Swapping with an empty vector frees the storage too, which clear() would not promise.
    std::vector<IkChainDef>().swap(chains);
    if (declared != nullptr) {
        *declared = 0;
    }
    if (failedLine != nullptr) {
        *failedLine = 0;
    }
    TextDataStream stream(path);
    if (!stream.IsOpen()) {
        return 0;
    }
    // Captures by reference, so it reports the line and chain count at the moment of failure.
    const auto fail = [&] {
        if (failedLine != nullptr) {
            *failedLine = stream.Line();
        }
        return static_cast<int32_t>(chains.size());
    };
    int32_t chainCount = 0;
    if (!stream.ReadInt(chainCount)) {
        return fail();
    }
    if (chainCount <= 0) {
        return 0;
    }
    // Stored before the size check, so a caller still learns the stated count when that check
    // rejects it.
    if (declared != nullptr) {
        *declared = chainCount;
    }
    // Must come before reserve: a count of 1000000 in a 100-byte file is refused here without
    // allocating.
    if (uint64_t(chainCount) * kMinKbcChainBytes > stream.RemainingBytes()) {
        return fail();
    }
    chains.reserve(size_t(chainCount));
    for (int32_t i = 0; i < chainCount; ++i) {
        IkChainDef chain;
        if (!ReadKbcChain(stream, chain)) {
            return fail();
        }
        chains.push_back(std::move(chain));
    }
    return static_cast<int32_t>(chains.size());
}

int32_t ReadIkFile(const char* path, IkTargetDef* records, int32_t& count) {
    count = 0;
    TextDataStream stream(path);
    if (!stream.IsOpen()) {
        return 0;
    }
    int32_t fileCount = 0;
    if (!stream.ReadInt(fileCount)) {
        return stream.Line();
    }
    // A file stating 20 records gives 16 here; the loop reads those and the check after it reports
    // the line where the 17th starts.
    const int32_t wanted = IkRecordCountIsKept(fileCount) ? fileCount : kMaxIkRecords;
    while (count < wanted) {
        IkTargetDef record;
        // Clears the padding and the unused union bytes as well as the fields.
        std::memset(&record, 0, sizeof(record));
        if (!ReadIkRecord(stream, record)) {
            return stream.Line();
        }
        // count moves on only after a complete record, so a partly read one never reaches the
        // caller's array.
        records[count++] = record;
    }
    if (!IkRecordCountIsKept(fileCount)) {
        // More records than there is room for: named by the line of the first not kept.
        stream.SkipBlanks();
        return stream.Line();
    }
    return 0;
}

int32_t ReadMessageFile(const char* path, AnimationPlayer* player, const ParamBlock* animation,
                        int32_t* failedLine) {
    if (failedLine != nullptr) {
        *failedLine = 0;
    }
    // Looked up before the file is opened, as events have nowhere to go without a track.
    AnimTrack* track = player != nullptr ? player->GetFirstTrack(animation) : nullptr;
    if (track == nullptr) {
        return 0;
    }
    TextDataStream stream(path);
    if (!stream.IsOpen()) {
        return 0;
    }
    int32_t eventCount = 0;
    if (!stream.ReadInt(eventCount)) {
        if (failedLine != nullptr) {
            *failedLine = stream.Line();
        }
        return 0;
    }
    int32_t added = 0;
    // added is both index and result: if the third event fails, the loop leaves it at 2.
    for (; added < eventCount; ++added) {
        char name[kShortNameCapacity];
        int32_t frame = 0;
        if (!ReadQuotedString(stream, name, sizeof(name)) || !stream.ExpectChar(':') ||
            !stream.ReadInt(frame)) {
            if (failedLine != nullptr) {
                *failedLine = stream.Line();
            }
            break;
        }
        // Events added before a later failure stay on the track.
        AddFrameEvent(track, HashName(name), frame);
    }
    return added;
}
