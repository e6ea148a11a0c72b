// SceneTextureDictionary and SceneTexture: the application's wrappers over engine
// textures.
//
//   SceneTextureDictionary textures;
//   textures.SetPath("Resources/Textures/");
//   Texture* bark = textures.FindOrLoad("bark");   // read on first use, then found
//   Texture* same = textures.FindOrLoad("BARK");   // names match without regard to case
//
// The dictionary owns an engine TextureDictionary: the textures it loads belong to it
// and go with it. FindOrLoad asks the dictionary first and reads the texture from the
// folder only when it is missing; a texture that cannot be read is null and nothing is
// added. The SceneTexture wrappers the dictionary makes keep their textures in it while
// nothing else uses them; they are deleted with the dictionary, before the engine
// dictionary goes (destroying the textures still in it, whatever their counts).
//
// A SceneTexture holds one reference on one engine Texture: read from an image file (the
// folder becomes the engine's image search path) or made over a new texture raster. Its
// destructor drops that reference (TextureDestroy); a texture that is still in use by
// materials lives on, in its dictionary.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Texture;
struct TextureDictionary;

class SceneTexture {
  public:
    // Reads the texture name (with its mask, when not null) along the folder, which
    // becomes the engine's image search path. The engine texture is null when it cannot
    // be read.
    SceneTexture(const char* name, const char* maskName, const char* folder);
    // A texture over a new texture raster of that size and depth (0 lets the device
    // choose); null engine texture when either cannot be made.
    SceneTexture(int32_t width, int32_t height, int32_t depth);
    SceneTexture(const SceneTexture&) = delete;
    SceneTexture& operator=(const SceneTexture&) = delete;
    virtual ~SceneTexture();

    // A new texture raster of that size becomes the texture's raster; the former raster
    // is destroyed. kStatusFailed when there is no texture or no raster can be made.
    uint32_t SetRaster(int32_t width, int32_t height, int32_t depth);
    Texture* GetEngineTexture() const { return texture_; }

  private:
    Texture* texture_ = nullptr;
};

class SceneTextureDictionary {
  public:
    SceneTextureDictionary();
    SceneTextureDictionary(const SceneTextureDictionary&) = delete;
    SceneTextureDictionary& operator=(const SceneTextureDictionary&) = delete;
    // Deletes the wrappers it made, then destroys the engine dictionary with its
    // textures.
    virtual ~SceneTextureDictionary();

    // The folder textures are read from (kept as a copy).
    void SetPath(const char* folder);
    const std::string& GetPath() const { return folder_; }
    // The texture of that name (ASCII case ignored), read from the folder and added on
    // first use; null when it cannot be read.
    Texture* FindOrLoad(const char* name);
    TextureDictionary* GetEngineDictionary() const { return dictionary_; }

  private:
    TextureDictionary* dictionary_ = nullptr;
    std::string folder_;
    std::vector<SceneTexture*> loaded_;
};
