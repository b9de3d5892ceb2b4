// Pixel maps: the blend modes, points, lines, rectangles and brushes as the pixel store shows them, the
// upload seen on the real GL, the file, and writing the image out through the cache hook.

#include "EngineCore/LowLevel/Graphics/GFXPixelMap.h"

#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/ImageUtils.h"
#include "../TextureTesting.h"

using namespace TextureTesting;
using TestSupport::LogCapture;

namespace {

class GFXPixelMapTest : public TextureFixture {
protected:
    GFXPixelMap* Make(uint16_t width, uint16_t height) {
        Resource* made = mFactory->CreateResource(Resource::kPixelMap);
        EXPECT_NE(made, nullptr);
        GFXPixelMap* map = static_cast<GFXPixelMap*>(made);
        EXPECT_TRUE(map->SetSize(width, height));
        return map;
    }
    // The pixels of a map as rows of characters: '.' for 0, 'F' for the fill, 'P' for the pen, '?' otherwise.
    static std::vector<std::string> Picture(GFXPixelMap* map, uint32_t fill, uint32_t pen) {
        std::vector<std::string> rows;
        for (uint16_t y = 0; y < map->GetHeight(); ++y) {
            std::string row;
            for (uint16_t x = 0; x < map->GetWidth(); ++x) {
                const uint32_t v = map->GetPixel(x, y).Value;
                row += v == 0 ? '.' : v == fill ? 'F' : v == pen ? 'P' : '?';
            }
            rows.push_back(row);
        }
        return rows;
    }
    static bool WriteHook(const String& path, const Buffer& bytes, void* user) {
        auto* written = static_cast<std::vector<std::pair<std::string, Bytes>>*>(user);
        written->push_back({path.GetBuffer(), Bytes(bytes.GetData(), bytes.GetData() + bytes.GetDataSize())});
        return true;
    }
};

}  // namespace

TEST_F(GFXPixelMapTest, WritePixelBlendsByMode) {
    struct Case {
        const char* what;
        uint8_t mode;
        uint32_t stored, incoming, expected;
    };
    const Case cases[] = {
        {"decal mixes by the incoming alpha and keeps the stored one", 0, 0xFF0000C8, 0x00000080, 0x7F0000C8},
        {"decal with alpha 0 changes nothing", 0, 0x11223344, 0xFFFFFF00, 0x11223344},
        {"decal with alpha 255 replaces the colour only", 0, 0x11223344, 0xAABBCCFF, 0xAABBCC44},
        {"replace stores a transparent colour", 1, 0x11223344, 0xAABBCC00, 0xAABBCC00},
        {"modulate multiplies every channel", 2, 0xFF80FF40, 0x80FFFFFF, 0x8080FF40},
        {"add saturates", 3, 0xC8000010, 0x64000010, 0xFF000020},
        {"an unknown mode writes nothing", 9, 0x11223344, 0xAABBCCFF, 0x11223344},
    };
    GFXPixelMap* map = Make(2, 1);
    for (const Case& c : cases) {
        map->SetPixel(0, 0, c.stored);
        map->BlendMode = c.mode;
        map->WritePixel(0, c.incoming);
        EXPECT_EQ(map->GetPixel(0, 0).Value, c.expected) << c.what;
    }
    map->WritePixel(2, 0xFFFFFFFF);  // past the image: nothing
    map->Release();
}

TEST_F(GFXPixelMapTest, PointsLinesAndRectanglesLandOnThesePixels) {
    GFXPixelMap* map = Make(8, 4);
    map->BlendMode = GFXPixelMap::kBlendModeReplace;
    const uint32_t pen = 0xFF0000FF, fill = 0x00FF00FF;
    map->PenColor = pen;
    map->FillColor = fill;
    map->DrawLine(0, 0, 3, 1);
    EXPECT_EQ(Picture(map, fill, pen), (std::vector<std::string>{"PP......", "..PP....", "........", "........"}));
    map->DrawPoint(1000, 1000);  // clamped to the last pixel
    EXPECT_EQ(map->GetPixel(7, 3).Value, pen);
    map->SetSize(8, 4);
    map->FillMode = GFXPixelMap::kFillModeSolid;
    map->DrawRectangle(4, 3, 1, 1);  // any corner order; the border is written after the fill
    EXPECT_EQ(Picture(map, fill, pen), (std::vector<std::string>{"........", ".PPPP...", ".PFFP...", ".PPPP..."}));
    map->PenMode = GFXPixelMap::kPenModeNone;
    map->DrawRectangle(0, 0, 100, 0);
    EXPECT_EQ(Picture(map, fill, pen)[0], "FFFFFFFF");
    map->Release();
}

TEST_F(GFXPixelMapTest, BrushesStampClipTintAndTile) {
    GFXPixelMap* map = Make(4, 4);
    map->BlendMode = GFXPixelMap::kBlendModeReplace;
    map->SetPixel(0, 0, 0x10203040);
    map->SetPixel(1, 0, 0x50607080);
    EXPECT_FALSE(map->CreateBrushFromRectangle(String(), 0, 0, 1, 0));
    ASSERT_TRUE(map->CreateBrushFromRectangle(String("b"), 1, 0, 0, 0));
    GFXPixelMap::Brush* brush = map->GetBrush(String("b"));
    ASSERT_NE(brush, nullptr);
    EXPECT_EQ(brush->Width, 2);
    EXPECT_EQ(brush->Height, 1);
    map->SetBrushOrigin(String("b"), 9, 9);
    EXPECT_EQ(brush->OriginX, 1);
    EXPECT_EQ(brush->OriginY, 0);
    map->SetSize(4, 4);
    map->Upload();
    // Pen brush at (0, 2): the origin pixel lands there, the pixel left of it falls outside.
    map->PenMode = GFXPixelMap::kPenModeBrush;
    map->PenBrush = "b";
    map->DrawPoint(0, 2);
    EXPECT_EQ(map->GetPixel(0, 2).Value, 0x50607080u);
    EXPECT_EQ(map->GetPixel(1, 2).Value, 0u);
    EXPECT_TRUE(map->IsDirty());
    EXPECT_EQ(map->GetDirtyRectangle()[0], 0);
    EXPECT_EQ(map->GetDirtyRectangle()[2], 1);
    // Far beyond the right edge the brush's first column still lands on the last column, tinted by the pen.
    map->PenColor = 0x808080FF;
    map->DrawPoint(60000, 1);
    EXPECT_EQ(map->GetPixel(3, 1).Value, 0x08101840u);
    // The fill brush tiles from the origin, always tinted by the fill colour (white keeps it).
    map->PenMode = GFXPixelMap::kPenModeNone;
    map->FillMode = GFXPixelMap::kFillModeBrush;
    map->FillBrush = "b";
    map->DrawRectangle(0, 3, 3, 3);
    EXPECT_EQ(map->GetPixel(0, 3).Value, 0x50607080u);
    EXPECT_EQ(map->GetPixel(1, 3).Value, 0x10203040u);
    EXPECT_EQ(map->GetPixel(2, 3).Value, 0x50607080u);
    // A missing brush draws nothing; a destroyed one is gone.
    map->FillBrush = "none";
    map->SetPixel(0, 3, 0);
    map->DrawRectangle(0, 3, 0, 3);
    EXPECT_EQ(map->GetPixel(0, 3).Value, 0u);
    map->DestroyBrush(String("b"));
    map->DestroyBrush(String("b"));
    EXPECT_EQ(map->GetBrushCount(), 0u);
    map->Release();
}

TEST_F(GFXPixelMapTest, UploadShowsTheImageOnceAndClearsTheDirtyArea) {
    GFXPixelMap* map = Make(2, 2);
    ASSERT_TRUE(map->IsLocked());
    EXPECT_TRUE(map->IsDirty());
    map->BlendMode = GFXPixelMap::kBlendModeReplace;
    map->SetPixel(0, 0, 0xFF0000FF);
    map->SetPixel(1, 0, 0x00FF00FF);
    map->SetPixel(0, 1, 0x0000FFFF);
    map->SetPixel(1, 1, 0xFFFFFFFF);
    map->Upload();
    EXPECT_FALSE(map->IsDirty());
    Draw(map->GetTexture()->DeviceTexture);
    // Row 0 is the first row of the texture, at the bottom.
    EXPECT_TRUE(Near(Probe(0.25f, 0.25f), 255, 0, 0));
    EXPECT_TRUE(Near(Probe(0.75f, 0.25f), 0, 255, 0));
    EXPECT_TRUE(Near(Probe(0.25f, 0.75f), 0, 0, 255));
    // Without a dirty area nothing is sent: the texture keeps the old image.
    map->WritePixel(0, 0x000000FF);  // writes the store without marking it dirty
    map->Upload();
    Draw(map->GetTexture()->DeviceTexture);
    EXPECT_TRUE(Near(Probe(0.25f, 0.25f), 255, 0, 0));
    map->Release();
}

TEST_F(GFXPixelMapTest, TheFileKeepsTheWordAndTheSize) {
    GFXPixelMap* map = static_cast<GFXPixelMap*>(mFactory->CreateNamedResource(Resource::kPixelMap, String("p"), true));
    ASSERT_NE(map, nullptr);
    ASSERT_TRUE(map->SetSize(64, 32));
    map->StoredWord = 0x01020304;
    std::filesystem::create_directories(mBase + "Resources/PixelMaps");
    ASSERT_TRUE(map->Save());
    const Bytes expected{3, 0, 0, 0, 'R', 'b', 'X', 1, 4, 3, 2, 1, 64, 0, 32, 0};
    std::ifstream in(mBase + "Resources/PixelMaps/p.pmp", std::ios::binary);
    EXPECT_EQ(Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), expected);
    map->Release();
    GFXPixelMap* loaded = static_cast<GFXPixelMap*>(mFactory->GetResource(Resource::kPixelMap, String("p")));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->StoredWord, 0x01020304u);
    EXPECT_EQ(loaded->GetWidth(), 64);
    EXPECT_TRUE(loaded->IsLocked());
    loaded->Release();
    Write("Resources/PixelMaps/cut.pmp", Bytes{3, 0, 0, 0, 'R', 'b', 'X', 1, 1, 2});
    Bytes huge = expected;
    huge[12] = huge[13] = huge[14] = huge[15] = 0xFF;  // 65535 x 65535
    Write("Resources/PixelMaps/huge.pmp", huge);
    LogCapture log;
    EXPECT_EQ(mFactory->GetResource(Resource::kPixelMap, String("cut")), nullptr);
    EXPECT_EQ(log.Count('E', "Bad pixel map file 'cut'"), 1u);
    EXPECT_EQ(mFactory->GetResource(Resource::kPixelMap, String("huge")), nullptr);
    EXPECT_EQ(log.Count('E', "Pixel map 'huge' of 65535 x 65535 pixels is larger than 16777216 pixels: refused"), 1u);
}

TEST_F(GFXPixelMapTest, SaveToTextureWritesTheImageAndReloadsTheTexture) {
    std::vector<std::pair<std::string, Bytes>> written;
    LogCapture quiet;
    Kernel::GetInstance()->SetCacheWriteFileCallback(&WriteHook, &written);
    GFXPixelMap* map = Make(4, 4);
    map->BlendMode = GFXPixelMap::kBlendModeReplace;
    map->FillMode = GFXPixelMap::kFillModeSolid;
    map->FillColor = 0x204060FF;
    map->PenMode = GFXPixelMap::kPenModeNone;
    map->DrawRectangle(0, 0, 3, 3);
    ASSERT_TRUE(map->SaveToTexture(String("shot")));
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].first, "Resources/Textures/shot.tga");
    // A TGA of B, G, R, A run-length packets: 4 x 4 pixels, 32 bits.
    const Bytes& tga = written[0].second;
    ASSERT_GT(tga.size(), 22u);
    EXPECT_EQ(tga[2], 10);
    EXPECT_EQ(tga[16], 32);
    EXPECT_EQ(Bytes(tga.begin() + 19, tga.begin() + 23), (Bytes{0x60, 0x40, 0x20, 0xFF}));
    EXPECT_FALSE(map->IsDirty());  // the encoders upload
    // An upper-case JPG extension writes a JPEG and reloads a loaded texture named without it.
    WriteTexture("photo.tga", tga);
    GFXTexture* photo = Get("photo");
    ASSERT_NE(photo, nullptr);
    ASSERT_TRUE(map->SaveToTexture(String("photo.JPG")));
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[1].first, "Resources/Textures/photo.JPG");
    EXPECT_EQ(Bytes(written[1].second.begin(), written[1].second.begin() + 2), (Bytes{0xFF, 0xD8}));
    EXPECT_NE(photo->DeviceTexture, 0u);
    photo->Release();
    EXPECT_FALSE(map->SaveToTexture(String("x.png")));
    EXPECT_EQ(written.size(), 2u);
    Kernel::GetInstance()->SetCacheWriteFileCallback(nullptr, nullptr);
    EXPECT_FALSE(map->SaveToTexture(String("shot")));
    map->Release();
}

TEST_F(GFXPixelMapTest, BrushesComeFromTextureImages) {
    Bytes pixels{10, 20, 30, 40, 50, 60};  // 2 x 1, R, G, B
    Bytes tga(18 + 6 + 16, 0);
    uint32_t size = 0;
    EXPECT_TRUE(ImageUtils::WriteTGA(2, 1, 3, pixels.data(), tga.data(), size, false, false));
    tga.resize(size);
    WriteTexture("stamp.tga", tga);
    GFXPixelMap* map = Make(4, 4);
    ASSERT_TRUE(map->CreateBrushFromTexture(String("s"), String("stamp")));
    GFXPixelMap::Brush* brush = map->GetBrush(String("s"));
    ASSERT_NE(brush, nullptr);
    ASSERT_EQ(brush->Width, 2);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(brush->Pixels.GetData());
    EXPECT_EQ(Bytes(bytes, bytes + 8), (Bytes{10, 20, 30, 255, 40, 50, 60, 255}));
    EXPECT_FALSE(map->CreateBrushFromTexture(String("t"), String("missing")));
    EXPECT_FALSE(map->CreateBrushFromTexture(String("t"), String("../stamp")));
    // Hostile images give no brush.
    WriteTexture("cut.tga", Bytes(tga.begin(), tga.begin() + 20));
    EXPECT_FALSE(map->CreateBrushFromTexture(String("t"), String("cut")));
    Bytes noise(200);
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>(i * 37 + 11);
    WriteTexture("noise.jpg", noise);
    EXPECT_FALSE(map->CreateBrushFromTexture(String("t"), String("noise")));
    EXPECT_EQ(map->GetBrushCount(), 1u);
    map->Release();
}

namespace {

uint32_t g_bigBlocks = 0;
bool CountBigBlocks(uint32_t size) {
    if (size >= (1u << 20)) ++g_bigBlocks;
    return true;
}

}  // namespace

TEST_F(GFXPixelMapTest, AStoredSizeTakesItsPixelStoreInOneBlock) {
    // The smallest file that asks for a large map: the header, the word and 4096 x 4096. Growing the store
    // towards that size step by step would copy it thousands of times.
    Write("Resources/PixelMaps/large.pmp", Bytes{3, 0, 0, 0, 'R', 'b', 'X', 1, 0, 0, 0, 0, 0, 0x10, 0, 0x10});
    g_bigBlocks = 0;
    Memory::SetAllocHook(&CountBigBlocks);
    GFXPixelMap* map = static_cast<GFXPixelMap*>(mFactory->GetResource(Resource::kPixelMap, String("large")));
    Memory::SetAllocHook(nullptr);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->GetWidth(), 4096);
    EXPECT_EQ(map->GetHeight(), 4096);
    // The pixel store, and whatever the texture keeps for its own upload.
    EXPECT_LE(g_bigBlocks, 3u);
    map->Release();

    // A size the memory cannot hold fails with the out-of-memory line and leaves an empty map.
    Resource* made = mFactory->CreateResource(Resource::kPixelMap);
    ASSERT_NE(made, nullptr);
    GFXPixelMap* refused = static_cast<GFXPixelMap*>(made);
    LogCapture log;
    Memory::SetAllocHook([](uint32_t size) { return size < (1u << 20); });
    EXPECT_FALSE(refused->SetSize(1024, 1024));
    Memory::SetAllocHook(nullptr);
    EXPECT_EQ(log.Count('W', "Not enougth memory to allocate pixel map."), 1u);
    EXPECT_EQ(refused->GetWidth(), 0);
    refused->Release();
}
