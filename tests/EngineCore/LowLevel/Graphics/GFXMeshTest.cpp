// Meshes and their subsets: the mesh file in the versions the reader takes, golden bytes of the writer,
// bounding volumes, skeleton names, indices checked against the vertices, and hostile files.

#include <cstring>
#include <random>

#include "EngineCore/LowLevel/Core/CRC32.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "TextureTesting.h"

using namespace TextureTesting;
using TestSupport::LogCapture;

namespace {

// Mesh files field by field, independently of the reader and the writer.
struct MeshBytes : FileBytes<MeshBytes> {
    using FileBytes::FileBytes;
    // A vertex block of format 5 (position, colour): stride 16.
    MeshBytes& Vertices(const std::vector<std::array<float, 3>>& positions) {
        // The count lies 5 bytes into the block, an offset the hostile file test relies on. The
        // stride of 16 is 12 bytes of position plus 4 of colour.
        U32(0xFFFFFFFFu).U8(1).U32(static_cast<uint32_t>(positions.size())).U8(16).U8(5);
        for (const auto& p : positions) V3(p[0], p[1], p[2]).U32(0xFFFFFFFFu);
        return *this;
    }
    // A 16-bit index block.
    MeshBytes& Indices(const std::vector<uint16_t>& indices) {
        // Same head as a vertex block, but the count is followed by a single byte, the index size.
        U32(0xFFFFFFFFu).U8(1).U32(static_cast<uint32_t>(indices.size())).U8(2);
        for (uint16_t i : indices) U16(i);
        return *this;
    }
};

// Its box runs from (0,0,0) to (2,1,0), which puts the centre at (1, 0.5, 0) and the radius at
// sqrt(1 + 0.25), about 1.118.
const std::vector<std::array<float, 3>> kTriangle = {{0, 0, 0}, {2, 0, 0}, {0, 1, 0}};

class GFXMeshTest : public TextureFixture {
protected:
    void WriteMesh(const std::string& name, const Bytes& bytes) { Write("Resources/Meshes/" + name + ".msh", bytes); }
    // Returns null when the mesh cannot be loaded; otherwise the caller must release the result.
    GFXMesh* Load(const std::string& name) {
        return static_cast<GFXMesh*>(mFactory->GetResource(Resource::kMesh, String(name.c_str())));
    }
    Bytes ReadFile(const std::string& relative) {
        // A file that cannot be opened gives empty bytes, so a comparison with expected content
        // fails.
        std::ifstream in(mBase + relative, std::ios::binary);
        return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // A current-version file of one subset with the given indices over kTriangle.
    Bytes OneSubset(const std::vector<uint16_t>& indices, uint32_t meshFlags = 0) {
        // The hostile file test patches this layout by offset: 8 bytes of head, 4 of flags, 16 of
        // sphere and 24 of box, then the subset count at 52. A field added or moved here must be
        // followed there.
        MeshBytes f(9);
        f.U32(meshFlags).V3(1, 0, 0).F32(1).V3(0, 0, 0).V3(2, 1, 0).U32(1);
        // The flags come first, with 0x1 announcing the index block, then the primitive type. The
        // subset's own box closes the record.
        f.U32(0x1).U32(0).Vertices(kTriangle).Indices(indices).V3(0, 0, 0).V3(2, 1, 0);
        return f.b;
    }
};

}  // namespace

TEST_F(GFXMeshTest, SaveWritesVersion9WithFreshVolumes) {
    GFXMesh* mesh = static_cast<GFXMesh*>(mFactory->CreateNamedResource(Resource::kMesh, String("tri"), true));
    ASSERT_NE(mesh, nullptr);
    GFXMeshSubset* subset = mesh->CreateSubset();
    ASSERT_NE(subset, nullptr);
    GFXVertexBuffer* vb = nullptr;
    ASSERT_TRUE(GFXVertexBuffer::Create(5, 0, 3, vb));
    ASSERT_TRUE(vb->Lock(2, 0, 0, 0));
    for (int i = 0; i < 3; ++i) {
        std::memcpy(vb->LockedData + i * 16, kTriangle[i].data(), 12);
        // Four 0xFF bytes make the colour 0xFFFFFFFF that MeshBytes::Vertices writes, as needed
        // for the byte comparison below.
        std::memset(vb->LockedData + i * 16 + 12, 0xFF, 4);
    }
    vb->Unlock();
    subset->SetVertexBuffer(vb);
    vb->Release();
    ASSERT_TRUE(subset->CreateIdentityIndexBuffer());
    // The expected bytes hold 2-byte indices, so the identity list 0, 1, 2 has to be narrowed
    // before saving.
    subset->IndexBuffer->ReduceTo16Bit();
    mesh->SphereRadius = 99.0f;  // stale volumes are replaced
    std::filesystem::create_directories(mBase + "Resources/Meshes");
    ASSERT_TRUE(mesh->Save());
    MeshBytes want(9);
    // The sphere is the one around the box, so the radius of 99 set above must not appear.
    want.U32(0).V3(1, 0.5f, 0).F32(std::sqrt(1.25f)).V3(0, 0, 0).V3(2, 1, 0).U32(1);
    // Flag 0x20 was never set by hand: saving adds it when the triangles have an area, and leaves
    // it out for the degenerate mesh tested further down.
    want.U32(0x1 | 0x20).U32(0).Vertices(kTriangle).Indices({0, 1, 2}).V3(0, 0, 0).V3(2, 1, 0);
    EXPECT_EQ(ReadFile("Resources/Meshes/tri.msh"), want.b);
    mesh->Release();

    GFXMesh* back = Load("tri");
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->GetSubsetCount(), 1u);
    EXPECT_EQ(back->GetSubset(0)->VertexBuffer->VertexCount, 3u);
    EXPECT_EQ(back->GetSubset(0)->IndexBuffer->IndexCount, 3u);
    EXPECT_EQ(back->GetSubset(0)->Flags, 0x21u);
    EXPECT_EQ(back->BoxMax.x, 2.0f);
    EXPECT_FALSE(back->IsModified());
    EXPECT_EQ(back->GetSystemMemorySize(), 32u);
    // 48 bytes of vertices plus 6 bytes of indices, 54 in all.
    EXPECT_EQ(back->GetDeviceMemorySize(), 3u * 16 + 3 * 2);
    back->Release();
}

TEST_F(GFXMeshTest, VolumesComeFromTheVertices) {
    struct Row {
        std::vector<std::array<float, 3>> positions;
        Vector3 center;
        float radius;
    };
    // Two points from x = 0 to 2 give centre 1 and radius 1. A single point has no extent, yet the
    // radius is expected to be 0.01 and not zero.
    const Row rows[] = {{{{0, 0, 0}, {2, 0, 0}}, Vector3(1, 0, 0), 1.0f}, {{{5, 5, 5}}, Vector3(5, 5, 5), 0.01f}};
    int n = 0;
    for (const Row& row : rows) {
        // Version 2: no stored volumes; version 5: a stored sphere that is replaced.
        for (uint8_t version : {2, 5}) {
            MeshBytes f(version);
            f.U32(0);
            // The sphere is in the file only from version 3 on. Its values fit neither row, so a
            // stored sphere left in place would be noticed.
            if (version >= 3) f.V3(7, 7, 7).F32(42);
            // One subset with flags 0 and primitive type 3; with no flag set, the vertex block
            // ends the file.
            f.U32(1).U32(0).U32(3).Vertices(row.positions);
            // Each file gets its own name, so no load can be answered with the mesh of an earlier
            // row.
            const std::string name = "v" + std::to_string(n++);
            WriteMesh(name, f.b);
            GFXMesh* mesh = Load(name);
            ASSERT_NE(mesh, nullptr);
            EXPECT_EQ(mesh->SphereCenter.x, row.center.x);
            EXPECT_EQ(mesh->SphereCenter.z, row.center.z);
            EXPECT_FLOAT_EQ(mesh->SphereRadius, row.radius);
            EXPECT_EQ(mesh->GetSubset(0)->PrimitiveType, 3u);
            // Replacing the volumes while loading must not count as a change to the mesh.
            EXPECT_FALSE(mesh->IsModified());
            mesh->Release();
        }
    }
    // No subsets: zero volumes and the line, the load succeeds.
    WriteMesh("empty", MeshBytes(9).U32(0).V3(1, 1, 1).F32(1).V3(1, 1, 1).V3(1, 1, 1).U32(0).b);
    LogCapture log;
    GFXMesh* empty = Load("empty");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(log.Count('E', "Mesh 'empty' has no subsets"), 1u);
    EXPECT_EQ(empty->SphereRadius, 0.0f);
    EXPECT_EQ(empty->BoxMax.x, 0.0f);
    empty->Release();
}

TEST_F(GFXMeshTest, BuffersWithoutPositionsAreLeftOutOfTheVolumes) {
    // Version 5 files (volumes computed on load) beside a positioned subset: a colour-only buffer (format 3,
    // stride 4) and a texture-only buffer (format 7, stride 8), whose bytes are no positions.
    struct Row {
        const char* name;
        uint8_t stride, format;
        bool withPositioned;
    };
    // The last row has no positions at all, so its box must stay at zero.
    const Row rows[] = {{"colours", 4, 3, true}, {"texcoords", 8, 7, true}, {"onlycolours", 4, 3, false}};
    for (const Row& row : rows) {
        MeshBytes f(5);
        f.U32(0).V3(0, 0, 0).F32(1).U32(row.withPositioned ? 2 : 1);
        if (row.withPositioned) f.U32(0).U32(3).Vertices(kTriangle);
        // Written out by hand because MeshBytes::Vertices always writes stride 16 and format 5.
        // The count of 3 must match the 3 * stride bytes that follow.
        f.U32(0).U32(3).U32(0xFFFFFFFFu).U8(1).U32(3).U8(row.stride).U8(row.format);
        for (uint32_t i = 0; i < 3u * row.stride; ++i) f.U8(0x47);  // would read as 51015.3 as a float
        WriteMesh(row.name, f.b);
        GFXMesh* mesh = Load(row.name);
        ASSERT_NE(mesh, nullptr) << row.name;
        const Vector3 max = row.withPositioned ? Vector3(2, 1, 0) : Vector3();
        EXPECT_EQ(mesh->BoxMax.x, max.x) << row.name;
        EXPECT_EQ(mesh->BoxMax.y, max.y) << row.name;
        EXPECT_EQ(mesh->BoxMin.x, 0.0f) << row.name;
        // With the triangle the radius is about 1.118; a single float read from the filler bytes
        // would push it into the thousands.
        EXPECT_LT(mesh->SphereRadius, 2.0f) << row.name;
        // Saving computes the volumes again, so it has to pass over these buffers just as loading
        // does.
        EXPECT_TRUE(mesh->Save()) << row.name;
        mesh->Release();
    }
}

TEST_F(GFXMeshTest, IndicesPastTheVerticesAreRefused) {
    WriteMesh("inside", OneSubset({0, 1, 2}));
    // With 3 vertices the highest valid index is 2, so 3 is the first one that must be refused.
    WriteMesh("outside", OneSubset({0, 1, 3}));
    GFXMesh* inside = Load("inside");
    ASSERT_NE(inside, nullptr);
    inside->Release();
    LogCapture log;
    EXPECT_EQ(Load("outside"), nullptr);
    EXPECT_EQ(log.Count('E', "Mesh subset indices reach past its 3 vertices"), 1u);
}

TEST_F(GFXMeshTest, OldSubsetRecordsDropWhatTheirVersionLacks) {
    // Version 7 with the tangent flag: no tangent block follows. Version 5 with the joint-map flag: none.
    for (uint8_t version : {5, 7}) {
        MeshBytes f(version);
        // Both flags are set in both versions. In version 5 the file ends after the vertices, so a
        // reader that went by the flags alone would look for data that is not there.
        f.U32(0).V3(0, 0, 0).F32(1).U32(1).U32(0x10 | 0x4).U32(0).Vertices(kTriangle);
        if (version == 7) f.U32(1).U32(0xABCD);  // a joint map by identifier
        const std::string name = "old" + std::to_string(version);
        WriteMesh(name, f.b);
        GFXMesh* mesh = Load(name);
        ASSERT_NE(mesh, nullptr) << int(version);
        GFXMeshSubset* s = mesh->GetSubset(0);
        EXPECT_EQ(s->TangentBuffer, nullptr);
        // The flag has to go together with the absent block, or the subset would claim tangents
        // while TangentBuffer is null.
        EXPECT_EQ(s->Flags & 0x10u, 0u);
        if (version == 5) {
            EXPECT_EQ(s->JointMap.GetCount(), 0u);
            EXPECT_EQ(s->Flags & 0x4u, 0u);
        } else {
            ASSERT_EQ(s->JointMap.GetCount(), 1u);
            EXPECT_EQ(s->JointMap[0].JointID, 0xABCDu);
            // The file gives only the joint's identifier, and 255 is what the index holds when
            // none is stored.
            EXPECT_EQ(s->JointMap[0].JointIndex, 255);
        }
        mesh->Release();
    }
    // Version 6 names its joints: the identifier is the CRC-32 of the name.
    MeshBytes f(6);
    // Same place as the identifier in version 7, but after the count of one joint comes a string.
    f.U32(0).V3(0, 0, 0).F32(1).U32(1).U32(0x4).U32(0).Vertices(kTriangle).U32(1).Str("Hips");
    WriteMesh("named", f.b);
    GFXMesh* named = Load("named");
    ASSERT_NE(named, nullptr);
    ASSERT_EQ(named->GetSubset(0)->JointMap.GetCount(), 1u);
    // The checksum covers the four characters only, without a terminating zero.
    EXPECT_EQ(named->GetSubset(0)->JointMap[0].JointID, CRC32::Compute(4, "Hips"));
    named->Release();
}

TEST_F(GFXMeshTest, SkeletonNames) {
    // The skinned flag makes the reader expect a skeleton name after the last subset.
    Bytes missing = OneSubset({0, 1, 2}, GFXMesh::kFlagSkinned);
    MeshBytes tail(0);
    // The constructor writes the head of a file; clearing it leaves only the name to be appended.
    tail.b.clear();
    tail.Str("Nobody");
    missing.insert(missing.end(), tail.b.begin(), tail.b.end());
    WriteMesh("missing", missing);
    LogCapture log;
    GFXMesh* mesh = Load("missing");
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(log.Count('E', "Could not load skeleton"), 1u);
    // A skeleton that cannot be found does not fail the mesh: it loads without the skinned flag.
    EXPECT_EQ(mesh->Flags & GFXMesh::kFlagSkinned, 0u);
    mesh->Release();
    Bytes unnamed = OneSubset({0, 1, 2}, GFXMesh::kFlagSkinned);
    // Appends a zero where the name's length is expected, which makes the name empty. Unlike a
    // name that cannot be found, this keeps the skinned flag.
    PutU32(unnamed, unnamed.size(), 0);
    WriteMesh("unnamed", unnamed);
    GFXMesh* kept = Load("unnamed");
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->Flags & GFXMesh::kFlagSkinned, GFXMesh::kFlagSkinned);  // skinned, with no skeleton
    EXPECT_EQ(kept->GetSkeleton(), nullptr);
    kept->Release();
}

TEST_F(GFXMeshTest, ADegenerateTriangleClearsTheAreaFlag) {
    GFXMesh* mesh = static_cast<GFXMesh*>(mFactory->CreateNamedResource(Resource::kMesh, String("flat"), true));
    GFXMeshSubset* subset = mesh->CreateSubset();
    GFXVertexBuffer* vb = nullptr;
    ASSERT_TRUE(GFXVertexBuffer::Create(5, 0, 3, vb));  // three equal positions
    subset->SetVertexBuffer(vb);
    vb->Release();
    // The subset has no index buffer, so the check has to take the vertices in their stored order.
    EXPECT_FALSE(subset->CheckTriangleAreas());
    std::filesystem::create_directories(mBase + "Resources/Meshes");
    // A triangle without area does not stop the save; it only keeps flag 0x20 out of the file.
    ASSERT_TRUE(mesh->Save());
    mesh->Release();
    GFXMesh* back = Load("flat");
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->GetSubset(0)->Flags & 0x20u, 0u);
    back->Release();
}

TEST_F(GFXMeshTest, HostileFilesFailCleanly) {
    const Bytes good = OneSubset({0, 1, 2});
    LogCapture quiet;
    std::vector<Bytes> files;
    // Cuts start at 8 so that the head stays whole and the reader gets as far as the content.
    // These files go in first, so the one cut at 8 + n becomes bad<n>, which the last loop depends
    // on.
    for (size_t cut = 8; cut < good.size(); ++cut) files.emplace_back(good.begin(), good.begin() + cut);
    Bytes hugeSubsets = good;
    // Offset 52 is the subset count.
    PutU32(hugeSubsets, 8 + 4 + 16 + 24, 0xFFFFFFFFu);
    files.push_back(hugeSubsets);
    Bytes hugeVertices = good;
    // Offset 69 is the vertex count: 52, then 4 for the subset count, 8 for the subset's flags and
    // primitive type, and 5 into the vertex block.
    PutU32(hugeVertices, 8 + 4 + 16 + 24 + 4 + 8 + 5, 0x7FFFFFFFu);
    files.push_back(hugeVertices);
    Bytes lods = good;
    // Offset 56 holds the flags of the subset.
    PutU32(lods, 8 + 4 + 16 + 24 + 4, 0x1 | 0x2 | 0x4);  // levels and joints announced, a huge count follows
    // Takes off the subset's closing box of two vectors, 24 bytes, so that the count written next
    // directly follows the indices.
    lods.resize(lods.size() - 24);
    PutU32(lods, lods.size(), 0xFFFFFFF0u);
    files.push_back(lods);
    // The fixed seed gives the same 300 files on every run, so a failure can be repeated by its
    // number.
    std::mt19937 random(11);
    for (int i = 0; i < 300; ++i) {
        Bytes noise = good;
        // Changes up to four bytes and spares the 8 bytes of the head, since damage there could
        // end the load before the content is read.
        for (int k = 0; k < 4; ++k) noise[8 + random() % (noise.size() - 8)] = static_cast<uint8_t>(random());
        files.push_back(noise);
    }
    size_t loaded = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string name = "bad" + std::to_string(i);
        WriteMesh(name, files[i]);
        GFXMesh* mesh = Load(name);
        // Either outcome is allowed, because noise may hit something harmless such as a
        // coordinate. A mesh that does load must still have indices that fit its vertices.
        if (!mesh) continue;
        ++loaded;
        for (uint32_t s = 0; s < mesh->GetSubsetCount(); ++s) EXPECT_TRUE(mesh->GetSubset(s)->IndicesFitVertices());
        mesh->Release();
    }
    // Guards against a reader that accepts everything, for which the checks in the loop alone
    // might pass.
    EXPECT_LT(loaded, files.size());
    // Runs over exactly the shortened files, bad0 up to the one that lacks a single byte. A failed
    // load must not leave its name registered in the factory.
    for (size_t cut = 0; cut + 8 < good.size(); ++cut) {
        EXPECT_EQ(mFactory->FindResource(Resource::kMesh, String(("bad" + std::to_string(cut)).c_str())), nullptr);
    }
}
