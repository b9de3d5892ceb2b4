// Lightmaps: RGB565 widened without repeating bits, the images kept only in the editor, the unused ones
// dropped before a save, the chunk in its raw (version 1) and zlib (version 2) forms, and records whose
// sizes do not match their image or do not inflate to it refused.

#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/HighLevel/Scene/SceneLightmapManager.h"
#include "EngineCore/LowLevel/Core/Compression.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "../Object/ObjectTesting.h"

#include <cstring>
#include <vector>

using namespace EngineCore;
using namespace ObjectTesting;

namespace {

class SceneLightmapManagerTest : public ObjectTest {
protected:
    void SetUp() override {
        ObjectTest::SetUp();
        Start(1);
    }
    void TearDown() override {
        Stop();
        ObjectTest::TearDown();
    }
    /// (Re)starts the kernel in a mode with a scene of three objects: 1 and 2 shapes with a mesh (1 with
    /// lightmap UVs), 3 a light.
    void Start(uint32_t mode) {
        Stop();
        Kernel::GetInstance()->Shutdown();
        Kernel::GetInstance()->Init(mode);
        Kernel::GetInstance()->SetBasePath(m_folder.Path().c_str());
        ResourceFactory* resources = Kernel::GetInstance()->GetResourceFactory();
        m_mesh = static_cast<GFXMesh*>(resources->CreateTemporaryResource(Resource::kMesh));
        m_mesh->CreateSubset();
        m_scene = Kernel::GetInstance()->GetSceneFactory()->GetScene(ConstString("Lit"));
        for (uint32_t type : {Object::kTypeShape, Object::kTypeShape, Object::kTypeLight}) {
            Object* o = Factory().CreateObject(type, 0);
            if (type == Object::kTypeShape)
                static_cast<ObjectShapeAttributes*>(o->GetAttributes(Object::kTypeShape))->CreateMeshInstance(m_mesh);
            m_scene->AddObject(o);
            o->Release();
        }
        GFXVertexBuffer* uvs = nullptr;
        GFXVertexBuffer::Create(7, 0, 4, uvs);
        Instance(1)->SetSubsetLightMapUVs(0, uvs);
        uvs->Release();
        m_lightmaps = m_scene->GetLightmapManager();
    }
    void Stop() {
        if (m_scene) m_scene->Release();
        if (m_mesh) m_mesh->Release();
        m_scene = nullptr;
        m_mesh = nullptr;
    }
    GFXMeshInstance* Instance(uint32_t id) {
        return static_cast<ObjectShapeAttributes*>(m_scene->GetObjectByID(id)->GetAttributes(Object::kTypeShape))
            ->GetMeshInstance();
    }
    std::string Save() { return SaveBytes([&](File& f) { m_lightmaps->Save(f); }); }
    void Load(const Bytes& chunk) {
        File file;
        OpenBytes(file, chunk.s);
        m_lightmaps->Load(file);
    }
    static std::string Zlib(const std::string& raw) {
        std::vector<uint8_t> out(raw.size() + 64);
        uint32_t size = static_cast<uint32_t>(out.size());
        EXPECT_TRUE(Compression::CompressZLib(raw.data(), static_cast<uint32_t>(raw.size()), out.data(), &size));
        return std::string(reinterpret_cast<const char*>(out.data()), size);
    }

    Scene* m_scene = nullptr;
    GFXMesh* m_mesh = nullptr;
    SceneLightmapManager* m_lightmaps = nullptr;
};

}  // namespace

TEST_F(SceneLightmapManagerTest, RGB565IsWidenedWithoutRepeatingItsHighBits) {
    const struct {
        uint16_t value;
        uint8_t rgb[3];
    } rows[] = {{0xFFFF, {0xF8, 0xFC, 0xF8}}, {0xF800, {0xF8, 0x00, 0x00}}, {0x07E0, {0x00, 0xFC, 0x00}},
                {0x001F, {0x00, 0x00, 0xF8}}, {0x0841, {0x08, 0x08, 0x08}}};
    for (const auto& row : rows) {
        const uint8_t in[2] = {static_cast<uint8_t>(row.value & 0xFF), static_cast<uint8_t>(row.value >> 8)};
        uint8_t out[4] = {0, 0, 0, 0x77};
        EXPECT_TRUE(SceneLightmapManager::ConvertRGB565ToRGB888(1, 1, 3, in, out));
        EXPECT_EQ(std::vector<uint8_t>(out, out + 4), std::vector<uint8_t>({row.rgb[0], row.rgb[1], row.rgb[2], 0x77}))
            << std::hex << row.value;
    }
    // The stride spaces the outputs.
    const uint8_t two[4] = {0x00, 0xF8, 0x1F, 0x00};
    uint8_t wide[8] = {};
    SceneLightmapManager::ConvertRGB565ToRGB888(2, 1, 4, two, wide);
    EXPECT_EQ(std::vector<uint8_t>(wide, wide + 8), std::vector<uint8_t>({0xF8, 0, 0, 0, 0, 0, 0xF8, 0}));
}

TEST_F(SceneLightmapManagerTest, ThePlayerDropsTheImagesAndSavesRecordsOfSizeZero) {
    const uint8_t rgb[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    EXPECT_TRUE(m_lightmaps->SetLightmap(1, 0, 2, 2, rgb));
    EXPECT_FALSE(m_lightmaps->SetLightmap(3, 0, 2, 2, rgb));  // a light
    EXPECT_FALSE(m_lightmaps->SetLightmap(9, 0, 2, 2, rgb));  // nothing
    ASSERT_EQ(m_lightmaps->GetLightmapCount(), 1u);
    const SceneLightmapManager::Lightmap* lightmap = m_lightmaps->GetLightmap(1);
    EXPECT_EQ(lightmap->pixels, nullptr);
    EXPECT_NE(lightmap->texture, nullptr);
    EXPECT_EQ(Save(), Bytes().u8(2).u32(1).u32(1).u8(0).u16(2).u16(2).u32(0).s);
}

TEST_F(SceneLightmapManagerTest, TheEditorKeepsTheImagesAndSaveDropsTheUnusedLightmaps) {
    Start(0);
    const uint8_t rgb[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const uint8_t grey[4] = {10, 20, 30, 40};
    ASSERT_TRUE(m_lightmaps->SetLightmap(1, 0, 2, 2, rgb));
    ASSERT_TRUE(m_lightmaps->SetLightmap(2, 2, 2, 2, grey));  // one byte a pixel: no texture image
    ASSERT_EQ(m_lightmaps->GetLightmapCount(), 2u);
    EXPECT_EQ(std::memcmp(m_lightmaps->GetLightmap(1)->pixels, rgb, 12), 0);
    EXPECT_EQ(std::memcmp(m_lightmaps->GetLightmap(2)->pixels, grey, 4), 0);
    EXPECT_NE(m_lightmaps->GetLightmap(1)->texture, nullptr);
    // Without a graphics device no texture image is made, so no mesh gets one (the drawing tests have one).
    EXPECT_FALSE(Instance(2)->StateFlags & GFXMeshInstance::kStateLightMap);

    // Object 2 has no lightmap UVs: the save drops its lightmap.
    std::string image(reinterpret_cast<const char*>(rgb), 12);
    const std::string saved = Save();
    EXPECT_EQ(saved, Bytes().u8(2).u32(1).u32(1).u8(0).u16(2).u16(2).u32(12).u32(static_cast<uint32_t>(Zlib(image).size()))
                         .raw(Zlib(image)).s);
    EXPECT_EQ(m_lightmaps->GetLightmapCount(), 1u);
    // Once object 1 is gone, or another object takes its id, its lightmap goes too.
    m_scene->RemoveObject(m_scene->GetObjectByID(1));
    Save();
    EXPECT_EQ(m_lightmaps->GetLightmapCount(), 0u);
    ASSERT_TRUE(m_lightmaps->SetLightmap(2, 2, 2, 2, grey));
    Object* light = Factory().CreateObject(Object::kTypeLight, 0);
    m_scene->RemoveObject(m_scene->GetObjectByID(2));
    light->SetID(2);
    m_scene->AddObject(light, false);
    light->Release();
    Save();
    EXPECT_EQ(m_lightmaps->GetLightmapCount(), 0u);

    // A version-1 chunk of raw images and a version-2 chunk of compressed ones load alike.
    Start(0);
    const std::string raw565("\x1F\x00\x00\xF8\xE0\x07\xFF\xFF", 8);
    Load(Bytes().u8(1).u32(1).u32(1).u8(1).u16(2).u16(2).u32(8).raw(raw565));
    ASSERT_NE(m_lightmaps->GetLightmap(1), nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m_lightmaps->GetLightmap(1)->pixels), 8), raw565);
    const std::string fromRaw = Save();
    m_lightmaps->Clear();
    Load(Bytes().u8(2).u32(1).u32(1).u8(1).u16(2).u16(2).u32(8).u32(static_cast<uint32_t>(Zlib(raw565).size())).raw(Zlib(raw565)));
    ASSERT_NE(m_lightmaps->GetLightmap(1), nullptr);
    EXPECT_EQ(Save(), fromRaw);
}

TEST_F(SceneLightmapManagerTest, RecordsThatDoNotMatchTheirImageAreRefused) {
    Start(0);
    const std::string image(12, '\x40');
    const std::string packed = Zlib(image);
    const uint32_t n = static_cast<uint32_t>(packed.size());
    // The size is not width x height x 3: skipped, and the record after it still loads.
    Load(Bytes().u8(2).u32(2).u32(2).u8(0).u16(2).u16(2).u32(11).u32(n).raw(packed)
             .u32(1).u8(0).u16(2).u16(2).u32(12).u32(n).raw(packed));
    EXPECT_EQ(m_lightmaps->GetLightmap(2), nullptr);
    ASSERT_NE(m_lightmaps->GetLightmap(1), nullptr);
    EXPECT_EQ(m_log.Count('E', 3, "Lightmap of object 0x2: 11 bytes do not make a 2x2 image of format 0"), 1u);
    m_lightmaps->Clear();
    // A block that inflates to fewer bytes than the size, one that is not zlib, one of size 0.
    const std::string shortPacked = Zlib(image.substr(0, 6));
    for (const std::string& block : {shortPacked, std::string(10, '\x55'), std::string()}) {
        Load(Bytes().u8(2).u32(1).u32(1).u8(0).u16(2).u16(2).u32(12).u32(static_cast<uint32_t>(block.size())).raw(block));
        EXPECT_EQ(m_lightmaps->GetLightmapCount(), 0u) << block.size();
    }
    // Sizes past the chunk: a huge count, a huge block, a huge raw image; nothing is allocated for them.
    Load(Bytes().u8(2).u32(0x20000000u).u32(1));
    EXPECT_EQ(m_log.Count('E', 3, "Bad lightmap count 536870912"), 1u);
    Load(Bytes().u8(2).u32(1).u32(1).u8(0).u16(2).u16(2).u32(12).u32(0xFFFFFFF0u).raw(packed));
    Load(Bytes().u8(1).u32(1).u32(1).u8(0).u16(0xFFFF).u16(0xFFFF).u32(0xFFFFFFFDu).raw(image));
    // A large image claimed from a tiny block.
    Load(Bytes().u8(2).u32(1).u32(1).u8(2).u16(0xFFFF).u16(0xFFFF).u32(0xFFFE0001u).u32(n).raw(packed));
    EXPECT_EQ(m_lightmaps->GetLightmapCount(), 0u);
}
