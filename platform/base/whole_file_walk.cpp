#include "platform/base/whole_file_walk.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <deque>

#include "platform/base/whole_file.h"
#include "platform/base/whole_file_calls.h"

namespace whole_file {

namespace {

// Links the sticky-folder check follows before it leaves the rest to the system's open (which
// refuses the 41st with ELOOP on Linux).
constexpr int kLinkLimit = 40;

// How a path's text ends, for its last name.
enum class Ending {
    Name,     // with a name
    Folder,   // with "." (or "./"), or ".." and a slash: the last name must be a folder
    Slashed,  // with a name and a slash: an open that may create stops there (Is a directory)
              // before it looks the name up
};

// Splits a path into its names, in front of those still to walk; "." names are dropped.
Ending PushNames(const std::string& text, std::deque<std::string>* names) {
    std::deque<std::string> split;
    std::string last;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('/', start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start) {
            last = text.substr(start, end - start);
            if (last != ".")
                split.push_back(last);
        }
        start = end + 1;
    }
    names->insert(names->begin(), split.begin(), split.end());
    if (last == ".")
        return Ending::Folder;
    if (!text.ends_with('/'))
        return Ending::Name;
    return last == ".." ? Ending::Folder : Ending::Slashed;
}

}  // namespace

Walk CheckPath(const std::string& path, int* error) {
    *error = 0;
    // Unsure where the system says what the path is, Failed where it could not look.
    const auto stopped = [error] {
        if (!CannotDoNow(errno))
            return Walk::Unsure;
        *error = errno;
        return Walk::Failed;
    };
    Descriptor folder(open(path.starts_with('/') ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder.Get() < 0)
        return stopped();
    std::deque<std::string> names;
    const Ending ending = PushNames(path, &names);
    bool mustBeFolder = ending == Ending::Folder;
    // The open makes or follows no last name followed by a slash: it says "Is a directory"
    // before it looks the name up, so that name is not judged here.
    bool neverLookedUp = ending == Ending::Slashed;
    int links = 0;
    bool throughProc = false;  // a file reached so is written in place
    while (!names.empty()) {
        const std::string at = std::move(names.front());
        names.pop_front();
        if (names.empty() && neverLookedUp)
            return Walk::Unsure;
        struct stat status {};
        if (fstatat(folder.Get(), at.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
            return stopped();
        struct stat holder {};
        if (fstat(folder.Get(), &holder) != 0)
            return stopped();
        if (S_ISLNK(status.st_mode)) {
            if (!WholeFileMayUseIn(holder, status))
                return Walk::Refused;
            // The links of /proc name what a process holds (a pipe, a deleted file, a
            // memfd, a folder): their text is no path, and only the system follows them.
            struct statfs system {};
            if (fstatfs(folder.Get(), &system) != 0)
                return stopped();
            if (system.f_type == PROC_SUPER_MAGIC) {
                if (names.empty() || ++links > kLinkLimit)
                    return Walk::Unsure;  // the open follows it
                // A folder (/proc/self/root, /proc/self/cwd, /dev/fd/N): found by the system,
                // and the rest of the path walked from it under the same rule.
                folder.Reset(openat(folder.Get(), at.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
                if (folder.Get() < 0)
                    return stopped();
                throughProc = true;
                continue;
            }
            std::string text;
            if (++links > kLinkLimit)
                return Walk::Unsure;
            if (!ReadLink(folder.Get(), at.c_str(), status.st_size, &text))
                return stopped();
            if (text.empty())
                return Walk::Unsure;
            if (text.starts_with('/'))
                folder.Reset(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
            if (folder.Get() < 0)
                return stopped();
            // The end of the link's text counts only where the link was the path's last name
            // and is followed as one (not as a folder, for a "." or ".." after it).
            const bool linkIsLast = names.empty() && !mustBeFolder;
            const Ending textEnding = PushNames(text, &names);
            if (linkIsLast) {
                mustBeFolder = textEnding == Ending::Folder;
                neverLookedUp = textEnding == Ending::Slashed;
            }
            continue;
        }
        if (names.empty() && !mustBeFolder) {
            if ((S_ISREG(status.st_mode) || S_ISFIFO(status.st_mode)) &&
                !WholeFileMayUseIn(holder, status))
                return Walk::Refused;
            return S_ISREG(status.st_mode) && !throughProc ? Walk::Ordinary : Walk::Unsure;
        }
        if (!S_ISDIR(status.st_mode))
            return Walk::Unsure;  // a file where a folder is needed: the open says why
        folder.Reset(
            openat(folder.Get(), at.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (folder.Get() < 0)
            return stopped();
    }
    return Walk::Unsure;  // a folder: the open refuses it
}

}  // namespace whole_file

bool WholeFileMayUseIn(const struct stat& folder, const struct stat& entry) {
    const bool othersMayWrite = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
    return !othersMayWrite || entry.st_uid == geteuid() || entry.st_uid == folder.st_uid;
}
