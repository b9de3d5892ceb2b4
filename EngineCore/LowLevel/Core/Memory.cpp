#include "EngineCore/LowLevel/Core/Memory.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace EngineCore {
namespace Memory {

namespace {
// Shared by the main thread and every worker; arithmetic is modulo 2^32.
std::atomic<uint32_t> g_allocatedBytes{0};
std::atomic<AllocHook> g_allocHook{nullptr};
// Blocks refused to this thread (RefusalWatch).
thread_local uint32_t t_refused = 0;
// HookExempt scopes alive on this thread.
thread_local uint32_t t_exempt = 0;

void* Refuse() {
    ++t_refused;
    return nullptr;
}

void* RawAlloc(uint64_t size) {
    if (size == 0) return nullptr;
    if (size > kMaxBlockSize) return Refuse();
    AllocHook hook = g_allocHook.load(std::memory_order_acquire);
    if (hook && t_exempt == 0 && !hook(static_cast<uint32_t>(size))) return Refuse();
    void* block = std::malloc(static_cast<size_t>(size));
    return block ? block : Refuse();
}
}  // namespace

void* AllocBlock(uint32_t size, uint8_t, const char*, uint32_t) {
    // malloc(0) may answer null or a unique pointer; a one-byte block keeps the answer non-null.
    void* block = RawAlloc(size ? size : 1);
    if (block) g_allocatedBytes.fetch_add(size, std::memory_order_relaxed);
    return block;
}

void FreeBlock(void* block, uint32_t size) {
    g_allocatedBytes.fetch_sub(size, std::memory_order_relaxed);
    std::free(block);
}

uint32_t GetAllocatedBytes() { return g_allocatedBytes.load(std::memory_order_relaxed); }

void SetTagName(uint8_t, const char*) {}
void NotifyDeviceAlloc(uint8_t, uint32_t) {}
void NotifyDeviceFree(uint8_t, uint32_t) {}
void Shutdown() {}

void SetAllocHook(AllocHook hook) { g_allocHook.store(hook, std::memory_order_release); }

HookExempt::HookExempt() { ++t_exempt; }
HookExempt::~HookExempt() { --t_exempt; }

uint32_t GetRefusedCount() { return t_refused; }

void* AllocArrayBlock(uint32_t count, uint32_t elementSize, uint8_t, const char*, uint32_t) {
    if (count == 0) return nullptr;
    const uint64_t payload = static_cast<uint64_t>(count) * elementSize;
    if (payload > kMaxBlockSize - kArrayHeaderSize) return Refuse();
    unsigned char* block = static_cast<unsigned char*>(RawAlloc(payload + kArrayHeaderSize));
    if (!block) return nullptr;
    g_allocatedBytes.fetch_add(static_cast<uint32_t>(payload + kArrayHeaderCost), std::memory_order_relaxed);
    unsigned char* elements = block + kArrayHeaderSize;
    std::memcpy(elements - 4, &count, 4);
    return elements;
}

void FreeArrayBlock(void* elements, uint32_t elementSize) {
    if (!elements) return;
    const uint32_t count = GetArrayCount(elements);
    const uint64_t payload = static_cast<uint64_t>(count) * elementSize;
    g_allocatedBytes.fetch_sub(static_cast<uint32_t>(payload + kArrayHeaderCost), std::memory_order_relaxed);
    std::free(static_cast<unsigned char*>(elements) - kArrayHeaderSize);
}

}  // namespace Memory
}  // namespace EngineCore
