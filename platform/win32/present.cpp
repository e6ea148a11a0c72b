// Presentation: every frame shown on the primary surface goes to the backend's screen, and
// to PNG files when KORVEL_CAPTURE or the script's capture event ask for it.
#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <new>
#include <utility>

#include "platform/base/message.h"
#include "platform/base/out_of_memory.h"
#include "platform/base/pixel.h"
#include "platform/win32/platform_state.h"
#include "platform/win32/png_writer.h"
#include "platform/win32/win32_testing.h"

namespace platform {
namespace {

struct PresentState {
    // The script's capture events given out and not yet written: the next presented frame
    // goes to each; pendingFrame is the frame the first of them was at.
    std::vector<std::string> pendingCaptures;
    uint64_t pendingFrame = 0;
    // RGB copy of the last frame shown, kept for KORVEL_CAPTURE and in the frame before one
    // the script captures: if the run ends before showing that one (a quit or Escape at that
    // frame), the capture takes this last frame shown.
    std::vector<uint8_t> lastFrame;
    uint32_t lastWidth = 0, lastHeight = 0;
    std::vector<std::string> written;
    size_t failed = 0;  // captures not written: their write failed, no frame was drawn or copied
    bool toStandardOutput = false;  // a capture's open reached the file standard output is
    // A frame drawn for a capture whose copy could not be had (memory ran out: the run ends),
    // and with a "%d" capture, that frame's number.
    bool copyLost = false;
    bool numberedLost = false;
    uint64_t numberedLostFrame = 0;
};

constexpr const char* kCopyLost = "not written: its frame could not be copied (out of memory)";

PresentState& Present() {
    static PresentState* present = new PresentState;
    return *present;
}

void ToRgb(const PresentImage& image, std::vector<uint8_t>* rgb) {
    PixelLayout layout = MakePixelLayout(static_cast<int>(image.bitCount), image.redMask,
                                         image.greenMask, image.blueMask, 0);
    int bytes = static_cast<int>(image.bitCount + 7) / 8;
    rgb->resize(static_cast<size_t>(image.width) * image.height * 3);
    uint8_t* out = rgb->data();
    for (uint32_t y = 0; y < image.height; ++y) {
        const uint8_t* row = image.pixels + static_cast<ptrdiff_t>(y) * image.pitch;
        for (uint32_t x = 0; x < image.width; ++x) {
            uint32_t raw = ReadRawPixel(row + static_cast<size_t>(x) * bytes, bytes);
            *out++ = static_cast<uint8_t>(ExpandChannel(raw, layout.red));
            *out++ = static_cast<uint8_t>(ExpandChannel(raw, layout.green));
            *out++ = static_cast<uint8_t>(ExpandChannel(raw, layout.blue));
        }
    }
}

// The capture path with its "%d" replaced by the frame number. The path is never used as a
// format string.
std::string NumberedPath(const std::string& pattern, uint64_t number) {
    size_t at = pattern.find("%d");
    if (at == std::string::npos) {
        return pattern;
    }
    char digits[32];
    std::snprintf(digits, sizeof(digits), "%" PRIu64, number);
    return pattern.substr(0, at) + digits + pattern.substr(at + 2);
}

void WriteCapture(const std::string& path, const std::vector<uint8_t>& rgb, uint32_t width,
                  uint32_t height) {
    std::string error;
    bool toStandardOutput = false;
    // Taken before the write, so that a capture written is listed whatever memory is left.
    std::string name = path;
    Present().written.reserve(Present().written.size() + 1);
    const bool written =
        WritePngRgb(path, rgb.data(), width, height, &error, PngWriteOptions{}, &toStandardOutput);
    Present().toStandardOutput = Present().toStandardOutput || toStandardOutput;
    if (written) {
        Present().written.push_back(std::move(name));
        if (!error.empty())
            MessageReportFile(path, "written; " + error);  // what could not be removed beside it
    } else {
        Present().failed += 1;
        MessageReportFile(path, error);
    }
}

// Whether the script asks for a capture at the next frame (numbered framesCounted: the
// events of the frames before it were given out already).
bool CaptureDueNextFrame(const PlatformState& state) {
    const std::vector<ScriptEvent>& script = state.session.script;
    for (size_t i = state.nextScriptEvent;
         i < script.size() && script[i].frame <= state.framesCounted; ++i) {
        if (script[i].type == ScriptEvent::Type::Capture) {
            return true;
        }
    }
    return false;
}

}  // namespace

void PresentFrame(WindowRecord* window, const PresentImage& image) {
    PlatformState& state = State();
    PresentState& present = Present();
    const std::string& capture = state.session.capturePath;
    const bool numbered = capture.find("%d") != std::string::npos;
    const bool drawn = image.pixels != nullptr && image.width > 0 && image.height > 0;
    // A frame counts as drawn once it shows a picture (presents before the first frame, at
    // start-up, belong to none).
    if (drawn && state.framesCounted > 0 && !state.frameDrawn) {
        state.frameDrawn = true;
        state.framesDrawn += 1;
    }
    const bool keep = drawn && ((!capture.empty() && !numbered) || CaptureDueNextFrame(state));
    if (drawn && (!present.pendingCaptures.empty() || numbered || keep)) {
        const uint64_t frame = state.framesCounted > 0 ? state.framesCounted - 1 : 0;
        size_t done = 0;  // pending captures written, or said not written
        bool numberedDone = false;
        try {
            std::vector<uint8_t> rgb;
            ToRgb(image, &rgb);
            for (; done < present.pendingCaptures.size(); ++done) {
                WriteCapture(present.pendingCaptures[done], rgb, image.width, image.height);
            }
            present.pendingCaptures.clear();
            if (numbered) {
                WriteCapture(NumberedPath(capture, frame), rgb, image.width, image.height);
                numberedDone = true;
            }
            if (keep) {
                present.lastFrame.swap(rgb);
                present.lastWidth = image.width;
                present.lastHeight = image.height;
            }
        } catch (const std::bad_alloc&) {
            // The frame is shown all the same; the run ends for want of memory, and the
            // captures it was for (the script's left pending, "%d"'s of this frame) are said
            // at the end as not written for that reason: no older frame stands in for them.
            present.copyLost = true;
            if (numbered && !numberedDone) {
                present.numberedLost = true;
                present.numberedLostFrame = frame;
            }
            present.pendingCaptures.erase(
                present.pendingCaptures.begin(),
                present.pendingCaptures.begin() + static_cast<ptrdiff_t>(done));
            std::vector<uint8_t>().swap(present.lastFrame);
            OutOfMemoryNote("a captured frame's copy", uint64_t{image.width} * image.height * 3);
        }
    }
    state.backend->Present(window, image);
}

void RequestCapture(const std::string& path, uint64_t frame) {
    PresentState& present = Present();
    if (present.pendingCaptures.empty()) {
        present.pendingFrame = frame;
    }
    present.pendingCaptures.push_back(path);
}

PendingCaptures FinishCaptures() {
    PresentState& present = Present();
    if (!present.lastFrame.empty()) {
        for (const std::string& path : present.pendingCaptures) {
            WriteCapture(path, present.lastFrame, present.lastWidth, present.lastHeight);
        }
        present.pendingCaptures.clear();
    } else if (present.copyLost) {
        for (const std::string& path : present.pendingCaptures) {
            present.failed += 1;
            MessageReportFile(path, kCopyLost);
        }
        present.pendingCaptures.clear();
    }
    const std::string& capture = RawState().session.capturePath;
    if (present.numberedLost) {
        present.failed += 1;
        MessageReportFile(NumberedPath(capture, present.numberedLostFrame), kCopyLost);
    }
    if (!capture.empty() && capture.find("%d") == std::string::npos) {
        if (!present.lastFrame.empty()) {
            WriteCapture(capture, present.lastFrame, present.lastWidth, present.lastHeight);
        } else {
            present.failed += 1;
            MessageReportFile(capture,
                              present.copyLost ? kCopyLost : "not written: no frame was drawn");
        }
    }
    return PendingCaptures{present.pendingCaptures.size(), present.pendingFrame};
}

size_t CapturesFailed() {
    return Present().failed;
}

const std::vector<std::string>& CapturesWritten() {
    return Present().written;
}

bool CapturesReachedStandardOutput() {
    return Present().toStandardOutput;
}

void ResetPresentation() {
    PresentState& present = Present();
    present.pendingCaptures.clear();
    present.pendingFrame = 0;
    present.lastFrame.clear();
    present.lastWidth = present.lastHeight = 0;
    present.written.clear();
    present.failed = 0;
    present.toStandardOutput = false;
    present.copyLost = false;
    present.numberedLost = false;
    present.numberedLostFrame = 0;
}

}  // namespace platform

const std::vector<std::string>& PlatformCapturesWritten() {
    return platform::Present().written;
}
