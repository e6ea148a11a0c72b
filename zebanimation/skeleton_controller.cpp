/*
 * Poses the skeleton and then the skin: Evaluate fills in the root values before the root updates,
 * because UpdateRoot returns early when the target or the root value is null.
 */
#include <new>

#include "zebanimation/skeleton.h"
#include "zebanimation/vertex_stream.h"

AnimObject* CreateSkeletonController() {
    return new (std::nothrow) SkeletonController();
}

void SkeletonController::Evaluate(uint32_t time) {
    PrepareRootValues();
    if (AnimNode* root = GetRoot()) {
        root->UpdateRoot(time, *this);
    }
}

void SkeletonController::ApplyToStreams() {
    DeformNodes(false);
}

void SkeletonController::UpdateTracksForNodes() {
    const AnimTrack* provider = GetAnyTrack();
    const AnimNode* root = GetRoot();
    if (provider == nullptr || root == nullptr || root->GetThirdValue() == nullptr) {
        return;
    }
    for (uint32_t i = 0; i < GetNodeCount(); ++i) {
        AnimNode* node = GetNode(i);
        // The root is left out because its third value is the operand for the other bones and must
        // stay unchanged through the loop.
        if (node != root && node->GetThirdValue() != nullptr) {
            provider->Compose(node->GetThirdValue(), root->GetThirdValue());
        }
    }
}
