// Height-map resources (kind 23): made by the factory, saved and loaded field by field, values appended
// on load, a value count the file cannot hold refused, and a failed write reported with the modified flag
// kept.

#include "TerrainTesting.h"

#include "EngineCore/HighLevel/Terrain/TerrainHeightMap.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

#include <filesystem>

using namespace TerrainTesting;

namespace {

// Drives height-map resources through real files in the test's resource folder. SetUp makes that
// folder, Named asks the factory for a map by name, and FilePath gives the file that Save and Load
// use for that name, so a test can read the written bytes or plant its own file first. The tests
// hold a reference to each map they get and release it themselves.
class HeightMapTest : public TerrainTest {
protected:
    void SetUp() override {
        TerrainTest::SetUp();
        std::filesystem::create_directories(Path("Resources/HeightMaps"));
    }
    ResourceFactory& Resources() { return *Kernel::GetInstance()->GetResourceFactory(); }
    TerrainHeightMap* Named(const char* name) {
        return static_cast<TerrainHeightMap*>(Resources().CreateNamedResource(Resource::kHeightMap, String(name), false));
    }
    std::string FilePath(const char* name) { return Path(std::string("Resources/HeightMaps/") + name + ".hmp"); }
};

TEST_F(HeightMapTest, AFreshMapSavesTwelveBodyBytesAndLoadsBackItsDefaults) {
    TerrainHeightMap* map = Named("Fresh");
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->GetType(), Resource::kHeightMap);
    EXPECT_TRUE(map->HasFlags(Resource::kSavable));
    ASSERT_TRUE(map->Save());
    const auto bytes = FileTesting::ReadBytes(FilePath("Fresh"));
    // Four leading bytes, then the body: 2 + 2 + 2 + 1 + 1 + 4 = 12. The third word is 1 even in a
    // fresh map, and the last four bytes are the value count.
    const std::string expected = Bytes().str("RbX").u8(0).u16(0).u16(0).u16(1).u8(0).u8(0).u32(0).s;
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), expected);
    map->Release();
    auto* loaded = static_cast<TerrainHeightMap*>(Resources().GetResource(Resource::kHeightMap, String("Fresh")));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->Word2, 1);
    EXPECT_EQ(loaded->Values.GetCount(), 0u);
    loaded->Release();
}

TEST_F(HeightMapTest, EveryFieldRoundTripsAndLoadingAppendsTheValues) {
    TerrainHeightMap* map = Named("Hills");
    map->Word0 = 0x1234;
    map->Word1 = 7;
    map->Word2 = 9;
    map->Byte0 = 3;
    map->Byte1 = 250;
    for (float v : {1.5f, -2.0f, 1e9f}) map->Values.Add(v);
    // The fields are written directly, so the flag is set by hand; otherwise the check after Save
    // could pass without Save clearing anything.
    map->SetFlags(Resource::kModified);
    ASSERT_TRUE(map->Save());
    EXPECT_FALSE(map->HasFlags(Resource::kModified));
    TerrainHeightMap* back = Named("Hills");
    back->Values.Add(42.0f);
    ASSERT_TRUE(back->Load());
    EXPECT_EQ(back->Word0, 0x1234);
    EXPECT_EQ(back->Word1, 7);
    EXPECT_EQ(back->Word2, 9);
    EXPECT_EQ(back->Byte0, 3);
    EXPECT_EQ(back->Byte1, 250);
    // One value added before Load plus three from the file. It also shows that back is a separate
    // object from map: a shared one would hold 3 + 1 + 3 = 7.
    ASSERT_EQ(back->Values.GetCount(), 4u);
    EXPECT_EQ(back->Values[0], 42.0f);
    EXPECT_EQ(back->Values[3], 1e9f);
    map->Release();
    back->Release();
}

TEST_F(HeightMapTest, AValueCountPastTheFileIsRefused) {
    // The file holds one float, so 2 is the smallest count too large. 0xFFFFFFFF times 4 bytes
    // wraps to 0xFFFFFFFC in 32 bits.
    for (uint32_t count : {2u, 1000000u, 0xFFFFFFFFu}) {
        const std::string bytes = Bytes().str("RbX").u8(0).u16(5).u16(0).u16(1).u8(0).u8(0).u32(count).f32(1).s;
        FileTesting::WriteBytes(FilePath("Short"), std::vector<uint8_t>(bytes.begin(), bytes.end()));
        TerrainHeightMap* map = Named("Short");
        EXPECT_FALSE(map->Load()) << count;
        // The file says 5 here, so 0 shows that a refused load leaves the field untouched.
        EXPECT_EQ(map->Word0, 0) << count;
        EXPECT_EQ(map->Values.GetCount(), 0u) << count;
        map->Release();
    }
}

TEST_F(HeightMapTest, AFailedWriteAnswersFalseAndKeepsTheModifiedFlag) {
    // A folder where the file should go: the write-out fails.
    std::filesystem::create_directories(FilePath("Blocked"));
    TerrainHeightMap* map = Named("Blocked");
    map->SetFlags(Resource::kModified);
    EXPECT_FALSE(map->Save());
    EXPECT_TRUE(map->HasFlags(Resource::kModified));
    EXPECT_EQ(Count('E', 3, "Could not write file '" + FilePath("Blocked") + "'"), 1u);
    map->Release();
}

}  // namespace
