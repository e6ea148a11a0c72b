// Sections, arrays and fields of the tree data file: writing both forms, reading both
// forms, and skipping what the tree does not know.
#include <algorithm>
#include <charconv>
#include <string>

#include "app/datafiles/data_file.h"

// The character after a node's name decides its kind: "Speed :" is a field, "Items[" an array,
// "Car{" a section. Anything else, the closing '}' included, gives -1, which ReadNextTextNode
// takes as the end of the block.
int NodeKindOfChar(char c) {
    switch (c) {
        case ':':
            return NodeField;
        case '[':
            return NodeArray;
        case '{':
            return NodeSection;
        default:
            return -1;
    }
}

// ---------------------------------------------------------------------------------------
// DataNode

DataNode::DataNode(DataNode* parent)
    : parent_(parent),
      document_(parent != nullptr ? parent->document_ : nullptr),
      depth_(parent != nullptr ? parent->depth_ + 1 : 0) {
    // Children are written in the order they were constructed, and the first one built under an
    // array becomes its element template.
    if (parent != nullptr) {
        parent->children_.push_back(this);
    }
}

// A node owns its children, so they must be allocated with new; deleting the root frees the whole
// tree.
DataNode::~DataNode() {
    // parent_ is cleared before each delete; otherwise the child's destructor would erase itself
    // from children_ while this loop walks it.
    for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
        (*it)->parent_ = nullptr;
        delete *it;
    }
    // A node deleted on its own leaves its parent's list, or the parent would delete it a second
    // time.
    if (parent_ != nullptr) {
        auto& siblings = parent_->children_;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    }
}

File* DataNode::GetFile() const {
    return document_ != nullptr ? document_->file_ : nullptr;
}

DataArchive* DataNode::GetArchive() const {
    return document_ != nullptr ? document_->archive_ : nullptr;
}

bool DataNode::IsBinary() const {
    return document_ != nullptr && document_->binary_;
}

// By default no address is supplied: BindValue then yields null, and the field writes a zero or
// reads into a scratch variable.
void DataNode::GetFieldPointer(void** /*value*/, uint16_t /*fieldId*/) {}

bool DataNode::IsFieldPresent(uint16_t /*childId*/) {
    return true;
}

// Each descriptor has its own allocation, so the pointer a field keeps stays valid while
// descriptors_ grows. Add a descriptor before constructing its field, whose constructor looks it
// up once.
FieldDescriptor* DataNode::AddFieldDescriptor(uint16_t id, const char* name, uint16_t type) {
    descriptors_.push_back(
        std::make_unique<FieldDescriptor>(FieldDescriptor{id, name, nullptr, type}));
    return descriptors_.back().get();
}

FieldDescriptor* DataNode::FindFieldDescriptor(uint16_t id) {
    for (const auto& descriptor : descriptors_) {
        if (descriptor->id == id) {
            return descriptor.get();
        }
    }
    return nullptr;
}

// An error can sit in the archive or in the file, so both are asked. A missing archive or file
// counts as no failure.
bool DataNode::ReadOrWriteFailed() const {
    const DataArchive* archive = GetArchive();
    const File* file = GetFile();
    return (archive != nullptr && archive->IsError()) || (file != nullptr && file->IsError());
}

bool DataNode::ParentIsArray() const {
    return parent_ != nullptr && parent_->kind_ == NodeArray;
}

// Kind and name must both match: an array named like a known field is not found and gets skipped.
// Among duplicates the first child wins.
DataNode* DataNode::FindChild(uint32_t kind, const std::string& name) const {
    for (DataNode* child : children_) {
        if (child->kind_ == kind && child->name_ == name) {
            return child;
        }
    }
    return nullptr;
}

DataNode* DataNode::FindChild(uint32_t kind, uint16_t id) const {
    for (DataNode* child : children_) {
        if (child->kind_ == kind && child->id_ == id) {
            return child;
        }
    }
    return nullptr;
}

// ----- writing

uint32_t DataNode::WriteRaw(const char* text) {
    return GetFile()->Write(text, 1, static_cast<uint32_t>(std::char_traits<char>::length(text)));
}

uint32_t DataNode::WriteIndent() {
    for (int32_t i = 0; i < depth_; ++i) {
        GetFile()->Write("\t", 1, 1);
    }
    return Outcome();
}

uint32_t DataNode::WriteBinaryHeader() {
    GetArchive()->WriteU16(id_);
    GetArchive()->WriteU8(static_cast<uint8_t>(kind_));
    return Outcome();
}

// Starts a node whose size is not yet known: id, kind, a zero size as placeholder, then the body.
// start receives the offset of the first body byte, which PatchSize needs. Array elements omit id
// and kind because the array writes them once for all.
uint32_t DataNode::BeginBinaryNode(uint32_t& start) {
    if (!ParentIsArray()) {
        WriteBinaryHeader();
    }
    GetArchive()->WriteU16(0);
    start = 0;
    GetFile()->Tell(&start);
    return Outcome();
}

uint32_t DataNode::RefuseValue() {
    DataArchive* archive = GetArchive();
    // An earlier code is kept, so the first failure is the one reported.
    if (!archive->IsError()) {
        archive->SetCode(kArchiveBadData);
    }
    return kStatusFailed;
}

// Fills in the size that BeginBinaryNode left at 0, counting body bytes alone. A node begun at 100
// has start 105; if its body ends at 125, 20 is written at 103.
uint32_t DataNode::PatchSize(uint32_t start) {
    File* file = GetFile();
    uint32_t end = 0;
    file->Tell(&end);
    const uint32_t size = end - start;
    if (size > kMaxBinaryNodeSize) {
        // A wrapped size would make a reader that skips this node land elsewhere.
        return RefuseValue();
    }
    file->Seek(static_cast<int32_t>(start - 2), kSeekFromStart);
    GetArchive()->WriteU16(static_cast<uint16_t>(size));
    // Back to the end, or the next node would overwrite this body.
    file->Seek(static_cast<int32_t>(end), kSeekFromStart);
    return Outcome();
}

uint32_t DataNode::Write() {
    return IsBinary() ? WriteSectionBinary() : WriteSectionText();
}

uint32_t DataNode::WriteSectionText() {
    WriteIndent();
    WriteRaw(name_.c_str());
    if (ParentIsArray()) {
        // " @" and the element's index: a comment for the reader.
        char index[16] = " @";
        const auto result = std::to_chars(index + 2, index + sizeof(index) - 1,
                                          static_cast<DataArrayNode*>(parent_)->GetCurrentIndex());
        *result.ptr = 0;
        WriteRaw(index);
    }
    WriteRaw("\n");
    WriteIndent();
    WriteRaw("{\n");
    for (DataNode* child : children_) {
        if (ReadOrWriteFailed()) {
            // A failed save stops here: without its closing braces the file cannot
            // pass for a complete one.
            return Outcome();
        }
        if (IsFieldPresent(child->id_)) {
            child->Write();
        }
    }
    // The test in the loop runs before each child, so a failure in the last child shows up only
    // here.
    if (ReadOrWriteFailed()) {
        return Outcome();
    }
    WriteIndent();
    WriteRaw("}\n\n");
    return Outcome();
}

// Writes the children as nested nodes, then an id of 0 that tells ReadSectionBinary to stop. A
// child's own id therefore must not be 0.
uint32_t DataNode::WriteSectionBinary() {
    uint32_t start = 0;
    BeginBinaryNode(start);
    for (DataNode* child : children_) {
        if (ReadOrWriteFailed()) {
            return Outcome();
        }
        if (IsFieldPresent(child->id_)) {
            child->Write();
        }
    }
    if (ReadOrWriteFailed()) {
        return Outcome();
    }
    // A section too large for its size gets no end marker: without it the file cannot
    // pass for a complete one, even when only the root's size fails.
    uint32_t end = 0;
    GetFile()->Tell(&end);
    // The 2 counts the end marker still to be written: 65534 bytes of children plus the marker
    // make 65536, which a u16 would store as 0.
    if (end + 2 - start > kMaxBinaryNodeSize) {
        return RefuseValue();
    }
    GetArchive()->WriteU16(0);  // end of the section
    PatchSize(start);
    return Outcome();
}

// ----- reading

uint32_t DataNode::Read() {
    return IsBinary() ? ReadSectionBinary() : ReadSectionText();
}

// By now the name and the character after it are consumed, so each skip starts just behind '{',
// '[' or ':'.
uint32_t DataNode::ReadOrSkipText(uint32_t kind, const std::string& name) {
    if (DataNode* child = FindChild(kind, name)) {
        return child->Read();
    }
    switch (kind) {
        case NodeSection:
            return SkipSection();
        case NodeArray:
            return SkipArray();
        default:
            return SkipField();
    }
}

// size matters only for an unknown node; a known child reads by its own structure and is not held
// to it.
uint32_t DataNode::ReadOrSkipBinary(uint32_t kind, uint16_t id, uint16_t size) {
    if (DataNode* child = FindChild(kind, id)) {
        return child->Read();
    }
    return SkipBinary(size);
}

uint32_t DataNode::SkipBinary(uint16_t size) {
    File* file = GetFile();
    uint32_t position = 0;
    uint32_t end = 0;
    if (file->Tell(&position) != kStatusOk || file->Seek(0, kSeekFromEnd) != kStatusOk ||
        file->Tell(&end) != kStatusOk ||
        file->Seek(static_cast<int32_t>(position), kSeekFromStart) != kStatusOk) {
        return kStatusFailed;
    }
    // The subtraction comes after position > end is ruled out, so it cannot wrap. At position 200
    // of a 260-byte file, a size of 100 exceeds the remaining 60 and is refused.
    if (position > end || size > end - position) {
        // No node of the file can end beyond it: the size is wrong, and so is what
        // would be read after the skip.
        return RefuseValue();
    }
    return file->Seek(size, kSeekFromCurrent);
}

// Reads or skips one node of the current block and returns true when another follows. False means
// that the block's '}' has been consumed, or that reading cannot go on.
bool DataNode::ReadNextTextNode() {
    DataArchive* archive = GetArchive();
    std::string name;
    char c = 0;
    if (archive->ReadIdentifier(name) != kStatusOk || archive->ReadChar(c) != kStatusOk) {
        return false;
    }
    const int kind = NodeKindOfChar(c);
    if (kind < 0) {
        return false;  // the '}' of an empty block, or anything unexpected
    }
    ReadOrSkipText(static_cast<uint32_t>(kind), name);
    // A '}' here closes the enclosing block, since the node just read has consumed its own.
    if (ReadOrWriteFailed() || archive->ReadChar(c) != kStatusOk || c == '}') {
        return false;
    }
    // This character begins the next node's name, so it goes back for ReadIdentifier.
    return GetFile()->UnreadChar(c) == kStatusOk;
}

// For a node below the root, ReadNextTextNode has already taken the name and '{'. Each pass of the
// loop handles one child, and the last one consumes the closing '}'.
uint32_t DataNode::ReadSectionText() {
    if (parent_ == nullptr) {
        // The root's own name and its '{' are read and not checked.
        std::string name;
        char c = 0;
        GetArchive()->ReadIdentifier(name);
        GetArchive()->ReadChar(c);
    }
    while (!ReadOrWriteFailed() && ReadNextTextNode()) {
    }
    return Outcome();
}

uint32_t DataNode::ReadSectionBinary() {
    DataArchive* archive = GetArchive();
    uint16_t id = 0;
    uint8_t kind = 0;
    uint16_t size = 0;
    if (parent_ == nullptr) {
        // The root's own header and size are read and not checked.
        archive->ReadU16(id);
        archive->ReadU8(kind);
        archive->ReadU16(size);
    }
    while (!ReadOrWriteFailed()) {
        id = 0;
        archive->ReadU16(id);
        if (ReadOrWriteFailed() || id == 0) {
            break;
        }
        // 0xFF is above NodeField, so a kind that was never filled in is rejected by the test
        // below.
        kind = 0xFF;
        size = 0;
        archive->ReadU8(kind);
        archive->ReadU16(size);
        if (ReadOrWriteFailed() || kind > NodeField) {
            break;
        }
        ReadOrSkipBinary(kind, id, size);
    }
    return Outcome();
}

// ----- text skips

uint32_t DataNode::ReadSkippedChar(char& c) {
    File* file = GetFile();
    if (file->Read(&c, 1, 1) != kStatusOk) {
        return kStatusFailed;
    }
    if (c == '"') {
        // A quoted string is skipped whole: braces and line feeds in it are text.
        char inside = 0;
        do {
            if (file->Read(&inside, 1, 1) != kStatusOk) {
                return kStatusFailed;
            }
        } while (inside != '"');
    } else if (DataArchive::IsCommentStart(c)) {
        // So is a comment, through its line feed; a quote in it starts no string.
        do {
            if (file->Read(&c, 1, 1) != kStatusOk) {
                return kStatusFailed;
            }
        } while (c != '\n');
    }
    return kStatusOk;
}

uint32_t DataNode::SkipField() {
    char c = 0;
    do {
        if (ReadSkippedChar(c) != kStatusOk) {
            return kStatusFailed;
        }
    } while (c != '\n');
    return kStatusOk;
}

// depth counts the braces still open. From 1, the text "a { } }" takes it to 2, 1 and 0, and
// reading stops right behind the matching brace.
uint32_t DataNode::SkipBraces(int depth) {
    while (depth > 0) {
        char c = 0;
        if (ReadSkippedChar(c) != kStatusOk) {
            return kStatusFailed;
        }
        if (c == '{') {
            ++depth;
        } else if (c == '}') {
            --depth;
        }
    }
    return kStatusOk;
}

uint32_t DataNode::SkipSection() {
    return SkipBraces(1);
}

// Starts behind '[', so the count and ']' pass by until the array's '{'.
uint32_t DataNode::SkipArray() {
    char c = 0;
    do {
        if (ReadSkippedChar(c) != kStatusOk) {
            return kStatusFailed;
        }
    } while (c != '{');
    return SkipBraces(1);
}

// ---------------------------------------------------------------------------------------
// DataFieldNode

DataFieldNode::DataFieldNode(DataNode* parent, uint16_t fieldId)
    : DataNode(parent),
      fieldId_(fieldId),
      descriptor_(parent != nullptr ? parent->FindFieldDescriptor(fieldId) : nullptr) {
    SetKind(NodeField);
    SetId(fieldId);
    // Without a descriptor the field gets no name and no type; Write and Read then use 0xFFFF, and
    // no value is transferred.
    if (descriptor_ != nullptr) {
        SetName(descriptor_->name);
    }
}

uint32_t DataFieldNode::WriteBinaryHeader() {
    GetArchive()->WriteU16(fieldId_);
    GetArchive()->WriteU8(NodeField);
    return Outcome();
}

// The address is asked for at every read and write, since one element node serves all items of an
// array and the parent may answer differently for each. The result is null without a descriptor or
// when the parent supplies no address.
void* DataFieldNode::BindValue() {
    if (descriptor_ == nullptr) {
        return nullptr;
    }
    // A stale pointer from an earlier use must never be followed.
    descriptor_->value = nullptr;
    if (GetParent() != nullptr) {
        GetParent()->GetFieldPointer(&descriptor_->value, fieldId_);
    }
    return descriptor_->value;
}

uint32_t DataFieldNode::Write() {
    const uint16_t type = descriptor_ != nullptr ? descriptor_->type : 0xFFFF;
    if (IsBinary()) {
        uint32_t start = 0;
        BeginBinaryNode(start);
        WriteValue(type, BindValue());
        PatchSize(start);
        return Outcome();
    }
    WriteIndent();
    void* value = BindValue();
    WriteRaw(GetName().c_str());
    WriteRaw(" : ");
    if (WriteValue(type, value) != kStatusOk) {
        return Outcome();
    }
    WriteRaw("\n");
    return Outcome();
}

uint32_t DataFieldNode::Read() {
    const uint16_t type = descriptor_ != nullptr ? descriptor_->type : 0xFFFF;
    return ReadValue(type, BindValue());
}

namespace {

// The cast is unchecked: value must point to the T that belongs to the descriptor's type. scratch
// must outlive the returned reference.
template <typename T>
T& ValueOrScratch(void* value, T& scratch) {
    return value != nullptr ? *static_cast<T*>(value) : scratch;
}

}  // namespace

// A null value writes zero, false or an empty string, so the node still holds a readable value of
// its type.
uint32_t DataFieldNode::WriteValue(uint16_t type, void* value) {
    DataArchive* archive = GetArchive();
    switch (type) {
        case FieldInt8: {
            int8_t zero = 0;
            return archive->WriteI8(ValueOrScratch(value, zero));
        }
        case FieldUInt8: {
            uint8_t zero = 0;
            return archive->WriteU8(ValueOrScratch(value, zero));
        }
        case FieldInt16: {
            int16_t zero = 0;
            return archive->WriteI16(ValueOrScratch(value, zero));
        }
        case FieldUInt16: {
            uint16_t zero = 0;
            return archive->WriteU16(ValueOrScratch(value, zero));
        }
        case FieldInt32: {
            int32_t zero = 0;
            return archive->WriteI32(ValueOrScratch(value, zero));
        }
        case FieldUInt32: {
            uint32_t zero = 0;
            return archive->WriteU32(ValueOrScratch(value, zero));
        }
        case FieldFloat: {
            float zero = 0;
            return archive->WriteFloat(ValueOrScratch(value, zero));
        }
        case FieldDouble: {
            double zero = 0;
            return archive->WriteDouble(ValueOrScratch(value, zero));
        }
        case FieldBool: {
            bool zero = false;
            return archive->WriteBool(ValueOrScratch(value, zero));
        }
        case FieldString: {
            std::string empty;
            // Passed as a C string, so text behind an embedded zero character is not written.
            return archive->WriteString(ValueOrScratch(value, empty).c_str());
        }
        default:
            return kStatusOk;
    }
}

// With a null value the data is still read, into a scratch variable that is dropped, so that the
// next node starts at the right place.
uint32_t DataFieldNode::ReadValue(uint16_t type, void* value) {
    DataArchive* archive = GetArchive();
    switch (type) {
        case FieldInt8: {
            int8_t scratch = 0;
            return archive->ReadI8(ValueOrScratch(value, scratch));
        }
        case FieldUInt8: {
            uint8_t scratch = 0;
            return archive->ReadU8(ValueOrScratch(value, scratch));
        }
        case FieldInt16: {
            int16_t scratch = 0;
            return archive->ReadI16(ValueOrScratch(value, scratch));
        }
        case FieldUInt16: {
            uint16_t scratch = 0;
            return archive->ReadU16(ValueOrScratch(value, scratch));
        }
        case FieldInt32: {
            int32_t scratch = 0;
            return archive->ReadI32(ValueOrScratch(value, scratch));
        }
        case FieldUInt32: {
            uint32_t scratch = 0;
            return archive->ReadU32(ValueOrScratch(value, scratch));
        }
        case FieldFloat: {
            float scratch = 0;
            return archive->ReadFloat(ValueOrScratch(value, scratch));
        }
        case FieldDouble: {
            double scratch = 0;
            return archive->ReadDouble(ValueOrScratch(value, scratch));
        }
        case FieldBool: {
            bool scratch = false;
            return archive->ReadBool(ValueOrScratch(value, scratch));
        }
        case FieldString: {
            std::string scratch;
            return archive->ReadString(ValueOrScratch(value, scratch));
        }
        default:
            return kStatusOk;
    }
}

// ---------------------------------------------------------------------------------------
// DataArrayNode

DataArrayNode::DataArrayNode(DataNode* parent) : DataNode(parent) {
    SetKind(NodeArray);
}

// Called with the count from the file, zero included, before any element is read; a container can
// make room here.
void DataArrayNode::SetCount(uint16_t /*count*/) {}

// An array has one node for all its elements: its first child, reused for each index.
DataNode* DataArrayNode::GetTemplate() const {
    return GetChildren().empty() ? nullptr : GetChildren().front();
}

uint32_t DataArrayNode::WriteBinaryHeader() {
    GetArchive()->WriteU16(GetId());
    GetArchive()->WriteU8(NodeArray);
    return Outcome();
}

uint32_t DataArrayNode::Write() {
    DataNode* element = GetTemplate();
    const uint32_t wanted = element != nullptr ? GetCount() : 0;
    // Tested while still 32 bits wide: cast first, 65537 would become 1 and pass.
    if (wanted > kMaxArrayCount) {
        // The count is a u16 in both forms: nothing of the array is written.
        return RefuseValue();
    }
    count_ = static_cast<uint16_t>(wanted);
    if (IsBinary()) {
        uint32_t start = 0;
        BeginBinaryNode(start);
        GetArchive()->WriteU16(count_);
        if (element != nullptr) {
            element->WriteBinaryHeader();
        } else {
            // ReadBinary expects an element header even for an empty array, so a filler is
            // written.
            GetArchive()->WriteU16(0);
            GetArchive()->WriteU8(NodeSection);
        }
        for (uint32_t i = 0; i < count_ && !ReadOrWriteFailed(); ++i) {
            // The element may ask for its index while it writes, as WriteSectionText does, so it
            // is set first.
            current_ = static_cast<uint16_t>(i);
            element->Write();
        }
        PatchSize(start);
        return Outcome();
    }
    WriteIndent();
    WriteRaw(GetName().c_str());
    char count[16] = "[";
    // The 3 bytes held back take ']', the line feed and the terminator; a count of 12 gives
    // "[12]".
    auto result = std::to_chars(count + 1, count + sizeof(count) - 3, count_);
    result.ptr[0] = ']';
    result.ptr[1] = '\n';
    result.ptr[2] = 0;
    WriteRaw(count);
    WriteIndent();
    WriteRaw("{\n");
    for (uint32_t i = 0; i < count_ && !ReadOrWriteFailed(); ++i) {
        current_ = static_cast<uint16_t>(i);
        element->Write();
    }
    if (ReadOrWriteFailed()) {
        return Outcome();
    }
    WriteIndent();
    WriteRaw("}\n\n");
    return Outcome();
}

uint32_t DataArrayNode::Read() {
    return IsBinary() ? ReadBinary() : ReadText();
}

uint32_t DataArrayNode::ReadText() {
    DataArchive* archive = GetArchive();
    uint16_t count = 0;
    if (archive->ReadU16(count) != kStatusOk) {
        return Outcome();
    }
    SetCount(count);
    char c = 0;
    // The "]" and the "{", not checked.
    if (archive->ReadChar(c) != kStatusOk || archive->ReadChar(c) != kStatusOk) {
        return Outcome();
    }
    // An empty array has no element whose reading would consume the '}', so it is taken here; left
    // behind, it would end the enclosing block.
    if (count == 0) {
        archive->ReadChar(c);  // the array's "}"
        return Outcome();
    }
    for (uint32_t i = 0; i < count && !ReadOrWriteFailed(); ++i) {
        current_ = static_cast<uint16_t>(i);
        // The call that reads the last element also consumes the array's '}' and returns false; a
        // '}' met before count is reached ends the loop the same way.
        if (!ReadNextTextNode()) {
            break;
        }
    }
    return Outcome();
}

uint32_t DataArrayNode::ReadBinary() {
    DataArchive* archive = GetArchive();
    uint16_t count = 0;
    archive->ReadU16(count);
    if (ReadOrWriteFailed()) {
        return Outcome();
    }
    SetCount(count);
    uint16_t id = 0;
    uint8_t kind = 0xFF;
    archive->ReadU16(id);
    archive->ReadU8(kind);
    if (ReadOrWriteFailed() || kind > NodeField) {
        return Outcome();
    }
    DataNode* element = GetTemplate();
    // One header covers every element, so the match is decided once; on a mismatch each element is
    // skipped by its own size.
    const bool known = element != nullptr && element->GetKind() == kind && element->GetId() == id;
    for (uint32_t i = 0; i < count; ++i) {
        current_ = static_cast<uint16_t>(i);
        uint16_t size = 0;
        archive->ReadU16(size);
        if (ReadOrWriteFailed()) {
            break;
        }
        if (known) {
            element->Read();
        } else {
            SkipBinary(size);
        }
        if (ReadOrWriteFailed()) {
            break;
        }
    }
    return Outcome();
}
