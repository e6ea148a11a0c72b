// korvel_resgen's command line: --out DIR, the folder that receives Resources/, required,
// neither empty nor blank (joined to the files' names, an empty one named the root of the
// file system).
//
//   std::string out;
//   ProgramOptionsParseOrExit(resgen::ResgenCommandLine(&out), argc, argv);
#pragma once

#include <string>

#include "tools/options/program_options.h"

namespace resgen {

ProgramCommandLine ResgenCommandLine(std::string* out);

}  // namespace resgen
