// A texture dictionary's contents for tests.
#pragma once

#include <vector>

#include "engine/core/textures.h"

// A dictionary's textures in list order (the most recently added first).
inline std::vector<Texture*> DictionaryContents(TextureDictionary* dictionary) {
    std::vector<Texture*> textures;
    TextureDictionaryForAllTextures(
        dictionary,
        [](Texture* texture, void* data) {
            static_cast<std::vector<Texture*>*>(data)->push_back(texture);
            return texture;
        },
        &textures);
    return textures;
}
