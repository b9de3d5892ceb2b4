#include "EngineCore/LowLevel/Movie/MOVMovie.h"

#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"

namespace EngineCore {

MOVMovie::MOVMovie() : Resource(kMovie) {}

MOVMovie::~MOVMovie() {
    if (m_frameTexture) m_frameTexture->Release();
}

bool MOVMovie::Create(Resource*& out) {
    MOVMovie* movie = nullptr;
    if (!Memory::Alloc(movie, true, __FILE__, __LINE__, MemoryTag::None)) {
        Log::Warning(0, "Not enougth memory to allocate movie");
        out = nullptr;
        return false;
    }
    out = movie;
    return true;
}

bool MOVMovie::Load() {
    // No decoding back end on this build: every movie fails to open.
    Log::ErrorF(0, "Error while opening movie '%s'", GetName().GetLength() ? GetName().GetBuffer() : "");
    return false;
}

bool MOVMovie::Save() {
    ClearFlags(kModified);
    return true;
}

GFXTexture* MOVMovie::GetTexture() { return m_frameTexture; }

}  // namespace EngineCore
