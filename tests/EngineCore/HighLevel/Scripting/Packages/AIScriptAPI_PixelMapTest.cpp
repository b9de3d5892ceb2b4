// The pixelmap package on a real pixel map (its texture on the headless GL): the argument conversions,
// exact pixels of lines and blended rectangles, brushes, uploads, and names that stay inside their folder.

#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Graphics/GFXPixelMap.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "support/FileTesting.h"
#include "support/LogCapture.h"
#include "support/ScriptPackageFixture.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

using namespace EngineCore;

namespace {

// Paints on a small pixel map through Lua calls and compares the result with the map's own fields
// and with pixels read back through the script. SetUp creates the map under the name Canvas and
// leaves its handle in the Lua global h, which the tests share. Drawing changes the map's memory
// and marks it dirty until an unlock uploads it. Saves end in a callback that records the path, so
// no file is written. With 8 pixels a side, Painted can afford to read all 64 of them, one script
// call at a time.
constexpr uint16_t kSide = 8;

// At file scope because the callback is a plain function without access to the fixture; SetUp
// empties it for every test.
std::vector<std::string> g_cacheWrites;

// Returning true reports the write as done, so a save succeeds with nothing but its path recorded.
bool OnWriteCacheFile(const String& path, const Buffer&, void*) {
    g_cacheWrites.push_back(path.GetBuffer());
    return true;
}

class PixelMapPackage : public TestSupport::ScriptPackageFixture {
protected:
    void SetUp() override {
        TestSupport::ScriptPackageFixture::SetUp();
        InitGraphics();
        // An ASSERT that fails inside InitGraphics leaves only that function, so the failure has
        // to be checked here before graphics are used.
        if (HasFatalFailure()) return;
        // The fixture keeps this reference until TearDown, apart from the handle that scripts use.
        map = static_cast<GFXPixelMap*>(
            Kernel::GetInstance()->GetResourceFactory()->CreateNamedResource(Resource::kPixelMap, String("Canvas"), true));
        ASSERT_NE(map, nullptr);
        ASSERT_TRUE(map->SetSize(kSide, kSide));
        ASSERT_TRUE(Run("h = pixelmap.getResourceHandle('Canvas')"));
        g_cacheWrites.clear();
    }
    void TearDown() override {
        // The callback is taken off the kernel, which is shared, so that it does not stay set
        // after a test that installed it.
        Kernel::GetInstance()->SetCacheWriteFileCallback(nullptr, nullptr);
        // The map is null if SetUp stopped early.
        if (map) map->Release();
        map = nullptr;
        TestSupport::ScriptPackageFixture::TearDown();
    }

    // Joins the returned channels with commas, in the order red, green, blue, alpha, so a test can
    // compare a pixel with one string.
    std::string Pixel(uint32_t x, uint32_t y) {
        std::string text;
        for (const TestSupport::ScriptValue& v : Call("pixelmap.getPixel(h, " + std::to_string(x) + ", " + std::to_string(y) + ")"))
            text += (text.empty() ? "" : ",") + v.Describe();
        return text;
    }

    // Every pixel that is not 0, 0, 0, 0, with its colour.
    std::vector<std::pair<std::pair<uint32_t, uint32_t>, std::string>> Painted() {
        std::vector<std::pair<std::pair<uint32_t, uint32_t>, std::string>> painted;
        for (uint32_t y = 0; y < kSide; ++y)
            for (uint32_t x = 0; x < kSide; ++x)
                if (Pixel(x, y) != "0,0,0,0") painted.push_back({{x, y}, Pixel(x, y)});
        return painted;
    }

    GFXPixelMap* map = nullptr;
};

TEST_F(PixelMapPackage, HandlesSizesAndTheNewMapsState) {
    EXPECT_NE(Value("h").Describe(), "nil");
    EXPECT_EQ(Value("pixelmap.getResourceHandle('Missing')").Describe(), "nil");
    EXPECT_EQ(Value("pixelmap.getResourceHandle(nil)").Describe(), "nil");
    EXPECT_EQ(Number("pixelmap.getWidth(h)"), kSide);
    EXPECT_EQ(Number("pixelmap.getHeight(h)"), kSide);
    EXPECT_EQ(Value("pixelmap.lock(h)").Describe(), "true");
    EXPECT_EQ(map->PenMode, GFXPixelMap::kPenModeSolid);
    EXPECT_EQ(map->FillMode, GFXPixelMap::kFillModeNone);
    EXPECT_EQ(map->BlendMode, GFXPixelMap::kBlendModeDecal);
    // Modes keep their low byte whatever the value.
    ASSERT_TRUE(Run("pixelmap.setPenMode(h, 258) pixelmap.setFillMode(h, pixelmap.kFillModeSolid) "
                    "pixelmap.setBlendMode(h, -4)"));
    // 258 is 0x102 and keeps 2. The -4 becomes 0 before the byte is cut; its own low byte would
    // have been 252.
    EXPECT_EQ(map->PenMode, 2);
    EXPECT_EQ(map->FillMode, 1);
    EXPECT_EQ(map->BlendMode, 0);
    ASSERT_TRUE(Run("pixelmap.setPenColor(h, 256, 300, -1, 255.9) pixelmap.setFillColor(h, 1, 2, 3, 4)"));
    // Red is the highest byte. 256 wraps to 0x00, 300 is 0x12C and keeps 0x2C, -1 becomes 0, and
    // 255.9 loses its fraction and gives 0xFF.
    EXPECT_EQ(map->PenColor.Value, 0x002C00FFu);
    EXPECT_EQ(map->FillColor.Value, 0x01020304u);
    ASSERT_TRUE(Run("pixelmap.setPenBrush(h, 'a') pixelmap.setFillBrush(h, nil)"));
    // The brush name is stored as text although no brush 'a' exists; nil leaves the name empty.
    EXPECT_STREQ(map->PenBrush.GetBuffer(), "a");
    EXPECT_TRUE(map->FillBrush.IsEmpty());
}

TEST_F(PixelMapPackage, AFileAskingMoreThan4096By4096PixelsIsRefused) {
    struct Row {
        const char* name;
        uint16_t width, height;
        bool loads;
    };
    // The limit counts pixels, not sides: 4096 x 4096 is exactly 16777216 and still loads, while
    // 2048 x 16384 is twice that although one side is short.
    const Row rows[] = {{"Square", 2048, 2048, true},
                       {"Largest", 4096, 4096, true},
                       {"Tall", 2048, 16384, false},
                       {"Widest", 65535, 65535, false}};
    FileTesting::TempFolder folder;
    Kernel::GetInstance()->SetBasePath(String(folder.Path().c_str()));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The length 12 is passed because the header holds zero bytes, which would otherwise end
        // the string. Width and height follow with the low byte first: 4096, or 0x1000, is written
        // as 00 10.
        const std::string bytes = std::string("\3\0\0\0RbX\1\0\0\0\0", 12) + char(row.width & 0xFF) + char(row.width >> 8) +
                                  char(row.height & 0xFF) + char(row.height >> 8);
        // The folder, the name and the .pmp ending form the path under the base path where the
        // factory looks for a pixel map.
        FileTesting::WriteBytes(folder / ("Resources/PixelMaps/" + std::string(row.name) + ".pmp"), FileTesting::Bytes(bytes));
        TestSupport::LogCapture log;
        Resource* loaded = Kernel::GetInstance()->GetResourceFactory()->GetResource(Resource::kPixelMap, String(row.name));
        EXPECT_EQ(loaded != nullptr, row.loads);
        if (loaded) loaded->Release();
        const std::string refused = "Pixel map '" + std::string(row.name) + "' of " + std::to_string(row.width) + " x " +
                                    std::to_string(row.height) + " pixels is larger than 16777216 pixels: refused";
        EXPECT_EQ(log.Count('E', refused), row.loads ? 0u : 1u);
    }
    // The base path is moved off the temporary folder while that folder still exists; it goes at
    // the end of the test.
    Kernel::GetInstance()->SetBasePath(String());
}

TEST_F(PixelMapPackage, SetPixelIgnoresTheBlendModeAndLimitsCoordinates) {
    struct Case {
        const char* set;
        uint32_t x, y;
        const char* expected;
    };
    // Coordinates are converted first and limited after: 65536 + 3 wraps to 3, 9000 ends at the
    // last row 7, and 2.9 loses its fraction. Colours wrap instead, so 260 is stored as 4.
    const Case cases[] = {
        {"pixelmap.setPixel(h, 0, 0, 255, 0, 0, 128)", 0, 0, "255,0,0,128"},
        {"pixelmap.setPixel(h, 8, 2, 1, 2, 3, 4)", 7, 2, "1,2,3,4"},           // x = width: the last column
        {"pixelmap.setPixel(h, -3, 9000, 5, 6, 7, 8)", 0, 7, "5,6,7,8"},       // negative: column 0
        {"pixelmap.setPixel(h, 65536 + 3, 1, 9, 9, 9, 9)", 3, 1, "9,9,9,9"},   // low 16 bits
        {"pixelmap.setPixel(h, 2.9, 0 / 0, 260, 0, 0, 255)", 2, 0, "4,0,0,255"},  // NaN gives 0
    };
    ASSERT_TRUE(Run("pixelmap.setBlendMode(h, 3)"));
    for (const Case& c : cases) {
        ASSERT_TRUE(Run(c.set)) << lastError;
        EXPECT_EQ(Pixel(c.x, c.y), c.expected) << c.set;
    }
    // Reading limits its coordinates in the same way: (100, 100) is the last pixel (7, 7).
    EXPECT_EQ(Pixel(100, 100), Pixel(7, 7));
}

TEST_F(PixelMapPackage, DrawLineWritesExactlyItsPixels) {
    ASSERT_TRUE(Run("pixelmap.setPenColor(h, 9, 8, 7, 255) pixelmap.drawLine(h, 0, 0, 3, 1)"));
    const auto painted = Painted();
    std::set<std::pair<uint32_t, uint32_t>> at;
    for (const auto& p : painted) {
        at.insert(p.first);
        // Decal with alpha 255 copies red, green and blue and keeps the pixel's alpha.
        EXPECT_EQ(p.second, "9,8,7,0");
    }
    // One pixel for each column from 0 to 3, with the step down to row 1 in the middle, between
    // columns 1 and 2.
    EXPECT_EQ(at, (std::set<std::pair<uint32_t, uint32_t>>{{0, 0}, {1, 0}, {2, 1}, {3, 1}}));

    // A pen of alpha 0 leaves the map; a solid point ignores the blend mode.
    ASSERT_TRUE(Run("pixelmap.setPenColor(h, 50, 50, 50, 0) pixelmap.drawLine(h, 0, 5, 7, 5)"));
    EXPECT_EQ(Pixel(3, 5), "0,0,0,0");
    // The same pen that left no mark as a line writes all four channels as a point, its alpha of 0
    // included.
    ASSERT_TRUE(Run("pixelmap.drawPoint(h, 3, 5)"));
    EXPECT_EQ(Pixel(3, 5), "50,50,50,0");
}

TEST_F(PixelMapPackage, AnAddedRectangleOutlineCountsTwiceAtItsCorners) {
    // Blend mode 3 adds, so a pixel that is drawn twice shows twice the pen's colour. The
    // horizontal and the vertical edges both include the corners.
    ASSERT_TRUE(Run("pixelmap.setBlendMode(h, 3) pixelmap.setPenColor(h, 10, 20, 30, 40) "
                    "pixelmap.drawRectangle(h, 1, 1, 4, 3)"));
    const std::set<std::pair<uint32_t, uint32_t>> corners = {{1, 1}, {4, 1}, {1, 3}, {4, 3}};
    const std::set<std::pair<uint32_t, uint32_t>> edges = {{2, 1}, {3, 1}, {2, 3}, {3, 3}, {1, 2}, {4, 2}};
    const auto painted = Painted();
    // The loop below only judges pixels that were painted; the count of 4 + 6 catches one that is
    // missing.
    EXPECT_EQ(painted.size(), corners.size() + edges.size());
    for (const auto& p : painted) {
        if (corners.count(p.first)) EXPECT_EQ(p.second, "20,40,60,80") << p.first.first << "," << p.first.second;
        else if (edges.count(p.first)) EXPECT_EQ(p.second, "10,20,30,40") << p.first.first << "," << p.first.second;
        else ADD_FAILURE() << "painted " << p.first.first << "," << p.first.second;
    }
    // The corners given the other way round draw the same (again added).
    ASSERT_TRUE(Run("pixelmap.drawRectangle(h, 4, 3, 1, 1)"));
    // The second outline adds another 20, 40, 60 and 80 to the corner. The inside stays empty
    // because a new map has no fill.
    EXPECT_EQ(Pixel(1, 1), "40,80,120,160");
    EXPECT_EQ(Pixel(2, 2), "0,0,0,0");
}

TEST_F(PixelMapPackage, Brushes) {
    // The only pixel of the coming brush that is not zero, so a tile's position can be told from
    // one pixel.
    ASSERT_TRUE(Run("pixelmap.setPixel(h, 1, 0, 7, 7, 7, 7)"));
    EXPECT_EQ(Value("pixelmap.createBrushFromRectangle(h, 'b', 0, 0, 1, 1)").Describe(), "true");
    EXPECT_EQ(Value("pixelmap.createBrushFromRectangle(h, '', 0, 0, 1, 1)").Describe(), "false");
    EXPECT_EQ(Number("pixelmap.getBrushCount(h)"), 1);
    // Both corners belong to the rectangle: 0 to 1 is 2 pixels.
    EXPECT_EQ(Number("pixelmap.getBrushWidth(h, 'b')"), 2);
    EXPECT_EQ(Number("pixelmap.getBrushHeight(h, 'b')"), 2);
    auto origin = [&] {
        std::string text;
        for (const auto& v : Call("pixelmap.getBrushOrigin(h, 'b')")) text += (text.empty() ? "" : ",") + v.Describe();
        return text;
    };
    EXPECT_EQ(origin(), "0,0");
    ASSERT_TRUE(Run("pixelmap.setBrushOrigin(h, 'b', 10, 10)"));
    // An origin outside the brush is limited to its last pixel, here from (10, 10) to (1, 1).
    EXPECT_EQ(origin(), "1,1");
    // A brush fill tiles from the map's corner: pixel (0, 0) gets brush pixel (1, 0) with origin (1, 0).
    ASSERT_TRUE(Run("pixelmap.setBrushOrigin(h, 'b', 1, 0) pixelmap.setFillBrush(h, 'b') "
                    "pixelmap.setFillMode(h, pixelmap.kFillModeBrush) pixelmap.setPenMode(h, pixelmap.kPenModeNone) "
                    "pixelmap.setBlendMode(h, pixelmap.kBlendModeReplace) pixelmap.drawRectangle(h, 0, 4, 3, 7)"));
    // Column 0 plus origin 1 gives brush column 1, and row 4 is brush row 0 in a brush of height
    // 2: the painted pixel. One column on, 1 + 1 wraps to brush column 0, which is empty. The pen
    // is off so that no outline covers the tiles.
    EXPECT_EQ(Pixel(0, 4), "7,7,7,7");
    EXPECT_EQ(Pixel(1, 4), "0,0,0,0");

    // Destroying a brush that does not exist changes nothing and does not stop the chunk.
    ASSERT_TRUE(Run("pixelmap.destroyBrush(h, 'b') pixelmap.destroyBrush(h, 'none')"));
    EXPECT_EQ(Number("pixelmap.getBrushCount(h)"), 0);
    EXPECT_EQ(Value("pixelmap.getBrushWidth(h, 'b')").Describe(), "nil");
    // The origin of a missing brush still comes as two values, so a script that assigns two
    // variables keeps working.
    EXPECT_EQ(Call("pixelmap.getBrushOrigin(h, 'b')").size(), 2u);
}

TEST_F(PixelMapPackage, UnlockUploadsWhatWasDrawn) {
    // Clears the dirty mark left by setting the map up, so that the mark seen below can only come
    // from drawPoint.
    ASSERT_TRUE(Run("pixelmap.unlock(h)"));
    EXPECT_FALSE(map->IsDirty());
    ASSERT_TRUE(Run("pixelmap.drawPoint(h, 2, 3)"));
    EXPECT_TRUE(map->IsDirty());
    ASSERT_TRUE(Run("pixelmap.unlock(h)"));
    EXPECT_FALSE(map->IsDirty());
}

TEST_F(PixelMapPackage, NamesThatBecomePathsStayInsideTheirFolder) {
    Kernel::GetInstance()->SetCacheWriteFileCallback(OnWriteCacheFile, nullptr);
    // The last name starts inside the folder and climbs out on the way, so a check of the
    // beginning alone would let it pass.
    for (const char* texture : {"nil", "''", "'../Secret'", "'/etc/passwd'", "'Textures/../../x'"}) {
        EXPECT_EQ(Value(std::string("pixelmap.createBrushFromTexture(h, 'b', ") + texture + ")").Describe(), "false")
            << texture;
    }
    EXPECT_EQ(Number("pixelmap.getBrushCount(h)"), 0);
    for (const char* name : {"'../out.tga'", "'/tmp/out'", "'a/../../out.jpg'"}) {
        EXPECT_EQ(Value(std::string("pixelmap.saveToTexture(h, ") + name + ")").Describe(), "false") << name;
    }
    // The refused names never reached the write callback.
    EXPECT_TRUE(g_cacheWrites.empty());
    EXPECT_EQ(Value("pixelmap.saveToTexture(h, 'out')").Describe(), "true");
    ASSERT_EQ(g_cacheWrites.size(), 1u);
    // A name without an ending gets .tga. Only the last 7 characters are compared, since the
    // folder in front is not the point here.
    EXPECT_EQ(g_cacheWrites[0].substr(g_cacheWrites[0].size() - 7), "out.tga");
}

TEST_F(PixelMapPackage, AHUDPixelMapComponentShowsTheMapScriptsPaint) {
    // The second setPixelMap names no existing map and leaves Canvas in place.
    ASSERT_TRUE(Run("c = hud.newComponent(nil, hud.kComponentTypePixelMap) hud.setPixelMap(c, 'Canvas') "
                    "hud.setPixelMap(c, 'NoSuchMap') p = hud.getPixelMap(c)"));
    EXPECT_EQ(Value("p == h").Describe(), "false");  // a new handle of the same map
    ASSERT_TRUE(Run("pixelmap.setPixel(p, 1, 2, 9, 8, 7, 6)"));
    // Painted through p and read through h: the two handles differ but lead to the same pixels.
    EXPECT_EQ(Pixel(1, 2), "9,8,7,6");
    EXPECT_EQ(Number("pixelmap.getWidth(p)"), kSide);
}

}  // namespace
