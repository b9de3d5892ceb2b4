#pragma once
// The glue between libjpeg and the engine: an error manager that never ends the process (libjpeg's own
// calls exit()), a source that reads a JPEG held in memory, a destination that writes into a buffer of
// fixed capacity, and libjpeg's working memory.
//
// libjpeg takes every pool it builds from four functions of its memory back end: jpeg_get_small,
// jpeg_free_small, jpeg_get_large and jpeg_free_large. Debian's shared libjpeg calls them through its
// procedure linkage table, so the definitions in JPGMemoryWrapper.cpp, linked into the program, receive
// every call: libjpeg's blocks come from the engine allocator with memory tag 23 (Textures), a counted
// block of n bytes each. A program that links libjpeg statically, or hides these symbols, loses the hook
// without a word; the tests count the hook's calls to catch that.
//
// Every caller puts a JPGMemoryWrapper::ErrorManager on its stack, calls Install, and then calls setjmp on
// its Jump member before the first libjpeg call: a fatal libjpeg error jumps back there, and the caller
// destroys the libjpeg object and fails. Frames between the setjmp and libjpeg hold no objects with
// destructors. Warnings (corrupt data libjpeg can skip) are dropped silently.

#include <atomic>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <jpeglib.h>

namespace EngineCore {
namespace JPGMemoryWrapper {

struct ErrorManager {
    jpeg_error_mgr Base;  // first: libjpeg reaches it through the object's err pointer
    std::jmp_buf Jump;
};

/// Fills the standard error routines, then replaces exit-on-error with a longjmp to manager.Jump and
/// silences messages. Returns the pointer to store in the libjpeg object's err field.
jpeg_error_mgr* Install(ErrorManager& manager);

/// A source over data (size bytes). Running past the end supplies an end-of-image marker, so a truncated
/// image ends (with a warning libjpeg skips) instead of waiting for bytes that never come.
struct MemorySource {
    jpeg_source_mgr Base;
    const uint8_t* Data;
    uint32_t Size;
};
void SetSource(j_decompress_ptr info, MemorySource& source, const void* data, uint32_t size);

/// What ends a decode before its end, looked at each time libjpeg reports its progress (every row of blocks it
/// reads or writes): more scans than MaxScans (a progressive image that sends its bands again and again, each
/// scan a pass over the whole image), Stop set by another thread (the owner of a decode on a thread of its
/// own lets go of it), or the long work of the calling thread asked to end (LongWork). The decode then fails
/// through the error manager, and Ended says why.
struct DecodeLimits {
    enum class End { kNone, kTooManyScans, kStopped };
    jpeg_progress_mgr Base;  // first: libjpeg reaches it through the object's progress pointer
    uint32_t MaxScans;
    const std::atomic<bool>* Stop;
    End Ended;
};
void SetLimits(j_decompress_ptr info, DecodeLimits& limits, uint32_t maxScans, const std::atomic<bool>* stop);

/// A destination of fixed capacity. Filling it up is a fatal error (the caller's longjmp), so nothing is
/// written past the capacity; Written holds the bytes written once compression finished.
struct MemoryDestination {
    jpeg_destination_mgr Base;
    uint8_t* Data;
    uint32_t Capacity;
    uint32_t Written;
};
void SetDestination(j_compress_ptr info, MemoryDestination& destination, void* data, uint32_t capacity);

/// What libjpeg's back end runs: a counted block of size bytes (size in the word before the payload,
/// payload 16-byte aligned) from the engine allocator with memory tag 23; null for 0 bytes, a size
/// above the allocator's limit or a refused allocation (libjpeg then fails the call through the error
/// manager). Any thread.
void* Alloc(size_t size);
/// Gives back a block from Alloc with the size in its word. Null is ignored.
void Free(void* block);

/// Test view: blocks handed out by Alloc since the process started, and the bytes that the blocks
/// still held cost in the engine's byte counter (size + 4 each).
uint32_t GetAllocationCount();
uint32_t GetHeldBytes();

}  // namespace JPGMemoryWrapper
}  // namespace EngineCore
