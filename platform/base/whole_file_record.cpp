#include "platform/base/whole_file_record.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/base/message.h"

namespace whole_file {

MadeRecord temporaryRecord;
MadeRecord placeholderRecord;

namespace {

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
    int error = 0;
    if ((!record->sameFileOnly || RecordStillThere(*record)) &&
        unlinkat(record->folder, record->name, 0) != 0 && errno != ENOENT)
        error = errno;
    if (open >= 0)
        close(open);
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

std::string LeftNote(const std::string& what, int error) {
    return "; " + MessageBecause(MessagePrintable(what) + " is left", error);
}

void SayLeft(WholeFile* file, const std::string& what, int error) {
    file->left += LeftNote(what, error);
}

}  // namespace whole_file
