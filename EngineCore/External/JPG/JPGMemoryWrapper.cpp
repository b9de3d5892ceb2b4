#include "EngineCore/External/JPG/JPGMemoryWrapper.h"

#include <atomic>

#include <jerror.h>

#include "EngineCore/LowLevel/Core/LongWork.h"
#include "EngineCore/LowLevel/Core/Memory.h"

namespace EngineCore {
namespace JPGMemoryWrapper {

namespace {

// Decoder threads and the main thread allocate at the same time.
std::atomic<uint32_t> g_allocationCount{0};
std::atomic<uint32_t> g_heldBytes{0};

void ExitByJump(j_common_ptr info) {
    ErrorManager* manager = reinterpret_cast<ErrorManager*>(info->err);
    std::longjmp(manager->Jump, 1);
}

void DropMessage(j_common_ptr) {}

void EmitWarning(j_common_ptr info, int) {
    // Counted as libjpeg does, never printed.
    ++info->err->num_warnings;
}

// Source steps.
const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};

void InitSource(j_decompress_ptr) {}

boolean FillInputBuffer(j_decompress_ptr info) {
    // Nothing more to read: hand over an end-of-image marker.
    info->src->next_input_byte = kEndOfImage;
    info->src->bytes_in_buffer = sizeof(kEndOfImage);
    return TRUE;
}

void SkipInputData(j_decompress_ptr info, long count) {
    if (count <= 0) return;
    jpeg_source_mgr* src = info->src;
    const size_t skip = static_cast<size_t>(count);
    if (skip >= src->bytes_in_buffer) {
        src->next_input_byte += src->bytes_in_buffer;
        src->bytes_in_buffer = 0;
    } else {
        src->next_input_byte += skip;
        src->bytes_in_buffer -= skip;
    }
}

void TermSource(j_decompress_ptr) {}

// Looked at as libjpeg goes: a decode that must end fails as a fatal error does.
void LookAtTheLimits(j_common_ptr info) {
    DecodeLimits* limits = reinterpret_cast<DecodeLimits*>(info->progress);
    const j_decompress_ptr decode = reinterpret_cast<j_decompress_ptr>(info);
    if (static_cast<uint32_t>(decode->input_scan_number) > limits->MaxScans) {
        limits->Ended = DecodeLimits::End::kTooManyScans;
    } else if ((limits->Stop && limits->Stop->load(std::memory_order_acquire)) || !LongWork::Step()) {
        limits->Ended = DecodeLimits::End::kStopped;
    } else {
        return;
    }
    ExitByJump(info);
}

// Destination steps.
void InitDestination(j_compress_ptr info) {
    MemoryDestination* dest = reinterpret_cast<MemoryDestination*>(info->dest);
    dest->Base.next_output_byte = dest->Data;
    dest->Base.free_in_buffer = dest->Capacity;
    dest->Written = 0;
}

boolean EmptyOutputBuffer(j_compress_ptr info) {
    // The buffer is full: there is no more room, so the compression fails.
    ERREXIT(info, JERR_BUFFER_SIZE);
    return FALSE;
}

void TermDestination(j_compress_ptr info) {
    MemoryDestination* dest = reinterpret_cast<MemoryDestination*>(info->dest);
    dest->Written = static_cast<uint32_t>(dest->Base.next_output_byte - dest->Data);
}

}  // namespace

jpeg_error_mgr* Install(ErrorManager& manager) {
    jpeg_error_mgr* err = jpeg_std_error(&manager.Base);
    err->error_exit = &ExitByJump;
    err->output_message = &DropMessage;
    err->emit_message = &EmitWarning;
    return err;
}

void SetSource(j_decompress_ptr info, MemorySource& source, const void* data, uint32_t size) {
    source.Data = static_cast<const uint8_t*>(data);
    source.Size = size;
    source.Base.next_input_byte = source.Data;
    source.Base.bytes_in_buffer = size;
    source.Base.init_source = &InitSource;
    source.Base.fill_input_buffer = &FillInputBuffer;
    source.Base.skip_input_data = &SkipInputData;
    source.Base.resync_to_restart = &jpeg_resync_to_restart;
    source.Base.term_source = &TermSource;
    info->src = &source.Base;
}

void SetLimits(j_decompress_ptr info, DecodeLimits& limits, uint32_t maxScans, const std::atomic<bool>* stop) {
    limits.Base.progress_monitor = &LookAtTheLimits;
    limits.Base.pass_counter = 0;
    limits.Base.pass_limit = 0;
    limits.Base.completed_passes = 0;
    limits.Base.total_passes = 0;
    limits.MaxScans = maxScans;
    limits.Stop = stop;
    limits.Ended = DecodeLimits::End::kNone;
    info->progress = &limits.Base;
}

void SetDestination(j_compress_ptr info, MemoryDestination& destination, void* data, uint32_t capacity) {
    destination.Data = static_cast<uint8_t*>(data);
    destination.Capacity = capacity;
    destination.Written = 0;
    destination.Base.init_destination = &InitDestination;
    destination.Base.empty_output_buffer = &EmptyOutputBuffer;
    destination.Base.term_destination = &TermDestination;
    info->dest = &destination.Base;
}

void* Alloc(size_t size) {
    if (size == 0 || size > Memory::kMaxBlockSize) return nullptr;
    const uint32_t count = static_cast<uint32_t>(size);
    void* block = Memory::TryAllocArrayBlock(count, 1, MemoryTag::Textures, __FILE__, __LINE__);
    if (!block) return nullptr;
    g_allocationCount.fetch_add(1, std::memory_order_relaxed);
    g_heldBytes.fetch_add(count + Memory::kArrayHeaderCost, std::memory_order_relaxed);
    return block;
}

void Free(void* block) {
    if (!block) return;
    g_heldBytes.fetch_sub(Memory::GetArrayCount(block) + Memory::kArrayHeaderCost, std::memory_order_relaxed);
    Memory::FreeArrayBlock(block, 1);
}

uint32_t GetAllocationCount() { return g_allocationCount.load(std::memory_order_relaxed); }
uint32_t GetHeldBytes() { return g_heldBytes.load(std::memory_order_relaxed); }

}  // namespace JPGMemoryWrapper
}  // namespace EngineCore

// libjpeg's memory back end (the small- and large-object calls). Exported from the program, so the
// dynamic linker binds libjpeg's own calls here rather than to the library's malloc-based defaults.
// The size libjpeg passes to a free is the one it asked for; the block's own word is used instead.
// The rest of the back end (available memory, backing store, init and term) stays libjpeg's: it
// allocates nothing.
#define PLAYER_JPEG_HOOK extern "C" __attribute__((visibility("default")))

PLAYER_JPEG_HOOK void* jpeg_get_small(j_common_ptr info, size_t size);
PLAYER_JPEG_HOOK void jpeg_free_small(j_common_ptr info, void* block, size_t size);
PLAYER_JPEG_HOOK void* jpeg_get_large(j_common_ptr info, size_t size);
PLAYER_JPEG_HOOK void jpeg_free_large(j_common_ptr info, void* block, size_t size);

void* jpeg_get_small(j_common_ptr, size_t size) { return EngineCore::JPGMemoryWrapper::Alloc(size); }
void jpeg_free_small(j_common_ptr, void* block, size_t) { EngineCore::JPGMemoryWrapper::Free(block); }
void* jpeg_get_large(j_common_ptr, size_t size) { return EngineCore::JPGMemoryWrapper::Alloc(size); }
void jpeg_free_large(j_common_ptr, void* block, size_t) { EngineCore::JPGMemoryWrapper::Free(block); }
