// The count of this process's open file descriptors, to see that a reader left no file open.
#pragma once

#include <dirent.h>

inline int OpenDescriptorCount() {
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    while (dirent* entry = readdir(dir)) {
        count += entry->d_name[0] != '.';
    }
    closedir(dir);
    return count;
}
