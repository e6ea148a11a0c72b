// Streams over a file handle, a named file, memory or caller callbacks (core module 0x404).
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "engine/core/core_modules.h"
#include "engine/core/engine.h"
#include "engine/core/errors.h"
#include "engine/core/file_functions.h"
#include "engine/core/memory.h"
#include "engine/core/memory_functions.h"
#include "engine/core/streams.h"

// Gives files, memory blocks and caller callbacks one interface for reading, writing and skipping
// bytes. StreamOpen takes a record from the module's free list, so the module must be open first,
// and fills the union member that belongs to the kind; later calls switch on that kind and first
// check the access mode. File streams go through the current instance's file functions, while
// memory streams move a position through a buffer that grows on writing. A failed file write is
// remembered in the record and decides what the close does. StreamClose or StreamAbandon ends a
// stream and returns its record, after which the pointer must not be used.
CoreModuleState coreModuleStream = CoreModuleStateInitial;

namespace {

constexpr int32_t kStreamsPerBlock = 10;
// Smallest first allocation and smallest growth of a memory write stream, in bytes.
constexpr uint32_t kMemoryStep = 512;

struct StreamModuleData {
    FreeList* streams;
};

// Null while the module is not open, because its data in the engine instance is only looked up
// when openCount is above zero.
FreeList* StreamFreeList() {
    if (coreModuleStream.openCount <= 0)
        return nullptr;
    return EngineGetPluginData<StreamModuleData>(coreModuleStream.offset)->streams;
}

// Does nothing once the module is closed, when there is no list to return the record to.
void ReleaseRecord(Stream* stream) {
    if (FreeList* list = StreamFreeList())
        FreeListEntryFree(list, stream);
}

const FileFunctions* Files() {
    return &engineCurrentInstance->fileFunctions;
}

bool IsReadable(const Stream* stream) {
    return stream->access == StreamAccessRead;
}
// Append counts as writing, so the failure and close rules for written streams cover it too.
bool IsWritable(const Stream* stream) {
    return stream->access == StreamAccessWrite || stream->access == StreamAccessAppend;
}

// Makes room for length more bytes in a memory write stream. Growth is at least the
// fixed step (512, or the length itself when larger) and at least the current size, so
// that many small writes cost amortised constant time.
bool MemoryReserve(Stream* stream, uint32_t length) {
    auto& memory = stream->memory;
    if (memory.buffer == nullptr) {
        // The first allocation happens at the first write, so a stream opened for writing and
        // never written to has no buffer.
        const uint64_t first = std::max<uint64_t>(kMemoryStep, memory.size);
        void* buffer = MemoryAllocate(static_cast<size_t>(first));
        if (buffer == nullptr) {
            ErrorRaiseOutOfMemory(first);
            return false;
        }
        memory.buffer = static_cast<uint8_t*>(buffer);
        memory.size = static_cast<uint32_t>(first);
    }
    // Relies on position never exceeding size; otherwise the unsigned difference would wrap and
    // report plenty of room.
    if (static_cast<uint64_t>(memory.size) - memory.position >= length)
        return true;
    // With size 512, position 500 and length 100, only 12 bytes are free: step is 512, newSize
    // 1024 and needed 600.
    const uint64_t step = length >= kMemoryStep ? length : kMemoryStep;
    const uint64_t newSize =
        static_cast<uint64_t>(memory.size) + std::max<uint64_t>(step, memory.size);
    const uint64_t needed = static_cast<uint64_t>(memory.position) + length;
    if (needed > UINT32_MAX) {
        ErrorRaiseOutOfMemory(needed);
        return false;
    }
    // Capping at UINT32_MAX still leaves enough room, since needed was checked against the same
    // limit and newSize is never below it.
    const uint64_t granted = std::min<uint64_t>(newSize, UINT32_MAX);
    void* buffer = MemoryReallocate(memory.buffer, static_cast<size_t>(granted));
    if (buffer == nullptr) {
        ErrorRaiseOutOfMemory(granted);
        return false;
    }
    memory.buffer = static_cast<uint8_t*>(buffer);
    memory.size = static_cast<uint32_t>(granted);
    return true;
}

}  // namespace

const int32_t StreamModuleDataSize = sizeof(StreamModuleData);

// Tells the free list code where the module keeps its list and how large a record is, so that
// StreamFreeList finds it at that offset.
constexpr FreeListModule StreamFreeListModule{.state = &coreModuleStream,
                                              .listOffset = offsetof(StreamModuleData, streams),
                                              .entrySize = sizeof(Stream),
                                              .entriesPerBlock = kStreamsPerBlock};

// What data means depends on kind: a handle, a name, a memory descriptor or a custom descriptor.
// Returns null without raising an error here when the module is closed or no record can be had;
// the other failures raise one and give the record back.
Stream* StreamOpen(StreamKind kind, StreamAccess access, void* data) {
    FreeList* list = StreamFreeList();
    if (list == nullptr)
        return nullptr;
    auto* stream = static_cast<Stream*>(FreeListEntryAlloc(list));
    if (stream == nullptr)
        return nullptr;
    // Clears whatever a reused record held; writeFailed in particular has to start false.
    std::memset(static_cast<void*>(stream), 0, sizeof(Stream));
    stream->kind = kind;
    stream->access = access;

    bool ok = false;
    switch (kind) {
        case StreamKindFile:
            if (data == nullptr) {
                ErrorRaiseCommon(ErrorInvalidArgument);
            } else {
                // The access mode is not compared with how the handle was opened; it only governs
                // which stream calls are allowed.
                stream->file.handle = data;
                ok = true;
            }
            break;
        case StreamKindFileName: {
            const char* name = static_cast<const char*>(data);
            const char* mode = access == StreamAccessRead     ? "rb"
                               : access == StreamAccessWrite  ? "wb"
                               : access == StreamAccessAppend ? "ab"
                                                              : nullptr;
            if (name == nullptr) {
                ErrorRaiseCommon(ErrorInvalidArgument);
            } else if (mode == nullptr) {
                // Checked before the open, so an unknown access mode touches no file.
                ErrorRaiseCore(CoreErrorStreamAccess);
            } else if ((stream->file.handle = Files()->open(name, mode)) == nullptr) {
                ErrorRaiseCommon(ErrorFileOpen, name);
            } else {
                ok = true;
            }
            break;
        }
        case StreamKindMemory: {
            auto* descriptor = static_cast<StreamMemoryDescriptor*>(data);
            if (access != StreamAccessRead && access != StreamAccessWrite &&
                access != StreamAccessAppend) {
                // Writing needs no descriptor because the stream makes its own buffer; reading and
                // appending take theirs from it.
                ErrorRaiseCore(CoreErrorStreamAccess);
            } else if (access != StreamAccessWrite && descriptor == nullptr) {
                ErrorRaiseCommon(ErrorInvalidArgument);
            } else {
                if (access == StreamAccessWrite) {
                    stream->memory = {0, 0, nullptr};
                } else if (access == StreamAccessRead) {
                    // The caller's buffer is used in place, not copied, so it must outlive the
                    // stream.
                    stream->memory = {0, descriptor->size,
                                      static_cast<uint8_t*>(descriptor->buffer)};
                } else {
                    // Position starts at the end of the existing bytes with no spare room: for a
                    // size of 100, a first write of 8 bytes grows the buffer to 100 + 512 = 612.
                    stream->memory = {descriptor->size, descriptor->size,
                                      static_cast<uint8_t*>(descriptor->buffer)};
                }
                ok = true;
            }
            break;
        }
        case StreamKindCustom:
            if (data == nullptr) {
                ErrorRaiseCommon(ErrorInvalidArgument);
            } else {
                // The callbacks are copied, so the descriptor itself may go away after the open;
                // what its data pointer refers to may not.
                stream->custom = *static_cast<StreamCustomDescriptor*>(data);
                ok = true;
            }
            break;
        default:
            ErrorRaiseCore(CoreErrorStreamKind);
            break;
    }
    if (!ok) {
        FreeListEntryFree(list, stream);
        return nullptr;
    }
    return stream;
}

// Apart from a null stream, the record is released whatever the result, so a close that returned 0
// must not be repeated. The out descriptor matters only for written memory streams.
int32_t StreamClose(Stream* stream, StreamMemoryDescriptor* out) {
    if (stream == nullptr)
        return 0;
    int32_t result = 1;
    switch (stream->kind) {
        case StreamKindFile:
        case StreamKindFileName:
            // Tested before the normal close, which would otherwise put an incomplete file at the
            // path.
            if (IsWritable(stream) && stream->file.writeFailed) {
                FileGiveUp(stream->file.handle);
                ErrorRaiseCommon(ErrorStreamWrite, "a write failed: nothing written");
                result = 0;
            } else if (Files()->close(stream->file.handle) != 0) {
                // Written whole at the close: its failure is the write's.
                const int error = errno;
                // A read stream whose close fails returns 0 without raising an error here.
                if (IsWritable(stream))
                    ErrorRaiseCommon(ErrorStreamWrite, std::strerror(error));
                // Put back because the calls since the close may have changed errno, and the
                // caller may want the reason.
                errno = error;
                result = 0;
            }
            break;
        case StreamKindMemory:
            if (IsWritable(stream)) {
                if (out == nullptr) {
                    ErrorRaiseCommon(ErrorInvalidArgument);
                    result = 0;
                    // Nobody else holds a buffer the stream made itself; an appended
                    // buffer stays with the caller that handed it over.
                    if (stream->access == StreamAccessWrite)
                        MemoryFree(stream->memory.buffer);
                } else {
                    // Ownership of the buffer passes to the caller. The size is the bytes written,
                    // not those allocated: 600 written into 1024 gives 600. With nothing written
                    // to a write stream, the buffer is null and the size 0.
                    out->buffer = stream->memory.buffer;
                    out->size = stream->memory.position;
                }
            }
            break;
        case StreamKindCustom:
            if (stream->custom.close != nullptr)
                stream->custom.close(stream->custom.data);
            break;
        default:
            ErrorRaiseCore(CoreErrorStreamKind);
            result = 0;
            break;
    }
    ReleaseRecord(stream);
    return result;
}

// Needs no out descriptor, because memory streams are handled here and never reach StreamClose.
// FileGiveUp answers 0 for success, which is turned into this module's 1.
int32_t StreamAbandon(Stream* stream) {
    if (stream == nullptr)
        return 0;
    switch (stream->kind) {
        case StreamKindFile:
        case StreamKindFileName: {
            const int32_t result = FileGiveUp(stream->file.handle) == 0 ? 1 : 0;
            ReleaseRecord(stream);
            return result;
        }
        case StreamKindMemory:
            if (stream->access == StreamAccessWrite)
                MemoryFree(stream->memory.buffer);
            ReleaseRecord(stream);
            return 1;
        default:
            // Custom streams have nothing to give up beyond their close callback; an unknown kind
            // raises its error there.
            return StreamClose(stream, nullptr);
    }
}

// The kind test protects the union: in a memory or custom stream, setting writeFailed would
// overwrite bytes of another member.
void StreamMarkFailed(Stream* stream) {
    if (stream != nullptr && IsWritable(stream) &&
        (stream->kind == StreamKindFile || stream->kind == StreamKindFileName)) {
        stream->file.writeFailed = true;
    }
}

// Returns the bytes delivered, which may be fewer than asked for, so callers compare the result
// with length. A length of zero is refused as an error.
uint32_t StreamRead(Stream* stream, void* buffer, uint32_t length) {
    if (length == 0) {
        ErrorRaiseCommon(ErrorInvalidParameter, "Invalid length passed");
        return 0;
    }
    if (!IsReadable(stream)) {
        ErrorRaiseCore(CoreErrorStreamAccess);
        return 0;
    }
    switch (stream->kind) {
        case StreamKindFile:
        case StreamKindFileName: {
            const size_t count = Files()->read(buffer, 1, length, stream->file.handle);
            // The bytes that did arrive are still returned; eof only selects which error is
            // raised.
            if (count < length) {
                if (Files()->eof(stream->file.handle) != 0) {
                    ErrorRaiseCore(CoreErrorEndOfStream);
                } else {
                    ErrorRaiseCommon(ErrorStreamRead);
                }
            }
            return static_cast<uint32_t>(count);
        }
        case StreamKindMemory: {
            auto& memory = stream->memory;
            const uint32_t available = memory.size - memory.position;
            // With size 10, position 8 and length 4, the last 2 bytes are delivered, the
            // end-of-stream error is raised and 2 is returned.
            if (available < length) {
                ErrorRaiseCore(CoreErrorEndOfStream);
                length = available;
            }
            // An empty stream may have a null buffer, which memcpy must not be given even for zero
            // bytes.
            if (length != 0)
                std::memcpy(buffer, memory.buffer + memory.position, length);
            memory.position += length;
            return length;
        }
        case StreamKindCustom: {
            if (stream->custom.read == nullptr)
                return 0;
            const uint32_t count = stream->custom.read(stream->custom.data, buffer, length);
            // Holds the callback to the request, so that callers never see more bytes than their
            // buffer was said to hold.
            return std::min(count, length);
        }
        default:
            ErrorRaiseCore(CoreErrorStreamKind);
            return 0;
    }
}

// Returns the stream on success and null on failure, which lets chunk writers chain calls.
Stream* StreamWrite(Stream* stream, const void* buffer, uint32_t length) {
    if (length == 0) {
        ErrorRaiseCommon(ErrorInvalidParameter, "Invalid length passed");
        return nullptr;
    }
    if (!IsWritable(stream)) {
        ErrorRaiseCore(CoreErrorStreamAccess);
        return nullptr;
    }
    switch (stream->kind) {
        case StreamKindFile:
        case StreamKindFileName:
            if (Files()->write(buffer, 1, length, stream->file.handle) < length) {
                // Part of the data may already have gone out, so the flag makes StreamClose give
                // the file up even if later writes succeed.
                stream->file.writeFailed = true;
                ErrorRaiseCommon(ErrorStreamWrite);
                return nullptr;
            }
            return stream;
        case StreamKindMemory:
            // On failure position stays put, so the bytes written earlier remain valid.
            if (!MemoryReserve(stream, length))
                return nullptr;
            std::memcpy(stream->memory.buffer + stream->memory.position, buffer, length);
            stream->memory.position += length;
            return stream;
        case StreamKindCustom:
            // A missing callback counts as a failed write; no error is raised here for either
            // case.
            if (stream->custom.write == nullptr ||
                stream->custom.write(stream->custom.data, buffer, length) == 0) {
                return nullptr;
            }
            return stream;
        default:
            ErrorRaiseCore(CoreErrorStreamKind);
            return nullptr;
    }
}

// Access is checked before the zero length, so even an empty skip on a write stream fails. Unlike
// in StreamRead, zero is otherwise accepted.
Stream* StreamSkip(Stream* stream, uint32_t length) {
    if (!IsReadable(stream)) {
        ErrorRaiseCore(CoreErrorStreamAccess);
        return nullptr;
    }
    if (length == 0)
        return stream;
    switch (stream->kind) {
        case StreamKindFile:
        case StreamKindFileName:
            if (Files()->seek(stream->file.handle, static_cast<long>(length), SEEK_CUR) != 0) {
                if (Files()->eof(stream->file.handle) != 0)
                    ErrorRaiseCore(CoreErrorEndOfStream);
                return nullptr;
            }
            return stream;
        case StreamKindMemory: {
            auto& memory = stream->memory;
            // Added in 64 bits so that a large length cannot wrap past the test. From position 8
            // of 10, skipping 4 gives 12: the position stops at 10 and null is returned.
            if (static_cast<uint64_t>(memory.position) + length > memory.size) {
                memory.position = memory.size;
                ErrorRaiseCore(CoreErrorEndOfStream);
                return nullptr;
            }
            memory.position += length;
            return stream;
        }
        case StreamKindCustom:
            if (stream->custom.skip == nullptr ||
                stream->custom.skip(stream->custom.data, length) == 0) {
                return nullptr;
            }
            return stream;
        default:
            ErrorRaiseCore(CoreErrorStreamKind);
            return nullptr;
    }
}

// False means the amount is unknown, not that nothing is left; custom streams always answer so. No
// error is raised here, so callers can ask freely.
bool StreamGetRemaining(const Stream* stream, uint64_t* remaining) {
    if (!IsReadable(stream))
        return false;
    switch (stream->kind) {
        case StreamKindMemory:
            *remaining = stream->memory.size - stream->memory.position;
            return true;
        case StreamKindFile:
        case StreamKindFileName:
            return FileGetBytesRemaining(stream->file.handle, remaining);
        default:
            return false;
    }
}
