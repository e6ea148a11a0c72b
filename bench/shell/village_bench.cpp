// The village as korvel3d draws it, in this process: the program's start-up on the
// Direct3D driver (headless, the build tree's Resources/), then one frame's render
// (RenderScene: clear, world, models, overlay, present) at the start view and at the 20
// poses of the Down flight (the camera 11.111 units further back at each, as at 16.667
// ms a frame). The same again with the device's DrawPrimitive and DrawIndexedPrimitive
// failing at once (platform failure injection): the difference is the rasterizer's
// share of a frame, the rest is the engine, the driver's transform and clipping, and the
// presentation.
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <numbers>

#include <benchmark/benchmark.h>

#include "app/shell/program.h"
#include "app/shell/scene_camera.h"
#include "app/shell/scene_frame.h"
#include "bench/support/benchmark_start.h"
#include "engine/core/device.h"
#include "engine/d3d/driver.h"
#include "platform/base/instrument.h"

namespace {

constexpr float kStart[3] = {-50.0f, -200.0f, 158.0f};
constexpr double kYawDegrees = -20.0;
constexpr double kBackPerPose = 16667.0 / 1500.0;
constexpr int kPoses = 20;
double startUpMilliseconds = 0.0;

void PlaceCamera(int pose) {
    const double yaw = kYawDegrees * std::numbers::pi / 180.0;
    const double back = pose * kBackPerPose;
    g_cameraFrame->SetPosition(static_cast<float>(kStart[0] + back * std::sin(yaw)),
                               static_cast<float>(kStart[1] - back * std::cos(yaw)), kStart[2]);
}

// The device's draw calls fail from now on (failDraws) or work again.
void FailDraws(bool failDraws) {
    if (!failDraws) {
        InstrumentReset();
        return;
    }
    for (PlatformCall call :
         {PlatformCall::DeviceDrawPrimitive, PlatformCall::DeviceDrawIndexedPrimitive})
        InstrumentFailCall(call, InstrumentCallCount(call) + 1, E_FAIL, 0);
}

void BM_StartUp(benchmark::State& state) {
    for (auto _ : state)
        state.SetIterationTime(startUpMilliseconds / 1000.0);
    state.counters["ms"] = startUpMilliseconds;
}

void BM_StartView(benchmark::State& state) {
    FailDraws(state.range(0) != 0);
    PlaceCamera(0);
    for (auto _ : state)
        RenderScene();
    FailDraws(false);
}

void BM_DownFlight(benchmark::State& state) {
    FailDraws(state.range(0) != 0);
    int pose = 1;
    for (auto _ : state) {
        PlaceCamera(pose);
        RenderScene();
        pose = pose % kPoses + 1;
    }
    PlaceCamera(0);
    FailDraws(false);
}

}  // namespace

BENCHMARK(BM_StartUp)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartView)->ArgName("draws_failed")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DownFlight)->ArgName("draws_failed")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    BenchmarkStart(&argc, argv);
    setenv("KORVEL_PLATFORM", "headless", 1);
    if (chdir(KORVEL_BINARY_DIR) != 0 || !std::filesystem::exists("Resources/Scenes/village.bsp")) {
        BenchmarkPrintf("bench_shell_village: no Resources/ in %s (build the resources target)\n",
                        KORVEL_BINARY_DIR);
        return BenchmarkFinish();
    }
    EngineSetDeviceBinding(DriverGetDeviceBinding());
    const auto begin = std::chrono::steady_clock::now();
    LoadStringA(nullptr, kTitleStringId, g_title, kResourceStringCapacity);
    LoadStringA(nullptr, kWindowClassStringId, g_windowClass, kResourceStringCapacity);
    RegisterWindowClass(nullptr);
    if (!InitInstance(nullptr, SW_HIDE) || g_camera == nullptr) {
        BenchmarkPrintf("bench_shell_village: the program does not start\n");
        return BenchmarkFinish(1);
    }
    startUpMilliseconds =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
    g_cameraFrame = g_camera->GetFrame();
    BenchmarkRun();
    ShutDownScene();
    return BenchmarkFinish();
}
