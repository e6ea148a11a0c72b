// The capture writer over a file system that fails inside its calls: the fault file system
// (tests/support/fault_fs), a passthrough on libfuse's high-level library with its default
// options, fails each call a capture reaches in turn with each error it can give there, for a
// new path, a file replaced by rename and a file written in place (it has a second name).
// Unlike the strace table, which fails a system call before the system does anything, here
// the kernel and libfuse act around the failure as they do for a real file system in user
// space: a file open when another is renamed over it is hidden (.fuse_hiddenNNN) before the
// rename is tried, and not brought back when it fails.
//
// A first run of each fixture with no fault records the calls the capture reaches under its
// folder; each row then fails one of them, by its number among the calls of its operation, and
// proves from the log that the failure met that very call. Each row holds the rules a user of
// a plain open relies on: written (true) only with the whole capture at the path and nothing
// beside it; a failure says the reason and leaves the earlier file (nothing, for a new path)
// where the capture was to be whole, or what a write in place can leave (docs/captures.md);
// nothing beside the path that the failure does not name. The writer runs in this process,
// inside the mount's namespace; the rows read what is left from the backing folder.
//
// Beside the table: two failures at once (a create that made its file, then that name's
// removal), a removal from another thread while a create is still inside the file system, and
// rows where every call of a kind says "no room" for every file at once, as a full backing
// store or a quota answers, each beside a plain open over a twin.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/datafiles/object3d.h"
#include "engine/core/errors.h"
#include "engine/core/streams.h"
#include "platform/base/whole_file.h"
#include "platform/base/whole_file_stream.h"
#include "tests/platform/base/whole_file_fixtures.h"
#include "tests/support/d3d/engine_fixture.h"
#include "tests/support/fault_fs/fault_fs.h"
#include "tests/support/file_bytes.h"
#include "tests/support/mounted_folder.h"
#include "tests/support/temp_files.h"

namespace {

// A row whose failure met another call than the one recorded runs again, this many times in
// all: a release the kernel sends after a close may reach the server before or after the next
// call.
constexpr int kAttempts = 3;

// What the writer said.
struct Capture {
    bool entered = false;  // the mount's namespace could be entered
    bool written = false;
    std::string reason;
};

// The writer's capture of `bytes` at `path`, in this process (no thread but this one) inside the
// mount's namespace.
Capture WriteEntered(const std::string& path, const std::vector<uint8_t>& bytes) {
    Capture capture;
    capture.entered = true;
    WholeFile file;
    capture.written = WholeFileOpen(&file, path, &capture.reason);
    if (capture.written) {
        WholeFileWrite(&file, bytes.data(), bytes.size());
        capture.written = WholeFileFinish(&file, &capture.reason);
    }
    return capture;
}

Capture Write(const FaultFolder& disk, const std::string& path,
              const std::vector<uint8_t>& bytes = NewBytes()) {
    FaultFolder::Inside inside(disk);
    if (!inside.Entered())
        return Capture{};
    return WriteEntered(path, bytes);
}

// A call's text as every run makes it: the row's folder, the pid and count in a temporary's
// name (or that name in capitals, a look for a folder that ignores case) and the number
// libfuse gives a hidden file. (Read by hand: a regular expression at every call of every row
// cost seconds in the sanitized build.)
std::string Normalised(const std::string& text, const std::string& folder) {
    std::string out =
        text.compare(0, folder.size(), folder) == 0 ? "ROW" + text.substr(folder.size()) : text;
    // Each run of digits after a marker, up to the next character that is not one.
    const auto replaceDigits = [&out](const std::string& marker, const char* digits,
                                      const std::string& by) {
        for (size_t at = out.find(marker); at != std::string::npos;
             at = out.find(marker, at + marker.size())) {
            const size_t start = at + marker.size();
            const size_t end = out.find_first_not_of(digits, start);
            if (end != start)
                out.replace(start, (end == std::string::npos ? out.size() : end) - start, by);
        }
    };
    replaceDigits("korvel-", "0123456789", "PID");
    replaceDigits("KORVEL-", "0123456789", "PID");
    replaceDigits("-PID-", "0123456789", "N");
    replaceDigits("fuse_hidden", "0123456789abcdef", "N");
    return out;
}

// A call the capture reached, as recorded.
struct Reached {
    std::string op;
    long occurrence = 0;  // its number among the calls of its operation under the row's folder
    std::string path;     // Normalised
    std::string second;
    long result = 0;
};

std::string Describe(const Reached& call) {
    return call.op + " #" + std::to_string(call.occurrence) + " (" + call.path +
           (call.second.empty() ? "" : " " + call.second) + ")";
}

// The calls the kernel sends after the close that causes them has returned, which may reach
// the server before or after the writer's next call: a temporary's release comes under its own
// name or, once renamed, under the path's. They are met by their number alone.
bool Asynchronous(const std::string& op) {
    return op == "release" || op == "releasedir";
}

struct Row {
    std::string folder;  // the row's own, from the file system's root ("/r00001")
    Capture capture;
    Left left;
    std::vector<Reached> calls;
    bool settled = false;
    std::string missed;  // "" when each failure met the call planned
};

// One call failed with one error.
struct Fault {
    Reached call;
    int error = 0;
};

// The calls under the row's folder, numbered per operation; a delay's start left out. The
// calls the plan failed in `injected`, in the order answered.
std::vector<Reached> ReachedIn(const std::vector<FaultCall>& log, const std::string& folder,
                               std::vector<const FaultCall*>* injected) {
    std::vector<Reached> calls;
    std::map<std::string, long> seen;
    for (const FaultCall& call : log) {
        if (call.waiting || (call.path != folder && !call.path.starts_with(folder + "/")))
            continue;
        Reached reached{call.op, ++seen[call.op], Normalised(call.path, folder),
                        Normalised(call.second, folder), call.result};
        if (call.injected && injected != nullptr)
            injected->push_back(&call);
        calls.push_back(reached);
    }
    return calls;
}

// What a row's run writes at the path (in this process, inside the mount's namespace): the
// capture writer's capture of NewBytes, unless a row says otherwise.
using Writing = std::function<Capture(const std::string& path)>;

class Rows {
  public:
    explicit Rows(FaultFolder& disk, Writing write = nullptr)
        : disk_(disk), write_(std::move(write)) {}

    // One run over a fresh folder holding the fixture, with `fault` failed (none for the
    // recording), again while the failure meets another call.
    Row Run(const Fixture& fixture, const std::optional<Reached>& fault, int error) {
        return Run(fixture, fault ? std::vector<Fault>{{*fault, error}} : std::vector<Fault>{});
    }

    // The same with several calls failed at once, each once.
    Row Run(const Fixture& fixture, const std::vector<Fault>& faults) {
        Row row;
        for (int attempt = 0; attempt < kAttempts; ++attempt) {
            row = RunOnce(fixture, faults);
            if (row.missed.empty())
                break;
        }
        return row;
    }

  private:
    Row RunOnce(const Fixture& fixture, const std::vector<Fault>& faults) {
        Row row;
        char name[16];
        std::snprintf(name, sizeof(name), "/r%05d", ++count_);
        row.folder = name;
        const std::string& folder = row.folder;
        const std::string backing = disk_.Backing() + folder;
        if (mkdir(backing.c_str(), 0755) != 0) {
            row.missed = "cannot make " + backing;
            return row;
        }
        MakeFixture(fixture, backing);
        std::vector<FaultRule> plan;
        for (const Fault& fault : faults)
            plan.push_back(
                FaultFail(fault.call.op, fault.call.occurrence, fault.error, folder + "*"));
        if (!disk_.SetPlan(plan)) {
            row.missed = "cannot set the plan";
            return row;
        }
        const size_t mark = disk_.LogMark();
        const std::string path = disk_.Mount() + folder + "/" + kName;
        if (write_ == nullptr) {
            row.capture = Write(disk_, path);
        } else {
            FaultFolder::Inside inside(disk_);
            if (inside.Entered())
                row.capture = write_(path);
        }
        std::vector<FaultCall> log;
        row.settled = disk_.Settle(mark, folder, &log);
        row.left = LeftIn(backing, fixture);
        std::vector<const FaultCall*> injected;
        row.calls = ReachedIn(log, folder, &injected);
        if (!row.capture.entered)
            row.missed = "cannot enter the mount's namespace (a thread in this process?)";
        else if (!row.settled)
            row.missed = "the file system's calls did not settle";
        else if (injected.size() < faults.size())
            row.missed = "a failure met no call";
        for (size_t i = 0; row.missed.empty() && i < faults.size(); ++i) {
            const Reached& fault = faults[i].call;
            const auto met =
                std::find_if(injected.begin(), injected.end(), [&](const FaultCall* c) {
                    return c->op == fault.op && (Asynchronous(fault.op) ||
                                                 (Normalised(c->path, folder) == fault.path &&
                                                  Normalised(c->second, folder) == fault.second));
                });
            if (met == injected.end())
                row.missed = "the failure of " + Describe(fault) + " met " + injected[i]->op +
                             " (" + Normalised(injected[i]->path, folder) + " " +
                             Normalised(injected[i]->second, folder) + ")";
        }
        return row;
    }

    FaultFolder& disk_;
    Writing write_;
    // Lasts for the process: rows of several Rows on one disk never share a folder.
    static inline int count_ = 0;
};

// The errors a file system can give at this operation. Not ENOSYS: the kernel takes it for an
// operation the file system lacks and never asks again while mounted. nullopt for an
// operation the table does not know yet: the table grows with what a capture reaches.
std::optional<std::vector<int>> ErrorsAt(const std::string& op) {
    static const std::map<std::string, std::vector<int>> errors = {
        {"getattr", {EIO, EACCES}},
        {"create", {EIO, EACCES, EPERM, ENOSPC, EDQUOT, EROFS}},
        {"open", {EIO, EACCES, EPERM, EROFS}},
        {"read", {EIO}},
        {"write", {EIO, ENOSPC, EDQUOT, EFBIG}},
        {"fsync", {EIO, ENOSPC, EDQUOT}},
        {"flush", {EIO, ENOSPC, EDQUOT}},
        {"release", {EIO}},  // the kernel waits for no answer: libfuse goes on as before
        {"rename", {EIO, EPERM, ENOSPC, EDQUOT, EACCES, EXDEV, EBUSY}},
        {"unlink", {EIO, EPERM, EBUSY}},
        {"link", {EIO, EPERM, ENOSPC}},
        {"chmod", {EIO, EPERM, EROFS}},
        {"chown", {EIO, EPERM, EROFS}},
        {"truncate", {EIO, EPERM}},
        {"utimens", {EIO, EPERM}},
        {"fallocate", {EIO, ENOSPC, EDQUOT, EFBIG, EOPNOTSUPP}},
        {"statfs", {EIO}},
        {"getxattr", {EIO, EOPNOTSUPP}},
        {"listxattr", {EIO, EOPNOTSUPP}},
        {"setxattr", {EIO, ENOSPC, EPERM}},
        {"removexattr", {EIO, EPERM}},
        {"ioctl", {EIO, ENOTTY}},
        {"opendir", {EIO, EACCES}},
        {"readdir", {EIO}},
        {"releasedir", {EIO}},
        {"access", {EIO, EACCES}},
    };
    const auto found = errors.find(op);
    if (found == errors.end())
        return std::nullopt;
    return found->second;
}

// "" when the row holds the rules; otherwise what it did and left.
std::string Wrong(const Row& row, const Fixture& fixture, int error) {
    const Capture& capture = row.capture;
    const Left& left = row.left;
    const std::string did = capture.written ? "written" : "not written: '" + capture.reason + "'";
    if (capture.written) {
        if (PathHolds(left, Holds::New, fixture) && left.beside.empty() && left.linked)
            return "";
        return did + ", " + DescribeLeft(left, fixture) +
               "; expected the whole new file at the path and nothing beside";
    }
    std::string wrong;
    const std::string because = std::string("(") + std::strerror(error) + ")";
    if (!(capture.reason.starts_with("cannot be opened for writing (") ||
          capture.reason.starts_with("cannot be written (")) ||
        capture.reason.find(because) == std::string::npos)
        wrong += "the reason does not say " + because + "; ";
    for (const std::string& name : left.beside) {
        if (capture.reason.find(name.substr(0, name.find("-PID-"))) == std::string::npos)
            wrong += name + " is left unsaid; ";
    }
    if (!left.linked)
        wrong += "the second name is cut off; ";
    // What a failure may leave at the path: the earlier file where the capture was to be whole
    // (nothing at a new path, or its empty file where the failure says it is left); written in
    // place, the bytes as far as they went (docs/captures.md).
    bool leftAsMayBe =
        PathHolds(left, fixture.earlierSize > 0 ? Holds::Earlier : Holds::Nothing, fixture);
    if (fixture.earlierSize == 0 && PathHolds(left, Holds::Empty, fixture))
        leftAsMayBe = capture.reason.find("left") != std::string::npos;
    if (fixture.secondName)
        leftAsMayBe = leftAsMayBe || PathHolds(left, Holds::Spliced, fixture) ||
                      PathHolds(left, Holds::New, fixture);
    if (!leftAsMayBe)
        wrong += DescribeLeft(left, fixture) + ", which a failure may not leave; ";
    return wrong.empty() ? "" : did + ": " + wrong;
}

// A case with a fault file system of its own on a scratch folder (disk_), skipped where the
// machine cannot mount one (root, /dev/fuse, the server's build) and failed where it should.
class FaultFsCase : public testing::Test {
  protected:
    void SetUp() override {
        if (!disk_.Ready() && disk_.Unavailable())
            GTEST_SKIP() << disk_.Why();
        ASSERT_TRUE(disk_.Ready()) << disk_.Why();
    }

    TempFolder scratch_{"korvel-faultfs"};
    FaultFolder disk_{scratch_.Root().string()};
};

class WholeFileFaultFsTest : public FaultFsCase,
                             public testing::WithParamInterface<const Fixture*> {};

// Each call the capture reaches fails in turn with each error the file system can give there.
TEST_P(WholeFileFaultFsTest, EachCallFailsWithEachErrorInTurn) {
    const Fixture& fixture = *GetParam();
    Rows rows(disk_);
    const Row recorded = rows.Run(fixture, std::nullopt, 0);
    ASSERT_EQ(recorded.missed, "");
    ASSERT_EQ(Wrong(recorded, fixture, 0), "") << "the run with no fault";
    ASSERT_TRUE(recorded.capture.written) << recorded.capture.reason;

    int count = 0;
    for (const Reached& call : recorded.calls) {
        const std::optional<std::vector<int>> errors = ErrorsAt(call.op);
        if (!errors) {
            ADD_FAILURE() << "no errors listed for " << call.op
                          << ", which a capture reaches: " << Describe(call);
            continue;
        }
        for (const int error : *errors) {
            const Row row = rows.Run(fixture, call, error);
            ++count;
            const std::string named = std::string(fixture.name) + ", " + Describe(call) +
                                      " fails with " + strerrorname_np(error) + ": ";
            if (!row.missed.empty()) {
                ADD_FAILURE() << named << row.missed;
                continue;
            }
            EXPECT_EQ(Wrong(row, fixture, error), "") << named;
        }
    }
    std::cout << "[          ] " << fixture.name << ": " << recorded.calls.size() << " calls, "
              << count << " rows\n";
}

INSTANTIATE_TEST_SUITE_P(Fixtures, WholeFileFaultFsTest,
                         testing::Values(&kNewPath, &kReplaced, &kInPlace),
                         [](const testing::TestParamInfo<const Fixture*>& info) {
                             return std::string(info.param == &kNewPath    ? "NewPath"
                                                : info.param == &kReplaced ? "Replaced"
                                                                           : "InPlace");
                         });

// ---- Who writes ----------------------------------------------------------------------------

// The engine's and the application's files written from their start go through the writer as
// C stdio streams (whole_file_stream.h): a model's save (DataFile::Save, text or binary, which
// seeks back to patch each node's size) and an engine stream opened by name (StreamOpen,
// StreamWrite in pieces, StreamClose). Rows run each where they run the capture writer.
enum class Saver { Capture, ModelText, ModelBinary, EngineStream };

const char* SaverName(Saver saver) {
    switch (saver) {
        case Saver::Capture:
            return "the capture writer";
        case Saver::ModelText:
            return "a model's text save";
        case Saver::ModelBinary:
            return "a model's binary save";
        case Saver::EngineStream:
            return "an engine stream";
    }
    return "?";
}

// A model of `vertices` vertices, all alike, so that each adds as many bytes to its save.
void BuildModel(Object3D* model, int vertices) {
    const Object3DVector position{0.25f, -1.5f, 3.0f};
    for (int i = 0; i < vertices; ++i)
        model->AddVertex(&position);
}

// What a saver writes for a file of `size` bytes: the capture writer and a stream write
// WholeFaultBytes(size); a model's save writes those of a model just large enough.
struct Saving {
    std::vector<uint8_t> bytes;
    int vertices = 0;
};

std::vector<uint8_t> ModelSaved(Saver saver, int vertices) {
    TempFolder folder("korvel-faultfs-model");
    Object3D model;
    BuildModel(&model, vertices);
    const std::string path = folder.Path("model.3do");
    EXPECT_EQ(model.Save(path.c_str(), saver == Saver::ModelBinary), kStatusOk);
    return ReadFileBytes(path);
}

const Saving& SavingOf(Saver saver, size_t size) {
    static std::map<std::pair<Saver, size_t>, Saving> made;
    const auto found = made.find({saver, size});
    if (found != made.end())
        return found->second;
    Saving saving;
    if (saver == Saver::Capture || saver == Saver::EngineStream) {
        saving.bytes = WholeFaultBytes(size);
    } else {
        const size_t empty = ModelSaved(saver, 0).size();
        const size_t each = ModelSaved(saver, 1).size() - empty;
        saving.vertices = static_cast<int>((size - std::min(size, empty) + each - 1) / each);
        saving.bytes = ModelSaved(saver, saving.vertices);
    }
    return made.emplace(std::make_pair(saver, size), std::move(saving)).first->second;
}

// The saver's file of `size` bytes written at `path`, in this process (no thread but this one)
// inside the mount's namespace; the reason in the writer's words.
Capture SaveEntered(Saver saver, const std::string& path, size_t size) {
    const Saving& saving = SavingOf(saver, size);
    if (saver == Saver::Capture)
        return WriteEntered(path, saving.bytes);
    Capture capture;
    capture.entered = true;
    if (saver == Saver::ModelText || saver == Saver::ModelBinary) {
        Object3D model;
        BuildModel(&model, saving.vertices);
        capture.written = model.Save(path.c_str(), saver == Saver::ModelBinary) == kStatusOk;
        capture.reason = WholeFileStreamWords();
        return capture;
    }
    Stream* stream =
        StreamOpen(StreamKindFileName, StreamAccessWrite, const_cast<char*>(path.c_str()));
    if (stream == nullptr) {
        capture.reason = WholeFileStreamWords();
        return capture;
    }
    bool wrote = true;
    for (size_t at = 0; wrote && at < saving.bytes.size(); at += 4096) {
        const size_t piece = std::min<size_t>(4096, saving.bytes.size() - at);
        wrote =
            StreamWrite(stream, saving.bytes.data() + at, static_cast<uint32_t>(piece)) != nullptr;
    }
    capture.written = StreamClose(stream, nullptr) == 1 && wrote;
    capture.reason = WholeFileStreamWords();
    ErrorRecord error;
    ErrorGet(&error);  // the close's, read
    return capture;
}

// The engine started for the streams while a case lasts.
class EngineUp {
  public:
    EngineUp() : started_(EngineStartOnRecordingDevice()) {}
    ~EngineUp() { EngineShutDown(); }
    EngineUp(const EngineUp&) = delete;
    EngineUp& operator=(const EngineUp&) = delete;
    bool Started() const { return started_; }

  private:
    bool started_;
};

using WholeFileSaversTest = FaultFsCase;

// A model's save and an engine stream over an earlier file, or at a new path, with each write
// (and sync) the file system is asked for failed in turn (an I/O error, no room): the save fails
// with the system's reason, and the path holds the earlier file as it was (nothing, at a new
// path) and nothing beside it. With no fault, the whole file. A save used to cut the earlier
// file at its open, and to leave what it had written when a write failed.
TEST_F(WholeFileSaversTest, AFaultAtEachWriteLeavesTheEarlierFile) {
    const EngineUp engine;
    ASSERT_TRUE(engine.Started());
    struct Case {
        Saver saver;
        size_t size;
    };
    // A binary node's size is a u16: the binary model stays under it.
    const Case cases[] = {
        {Saver::ModelText, 300000}, {Saver::ModelBinary, 50000}, {Saver::EngineStream, 300000}};
    for (const Case& c : cases) {
        const std::vector<uint8_t>& bytes = SavingOf(c.saver, c.size).bytes;
        Rows rows(disk_,
                  [&c](const std::string& path) { return SaveEntered(c.saver, path, c.size); });
        for (const Fixture* fixture : {&kReplaced, &kNewPath}) {
            SCOPED_TRACE(std::string(SaverName(c.saver)) + ", " + fixture->name);
            const Row recorded = rows.Run(*fixture, std::nullopt, 0);
            ASSERT_EQ(recorded.missed, "");
            ASSERT_TRUE(recorded.capture.written) << recorded.capture.reason;
            ASSERT_TRUE(recorded.left.exists && recorded.left.bytes == bytes &&
                        recorded.left.beside.empty())
                << DescribeLeft(recorded.left, *fixture);
            int writes = 0;
            for (const Reached& call : recorded.calls) {
                if (call.op != "write" && call.op != "fsync")
                    continue;
                ++writes;
                for (const int error : {EIO, ENOSPC}) {
                    const Row row = rows.Run(*fixture, call, error);
                    const std::string named =
                        Describe(call) + " fails with " + strerrorname_np(error) + ": ";
                    if (!row.missed.empty()) {
                        ADD_FAILURE() << named << row.missed;
                        continue;
                    }
                    const Holds asItWas =
                        fixture->earlierSize > 0 ? Holds::Earlier : Holds::Nothing;
                    EXPECT_FALSE(row.capture.written) << named;
                    EXPECT_EQ(row.capture.reason,
                              std::string("cannot be written (") + std::strerror(error) + ")")
                        << named;
                    EXPECT_TRUE(PathHolds(row.left, asItWas, *fixture) && row.left.beside.empty())
                        << named << DescribeLeft(row.left, *fixture) << "; expected "
                        << HoldsName(asItWas) << " at the path and nothing beside";
                }
            }
            EXPECT_GT(writes, 0) << "no write reached the file system";
            std::cout << "[          ] " << SaverName(c.saver) << ", " << fixture->name << ": "
                      << writes << " writes and syncs, " << 2 * writes << " rows\n";
        }
    }
}

// A model whose save found no room (every write of its file system refused: a full disk) is left
// as it was: once there is room, the same Save writes it whole, in each form, and the same model
// loads it. The failed save's File kept its code, so that the next Save and Load failed at once.
TEST_F(WholeFileSaversTest, AModelWhoseSaveFoundNoRoomSavesAndLoadsOnceThereIsRoom) {
    constexpr int kVertices = 2000;
    for (const bool binary : {false, true}) {
        SCOPED_TRACE(binary ? "binary" : "text");
        const std::string folder = binary ? "/full-b" : "/full-t";
        ASSERT_EQ(mkdir((disk_.Backing() + folder).c_str(), 0755), 0);
        const std::string path = disk_.Mount() + folder + "/" + kName;
        Object3D model;
        BuildModel(&model, kVertices);
        ASSERT_TRUE(disk_.SetPlan({FaultFail("write", 0, ENOSPC, folder + "/*")}));
        {
            FaultFolder::Inside inside(disk_);
            ASSERT_TRUE(inside.Entered());
            EXPECT_EQ(model.Save(path.c_str(), binary), kStatusFailed);
            EXPECT_EQ(WholeFileStreamWords(), "cannot be written (No space left on device)");
        }
        EXPECT_EQ(FolderNames(disk_.Backing() + folder), std::vector<std::string>{});
        ASSERT_TRUE(disk_.SetPlan({}));
        FaultFolder::Inside inside(disk_);
        ASSERT_TRUE(inside.Entered());
        EXPECT_EQ(model.Save(path.c_str(), binary), kStatusOk);
        EXPECT_EQ(WholeFileStreamWords(), "");
        EXPECT_EQ(model.ClearMesh(), kStatusOk);
        EXPECT_EQ(model.Load(path.c_str()), kStatusOk);
        EXPECT_EQ(model.GetVertexCount(), kVertices);
    }
}

// ---- No room for any file -------------------------------------------------------------------

// A full backing store or a quota answers every call of a kind with no room, for every file at
// once, where the table above fails one call of one file. Each row runs the writer over an
// earlier picture of 300 kB or a new path, and a plain open (`cat new > PATH`: open with
// O_TRUNC, the bytes, close) over a twin of it under the same plan, and holds what the plain
// open does there, so that a row cannot pass by a plan that met nothing. What the writer made
// and gives up while it still holds it is removed before its close, as the log shows. Each row
// runs the capture writer, a model's text save and an engine stream (Who writes, above).

// The writer's outcomes a row allows.
enum : unsigned {
    kWritten = 1,  // written, the whole capture at the path, nothing beside
    kRefused = 2,  // "cannot be written (REASON)", the path as it was, nothing beside
};

// What the writer made and gives up while it still holds it open, removed before its close:
// libfuse hides a file removed while open (.fuse_hiddenNNN) and removes it at its release, where
// libfuse 2 can hide one removed just after its close, whose release comes late, for good
// (fuse2fs did). A temporary whose close said no room is gone by then, and so is a new path's
// empty file closed before its temporary's bytes.
enum : unsigned {
    kTemporaryHeld = 1,  // the temporary, its reservation or a write refused
    kEmptyFileHeld = 2,  // a new path's empty file, written in place and refused
};

// What the plain open does on the twin.
enum class Plain {
    Writes,      // the whole capture, said written
    CloseFails,  // the whole capture at the path (an earlier file lost), its close said failed
    WriteFails,  // an empty file (the earlier one cut to nothing), its write said failed
};

struct NoRoomRow {
    const char* name;
    // Every call of its operations under the row's folder fails; the first one's error is the
    // row's reason.
    const std::vector<FaultRule>* plan;
    size_t earlierSize;  // 0: a new path
    size_t captureSize;
    unsigned allowed;
    Plain plain;
    unsigned heldAtRemoval;
};

// What a row left in a folder: the path's bytes (nullopt: nothing there) and the names beside.
struct Found {
    std::optional<std::vector<uint8_t>> bytes;
    std::vector<std::string> beside;
};

Found FoundIn(const std::string& folder) {
    Found found;
    bool opened = false;
    std::vector<uint8_t> bytes = ReadFileBytes(folder + "/" + kName, &opened);
    if (opened)
        found.bytes = std::move(bytes);
    for (const std::string& name : FolderNames(folder)) {
        if (name != kName)
            found.beside.push_back(name);
    }
    return found;
}

std::string Described(const Found& found, const std::vector<uint8_t>& earlier,
                      const std::vector<uint8_t>& capture) {
    std::string text = "nothing at the path";
    if (found.bytes) {
        const std::vector<uint8_t>& bytes = *found.bytes;
        const std::string size = std::to_string(bytes.size());
        if (bytes == capture)
            text = "the whole capture at the path";
        else if (bytes == earlier)
            text = "the earlier file at the path";
        else if (bytes.size() > earlier.size() &&
                 std::equal(earlier.begin(), earlier.end(), bytes.begin()))
            text = "the earlier file grown to " + size + " bytes at the path";
        else
            text = size + " other bytes at the path";
    }
    for (const std::string& name : found.beside)
        text += ", " + name + " beside it";
    return text;
}

using WholeFileNoRoomTest = FaultFsCase;

TEST_F(WholeFileNoRoomTest, NoRoomAnywhereLeavesTheEarlierFileOrTheWholeCapture) {
    constexpr size_t kEarlier = 300000;
    constexpr size_t kLarger = 400000;
    constexpr size_t kSmaller = 200000;
    constexpr unsigned kEither = kWritten | kRefused;
    // A file system whose backing store is full, or an NFS home over its quota, says so at the
    // close; it cannot reserve, and its free room is its own figure (plenty).
    const std::vector<FaultRule> flushNoSpace = {FaultFail("flush", 0, ENOSPC),
                                                 FaultFail("fallocate", 0, EOPNOTSUPP)};
    const std::vector<FaultRule> flushOverQuota = {FaultFail("flush", 0, EDQUOT),
                                                   FaultFail("fallocate", 0, EOPNOTSUPP)};
    // Every write refused, a reservation granted.
    const std::vector<FaultRule> writeNoSpace = {FaultFail("write", 0, ENOSPC)};
    const std::vector<FaultRule> writeOverQuota = {FaultFail("write", 0, EDQUOT)};
    // Every reservation refused, the writes and flushes fine: the capture goes where the
    // earlier file's own blocks already hold it, nowhere else.
    const std::vector<FaultRule> fallocateNoSpace = {FaultFail("fallocate", 0, ENOSPC)};
    const NoRoomRow rows[] = {
        {"every flush No space, an earlier file", &flushNoSpace, kEarlier, kLarger, kEither,
         Plain::CloseFails, 0},
        {"every flush No space, a new path", &flushNoSpace, 0, kLarger, kEither, Plain::CloseFails,
         kEmptyFileHeld},
        {"every flush over quota, an earlier file", &flushOverQuota, kEarlier, kLarger, kEither,
         Plain::CloseFails, 0},
        {"every write No space, an earlier file", &writeNoSpace, kEarlier, kLarger, kEither,
         Plain::WriteFails, kTemporaryHeld},
        {"every write No space, a new path", &writeNoSpace, 0, kLarger, kEither, Plain::WriteFails,
         kTemporaryHeld},
        {"every write over quota, an earlier file", &writeOverQuota, kEarlier, kLarger, kEither,
         Plain::WriteFails, kTemporaryHeld},
        {"every fallocate No space, an earlier file smaller than the capture", &fallocateNoSpace,
         kEarlier, kLarger, kRefused, Plain::Writes, kTemporaryHeld},
        {"every fallocate No space, a new path", &fallocateNoSpace, 0, kLarger, kRefused,
         Plain::Writes, kTemporaryHeld | kEmptyFileHeld},
        {"every fallocate No space, an earlier file larger than the capture", &fallocateNoSpace,
         kEarlier, kSmaller, kWritten, Plain::Writes, kTemporaryHeld},
    };
    // The engine's and the application's writers as the capture writer (Who writes, above).
    const EngineUp engine;
    ASSERT_TRUE(engine.Started());
    for (const Saver saver : {Saver::Capture, Saver::ModelText, Saver::EngineStream})
        for (const NoRoomRow& row : rows) {
            SCOPED_TRACE(std::string(SaverName(saver)) + ", " + row.name);
            const std::string folder =
                "/n" + std::to_string(static_cast<int>(saver)) + "-" + std::to_string(&row - rows);
            const std::vector<uint8_t> earlier = WholeFaultBytes(row.earlierSize, 99);
            const std::vector<uint8_t>& capture = SavingOf(saver, row.captureSize).bytes;
            ASSERT_EQ(mkdir((disk_.Backing() + folder).c_str(), 0755), 0);
            for (const char* twin : {"/w", "/p"}) {
                const std::string backing = disk_.Backing() + folder + twin;
                ASSERT_EQ(mkdir(backing.c_str(), 0755), 0);
                if (row.earlierSize > 0)
                    WriteFileBytes(backing + "/" + kName, earlier);
            }
            std::vector<FaultRule> plan = *row.plan;
            for (FaultRule& rule : plan)
                rule.pattern = folder + "/*";
            ASSERT_TRUE(disk_.SetPlan(plan));
            const size_t mark = disk_.LogMark();
            Capture wrote;
            std::string plain;
            {
                FaultFolder::Inside inside(disk_);
                ASSERT_TRUE(inside.Entered());
                wrote = SaveEntered(saver, disk_.Mount() + folder + "/w/" + kName, row.captureSize);
                plain = PlainOpenWrite(disk_.Mount() + folder + "/p/" + kName, capture);
            }
            std::vector<FaultCall> log;
            ASSERT_TRUE(disk_.Settle(mark, folder, &log));
            ASSERT_TRUE(disk_.SetPlan({}));
            const std::string because = std::strerror(row.plan->front().error);

            // What a plain open does there.
            const Found plainLeft = FoundIn(disk_.Backing() + folder + "/p");
            EXPECT_EQ(plain, row.plain == Plain::Writes       ? ""
                             : row.plain == Plain::CloseFails ? "close: " + because
                                                              : "write: " + because);
            const std::vector<uint8_t> plainBytes =
                row.plain == Plain::WriteFails ? std::vector<uint8_t>{} : capture;
            EXPECT_TRUE(plainLeft.bytes && *plainLeft.bytes == plainBytes)
                << "the plain open left " << Described(plainLeft, earlier, capture);

            // What the writer does: the whole capture, or the path as it was.
            const Found left = FoundIn(disk_.Backing() + folder + "/w");
            const bool whole = wrote.written && wrote.reason.empty() && left.bytes &&
                               *left.bytes == capture && left.beside.empty();
            const bool asItWas =
                !wrote.written && wrote.reason == "cannot be written (" + because + ")" &&
                (row.earlierSize > 0 ? left.bytes && *left.bytes == earlier : !left.bytes) &&
                left.beside.empty();
            EXPECT_TRUE(((row.allowed & kWritten) != 0 && whole) ||
                        ((row.allowed & kRefused) != 0 && asItWas))
                << (wrote.written ? "written" : "not written") << " ('" << wrote.reason << "'), "
                << Described(left, earlier, capture) << "; expected "
                << ((row.allowed & kWritten) != 0 ? "the whole capture, written" : "")
                << (row.allowed == kEither ? ", or " : "")
                << ((row.allowed & kRefused) != 0 ? "the path as it was, refused for want of room"
                                                  : "");

            // What it gave up while holding it was removed before its close: libfuse hid it.
            const auto hidden = [&](const std::string& name) {
                return std::any_of(log.begin(), log.end(), [&](const FaultCall& call) {
                    return call.op == "rename" &&
                           Normalised(call.path, folder) == "ROW/w/" + name &&
                           Normalised(call.second, folder) == "ROW/w/.fuse_hiddenN";
                });
            };
            if ((row.heldAtRemoval & kTemporaryHeld) != 0) {
                EXPECT_TRUE(hidden("." + std::string(kName) + ".korvel-PID-N"))
                    << "the temporary was removed after its close";
            }
            if ((row.heldAtRemoval & kEmptyFileHeld) != 0) {
                EXPECT_TRUE(hidden(kName)) << "the empty file was removed after its close";
            }
        }
}

using WholeFileFaultFsCreateTest = FaultFsCase;

// After an exclusive create that failed, an empty file at the name is removed only where the
// failed call made it (libfuse makes the file, then fails the create where its look at it
// fails: the table's getattr rows). An empty file of the user's that was there before the call
// stays, though the file system said the name was free (a look that failed, a stale cache).
TEST_F(WholeFileFaultFsCreateTest, AnEmptyFileThereBeforeTheFailedCreateStays) {
    ASSERT_EQ(mkdir((disk_.Backing() + "/r").c_str(), 0755), 0);
    const std::string users = disk_.Backing() + "/r/" + kName;
    WriteFileBytes(users, {});
    struct stat before {};
    ASSERT_EQ(stat(users.c_str(), &before), 0);
    // Its change time a clock tick or more before the capture's create.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::string at = std::string("/r/") + kName;
    // The looks before the create (the writer's own, the open's) say the name is free; the
    // create is refused; the look after it finds the file.
    ASSERT_TRUE(
        disk_.SetPlan({FaultFail("getattr", 1, ENOENT, at), FaultFail("getattr", 2, ENOENT, at),
                       FaultFail("create", 1, EACCES, at)}));
    const size_t mark = disk_.LogMark();
    const Capture capture = Write(disk_, disk_.Mount() + at);
    std::vector<FaultCall> log;
    ASSERT_TRUE(disk_.Settle(mark, "/", &log));
    bool createRefused = false;
    bool lookedAfter = false;
    for (const FaultCall& call : log) {
        createRefused = createRefused || (call.op == "create" && call.injected);
        lookedAfter = lookedAfter || (createRefused && call.op == "getattr" && call.path == at &&
                                      call.result == 0);
    }
    ASSERT_TRUE(createRefused) << "the create never reached the file system";
    ASSERT_TRUE(lookedAfter) << "no look at the name after the failed create";
    EXPECT_FALSE(capture.written);
    EXPECT_EQ(capture.reason, "cannot be opened for writing (Permission denied)");
    struct stat after {};
    ASSERT_EQ(stat(users.c_str(), &after), 0) << "the user's empty file was removed";
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(FolderNames(disk_.Backing() + "/r"), std::vector<std::string>{kName});
}

using WholeFileFaultFsOwnBlocksTest = FaultFsCase;

// A file written in place whose reservation says no room over blocks that already hold the new
// bytes, and whose first write over them is refused too (fuse2fs counts both as room to find on a
// full disk, where a plain open cuts the file first): cut to nothing and written again, as that
// open writes it, the second name still the same file. Refused again after the cut, it is said,
// and left as that open would leave it: empty. Only a refusal for want of room is met so: a first
// write that fails otherwise (an I/O error) leaves the file as it was, not cut (cut after any
// error, it was emptied).
TEST_F(WholeFileFaultFsOwnBlocksTest, RefusedOverItsOwnBlocksItIsWrittenAsAPlainOpenWrites) {
    struct Case {
        const char* name;
        long writesRefused;
        int error;
        bool written;
        Holds holds;
    };
    const Case cases[] = {{"its first write refused", 1, ENOSPC, true, Holds::New},
                          {"every write refused", 0, ENOSPC, false, Holds::Empty},
                          {"every write an I/O error", 0, EIO, false, Holds::Earlier}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = "/c" + std::to_string(&c - cases);
        ASSERT_EQ(mkdir((disk_.Backing() + folder).c_str(), 0755), 0);
        MakeFixture(kInPlace, disk_.Backing() + folder);
        const std::string at = folder + "/" + kName;
        ASSERT_TRUE(disk_.SetPlan({FaultFail("fallocate", 1, ENOSPC, at),
                                   FaultFail("write", c.writesRefused, c.error, at)}));
        const Capture capture = Write(disk_, disk_.Mount() + at);
        const Left left = LeftIn(disk_.Backing() + folder, kInPlace);
        EXPECT_EQ(capture.written, c.written) << capture.reason;
        EXPECT_EQ(
            capture.reason,
            c.written ? "" : std::string("cannot be written (") + std::strerror(c.error) + ")");
        EXPECT_TRUE(PathHolds(left, c.holds, kInPlace) && left.linked && left.beside.empty())
            << DescribeLeft(left, kInPlace);
    }
}

// A create that made its file and then failed (libfuse makes the file, then fails the create
// where its look at what it made fails: the getattr that follows the create), and that name's
// removal failing too: what is left is named after the reason, with its path. The temporary's
// (a file replaced by rename: the capture fails for the create's error, the earlier file as it
// was), and the empty file of a new path's exclusive create (the open fails).
TEST_F(WholeFileFaultFsCreateTest, WhatAFailedCreateMadeAndCannotRemoveIsNamed) {
    struct Case {
        const Fixture* fixture;
        const char* made;    // the name whose create fails, Normalised
        const char* reason;  // ROW: the row's folder through the mount
        Holds holds;         // at the path, after
    };
    const Case cases[] = {
        {&kReplaced, "ROW/.shot.png.korvel-PID-N",
         "cannot be written (Input/output error); a temporary ROW/.shot.png.korvel-PID-N is left "
         "(Input/output error)",
         Holds::Earlier},
        {&kNewPath, "ROW/shot.png",
         "cannot be opened for writing (Input/output error); an empty ROW/shot.png is left "
         "(Input/output error)",
         Holds::Empty},
    };
    Rows rows(disk_);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture->name);
        const Row recorded = rows.Run(*c.fixture, std::nullopt, 0);
        ASSERT_EQ(recorded.missed, "");
        const auto create = std::find_if(
            recorded.calls.begin(), recorded.calls.end(),
            [&](const Reached& call) { return call.op == "create" && call.path == c.made; });
        ASSERT_NE(create, recorded.calls.end()) << "no create of " << c.made;
        const auto look = std::find_if(create, recorded.calls.end(), [&](const Reached& call) {
            return call.op == "getattr" && call.path == c.made;
        });
        ASSERT_NE(look, recorded.calls.end()) << "no look at " << c.made << " after its create";
        const Reached removal{"unlink", 1, c.made, "", 0};
        const Row row = rows.Run(*c.fixture, {{*look, EIO}, {removal, EIO}});
        ASSERT_EQ(row.missed, "");
        // The row's folder through the mount as ROW, a temporary's pid and count as PID-N.
        const std::string folder = disk_.Mount() + row.folder;
        const auto normal = [&folder](std::string text) {
            for (size_t at = text.find(folder); at != std::string::npos; at = text.find(folder))
                text.replace(at, folder.size(), "ROW");
            return Normalised(text, folder);
        };
        EXPECT_FALSE(row.capture.written);
        EXPECT_EQ(normal(row.capture.reason), c.reason);
        const std::string made = std::string(c.made).substr(std::strlen("ROW/"));
        const std::vector<std::string> beside =
            made != kName ? std::vector<std::string>{made} : std::vector<std::string>{};
        std::vector<std::string> left;
        for (const std::string& name : row.left.beside)
            left.push_back(normal(name));
        EXPECT_EQ(left, beside);
        EXPECT_TRUE(PathHolds(row.left, c.holds, *c.fixture)) << DescribeLeft(row.left, *c.fixture);
    }
}

// WholeFileRemoveTemporaryNow, as the soak's watchdog thread calls it, while the exclusive
// create of a path that holds the user's file is still inside the file system (its looks said
// the name was free; the create, delayed, then finds the file: File exists). The name is the
// writer's to remove only once its create has made it: the user's file stays, and the capture
// is written into it in place.
TEST_F(WholeFileFaultFsCreateTest, ARemovalDuringTheCreateOfAnExistingPathLeavesTheUsersFile) {
    ASSERT_EQ(mkdir((disk_.Backing() + "/r").c_str(), 0755), 0);
    const std::string users = disk_.Backing() + "/r/" + kName;
    WriteFileBytes(users, EarlierBytes(kReplaced));
    struct stat before {};
    ASSERT_EQ(stat(users.c_str(), &before), 0);
    const std::string at = std::string("/r/") + kName;
    // Long enough for the removal to meet it; the removal's thread lets it go once done. A
    // removal that takes the name waits for the create (the folder's lock) all this time.
    constexpr double kDelay = 3;
    ASSERT_TRUE(
        disk_.SetPlan({FaultFail("getattr", 1, ENOENT, at), FaultFail("getattr", 2, ENOENT, at),
                       FaultDelay("create", 1, kDelay, at)}));
    const size_t mark = disk_.LogMark();
    Capture capture;
    bool metTheCreate = false;
    {
        FaultFolder::Inside inside(disk_);
        ASSERT_TRUE(inside.Entered());
        // A thread of this process inside the namespace: made after the process entered it,
        // and joined before it leaves.
        std::thread watchdog([&] {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (!metTheCreate && std::chrono::steady_clock::now() < deadline) {
                for (const FaultCall& call : disk_.LogSince(mark))
                    metTheCreate = metTheCreate || (call.waiting && call.op == "create");
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            WholeFileRemoveTemporaryNow();
            disk_.SetPlan({});
        });
        capture = WriteEntered(disk_.Mount() + at, NewBytes());
        watchdog.join();
    }
    std::vector<FaultCall> log;
    ASSERT_TRUE(disk_.Settle(mark, "/", &log));
    EXPECT_TRUE(metTheCreate) << "the removal came before the create reached the file system";
    bool createFoundTheFile = false;
    for (const FaultCall& call : log)
        createFoundTheFile = createFoundTheFile || (call.op == "create" && call.delayed &&
                                                    call.path == at && call.result == -EEXIST);
    EXPECT_TRUE(createFoundTheFile) << "the delayed create did not meet the user's file";
    struct stat after {};
    ASSERT_EQ(stat(users.c_str(), &after), 0) << "the user's file was removed";
    EXPECT_EQ(after.st_ino, before.st_ino) << "the user's file was removed and another made";
    EXPECT_TRUE(capture.written) << capture.reason;
    EXPECT_TRUE(ReadFileBytes(users) == NewBytes()) << "the capture is not in the user's file";
    EXPECT_EQ(FolderNames(disk_.Backing() + "/r"), std::vector<std::string>{kName});
}

using WholeFileInterruptedTest = FaultFsCase;

// A file system that answers every call of a kind on the temporary with EINTR (a server's own
// answer, which no retry changes): the capture fails with it, the earlier file as it was and
// nothing beside. Each such call was made again for as long as it was answered so, the capture
// held for ever and a processor busy (here until the watchdog's empty plan let it through).
TEST_F(WholeFileInterruptedTest, ACallInterruptedAtEveryTryFailsTheCaptureRatherThanHoldingIt) {
    for (const std::string op : {"create", "chmod", "fallocate", "write", "fsync", "rename"}) {
        SCOPED_TRACE(op);
        const std::string folder = "/interrupted-" + op;
        ASSERT_EQ(mkdir((disk_.Backing() + folder).c_str(), 0755), 0);
        WriteFileBytes(disk_.Backing() + folder + "/" + kName, EarlierBytes(kReplaced));
        ASSERT_TRUE(disk_.SetPlan({FaultFail(op, 0, EINTR, folder + "/.*")}));
        const size_t mark = disk_.LogMark();
        Capture capture;
        {
            FaultFolder::Inside inside(disk_);
            ASSERT_TRUE(inside.Entered());
            std::atomic<bool> ended{false};
            std::thread watchdog([&] {
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                while (!ended.load() && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                disk_.SetPlan({});
            });
            capture = WriteEntered(disk_.Mount() + folder + "/" + kName, NewBytes());
            ended.store(true);
            watchdog.join();
        }
        std::vector<FaultCall> log;
        ASSERT_TRUE(disk_.Settle(mark, "/", &log));
        int interrupted = 0;
        for (const FaultCall& call : log)
            interrupted += call.op == op && call.injected ? 1 : 0;
        EXPECT_GT(interrupted, 0) << "no such call reached the file system";
        EXPECT_FALSE(capture.written);
        EXPECT_EQ(capture.reason, "cannot be written (Interrupted system call)");
        EXPECT_TRUE(ReadFileBytes(disk_.Backing() + folder + "/" + kName) ==
                    EarlierBytes(kReplaced))
            << "the earlier file was changed";
        EXPECT_EQ(FolderNames(disk_.Backing() + folder), std::vector<std::string>{kName});
    }
}

// ---- The fault file system itself -----------------------------------------------------------

using FaultFolderTest = FaultFsCase;

// The mount's namespace as this process sees it now: the inode of its /proc link.
ino_t NamespaceNow() {
    struct stat status {};
    return stat("/proc/self/ns/mnt", &status) == 0 ? status.st_ino : 0;
}

// Each open's errno (0 when it opened), in this process inside the mount.
std::vector<int> OpenEach(const FaultFolder& disk, const std::vector<std::string>& names) {
    std::vector<int> errors;
    FaultFolder::Inside inside(disk);
    EXPECT_TRUE(inside.Entered());
    for (const std::string& name : names) {
        const int descriptor = open((disk.Mount() + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
        errors.push_back(descriptor < 0 ? errno : 0);
        if (descriptor >= 0)
            close(descriptor);
    }
    return errors;
}

// A plan fails the calls it names (the Nth matching one, or every one), a plan set again
// counts from zero, the log marks each failed call, and the process is back in its own
// namespace and folder after each visit.
TEST_F(FaultFolderTest, APlanFailsTheCallsItNamesAndTheLogMarksThem) {
    WriteWholeFile(disk_.Backing() + "/a.txt", "a");
    WriteWholeFile(disk_.Backing() + "/b.txt", "b");
    const ino_t namespaceBefore = NamespaceNow();
    const std::filesystem::path folderBefore = std::filesystem::current_path();
    struct Case {
        const char* name;
        FaultRule rule;
        std::vector<std::string> opens;
        std::vector<int> errors;
    };
    const Case cases[] = {
        {"the second open of b",
         FaultFail("open", 2, EACCES, "/b*"),
         {"a.txt", "b.txt", "b.txt", "b.txt"},
         {0, 0, EACCES, 0}},
        {"the same plan set again",
         FaultFail("open", 2, EACCES, "/b*"),
         {"b.txt", "b.txt", "a.txt"},
         {0, EACCES, 0}},
        {"every open of b",
         FaultFail("open", 0, EIO, "/b*"),
         {"a.txt", "b.txt", "b.txt"},
         {0, EIO, EIO}},
        {"a pattern no path meets", FaultFail("open", 1, EIO, "/z*"), {"a.txt", "b.txt"}, {0, 0}},
        {"another operation", FaultFail("unlink", 1, EIO), {"b.txt"}, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(disk_.SetPlan({c.rule}));
        const size_t mark = disk_.LogMark();
        EXPECT_EQ(OpenEach(disk_, c.opens), c.errors);
        EXPECT_EQ(NamespaceNow(), namespaceBefore);
        EXPECT_EQ(std::filesystem::current_path(), folderBefore);
        std::vector<FaultCall> log;
        ASSERT_TRUE(disk_.Settle(mark, "/", &log));
        std::vector<std::pair<std::string, long>> marked;
        for (const FaultCall& call : log) {
            if (call.injected)
                marked.emplace_back(call.op + " " + call.path, call.result);
        }
        std::vector<std::pair<std::string, long>> expected;
        for (size_t i = 0; i < c.opens.size(); ++i) {
            if (c.errors[i] != 0)
                expected.emplace_back("open /" + c.opens[i], -c.errors[i]);
        }
        EXPECT_EQ(marked, expected);
    }
}

// A delayed call answers after its delay, or as soon as a new plan lets it go; the log shows
// it waiting before it answers, so that a test can see a call hang; other calls are served
// meanwhile.
TEST_F(FaultFolderTest, ADelayedCallAnswersLateAndIsLoggedWhileItWaits) {
    WriteWholeFile(disk_.Backing() + "/a.txt", "a");
    WriteWholeFile(disk_.Backing() + "/c.txt", "c");
    constexpr double kDelay = 0.3;
    ASSERT_TRUE(disk_.SetPlan({FaultDelay("open", 1, kDelay, "/c*")}));
    const size_t mark = disk_.LogMark();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Another process meanwhile, whose open of another file is not held up.
        alarm(10);
        _exit(disk_.Enter() && OpenEach(disk_, {"c.txt"}) == std::vector<int>{0} ? 0 : 1);
    }
    const auto start = std::chrono::steady_clock::now();
    std::vector<FaultCall> log;
    bool waiting = false;
    while (!waiting && std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
        log = disk_.LogSince(mark);
        for (const FaultCall& call : log)
            waiting = waiting || (call.waiting && call.op == "open" && call.path == "/c.txt");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(waiting) << "no line for the open of c.txt while it waits";
    const auto other = std::chrono::steady_clock::now();
    EXPECT_EQ(OpenEach(disk_, {"a.txt"}), std::vector<int>{0});
    EXPECT_LT(std::chrono::steady_clock::now() - other, std::chrono::duration<double>(kDelay));
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::duration<double>(kDelay));
    ASSERT_TRUE(disk_.Settle(mark, "/", &log));
    int delayed = 0;
    for (const FaultCall& call : log)
        delayed += call.delayed && call.op == "open" && call.path == "/c.txt" && call.result == 0;
    EXPECT_EQ(delayed, 1);

    // A hang of a minute, let go by the next plan.
    ASSERT_TRUE(disk_.SetPlan({FaultDelay("open", 1, 60, "/c*")}));
    const size_t hangMark = disk_.LogMark();
    child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(10);
        _exit(disk_.Enter() && OpenEach(disk_, {"c.txt"}) == std::vector<int>{0} ? 0 : 1);
    }
    const auto hung = std::chrono::steady_clock::now();
    waiting = false;
    while (!waiting && std::chrono::steady_clock::now() - hung < std::chrono::seconds(5)) {
        for (const FaultCall& call : disk_.LogSince(hangMark))
            waiting = waiting || (call.waiting && call.path == "/c.txt");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(waiting);
    ASSERT_TRUE(disk_.SetPlan({}));
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_LT(std::chrono::steady_clock::now() - hung, std::chrono::seconds(10));
}

// The library runs with its defaults, as the table needs: a file open when another is renamed
// over it is kept under a hidden name (no hard_remove) until its last close, which removes it.
TEST_F(FaultFolderTest, AFileRenamedOverWhileOpenIsHiddenUntilItsClose) {
    WriteWholeFile(disk_.Backing() + "/old.txt", "old");
    WriteWholeFile(disk_.Backing() + "/new.txt", "new");
    ASSERT_TRUE(disk_.SetPlan({}));
    const size_t mark = disk_.LogMark();
    std::vector<std::string> whileOpen;
    {
        FaultFolder::Inside inside(disk_);
        ASSERT_TRUE(inside.Entered());
        const int held = open((disk_.Mount() + "/old.txt").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(held, 0);
        EXPECT_EQ(
            rename((disk_.Mount() + "/new.txt").c_str(), (disk_.Mount() + "/old.txt").c_str()), 0);
        whileOpen = FolderNames(disk_.Backing());
        char byte = 0;
        EXPECT_EQ(pread(held, &byte, 1, 0), 1);
        EXPECT_EQ(byte, 'o');
        close(held);
    }
    ASSERT_EQ(whileOpen.size(), 2u);
    EXPECT_TRUE(whileOpen[0].starts_with(".fuse_hidden")) << whileOpen[0];
    EXPECT_EQ(whileOpen[1], "old.txt");
    std::vector<FaultCall> log;
    ASSERT_TRUE(disk_.Settle(mark, "/", &log));
    EXPECT_EQ(FolderNames(disk_.Backing()), std::vector<std::string>{"old.txt"});
    EXPECT_EQ(ReadWholeFile(disk_.Backing() + "/old.txt"), "new");
}

// Two file systems held at once end in the order they were made, each at once: a holder that
// kept the other's pipe end would wait for its own alarm (minutes) before it unmounts.
TEST(FaultFoldersTest, TwoHeldAtOnceEndInTheOrderTheyWereMade) {
    TempFolder scratch("korvel-faultfs");
    std::filesystem::create_directories(scratch.Root() / "a");
    std::filesystem::create_directories(scratch.Root() / "b");
    std::filesystem::create_directories(scratch.Root() / "c");
    std::filesystem::create_directories(scratch.Root() / "d");
    auto first = std::make_unique<FaultFolder>((scratch.Root() / "a").string());
    if (!first->Ready() && first->Unavailable())
        GTEST_SKIP() << first->Why();
    auto second = std::make_unique<FaultFolder>((scratch.Root() / "b").string());
    auto third = std::make_unique<MountedFolder>(MountedFolder::Kind::SmallTmpfs,
                                                 (scratch.Root() / "c").string());
    auto fourth = std::make_unique<MountedFolder>(MountedFolder::Kind::SmallTmpfs,
                                                  (scratch.Root() / "d").string());
    ASSERT_TRUE(first->Ready() && second->Ready()) << first->Why() << second->Why();
    ASSERT_TRUE(third->Ready() && fourth->Ready()) << third->Why() << fourth->Why();
    const auto start = std::chrono::steady_clock::now();
    first.reset();
    third.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    second.reset();
    fourth.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

}  // namespace
