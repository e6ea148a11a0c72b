// Reading a ".FLR" file into the floor (the format is described in floor.h).
#include <string>

#include "app/datafiles/error_code.h"
#include "app/navigation/floor.h"
#include "app/navigation/text_tokenizer.h"
#include "platform/base/finite_reals.h"

namespace {

enum class FieldType { Real, Integer, Name };

struct FieldSpec {
    const char* key;
    FieldType type;
};

// The values of one record, by field position.
struct RecordValues {
    double real[3];
    int integer[3];
};

// A value read as a double is taken only when it is a number and its float is finite.
bool ToFiniteFloat(double value, float& out) {
    if (!RealFitsFloat(value)) {
        return false;
    }
    out = static_cast<float>(value);
    return true;
}

uint32_t ApplyVertex(Floor& floor, const RecordValues& v) {
    float x, y, z;
    if (!ToFiniteFloat(v.real[0], x) || !ToFiniteFloat(v.real[1], y) ||
        !ToFiniteFloat(v.real[2], z)) {
        return kStatusEFail;
    }
    return floor.AddVertex(x, y, z);
}

uint32_t ApplyFace(Floor& floor, const RecordValues& v) {
    return floor.AddFace(v.integer[0], v.integer[1], v.integer[2]);
}

uint32_t ApplyLandmark(Floor& floor, const RecordValues& v) {
    float x, y;
    if (!ToFiniteFloat(v.real[0], x) || !ToFiniteFloat(v.real[1], y)) {
        return kStatusEFail;
    }
    return floor.AddLandmark(Vector2(x, y));
}

uint32_t ApplySegment(Floor& floor, const RecordValues& v) {
    return floor.AddSegment(v.integer[0], v.integer[1]);
}

struct SectionSpec {
    const char* countKey;
    int fieldCount;
    FieldSpec fields[3];
    uint32_t (*apply)(Floor&, const RecordValues&);
};

// The four sections, in file order.
constexpr SectionSpec kSections[] = {
    {"Num vertices",
     3,
     {{"x", FieldType::Real}, {"y", FieldType::Real}, {"z", FieldType::Real}},
     ApplyVertex},
    {"Num faces",
     3,
     {{"A", FieldType::Integer}, {"B", FieldType::Integer}, {"C", FieldType::Integer}},
     ApplyFace},
    {"Num landmarks",
     3,
     {{"x", FieldType::Real}, {"y", FieldType::Real}, {"name", FieldType::Name}},
     ApplyLandmark},
    {"Num segments", 2, {{"A", FieldType::Integer}, {"B", FieldType::Integer}}, ApplySegment},
};

// Advances to a field's value and reads it into its slot. A landmark name that cannot be
// read (the empty string "") is no error: its error is taken and the name left empty.
uint32_t ReadField(TextTokenizer& tokenizer, const FieldSpec& field, int slot,
                   RecordValues& values) {
    tokenizer.NextToken();  // a failed advance leaves no token: the read below fails
    switch (field.type) {
        case FieldType::Real:
            return tokenizer.ReadReal(values.real[slot]);
        case FieldType::Integer:
            return tokenizer.ReadInt(values.integer[slot]);
        case FieldType::Name: {
            std::string name;
            if (tokenizer.ReadString(name) != kStatusOk) {
                int ignored = 0;
                tokenizer.TakeError(ignored);
            }
            return kStatusOk;
        }
    }
    return kStatusEFail;
}

}  // namespace

uint32_t Floor::ExpectKey(TextTokenizer& tokenizer, const char* key) {
    tokenizer.NextToken();  // unchecked: a failed advance leaves no token to match
    std::string word;
    if (tokenizer.ReadString(word) != kStatusOk || word != key) {
        return kStatusEFail;
    }
    tokenizer.NextToken();
    char colon = 0;
    if (tokenizer.ReadSymbol(colon) != kStatusOk || colon != ':') {
        return kStatusEFail;
    }
    return kStatusOk;
}

uint32_t Floor::Load(const char* path) {
    TextTokenizer tokenizer(path);
    if (tokenizer.HasError()) {
        return kStatusEFail;
    }
    for (const SectionSpec& section : kSections) {
        int count = 0;
        if (ExpectKey(tokenizer, section.countKey) != kStatusOk) {
            return kStatusEFail;
        }
        tokenizer.NextToken();
        if (tokenizer.ReadInt(count) != kStatusOk) {
            return kStatusEFail;
        }
        // Nothing is sized from the count: a huge one reads records until the file fails.
        for (int i = 0; i < count; ++i) {
            if (ExpectKey(tokenizer, std::to_string(i).c_str()) != kStatusOk) {
                return kStatusEFail;
            }
            RecordValues values = {};
            for (int k = 0; k < section.fieldCount; ++k) {
                if (ExpectKey(tokenizer, section.fields[k].key) != kStatusOk ||
                    ReadField(tokenizer, section.fields[k], k, values) != kStatusOk) {
                    return kStatusEFail;
                }
            }
            if (section.apply(*this, values) != kStatusOk) {
                return kStatusEFail;
            }
        }
    }
    return kStatusOk;
}
