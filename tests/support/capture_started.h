// For a signal test's child: a capture started on a new path, as a run's capture is while its
// PNG is made, so that a signal that ends the process has something of the writer's to remove.
//
//   if (fork() == 0) {
//       WholeFile file;
//       CaptureStartedInChild(root, &file);  // root/shot.png held, empty; or _exit(1 or 2)
//       raise(SIGTERM);
//   }
//   EXPECT_EQ(FolderNames(root), std::vector<std::string>{});  // removed by the handler
#pragma once

#include <unistd.h>

#include <string>
#include <vector>

#include "platform/base/whole_file.h"
#include "tests/support/temp_files.h"

// Exits 1 when the capture cannot be started, 2 when the folder does not hold just its file:
// the case would prove nothing.
inline void CaptureStartedInChild(const std::string& root, WholeFile* file) {
    std::string reason;
    if (!WholeFileOpen(file, root + "/shot.png", &reason) || !WholeFileWrite(file, "\x89PNG", 4))
        _exit(1);
    if (FolderNames(root) != std::vector<std::string>{"shot.png"})
        _exit(2);
}
