/*
 * Describes the program's single option, a required folder path, bound to the caller's string.
 */
#include "tools/resgen/command_line.h"

namespace resgen {

ProgramCommandLine ResgenCommandLine(std::string* out) {
    return {"korvel_resgen",
            {OptionRequired(
                OptionPath("--out", "DIR", "the folder that receives Resources/", "folder", out))}};
}

}  // namespace resgen
