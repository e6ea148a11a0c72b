#include "platform/base/file_paths.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/base/message.h"

namespace {

constexpr size_t kMaxPath = 4096;

// Where names under the resources folder are read from (PlatformResourcesChoose): the folder's
// name and the folder that holds it, empty for the working folder; and the places judged, for
// the note of a failed read: the working folder first (its path, empty where the system does
// not say), then the others, and the one chosen (-1: none held the marker). Lasts for the
// process.
struct ResourcesPlace {
    char name[NAME_MAX + 1];
    char root[kMaxPath];
    char places[3][kMaxPath];
    int placeCount;
    int chosen;
};
ResourcesPlace g_resources{};

bool Exists(const char* path) {
    struct stat info;
    return lstat(path, &info) == 0;
}

bool SameIgnoringAsciiCase(const char* a, const char* b) {
    for (;; ++a, ++b) {
        char ca = *a, cb = *b;
        if (ca >= 'A' && ca <= 'Z')
            ca = static_cast<char>(ca - 'A' + 'a');
        if (cb >= 'A' && cb <= 'Z')
            cb = static_cast<char>(cb - 'A' + 'a');
        if (ca != cb)
            return false;
        if (ca == 0)
            return true;
    }
}

// Appends to the resolved prefix the entry of folder `prefix` that matches `component`:
// as written when it exists, else the first case-insensitive match in byte order. False with
// errno set: ENOENT when nothing matches, ENAMETOOLONG, or the error of the folder's read.
bool AppendComponent(char* resolved, size_t* length, size_t capacity, const char* component,
                     bool mustMatch) {
    char candidate[kMaxPath];
    const size_t componentLength = std::strlen(component);
    if (*length + componentLength + 1 >= capacity) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(candidate, resolved, *length);
    std::memcpy(candidate + *length, component, componentLength + 1);

    const char* chosen = component;
    char best[NAME_MAX + 1] = {0};
    const bool special = componentLength == 0 || std::strcmp(component, ".") == 0 ||
                         std::strcmp(component, "..") == 0;
    if (mustMatch && !special && !Exists(candidate)) {
        char folder[kMaxPath];
        if (*length == 0) {
            std::strcpy(folder, ".");
        } else {
            std::memcpy(folder, resolved, *length);
            folder[*length] = 0;
        }
        // A folder that cannot be read (EACCES, EMFILE...) keeps its reason: the name may be
        // there, and saying it is missing would hide why it cannot be opened.
        DIR* dir = opendir(folder);
        if (dir == nullptr)
            return false;
        bool found = false;
        while (dirent* entry = readdir(dir)) {
            if (!SameIgnoringAsciiCase(entry->d_name, component))
                continue;
            if (!found || std::strcmp(entry->d_name, best) < 0) {
                const size_t nameLength = strnlen(entry->d_name, NAME_MAX);
                std::memcpy(best, entry->d_name, nameLength);
                best[nameLength] = 0;
                found = true;
            }
        }
        closedir(dir);
        if (!found) {
            errno = ENOENT;
            return false;
        }
        chosen = best;
    }
    const size_t chosenLength = std::strlen(chosen);
    if (*length + chosenLength + 1 >= capacity) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(resolved + *length, chosen, chosenLength + 1);
    *length += chosenLength;
    return true;
}

// Whether a name read goes to the resources' folder: one chosen away from the working folder,
// and a relative name whose first component is the folder's name (in any ASCII case, as the
// policy matches it).
bool InResourcesFolder(const char* name) {
    if (g_resources.root[0] == 0 || name[0] == '/' || name[0] == '\\')
        return false;
    const size_t first = std::strcspn(name, "/\\");
    if (first != std::strlen(g_resources.name))
        return false;
    for (size_t i = 0; i < first; ++i) {
        char a = name[i], b = g_resources.name[i];
        if (a >= 'A' && a <= 'Z')
            a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z')
            b = static_cast<char>(b - 'A' + 'a');
        if (a != b)
            return false;
    }
    return true;
}

// Whether the marker (a relative name) is found by the path policy under `base` (the working
// folder for an empty base), as a read of it will find it.
bool HoldsMarker(const std::string& base, const char* marker) {
    const std::string name = base.empty() ? std::string(marker) : base + "/" + marker;
    char resolved[kMaxPath];
    return PlatformResolvePath(name.c_str(), false, resolved, sizeof(resolved)) == 1;
}

// Whether two paths name one folder (the executable's folder may be the working folder, as
// `make run` starts the program).
bool SameFolder(const char* a, const char* b) {
    struct stat first, second;
    return stat(a, &first) == 0 && stat(b, &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

}  // namespace

int32_t PlatformResolvePath(const char* name, bool forWriting, char* buffer, size_t capacity) {
    if (name == nullptr || buffer == nullptr || capacity == 0) {
        errno = EINVAL;
        return 0;
    }
    const size_t nameLength = std::strlen(name);
    char path[kMaxPath];
    size_t pathLength = 0;
    if (!forWriting && InResourcesFolder(name)) {
        pathLength = std::strlen(g_resources.root);
        std::memcpy(path, g_resources.root, pathLength);
        path[pathLength++] = '/';
    }
    if (pathLength + nameLength >= capacity || pathLength + nameLength >= kMaxPath) {
        errno = ENAMETOOLONG;
        return 0;
    }
    for (size_t i = 0; i <= nameLength; ++i)
        path[pathLength + i] = name[i] == '\\' ? '/' : name[i];
    pathLength += nameLength;

    // As given: a file to read must exist; a file to write needs its folder.
    const char* lastSlash = std::strrchr(path, '/');
    bool asGiven;
    if (!forWriting) {
        asGiven = Exists(path);
    } else if (lastSlash == nullptr || lastSlash == path) {
        asGiven = true;
    } else {
        char folder[kMaxPath];
        std::memcpy(folder, path, static_cast<size_t>(lastSlash - path));
        folder[lastSlash - path] = 0;
        asGiven = Exists(folder);
    }
    if (asGiven) {
        std::memcpy(buffer, path, pathLength + 1);
        return 1;
    }

    // Component by component.
    char resolved[kMaxPath];
    size_t length = 0;
    resolved[0] = 0;
    char* component = path;
    if (path[0] == '/') {
        resolved[length++] = '/';
        resolved[length] = 0;
        ++component;
    }
    for (;;) {
        char* slash = std::strchr(component, '/');
        const bool last = slash == nullptr;
        if (!last)
            *slash = 0;
        if (!AppendComponent(resolved, &length, sizeof(resolved), component,
                             !(last && forWriting))) {
            return 0;
        }
        if (last)
            break;
        if (length + 1 >= sizeof(resolved)) {
            errno = ENAMETOOLONG;
            return 0;
        }
        resolved[length++] = '/';
        resolved[length] = 0;
        component = slash + 1;
    }
    if (length >= capacity) {
        errno = ENAMETOOLONG;
        return 0;
    }
    std::memcpy(buffer, resolved, length + 1);
    return 1;
}

std::string PlatformExecutableFolder() {
    char path[kMaxPath];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (length <= 0)
        return std::string();
    path[length] = 0;
    const char* lastSlash = std::strrchr(path, '/');
    if (lastSlash == nullptr)
        return std::string();
    return lastSlash == path ? std::string("/")
                             : std::string(path, static_cast<size_t>(lastSlash - path));
}

std::string PlatformResourcesChoose(const char* marker, const std::string& executableFolder,
                                    const std::string& dataFolder) {
    g_resources = {};
    if (marker == nullptr)
        return std::string();
    const size_t first = std::strcspn(marker, "/\\");
    if (first == 0 || first > NAME_MAX)
        return std::string();
    g_resources.chosen = -1;
    g_resources.placeCount = 1;
    if (getcwd(g_resources.places[0], sizeof(g_resources.places[0])) == nullptr)
        g_resources.places[0][0] = 0;
    if (HoldsMarker("", marker)) {
        g_resources.chosen = 0;
        return std::string();
    }
    std::string candidates[2];
    if (!executableFolder.empty())
        candidates[0] = executableFolder;
    if (!dataFolder.empty() && dataFolder[0] == '/')
        candidates[1] = dataFolder;
    else if (!dataFolder.empty() && !executableFolder.empty())
        candidates[1] = executableFolder + "/" + dataFolder;
    for (std::string& candidate : candidates) {
        if (candidate.empty())
            continue;
        candidate = std::filesystem::path(candidate).lexically_normal().string();
        if (candidate.size() > 1 && candidate.back() == '/')
            candidate.pop_back();
        if (candidate.size() >= kMaxPath)
            continue;
        // One folder is judged once: a second name of it holds what the first held.
        bool judged = false;
        for (int i = 0; i < g_resources.placeCount; ++i) {
            const char* place = i == 0 ? "." : g_resources.places[i];
            judged = judged || candidate == place || SameFolder(candidate.c_str(), place);
        }
        if (judged)
            continue;
        std::memcpy(g_resources.places[g_resources.placeCount], candidate.c_str(),
                    candidate.size() + 1);
        ++g_resources.placeCount;
        if (!HoldsMarker(candidate, marker))
            continue;
        g_resources.chosen = g_resources.placeCount - 1;
        std::memcpy(g_resources.name, marker, first);
        g_resources.name[first] = 0;
        std::memcpy(g_resources.root, candidate.c_str(), candidate.size() + 1);
        return candidate;
    }
    return std::string();
}

std::string PlatformResourcesNote() {
    const int count = g_resources.placeCount;
    if (count == 0)
        return std::string();
    const auto place = [](int i) {
        const std::string path = MessagePrintable(g_resources.places[i]);
        if (i > 0)
            return path;
        return path.empty() ? std::string("the working folder") : "the working folder " + path;
    };
    std::string note;
    if (g_resources.chosen < 0) {
        note = "; not in ";
        for (int i = 0; i < count; ++i)
            note += (i == 0 ? "" : i + 1 == count ? " or " : ", ") + place(i);
        return note;
    }
    note = "; read from " + place(g_resources.chosen);
    for (int i = 0; i < g_resources.chosen; ++i)
        note += (i == 0 ? " (passed over: " : ", ") + place(i);
    return g_resources.chosen > 0 ? note + ")" : note;
}

bool PlatformPathIsBlank(std::string_view name) {
    return !name.empty() && name.find_first_not_of(" \t\n\r\v\f") == std::string_view::npos;
}

bool PlatformFileBytesRemaining(void* stdioFile, uint64_t* remaining) {
    FILE* file = static_cast<FILE*>(stdioFile);
    if (file == nullptr)
        return false;
    const int descriptor = fileno(file);
    struct stat info;
    if (descriptor < 0 || fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    const off_t position = ftello(file);
    if (position < 0)
        return false;
    *remaining = position < info.st_size ? static_cast<uint64_t>(info.st_size - position) : 0;
    return true;
}
