#pragma once
// The glue between libjpeg and the engine: an error manager that never ends the process (libjpeg's own
// calls exit()), a source that reads a JPEG held in memory and a destination that writes into a buffer of
// fixed capacity. libjpeg-turbo has no allocation hooks, so its own working memory comes from the C heap,
// outside the memory tags.
//
// Every caller puts a JPGMemoryWrapper::ErrorManager on its stack, calls Install, and then calls setjmp on
// its Jump member before the first libjpeg call: a fatal libjpeg error jumps back there, and the caller
// destroys the libjpeg object and fails. Frames between the setjmp and libjpeg hold no objects with
// destructors. Warnings (corrupt data libjpeg can skip) are dropped silently.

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

/// A destination of fixed capacity. Filling it up is a fatal error (the caller's longjmp), so nothing is
/// written past the capacity; Written holds the bytes written once compression finished.
struct MemoryDestination {
    jpeg_destination_mgr Base;
    uint8_t* Data;
    uint32_t Capacity;
    uint32_t Written;
};
void SetDestination(j_compress_ptr info, MemoryDestination& destination, void* data, uint32_t capacity);

}  // namespace JPGMemoryWrapper
}  // namespace EngineCore
