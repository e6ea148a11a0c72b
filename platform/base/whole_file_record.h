// The capture writer's record of what it made (platform/base/whole_file.h): for each file open,
// the temporary being written and the empty file made at a new path, each in a record that
// WholeFileRemoveTemporaryNow reads from a signal handler or from another thread, so that it
// removes what the writer made and nothing else; and the note, said after a failure's reason, of
// what the writer made and cannot remove.
//
// Each open file has its own pair of records (FileRecords), taken at its open and given back
// once it is finished or given up, so that any number of files may be open at once. The writer
// makes, renames and removes what a record names with signals blocked, its record taken first
// (RecordState says who may act on a name, and when):
//
//   SignalsHeld held;
//   RecordBegin(&records->temporary, folder, name);    // kMaking: left to the writer
//   const int descriptor = openat(folder, ...);
//   RecordMade(&records->temporary, descriptor >= 0);  // kMade, or kEmpty where nothing was made
//   ...
//   if (RecordTake(&records->temporary)) ...           // the writer's own until RecordMade again
#pragma once

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/types.h>

#include <atomic>
#include <string>

#include "platform/base/whole_file.h"

namespace whole_file {

// The states of a record of what the writer made, changed by compare-and-swap alone, so that
// the writer and a removal (WholeFileRemoveTemporaryNow, from a signal handler or from another
// thread) never both act on one name: whoever moves a record out of kMade owns it until it puts
// it in another state. The writer changes a record with signals blocked, so that a handler on
// its own thread finds it empty, made or removed, never half way.
enum RecordState : int {
    kEmpty,      // nothing recorded: the writer fills the record
    kMaking,     // the writer's call that makes the file is under way: left to it
    kMade,       // made, and not yet taken
    kWriterHas,  // the writer renames, removes or keeps it
    kRemoving,   // a removal removes it
    kRemoved,    // a removal removed it: the writer's to empty
};
static_assert(std::atomic<int>::is_always_lock_free);  // read in a signal handler

struct MadeRecord {
    std::atomic<int> state{kEmpty};
    // Written by the writer while no one else may act on the record (kEmpty, kRemoved), read
    // by a removal once it holds kRemoving.
    int folder = AT_FDCWD;  // the writer's descriptor, open while the record is made
    char name[PATH_MAX] = {};
    bool sameFileOnly = false;  // removed only while the name holds the file made (device, inode)
    dev_t device = 0;
    ino_t inode = 0;
};

// What one open file made: the temporary being written, and the empty file made at a new path,
// which a removal removes and the writer renames over, writes or removes. Made once and kept
// from then to the process's exit in one list that a removal walks (a handler cannot wait for a
// lock, and no pair is ever freed under it); a pair given back is taken again by a later open.
struct FileRecords {
    MadeRecord temporary;
    MadeRecord placeholder;
    std::atomic<bool> taken{false};  // an open file's, until RecordsGiveBack
    FileRecords* next = nullptr;     // set once, before the pair joins the list
};

// A pair of records for a file being opened: one given back before, or a new one added to the
// list. Null where memory runs out.
FileRecords* RecordsTake();

// The pair back to the list, once the writer has done with both of its names.
void RecordsGiveBack(FileRecords* records);

// A removal's part for every open file (RecordRemoveNow of each record in the list).
void RecordsRemoveAllNow();

// The writer, before the call that makes the file (its result given to RecordMade).
void RecordBegin(MadeRecord* record, int folder, const std::string& name);

void RecordMade(MadeRecord* record, bool made);

// The writer takes the record before it acts on the name. False where a removal took it first:
// the name is gone (the removal waited for, the record emptied).
bool RecordTake(MadeRecord* record);

// The writer removes what a record names, where it is still the writer's: 0, or the error of
// the unlink that failed (the file left). `open`, the writer's descriptor of it where it still
// has one, is closed after the removal, not before: libfuse 2's high-level library hides a file
// removed while open (.fuse_hiddenNNN) until its release, and one removed just after its close,
// whose release comes late, it can hide for good (fuse2fs kept 10 in 60). A removal refused for
// want of room while it is open is asked again after its close, a millisecond apart until the
// release has come (20 ms at most): the hiding is a rename, which a full fuse2fs refuses so,
// where the removal of a released file goes through. The signals stay blocked meanwhile.
int RecordRemoveByWriter(MadeRecord* record, int open = -1);

// A removal's part: what the record names is removed, unless the writer has it; one that
// another removal has is waited for.
void RecordRemoveNow(MadeRecord* record);

// Blocks every signal while it lives, so that a handler finds the record and the file system
// agreeing: a file is either made and recorded, or neither.
class SignalsHeld {
  public:
    SignalsHeld() {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &saved_);
    }
    ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

  private:
    sigset_t saved_{};
};

// What the writer made and cannot remove, said after the reason of a failure: "; a temporary
// /d/.x.png.korvel-7-0 is left (Input/output error)".
std::string LeftNote(const std::string& what, int error);

void SayLeft(WholeFile* file, const std::string& what, int error);

}  // namespace whole_file
