/*
 * Creates texture cube resources and loads or saves their file; since the file is a bare header,
 * success comes down to opening and closing it, after which the modified flag is cleared.
 */
#include "EngineCore/LowLevel/Graphics/GFXTextureCube.h"

#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"

namespace EngineCore {

GFXTextureCube::GFXTextureCube() : Resource(kTextureCube) { SetFlags(kSavable); }

bool GFXTextureCube::Create(Resource*& out) {
    GFXTextureCube* cube = nullptr;
    if (!Memory::Alloc(cube, true, __FILE__, __LINE__, MemoryTag::None)) {
        Log::Warning(0, "Not enougth memory to allocate texture cube.");
        out = nullptr;
        return false;
    }
    out = cube;
    return true;
}

bool GFXTextureCube::Load() {
    File file;
    uint8_t version = 0;
    if (!OpenForLoad(file, version, kVersion)) return false;
    file.Close();
    ClearFlags(kModified);
    return true;
}

bool GFXTextureCube::Save() {
    File file;
    // Close counts towards the result: if it fails, the save returns false and the cube stays
    // marked as modified.
    if (!OpenForSave(file, kVersion) || !file.Close()) return false;
    ClearFlags(kModified);
    return true;
}

}  // namespace EngineCore
