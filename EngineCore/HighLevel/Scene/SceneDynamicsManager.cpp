#include "EngineCore/HighLevel/Scene/SceneDynamicsManager.h"

#include "EngineCore/LowLevel/Core/Memory.h"

#include <ode/ode.h>

#include <cstring>

namespace EngineCore {

namespace {

constexpr uint8_t kDynamicsTag = 13;
bool g_odeInitialized = false;

// ODE gives the size back when it frees, so blocks need no header of their own. Sizes beyond 32 bits fail.
void* OdeAlloc(dsizeint size) {
    if (size == 0 || size > 0xFFFFFFFFu) return nullptr;
    return Memory::AllocBlock(static_cast<uint32_t>(size), kDynamicsTag, __FILE__, __LINE__);
}

void OdeFree(void* block, dsizeint size) {
    if (block) Memory::FreeBlock(block, static_cast<uint32_t>(size));
}

void* OdeRealloc(void* block, dsizeint oldSize, dsizeint newSize) {
    void* fresh = OdeAlloc(newSize);
    if (!fresh) return nullptr;
    if (block) {
        std::memcpy(fresh, block, oldSize < newSize ? oldSize : newSize);
        OdeFree(block, oldSize);
    }
    return fresh;
}

}  // namespace

void SceneDynamicsManager::InitODE() {
    if (g_odeInitialized) return;
    dSetAllocHandler(OdeAlloc);
    dSetReallocHandler(OdeRealloc);
    dSetFreeHandler(OdeFree);
    dInitODE2(0);
    g_odeInitialized = true;
}

void SceneDynamicsManager::CloseODE() {
    if (!g_odeInitialized) return;
    dCloseODE();
    g_odeInitialized = false;
}

}  // namespace EngineCore
