// The benchmarks' stage: a started engine on the recording device (draw copies
// off), a camera rendering into an 800 x 600 frame buffer (view window 0.5 x 0.375: one
// toolkit unit is 600 pixels) and the toolkit open on it at flatness 0.5.
#pragma once

#include <cstdlib>

#include "engine/core/cameras.h"
#include "engine/core/frames.h"
#include "engine/core/rasters.h"
#include "engine/toolkit2d/toolkit2d.h"
#include "tests/support/d3d/engine_fixture.h"
#include "tests/support/d3d/recording_device.h"

struct OpenToolkit {
    Frame* frame = nullptr;
    Camera* camera = nullptr;
    Raster* frameBuffer = nullptr;

    OpenToolkit() {
        if (!EngineStartOnRecordingDevice())
            std::abort();
        RecordingDeviceGet()->copyDraws = false;
        frame = FrameCreate();
        camera = CameraCreate();
        frameBuffer = RasterCreate(800, 600, 0, RasterTypeCamera);
        if (frame == nullptr || camera == nullptr || frameBuffer == nullptr)
            std::abort();
        CameraSetFrame(camera, frame);
        CameraSetFrameBuffer(camera, frameBuffer);
        const Vec2 window{0.5f, 0.375f};
        CameraSetViewWindow(camera, &window);
        if (CameraBeginRender(camera) != camera)
            std::abort();
        Toolkit2DOpen(camera);
        Toolkit2DSetFlatness(0.5f);
    }
    ~OpenToolkit() {
        Toolkit2DClose();
        CameraEndRender(camera);
        CameraDestroy(camera);
        RasterDestroy(frameBuffer);
        FrameDestroy(frame);
        EngineShutDown();
    }
};
