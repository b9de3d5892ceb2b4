/*
 * Keeps an image and a texture per shape object and moves them between scene files and mesh
 * instances. Load checks and unpacks each stored image and passes it to SetLightmap, which
 * replaces the id's entry, builds an RGB texture and hands it to the mesh instance. Save prunes
 * the table, then writes back the images still held. The objects and their meshes must be in the
 * scene before Load or SetLightmap runs, because an id that leads to no mesh gets no entry.
 */
#include "EngineCore/HighLevel/Scene/SceneLightmapManager.h"

#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Compression.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/GFXTextureFormats.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

#include <cstring>

namespace EngineCore {

namespace {

// objectID, format, width, height, size.
constexpr uint32_t kMinRecord = 13;
// zlib inflates at most about 1032 bytes out of one.
constexpr uint64_t kMaxInflation = 1032;

// The range check comes before the narrowing to 32 bits, so an oversized request gives null
// instead of a small block. Zero gives null too.
uint8_t* AllocBytes(uint64_t size) {
    if (size == 0 || size > Memory::kMaxBlockSize) return nullptr;
    return static_cast<uint8_t*>(Memory::TryAllocBlock(static_cast<uint32_t>(size), MemoryTag::None, __FILE__, __LINE__));
}

void FreeBytes(uint8_t*& bytes, uint64_t size) {
    if (bytes) Memory::FreeBlock(bytes, static_cast<uint32_t>(size));
    bytes = nullptr;
}

}  // namespace

SceneLightmapManager::~SceneLightmapManager() { Clear(); }

uint64_t SceneLightmapManager::ImageSize(uint8_t format, uint16_t width, uint16_t height) {
    return uint64_t(width) * height * (format == 0 ? 3u : format == 1 ? 2u : 1u);
}

// The block's size is not stored but worked out again from the format and dimensions, so these
// three must not change while pixels is set.
void SceneLightmapManager::Free(Lightmap& lightmap) {
    FreeBytes(lightmap.pixels, ImageSize(lightmap.format, lightmap.width, lightmap.height));
    if (lightmap.texture) lightmap.texture->Release();
    lightmap.texture = nullptr;
}

void SceneLightmapManager::Clear() {
    // Lightmap has no destructor, so its pixels and texture reference must be given up before the
    // table forgets the entries.
    for (uint32_t i = 0; i < m_lightmaps.GetCount(); ++i) Free(m_lightmaps.GetAt(i));
    m_lightmaps.RemoveAll(true);
}

void SceneLightmapManager::RemoveLightmap(uint32_t objectID) {
    uint32_t index;
    if (!m_lightmaps.SearchIndex(objectID, index)) return;
    Free(m_lightmaps.GetAt(index));
    m_lightmaps.RemoveAt(index);
}

GFXMeshInstance* SceneLightmapManager::FindMeshInstance(uint32_t objectID) const {
    const Object* object = m_scene ? m_scene->GetObjectByID(objectID) : nullptr;
    if (!object || !object->IsKindOf(Object::kTypeShape)) return nullptr;
    const auto* shape = static_cast<const ObjectShapeAttributes*>(object->GetAttributes(Object::kTypeShape));
    GFXMeshInstance* instance = shape ? shape->GetMeshInstance() : nullptr;
    return instance && instance->GetMesh() ? instance : nullptr;
}

bool SceneLightmapManager::SetLightmap(uint32_t objectID, uint8_t format, uint16_t width, uint16_t height,
                                       const uint8_t* bytes) {
    // The old entry goes first, even if the new image is then refused. Its pixels are freed here,
    // so bytes must not point into them.
    RemoveLightmap(objectID);
    GFXMeshInstance* instance = FindMeshInstance(objectID);
    if (!instance) return false;
    Lightmap entry;
    entry.format = format;
    entry.width = width;
    entry.height = height;
    if (!m_lightmaps.Add(objectID, entry)) return false;
    Lightmap& lightmap = *m_lightmaps.Get(objectID);
    ResourceFactory* factory = Kernel::GetInstance()->GetResourceFactory();
    lightmap.texture = factory ? static_cast<GFXTexture*>(factory->CreateTemporaryResource(Resource::kTexture)) : nullptr;
    const uint64_t size = ImageSize(format, width, height);
    if (lightmap.texture && bytes) {
        // image stays null for formats other than 0 and 1, or when the conversion buffer cannot be
        // had. The mesh instance is then given nothing, yet the entry stays and the call succeeds.
        const uint8_t* image = format == 0 ? bytes : nullptr;
        uint8_t* converted = nullptr;
        if (format == 1) {
            converted = AllocBytes(uint64_t(width) * height * 3);
            if (converted && ConvertRGB565ToRGB888(width, height, 3, bytes, converted)) image = converted;
        }
        if (image && lightmap.texture->CreateRGB(width, height, GFXTexture::kUsagePixels, 0, image,
                                                 TextureFormats::kRGB, false))
            instance->SetLightMapTexture(lightmap.texture);
        FreeBytes(converted, uint64_t(width) * height * 3);
    }
    // Only the editor keeps the image, to save it again.
    if (Kernel::GetInstance()->GetMode() != 0 || !bytes) return true;
    lightmap.pixels = AllocBytes(size);
    if (lightmap.pixels) std::memcpy(lightmap.pixels, bytes, static_cast<size_t>(size));
    return true;
}

void SceneLightmapManager::RemoveUnusedLightmaps() {
    for (uint32_t i = 0; i < m_lightmaps.GetCount();) {
        const GFXMeshInstance* instance = FindMeshInstance(m_lightmaps.GetKeyAt(i));
        bool used = false;
        // The mesh needs no null test because FindMeshInstance returns only instances that have
        // one. A single subset with lightmap UVs is enough to keep the entry.
        if (instance && (instance->StateFlags & GFXMeshInstance::kStateLightMapUVs)) {
            const uint32_t subsets = instance->GetMesh()->GetSubsetCount();
            for (uint32_t j = 0; j < subsets && !used; ++j) used = instance->GetSubsetLightMapUVs(j) != nullptr;
        }
        if (used) {
            ++i;
            continue;
        }
        // The index stays put after a removal, because another entry may now stand there.
        Free(m_lightmaps.GetAt(i));
        m_lightmaps.RemoveAt(i);
    }
}

bool SceneLightmapManager::ConvertRGB565ToRGB888(uint16_t width, uint16_t height, uint32_t stride,
                                                 const uint8_t* source, uint8_t* output) {
    const uint64_t count = uint64_t(width) * height;
    for (uint64_t i = 0; i < count; ++i) {
        // The bytes 10 84 make v = 0x8410: red 0x8000 >> 8, green 0x0400 >> 3 and the low byte of
        // v << 3 for blue each give 0x80. White, 0xFFFF, gives F8 FC F8.
        const uint32_t v = source[2 * i] | (uint32_t(source[2 * i + 1]) << 8);
        output[0] = static_cast<uint8_t>((v & 0xF800u) >> 8);
        output[1] = static_cast<uint8_t>((v & 0x07E0u) >> 3);
        output[2] = static_cast<uint8_t>((v << 3) & 0xFFu);
        output += stride;
    }
    return true;
}

bool SceneLightmapManager::Save(File& file) {
    RemoveUnusedLightmaps();
    file << kChunkVersion << m_lightmaps.GetCount();
    for (uint32_t i = 0; i < m_lightmaps.GetCount(); ++i) {
        const Lightmap& lightmap = m_lightmaps.GetAt(i);
        // An entry without pixels is written as a bare record of size 0, which Load skips without
        // looking for a block.
        const uint64_t size = lightmap.pixels ? ImageSize(lightmap.format, lightmap.width, lightmap.height) : 0;
        file << m_lightmaps.GetKeyAt(i) << lightmap.format << lightmap.width << lightmap.height
             << static_cast<uint32_t>(size);
        if (size) file.WriteCompressedData(lightmap.pixels, 1, static_cast<uint32_t>(size));
    }
    return true;
}

bool SceneLightmapManager::Load(File& file) {
    uint8_t version = 0;
    uint32_t count = 0;
    file >> version >> count;
    // A record takes at least 13 bytes, so with 130 bytes left a count above 10 is refused before
    // the loop. Bad data is logged and costs lightmaps, but the method still returns true.
    if (file.HasFailed() || count > file.GetChunkBytesLeft() / kMinRecord) {
        Log::ErrorF(3, "Bad lightmap count %u", count);
        return true;
    }
    const uint8_t* data = file.GetBuffer().GetData();
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t objectID = 0, size = 0;
        uint8_t format = 0;
        uint16_t width = 0, height = 0;
        file >> objectID >> format >> width >> height >> size;
        if (file.HasFailed()) break;
        if (size == 0) continue;
        // The image's bytes: raw before version 2, a compressed block after.
        uint32_t stored = size;
        if (version >= 2) {
            file >> stored;
            if (file.HasFailed()) break;
        }
        if (stored > file.GetChunkBytesLeft()) {
            Log::ErrorF(3, "Lightmap of object %#x runs past its chunk", objectID);
            break;
        }
        // The cursor moves past the image before its contents are judged, so each continue below
        // lands on the next record. The breaks above are for a stream whose next record can no
        // longer be found.
        const uint32_t at = file.GetCursor();
        file.SetCursor(at + stored);
        if (size != ImageSize(format, width, height)) {
            Log::ErrorF(3, "Lightmap of object %#x: %u bytes do not make a %ux%u image of format %u", objectID, size,
                        width, height, format);
            continue;
        }
        // A block that could not be compressed when it was saved holds nothing to restore.
        if (stored == 0 || (version >= 2 && uint64_t(size) > uint64_t(stored) * kMaxInflation)) {
            // Ten stored bytes can give at most 10320, so a larger declared size is turned down
            // before memory is allocated for it.
            Log::ErrorF(3, "Lightmap of object %#x: its image cannot be restored", objectID);
            continue;
        }
        uint8_t* image = AllocBytes(size);
        if (!image) continue;
        bool ok = true;
        if (version >= 2) {
            uint32_t produced = size;
            ok = Compression::DecompressZLib(data + at, stored, image, &produced) && produced == size;
        } else {
            std::memcpy(image, data + at, size);
        }
        // The buffer is temporary, since SetLightmap makes its own copy when the editor needs one.
        // A repeated id replaces the earlier lightmap.
        if (ok) SetLightmap(objectID, format, width, height, image);
        else Log::ErrorF(3, "Lightmap of object %#x: its image does not inflate to %u bytes", objectID, size);
        FreeBytes(image, size);
    }
    return true;
}

}  // namespace EngineCore
