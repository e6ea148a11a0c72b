// This process's open file descriptors: their count, to see that a reader left no file open;
// and, in a child just forked, all of them closed but those it needs, so that it holds no end
// of a pipe that another process waits to see closed.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <initializer_list>
#include <vector>

inline int OpenDescriptorCount() {
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    while (dirent* entry = readdir(dir)) {
        count += entry->d_name[0] != '.';
    }
    closedir(dir);
    return count;
}

// Closes every descriptor above standard error but those kept. For a child that runs on
// without exec: a pipe's write end it inherited from an earlier holder would keep that
// holder's reader from ever seeing the end.
inline void CloseDescriptorsBut(std::initializer_list<int> kept) {
    std::vector<int> sorted(kept);
    std::sort(sorted.begin(), sorted.end());
    unsigned from = 3;
    for (const int descriptor : sorted) {
        if (descriptor < static_cast<int>(from))
            continue;
        if (static_cast<unsigned>(descriptor) > from)
            close_range(from, static_cast<unsigned>(descriptor) - 1, 0);
        from = static_cast<unsigned>(descriptor) + 1;
    }
    close_range(from, ~0U, 0);
}
