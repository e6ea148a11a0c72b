/*
 * Turns a shared status code into its French text by a linear search of a constant table. The code
 * comes from the caller, not from an object, and the result points to static text that must not be
 * freed. A code outside the table keeps the default text.
 */
#include "app/datafiles/error_code.h"

namespace {

struct SharedErrorText {
    uint32_t code;
    const char* text;
};

constexpr SharedErrorText kSharedErrorTexts[] = {
    {kStatusOk, "Aucune erreur"},
    {kErrorOutOfMemory, "Mémoire insuffisante"},
    {kErrorBadArguments, "Arguments d'appels incorrects"},
    {kErrorBadUsage, "Utilisation incorrecte"},
    {kErrorFileOpen, "Erreur d'ouverture du fichier"},
    {kErrorFileClose, "Impossible de fermer le fichier"},
    {kErrorFileRead, "Erreur de lecture du fichier"},
    {kErrorFileWrite, "Erreur d'écriture du fichier"},
    {kErrorFileMissing, "Le fichier n'existe pas"},
    {kErrorFileCreate, "Erreur de création du fichier"},
    {kErrorFileInvalid, "Le fichier n'est pas valide"},
    {kErrorFileEnd, "Fin de fichier atteinte"},
    {kErrorFileSeek, "Impossible de se positionner dans le fichier"},
};

}  // namespace

void ErrorCode::GetErrorText(uint32_t code, const char** text) {
    // A null destination is accepted and nothing is looked up.
    if (text == nullptr) {
        return;
    }
    *text = "Erreur inconnue";
    for (const SharedErrorText& entry : kSharedErrorTexts) {
        if (entry.code == code) {
            *text = entry.text;
            return;
        }
    }
}
