/*
 * Maps a tree of named and numbered nodes onto a TestModel, which belongs to the document and is
 * reached from the nodes through GetDocument(). The document's constructor builds the tree, and an
 * array has a single element node that serves all its elements in turn. On saving, counts come
 * from the model's vectors, and GetFieldPointer finds the current element through the indices of
 * the arrays above it. On loading that element may not exist yet, so a node either reads into a
 * member and appends it afterwards, or appends an empty entry first and fills it.
 */
#include "tests/app/datafiles/test_schema.h"

namespace {

// The cast is unchecked: these nodes work only in a tree whose document is a TestDocument.
TestModel& ModelOf(DataNode* node) {
    return static_cast<TestDocument*>(node->GetDocument())->model;
}

// The node passed must be an array node, as the cast is unchecked. Callers therefore have to climb
// exactly the right number of parents.
uint16_t IndexOf(DataNode* node) {
    return static_cast<DataArrayNode*>(node)->GetCurrentIndex();
}

// One field of every type; the values live straight in the model.
class ScalarsNode : public DataNode {
  public:
    // A descriptor gives a field's id, name and type, while a DataFieldNode puts the field into
    // the tree. Spare is described in both variants but has a node only with extras.
    ScalarsNode(DataNode* parent, bool extras) : DataNode(parent) {
        SetName("Scalars");
        SetId(1);
        AddFieldDescriptor(101, "I8", FieldInt8);
        AddFieldDescriptor(102, "U8", FieldUInt8);
        AddFieldDescriptor(103, "I16", FieldInt16);
        AddFieldDescriptor(104, "U16", FieldUInt16);
        AddFieldDescriptor(105, "I32", FieldInt32);
        AddFieldDescriptor(111, "Spare", FieldInt32);
        AddFieldDescriptor(106, "U32", FieldUInt32);
        AddFieldDescriptor(107, "F", FieldFloat);
        AddFieldDescriptor(108, "D", FieldDouble);
        AddFieldDescriptor(109, "B", FieldBool);
        AddFieldDescriptor(110, "S", FieldString);
        for (uint16_t id : {101, 102, 103, 104, 105}) {
            new DataFieldNode(this, id);
        }
        // Spare sits between I32 and U32, so a plain document has to skip an unknown field and
        // then find known ones again.
        if (extras) {
            new DataFieldNode(this, 111);
        }
        for (uint16_t id : {106, 107, 108, 109, 110}) {
            new DataFieldNode(this, id);
        }
    }
    // There is one Scalars section, so the same address serves saving and loading. The void
    // pointer carries no type: each member must have the type its descriptor declares. An id not
    // listed leaves *value as the caller set it.
    void GetFieldPointer(void** value, uint16_t fieldId) override {
        TestScalars& s = ModelOf(this).scalars;
        switch (fieldId) {
            case 101:
                *value = &s.i8;
                break;
            case 102:
                *value = &s.u8;
                break;
            case 103:
                *value = &s.i16;
                break;
            case 104:
                *value = &s.u16;
                break;
            case 105:
                *value = &s.i32;
                break;
            case 106:
                *value = &s.u32;
                break;
            case 107:
                *value = &s.f;
                break;
            case 108:
                *value = &s.d;
                break;
            case 109:
                *value = &s.b;
                break;
            case 110:
                *value = &s.s;
                break;
            case 111:
                *value = &s.spare;
                break;
            default:
                break;
        }
    }
};

class BoxNode : public DataNode {
  public:
    explicit BoxNode(DataNode* parent) : DataNode(parent) {
        SetName("Box");
        SetId(50);
        AddFieldDescriptor(501, "Lid", FieldString);
        new DataFieldNode(this, 501);
    }
    void GetFieldPointer(void** value, uint16_t) override { *value = &ModelOf(this).atticLid; }
};

// Has no field of its own, only a nested section, so skipping it means skipping a section within a
// section.
class AtticNode : public DataNode {
  public:
    explicit AtticNode(DataNode* parent) : DataNode(parent) {
        SetName("Attic");
        SetId(5);
        new BoxNode(this);
    }
};

class GhostNode : public DataNode {
  public:
    explicit GhostNode(DataNode* parent) : DataNode(parent) {
        SetName("Ghost");
        SetId(40);
        AddFieldDescriptor(401, "G", FieldString);
        new DataFieldNode(this, 401);
    }
    // On saving, the parent array's index picks the ghost. On loading the ghost is not in the
    // vector yet, so the text goes to name_.
    void GetFieldPointer(void** value, uint16_t) override {
        *value = GetDocument()->IsSaving() ? &ModelOf(this).ghosts[IndexOf(GetParent())] : &name_;
    }
    // The base call fills name_ and must come first; pushing before it would store the name of the
    // ghost before.
    uint32_t Read() override {
        DataNode::Read();
        ModelOf(this).ghosts.push_back(name_);
        return Outcome();
    }

  private:
    std::string name_;
};

class GhostsNode : public DataArrayNode {
  public:
    explicit GhostsNode(DataNode* parent) : DataArrayNode(parent) {
        SetName("Ghosts");
        SetId(4);
        new GhostNode(this);
    }
    // Not cut to 16 bits, so 65536 elements do not look like none.
    uint32_t GetCount() override { return static_cast<uint32_t>(ModelOf(this).ghosts.size()); }
};

class ItemNode : public DataNode {
  public:
    ItemNode(DataNode* parent, bool extras) : DataNode(parent) {
        SetName("Item");
        SetId(22);
        AddFieldDescriptor(221, "Value", FieldInt32);
        AddFieldDescriptor(222, "Note", FieldString);
        new DataFieldNode(this, 221);
        if (extras) {
            new DataFieldNode(this, 222);
        }
    }
    // Climbs Item, Items, Group, Groups: the Items index picks the item and the Groups index the
    // group, as in groups[2].items[1]. Use it only while saving, when both entries exist.
    TestItem& Saved() {
        DataNode* items = GetParent();
        DataNode* group = items->GetParent();
        return ModelOf(this).groups[IndexOf(group->GetParent())].items[IndexOf(items)];
    }
    void GetFieldPointer(void** value, uint16_t fieldId) override {
        // Loading reads into members that are not reset between elements.
        TestItem& item = GetDocument()->IsSaving() ? Saved() : pending_;
        *value = fieldId == 221 ? static_cast<void*>(&item.value) : &item.note;
    }
    // groups.back() is the group being read, because GroupNode::Read appends it before its
    // children are read.
    uint32_t Read() override {
        DataNode::Read();
        ModelOf(this).groups.back().items.push_back(pending_);
        return Outcome();
    }

  private:
    // Carried over between elements: items with Value 8, no Value and Value 9 load as 8, 8, 9.
    TestItem pending_;
};

class ItemsNode : public DataArrayNode {
  public:
    ItemsNode(DataNode* parent, bool extras) : DataArrayNode(parent) {
        SetName("Items");
        SetId(21);
        new ItemNode(this, extras);
    }
    // The count differs from group to group, so it takes the Groups index, two levels up.
    uint32_t GetCount() override {
        const uint16_t group = IndexOf(GetParent()->GetParent());
        return static_cast<uint32_t>(ModelOf(this).groups[group].items.size());
    }
};

class MetaNode : public DataNode {
  public:
    explicit MetaNode(DataNode* parent) : DataNode(parent) {
        SetName("Meta");
        SetId(23);
        AddFieldDescriptor(231, "Tag", FieldString);
        new DataFieldNode(this, 231);
    }
    // Meta occurs once per group and is no array element, so the index comes from Groups, two
    // levels up. On loading, the last group is the one being read.
    void GetFieldPointer(void** value, uint16_t) override {
        TestModel& model = ModelOf(this);
        *value = GetDocument()->IsSaving()
                     ? &model.groups[IndexOf(GetParent()->GetParent())].metaTag
                     : &model.groups.back().metaTag;
    }
};

class GroupNode : public DataNode {
  public:
    GroupNode(DataNode* parent, bool extras) : DataNode(parent) {
        SetName("Group");
        SetId(20);
        AddFieldDescriptor(201, "Title", FieldString);
        new DataFieldNode(this, 201);
        new ItemsNode(this, extras);
        if (extras) {
            new MetaNode(this);
        }
    }
    // Loading writes straight into the new group, so a missing title stays empty instead of
    // repeating the previous group's, unlike an item's value.
    void GetFieldPointer(void** value, uint16_t) override {
        TestModel& model = ModelOf(this);
        *value = GetDocument()->IsSaving() ? &model.groups[IndexOf(GetParent())].title
                                           : &model.groups.back().title;
    }
    // The group exists before its nested items are read into it.
    uint32_t Read() override {
        ModelOf(this).groups.emplace_back();
        return DataNode::Read();
    }
};

class GroupsNode : public DataArrayNode {
  public:
    GroupsNode(DataNode* parent, bool extras) : DataArrayNode(parent) {
        SetName("Groups");
        SetId(2);
        new GroupNode(this, extras);
    }
    uint32_t GetCount() override { return static_cast<uint32_t>(ModelOf(this).groups.size()); }
};

class CellNode : public DataNode {
  public:
    explicit CellNode(DataNode* parent) : DataNode(parent) {
        SetName("Cell");
        SetId(31);
        AddFieldDescriptor(311, "V", FieldFloat);
        new DataFieldNode(this, 311);
    }
    // The parent Row is itself an array: its own index picks the cell, and that of Rows above it
    // picks the row.
    void GetFieldPointer(void** value, uint16_t) override {
        if (GetDocument()->IsSaving()) {
            DataNode* row = GetParent();
            *value = &ModelOf(this).rows[IndexOf(row->GetParent())][IndexOf(row)];
        } else {
            *value = &pending_;
        }
    }
    // Needs the row that RowNode::Read has just appended; pending_ is copied in once the base call
    // has filled it.
    uint32_t Read() override {
        DataNode::Read();
        ModelOf(this).rows.back().push_back(pending_);
        return Outcome();
    }

  private:
    float pending_ = 0;
};

// Both an element of Rows and an array of cells. It therefore takes its count from the row at its
// parent's index.
class RowNode : public DataArrayNode {
  public:
    explicit RowNode(DataNode* parent) : DataArrayNode(parent) {
        SetName("Row");
        SetId(30);
        new CellNode(this);
    }
    uint32_t GetCount() override {
        return static_cast<uint32_t>(ModelOf(this).rows[IndexOf(GetParent())].size());
    }
    // The row is appended before any cell is read, so Row[0] still loads as an empty row and the
    // rows after it keep their places.
    uint32_t Read() override {
        ModelOf(this).rows.emplace_back();
        return DataArrayNode::Read();
    }
};

class RowsNode : public DataArrayNode {
  public:
    explicit RowsNode(DataNode* parent) : DataArrayNode(parent) {
        SetName("Rows");
        SetId(3);
        new RowNode(this);
    }
    uint32_t GetCount() override { return static_cast<uint32_t>(ModelOf(this).rows.size()); }
};

// The legacy form changes name, section id and field id together. A plain document thus knows the
// Tags array but none of its elements, and the reverse holds too. Both forms store into the same
// tags vector.
class TagNode : public DataNode {
  public:
    TagNode(DataNode* parent, bool legacy) : DataNode(parent) {
        SetName(legacy ? "Legacy" : "Tag");
        SetId(legacy ? 61 : 60);
        AddFieldDescriptor(legacy ? 611 : 601, legacy ? "L" : "T", FieldInt32);
        new DataFieldNode(this, legacy ? 611 : 601);
    }
    void GetFieldPointer(void** value, uint16_t) override {
        *value = GetDocument()->IsSaving() ? &ModelOf(this).tags[IndexOf(GetParent())] : &pending_;
    }
    // Appends whatever the base call returned: if the second of two tags fails to parse after a
    // first one of 4, the model holds 4, 4.
    uint32_t Read() override {
        DataNode::Read();
        ModelOf(this).tags.push_back(pending_);
        return Outcome();
    }

  private:
    int32_t pending_ = 0;
};

class TagsNode : public DataArrayNode {
  public:
    TagsNode(DataNode* parent, bool extras) : DataArrayNode(parent) {
        SetName("Tags");
        SetId(6);
        new TagNode(this, extras);
    }
    uint32_t GetCount() override { return static_cast<uint32_t>(ModelOf(this).tags.size()); }
};

}  // namespace

// Children are created in the order in which their sections are written. With extras, Attic and
// Ghosts come between Scalars and Groups, so a plain document must skip both correctly to reach
// the groups.
TestDocument::TestDocument(bool withExtras) : extras(withExtras) {
    SetName("Doc");
    // Described in both variants, but without extras no node uses it and the version is neither
    // written nor read.
    AddFieldDescriptor(90, "Version", FieldUInt32);
    if (extras) {
        new DataFieldNode(this, 90);
    }
    new ScalarsNode(this, extras);
    if (extras) {
        new AtticNode(this);
        new GhostsNode(this);
    }
    new GroupsNode(this, extras);
    new RowsNode(this);
    new TagsNode(this, extras);
}

// Only the root's own field is answered here; any other id leaves *value untouched.
void TestDocument::GetFieldPointer(void** value, uint16_t fieldId) {
    if (fieldId == 90) {
        *value = &model.version;
    }
}
