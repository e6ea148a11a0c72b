/*
 * Keeps the process-wide counts of live test objects and registers the test classes with functions
 * that create them on the heap.
 */
#include "tests/zebanimation/anim_test_classes.h"

TestObjectCounts& LiveTestObjects() {
    static TestObjectCounts counts;
    return counts;
}

void RegisterTestClasses() {
    struct Row {
        uint32_t classId;
        uint32_t kind;
        AnimCreateFunction create;
    };
    static const Row rows[] = {
        {kTestNodeClass, kTestNodeKind, []() -> AnimObject* { return new TestNode(); }},
        {kTestControllerClass, kTestControllerKind,
         []() -> AnimObject* { return new TestController(); }},
        {kTestTrackClass, kTestTrackKind, []() -> AnimObject* { return new TestTrack(); }},
    };
    for (const Row& row : rows) {
        // Skips ids already in the registry, so every test can call this without registering a
        // class twice.
        if (AnimClassRegistry::Find(row.classId) == nullptr) {
            RegisterAnimClass(row.classId, row.kind, row.create);
        }
    }
}
