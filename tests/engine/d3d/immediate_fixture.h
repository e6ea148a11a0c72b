// The immediate-3D tests' fixture: a started engine rendering a 640 x 480 camera (near
// 0.05, far 10, fog from 5), and camera-space points run through the immediate pipeline.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "engine/core/pipelines.h"
#include "engine/d3d/immediate3d.h"
#include "tests/support/d3d/driver_fixture.h"

// A started engine rendering a 640 x 480 camera.
class DriverImmediateTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(DriverEngineStart());
        camera_ = DriverMakeCamera(640, 480);
        ASSERT_NE(camera_.camera, nullptr);
        CameraSetNearClip(camera_.camera, 0.05f);
        CameraSetFarClip(camera_.camera, 10.0f);
        CameraSetFogDistance(camera_.camera, 5.0f);
        const uint8_t black[4] = {0, 0, 0, 255};
        ASSERT_NE(CameraClear(camera_.camera, black, CameraClearImage | CameraClearZ), nullptr);
        ASSERT_NE(CameraBeginRender(camera_.camera), nullptr);
    }
    void TearDown() override {
        while (PipelineGetCurrent() != nullptr)
            PipelinePop();
        CameraEndRender(camera_.camera);
        DriverDestroyCamera(&camera_);
        DriverEngineShutDown();
    }
    static Immediate3DState& State() { return driverGlobals.immediate3D; }
    static Immediate3DInputVertex Vertex(float x, float y, float z, float u = 0.0f,
                                         float v = 0.0f) {
        Immediate3DInputVertex vertex{};
        vertex.x = x;
        vertex.y = y;
        vertex.z = z;
        vertex.red = 10;
        vertex.green = 20;
        vertex.blue = 30;
        vertex.alpha = 40;
        vertex.u = u;
        vertex.v = v;
        return vertex;
    }
    // A camera-space matrix: the points as they are (the view matrix is the camera's).
    static Matrix Identity() {
        Matrix m{};
        m.right = {1, 0, 0};
        m.up = {0, 1, 0};
        m.at = {0, 0, 1};
        return m;
    }
    // Runs the vertices through the immediate pipeline as camera-space points.
    Immediate3DTransformLevel* Transform(std::vector<Immediate3DInputVertex>& vertices,
                                         uint32_t flags) {
        // The object matrix undoes the view matrix: object space is camera space.
        Matrix inverse{};
        MatrixInvert(&inverse, CameraGetViewMatrix(camera_.camera));
        objectMatrix_ = inverse;
        EXPECT_NE(Immediate3DTransform(vertices.data(), static_cast<int32_t>(vertices.size()),
                                       &objectMatrix_, flags),
                  nullptr);
        return State().currentLevel;
    }

    DriverTestCamera camera_{};
    Matrix objectMatrix_{};
};
