/*
 * Evaluates a node tree from its root, or nothing without one, and deforms nodes into the streams.
 */
#include "zebanimation/module_controller.h"

#include <vector>

#include "zebanimation/anim_node.h"

void ModuleController::Evaluate(uint32_t time) {
    if (AnimNode* root = GetRoot()) {
        root->Update(time, nullptr);
    }
}

void ModuleController::ApplyToStreams() {
    DeformNodes(true);
}
