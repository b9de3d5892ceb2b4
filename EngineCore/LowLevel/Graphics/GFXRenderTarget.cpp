/*
 * Manages a render target's window values, its context and the chain of full-screen effects run
 * over a finished picture. SetupPostRenderEffects makes the work textures and decides which
 * effects are available; SetPostRenderEffectEnabled accepts only those, and ApplyPostRenderEffects
 * then runs the enabled ones in a fixed order. Effects that sample the picture share ColourCopy
 * and DepthCopy, and the ColourCopied and DepthCopied flags tell whether these copies are still
 * current. Copying and reading back work only with the GLES driver kind.
 */
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"

#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES/GFXDeviceGLES.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXPBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "EngineCore/Kernel/Kernel.h"

namespace EngineCore {

GFXRenderTarget::GFXRenderTarget()
    : Viewport{0.0f, 0.0f, 1.0f, 1.0f}, Reserved(0), WindowHandle(0), WindowWord(0), X(0), Y(0), Context(nullptr),
      Fullscreen(0), WindowByte2(0), PBuffer(nullptr) {}

namespace {
constexpr uint32_t kDriverGLES = 2;
}  // namespace

GFXRenderTarget::~GFXRenderTarget() {
    // This comes while Context still exists, because the device is looked up through it. Setup can
    // return before it drops the textures, for example without a device, so they are released once
    // more below.
    SetupPostRenderEffects(0);
    ReleaseEffectTextures();
    if (GFXDeviceContext::DriverKind == kDriverGLES) GFXDeviceGLES::ReleaseRenderTarget(*this);
    // A pbuffer left by another driver kind still goes with its target.
    if (PBuffer) PBuffer->Release();
    PBuffer = nullptr;
    if (Context) {
        // The context goes with its target, so no stale pointer stays current.
        if (GFXDeviceContext::Current == Context) GFXDeviceContext::Current = nullptr;
        Memory::Free(Context, true);
    }
}

bool GFXRenderTarget::SetPosition(uint16_t x, uint16_t y) {
    // Only the stored position changes here, and the result is true even when nothing was stored.
    if (WindowHandle && Context && (x != X || y != Y)) {
        X = x;
        Y = y;
    }
    return true;
}

bool GFXRenderTarget::ResizeWindow(uint16_t width, uint16_t height) {
    if (!WindowHandle || !Context) return false;
    // False also means that the size is already right; true is returned only after a change.
    if (Context->Width == width && Context->Height == height) return false;
    Log::MessageF(1, "Resizing window from %dx%d to %dx%d", Context->Width, Context->Height, width, height);
    Context->Width = width;
    Context->Height = height;
    // The context's new size has to be in place by now, since setup takes its texture sizes from
    // GetWidth and GetHeight.
    SetupPostRenderEffects(0);
    SetupPostRenderEffects(1);
    return true;
}

// Post effects ------------------------------------------------------------------------------------------

namespace {

constexpr int kCategoryRendering = 2;

GFXDevice* TargetDevice(const GFXRenderTarget& target) {
    if (target.Context && target.Context->Device) return target.Context->Device;
    Kernel* kernel = Kernel::GetInstance();
    return kernel ? kernel->GetGraphicDevice() : nullptr;
}

void Drop(GFXTexture*& texture) { ReplaceReference(texture, nullptr); }

// A temporary texture of the given kind (0 RGB, 1 RGBA, 2 depth); null when it cannot be made.
GFXTexture* NewEffectTexture(uint8_t kind, uint16_t width, uint16_t height) {
    Kernel* kernel = Kernel::GetInstance();
    ResourceFactory* factory = kernel ? kernel->GetResourceFactory() : nullptr;
    auto* texture = factory ? static_cast<GFXTexture*>(factory->CreateTemporaryResource(Resource::kTexture)) : nullptr;
    if (!texture) return nullptr;
    const bool made = kind == 0   ? texture->CreateRGB(width, height, GFXTexture::kUsageRenderTarget, 0, nullptr, 1, false)
                      : kind == 1 ? texture->CreateRGBA(width, height, GFXTexture::kUsageRenderTarget, 0, nullptr, 3, false)
                                  : texture->CreateDepth24(width, height, GFXTexture::kUsageRenderTarget, 0);
    // Drop releases the texture and sets the pointer to null, so a failed creation returns null.
    // Otherwise the caller owns the reference.
    if (!made) Drop(texture);
    return texture;
}

// One full-screen draw between the device's post-effect bracket.
template <typename Draw> void PostDraw(GFXDevice& device, Draw draw) {
    // When the device refuses to begin, neither the draw nor the matching end call is made, and
    // the caller is not told.
    if (!device.BeginPostRenderEffectDrawing()) return;
    draw();
    device.EndPostRenderEffectDrawing();
}

// One full-screen draw into a texture; skipped when the device cannot render into it.
template <typename Draw> void Into(GFXDevice& device, Draw draw) {
    if (!device.BeginRenderToTexture()) return;
    PostDraw(device, draw);
    device.EndRenderToTexture();
}

// The negated test sends NaN to 0 along with zero and negatives. Clamping comes before the cast
// because converting a float outside the byte's range is undefined; fractions are cut off, so
// 127.5 gives 127.
uint8_t ColourByte(float v) { return !(v > 0.0f) ? 0 : v >= 255.0f ? 255 : static_cast<uint8_t>(v); }

}  // namespace

void GFXRenderTarget::ReleaseEffectTextures() {
    GFXTexture** all[] = {&ColourCopy, &DepthCopy,  &Half,      &QuarterA,     &QuarterB,
                          &SixteenthA, &SixteenthB, &HalfDepth, &QuarterDepth, &SixteenthDepth};
    for (GFXTexture** t : all) Drop(*t);
}

bool GFXRenderTarget::SetupPostRenderEffects(uint8_t create) {
    HistoryInvalid = BloomHistoryInvalid = 1;
    ColourCopied = DepthCopied = 0;
    // Effects 1 and 2 are left out: they draw a plain colour and need none of these textures.
    // Enabled is not touched, so the effects themselves must cope with missing copies, which
    // CopyColour and CopyDepth report as false.
    for (uint32_t e : {0u, 3u, 4u, 5u, 6u, 7u}) Available[e] = 0;
    GFXDevice* device = TargetDevice(*this);
    if (!device) return false;
    const GFXDevice::Caps& caps = device->GetCaps();
    if (!caps.MultiTextureSupport || !caps.NPOTSupport || !caps.RenderToTextureSupport) return false;
    ReleaseEffectTextures();
    const uint16_t w = GetWidth(), h = GetHeight();
    if (!Context || w == 0 || h == 0) return false;
    // With create 0 the work ends here: textures released, availability cleared, and true
    // returned.
    if (!create) return true;
    ColourCopy = NewEffectTexture(0, w, h);
    DepthCopy = NewEffectTexture(2, w, h);
    // A target of 800 x 480 gets 400 x 240, 200 x 120 and 50 x 30; the shifts round down.
    Half = NewEffectTexture(1, w >> 1, h >> 1);
    QuarterA = NewEffectTexture(1, w >> 2, h >> 2);
    QuarterB = NewEffectTexture(1, w >> 2, h >> 2);
    SixteenthA = NewEffectTexture(1, w >> 4, h >> 4);
    SixteenthB = NewEffectTexture(1, w >> 4, h >> 4);
    HalfDepth = NewEffectTexture(2, w >> 1, h >> 1);
    QuarterDepth = NewEffectTexture(2, w >> 2, h >> 2);
    SixteenthDepth = NewEffectTexture(2, w >> 4, h >> 4);
    Log::MessageF(kCategoryRendering, "Created Bloom Textures : %dx%d, %dx%d, %dx%d", w >> 1, h >> 1, w >> 2,
                  h >> 2, w >> 4, h >> 4);
    if (ColourCopy) Available[0] = Available[3] = Available[4] = Available[7] = 1;
    if (ColourCopy && DepthCopy) Available[5] = Available[6] = 1;
    return true;
}

void GFXRenderTarget::SetPostRenderEffectEnabled(uint32_t effect, bool enabled) {
    // A request for an unavailable effect is stored as off and not remembered, so it has to be
    // repeated once setup has made the effect available.
    if (effect < kEffectCount) Enabled[effect] = (enabled && Available[effect]) ? 1 : 0;
}

void GFXRenderTarget::SetPostRenderEffectParameter(uint32_t index, float value) {
    if (index < kParameterCount) Parameters[index] = value;
}

bool GFXRenderTarget::CopyColour() {
    // The flag saves a second copy while the picture is unchanged. Whoever draws over the picture
    // must clear it if a later effect is to sample the new state.
    if (ColourCopied) return true;
    if (!ColourCopy || !CopyToTexture(ColourCopy)) return false;
    ColourCopied = 1;
    return true;
}

bool GFXRenderTarget::CopyDepth() {
    // The effects do not clear this flag after drawing, so one depth copy serves both depth
    // effects of a frame.
    if (DepthCopied) return true;
    if (!DepthCopy || !CopyToTexture(DepthCopy)) return false;
    DepthCopied = 1;
    return true;
}

bool GFXRenderTarget::ApplyPostRenderEffects() {
    GFXDevice* device = TargetDevice(*this);
    if (!Context || !device) return true;
    GFXDevice& d = *device;
    const float* p = Parameters;
    // A new frame has been drawn since the last call, so copies made then no longer count as
    // current.
    ColourCopied = DepthCopied = 0;
    if (Enabled[3]) {
        // Motion blur blends the previous frame over the new one, then keeps the result as the history.
        if (ColourCopy && d.UseFragmentPrograms) {
            // ColourCopy still holds a picture from the previous frame here, so this draw must
            // come before the copy below. After setup, or after a frame without this effect, the
            // weight is 0 and the old content does not show.
            PostDraw(d, [&] { d.DrawFullScreenTexture(ColourCopy, 1, HistoryInvalid ? 0.0f : p[13]); });
            if (CopyToTexture(ColourCopy)) {
                ColourCopied = 1;
                HistoryInvalid = 0;
            }
        }
    } else {
        // A frame without motion blur breaks the chain, so switching it on later does not blend in
        // an old picture.
        HistoryInvalid = 1;
    }
    if (Enabled[5]) ApplyDepthBlur();
    if (Enabled[7] && CopyColour()) {
        PostDraw(d, [&] { d.DrawDistortion(ColourCopy, 0, 1.0f, p[25] * p[26], p[27], p[28]); });
        ColourCopied = 0;
    }
    if (!Enabled[0]) {
        // Makes the next bloom start at full weight instead of counting on an earlier frame's
        // result.
        BloomHistoryInvalid = 1;
    } else if (d.UseFragmentPrograms) {
        ApplyBloom();
    }
    if (Enabled[1]) {
        // Each channel is multiplied by 1 - x + x * level: the draw doubles the byte (blend kind 3).
        const float x = p[5];
        // With x = 0.5 and l = 0 this is 0.5 * 127.5 = 63.75, cut to 63; doubled by the draw it is
        // 126, about half brightness. With x = 1 a level of 2 reaches 255, and higher levels are
        // clamped.
        auto level = [x](float l) { return ColourByte((1.0f - x + x * l) * 127.5f); };
        const GFXColor colour((uint32_t(level(p[6])) << 24) | (uint32_t(level(p[7])) << 16) |
                              (uint32_t(level(p[8])) << 8) | 0xFFu);
        PostDraw(d, [&] { d.DrawFullScreenColor(colour, 3, 1.0f); });
        ColourCopied = 0;
    }
    if (Enabled[2]) {
        const float x = p[9];
        // With x = 0.5 and c = 0.5 this gives 63.75, cut to 63. The bytes are packed as 0xRRGGBBAA
        // with alpha 255.
        auto add = [x](float c) { return ColourByte(x * c * 255.0f); };
        const GFXColor colour((uint32_t(add(p[10])) << 24) | (uint32_t(add(p[11])) << 16) |
                              (uint32_t(add(p[12])) << 8) | 0xFFu);
        PostDraw(d, [&] { d.DrawFullScreenColor(colour, 4, 1.0f); });
        ColourCopied = 0;
    }
    if (Enabled[4] && CopyColour()) {
        PostDraw(d, [&] { d.DrawMonochromeFilter(ColourCopy, 1, p[14], p[15], p[16], p[17]); });
        ColourCopied = 0;
    }
    if (Enabled[6] && CopyDepth()) {
        // ColourCopied is not cleared here: no later step samples the colour, and the next call
        // resets the flag anyway.
        PostDraw(d, [&] { d.DrawDepthColorEffect(GFXColor(0x000000FFu), 2, p[23], p[24], DepthCopy, 0.1f, 1000.0f); });
    }
    return true;
}

void GFXRenderTarget::ApplyDepthBlur() {
    // The dereference relies on the caller having found a device, as ApplyPostRenderEffects does.
    GFXDevice& d = *TargetDevice(*this);
    // Both copies are taken before the first draw; if either fails, the picture stays as it is.
    if (!CopyColour() || !CopyDepth()) return;
    const float* p = Parameters;
    Into(d, [&] { d.DrawVerticalBlur(ColourCopy, 0, 1.0f); });
    Into(d, [&] { d.DrawHorizontalBlur(QuarterA, 0, 1.0f); });
    Into(d, [&] { d.DrawVerticalBlur(QuarterB, 0, 1.0f); });
    Into(d, [&] { d.DrawHorizontalBlur(QuarterA, 0, 1.0f); });
    // The factor keeps the first strength just below 1: p[18] = 1 gives 0.999. The draw takes the
    // blurred picture together with the depth copy.
    PostDraw(d, [&] { d.DrawDepthBlur(QuarterB, 1, p[18] * 0.999f, DepthCopy, p[21], p[22], p[19], p[20]); });
    ColourCopied = 0;
}

void GFXRenderTarget::ApplyBloom() {
    GFXDevice& d = *TargetDevice(*this);
    // Leaving before BloomHistoryInvalid is cleared keeps the history invalid when the copy fails.
    if (!CopyColour()) return;
    const float* p = Parameters;
    const float intensity = p[0];
    const int32_t passes = static_cast<int32_t>(p[2]);
    // With p[4] = 0.25 the bright pass is drawn at 0.75. After an invalidation p[4] is ignored and
    // the weight is 1. The flag must be read here, before the next line clears it.
    const float fade = BloomHistoryInvalid ? 1.0f : 1.0f - p[4];
    BloomHistoryInvalid = 0;
    Into(d, [&] { d.DrawBloomBrightPass(ColourCopy, 1, fade, p[1], p[3]); });
    Into(d, [&] { d.DrawHorizontalBlur(Half, 0, 1.0f); });
    Into(d, [&] { d.DrawVerticalBlur(QuarterA, 0, 1.0f); });
    int g = 0;
    // g chooses which pair of textures a pass reads: QuarterA and SixteenthA at 0, QuarterB and
    // SixteenthB at 1. Three passes run with g = 0, 1, 0 and leave 1, so the combining step reads
    // the B pair. A count below 1 skips the loop and leaves the A pair.
    for (int32_t i = 0; i < passes; ++i, g ^= 1) {
        if (g == 0) {
            Into(d, [&] { d.DrawVerticalBlur(QuarterA, 0, 1.0f); });
            Into(d, [&] { d.DrawHorizontalBlur(SixteenthA, 0, 1.0f); });
        } else {
            Into(d, [&] { d.DrawHorizontalBlur(QuarterB, 0, 1.0f); });
            Into(d, [&] { d.DrawVerticalBlur(SixteenthB, 0, 1.0f); });
        }
    }
    // Both draws share one render-to-texture bracket, the second going on top with blend kind 4,
    // the kind the colour-adding effect uses. An intensity of 1.2 gives weights of 0.4 and 0.6.
    Into(d, [&] {
        if (g == 0) {
            d.DrawVerticalBlur(QuarterA, 0, intensity / 3.0f);
            d.DrawHorizontalBlur(SixteenthA, 4, intensity / 2.0f);
        } else {
            d.DrawHorizontalBlur(QuarterB, 0, intensity / 3.0f);
            d.DrawVerticalBlur(SixteenthB, 4, intensity / 2.0f);
        }
    });
    PostDraw(d, [&] { d.DrawFullScreenTexture(Half, 4, 1.0f); });
    ColourCopied = 0;
}

bool GFXRenderTarget::CopyToTexture(GFXTexture* texture) {
    // With another driver kind each copy fails, so the effects that go through CopyColour or
    // CopyDepth leave the picture alone.
    if (!texture || GFXDeviceContext::DriverKind != kDriverGLES) return false;
    return GFXDeviceGLES::CopyRenderTargetToTexture(*this, *texture);
}

bool GFXRenderTarget::ReadPixels(GFXPixelBuffer* buffer, uint16_t x, uint16_t y, uint16_t width, uint16_t height) {
    if (!buffer || GFXDeviceContext::DriverKind != kDriverGLES) return false;
    // The rectangle is handed on as given; it is not clipped to the target here.
    return GFXDeviceGLES::ReadRenderTargetPixels(*this, *buffer, x, y, width, height);
}

uint16_t GFXRenderTarget::GetWidth() const {
    // The target's own context takes precedence over the pbuffer's; with neither the size is 0,
    // and GetHeight follows the same order.
    if (Context) return Context->Width;
    return PBuffer ? PBuffer->Context.Width : 0;
}

uint16_t GFXRenderTarget::GetHeight() const {
    if (Context) return Context->Height;
    return PBuffer ? PBuffer->Context.Height : 0;
}

}  // namespace EngineCore
