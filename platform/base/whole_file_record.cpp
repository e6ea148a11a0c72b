#include "platform/base/whole_file_record.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "platform/base/message.h"
#include "platform/base/whole_file_room.h"

namespace whole_file {

namespace {

// Lasts from program load to exit: every pair of records ever made, the latest first.
std::atomic<FileRecords*> allRecords{nullptr};
static_assert(std::atomic<FileRecords*>::is_always_lock_free);  // walked in a signal handler

// How many times, a millisecond apart, a removal refused for room while the file was open is
// asked again once it is closed.
constexpr int kRemovalTries = 20;

// A removal under way on another thread can wait on a file system that answers late.
void WaitWhileRemoving(const MadeRecord& record) {
    const timespec pause{0, 1000000};
    while (record.state.load() == kRemoving)
        nanosleep(&pause, nullptr);
}

// Whether the name still holds the file that was made there.
bool RecordStillThere(const MadeRecord& record) {
    struct stat status {};
    return fstatat(record.folder, record.name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
           status.st_dev == record.device && status.st_ino == record.inode;
}

// Removes what the record names, unless it is to be removed only while it holds the file made
// and no longer does: 0, or the error of the unlink that failed.
int Unlink(const MadeRecord& record) {
    if (record.sameFileOnly && !RecordStillThere(record))
        return 0;
    return unlinkat(record.folder, record.name, 0) == 0 || errno == ENOENT ? 0 : errno;
}

}  // namespace

void RecordBegin(MadeRecord* record, int folder, const std::string& name) {
    WaitWhileRemoving(*record);  // an earlier file's removal, still under way
    record->folder = folder;
    std::memcpy(record->name, name.c_str(), name.size() + 1);
    record->sameFileOnly = false;
    record->state.store(kMaking);
}

void RecordMade(MadeRecord* record, bool made) {
    record->state.store(made ? kMade : kEmpty);
}

bool RecordTake(MadeRecord* record) {
    int made = kMade;
    if (record->state.compare_exchange_strong(made, kWriterHas))
        return true;
    WaitWhileRemoving(*record);
    record->state.store(kEmpty);
    return false;
}

int RecordRemoveByWriter(MadeRecord* record, int open) {
    if (!RecordTake(record)) {
        if (open >= 0)
            close(open);
        return 0;
    }
    int error = Unlink(*record);
    if (open >= 0) {
        close(open);
        // Refused for room while open, asked again once closed: libfuse hides an open file by
        // renaming it, which a full disk can refuse (fuse2fs: No space left on device), and
        // still does until the close's release, which comes after the close returns, reaches it.
        const timespec pause{0, 1000000};
        for (int tries = 0; WantOfRoom(error) && tries < kRemovalTries; ++tries) {
            nanosleep(&pause, nullptr);
            error = Unlink(*record);
        }
    }
    record->state.store(kEmpty);
    return error;
}

void RecordRemoveNow(MadeRecord* record) {
    int made = kMade;
    if (!record->state.compare_exchange_strong(made, kRemoving)) {
        WaitWhileRemoving(*record);
        return;
    }
    if (!record->sameFileOnly || RecordStillThere(*record))
        unlinkat(record->folder, record->name, 0);
    record->state.store(kRemoved);
}

FileRecords* RecordsTake() {
    for (FileRecords* records = allRecords.load(); records != nullptr; records = records->next) {
        bool taken = false;
        if (records->taken.compare_exchange_strong(taken, true))
            return records;
    }
    auto* records = new (std::nothrow) FileRecords;
    if (records == nullptr)
        return nullptr;
    records->taken.store(true);
    records->next = allRecords.load();
    while (!allRecords.compare_exchange_weak(records->next, records)) {
    }
    return records;
}

void RecordsGiveBack(FileRecords* records) {
    // A removal that took a name after the writer's last look leaves its record removed: emptied
    // here, once that removal has ended.
    for (MadeRecord* record : {&records->temporary, &records->placeholder}) {
        WaitWhileRemoving(*record);
        int removed = kRemoved;
        record->state.compare_exchange_strong(removed, kEmpty);
    }
    records->taken.store(false);
}

void RecordsRemoveAllNow() {
    for (FileRecords* records = allRecords.load(); records != nullptr; records = records->next) {
        RecordRemoveNow(&records->temporary);
        RecordRemoveNow(&records->placeholder);
    }
}

std::string LeftNote(const std::string& what, int error) {
    return "; " + MessageBecause(MessagePrintable(what) + " is left", error);
}

void SayLeft(WholeFile* file, const std::string& what, int error) {
    file->left += LeftNote(what, error);
}

}  // namespace whole_file
