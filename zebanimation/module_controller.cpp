#include "zebanimation/module_controller.h"

#include <vector>

#include "zebanimation/anim_node.h"

void ModuleController::Evaluate(uint32_t time) {
    if (AnimNode* root = GetRoot()) {
        root->Update(time, nullptr);
    }
}

void ModuleController::ApplyToStreams() {
    std::vector<VertexStream*>& channels = GetChannels();
    if (channels.empty()) {
        return;
    }
    VertexStream* output = channels.back();
    const auto inputCount = static_cast<uint32_t>(channels.size() - 1);
    for (uint32_t i = 0; i < GetNodeCount(); ++i) {
        AnimNode* node = GetNode(i);
        if (node->GetFirstTrack() != nullptr) {
            node->Deform(channels.data(), output, inputCount, nullptr);
        }
    }
}
