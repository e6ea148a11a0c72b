#include "zebanimation/anim_controller.h"

#include <algorithm>
#include <unordered_map>

#include "zebanimation/anim_class_registry.h"
#include "zebanimation/anim_node.h"
#include "zebanimation/animation_player.h"
#include "zebanimation/skeleton_source.h"

namespace {

// Parent indices of LinkParents beside real ones.
constexpr int32_t kNoParent = -1;       // a parentless node: the root if it is the first
constexpr int32_t kParentMissing = -2;  // its parent is no node here: it stays unlinked

// For each id, the index of the first node carrying it.
std::unordered_map<uint32_t, int32_t> FirstIndexById(const std::vector<uint32_t>& ids) {
    std::unordered_map<uint32_t, int32_t> firstIndex;
    firstIndex.reserve(ids.size());
    for (size_t i = 0; i < ids.size(); ++i) {
        firstIndex.emplace(ids[i], static_cast<int32_t>(i));
    }
    return firstIndex;
}

int32_t ParentIndexOf(const std::unordered_map<uint32_t, int32_t>& firstIndex, uint32_t parentId) {
    const auto found = firstIndex.find(parentId);
    return found != firstIndex.end() ? found->second : kParentMissing;
}

// Parent links that would close a loop (a node its own ancestor, from repeated or
// crossed ids in a hostile model) are cut, so every walk over the trees ends: each loop
// loses the link of its last node in table order. One pass over the parent links.
void CutLoops(std::vector<int32_t>& parentIndex) {
    enum : uint8_t { kUnseen, kOnPath, kDone };
    const size_t count = parentIndex.size();
    std::vector<uint8_t> state(count, kUnseen);
    std::vector<size_t> pathPosition(count);
    std::vector<int32_t> path;
    for (size_t start = 0; start < count; ++start) {
        path.clear();
        int32_t node = static_cast<int32_t>(start);
        while (node >= 0 && state[node] == kUnseen) {
            state[node] = kOnPath;
            pathPosition[node] = path.size();
            path.push_back(node);
            node = parentIndex[node];
        }
        if (node >= 0 && state[node] == kOnPath) {
            const auto loop = path.begin() + static_cast<ptrdiff_t>(pathPosition[node]);
            parentIndex[*std::max_element(loop, path.end())] = kParentMissing;
        }
        for (int32_t visited : path) {
            state[visited] = kDone;
        }
    }
}

}  // namespace

AnimController::~AnimController() {
    ReleaseNodes();
}

SkeletonSource* AnimController::GetSource() const {
    return player_ != nullptr ? player_->GetSource() : nullptr;
}

bool AnimController::MakeNodes(uint32_t count) {
    const AnimClassRow* row = AnimClassRegistry::Find(GetNodeClassId());
    if (row == nullptr) {
        return false;
    }
    nodes_.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        AnimNode* node = CreateAnimNode(*row);
        if (node == nullptr) {
            ReleaseNodes();
            return false;
        }
        node->SetController(this);
        nodes_.push_back(node);
    }
    return true;
}

void AnimController::LinkParents(std::vector<int32_t>& parentIndex) {
    // The first parentless node is the root; every other node goes under its parent.
    CutLoops(parentIndex);
    for (size_t j = 0; j < nodes_.size(); ++j) {
        if (parentIndex[j] == kNoParent) {
            if (root_ == nullptr) {
                root_ = nodes_[j];
            }
        } else if (parentIndex[j] >= 0) {
            nodes_[parentIndex[j]]->AddChild(nodes_[j]);
        }
    }
}

void AnimController::BuildHierarchy(std::unique_ptr<HierarchyTable> table) {
    if (table == nullptr) {
        return;
    }
    ReleaseNodes();
    const uint32_t count = table->GetCount();
    if (MakeNodes(count)) {
        std::vector<uint32_t> ids(count);
        for (uint32_t i = 0; i < count; ++i) {
            ids[i] = table->GetId(i);
            nodes_[i]->SetNameHash(ids[i]);
        }
        const auto firstIndex = FirstIndexById(ids);
        std::vector<int32_t> parentIndex(count);
        for (uint32_t j = 0; j < count; ++j) {
            const uint32_t parentId = table->GetParentId(j);
            parentIndex[j] = parentId == 0 ? kNoParent : ParentIndexOf(firstIndex, parentId);
        }
        LinkParents(parentIndex);
        std::stable_sort(nodes_.begin(), nodes_.end(), [](const AnimNode* a, const AnimNode* b) {
            return a->GetNameHash() < b->GetNameHash();
        });
    }
    OnNodesBuilt();
}

void AnimController::BuildFromController(const AnimController* model) {
    ReleaseNodes();
    const uint32_t count = model != nullptr ? model->GetNodeCount() : 0;
    if (model != nullptr && MakeNodes(count)) {
        std::vector<uint32_t> hashes(count);
        for (uint32_t i = 0; i < count; ++i) {
            hashes[i] = model->GetNode(i)->GetNameHash();
            nodes_[i]->SetNameHash(hashes[i]);
        }
        // Parents are matched by name hash, as the model's nodes are named.
        const auto firstIndex = FirstIndexById(hashes);
        std::vector<int32_t> parentIndex(count);
        for (uint32_t j = 0; j < count; ++j) {
            const AnimNode* parent = model->GetNode(j)->GetParent();
            parentIndex[j] =
                parent == nullptr ? kNoParent : ParentIndexOf(firstIndex, parent->GetNameHash());
        }
        LinkParents(parentIndex);
    }
    OnNodesBuilt();
}

void AnimController::ReleaseNodes() {
    // Every node of the array, not only the root's subtree: a second parentless node of
    // a table, and whatever hangs under it, would otherwise be lost.
    for (AnimNode* node : nodes_) {
        node->Release();
    }
    nodes_.clear();
    root_ = nullptr;
}

AnimNode* AnimController::FindNode(uint32_t nameHash) const {
    const uint32_t count = GetNodeCount();
    if (count == 0) {
        return nullptr;
    }
    if (count == 1) {
        return nodes_[0]->GetNameHash() == nameHash ? nodes_[0] : nullptr;
    }
    uint32_t lo = 0;
    uint32_t hi = count - 1;
    while (nodes_[lo]->GetNameHash() != nameHash) {
        if (nodes_[hi]->GetNameHash() == nameHash) {
            return nodes_[hi];
        }
        if (hi - lo < 2) {
            return nullptr;
        }
        const uint32_t mid = (lo + hi) / 2;
        if (nodes_[mid]->GetNameHash() > nameHash) {
            hi = mid;
        } else {
            lo = mid;
        }
    }
    return nodes_[lo];
}

AnimTrack* AnimController::GetAnyTrack() const {
    for (const AnimNode* node : nodes_) {
        if (AnimTrack* track = node->GetFirstTrack()) {
            return track;
        }
    }
    return nullptr;
}

bool AnimController::AcceptsChannel(uint32_t type, uint32_t mask) const {
    const uint32_t count = GetChannelCount();
    for (uint32_t i = 0; i < count; ++i) {
        if ((GetChannelType(i) & mask) == (type & mask)) {
            return true;
        }
    }
    return false;
}

void AnimController::DeformNodes(bool onlyNodesWithTracks) {
    if (channels_.empty()) {
        return;
    }
    VertexStream* output = channels_.back();
    const auto inputCount = static_cast<uint32_t>(channels_.size() - 1);
    for (AnimNode* node : nodes_) {
        if (!onlyNodesWithTracks || node->GetFirstTrack() != nullptr) {
            node->Deform(channels_.data(), output, inputCount, nullptr);
        }
    }
}
