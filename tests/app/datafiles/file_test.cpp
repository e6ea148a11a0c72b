// Error codes with their texts, and the stdio file: sticky codes, misuse of a closed
// file, reading across the end, text mode, the path policy and the factory.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "app/datafiles/data_archive.h"
#include "app/datafiles/error_code.h"
#include "app/datafiles/file.h"
#include "app/datafiles/path_policy.h"
#include "tests/app/datafiles/file_ptr.h"
#include "tests/support/file_bytes.h"
#include "tests/support/open_descriptors.h"
#include "tests/support/temp_files.h"

namespace {

// Owns what File::Create returns, which is null when the factory gives none. The unique_ptr skips
// its deleter for null, so a test can check the pointer before use and still leave the scope
// normally.
FilePtr NewFile() {
    return FilePtr(File::Create());
}

// The pointer starts as null, so a lookup that stored nothing would show up as "(null)" in a
// failed comparison instead of building a std::string from null, which is undefined.
std::string ErrorText(uint32_t code) {
    const char* text = nullptr;
    ErrorCode::GetErrorText(code, &text);
    return text != nullptr ? text : "(null)";
}

// Goes through DataArchive's own lookup rather than the shared one, so that the two can be
// compared on the same code.
std::string ArchiveErrorText(uint32_t code) {
    const char* text = nullptr;
    DataArchive::GetErrorText(code, &text);
    return text != nullptr ? text : "(null)";
}

}  // namespace

// Pins the numeric values as well as the texts, so renumbering a constant fails here even if its
// text moves along with it. The listed errors have the top bit set and are multiples of 0x8000
// above it: 0x80190000 is 0x80000000 + 50 * 0x8000, and the last, 0x801D0000, is 58 steps up.
TEST(ErrorCodeTest, SharedCodesHaveTheirValuesAndFrenchTexts) {
    struct Case {
        uint32_t code;
        uint32_t value;
        const char* text;
    };
    const Case cases[] = {
        {kStatusOk, 0, "Aucune erreur"},
        {kErrorOutOfMemory, 0x80008000u, "Mémoire insuffisante"},
        {kErrorBadArguments, 0x80010000u, "Arguments d'appels incorrects"},
        {kErrorBadUsage, 0x80018000u, "Utilisation incorrecte"},
        {kErrorFileOpen, 0x80190000u, "Erreur d'ouverture du fichier"},
        {kErrorFileClose, 0x80198000u, "Impossible de fermer le fichier"},
        {kErrorFileRead, 0x801A0000u, "Erreur de lecture du fichier"},
        {kErrorFileWrite, 0x801A8000u, "Erreur d'écriture du fichier"},
        {kErrorFileMissing, 0x801B0000u, "Le fichier n'existe pas"},
        {kErrorFileCreate, 0x801B8000u, "Erreur de création du fichier"},
        {kErrorFileInvalid, 0x801C0000u, "Le fichier n'est pas valide"},
        {kErrorFileEnd, 0x801C8000u, "Fin de fichier atteinte"},
        {kErrorFileSeek, 0x801D0000u, "Impossible de se positionner dans le fichier"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.code, c.value);
        EXPECT_EQ(ErrorText(c.value), c.text) << std::hex << c.value;
        // A class text function falls back to the shared texts.
        EXPECT_EQ(ArchiveErrorText(c.value), c.text) << std::hex << c.value;
    }
    // Codes without a shared text: two small ones in the archive's range, 0x801D8000, which is one
    // step of 0x8000 past the last shared code, one far above the table, and a value without the
    // top bit. They must give the fallback text, not null.
    for (uint32_t unknown : {0x80000001u, 0x80000004u, 0x801D8000u, 0xC0000000u, 1u}) {
        EXPECT_EQ(ErrorText(unknown), "Erreur inconnue") << std::hex << unknown;
    }
}

// The archive lookup has texts of its own for 0x80000001 to 0x80000003. The next value,
// 0x80000004, belongs to neither table and ends at the shared fallback text.
TEST(ErrorCodeTest, ArchiveCodesReplaceOnlyTheirOwnTexts) {
    EXPECT_EQ(ArchiveErrorText(0x80000001u), "Données incorrectes dans le fichier");
    EXPECT_EQ(ArchiveErrorText(0x80000002u), "Erreur de lecture des données dans le fichier");
    EXPECT_EQ(ArchiveErrorText(0x80000003u), "Erreur d'écrire des données dans le fichier");
    EXPECT_EQ(ArchiveErrorText(0x80000004u), "Erreur inconnue");
    // The shared function does not know the archive's codes.
    EXPECT_EQ(ErrorText(0x80000002u), "Erreur inconnue");
}

// A new ErrorCode holds no error, SetCode stores the given code, and Clear brings it back to 0,
// the value of kStatusOk.
TEST(ErrorCodeTest, CodeIsStickyUntilCleared) {
    ErrorCode error;
    EXPECT_FALSE(error.IsError());
    error.SetCode(kErrorFileRead);
    EXPECT_TRUE(error.IsError());
    EXPECT_EQ(error.GetCode(), kErrorFileRead);
    error.Clear();
    EXPECT_EQ(error.GetCode(), 0u);
}

// Runs the same sequence for each operation on a file that was never opened: the misuse is
// reported and stored, blocks later calls, and is reported again once ResetError has removed the
// code.
TEST(StdioFileTest, EveryOperationOnAClosedFileIsIncorrectUsage) {
    char buffer[8] = {};
    // An arbitrary starting value, so that a Tell which wrote 0 or 0xFFFFFFFF on a closed file
    // would be noticed at the end.
    uint32_t position = 1234;
    // The lambdas that need the buffer or the position capture them by reference, so one position
    // is shared by the whole table and can be checked after the loop.
    const std::pair<const char*, std::function<uint32_t(File&)>> operations[] = {
        {"Close", [](File& f) { return f.Close(); }},
        {"Read", [&](File& f) { return f.Read(buffer, 1, 1); }},
        {"Write", [](File& f) { return f.Write("x", 1, 1); }},
        {"ReadLine", [&](File& f) { return f.ReadLine(buffer, 8); }},
        {"WriteString", [](File& f) { return f.WriteString("x"); }},
        {"ReadChar", [&](File& f) { return f.ReadChar(buffer); }},
        {"WriteChar", [](File& f) { return f.WriteChar('x'); }},
        {"UnreadChar", [](File& f) { return f.UnreadChar('x'); }},
        {"Flush", [](File& f) { return f.Flush(); }},
        {"Seek", [](File& f) { return f.Seek(0, kSeekFromStart); }},
        {"Tell", [&](File& f) { return f.Tell(&position); }},
    };
    for (const auto& [name, operation] : operations) {
        SCOPED_TRACE(name);
        // A new file for each operation keeps the stored code of one from turning the next into
        // kStatusAlreadyFailed.
        FilePtr file = NewFile();
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(operation(*file), kErrorBadUsage);
        EXPECT_EQ(file->GetCode(), kErrorBadUsage);
        // Sticky: the next call does nothing, whatever it is.
        EXPECT_EQ(operation(*file), kStatusAlreadyFailed);
        EXPECT_EQ(file->Open("/dev/null", "rb"), kStatusAlreadyFailed);
        EXPECT_TRUE(file->IsEOF());
        // ClearError leaves the stored code in place; ResetError is the call that removes it and
        // lets the file be used again.
        file->ClearError();
        EXPECT_EQ(file->GetCode(), kErrorBadUsage);
        file->ResetError();
        EXPECT_EQ(file->GetCode(), 0u);
        EXPECT_EQ(operation(*file), kErrorBadUsage);
    }
    EXPECT_EQ(position, 1234u);  // Tell on a closed file leaves the position alone
}

// An Open on an open file stores kErrorBadUsage but neither closes nor replaces the stream, so the
// caller can reset the error and go on reading.
TEST(StdioFileTest, SecondOpenIsRefusedAndTheFirstStreamStays) {
    TempFolder folder;
    WriteWholeFile(folder.Path("a.txt"), "abc");
    FilePtr file = NewFile();
    ASSERT_EQ(file->Open(folder.Path("a.txt").c_str(), "rb"), 0u);
    EXPECT_FALSE(file->IsEOF());
    EXPECT_EQ(file->Open(folder.Path("a.txt").c_str(), "rb"), kErrorBadUsage);
    char c = 0;
    EXPECT_EQ(file->ReadChar(&c), kStatusAlreadyFailed);
    // Close is blocked by a stored code too, so the stream stays open here; the error has to be
    // reset before the file can be closed.
    EXPECT_EQ(file->Close(), kStatusAlreadyFailed);
    file->ResetError();
    // Getting 'a', the first byte, shows that the refused Open and the blocked ReadChar did not
    // move the read position.
    ASSERT_EQ(file->ReadChar(&c), 0u);
    EXPECT_EQ(c, 'a');
    EXPECT_EQ(file->Close(), 0u);
    EXPECT_TRUE(file->IsEOF());
}

TEST(StdioFileTest, OpeningAMissingFileStoresTheOpenError) {
    TempFolder folder;
    FilePtr file = NewFile();
    EXPECT_EQ(file->Open(folder.Path("missing.bin").c_str(), "rb"), kErrorFileOpen);
    EXPECT_EQ(file->GetCode(), kErrorFileOpen);
    // A repeated Open after a failure does not try the path again: without a ResetError it only
    // answers kStatusAlreadyFailed.
    EXPECT_EQ(file->Open(folder.Path("missing.bin").c_str(), "rb"), kStatusAlreadyFailed);
}

TEST(StdioFileTest, ReadingAcrossTheEndAndRecovering) {
    TempFolder folder;
    WriteWholeFile(folder.Path("abc"), "abc");
    FilePtr file = NewFile();
    ASSERT_EQ(file->Open(folder.Path("abc").c_str(), "rb"), 0u);
    char buffer[8] = {};
    EXPECT_EQ(file->Read(buffer, 1, 0), 0u);  // a count of 0 reads nothing
    // Five items are asked for and three exist, so a short read counts as an error and not as a
    // smaller success.
    EXPECT_EQ(file->Read(buffer, 1, 5), kErrorFileEnd);
    EXPECT_TRUE(file->IsEOF());
    EXPECT_EQ(file->Read(buffer, 1, 1), kStatusAlreadyFailed);
    file->ResetError();
    EXPECT_EQ(file->GetCode(), 0u);
    EXPECT_FALSE(file->IsEOF());  // the stream's flag went too
    ASSERT_EQ(file->Seek(1, kSeekFromStart), 0u);
    // The short read above may have left "abc" in the buffer. Without clearing it, reading two
    // bytes would leave the old third one in place and the comparison would see "bcc".
    std::memset(buffer, 0, sizeof(buffer));
    // Reading exactly up to the end succeeds: from offset 1, two bytes finish the file and Tell
    // gives 3. The end is reported only by the next read, which finds nothing.
    EXPECT_EQ(file->Read(buffer, 1, 2), 0u);
    EXPECT_STREQ(buffer, "bc");
    uint32_t position = 0;
    EXPECT_EQ(file->Tell(&position), 0u);
    EXPECT_EQ(position, 3u);
    char c = 0;
    EXPECT_EQ(file->ReadChar(&c), kErrorFileEnd);
    file->ResetError();
    EXPECT_EQ(file->ReadLine(buffer, 8), kErrorFileEnd);
    file->ResetError();
    // Items are whole: 3 bytes hold one item of 2 and not two.
    ASSERT_EQ(file->Seek(0, kSeekFromStart), 0u);
    EXPECT_EQ(file->Read(buffer, 2, 2), kErrorFileEnd);
    file->ResetError();
    // A position before the start is refused with its own code, which again has to be reset before
    // the Close below can work.
    EXPECT_EQ(file->Seek(-1, kSeekFromStart), kErrorFileSeek);
    file->ResetError();
    EXPECT_EQ(file->Close(), 0u);
}

// Writes a file through the different write calls and reads it back by line and by character,
// reusing one File object for both; a closed file can be opened again.
TEST(StdioFileTest, LinesCharactersAndPushBack) {
    TempFolder folder;
    const std::string path = folder.Path("lines.txt");
    FilePtr file = NewFile();
    ASSERT_EQ(file->Open(path.c_str(), "wb"), 0u);
    EXPECT_EQ(file->WriteString("first line\n"), 0u);
    EXPECT_EQ(file->WriteChar('x'), 0u);
    EXPECT_EQ(file->Write("yz\n", 1, 3), 0u);
    EXPECT_EQ(file->Flush(), 0u);
    EXPECT_EQ(file->Close(), 0u);
    EXPECT_EQ(ReadWholeFile(path), "first line\nxyz\n");

    ASSERT_EQ(file->Open(path.c_str(), "rb"), 0u);
    char line[32] = {};
    EXPECT_EQ(file->ReadLine(line, 32), 0u);
    EXPECT_STREQ(line, "first line\n");
    // With a capacity of 3, two characters and the terminator fit, so "xyz\n" is cut after "xy"
    // and the rest stays in the stream for the next read.
    EXPECT_EQ(file->ReadLine(line, 3), 0u);  // capacity counts the terminator
    EXPECT_STREQ(line, "xy");
    char c = 0;
    EXPECT_EQ(file->ReadChar(&c), 0u);
    EXPECT_EQ(c, 'z');
    // The pushed-back character need not be the one just read: 'z' was taken, 'Q' goes back, and
    // the next ReadChar returns 'Q'.
    EXPECT_EQ(file->UnreadChar('Q'), 0u);
    EXPECT_EQ(file->ReadChar(&c), 0u);
    EXPECT_EQ(c, 'Q');
    EXPECT_EQ(file->ReadLine(line, 0), kErrorFileRead);  // no room at all is refused
    EXPECT_EQ(file->Close(), kStatusAlreadyFailed);
    file->ResetError();
    EXPECT_EQ(file->Close(), 0u);
}

// Only a carriage return directly before a line feed is dropped. The one between b and c stays,
// and so does the last byte, which has nothing after it.
TEST(StdioFileTest, TextModeFoldsCarriageReturnLineFeed) {
    TempFolder folder;
    const std::string path = folder.Path("crlf.txt");
    WriteWholeFile(path, "a\r\nb\rc\r\n\r\nd\r");
    FilePtr file = NewFile();
    ASSERT_EQ(file->Open(path.c_str(), "rt"), 0u);
    std::string chars;
    char c = 0;
    // The loop ends on any error, so the check of the stored code below is what shows that it
    // stopped at the end of the file and not at a failed read.
    while (file->ReadChar(&c) == 0) {
        chars += c;
    }
    EXPECT_EQ(chars, "a\nb\rc\n\nd\r");
    EXPECT_EQ(file->GetCode(), kErrorFileEnd);
    file->ResetError();
    ASSERT_EQ(file->Seek(0, kSeekFromStart), 0u);
    char line[16] = {};
    EXPECT_EQ(file->ReadLine(line, 16), 0u);
    EXPECT_STREQ(line, "a\n");
    char block[5] = {};
    // The count is in characters after folding: the four returned here, "b\rc\n", take five bytes
    // of the file.
    EXPECT_EQ(file->Read(block, 1, 4), 0u);
    EXPECT_EQ(std::string(block, 4), "b\rc\n");
    EXPECT_EQ(file->Close(), 0u);

    // Binary mode keeps every byte.
    ASSERT_EQ(file->Open(path.c_str(), "rb"), 0u);
    char raw[3] = {};
    EXPECT_EQ(file->Read(raw, 1, 3), 0u);
    EXPECT_EQ(std::string(raw, 3), "a\r\n");
    EXPECT_EQ(file->Close(), 0u);
}

// A pipe cannot report a position. Unlike Tell on a closed file, which leaves the caller's
// variable alone, this failure overwrites it with 0xFFFFFFFF, which is -1 as an unsigned 32-bit
// value.
TEST(StdioFileTest, TellOfAStreamWithoutPositionStoresIncorrectUsage) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], "xy", 2), 2);
    close(fds[1]);
    // Opening the /proc entry gives the file a descriptor of its own, so fds[0] must stay open
    // until then and is closed separately at the end.
    const std::string name = "/proc/self/fd/" + std::to_string(fds[0]);
    FilePtr file = NewFile();
    ASSERT_EQ(file->Open(name.c_str(), "rb"), 0u);
    uint32_t position = 7;
    EXPECT_EQ(file->Tell(&position), kErrorBadUsage);
    EXPECT_EQ(position, 0xFFFFFFFFu);
    file->ResetError();
    EXPECT_EQ(file->Close(), 0u);
    close(fds[0]);
}

// A file opened to be written from its start holds its bytes until its close (it is written
// whole), so a flush fills memory alone; a stream opened to append writes at its flush.
TEST(StdioFileTest, FailedFlushAndCloseOnAFullDevice) {
    if (access("/dev/full", W_OK) != 0) {
        GTEST_SKIP() << "/dev/full is not available";
    }
    FilePtr file = NewFile();
    // On Linux, writes to /dev/full fail with ENOSPC, so the error appears at whichever call first
    // hands the buffered bytes to the system. In append mode that is Flush.
    ASSERT_EQ(file->Open("/dev/full", "ab"), 0u);
    EXPECT_EQ(file->WriteChar('x'), 0u);  // buffered
    EXPECT_EQ(file->Flush(), kErrorFileInvalid);
    file->ResetError();
    EXPECT_EQ(file->WriteChar('y'), 0u);
    EXPECT_EQ(file->Close(), kErrorFileClose);
    // The stream is gone whatever fclose answered.
    EXPECT_TRUE(file->IsEOF());
    file->ResetError();
    // A failed Close cannot be repeated: the stream is already gone, so the second one is plain
    // misuse of a closed file.
    EXPECT_EQ(file->Close(), kErrorBadUsage);

    file->ResetError();
    ASSERT_EQ(file->Open("/dev/full", "wb"), 0u);
    EXPECT_EQ(file->WriteChar('x'), 0u);
    EXPECT_EQ(file->Flush(), 0u);
    // Cleared first so that ENOSPC can only come from this Close, which must leave errno intact
    // for its caller to read.
    errno = 0;
    EXPECT_EQ(file->Close(), kErrorFileClose);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_TRUE(file->IsEOF());
}

TEST(StdioFileTest, DestroyingAnOpenFileClosesItsStream) {
    TempFolder folder;
    WriteWholeFile(folder.Path("f"), "data");
    const int before = OpenDescriptorCount();
    // A plain pointer instead of FilePtr, because the release has to happen before the last
    // descriptor count and not at the end of the scope.
    File* file = File::Create();
    ASSERT_EQ(file->Open(folder.Path("f").c_str(), "rb"), 0u);
    EXPECT_EQ(OpenDescriptorCount(), before + 1);
    file->Release();
    EXPECT_EQ(OpenDescriptorCount(), before);
}

// A file opened to be written from its start is written whole: its bytes reach the path at its
// close, a flush leaves the earlier file there, and a file released before its close (as a
// failed save releases it) puts nothing there: the earlier file stays, and a new path's empty
// file goes.
TEST(StdioFileTest, AFileWrittenFromItsStartReachesItsPathAtItsClose) {
    TempFolder folder;
    const std::string path = folder.Path("f");
    WriteWholeFile(path, "earlier");
    FilePtr file = NewFile();
    ASSERT_EQ(file->Open(path.c_str(), "wt"), 0u);
    EXPECT_EQ(file->WriteString("new"), 0u);
    EXPECT_EQ(file->Flush(), 0u);
    EXPECT_EQ(ReadWholeFile(path), "earlier");
    EXPECT_EQ(file->Close(), 0u);
    EXPECT_EQ(ReadWholeFile(path), "new");

    // "f" already exists and "g" does not, which covers both outcomes of giving up a write: the
    // earlier content stays, and a new path leaves nothing behind.
    for (const char* name : {"f", "g"}) {
        SCOPED_TRACE(name);
        File* released = File::Create();
        ASSERT_EQ(released->Open(folder.Path(name).c_str(), "wb"), 0u);
        EXPECT_EQ(released->WriteString("given up"), 0u);
        released->Release();
    }
    EXPECT_EQ(ReadWholeFile(path), "new");
    // The full listing also shows that no helper file remains in the folder after the finished and
    // the abandoned writes.
    EXPECT_EQ(FolderNames(folder.Root().string()), std::vector<std::string>{"f"});
}

TEST(StdioFileTest, NamesAreMatchedWithoutRegardToCase) {
    TempFolder folder;
    std::filesystem::create_directories(folder.Root() / "Res" / "Models");
    WriteWholeFile((folder.Root() / "Res" / "Models" / "Glass.3DO").string(), "glass");
    // Two folders whose names differ only in case, which needs a case-sensitive file system;
    // elsewhere both would be one folder and "lower" would overwrite "upper".
    std::filesystem::create_directories(folder.Root() / "Data");
    std::filesystem::create_directories(folder.Root() / "data");
    WriteWholeFile((folder.Root() / "Data" / "f.txt").string(), "upper");
    WriteWholeFile((folder.Root() / "data" / "f.txt").string(), "lower");

    FilePtr file = NewFile();
    // Backslashes are accepted as separators, and both folder names and the file name differ in
    // case from those on disk.
    const std::string mixed = folder.Root().string() + "\\res\\MODELS\\glass.3do";
    ASSERT_EQ(file->Open(mixed.c_str(), "rb"), 0u);
    // The texts read in this test are five letters long, so the sixth byte stays zero and ends the
    // string for the comparisons.
    char buffer[6] = {};
    EXPECT_EQ(file->Read(buffer, 1, 5), 0u);
    EXPECT_STREQ(buffer, "glass");
    EXPECT_EQ(file->Close(), 0u);

    // Several entries match: the first in byte order ("Data" before "data") wins, but a
    // component spelled as it exists is kept.
    for (const auto& [name, expected] :
         {std::pair{"DATA/F.TXT", "upper"}, std::pair{"data/F.TXT", "lower"}}) {
        ASSERT_EQ(file->Open((folder.Root() / name).c_str(), "rb"), 0u) << name;
        EXPECT_EQ(file->Read(buffer, 1, 5), 0u);
        EXPECT_STREQ(buffer, expected) << name;
        EXPECT_EQ(file->Close(), 0u);
    }
    ASSERT_EQ(file->Open((folder.Root() / "data/f.txt").c_str(), "rb"), 0u);
    EXPECT_EQ(file->Read(buffer, 1, 5), 0u);
    EXPECT_STREQ(buffer, "lower");
    EXPECT_EQ(file->Close(), 0u);

    // Writing matches the folders only; the new file keeps the name as given.
    ASSERT_EQ(file->Open((folder.Root() / "RES/models/New.TXT").c_str(), "wt"), 0u);
    EXPECT_EQ(file->WriteString("new"), 0u);
    EXPECT_EQ(file->Close(), 0u);
    EXPECT_EQ(ReadWholeFile((folder.Root() / "Res/Models/New.TXT").string()), "new");

    // A folder that matches nothing in any case makes the Open fail like a missing file.
    EXPECT_EQ(file->Open((folder.Root() / "Res/Nothing/x").c_str(), "rb"), kErrorFileOpen);
}

namespace {

// Counts the calls of CountingFactory, so a test can tell whether File::Create went through it.
int g_madeFiles = 0;

File* CountingFactory() {
    ++g_madeFiles;
    return CreateStdioFile();
}

}  // namespace

// FileFactory is shared by the whole process, so the standard factory has to be back before the
// test ends; otherwise later tests would get null from File::Create. The checks before that point
// are EXPECTs, which do not leave the test early when they fail.
TEST(StdioFileTest, FilesComeFromTheReplaceableFactory) {
    g_madeFiles = 0;  // counted afresh each time the case runs in the process
    FileFactory = CountingFactory;
    File* a = File::Create();
    File* b = File::Create();
    EXPECT_EQ(g_madeFiles, 2);
    a->Release();
    b->Release();
    // The cast makes the lambda return File* instead of nullptr_t, so that it fits the factory's
    // type.
    FileFactory = [] { return static_cast<File*>(nullptr); };
    EXPECT_EQ(File::Create(), nullptr);  // out of memory
    InstallStdioFileFactory();
    File* c = File::Create();
    EXPECT_NE(dynamic_cast<StdioFile*>(c), nullptr);
    // Still 2 after a third successful Create, so the counting factory is no longer in use.
    EXPECT_EQ(g_madeFiles, 2);
    c->Release();
}
