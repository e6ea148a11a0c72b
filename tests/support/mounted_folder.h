// A small file system mounted on a test's folder in a mount namespace of its own, so that
// nothing outside the test sees it and nothing is left mounted if the test dies: a child
// process makes the namespace, mounts, and holds it until the object goes, then unmounts.
//
//   MountedFolder disk(MountedFolder::Kind::SmallTmpfs, folder);   // root alone
//   if (!disk.Ready()) GTEST_SKIP() << disk.Why();
//   WriteFileBytes(disk.View() + "/x", bytes);   // the test sees it through /proc/PID/root
//   ... a child that calls disk.Enter() writes at folder + "/x" itself
//   MountedFolder::FillUp(disk.View());          // no room left on it
//   disk.Unmount();                              // the pages a FUSE file system held, written
//   ReadFileBytes(disk.ViewOf(folder + ".upper") + "/upper/x");  // on the disk beneath
//
// The test process stays in its own namespace (other cases run in it after this one): it sees
// the folder at View(), and a forked child that must use the plain path (as a program would)
// calls Enter() first, before it gives up root.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/namespace_holder.h"
#include "tests/support/shell_quoted.h"

class MountedFolder {
  public:
    enum class Kind {
        SmallTmpfs,  // tmpfs of 64 KiB
        Exfat,       // exFAT (exfatprogs and exfat-fuse), from an image beside the folder
        Xfs,         // XFS of 32 MiB (xfsprogs), from an image beside the folder
        Ext4,        // ext4 of 8 MiB in 4 KiB blocks, none kept for root, from an image beside it
        // overlayfs whose lower layer is the folder FOLDER.lower as the test left it before
        // the mount (made empty where there is none), its upper layer and work folder on a
        // tmpfs of 2 MiB (FOLDER.upper), as a container's small writable layer over its image
        Overlay,
        // The same layers through fuse-overlayfs (rootless containers' overlay), as it runs by
        // default (its writeback cache on), the upper layer and work folder on a tmpfs of 1 MiB
        // (FOLDER.upper/upper, FOLDER.upper/work)
        FuseOverlay,
        // An ext4 image of 4 MiB (no blocks kept for root) through fuse2fs, e2fsprogs' driver
        // in user space
        Fuse2fs,
    };

    MountedFolder(Kind kind, const std::string& folder) : folder_(folder) {
        if (geteuid() != 0) {
            why_ = "needs root, to mount a file system";
            return;
        }
        std::string device;  // the loop device of an image, let go after the unmount
        why_ = holder_.Start(
            120, [&] { return MountInChild(kind, &device); },
            [&] {
                // The file system in user space ends once unmounted; its device is let go then.
                umount2(folder_.c_str(), 0);
                if (!device.empty())
                    Run("losetup -d " + ShellQuoted(device));
            });
    }
    MountedFolder(const MountedFolder&) = delete;
    MountedFolder& operator=(const MountedFolder&) = delete;

    bool Ready() const { return why_ == kMounted; }
    // Why it is not mounted, for a skip.
    const std::string& Why() const { return why_; }
    // The folder as the test process reaches it.
    std::string View() const { return holder_.View(folder_); }
    // Another path (the upper layer's tmpfs) as the test process reaches it in the namespace.
    std::string ViewOf(const std::string& path) const { return holder_.View(path); }
    // Puts the calling process (a forked child, one thread) in the namespace; false if it
    // cannot.
    bool Enter() const { return holder_.Enter(); }

    // Unmounts the folder's file system before the object goes, the namespace kept: a file
    // system in user space writes the pages it held, or drops them, and what it left is seen
    // on the disk beneath (an overlay's upper layer). False where it cannot be unmounted.
    bool Unmount() const {
        std::fflush(nullptr);
        const pid_t child = fork();
        if (child == 0) {
            alarm(20);
            _exit(Enter() && umount2(folder_.c_str(), 0) == 0 ? 0 : 1);
        }
        int status = 0;
        return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
               WEXITSTATUS(status) == 0;
    }

    // Fills the disk that holds `folder` (as the test process reaches it) with FOLDER/filler until
    // a round of writes, 64 KiB and then 4 KiB at a time, writes nothing (XFS gives back at a
    // file's close the blocks it laid out past its end). False, with errno, where the filler
    // cannot be made or a write fails otherwise than for want of room.
    static bool FillUp(const std::string& folder) {
        const std::vector<char> zeros(64 << 10, 0);
        for (bool wrote = true; wrote;) {
            const int filler =
                open((folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
            if (filler < 0)
                return false;
            wrote = false;
            for (const size_t step : {zeros.size(), size_t{4096}}) {
                while (write(filler, zeros.data(), step) > 0)
                    wrote = true;
                if (errno != ENOSPC) {
                    const int error = errno;
                    close(filler);
                    errno = error;
                    return false;
                }
            }
            fsync(filler);
            close(filler);
        }
        return true;
    }

  private:
    static constexpr const char* kMounted = "mounted";

    static bool Run(const std::string& command) {
        return std::system(("(" + command + ") >/dev/null 2>&1").c_str()) == 0;
    }

    // In the child: the namespace made and the file system mounted; kMounted, or why not.
    std::string MountInChild(Kind kind, std::string* device) const {
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return "cannot make a mount namespace here";
        if (kind == Kind::SmallTmpfs) {
            if (mount("none", folder_.c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0)
                return "cannot mount a tmpfs here";
            return kMounted;
        }
        if (kind == Kind::Overlay || kind == Kind::FuseOverlay) {
            const bool fuse = kind == Kind::FuseOverlay;
            if (fuse && !Run("command -v fuse-overlayfs"))
                return "fuse-overlayfs missing (the fuse-overlayfs package)";
            const std::string lower = folder_ + ".lower";
            const std::string upper = folder_ + ".upper";
            if ((mkdir(lower.c_str(), 0755) != 0 && errno != EEXIST) ||
                mkdir(upper.c_str(), 0755) != 0 ||
                mount("none", upper.c_str(), "tmpfs", 0,
                      fuse ? "size=1m,mode=0755" : "size=2m,mode=0755") != 0 ||
                mkdir((upper + "/upper").c_str(), 0755) != 0 ||
                mkdir((upper + "/work").c_str(), 0755) != 0)
                return "cannot make overlayfs's layers here";
            const std::string options =
                "lowerdir=" + lower + ",upperdir=" + upper + "/upper,workdir=" + upper + "/work";
            if (fuse) {
                if (!Run("fuse-overlayfs -o " + ShellQuoted(options) + " " + ShellQuoted(folder_)))
                    return "fuse-overlayfs cannot mount here";
            } else if (mount("overlay", folder_.c_str(), "overlay", 0, options.c_str()) != 0) {
                return "cannot mount overlayfs here";
            }
            return kMounted;
        }
        // XFS's tools refuse a file system under 300 MiB unless they are run for a test suite
        // (those three variables set): 32 MiB, of which mkfs writes under 6.
        if (kind == Kind::Xfs)
            return MountImage("xfs", "32M", "TEST_DIR=1 TEST_DEV=1 QA_CHECK_FS=1 mkfs.xfs -q",
                              "xfsprogs", device);
        if (kind == Kind::Ext4)
            return MountImage("ext4", "8M", "mkfs.ext4 -q -F -m 0 -b 4096", "e2fsprogs", device);
        if (kind == Kind::Fuse2fs) {
            const std::string image = folder_ + ".img";
            if (!Run("command -v fuse2fs && command -v mkfs.ext4"))
                return "fuse2fs or mkfs.ext4 missing (the fuse2fs and e2fsprogs packages)";
            if (!Run("truncate -s 4M " + ShellQuoted(image) + " && mkfs.ext4 -q -F -m 0 " +
                     ShellQuoted(image)))
                return "mkfs.ext4 cannot make an ext4 image here";
            if (!Run("fuse2fs " + ShellQuoted(image) + " " + ShellQuoted(folder_) + " -o rw"))
                return "fuse2fs cannot mount the ext4 image here";
            return kMounted;
        }
        const std::string image = folder_ + ".img";
        if (!Run("command -v mkfs.exfat && command -v mount.exfat-fuse && command -v losetup"))
            return "mkfs.exfat, mount.exfat-fuse or losetup missing (exfatprogs, exfat-fuse)";
        if (!Run("truncate -s 4M " + ShellQuoted(image) + " && mkfs.exfat " + ShellQuoted(image)))
            return "mkfs.exfat cannot make an exFAT image here";
        *device = LoopDevice(image);
        if (device->empty())
            return "no loop device for the exFAT image";
        if (!Run("mount.exfat-fuse " + ShellQuoted(*device) + " " + ShellQuoted(folder_)))
            return "mount.exfat-fuse cannot mount the exFAT image here";
        return kMounted;
    }

    // A loop device on an image file; "" where none can be had.
    static std::string LoopDevice(const std::string& image) {
        std::FILE* attached =
            popen(("losetup -f --show " + ShellQuoted(image) + " 2>/dev/null").c_str(), "r");
        char name[256] = {};
        const bool named = attached != nullptr && std::fgets(name, sizeof(name), attached);
        if (attached != nullptr)
            pclose(attached);
        std::string device = named ? std::string(name) : "";
        device.erase(std::min(device.find('\n'), device.size()));
        return device;
    }

    // An image of `type` beside the folder, made by `make` (a command line of mkfs.TYPE, of
    // `package`), through a loop device.
    std::string MountImage(const std::string& type, const std::string& size,
                           const std::string& make, const std::string& package,
                           std::string* device) const {
        const std::string image = folder_ + ".img";
        const std::string maker = "mkfs." + type;
        if (!Run("command -v " + maker + " && command -v losetup"))
            return maker + " or losetup missing (" + package + ")";
        if (!Run("truncate -s " + size + " " + ShellQuoted(image) + " && " + make + " " +
                 ShellQuoted(image)))
            return maker + " cannot make an " + type + " image here";
        *device = LoopDevice(image);
        if (device->empty())
            return "no loop device for the " + type + " image";
        if (mount(device->c_str(), folder_.c_str(), type.c_str(), 0, nullptr) != 0)
            return "cannot mount the " + type + " image here";
        return kMounted;
    }

    std::string folder_;
    std::string why_;
    NamespaceHolder holder_;
};
