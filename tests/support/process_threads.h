// The threads of this process now (the entries of /proc/self/task), for tests that check that
// workers started and ended. Under ThreadSanitizer the process has a thread of the sanitizer's
// own once any other thread has started: start and join one before the first count.
#pragma once

#include <dirent.h>

inline int ProcessThreadCount() {
    int count = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(tasks)) {
            count += entry->d_name[0] != '.';
        }
        closedir(tasks);
    }
    return count;
}
