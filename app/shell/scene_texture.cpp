/*
 * Wraps engine textures and loads them by name on demand. FindOrLoad is the main path: it asks the
 * engine dictionary, otherwise builds a SceneTexture that reads the file, then records the texture
 * in the dictionary and the wrapper in loaded_. A wrapper whose texture could not be made holds
 * null.
 */
#include "app/shell/scene_texture.h"

#include "app/datafiles/error_code.h"
#include "app/shell/load_report.h"
#include "engine/core/images.h"
#include "engine/core/rasters.h"
#include "engine/core/textures.h"

SceneTexture::SceneTexture(const char* name, const char* maskName, const char* folder) {
    // The path must be set before the read that searches it, and it stays set for the engine
    // afterwards.
    ImageSetPath(folder);
    texture_ = TextureRead(name, maskName);
}

SceneTexture::SceneTexture(int32_t width, int32_t height, int32_t depth) {
    Raster* raster = RasterCreate(width, height, depth, RasterTypeTexture);
    if (raster == nullptr)
        return;
    texture_ = TextureCreate(raster);
    // No texture took the raster over, so it has to be destroyed here.
    if (texture_ == nullptr)
        RasterDestroy(raster);
}

SceneTexture::~SceneTexture() {
    if (texture_ != nullptr)
        TextureDestroy(texture_);
}

uint32_t SceneTexture::SetRaster(int32_t width, int32_t height, int32_t depth) {
    if (texture_ == nullptr)
        return kStatusFailed;
    // The new raster is made before the old one is touched, so a failure leaves the texture as it
    // was.
    Raster* raster = RasterCreate(width, height, depth, RasterTypeTexture);
    if (raster == nullptr)
        return kStatusFailed;
    Raster* former = TextureGetRaster(texture_);
    if (TextureSetRaster(texture_, raster) == nullptr) {
        RasterDestroy(raster);
        return kStatusFailed;
    }
    // The texture owns its raster: the one it no longer shows would be lost.
    if (former != nullptr && former != raster)
        RasterDestroy(former);
    return kStatusOk;
}

SceneTextureDictionary::SceneTextureDictionary() : dictionary_(TextureDictionaryCreate()) {}

SceneTextureDictionary::~SceneTextureDictionary() {
    // Wrappers go first: each drops its reference on a texture that the dictionary's destruction
    // would already have destroyed.
    for (SceneTexture* texture : loaded_)
        delete texture;
    if (dictionary_ != nullptr)
        TextureDictionaryDestroy(dictionary_);
}

void SceneTextureDictionary::SetPath(const char* folder) {
    // Textures already loaded are not read again after a change of folder, since FindOrLoad finds
    // them by name first.
    folder_ = folder != nullptr ? folder : "";
}

Texture* SceneTextureDictionary::FindOrLoad(const char* name) {
    if (dictionary_ == nullptr || name == nullptr)
        return nullptr;
    if (Texture* found = TextureDictionaryFindTexture(dictionary_, name))
        return found;
    ImageGetOpenFailure();  // one an earlier read left
    auto* loaded = new SceneTexture(name, nullptr, folder_.c_str());
    Texture* texture = loaded->GetEngineTexture();
    if (texture == nullptr) {
        // A failed name is not remembered, so the next request tries the file again.
        delete loaded;
        ReportTextureFailure(folder_ + name);
        return nullptr;
    }
    TextureDictionaryAddTexture(dictionary_, texture);
    loaded_.push_back(loaded);
    return texture;
}
