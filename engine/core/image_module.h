// The image module's state inside the engine instance, shared by the module's own source
// files (records, gamma, search path, file formats). Nothing outside the image module
// includes this.
#pragma once

#include <cstdint>

#include "engine/core/images.h"
#include "engine/core/memory.h"

struct ImageModuleState {
    FreeList* images;  // records of the image registry's full size
    char* path;        // the search path, NUL-terminated
    int32_t pathCapacity;
    uint8_t gammaTable[256];
    uint8_t inverseGammaTable[256];
    float gamma;
    char* scratch;  // candidate names built by ImageSearchPath; only grows
    int32_t scratchCapacity;
    FreeList* formats;            // ImageFileFormat entries
    ImageFileFormat* formatList;  // newest first
    // The system's error of the first candidate, since ImageGetOpenFailure last read it,
    // that could not be opened or looked up for another reason than its absence; 0: none.
    int32_t openFailure;
};

// The state while the module is open, else null.
ImageModuleState* ImageModuleGetState();
// The image registry (plugin data behind every image record).
PluginRegistry* ImageGetRegistry();

// Opens the named file for reading, runs a format's stream reader on it and closes it.
Image* ImageReadNamedFile(const char* fileName, Image* (*read)(Stream* stream));
// What every file writer needs of an image: depth 4, 8 or 32 (else ErrorInvalidImageDepth),
// a palette for 4 and 8 bits, and pixels whose stride holds a row (else ErrorInvalidImage).
bool ImageCheckWritable(const Image* image, const char* fileName);
