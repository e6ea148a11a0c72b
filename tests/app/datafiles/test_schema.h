// A tree data file schema for the tests: every field type, nested arrays of sections,
// an array of arrays, and (with extras) unknown nodes at every level. A document made
// without extras reads a file written with extras and must skip what it lacks.
//
//   Doc                         root section
//     Version : u32              extra root field (90)
//     Scalars {...}             section 1, one field of each type 101-110 (+ extra 111)
//     Attic { Box { Lid } }      extra nested sections 5 / 50 / field 501
//     Ghosts[n] { Ghost {G} }   extra array 4 / element 40 / field 401
//     Groups[n] {               array 2
//       Group @i {              element section 20
//         Title : string        field 201
//         Items[n] { Item {Value, Note(extra)} }   array 21 / section 22 / 221, 222
//         Meta { Tag }          extra section 23 / field 231
//     Rows[n] { Row[n] { Cell {V} } }   array 3 / array 30 / section 31 / field 311
//     Tags[n] { Tag {T} }       array 6; the element is "Tag" 60 / field 601, or with
//                               extras "Legacy" 61 / field 611 (an unknown element)
#pragma once

#include <string>
#include <vector>

#include "app/datafiles/data_file.h"

struct TestScalars {
    int8_t i8 = 0;
    uint8_t u8 = 0;
    int16_t i16 = 0;
    uint16_t u16 = 0;
    int32_t i32 = 0;
    uint32_t u32 = 0;
    float f = 0;
    double d = 0;
    bool b = false;
    std::string s;
    int32_t spare = 0;  // extra
    bool operator==(const TestScalars&) const = default;
};

struct TestItem {
    int32_t value = 0;
    std::string note;  // extra
    bool operator==(const TestItem&) const = default;
};

struct TestGroup {
    std::string title;
    std::vector<TestItem> items;
    std::string metaTag;  // extra
    bool operator==(const TestGroup&) const = default;
};

struct TestModel {
    uint32_t version = 0;  // extra
    TestScalars scalars;
    std::string atticLid;             // extra
    std::vector<std::string> ghosts;  // extra
    std::vector<TestGroup> groups;
    std::vector<std::vector<float>> rows;
    std::vector<int32_t> tags;
};

class TestDocument : public DataFile {
  public:
    explicit TestDocument(bool extras);
    void GetFieldPointer(void** value, uint16_t fieldId) override;

    TestModel model;
    const bool extras;
};

// Compares the parts of two models that a document without extras knows.
inline bool SameKnownContent(const TestModel& a, const TestModel& b) {
    TestScalars sa = a.scalars, sb = b.scalars;
    sa.spare = sb.spare = 0;
    if (!(sa == sb) || a.rows != b.rows || a.tags != b.tags || a.groups.size() != b.groups.size()) {
        return false;
    }
    for (size_t i = 0; i < a.groups.size(); ++i) {
        if (a.groups[i].title != b.groups[i].title ||
            a.groups[i].items.size() != b.groups[i].items.size()) {
            return false;
        }
        for (size_t j = 0; j < a.groups[i].items.size(); ++j) {
            if (a.groups[i].items[j].value != b.groups[i].items[j].value) {
                return false;
            }
        }
    }
    return true;
}
