#include "app/datafiles/path_policy.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "platform/base/file_paths.h"
#include "platform/base/whole_file_stream.h"

FILE* OpenWithPathPolicy(const char* name, const char* mode) {
    std::string stdioMode;
    for (const char* m = mode; *m != 0; ++m) {
        if (*m != 't') {
            stdioMode += *m;
        }
    }
    const bool writing = std::strchr(mode, 'w') != nullptr || std::strchr(mode, 'a') != nullptr;
    // Longer than the name where the resources are read from a folder of their own.
    std::string path(PATH_MAX, '\0');
    if (PlatformResolvePath(name, writing, path.data(), path.size()) == 0) {
        return WholeFileStreamOpenRefused(mode, errno);  // the words this open's
    }
    return WholeFileStreamOpen(path.c_str(), stdioMode.c_str());
}
