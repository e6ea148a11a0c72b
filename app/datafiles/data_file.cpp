// The document: opening, closing, the header and the archive of one load or save.
#include "app/datafiles/data_file.h"

namespace {

// Closes the stream even when the File holds an error (a read past the end, say), so
// that no stream outlives the load or save; the File keeps its code, as a refused
// close would have left it. Returns kStatusFailed when the File held an error or the
// close failed.
uint32_t CloseKeepingError(File* file) {
    if (!file->IsError()) {
        return file->Close() == kStatusOk ? kStatusOk : kStatusFailed;
    }
    const uint32_t code = file->GetCode();
    file->ResetError();
    file->Close();
    file->SetCode(code);
    return kStatusFailed;
}

// Gives up a file being written: released while open, it puts nothing at its path (a StdioFile
// writing whole), and a new one takes its place.
void GiveUp(File** file) {
    (*file)->Release();
    *file = File::Create();
}

// The File made ready for a load or a save: the code an earlier one left (an open refused, a
// close that failed) cleared, since it sticks and would refuse every call after it without a
// try; one that memory could not replace made again. False where memory runs out.
bool ReadyFile(File** file) {
    if (*file == nullptr) {
        *file = File::Create();
    }
    if (*file == nullptr) {
        return false;
    }
    (*file)->ResetError();
    return true;
}

}  // namespace

DataFile::DataFile() : DataNode(nullptr), file_(File::Create()) {
    SetName("Unknown");
    SetId(0);
    document_ = this;
}

DataFile::~DataFile() {
    if (file_ != nullptr) {
        file_->Release();
    }
}

uint32_t DataFile::IsBinaryFile(const char* path, bool* binary) {
    if (!ReadyFile(&file_) || file_->Open(path, "rb") != kStatusOk) {
        return kStatusFailed;
    }
    unsigned char first = 0;
    if (file_->Read(&first, 1, 1) != kStatusOk) {
        CloseKeepingError(file_);
        return kStatusFailed;
    }
    if (file_->Close() != kStatusOk) {
        return kStatusFailed;
    }
    *binary = first == 0;
    return kStatusOk;
}

uint32_t DataFile::WriteHeader() {
    archive_->WriteString(header_.c_str());
    if (!binary_) {
        file_->Write(" \n\n", 1, 3);
    }
    return kStatusOk;
}

uint32_t DataFile::ReadHeader() {
    archive_->ReadString(header_);
    return kStatusOk;
}

uint32_t DataFile::Load(const char* path) {
    loading_ = true;
    bool binary = false;
    if (IsBinaryFile(path, &binary) != kStatusOk) {
        return kStatusFailed;
    }
    binary_ = binary;
    if (file_->Open(path, binary_ ? "rb" : "rt") != kStatusOk) {
        return kStatusFailed;
    }
    if (binary_) {
        unsigned char marker = 0;
        if (file_->Read(&marker, 1, 1) != kStatusOk) {
            CloseKeepingError(file_);
            return kStatusFailed;
        }
    }
    DataArchive archive(file_, binary_);
    archive_ = &archive;
    ReadHeader();
    Read();
    archive_ = nullptr;
    const bool parseFailed = archive.IsError();
    if (CloseKeepingError(file_) != kStatusOk || parseFailed) {
        return kStatusFailed;
    }
    return kStatusOk;
}

uint32_t DataFile::Save(const char* path, bool binary) {
    // A save that fails leaves the document as it was: its form, and whether it was loading.
    const bool wasLoading = loading_;
    const bool wasBinary = binary_;
    const auto failed = [&] {
        loading_ = wasLoading;
        binary_ = wasBinary;
        return kStatusFailed;
    };
    loading_ = false;
    binary_ = binary;
    if (!ReadyFile(&file_) || file_->Open(path, binary_ ? "wb" : "wt") != kStatusOk) {
        return failed();
    }
    if (binary_) {
        const unsigned char marker = 0;
        file_->Write(&marker, 1, 1);
    }
    DataArchive archive(file_, binary_);
    archive_ = &archive;
    WriteHeader();
    Write();
    archive_ = nullptr;
    // A save that failed before its close puts nothing at the path: the earlier file stays.
    if (archive.IsError() || file_->IsError()) {
        GiveUp(&file_);
        return failed();
    }
    return file_->Close() == kStatusOk ? kStatusOk : failed();
}
