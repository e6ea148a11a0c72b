/*
 * Writes one resource file from bytes in memory, and clears a folder of temporaries whose writing
 * process has ended. A temporary's name carries its maker's process id, so the clearing needs no
 * other record: it parses each directory entry, then asks the system whether that process still
 * exists.
 */
#include "tools/resgen/resource_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

#include "platform/base/whole_file.h"

namespace resgen {
namespace {

constexpr std::string_view kTemporaryMark = ".korvel-";

// The process that made the temporary `entry` of one of `names`, or 0 when the entry is not
// such a temporary: "." NAME ".korvel-" PID "-" N, both numbers plain decimal.
pid_t TemporaryOwner(std::string_view entry, const std::vector<std::string>& names) {
    // The last mark counts, so a listed name may itself contain the mark. For ".a.txt.korvel-12-3"
    // mark is 6, name is "a.txt" and the result is 12.
    const size_t mark = entry.rfind(kTemporaryMark);
    if (entry.size() < 2 || entry[0] != '.' || mark == std::string_view::npos || mark < 2)
        return 0;
    const std::string_view name = entry.substr(1, mark - 1);
    if (std::find(names.begin(), names.end(), name) == names.end())
        return 0;
    const char* digits = entry.data() + mark + kTemporaryMark.size();
    const char* end = entry.data() + entry.size();
    pid_t pid = 0;
    const auto [afterPid, pidError] = std::from_chars(digits, end, pid);
    // A signed parse accepts "-5", and kill() takes zero or a negative number as a process group,
    // so only positive ids pass.
    if (pidError != std::errc() || afterPid == digits || pid <= 0 || afterPid == end ||
        *afterPid != '-')
        return 0;
    unsigned long long count = 0;
    const auto [afterCount, countError] = std::from_chars(afterPid + 1, end, count);
    if (countError != std::errc() || afterCount == afterPid + 1 || afterCount != end)
        return 0;
    return pid;
}

}  // namespace

bool WriteResourceFile(const std::string& path, const std::vector<uint8_t>& bytes,
                       std::string* error) {
    WholeFile file;
    if (!WholeFileOpen(&file, path, error))
        return false;
    // No result is looked at here: success or failure is what WholeFileFinish returns.
    WholeFileWrite(&file, bytes.data(), bytes.size());
    return WholeFileFinish(&file, error);
}

void RemoveDeadTemporaries(const std::string& folder, const std::vector<std::string>& names) {
    DIR* listing = opendir(folder.c_str());
    if (listing == nullptr)
        return;
    // The descriptor belongs to listing and closedir ends it, so it must not be closed separately.
    const int descriptor = dirfd(listing);
    while (const dirent* entry = readdir(listing)) {
        const pid_t owner = TemporaryOwner(entry->d_name, names);
        if (owner == 0)
            continue;
        struct stat status;
        // A symbolic link is judged as itself, not its target, and so is left in place.
        if (fstatat(descriptor, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(status.st_mode))
            continue;
        // EPERM is a live process of another user: only "no such process" frees the name.
        if (kill(owner, 0) != 0 && errno == ESRCH)
            unlinkat(descriptor, entry->d_name, 0);
    }
    closedir(listing);
}

}  // namespace resgen
