// The device's 2-D drawing on the headless GL context: what reaches the 2-D helper buffer (vertex counts,
// colours, the running range and its restart), the blending decision, the aspect-corrected rotation, text
// cutting and the default font.

#include <cmath>
#include <string>
#include <vector>

#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "TextureTesting.h"

using namespace TextureTesting;

namespace {

class GFX2DDrawingTest : public TextureFixture {
protected:
    void SetUp() override {
        TextureFixture::SetUp();
        if (HasFatalFailure()) return;
        mDevice->BeginFrame(true);
        ASSERT_TRUE(mDevice->Begin2DDrawing());
    }
    void TearDown() override {
        if (mDevice) {
            mDevice->End2DDrawing();
            mDevice->EndFrame();
        }
        TextureFixture::TearDown();
    }
    const GFXDevice::HelperVertexBuffer& Range() const { return mDevice->HelperVertexBuffers[0]; }
    uint32_t Drawn() const { return Range().EndVertex - Range().FirstVertex; }
    /// Colour bytes R, G, B, A of vertex i of the last draw.
    std::vector<uint8_t> ColourOf(uint32_t i) const {
        const GFXVertexBuffer* b = Range().Buffer;
        const uint8_t* c = b->Data + (Range().FirstVertex + i) * b->Stride + b->AttributeOffsets[GFXVertexBuffer::kColor];
        return std::vector<uint8_t>(c, c + 4);
    }
    float XOf(uint32_t i) const {
        const GFXVertexBuffer* b = Range().Buffer;
        float x;
        std::memcpy(&x, b->Data + (Range().FirstVertex + i) * b->Stride, 4);
        return x;
    }
    static GFXDevice::Shape2D Box(float x0, float y0, float x1, float y1, GFXColor colour = 0xFFFFFFFFu) {
        GFXDevice::Shape2D s;
        s.Corner0 = Vector2(x0, y0);
        s.Corner1 = Vector2(x1, y1);
        s.Color = s.Color2 = colour;
        return s;
    }
};

}  // namespace

TEST_F(GFX2DDrawingTest, ShapesWriteTheirVertexCountsAndOpaqueFilledShapesDrawWithoutBlending) {
    struct Case {
        const char* name;
        bool filled;
        int shape;  // 0 rectangle, 1 round rectangle, 2 ellipse
        uint32_t vertices;
    } cases[] = {
        {"filled rectangle", true, 0, 4},  {"outline rectangle", false, 0, 5}, {"filled ellipse", true, 2, 34},
        {"outline ellipse", false, 2, 34}, {"filled round", true, 1, 38},      {"outline round", false, 1, 37},
    };
    for (const Case& c : cases) {
        GFXDevice::Shape2D s = Box(-0.5f, -0.5f, 0.5f, 0.5f);
        s.Filled = c.filled;
        s.CornerRadius = 0.1f;
        ASSERT_TRUE(c.shape == 0 ? mDevice->DrawRectangle(s)
                    : c.shape == 1 ? mDevice->DrawRoundRectangle(s)
                                   : mDevice->DrawEllipse(s));
        EXPECT_EQ(Drawn(), c.vertices) << c.name;
        EXPECT_EQ(GFXDeviceContext::Current->BlendEnable, c.filled ? 0u : 1u) << c.name;
    }
    GFXDevice::Shape2D translucent = Box(-0.5f, -0.5f, 0.5f, 0.5f, 0xFFFFFFFEu);
    mDevice->DrawRectangle(translucent);
    EXPECT_EQ(GFXDeviceContext::Current->BlendEnable, 1u);
    // A rounded rectangle without width draws nothing.
    const uint32_t end = Range().EndVertex;
    mDevice->DrawRoundRectangle(Box(0.2f, -0.5f, 0.2f, 0.5f));
    EXPECT_EQ(Range().EndVertex, end);
}

TEST_F(GFX2DDrawingTest, ColoursAreWrittenAsGivenOrDoubledWithoutScaledModulation) {
    mDevice->DrawRectangle(Box(-1, -1, 1, 1, 0x80FF40FFu));
    EXPECT_EQ(ColourOf(0), (std::vector<uint8_t>{0x80, 0xFF, 0x40, 0xFF}));
    mDevice->DeviceCaps.CombinerScaleSupport = 0;
    mDevice->DrawRectangle(Box(-1, -1, 1, 1, 0x80FF40FFu));
    EXPECT_EQ(ColourOf(3), (std::vector<uint8_t>{0xFF, 0xFF, 0x80, 0xFF}));
    mDevice->DeviceCaps.CombinerScaleSupport = 1;
}

TEST_F(GFX2DDrawingTest, ARotatedSquareStaysSquareOnAPortraitView) {
    // 120 pixels on each side: 0.75 wide and 0.5 high in screen units on 320 x 480.
    GFXDevice::Shape2D square = Box(-0.375f, -0.25f, 0.375f, 0.25f);
    square.Angle = 0.7853982f;
    mDevice->DrawRectangle(square);
    // Its half diagonal is 84.9 pixels, along both axes.
    EXPECT_TRUE(Near(ReadPixel(160 + 80, 240), 255, 255, 255, 1));
    EXPECT_TRUE(Near(ReadPixel(160, 240 + 80), 255, 255, 255, 1));
    EXPECT_TRUE(Near(ReadPixel(160 + 90, 240), 0, 0, 0, 1));
    EXPECT_TRUE(Near(ReadPixel(160, 240 + 90), 0, 0, 0, 1));
    // Below 1e-6 the angle is none: the corner is drawn.
    square.Angle = 1e-7f;
    mDevice->DrawRectangle(square);
    EXPECT_TRUE(Near(ReadPixel(160 + 58, 240 + 58), 255, 255, 255, 1));
}

TEST_F(GFX2DDrawingTest, TextsAreCutToTheirBoundAndTheBufferRestartsWhenABatchWouldNotFit) {
    GFXFont* font = MakeBlockFont({'A'});
    ASSERT_NE(font, nullptr);
    GFXDevice::Text2D text;
    text.Corner0 = Vector2(-1.0f, -1.0f);
    text.Corner1 = Vector2(20.0f, 1.0f);
    text.Height = 0.001f;
    text.Font = font;
    text.HAlignment = 1;
    // 1023 glyphs are drawn in runs of 169: the last run holds 9.
    const std::string long2000(2000, 'A');
    text.Text = long2000.c_str();
    ASSERT_TRUE(mDevice->DrawText(text));
    EXPECT_EQ(Drawn(), 9u * 6);
    const std::string exact(1022, 'A');
    text.Text = exact.c_str();
    mDevice->DrawText(text);
    EXPECT_EQ(Drawn(), 8u * 6);

    // Newlines alone draw no glyph.
    const uint32_t end = Range().EndVertex;
    text.Text = "\n\n\n";
    mDevice->DrawText(text);
    EXPECT_EQ(Range().EndVertex, end);

    // 600 vertices twice: the second batch starts the buffer again.
    mDevice->DrawRectangle(Box(-1, -1, 1, 1));
    const std::string hundred(100, 'A');
    text.Text = hundred.c_str();
    mDevice->DrawText(text);
    mDevice->DrawText(text);
    EXPECT_EQ(Range().FirstVertex, 0u);
    EXPECT_EQ(Drawn(), 600u);
    font->Release();
}

TEST_F(GFX2DDrawingTest, TextFallsBackToTheDefaultFontAndAnEmptyTextShowsOnlyItsCursor) {
    GFXDevice::Text2D text;
    text.Text = "A";
    text.Height = 0.5f;
    EXPECT_FALSE(mDevice->DrawText(text));  // no font at all
    GFXFont* font = MakeBlockFont({'A'});
    ASSERT_NE(font, nullptr);
    const uint32_t references = font->GetRefCount();
    mDevice->SetDefaultFont(font);
    EXPECT_EQ(font->GetRefCount(), references + 1);
    EXPECT_TRUE(mDevice->DrawText(text));
    EXPECT_EQ(Drawn(), 6u);

    // An empty text with a cursor: one outline in the cursor colour, at the centre for centred text.
    text.Text = "";
    text.Cursor = 0;
    text.CursorColor = 0x00FF00FFu;
    text.Corner0 = Vector2(-0.5f, -0.5f);
    text.Corner1 = Vector2(0.5f, 0.5f);
    EXPECT_TRUE(mDevice->DrawText(text));
    EXPECT_EQ(Drawn(), 5u);
    EXPECT_FLOAT_EQ(XOf(0), 0.0f);
    EXPECT_EQ(ColourOf(0), (std::vector<uint8_t>{0, 255, 0, 255}));
    text.HAlignment = 2;
    mDevice->DrawText(text);
    EXPECT_FLOAT_EQ(XOf(0), 0.5f);
    // The cursor stands before the character of its index.
    text.Text = "AA";
    text.Height = 0.25f;
    text.HAlignment = 1;
    text.Cursor = 1;
    mDevice->DrawText(text);
    EXPECT_EQ(Drawn(), 5u);
    EXPECT_NEAR(XOf(0), -0.5f + 0.8f * 1.5f * 0.25f, 1e-4);  // one glyph of 0.8 heights from the left

    mDevice->End2DDrawing();
    mDevice->EndFrame();
    mDevice->Shutdown();  // drops the default font
    EXPECT_EQ(font->GetRefCount(), references);
    EXPECT_EQ(mDevice->GetDefaultFont(), nullptr);
    font->Release();
    mDevice = nullptr;
}
