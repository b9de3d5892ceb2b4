/*
 * Drops references, destroys the object with the last one, and routes its memory through the block
 * allocator.
 */
#include "EngineCore/LowLevel/Core/RefCounter.h"

#include "EngineCore/LowLevel/Core/Memory.h"

namespace EngineCore {

void RefCounter::Release() {
    if (--m_refCount == 0) delete this;
}

void* RefCounter::operator new(std::size_t size) noexcept {
    // Tested at full width, before the cast to 32 bits.
    if (size > Memory::kMaxBlockSize) return nullptr;
    return Memory::AllocBlock(static_cast<uint32_t>(size), MemoryTag::None, __FILE__, __LINE__);
}

void RefCounter::operator delete(void* block, std::size_t size) noexcept {
    if (block) Memory::FreeBlock(block, static_cast<uint32_t>(size));
}

}  // namespace EngineCore
