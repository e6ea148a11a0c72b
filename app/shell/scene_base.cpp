/*
 * Answers kind tests, keeps the optional name and turns error codes into text for the root of the
 * scene classes. A kind test climbs the chain of static type records from the object's own,
 * comparing addresses, so it needs no RTTI. Error texts come from the shared lookup first, then
 * from the table here.
 */
#include "app/shell/scene_base.h"

#include <cstring>
#include <new>

namespace {

// Entries are matched by equality, so their order is free; the texts are literals and outlive any
// caller's pointer.
struct SceneErrorText {
    uint32_t code;
    const char* text;
};

// The scene classes' own texts, kept as the program has always shown them.
constexpr SceneErrorText kSceneErrorTexts[] = {
    {SceneErrorEngineInit, "[Moteur3D] Impossible d'initialiser le moteur"},
    {SceneErrorPluginAttach, "[Moteur3D] Impossible d'attacher un des plugins"},
    {SceneErrorEngineOpen, "[Moteur3D] Impossible d'ouvrir le moteur 3D"},
    {SceneErrorEngineStart, "[Moteur3D] Impossible de démarrer le moteur 3D"},
    {SceneErrorWorldCreate, "[Moteur3D] Impossible de crée un monde"},
    {SceneErrorImageFormats, "[Moteur3D] Impossible d'enregistrer les formats d'image"},
    {SceneErrorStreamOpen, "[Moteur3D] Impossible d'ouvrir le stream"},
    {SceneErrorChunkMissing, "[Moteur3D] Impossible de trouver le chunk désiré"},
    {SceneErrorStreamRead, "[Moteur3D] Impossible de lire le stream"},
    {SceneErrorNoCamera, "Caméra non initialisé"},
    {SceneErrorNotInWorld, "Objet non rattaché au monde"},
    {SceneErrorCameraClear, "[Moteur3D] Impossible d'effacer la caméra"},
    {SceneErrorBeginRender, "[Moteur3D] Impossible de mettre a jour la caméra"},
    {SceneErrorPresent, "[Moteur3D] Impossible de mettre a jour l'affichage du Raster"},
    {SceneErrorObjectFrame, "La création d'une frame a échoué"},
    {SceneErrorFrameCreate, "[Moteur3D] Impossible de créer une frame"},
    {SceneErrorMorphRemove, "[Moteur3D] Impossible de supprimer le Morph"},
    {SceneErrorMorphAdd, "[Moteur3D] Impossible d'ajouter un Morph"},
    {SceneErrorFrameDetach, "[Moteur3D] Impossible de détacher une frame de son parent"},
};

}  // namespace

bool SceneBase::IsKindOf(const SceneTypeRecord* record) const {
    if (record == nullptr)
        return false;  // no class: the walk's end must not count as a match
    // The virtual call starts at the most derived record: a SceneModel tested for SceneObject
    // climbs through SceneBoundedObject and matches, while tested for SceneLight it passes
    // SceneBase and ends at null.
    const SceneTypeRecord* r = GetTypeRecord();
    while (r != record && r != nullptr)
        r = r->GetParent();
    return r == record;
}

uint32_t SceneBase::SetName(const char* name) {
    // Dropping the old name first leaves none on both the null and the failed-allocation paths.
    name_.reset();
    if (name == nullptr)
        return kStatusOk;
    // The extra byte holds the terminator: "abc" takes 4, and an empty string takes 1, so it still
    // counts as a name.
    const size_t bytes = std::strlen(name) + 1;
    // The nothrow form yields null instead of throwing, so exhaustion becomes a status.
    name_.reset(new (std::nothrow) char[bytes]);
    if (name_ == nullptr)
        return kStatusFailed;
    std::memcpy(name_.get(), name, bytes);
    return kStatusOk;
}

void SceneBase::GetErrorText(uint32_t code, const char** text) {
    if (text == nullptr)
        return;
    // Must run before the table search, or it would overwrite the scene text; a code without an
    // entry keeps this result.
    ErrorCode::GetErrorText(code, text);
    for (const SceneErrorText& entry : kSceneErrorTexts) {
        if (entry.code == code) {
            *text = entry.text;
            return;
        }
    }
}
