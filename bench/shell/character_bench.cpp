// BM_UpdateSkinEngine: one frame of the program's main character on the started headless
// engine (the Direct3D driver): CharacterController::Update while it stands, which plays
// the stand animation and writes the skin into the character's SceneGeometry (lock 63,
// every vertex, unlock: bounding sphere and mesh rebuild). The sample resources of the
// build tree are used as the program reads them. Time per frame; more than 1 ms points at
// the mesh rebuild of the unlock.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "app/datafiles/object3d.h"
#include "app/navigation/floor.h"
#include "app/shell/scene_geometry.h"
#include "app/shell/scene_model.h"
#include "app/shell/scene_skin_target.h"
#include "bench/support/benchmark_start.h"
#include "engine/world/world_library.h"
#include "tests/support/d3d/driver_fixture.h"
#include "zebanimation/character_controller.h"
#include "zebanimation/skinned_character.h"

namespace {

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "bench_shell_character: %s\n", what);
        std::exit(1);
    }
}

void BM_UpdateSkinEngine(benchmark::State& state) {
    Check(chdir(KORVEL_BINARY_DIR) == 0, "cannot enter the build tree");
    DriverEngineOptions options;
    options.afterInit = WorldLibraryAttach;
    Check(DriverEngineStart(options), "the engine did not start on the driver");
    {
        Object3D object;
        Check(object.Load("Resources/Models/bMirel.3DO") == 0, "cannot load bMirel.3DO");
        object.BuildRenderVertices();
        SceneGeometry* geometry = nullptr;
        SceneGeometry::CreateFromObject3D(&object, &geometry, nullptr);
        Check(geometry != nullptr && geometry->GetEngineGeometry() != nullptr, "no geometry");
        geometry->Unlock();
        auto* model = new SceneModel(nullptr, geometry);
        SceneSkinTarget target(model);
        auto* character = new SkinnedCharacter(&target, &object);
        object.ClearMesh();
        character->LoadKbcFile("Resources/IK/Test.kbc");
        Floor floor;
        auto* controller = new CharacterController(character, &floor);
        Check(controller->SetAnimation("Resources/Anims/mirelstand.ant", CharacterStanding) == 0,
              "cannot load mirelstand.ant");
        uint32_t time = 0;
        controller->Update(time);
        for (auto _ : state) {
            time += 16;
            controller->Update(time);
        }
        state.counters["vertices"] = geometry->GetVertexCount();
        delete controller;
        delete character;
        delete model;
        delete geometry;
    }
    DriverEngineShutDown();
}
BENCHMARK(BM_UpdateSkinEngine)->Unit(benchmark::kMillisecond);

}  // namespace

KORVEL_BENCHMARK_MAIN()
