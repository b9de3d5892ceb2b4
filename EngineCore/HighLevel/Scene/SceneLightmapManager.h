#pragma once
// A scene's lightmaps: one precomputed image per shape object, keyed by the object's id. Each image
// becomes an RGB texture handed to the object's mesh instance, which the renderer draws with its mesh's
// lightmap UVs. Images come as RGB (format 0, 3 bytes a pixel), RGB565 (format 1, a little-endian 16-bit
// value a pixel, widened to RGB without repeating the high bits into the low ones) or one byte a pixel
// (any other format, which makes no texture). Only the editor (kernel mode 0) keeps each image's bytes,
// so that a save writes them back; the player drops them once the texture exists and saves its lightmaps
// without images.
//
// Main thread only.

#include "EngineCore/LowLevel/Core/IntegerHashTable.h"

#include <cstdint>

namespace EngineCore {

class File;
class GFXMeshInstance;
class GFXTexture;
class Scene;

class SceneLightmapManager {
public:
    struct Lightmap {
        uint8_t format = 0;
        uint16_t width = 0;
        uint16_t height = 0;
        uint8_t* pixels = nullptr;  ///< the image as given (editor only)
        GFXTexture* texture = nullptr;  ///< holds a reference
    };
    /// Version byte of the lightmap chunks written.
    static constexpr uint8_t kChunkVersion = 2;

    SceneLightmapManager() = default;
    ~SceneLightmapManager();
    SceneLightmapManager(const SceneLightmapManager&) = delete;
    SceneLightmapManager& operator=(const SceneLightmapManager&) = delete;

    void SetScene(Scene* scene) { m_scene = scene; }

    /// Frees every image and texture.
    void Clear();
    void RemoveLightmap(uint32_t objectID);
    /// Replaces the lightmap of a shape object with an image of imageSize(format, width, height) bytes;
    /// false (and no lightmap left for that id) when the id names no shape with a mesh.
    bool SetLightmap(uint32_t objectID, uint8_t format, uint16_t width, uint16_t height, const uint8_t* bytes);
    /// Drops the lightmaps whose object is gone, is no shape, or whose mesh instance has no lightmap UVs.
    void RemoveUnusedLightmaps();

    uint32_t GetLightmapCount() const { return m_lightmaps.GetCount(); }
    uint32_t GetObjectIDAt(uint32_t index) const { return m_lightmaps.GetKeyAt(index); }
    /// The lightmap of an object id, or null.
    const Lightmap* GetLightmap(uint32_t objectID) const { return m_lightmaps.Get(objectID); }

    /// Bytes of an image: width x height x 3 (format 0), 2 (format 1) or 1.
    static uint64_t ImageSize(uint8_t format, uint16_t width, uint16_t height);
    /// Widens width x height little-endian RGB565 values to three bytes each, stride bytes apart.
    static bool ConvertRGB565ToRGB888(uint16_t width, uint16_t height, uint32_t stride, const uint8_t* source,
                                      uint8_t* output);

    /// The lightmap chunk (version 2: images zlib-compressed). Save first drops the unused lightmaps.
    bool Save(File& file);
    bool Load(File& file);

private:
    /// The mesh instance of a shape object of the scene with a mesh, or null.
    GFXMeshInstance* FindMeshInstance(uint32_t objectID) const;
    static void Free(Lightmap& lightmap);

    Scene* m_scene = nullptr;
    IntegerHashTable<Lightmap> m_lightmaps;
};

}  // namespace EngineCore
