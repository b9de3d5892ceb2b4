#include "EngineCore/LowLevel/Core/Memory.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace EngineCore {
namespace Memory {

namespace {
// Shared by the main thread and every worker; arithmetic is modulo 2^32.
std::atomic<uint32_t> g_allocatedBytes{0};
std::atomic<AllocHook> g_allocHook{nullptr};
std::atomic<EndOfMemory> g_end{nullptr};
// The reserve: given back when the heap first refuses one of the engine's own blocks, so that the block
// asked again finds room; its last part is kept for the end's own blocks (its line).
constexpr size_t kReserveBytes = 4u << 20;
constexpr size_t kLastWordsBytes = 256u << 10;
std::atomic<void*> g_reserve{nullptr};
std::atomic<void*> g_lastWords{nullptr};
std::atomic<bool> g_started{false};
// Set while a run ends (the thread that ends it, and for the others).
std::atomic<bool> g_ending{false};
thread_local bool t_ending = false;
// Blocks of Try calls refused to this thread (RefusalWatch).
thread_local uint32_t t_refused = 0;
// HookExempt scopes alive on this thread.
thread_local uint32_t t_exempt = 0;
// FallibleNew scopes alive on this thread.
thread_local uint32_t t_fallibleNew = 0;
// Set while the block of a Try call is asked (AskedFallibly).
thread_local bool t_askingFallibly = false;

void* Refuse() {
    ++t_refused;
    return nullptr;
}

// The heap's answer for size bytes, the test hook asked first when hooked.
void* Ask(uint64_t size, bool hooked) {
    AllocHook hook = hooked ? g_allocHook.load(std::memory_order_acquire) : nullptr;
    if (hook && t_exempt == 0 && !hook(static_cast<uint32_t>(size))) return nullptr;
    return std::malloc(static_cast<size_t>(size));
}

// Takes a part of the reserve when it is not held; whether it is held.
bool HoldPart(std::atomic<void*>& part, size_t bytes) {
    if (part.load(std::memory_order_acquire)) return true;
    void* block = std::malloc(bytes);
    if (!block) return false;
    void* none = nullptr;
    if (!part.compare_exchange_strong(none, block, std::memory_order_acq_rel)) std::free(block);
    return true;
}

// Gives a part of the reserve back to the heap; whether it was held.
bool GiveBack(std::atomic<void*>& part) {
    void* block = part.exchange(nullptr, std::memory_order_acq_rel);
    std::free(block);
    return block != nullptr;
}

// The reserve goes with the first block of a process that did not take it itself.
void Start() {
    if (g_started.load(std::memory_order_relaxed)) return;
    g_started.store(true, std::memory_order_relaxed);
    HoldReserve();
}

// Ends the run (the program's end); returns only when a test's end did.
void End() {
    if (t_ending) DefaultEndOfMemory();
    bool expected = false;
    if (!g_ending.compare_exchange_strong(expected, true)) {
        // Another thread ends the run: this one waits for the end (a test's end lets it go on).
        while (g_ending.load()) poll(nullptr, 0, 10);
        return;
    }
    t_ending = true;
    GiveBack(g_lastWords);
    const EndOfMemory end = g_end.load(std::memory_order_acquire);
    if (!end) DefaultEndOfMemory();
    end();
    t_ending = false;
    g_ending.store(false);
}

// One of the engine's own blocks: never null.
void* OwnBlock(uint64_t size) {
    Start();
    if (size <= kMaxBlockSize) {
        if (void* block = Ask(size, true)) return block;
        if (GiveBack(g_reserve))
            if (void* block = Ask(size, true)) return block;
    }
    End();
    // A test's end returned: the heap alone is asked once more.
    void* block = size <= kMaxBlockSize ? Ask(size, false) : nullptr;
    if (!block) DefaultEndOfMemory();
    return block;
}

// A block of a Try call: null (counted) when refused. While the reserve is given back, it is taken again
// first: work over outside input does not eat into the room the engine's own blocks live on.
void* TryBlock(uint64_t size) {
    Start();
    if (size > kMaxBlockSize || !HoldReserve()) return Refuse();
    t_askingFallibly = true;
    void* block = Ask(size, true);
    t_askingFallibly = false;
    return block ? block : Refuse();
}

void OnNewRefused() {
    if (t_fallibleNew) throw std::bad_alloc();
    if (GiveBack(g_reserve)) return;
    End();
}

// What a count of elements of elementSize costs with the array header; 0 when no block can hold it.
uint64_t ArrayBytes(uint32_t count, uint32_t elementSize) {
    const uint64_t payload = static_cast<uint64_t>(count) * elementSize;
    return payload > kMaxBlockSize - kArrayHeaderSize ? 0 : payload + kArrayHeaderSize;
}

// The elements of an array block of count elements of elementSize, its count word set and counted.
void* PlaceArray(void* block, uint32_t count, uint32_t elementSize) {
    if (!block) return nullptr;
    const uint64_t payload = static_cast<uint64_t>(count) * elementSize;
    g_allocatedBytes.fetch_add(static_cast<uint32_t>(payload + kArrayHeaderCost), std::memory_order_relaxed);
    unsigned char* elements = static_cast<unsigned char*>(block) + kArrayHeaderSize;
    std::memcpy(elements - 4, &count, 4);
    return elements;
}
}  // namespace

void* AllocBlock(uint32_t size, uint8_t, const char*, uint32_t) {
    // malloc(0) may answer null or a unique pointer; a one-byte block keeps the answer non-null.
    void* block = OwnBlock(size ? size : 1);
    g_allocatedBytes.fetch_add(size, std::memory_order_relaxed);
    return block;
}

void* TryAllocBlock(uint32_t size, uint8_t, const char*, uint32_t) {
    void* block = TryBlock(size ? size : 1);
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

bool AskedFallibly() { return t_askingFallibly; }

bool HoldReserve() {
    g_started.store(true, std::memory_order_relaxed);
    return HoldPart(g_lastWords, kLastWordsBytes) && HoldPart(g_reserve, kReserveBytes);
}

bool ReserveHeld() { return g_reserve.load(std::memory_order_acquire) != nullptr; }

void SetEndOfMemory(EndOfMemory end) { g_end.store(end, std::memory_order_release); }

void DefaultEndOfMemory() {
    // Made of nothing that takes memory, and written in one go: the program's short name (glibc's) and the
    // system's words.
    static const char kReason[] = ": Cannot allocate memory\n";
    char line[256];
    const char* program = program_invocation_short_name ? program_invocation_short_name : "";
    size_t length = std::strlen(program);
    if (length > sizeof line - sizeof kReason) length = sizeof line - sizeof kReason;
    std::memcpy(line, program, length);
    std::memcpy(line + length, kReason, sizeof kReason - 1);
    length += sizeof kReason - 1;
    for (size_t done = 0; done < length;) {
        const ssize_t n = write(STDERR_FILENO, line + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    _exit(1);
}

void RunOutOfMemory() {
    End();
    DefaultEndOfMemory();
}

void EndAsOutOfMemory() { End(); }

void InstallNewHandler() {
    HoldReserve();
    std::set_new_handler(&OnNewRefused);
}

FallibleNew::FallibleNew() { ++t_fallibleNew; }
FallibleNew::~FallibleNew() { --t_fallibleNew; }

HookExempt::HookExempt() { ++t_exempt; }
HookExempt::~HookExempt() { --t_exempt; }

uint32_t GetRefusedCount() { return t_refused; }

void* AllocArrayBlock(uint32_t count, uint32_t elementSize, uint8_t, const char*, uint32_t) {
    if (count == 0) return nullptr;
    const uint64_t bytes = ArrayBytes(count, elementSize);
    return PlaceArray(OwnBlock(bytes ? bytes : kMaxBlockSize + 1), count, elementSize);
}

void* TryAllocArrayBlock(uint32_t count, uint32_t elementSize, uint8_t, const char*, uint32_t) {
    if (count == 0) return nullptr;
    const uint64_t bytes = ArrayBytes(count, elementSize);
    return PlaceArray(bytes ? TryBlock(bytes) : Refuse(), count, elementSize);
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
