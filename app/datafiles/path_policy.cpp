#include "app/datafiles/path_policy.h"

#include <dirent.h>
#include <sys/stat.h>
#include <cstring>
#include <vector>

namespace {

bool EqualIgnoringAsciiCase(const char* a, const char* b) {
    for (;; ++a, ++b) {
        unsigned char ca = static_cast<unsigned char>(*a);
        unsigned char cb = static_cast<unsigned char>(*b);
        if (ca >= 'A' && ca <= 'Z') {
            ca = static_cast<unsigned char>(ca - 'A' + 'a');
        }
        if (cb >= 'A' && cb <= 'Z') {
            cb = static_cast<unsigned char>(cb - 'A' + 'a');
        }
        if (ca != cb) {
            return false;
        }
        if (ca == 0) {
            return true;
        }
    }
}

// The entry of folder that matches component: as written when it exists, else the
// first match without regard to case in byte order; the component itself when nothing
// matches.
std::string MatchComponent(const std::string& folder, const std::string& component) {
    struct stat info;
    if (lstat((folder + "/" + component).c_str(), &info) == 0) {
        return component;
    }
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
        return component;
    }
    std::string best;
    bool found = false;
    while (const dirent* entry = readdir(dir)) {
        if (!EqualIgnoringAsciiCase(entry->d_name, component.c_str())) {
            continue;
        }
        if (!found || std::strcmp(entry->d_name, best.c_str()) < 0) {
            best = entry->d_name;
            found = true;
        }
    }
    closedir(dir);
    return found ? best : component;
}

bool IsWriteMode(const char* mode) {
    return std::strchr(mode, 'w') != nullptr || std::strchr(mode, 'a') != nullptr;
}

}  // namespace

std::string ResolvePathIgnoringCase(const char* name, bool foldersOnly) {
    std::string path(name);
    for (char& c : path) {
        if (c == '\\') {
            c = '/';
        }
    }
    std::vector<std::string> components;
    size_t start = 0;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos) {
            slash = path.size();
        }
        components.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    std::string resolved;
    for (size_t i = 0; i < components.size(); ++i) {
        const std::string& component = components[i];
        const bool last = i + 1 == components.size();
        std::string piece = component;
        if (!component.empty() && component != "." && component != ".." && !(last && foldersOnly)) {
            // Before the first component the folder is the current one; after an
            // empty first component (an absolute path) it is the root.
            const std::string folder = i == 0 ? "." : (resolved.empty() ? "/" : resolved);
            piece = MatchComponent(folder, component);
        }
        if (i > 0) {
            resolved += '/';
        }
        resolved += piece;
    }
    return resolved;
}

FILE* OpenWithPathPolicy(const char* name, const char* mode) {
    std::string stdioMode;
    for (const char* m = mode; *m != 0; ++m) {
        if (*m != 't') {
            stdioMode += *m;
        }
    }
    std::string given(name);
    for (char& c : given) {
        if (c == '\\') {
            c = '/';
        }
    }
    if (FILE* stream = std::fopen(given.c_str(), stdioMode.c_str())) {
        return stream;
    }
    const std::string resolved = ResolvePathIgnoringCase(given.c_str(), IsWriteMode(mode));
    if (resolved == given) {
        return nullptr;
    }
    return std::fopen(resolved.c_str(), stdioMode.c_str());
}
