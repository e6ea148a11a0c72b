// korvel3d: the program's entry. It takes no arguments (its settings are the KORVEL_*
// variables; --help lists them). The driver is the engine's device; WinMain runs the program
// and answers 1 when it ran, 0 when no window could be created, the world could not be read
// or memory ran out (exit status 1; the line "korvel: out of memory ..." said). A run that
// ended with a capture asked for not written, or whose session line could not be written,
// exits with status 3, so that a script or a CI job can tell; one
// ended by SIGINT, SIGTERM or SIGHUP ends by that signal once its frame, its captures and its
// session line are done; any other signal that ends a process ends it at once, the capture
// being written removed, but SIGPIPE and SIGXFSZ, ignored so that a capture into a pipe whose
// reader has left or past the file-size limit fails and is said (platform/win32/session.h).
// Its Resources/ is the first that holds its world file of the working folder's, the one beside
// the executable and the installed data folder's, KORVEL_DATA_FOLDER: relative to the
// executable's folder (bin/), so that an installed tree may move, or absolute
// (cmake/Korvel.cmake's install directories).
#include <new>

#include "app/shell/program.h"
#include "engine/core/device.h"
#include "engine/d3d/driver.h"
#include "platform/base/file_paths.h"
#include "platform/base/out_of_memory.h"
#include "platform/base/standard_streams.h"
#include "platform/win32/session.h"

// Before every other initialiser of the program's: memory that runs out as they run is said.
__attribute__((constructor(101))) static void WatchMemoryFromStart() {
    OutOfMemoryWatchFromStart("korvel");
}

int main(int argc, char** argv) {
    StandardStreamsHold();
    if (const int status = SessionTakeArguments(argc, argv); status >= 0)
        return status;
    SessionStartSignals();
    PlatformResourcesChoose(kWorldFile, PlatformExecutableFolder(), KORVEL_DATA_FOLDER);
    EngineSetDeviceBinding(DriverGetDeviceBinding());
    char commandLine[] = "";
    int result = 0;
    try {
        result = WinMain(GetModuleHandleA(nullptr), nullptr, commandLine, SW_SHOWDEFAULT);
    } catch (const std::bad_alloc&) {
        // Out of memory where the program could not end its run itself (its window's making,
        // its shut-down): the line, and the run's failure.
        OutOfMemoryNote(nullptr, 0);
        OutOfMemorySay("korvel", nullptr);
    }
    return SessionFinish(result);
}
