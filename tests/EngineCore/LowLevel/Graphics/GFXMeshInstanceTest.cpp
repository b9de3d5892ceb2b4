// Mesh instances: their record in object files (golden bytes, every stored version), subset materials and
// overrides, the combined vertex buffers the renderer draws, the clean-up of unused vertex data, copies and
// failed saves.

#include <cstring>

#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "TextureTesting.h"
#include "support/LittleEndianBytes.h"
#include "support/LogCapture.h"

using namespace TextureTesting;
using TestSupport::LogCapture;
using LE = TestSupport::Bytes;

namespace {

// Drives a mesh instance through its life: filling it from small meshes and materials made in
// memory, saving, loading, drawing and copying. The helpers turn Save and Load into functions over
// byte strings, so a test can compare a record with hand-built bytes or feed in one of an older
// version. Meshes and materials are found again by name through the factory, so they must still
// exist when a record is loaded. Reference counts are checked along the way: each maker hands one
// reference to the test, which releases it itself.
class GFXMeshInstanceTest : public TextureFixture {
protected:
    // A named mesh of subsets of the given vertex formats, 3 vertices each (positions 0, 1, 2 on x).
    GFXMesh* MakeMesh(const char* name, std::initializer_list<uint8_t> formats) {
        auto* mesh = static_cast<GFXMesh*>(mFactory->CreateNamedResource(Resource::kMesh, String(name), true));
        for (uint8_t format : formats) {
            GFXMeshSubset* subset = mesh->CreateSubset();
            GFXVertexBuffer* vb = nullptr;
            // Create returns a reference that belongs to this function; the subset takes its own
            // in SetVertexBuffer, so it is released at the end of the loop.
            GFXVertexBuffer::Create(format, 0, 3, vb);
            vb->Lock(2, 0, 0, 0);
            for (uint32_t v = 0; v < 3; ++v) {
                const float p[3] = {float(v), 0, 0};
                std::memcpy(vb->LockedData + v * vb->Stride, p, 12);
                // A negative offset means the format has no such attribute.
                if (vb->AttributeOffsets[GFXVertexBuffer::kTexCoord0] >= 0) {
                    // u is 0, 0.25 and 0.5 for the three vertices, so a later test can tell from
                    // the value which vertex was copied.
                    const float uv[2] = {0.25f * v, 0.5f};
                    std::memcpy(vb->LockedData + v * vb->Stride + vb->AttributeOffsets[GFXVertexBuffer::kTexCoord0], uv, 8);
                }
            }
            vb->Unlock();
            subset->SetVertexBuffer(vb);
            vb->Release();
        }
        return mesh;
    }
    // The caller owns the returned reference. Flags are set before the material is given to an
    // instance, because the shadow counts are checked right after that.
    GFXMaterial* MakeMaterial(const char* name, uint32_t flags = 0) {
        auto* m = static_cast<GFXMaterial*>(mFactory->CreateNamedResource(Resource::kMaterial, String(name), true));
        m->Flags = flags;
        return m;
    }
    // A buffer of format 3 with one colour per vertex, or of format 7 with one UV per vertex.
    static GFXVertexBuffer* Colours(std::initializer_list<uint32_t> rgba) {
        GFXVertexBuffer* b = nullptr;
        GFXVertexBuffer::Create(3, 0, static_cast<uint32_t>(rgba.size()), b);
        b->Lock(2, 0, 0, 0);
        uint32_t v = 0;
        for (uint32_t c : rgba) {
            // Splits from the high byte down, so 0x11223344 lies in memory as 11 22 33 44 on any
            // machine, with the alpha last.
            const uint8_t bytes[4] = {uint8_t(c >> 24), uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)};
            std::memcpy(b->LockedData + 4 * v++, bytes, 4);
        }
        b->Unlock();
        return b;
    }
    static GFXVertexBuffer* UVs(uint32_t n) {
        GFXVertexBuffer* b = nullptr;
        GFXVertexBuffer::Create(7, 0, n, b);
        b->Lock(2, 0, 0, 0);
        for (uint32_t v = 0; v < n; ++v) {
            // u is a tenth of the vertex number, which differs from the subset's own coordinates
            // at every vertex but the first; v is 0.9 against their 0.5.
            const float uv[2] = {0.1f * v, 0.9f};
            std::memcpy(b->LockedData + 8 * v, uv, 8);
        }
        b->Unlock();
        return b;
    }
    std::string SaveBytes(GFXMeshInstance& instance, bool* result = nullptr) {
        // The counter gives each call its own file, so several saves and loads in one test do not
        // overwrite each other.
        const std::string path = mBase + "instance" + std::to_string(mFiles++) + ".bin";
        File file;
        EXPECT_TRUE(file.OpenForWrite(path.c_str(), true));
        const bool ok = instance.Save(file);
        if (result) *result = ok;
        // Closed before reading back, so that buffered bytes have reached the file.
        file.Close();
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    bool LoadBytes(GFXMeshInstance& instance, const std::string& bytes, uint8_t version) {
        const std::string path = mBase + "input" + std::to_string(mFiles++) + ".bin";
        // The stream is a temporary and closes at the end of this statement, which completes the
        // file before it is opened for reading.
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        File file;
        EXPECT_TRUE(file.OpenForRead(path.c_str(), true, nullptr, false));
        return instance.Load(file, version);
    }
    int mFiles = 0;
};

}  // namespace

TEST_F(GFXMeshInstanceTest, SaveWritesTheRecordAndLoadReadsItBack) {
    GFXMesh* mesh = MakeMesh("box", {1, 1});
    GFXMaterial* red = MakeMaterial("red", GFXMaterial::kFlagVertexColors | GFXMaterial::kFlagCastShadows);
    GFXMaterial* extra = MakeMaterial("extra");
    {
        // Lives in an inner scope so that its references are gone before the test releases the
        // mesh and materials.
        GFXMeshInstance instance;
        instance.SetMesh(mesh);
        instance.InstanceFlags = 0x11223344;
        instance.Opacity = 200;
        instance.SetSubsetMaterial(0, red);
        instance.SetSubsetMaterial(2, extra);  // beyond the mesh's two subsets: cut at save
        // Counts subsets whose material casts shadows: red does, extra does not.
        EXPECT_EQ(instance.CastShadowsSubsetCount, 1);
        GFXVertexBuffer* colours = Colours({0x11223344, 0x55667788, 0x99AABBCC});
        instance.SetSubsetVertexColors(0, colours);
        colours->Release();

        // The record is flags and opacity, then four chunks: mesh name, materials, vertex colours
        // and lightmap UVs.
        LE want;
        want.u32(0x11223344).u8(200);
        want.chunk(LE().str("box"));
        // Each list entry starts with a presence byte: 0xFF is followed by the data, 0x00 stands
        // alone for an empty entry. Two entries remain of the three that were set up.
        want.chunk(LE().u32(2).u8(0xFF).str("red").u8(0x00));
        LE block;  // the colour block: marker, version 1, count, stride, format, data (alpha made opaque)
        // The first colour is in memory as 11 22 33 44; with alpha raised to FF, those four bytes
        // read as a little-endian number are 0xFF332211.
        block.u32(0xFFFFFFFF).u8(1).u32(3).u8(4).u8(3).u32(0xFF332211).u32(0xFF776655).u32(0xFFBBAA99);
        want.chunk(LE().u32(1).u8(0xFF).raw(block.s));
        want.chunk(LE().u32(0));
        bool ok = false;
        EXPECT_EQ(SaveBytes(instance, &ok), want.s);
        EXPECT_TRUE(ok);
        EXPECT_EQ(instance.SubsetMaterials.GetCount(), 2u);
        // Just the test's own reference is left.
        EXPECT_EQ(extra->GetRefCount(), 1u);  // released by the cut

        GFXMeshInstance back;
        // Loading finds the same objects by name, hence the pointer comparisons below. The shadow
        // count is not in the record and has to be worked out again from the loaded material.
        EXPECT_TRUE(LoadBytes(back, want.s, 37));
        EXPECT_EQ(back.GetMesh(), mesh);
        EXPECT_EQ(back.InstanceFlags, 0x11223344u);
        EXPECT_EQ(back.Opacity, 200);
        EXPECT_EQ(back.GetSubsetMaterial(0), red);
        EXPECT_EQ(back.GetSubsetMaterial(1), nullptr);
        EXPECT_EQ(back.CastShadowsSubsetCount, 1);
        ASSERT_NE(back.GetSubsetVertexColors(0), nullptr);
        EXPECT_EQ(back.StateFlags & GFXMeshInstance::kStateVertexColors, GFXMeshInstance::kStateVertexColors);
    }
    mesh->Release();
    red->Release();
    extra->Release();
}

// Only a name without a character is empty: a mesh "b" and a material "M" are saved and found again.
TEST_F(GFXMeshInstanceTest, OneCharacterNamesSaveAndLoadAsAnyOther) {
    GFXMesh* mesh = MakeMesh("b", {1, 1});
    GFXMaterial* m = MakeMaterial("M");
    {
        LogCapture log;
        GFXMeshInstance instance;
        instance.SetMesh(mesh);
        instance.SetSubsetMaterial(0, m);
        LE want;
        want.u32(0).u8(255);
        want.chunk(LE().str("b"));
        // The list holds one entry although the mesh has two subsets: it ends at the last material
        // set.
        want.chunk(LE().u32(1).u8(0xFF).str("M"));
        want.chunk(LE().u32(0)).chunk(LE().u32(0));
        EXPECT_EQ(SaveBytes(instance), want.s);

        GFXMeshInstance back;
        EXPECT_TRUE(LoadBytes(back, want.s, 37));
        EXPECT_EQ(back.GetMesh(), mesh);
        EXPECT_EQ(back.GetSubsetMaterial(0), m);
        // A name mistaken for an empty one would have logged an error here.
        EXPECT_EQ(log.CountLevel('E'), 0u);
    }
    mesh->Release();
    m->Release();
}

TEST_F(GFXMeshInstanceTest, OldVersionsReadTheirFields) {
    // One stored record with the flags and opacity expected after loading it as the given version.
    struct Row {
        uint8_t version;
        LE bytes;
        uint32_t flags;
        uint8_t opacity;
    };
    // Mesh, materials, vertex colours and (read from version 23 on) lightmap UVs.
    auto tail = [](LE b) { return b.chunk(LE().str("")).chunk(LE().u32(0)).chunk(LE().u32(0)).chunk(LE().u32(0)); };
    // Up to version 32 just the bits 0x12 of all-ones flags survive; 33 keeps them all. Version 13
    // has two more bytes after the opacity and 14 has one. Versions 9 and 10 store opacity as a
    // float followed by another float: 0.5 x 255 = 127.5 is cut to 127, 1.5 is held at 255 and -1
    // at 0. Version 8 has no opacity and gets 255. A wrong field length would shift the chunks
    // behind it.
    const Row rows[] = {
        {32, tail(LE().u32(0xFFFFFFFF).u8(9)), 0x12, 9},
        {33, tail(LE().u32(0xFFFFFFFF).u8(9)), 0xFFFFFFFF, 9},
        {13, tail(LE().u32(0x2).u8(7).u8(1).u8(2)), 0x2, 7},
        {14, tail(LE().u32(0x2).u8(7).u8(1)), 0x2, 7},
        {10, tail(LE().u32(0).f32(0.5f).f32(3)), 0, 127},
        {10, tail(LE().u32(0).f32(1.5f).f32(3)), 0, 255},
        {9, tail(LE().u32(0).f32(-1.0f).f32(3)), 0, 0},
        {8, tail(LE().u32(0x10)), 0x10, 255},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(int(row.version));
        // Created anew for each row, so the error counted below comes from this row's load.
        LogCapture log;
        GFXMeshInstance instance;
        EXPECT_TRUE(LoadBytes(instance, row.bytes.s, row.version));
        EXPECT_EQ(instance.InstanceFlags, row.flags);
        EXPECT_EQ(instance.Opacity, row.opacity);
        // The empty name is logged as an error, yet the load as a whole succeeds.
        EXPECT_TRUE(log.Count('E', "Trying to load a mesh instance with empty mesh name") > 0u);
    }
}

TEST_F(GFXMeshInstanceTest, AnInstanceCutOffByTheEndOfTheDataFailsToLoad) {
    // The second row announces a chunk of 12 bytes, a 4-byte length plus 8 characters, but ends
    // after two of them. The third ends cleanly between chunks and must still fail, since version
    // 37 expects a fourth.
    const struct {
        const char* what;
        LE bytes;
    } cuts[] = {
        {"after the opacity", LE().u32(0).u8(9)},
        {"in the mesh name", LE().u32(0).u8(9).u32(12).u32(8).raw("cu")},
        {"before the lightmap UVs", LE().u32(0).u8(9).chunk(LE().str("")).chunk(LE().u32(0)).chunk(LE().u32(0))},
    };
    for (const auto& cut : cuts) {
        SCOPED_TRACE(cut.what);
        GFXMeshInstance instance;
        EXPECT_FALSE(LoadBytes(instance, cut.bytes.s, 37));
        EXPECT_EQ(instance.Opacity, 9);  // what could be read is kept
    }
}

TEST_F(GFXMeshInstanceTest, UnknownNamesAreLoggedAndLeaveNullEntries) {
    LogCapture log;
    GFXMeshInstance instance;
    LE b;
    b.u32(0).u8(255).chunk(LE().str("nomesh"));
    // Three kinds of entry: present with an empty name, present with a name nobody registered, and
    // absent. All three keep their place as null, so later entries would not move to another
    // subset.
    b.chunk(LE().u32(3).u8(0xFF).str("").u8(0xFF).str("nomaterial").u8(0));
    // The block claims 0x7FFFFFFF vertices of 4 bytes, close to 8 GiB, and ends right after its
    // header. The colours are dropped with a log entry, and the load goes on to the next chunk.
    b.chunk(LE().u32(1).u8(0xFF).u32(0xFFFFFFFF).u8(1).u32(0x7FFFFFFF).u8(4).u8(3));  // a hostile count
    b.chunk(LE().u32(0));
    EXPECT_TRUE(LoadBytes(instance, b.s, 37));
    EXPECT_EQ(instance.GetMesh(), nullptr);
    EXPECT_EQ(instance.SubsetMaterials.GetCount(), 3u);
    EXPECT_TRUE(log.Count('E', "Trying to load a mesh instance with unknown mesh name") > 0u);
    EXPECT_TRUE(log.Count('E', "Null material name, discarding it.") > 0u);
    EXPECT_TRUE(log.Count('E', "Invalid material 'nomaterial', discarding it.") > 0u);
    EXPECT_TRUE(log.Count('E', "Could not load mesh instance vertex colors.") > 0u);
    EXPECT_EQ(instance.GetSubsetVertexColors(0), nullptr);
}

TEST_F(GFXMeshInstanceTest, OldVertexColoursTurnTheSharedMaterialToVertexColourMode) {
    GFXMesh* mesh = MakeMesh("tri", {1, 1});
    GFXMaterial* coloured = MakeMaterial("coloured");
    GFXMaterial* lit = MakeMaterial("lit", GFXMaterial::kFlagDynamicLighting);
    // Cleared first, so that the flag found set after loading must come from the load.
    coloured->ClearFlags(Resource::kModified);
    LE colours;
    // 0x80000010 is stored as 10 00 00 80, so the alpha is 0x80 and the later check for 0xFF shows
    // that it was changed.
    colours.u32(0xFFFFFFFF).u8(1).u32(3).u8(4).u8(3).u32(0x80000010).u32(0x80000000).u32(0x80000000);
    LE b;
    b.u32(0).u8(255).chunk(LE().str("tri"));
    b.chunk(LE().u32(2).u8(0xFF).str("coloured").u8(0xFF).str("lit"));
    b.chunk(LE().u32(2).u8(0xFF).raw(colours.s).u8(0xFF).raw(colours.s));
    b.chunk(LE().u32(0));
    {
        GFXMeshInstance instance;
        // Up to this version, vertex colours in the file switch the material itself, which every
        // user of it sees, and mark it as modified. A material with dynamic lighting is left
        // alone.
        EXPECT_TRUE(LoadBytes(instance, b.s, 23));
        EXPECT_TRUE(coloured->Flags & GFXMaterial::kFlagVertexColors);
        EXPECT_FALSE(coloured->Flags & GFXMaterial::kFlagVertexColorMode);
        EXPECT_TRUE(coloured->HasFlags(Resource::kModified));
        EXPECT_FALSE(lit->Flags & GFXMaterial::kFlagVertexColors);
        // The clean-up keeps the colours of the vertex-colour subset (alpha made opaque), drops the other's.
        ASSERT_NE(instance.GetSubsetVertexColors(0), nullptr);
        EXPECT_EQ(instance.GetSubsetVertexColors(0)->Data[3], 0xFF);
        EXPECT_EQ(instance.GetSubsetVertexColors(1), nullptr);
    }
    {
        // The first load changed the shared material, so it is reset before the newer version is
        // tried.
        coloured->Flags = 0;
        GFXMeshInstance instance;
        EXPECT_TRUE(LoadBytes(instance, b.s, 24));  // newer files keep the material as it is
        EXPECT_FALSE(coloured->Flags & GFXMaterial::kFlagVertexColors);
    }
    mesh->Release();
    coloured->Release();
    lit->Release();
}

TEST_F(GFXMeshInstanceTest, OverridesAndMapObjects) {
    GFXMeshInstance instance;
    // Asking for an override creates it: index 3 grows the list to 4 entries, with those before it
    // filled with defaults.
    EXPECT_TRUE(instance.GetSubsetMaterialOverride(3));
    ASSERT_EQ(instance.SubsetOverrides.GetCount(), 4u);
    EXPECT_EQ(instance.StateFlags, GFXMeshInstance::kStateOverrides);
    // Entry 2 was never asked for, so it shows the defaults: scales of 1, and zero for emissive
    // and opacity.
    const auto* o = instance.FindSubsetMaterialOverride(2);
    EXPECT_EQ(o->EffectMap0UVScale.x, 1.0f);
    EXPECT_EQ(o->EffectMap1UVScale.y, 1.0f);
    EXPECT_EQ(o->Emissive, GFXColor(0u));
    EXPECT_EQ(o->Opacity, 0.0f);

    GFXMaterial* map = MakeMaterial("map");
    instance.OverrideSubsetMaterialEffectMap0(1, map, GFXMeshInstance::kMapTexture);
    // One reference is the test's, the other the override's.
    EXPECT_EQ(map->GetRefCount(), 2u);
    EXPECT_EQ(instance.FindSubsetMaterialOverride(1)->EffectMap0Kind, GFXMeshInstance::kMapTexture);
    // A null map resets the kind to none whatever kind is passed, and gives back the reference to
    // the old map.
    instance.OverrideSubsetMaterialEffectMap0(1, nullptr, GFXMeshInstance::kMapTexture);
    EXPECT_EQ(instance.FindSubsetMaterialOverride(1)->EffectMap0Kind, GFXMeshInstance::kMapNone);
    EXPECT_EQ(map->GetRefCount(), 1u);
    instance.OverrideSubsetMaterialEffectMap1(0, map, GFXMeshInstance::kMapPixelMap);
    // Clearing must also release maps still held, here the one in the second slot.
    instance.ClearSubsetMaterialOverrides();
    EXPECT_EQ(map->GetRefCount(), 1u);
    map->Release();

    // The state flag follows the call and not the pointer; the combined-buffer test relies on this
    // to turn lightmapping on without a texture.
    instance.SetLightMapTexture(nullptr);
    EXPECT_TRUE(instance.StateFlags & GFXMeshInstance::kStateLightMap);
}

TEST_F(GFXMeshInstanceTest, SubsetBuffersAreCombinedOnlyWhenNeeded) {
    GFXMesh* mesh = MakeMesh("mix", {1, 9, 1, 2});
    GFXMeshInstance instance;
    instance.SetMesh(mesh);
    GFXVertexBuffer* wrongFormat = UVs(3);
    // Format 7 holds UVs, not colours, so the buffer is turned down and the subset stays without
    // any.
    instance.SetSubsetVertexColors(0, wrongFormat);  // refused
    EXPECT_EQ(instance.GetSubsetVertexColors(0), nullptr);
    // A shorter colour buffer than the subset (a damaged file): only what both hold is copied.
    GFXVertexBuffer* colours = Colours({0x11223344, 0x55667788});
    instance.SetSubsetVertexColors(2, colours);
    instance.SetSubsetVertexColors(3, colours);
    colours->Release();

    struct Row {
        uint32_t subset;
        uint8_t format;  // 0: the subset's own buffer
    };
    // Subset 0 has nothing to add and is drawn from its own buffer. Subset 1 gets a combined one
    // through its format alone, with no colours set, and subsets 2 and 3 because of their colours.
    const Row rows[] = {{0, 0}, {1, 11}, {2, 8}, {3, 13}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.subset);
        GFXVertexBuffer* drawn = instance.GetSubsetVertexBuffer(row.subset);
        if (row.format == 0) {
            EXPECT_EQ(drawn, mesh->GetSubset(row.subset)->VertexBuffer);
        } else {
            ASSERT_NE(drawn, mesh->GetSubset(row.subset)->VertexBuffer);
            EXPECT_EQ(drawn->Format, row.format);
            EXPECT_EQ(drawn->VertexCount, 3u);
        }
    }
    // The mesh has subsets 0 to 3, so index 4 yields null.
    EXPECT_EQ(instance.GetSubsetVertexBuffer(4), nullptr);
    GFXVertexBuffer* c = instance.GetSubsetVertexBuffer(2);
    const int8_t at = c->AttributeOffsets[GFXVertexBuffer::kColor];
    // Vertex 1, first colour byte: 0x55 from 0x55667788, so the copy kept both vertex and byte
    // order.
    EXPECT_EQ(c->Data[c->Stride + at], 0x55);
    EXPECT_EQ(c->Data[2 * c->Stride + at], 0x00);  // the third vertex had no colour
    float uv[2], second[2];
    std::memcpy(uv, c->Data + c->Stride + c->AttributeOffsets[GFXVertexBuffer::kTexCoord0], 8);
    std::memcpy(second, c->Data + c->Stride + c->AttributeOffsets[GFXVertexBuffer::kTexCoord1], 8);
    EXPECT_EQ(uv[0], 0.25f);
    // The subset has no lightmap UVs, so the second set is filled with zeros.
    EXPECT_EQ(second[0], 0.0f);

    // Lightmap UVs reach the second set of a one-set subset.
    GFXVertexBuffer* uvs = UVs(3);
    instance.SetSubsetLightMapUVs(0, uvs);
    uvs->Release();
    // With UVs and the lightmap state both set, subset 0, drawn from its own buffer a moment ago,
    // now needs a combined one.
    instance.SetLightMapTexture(nullptr);
    GFXVertexBuffer* lit = instance.GetSubsetVertexBuffer(0);
    EXPECT_EQ(lit->Format, 8);
    // Sets count from 0, so 1 is the second set, where the lightmap UVs were placed.
    EXPECT_EQ(lit->LightMapUVSet, 1);
    std::memcpy(second, lit->Data + 2 * lit->Stride + lit->AttributeOffsets[GFXVertexBuffer::kTexCoord1], 8);
    // Vertex 2 has u = 0.1 x 2 = 0.2 in the lightmap buffer, against 0.5 in the mesh's own first
    // set.
    EXPECT_FLOAT_EQ(second[0], 0.2f);
    wrongFormat->Release();
    mesh->Release();
}

TEST_F(GFXMeshInstanceTest, CopyDuplicatesColoursAndSharesMaterials) {
    GFXMesh* mesh = MakeMesh("copy", {1});
    GFXMaterial* m = MakeMaterial("m", GFXMaterial::kFlagReceiveShadows);
    GFXMeshInstance a, b;
    a.SetMesh(mesh);
    a.SetSubsetMaterial(0, m);
    a.Opacity = 12;
    GFXVertexBuffer* colours = Colours({1, 2, 3});
    a.SetSubsetVertexColors(0, colours);
    colours->Release();
    // Set on the source to show that overrides stay behind: the copy's list is empty afterwards.
    a.OverrideSubsetMaterialEmissive(0, 0xFF0000FFu);
    EXPECT_FALSE(b.Copy(nullptr));
    EXPECT_TRUE(b.Copy(&a));
    EXPECT_EQ(b.GetMesh(), mesh);
    EXPECT_EQ(b.Opacity, 12);
    EXPECT_EQ(b.GetSubsetMaterial(0), m);
    EXPECT_EQ(b.ReceiveShadowsSubsetCount, 1);
    ASSERT_NE(b.GetSubsetVertexColors(0), nullptr);
    // A separate buffer with equal bytes, 3 vertices of 4 bytes, so changing one instance's
    // colours leaves the other's alone.
    EXPECT_NE(b.GetSubsetVertexColors(0), a.GetSubsetVertexColors(0));
    EXPECT_EQ(std::memcmp(b.GetSubsetVertexColors(0)->Data, a.GetSubsetVertexColors(0)->Data, 12), 0);
    EXPECT_TRUE(b.SubsetOverrides.IsEmpty());
    // Both instances live until the end of the test, so their materials are cleared by hand before
    // the count is checked; one reference left over would show a copy that took too many.
    b.ClearSubsetMaterials();
    a.ClearSubsetMaterials();
    EXPECT_EQ(m->GetRefCount(), 1u);
    m->Release();
    mesh->Release();
}

TEST_F(GFXMeshInstanceTest, AFailedPartMakesTheSaveFail) {
    // A subset without vertices keeps an empty colour buffer, which cannot be written.
    auto* mesh = static_cast<GFXMesh*>(mFactory->CreateNamedResource(Resource::kMesh, String("empty"), true));
    mesh->CreateSubset();
    // The vertex-colour flag matters: the clean-up drops colours of subsets whose material does
    // not use them, and then there would be nothing to fail on.
    GFXMaterial* m = MakeMaterial("vc", GFXMaterial::kFlagVertexColors);
    GFXMeshInstance instance;
    instance.SetMesh(mesh);
    instance.SetSubsetMaterial(0, m);
    GFXVertexBuffer* empty = nullptr;
    GFXVertexBuffer::Create(3, 0, 0, empty);
    instance.SetSubsetVertexColors(0, empty);
    empty->Release();
    LogCapture log;
    // Starts as true, so the false found below must come from Save.
    bool ok = true;
    SaveBytes(instance, &ok);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(log.Count('E', "Could not save mesh instance vertex colors.") > 0u);
    instance.ClearSubsetMaterials();
    m->Release();
    mesh->Release();
}
