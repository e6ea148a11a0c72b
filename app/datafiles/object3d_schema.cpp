// The node classes of the ".3DO" file. Loading: each element section reads its fields
// into its own members (which keep their values from one element to the next) and
// appends the element to the Object3D when it has been read completely. Saving: each
// field points at the value of the element that the parent array's current index
// names.
#include "app/datafiles/object3d_schema.h"

#include <initializer_list>

#include "app/datafiles/object3d.h"

namespace {

// Maps the object's arrays to a tree of sections and fields with numeric ids. CreateObject3DNodes
// builds the tree, in which array nodes take their counts from the object and section nodes stand
// for one element at a time. GetFieldPointer serves both directions: it gives the address of a
// section's own member when loading and of the stored value, or a copy of it, when saving. On
// loading, Read then passes the finished element to the object. On saving, IsFieldPresent must be
// consulted before an optional field is asked for, because the object's accessors do not check
// bounds.
struct FieldSpec {
    uint16_t id;
    const char* name;
    uint16_t type;
};

// Returns a reference, so the same helper serves reading and writing. Any k other than 0 or 1
// gives z, so callers check the field id first.
float& Component(Object3DVector& v, int k) {
    return k == 0 ? v.x : (k == 1 ? v.y : v.z);
}

int32_t& Component(Object3DTriangle& t, int k) {
    return k == 0 ? t.a : (k == 1 ? t.b : t.c);
}

// The fourth component is reached with k = 3; field 308 of a bone, for example, gives 308 - 305 =
// 3 and so w.
float& Component(Object3DQuaternion& q, int k) {
    return k == 0 ? q.x : (k == 1 ? q.y : (k == 2 ? q.z : q.w));
}

// A section of the object file with access to its Object3D.
class ObjectSectionNode : public DataNode {
  public:
    ObjectSectionNode(DataNode* parent, Object3D* object, const char* name, uint16_t id)
        : DataNode(parent), object_(object) {
        SetName(name);
        SetId(id);
    }

  protected:
    // Declares the fields and makes their nodes, in writing order.
    void DeclareFields(std::initializer_list<FieldSpec> fields) {
        for (const FieldSpec& field : fields) {
            AddFieldDescriptor(field.id, field.name, field.type);
        }
        // A field node is given nothing but its id, so all descriptors are registered before the
        // first node is made.
        for (const FieldSpec& field : fields) {
            new DataFieldNode(this, field.id);
        }
    }
    // Whatever is not saving counts as loading, so outside a save GetFieldPointer gives out the
    // section's own members.
    bool Loading() const { return !object_->IsSaving(); }
    // The element this section stands for: the current index of its parent array.
    int32_t ElementIndex() const { return IndexOf(GetParent()); }
    // The cast is unchecked: the node must be a DataArrayNode. ElementIndex may therefore be used
    // only in sections placed directly below an array, which Geometry is not.
    static int32_t IndexOf(DataNode* array) {
        return static_cast<DataArrayNode*>(array)->GetCurrentIndex();
    }
    // Reads the element's fields; true when it was read completely.
    bool ReadElement() { return DataNode::Read() == kStatusOk; }

    Object3D* object_;
    // One slot serves every float field of the section, so a pointer to it is good only until the
    // next float field is asked for.
    float scratch_ = 0;  // the copy a saved float field points at
};

// An array whose count is one of the object's counts.
class ObjectArrayNode : public DataArrayNode {
  public:
    using CountFunction = int32_t (Object3D::*)() const;

    ObjectArrayNode(DataNode* parent, Object3D* object, const char* name, uint16_t id,
                    CountFunction count)
        : DataArrayNode(parent), object_(object), count_(count) {
        SetName(name);
        SetId(id);
    }
    // Asks the object each time instead of storing a number, so the count follows the elements as
    // they are appended.
    uint32_t GetCount() override { return static_cast<uint32_t>((object_->*count_)()); }

  protected:
    Object3D* object_;

  private:
    CountFunction count_;
};

class VertexNode : public ObjectSectionNode {
  public:
    VertexNode(DataNode* parent, Object3D* object)
        : ObjectSectionNode(parent, object, "Vertex", 100) {
        DeclareFields({{1000, "X", FieldFloat},
                       {1001, "Y", FieldFloat},
                       {1002, "Z", FieldFloat},
                       {1003, "NX", FieldFloat},
                       {1004, "NY", FieldFloat},
                       {1005, "NZ", FieldFloat}});
    }
    void GetFieldPointer(void** value, uint16_t fieldId) override {
        // Ids 1000 to 1002 are the position and 1003 to 1005 the normal. Id 1004 gives k = 1, the
        // normal's y; 999 gives -1 and 1006 gives 3, and both leave *value untouched.
        const bool normal = fieldId >= 1003;
        const int k = normal ? fieldId - 1003 : fieldId - 1000;
        if (k < 0 || k > 2) {
            return;
        }
        if (Loading()) {
            *value = &Component(normal ? normal_ : position_, k);
            // Asking for the address of a normal component is what marks the normal as arrived;
            // one component is enough.
            normalArrived_ |= normal;
            return;
        }
        const int32_t i = ElementIndex();
        // GetNormal needs an existing index, which IsFieldPresent establishes for the ids from
        // 1003 up.
        scratch_ = Component(normal ? *object_->GetNormal(i) : *object_->GetVertex(i), k);
        *value = &scratch_;
    }
    // A vertex with any of "NX", "NY", "NZ" has a normal, its missing components 0.
    // Each normal lands at its own vertex's index: vertices before it that had none
    // get the zero normal that users give a vertex without one, so that a vertex
    // lacking a normal never shifts the normals after it onto the wrong vertices.
    uint32_t Read() override {
        if (ReadElement()) {
            object_->AddVertex(&position_);
            if (normalArrived_) {
                const Object3DVector none{};
                // The new vertex is already counted, so the count less one is its index. If
                // vertices 0 and 1 had no normal and vertex 2 has one, the loop adds two zero
                // normals and the real one lands at index 2.
                while (object_->GetNormalCount() < object_->GetVertexCount() - 1) {
                    object_->AddNormal(&none);
                }
                object_->AddNormal(&normal_);
            }
        }
        // Reset after a failed read as well, so that no part of a normal passes to the next
        // vertex. position_ is not reset: a missing coordinate keeps the value of the vertex
        // before.
        normalArrived_ = false;
        normal_ = {};
        return Outcome();
    }
    bool IsFieldPresent(uint16_t childId) override {
        if (childId >= 1000 && childId <= 1002) {
            return true;
        }
        // Vertices past the end of the normals write none. Those filled in by Read have an entry
        // and write their zeros.
        if (childId >= 1003 && childId <= 1005) {
            // Only vertices that have a normal write one.
            return (object_->GetFlags() & ContentNormals) != 0 &&
                   ElementIndex() < object_->GetNormalCount();
        }
        return false;
    }

  private:
    Object3DVector position_{};
    bool normalArrived_ = false;
    Object3DVector normal_{};
};

class FaceNode : public ObjectSectionNode {
  public:
    FaceNode(DataNode* parent, Object3D* object) : ObjectSectionNode(parent, object, "Face", 110) {
        DeclareFields({{1100, "A", FieldInt32},
                       {1101, "B", FieldInt32},
                       {1102, "C", FieldInt32},
                       {1103, "NX", FieldFloat},
                       {1104, "NY", FieldFloat},
                       {1105, "NZ", FieldFloat},
                       {1106, "TA", FieldInt32},
                       {1107, "TB", FieldInt32},
                       {1108, "TC", FieldInt32},
                       {1109, "TID", FieldUInt16}});
    }
    void GetFieldPointer(void** value, uint16_t fieldId) override {
        if (Loading()) {
            BindMember(value, fieldId);
            return;
        }
        const int32_t i = ElementIndex();
        // Indices and the texture id are given as pointers straight into the object's arrays; only
        // the normal's floats go through scratch_.
        if (fieldId >= 1100 && fieldId <= 1102) {
            *value = &Component(*object_->GetFace(i), fieldId - 1100);
        } else if (fieldId >= 1103 && fieldId <= 1105) {
            scratch_ = Component(*object_->GetFaceNormal(i), fieldId - 1103);
            *value = &scratch_;
        } else if (fieldId >= 1106 && fieldId <= 1108) {
            *value = &Component(*object_->GetFaceTexIndices(i), fieldId - 1106);
        } else if (fieldId == 1109) {
            *value = object_->GetFaceTextureId(i);
        }
    }
    uint32_t Read() override {
        // A face that fails to read adds nothing to any of the four arrays.
        if (ReadElement()) {
            object_->AddFace(&vertices_);
            if (normalArrived_) {
                object_->AddFaceNormal(&normal_);
            }
            if (indicesArrived_) {
                object_->AddFaceTexIndices(&texIndices_);
            }
            if (idArrived_) {
                object_->AddFaceTextureId(textureId_);
            }
        }
        // Cleared whether or not the face was added, so each face must bring its own optional
        // groups. The values themselves stay in the members.
        normalArrived_ = indicesArrived_ = idArrived_ = false;
        return Outcome();
    }
    bool IsFieldPresent(uint16_t childId) override {
        const int32_t i = ElementIndex();
        const uint32_t flags = object_->GetFlags();
        // The optional groups are written only for faces that have them.
        if (childId >= 1100 && childId <= 1102) {
            return true;
        }
        if (childId >= 1103 && childId <= 1105) {
            return (flags & ContentFaceNormals) != 0 && i < object_->GetFaceNormalCount();
        }
        // After BuildRenderVertices the flag is clear and the array empty, so TA, TB and TC are no
        // longer written.
        if (childId >= 1106 && childId <= 1108) {
            return (flags & ContentFaceTexIndices) != 0 && i < object_->GetFaceTexIndicesCount();
        }
        if (childId == 1109) {
            return (flags & ContentFaceTextureIds) != 0 && i < object_->GetFaceTextureIdCount();
        }
        return false;
    }

  private:
    void BindMember(void** value, uint16_t fieldId) {
        if (fieldId >= 1100 && fieldId <= 1102) {
            *value = &Component(vertices_, fieldId - 1100);
        } else if (fieldId >= 1103 && fieldId <= 1105) {
            *value = &Component(normal_, fieldId - 1103);
            // The group counts as arrived only with its last component, unlike a vertex normal: a
            // face with NX and NY but no NZ adds no normal.
            normalArrived_ |= fieldId == 1105;
        } else if (fieldId >= 1106 && fieldId <= 1108) {
            *value = &Component(texIndices_, fieldId - 1106);
            // TC decides for all three indices. If TA and TC are present but TB is missing, the
            // group is added with the TB left from an earlier face.
            indicesArrived_ |= fieldId == 1108;
        } else if (fieldId == 1109) {
            *value = &textureId_;
            idArrived_ = true;
        }
    }

    Object3DTriangle vertices_{};
    bool normalArrived_ = false;
    Object3DVector normal_{};
    bool indicesArrived_ = false;
    Object3DTriangle texIndices_{};
    bool idArrived_ = false;
    uint16_t textureId_ = 0;
};

class TexUVNode : public ObjectSectionNode {
  public:
    TexUVNode(DataNode* parent, Object3D* object)
        : ObjectSectionNode(parent, object, "TexUV", 120) {
        DeclareFields({{1200, "U", FieldFloat}, {1201, "V", FieldFloat}});
    }
    void GetFieldPointer(void** value, uint16_t fieldId) override {
        // Checked first because the choices below treat anything other than 1200 as V.
        if (fieldId != 1200 && fieldId != 1201) {
            return;
        }
        if (Loading()) {
            *value = fieldId == 1200 ? &uv_.u : &uv_.v;
            return;
        }
        const Object3DTexCoord& uv = *object_->GetTexCoord(ElementIndex());
        scratch_ = fieldId == 1200 ? uv.u : uv.v;
        *value = &scratch_;
    }
    uint32_t Read() override {
        // There are no arrival marks here: an element lacking U or V is still added, with the
        // value left in uv_ by the one before.
        if (ReadElement()) {
            object_->AddTexCoord(uv_);
        }
        return Outcome();
    }

  private:
    Object3DTexCoord uv_{};
};

class TextureNode : public ObjectSectionNode {
  public:
    TextureNode(DataNode* parent, Object3D* object)
        : ObjectSectionNode(parent, object, "Texture", 20) {
        DeclareFields({{200, "ID", FieldUInt16}, {201, "NAME", FieldString}});
    }
    void GetFieldPointer(void** value, uint16_t fieldId) override {
        // Choosing the record once lets both directions share the code below. The name is handed
        // over as the address of a std::string, not of its characters.
        TextureRecord& texture = Loading() ? texture_ : *object_->GetTexture(ElementIndex());
        if (fieldId == 200) {
            *value = &texture.id;
        } else if (fieldId == 201) {
            *value = &texture.name;
        }
    }
    uint32_t Read() override {
        if (ReadElement()) {
            object_->AddTexture(texture_);
        }
        return Outcome();
    }

  private:
    TextureRecord texture_;
};

class BoneNode : public ObjectSectionNode {
  public:
    BoneNode(DataNode* parent, Object3D* object) : ObjectSectionNode(parent, object, "Bone", 30) {
        // The list order matters, not the ids: NAME has the highest id but is declared second,
        // right after ID.
        DeclareFields({{300, "ID", FieldInt32},
                       {312, "NAME", FieldString},
                       {301, "FATHER", FieldInt32},
                       {302, "POS_X", FieldFloat},
                       {303, "POS_Y", FieldFloat},
                       {304, "POS_Z", FieldFloat},
                       {305, "ROT_X", FieldFloat},
                       {306, "ROT_Y", FieldFloat},
                       {307, "ROT_Z", FieldFloat},
                       {308, "ROT_W", FieldFloat},
                       {309, "SCA_X", FieldFloat},
                       {310, "SCA_Y", FieldFloat},
                       {311, "SCA_Z", FieldFloat}});
    }
    void GetFieldPointer(void** value, uint16_t fieldId) override {
        const bool loading = Loading();
        BoneRecord& bone = loading ? bone_ : *object_->GetBone(ElementIndex());
        // The float fields meet at the end of the switch, where loading and saving differ. The id,
        // father and name return early because they point directly into the record both ways.
        float* real = nullptr;
        switch (fieldId) {
            case 300:
                *value = &bone.id;
                return;
            case 301:
                *value = &bone.father;
                return;
            case 312:
                *value = &bone.name;
                return;
            case 302:
            case 303:
            case 304:
                real = &Component(bone.position, fieldId - 302);
                break;
            case 305:
            case 306:
            case 307:
            case 308:
                real = &Component(bone.rotation, fieldId - 305);
                break;
            case 309:
            case 310:
            case 311:
                real = &Component(bone.scale, fieldId - 309);
                break;
            default:
                return;
        }
        if (loading) {
            *value = real;
        } else {
            scratch_ = *real;
            *value = &scratch_;
        }
    }
    uint32_t Read() override {
        // Bones are appended in file order, and that order fixes the index by which a child's
        // FATHER refers to its parent.
        if (ReadElement()) {
            object_->AddBone(bone_);
        }
        return Outcome();
    }

  private:
    BoneRecord bone_;
};

// One vertex's influences: collects its elements and hands the list to the object.
class InfluencesNode : public DataArrayNode {
  public:
    InfluencesNode(DataNode* parent, Object3D* object) : DataArrayNode(parent), object_(object) {
        SetName("Influences");
        SetId(40);
    }
    uint32_t GetCount() override {
        // The parent is the Skinning array, whose current index is the vertex. The count comes
        // from the object's stored list, not from influences_, so that list must already exist.
        const int32_t vertex = static_cast<DataArrayNode*>(GetParent())->GetCurrentIndex();
        return static_cast<uint32_t>(object_->GetInfluenceGroup(vertex).size());
    }
    uint32_t Read() override {
        // Emptied before the elements are read, because each InfluenceNode adds to this list
        // during the array's Read. The finished list then goes to the object in one piece, even
        // when it has no elements; after a failed read it is not passed on.
        influences_.clear();
        if (DataArrayNode::Read() == kStatusOk) {
            object_->AddInfluenceGroup(influences_);
        }
        return Outcome();
    }
    void Append(const SkinInfluence& influence) { influences_.push_back(influence); }

  private:
    Object3D* object_;
    InfluenceList influences_;
};

class InfluenceNode : public ObjectSectionNode {
  public:
    // Takes the parent by its exact type because loading needs Append, which a plain DataNode does
    // not have.
    InfluenceNode(InfluencesNode* parent, Object3D* object)
        : ObjectSectionNode(parent, object, "Influence", 400), list_(parent) {
        DeclareFields({{4000, "BONE", FieldInt32}, {4001, "WEIGHT", FieldFloat}});
    }
    void GetFieldPointer(void** value, uint16_t fieldId) override {
        if (fieldId != 4000 && fieldId != 4001) {
            return;
        }
        // The two members have different types, so the cast to void* gives both branches of the
        // choice a common type.
        if (Loading()) {
            *value = fieldId == 4000 ? static_cast<void*>(&influence_.bone) : &influence_.weight;
            return;
        }
        // Two indices are needed: Skinning's gives the vertex and Influences' gives the entry. At
        // 5 and 1 this is entry 1 in the list of vertex 5.
        const int32_t vertex = IndexOf(list_->GetParent());
        SkinInfluence& influence = object_->GetInfluenceGroup(vertex)[ElementIndex()];
        if (fieldId == 4000) {
            *value = &influence.bone;
        } else {
            scratch_ = influence.weight;
            *value = &scratch_;
        }
    }
    uint32_t Read() override {
        if (ReadElement()) {
            // Goes to the enclosing list rather than to the object, which receives whole lists
            // only.
            list_->Append(influence_);
        }
        return Outcome();
    }

  private:
    InfluencesNode* list_;
    SkinInfluence influence_{};
};

class GeometryNode : public ObjectSectionNode {
  public:
    GeometryNode(DataNode* parent, Object3D* object)
        : ObjectSectionNode(parent, object, "Geometry", kGeometryNodeId) {}
    bool IsFieldPresent(uint16_t childId) override {
        // Only TexCoords, id 12, depends on a flag; Vertices and Faces count as present even when
        // they are empty.
        return childId != 12 || (object_->GetFlags() & ContentTexCoords) != 0;
    }
};

}  // namespace

// The sections are made in the order Bones, Skinning, Textures, Geometry, which is not the order
// of their ids. IsFieldPresent goes by id, so the ids given here must match those it tests.
void CreateObject3DNodes(Object3D* object) {
    auto* bones =
        new ObjectArrayNode(object, object, "Bones", kBonesNodeId, &Object3D::GetBoneCount);
    new BoneNode(bones, object);

    auto* skinning = new ObjectArrayNode(object, object, "Skinning", kSkinningNodeId,
                                         &Object3D::GetInfluenceGroupCount);
    // Skinning is an array of arrays: one Influences node per vertex, with one Influence section
    // below it. InfluenceNode relies on exactly this nesting to find its vertex.
    auto* influences = new InfluencesNode(skinning, object);
    new InfluenceNode(influences, object);

    auto* textures = new ObjectArrayNode(object, object, "Textures", kTexturesNodeId,
                                         &Object3D::GetTextureCount);
    new TextureNode(textures, object);

    // The three mesh arrays hang below this section and not below the object, so their ids 10 to
    // 12 are tested by GeometryNode and not by Object3D.
    auto* geometry = new GeometryNode(object, object);
    auto* vertices =
        new ObjectArrayNode(geometry, object, "Vertices", 10, &Object3D::GetVertexCount);
    new VertexNode(vertices, object);
    auto* texCoords =
        new ObjectArrayNode(geometry, object, "TexCoords", 12, &Object3D::GetTexCoordCount);
    new TexUVNode(texCoords, object);
    auto* faces = new ObjectArrayNode(geometry, object, "Faces", 11, &Object3D::GetFaceCount);
    new FaceNode(faces, object);
}
