// The tree data file: a self-describing document of named, numbered nodes (sections
// that hold other nodes, arrays that repeat one element node a counted number of
// times, fields that hold one typed value), stored as indented text or compact binary.
//
// An application describes a file format by a tree of node classes built by their
// constructors; the same tree then serves any number of loads and saves. Values move
// between the file and the application's model through DataNode::GetFieldPointer and
// DataNode::IsFieldPresent, and through the node classes' Read overrides, which commit
// each element as soon as it has been read. Readers skip nodes they do not know.
//
// Nodes own their children and field descriptors: a node with a parent is made with
// new and registers itself with its parent, which destroys it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/datafiles/data_archive.h"
#include "app/datafiles/error_code.h"
#include "app/datafiles/file.h"

// The kind of a node; stored as a u8 in binary node headers.
enum NodeKind : uint32_t {
    NodeSection = 0,
    NodeArray = 1,
    NodeField = 2,
};

// What the forms can hold: an array's count is a u16 in both (the text reader reads it
// as one), and so is a binary node's size. A save that meets more fails with
// kArchiveBadData in its archive; nothing is written short.
inline constexpr uint32_t kMaxArrayCount = 0xFFFF;
inline constexpr uint32_t kMaxBinaryNodeSize = 0xFFFF;

// The type of a field's value; a value of 10 or more is neither written nor read.
enum FieldType : uint16_t {
    FieldInt8 = 0,    // int8_t
    FieldUInt8 = 1,   // uint8_t
    FieldInt16 = 2,   // int16_t
    FieldUInt16 = 3,  // uint16_t
    FieldInt32 = 4,   // int32_t
    FieldUInt32 = 5,  // uint32_t
    FieldFloat = 6,   // float
    FieldDouble = 7,  // double
    FieldBool = 8,    // bool
    FieldString = 9,  // std::string
};

// One field declared by a section. value is where the value is read into or written
// from; the section's GetFieldPointer sets it just before each use.
struct FieldDescriptor {
    uint16_t id;
    const char* name;
    void* value;
    uint16_t type;
};

class DataFile;

// A section node, and the base of every node.
class DataNode {
  public:
    explicit DataNode(DataNode* parent);
    virtual ~DataNode();
    DataNode(const DataNode&) = delete;
    DataNode& operator=(const DataNode&) = delete;

    // Writes the node (a section here) in the document's form.
    virtual uint32_t Write();
    // Reads the section's content; the parent has already read the node's name and
    // opening character (text) or header and size (binary).
    virtual uint32_t Read();
    // Points *value at the place the field fieldId is read into (loading) or written
    // from (saving). Does nothing here.
    virtual void GetFieldPointer(void** value, uint16_t fieldId);
    // The binary node header: u16 id, u8 kind.
    virtual uint32_t WriteBinaryHeader();
    // Asked by the section writer for each child (field id or node id): false leaves
    // the child out of the file. Never asked when reading.
    virtual bool IsFieldPresent(uint16_t childId);

    uint32_t GetKind() const { return kind_; }
    const std::string& GetName() const { return name_; }
    uint16_t GetId() const { return id_; }
    int32_t GetDepth() const { return depth_; }
    DataNode* GetParent() const { return parent_; }
    DataFile* GetDocument() const { return document_; }
    const std::vector<DataNode*>& GetChildren() const { return children_; }

    // The document's File, archive (present only during a load or a save) and form.
    File* GetFile() const;
    DataArchive* GetArchive() const;
    bool IsBinary() const;

    FieldDescriptor* AddFieldDescriptor(uint16_t id, const char* name, uint16_t type);
    FieldDescriptor* FindFieldDescriptor(uint16_t id);

    // One tab per depth level.
    uint32_t WriteIndent();
    // Binary: stores the number of bytes written since start (the position just after
    // a u16 size field) into that size field; more than kMaxBinaryNodeSize bytes fail
    // the save.
    uint32_t PatchSize(uint32_t start);
    // Text skips of unknown nodes, reading raw characters: a field through its line
    // feed, a section (its '{' read) and an array (its '[' read) through their
    // matching closing brace. Quoted strings and '@' comments are skipped whole, so
    // the braces and line feeds in them do not count. Each ends at the first failed
    // read.
    uint32_t SkipField();
    uint32_t SkipSection();
    uint32_t SkipArray();

  protected:
    void SetName(const char* name) { name_ = name; }
    void SetId(uint16_t id) { id_ = id; }
    void SetKind(uint32_t kind) { kind_ = kind; }

    // Writes names, braces and line ends with File::Write.
    uint32_t WriteRaw(const char* text);
    // A read or write failed: the archive or the File holds an error.
    bool ReadOrWriteFailed() const;
    // The status a finished Write or Read reports.
    uint32_t Outcome() const { return ReadOrWriteFailed() ? kStatusFailed : kStatusOk; }
    bool ParentIsArray() const;
    // Binary: the node header (unless the parent is an array) and a u16 size of 0 to
    // be patched; start receives the position after the size.
    uint32_t BeginBinaryNode(uint32_t& start);
    DataNode* FindChild(uint32_t kind, const std::string& name) const;
    DataNode* FindChild(uint32_t kind, uint16_t id) const;
    // Text: a node's name and the character after it were read; the matching child
    // reads itself or the node is skipped. kind is the node kind that the character
    // announces.
    uint32_t ReadOrSkipText(uint32_t kind, const std::string& name);
    // Text: the next node of a section or array block (its name, its kind character,
    // the node itself), then the character after it, which ends the block when it is
    // '}'. False when the block has ended or a read failed.
    bool ReadNextTextNode();
    // Binary: a node header and size were read; the matching child reads itself or
    // the node is skipped by its size.
    uint32_t ReadOrSkipBinary(uint32_t kind, uint16_t id, uint16_t size);
    // Binary: skips size bytes; a size beyond the end of the file fails the read with
    // kArchiveBadData.
    uint32_t SkipBinary(uint16_t size);
    // A value the form cannot hold: stores kArchiveBadData in the archive (unless it
    // holds a code already) and returns kStatusFailed.
    uint32_t RefuseValue();

  private:
    friend class DataFile;

    uint32_t WriteSectionText();
    uint32_t WriteSectionBinary();
    uint32_t ReadSectionText();
    uint32_t ReadSectionBinary();
    uint32_t SkipBraces(int depth);
    // The next character of a text skip; a quoted string or a comment is read whole
    // and stands as its last character ('"' or the line feed).
    uint32_t ReadSkippedChar(char& c);

    uint32_t kind_ = NodeSection;
    std::string name_;
    uint16_t id_ = 0;
    DataNode* parent_;
    std::vector<DataNode*> children_;  // owned, in creation (and writing) order
    DataFile* document_;
    int32_t depth_;
    std::vector<std::unique_ptr<FieldDescriptor>> descriptors_;
};

// Maps the text kind characters ':' '[' '{' to NodeField, NodeArray, NodeSection; any
// other character to -1.
int NodeKindOfChar(char c);

// A field: one typed value, declared by its parent section's descriptor.
class DataFieldNode : public DataNode {
  public:
    // The parent declares its descriptors before it makes its field nodes.
    DataFieldNode(DataNode* parent, uint16_t fieldId);

    uint32_t Write() override;
    uint32_t Read() override;
    uint32_t WriteBinaryHeader() override;

    uint16_t GetFieldId() const { return fieldId_; }
    // The archive operation of the type; a null value writes the type's zero and reads
    // into a scratch value, so the file stays in step.
    uint32_t WriteValue(uint16_t type, void* value);
    uint32_t ReadValue(uint16_t type, void* value);

  private:
    // Asks the parent for the value's place.
    void* BindValue();

    uint16_t fieldId_;
    FieldDescriptor* descriptor_;
};

// An array: one child, the element template, written and read once per element.
class DataArrayNode : public DataNode {
  public:
    explicit DataArrayNode(DataNode* parent);

    uint32_t Write() override;
    uint32_t Read() override;
    uint32_t WriteBinaryHeader() override;

    // The number of elements to write: at most kMaxArrayCount, a larger count fails
    // the save.
    virtual uint32_t GetCount() = 0;
    // The count read from the file; does nothing by default.
    virtual void SetCount(uint16_t count);

    // Which element the template stands for while it is written or read.
    uint16_t GetCurrentIndex() const { return current_; }

  protected:
    DataNode* GetTemplate() const;

  private:
    uint32_t ReadText();
    uint32_t ReadBinary();

    uint16_t count_ = 0;
    uint16_t current_ = 0;
};

// The root node and the document: owns the File, makes the archive for one load or
// save, and handles the header text.
class DataFile : public DataNode {
  public:
    DataFile();
    ~DataFile() override;

    // Reads the file (text or binary, told by its first byte) into the tree. Returns
    // kStatusFailed when the file cannot be opened, read or closed, or when parsing
    // stored an error; what was read until then stays in the model. Each Load and Save starts
    // afresh: the File's code that an earlier one left (GetFile()) is cleared first.
    uint32_t Load(const char* path);
    // Writes the tree, whole or not at all (File::Open "wb" or "wt": app/datafiles/file.h);
    // kStatusFailed when the file cannot be opened, written or closed, or when the form cannot
    // hold a value of the tree (an array of more than kMaxArrayCount elements, a binary node
    // of more than kMaxBinaryNodeSize bytes, a string or a real the archive refuses: NaN, an
    // infinity, a float beyond ±3.4e38). A failed save leaves the earlier file at the path as
    // it was (nothing, where there was none): a failure before the close gives the file up,
    // and one at the close (the File's kErrorFileClose, errno the system's error) leaves it as
    // the capture writer does (docs/captures.md). It leaves the document as it was too (its
    // form, IsBinary), so that the same Save, once given what it lacked (a folder, room), writes.
    uint32_t Save(const char* path, bool binary);
    // Opens path, reads its first byte and sets *binary when it is 0.
    uint32_t IsBinaryFile(const char* path, bool* binary);
    uint32_t WriteHeader();
    uint32_t ReadHeader();
    bool IsSaving() const { return !loading_; }

    const std::string& GetHeader() const { return header_; }
    void SetHeader(const std::string& header) { header_ = header; }
    ErrorCode& GetError() { return error_; }

  private:
    friend class DataNode;

    ErrorCode error_;
    File* file_;
    DataArchive* archive_ = nullptr;
    bool binary_ = false;
    std::string header_ = "No header";
    bool loading_ = false;
};
