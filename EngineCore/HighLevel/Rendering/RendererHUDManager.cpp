/*
 * Draws the queued HUD trees and loose texts with the graphics device's 2D calls, in screen
 * coordinates that run from -1 to 1 with y upwards. AddHUDTree and AddText fill the queue and hold
 * references; Render draws the texts, then the trees, and empties the queue, so
 * RenderOffscreenOutputs has to run before it in a frame. Both passes end in DrawElementAt, which
 * turns a component's place, opacity and colours into absolute values, draws background, content
 * and border, and recurses into containers. The aspect ratio measured at the start of each pass is
 * shared state that the square and aspect-invariant shapes below depend on.
 */
#include "EngineCore/HighLevel/Rendering/RendererHUDManager.h"

#include <cmath>
#include <cstring>

#include "EngineCore/HighLevel/AI/AIScriptWatchdog.h"
#include "EngineCore/HighLevel/HUD/HUDElement.h"
#include "EngineCore/HighLevel/HUD/HUDOutput.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/HighLevel/Rendering/Renderer.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/LongWork.h"
#include "EngineCore/LowLevel/Core/Timer.h"
#include "EngineCore/LowLevel/Core/WaveFunction.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDeviceColors.h"
#include "EngineCore/LowLevel/Graphics/GFXFont.h"
#include "EngineCore/LowLevel/Graphics/GFXPixelMap.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderMap.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Movie/MOVMovie.h"
#include "EngineCore/LowLevel/Video/VIDDevice.h"

namespace EngineCore {

namespace {

// Compared with the device's Kind in RenderTreeOutputs; on a match the offscreen drawing is done
// with VerticalFlip set.
constexpr uint32_t kDriverFlippedTarget = 4;
// The steps a component drawn counts in the work of the HUD's drawing (LongWork): a look every 16 components.
// A component's draw calls cost far more than the light steps that the looks' spacing was made for, and with
// a software rasteriser far more again: counted as one step each, thousands of them ran between two looks.
constexpr int32_t kStepsPerComponentDrawn = LongWork::kStepsBetweenLooks / 16;

// Colours keep their alpha in the lowest byte, so the narrowing cast alone extracts it: 0x000000C0
// gives 192.
uint8_t Alpha(uint32_t color) { return static_cast<uint8_t>(color); }
// An alpha above 255 wraps instead of saturating (256 becomes 0), so callers have to pass a value
// already in range.
uint32_t WithAlpha(uint32_t color, uint32_t alpha) { return (color & 0xFFFFFF00u) | (alpha & 0xFFu); }
// The colour with its alpha byte replaced by alpha x factor (truncated).
uint32_t ScaleAlpha(uint32_t color, float factor) {
    // Alpha 128 with factor 0.5 gives 64. A negative or NaN product fails the comparison below and
    // becomes 0, which also keeps the float-to-unsigned conversion defined.
    const float a = static_cast<float>(Alpha(color)) * factor;
    return WithAlpha(color, a > 0.0f ? static_cast<uint32_t>(a) : 0u);
}
// The neutral icon colour (textures shown as they are), faded with the opacity.
uint32_t IconColor(float opacity) {
    // Opacity 0.5 gives 127.5, truncated to 127, hence 0x8080807F. From 1 upwards the constant is
    // returned as it is, so the product can't exceed the byte.
    return opacity < 1.0f ? WithAlpha(0x808080FFu, static_cast<uint32_t>(opacity * 255.0f)) : 0x808080FFu;
}

// The one timer that makes every edit cursor blink.
Timer& CursorTimer() {
    // A function-local static is built on the first call and then shared, so all edits blink in
    // step.
    static Timer timer;
    return timer;
}

}  // namespace

// Clear has to come first: it gives back the font and tree references that the array entries still
// hold, and emptying the arrays alone would lose them.
RendererHUDManager::~RendererHUDManager() {
    Clear();
    m_texts.RemoveAll(true);
    m_trees.RemoveAll(true);
}

// Null without a renderer. Render, RenderTreeOutputs and DrawElementAt test for that; the helpers
// below DrawElementAt use the result unchecked and rely on its test.
GFXDevice* RendererHUDManager::Device() const { return m_renderer ? m_renderer->GetDevice() : nullptr; }

void RendererHUDManager::AddHUDTree(HUDTree* tree) {
    if (!tree) return;
    // The reference is taken before the tree is stored and given back if the array can't grow, so
    // the count stays balanced. There is no test for duplicates: a tree added twice is held twice
    // and drawn twice.
    tree->AddRef();
    if (m_trees.Add(tree) == Array<HUDTree*>::kInvalidIndex) tree->Release();
}

void RendererHUDManager::AddText(GFXFont* font, const char* text, float minX, float minY, float maxX, float maxY,
                                 uint8_t hAlignment) {
    // An empty entry is added first and filled in place afterwards. The font's reference is thus
    // taken only once a slot exists, and a failed add has nothing to undo.
    TextEntry entry;
    const uint32_t i = m_texts.Add(entry);
    if (i == Array<TextEntry>::kInvalidIndex) return;
    TextEntry& e = m_texts[i];
    e.Font = font;
    if (font) font->AddRef();
    e.Text = String(text ? text : "");
    e.MinX = minX, e.MinY = minY, e.MaxX = maxX, e.MaxY = maxY;
    e.HAlignment = hAlignment;
}

// Releases whatever is still queued. Render nulls each font and tree that it has already released,
// so the null tests here prevent a second release; when its 2D drawing can't begin, the entries
// are still held and are released here.
void RendererHUDManager::Clear() {
    for (uint32_t i = 0; i < m_texts.GetCount(); ++i) {
        if (m_texts[i].Font) m_texts[i].Font->Release();
        m_texts[i].Text.Empty();
    }
    m_texts.RemoveAll(false);
    for (uint32_t i = 0; i < m_trees.GetCount(); ++i)
        if (m_trees[i]) m_trees[i]->Release();
    m_trees.RemoveAll(false);
}

// Covering test and the pass --------------------------------------------------------------------------

bool RendererHUDManager::IsScreenCoveredByHUD() const {
    // Looks for one root component that hides the whole screen by itself. Children are not
    // searched, and two components that each cover half of the screen don't count.
    for (uint32_t t = 0; t < m_trees.GetCount(); ++t) {
        const HUDTree* tree = m_trees[t];
        if (!tree) continue;
        const Array<HUDElement*>& roots = tree->GetRootElements();
        for (uint32_t i = 0; i < roots.GetCount(); ++i) {
            const HUDElement* e = roots[i];
            // Only a plain rectangle at full opacity qualifies, since rounded or elliptical shapes
            // leave the corners open. The next tests demand the same of the background: full alpha
            // and no image format with an alpha channel.
            if (!e || !e->IsVisible() || e->ShapeType != 0 || e->Opacity != 255) continue;
            if (Alpha(e->BackgroundColor) != 255) continue;
            if (e->BackgroundImage && GFXDeviceColors::FormatHasAlpha(e->BackgroundImage->PixelFormat)) continue;
            // A wave changes the opacity over time, and an aspect-invariant component gets its
            // width from its height when drawn, so Size doesn't tell what it covers.
            if (e->OpacityWave || e->IsAspectInvariant()) continue;
            const float x = e->Position.x, y = e->Position.y, w = e->Size.x, h = e->Size.y;
            // The screen is 2 units wide and high; the slack of 0.001 absorbs rounding. The
            // negated comparisons also reject NaN sizes.
            if (!(w >= 1.999f) || !(h >= 1.999f)) continue;
            // Position (0, 0) with size (2, 2) has its edges at -1 and 1 and passes; moved to x =
            // 0.1 its left edge is at -0.9 and it fails.
            if (x - w / 2 <= -0.999f && x + w / 2 >= 0.999f && y - h / 2 <= -0.999f && y + h / 2 >= 0.999f) return true;
        }
    }
    return false;
}

void RendererHUDManager::UpdateAspectRatio() {
    GFXDevice* device = Device();
    GFXRenderTarget* target = Kernel::GetInstance()->GetMainRenderTarget();
    // Without a device or target the ratios of the last successful call stay in force.
    if (!device || !target) return;
    // The viewport's third and fourth entries are fractions of the target's size, so these
    // products are pixels.
    const float w = static_cast<float>(target->GetWidth()) * target->Viewport[2];
    const float h = static_cast<float>(target->GetHeight()) * target->Viewport[3];
    const bool turned = device->ViewportRotation == 90 || device->ViewportRotation == -90;
    // A quarter turn swaps the sides: 1280 x 720 gives 16/9 upright and 9/16 turned.
    const float num = turned ? h : w, den = turned ? w : h;
    // A zero side yields ratio 0 and inverse 0 rather than infinity, so widths derived from the
    // inverse collapse to zero. For 1280 x 720 the inverse is 0.5625.
    m_aspectRatio = std::fabs(den) < 1e-6f ? 0.0f : num / den;
    m_inverseAspectRatio = std::fabs(m_aspectRatio) < 1e-6f ? 0.0f : 1.0f / m_aspectRatio;
}

bool RendererHUDManager::Render() {
    GFXDevice* device = Device();
    if (!device) return true;
    // The 2D pass may replace both matrices, so they are saved here and put back at the end,
    // whether or not the drawing could begin.
    Matrix44 view, projection;
    device->GetViewMatrix(view);
    device->GetProjectionMatrix(projection);
    UpdateAspectRatio();
    if (device->Begin2DDrawing()) {
        device->SetColorWriteEnable(true);
        device->SetDepthTestAndWriteEnable(false, false);
        device->BoneMatrices.RemoveAll(false);
        for (uint32_t i = 0; i < m_texts.GetCount(); ++i) {
            TextEntry& entry = m_texts[i];
            GFXDevice::Text2D text;
            text.Text = entry.Text.GetLength() ? entry.Text.GetBuffer() : "";
            text.Font = entry.Font;
            text.HAlignment = entry.HAlignment;
            text.LineSpacing = 0.05f;
            text.Antialiasing = true;
            // The shadow goes first, moved 0.003 right and 0.006 down, in black at alpha 192; the
            // white text is then drawn over it at its true place.
            text.Corner0 = Vector2(entry.MinX + 0.003f, entry.MinY - 0.006f);
            text.Corner1 = Vector2(entry.MaxX + 0.003f, entry.MaxY - 0.006f);
            text.Color = text.Color2 = 0x000000C0u;
            device->DrawText(text);
            text.Corner0 = Vector2(entry.MinX, entry.MinY);
            text.Corner1 = Vector2(entry.MaxX, entry.MaxY);
            text.Color = text.Color2 = 0xFFFFFFFFu;
            device->DrawText(text);
            // The reference ends with the last use of the font, and the null keeps Clear from
            // releasing it again.
            if (entry.Font) entry.Font->Release();
            entry.Font = nullptr;
        }
        // Scripts can make any number of components: drawing them is work that meets the run's stop and its
        // limits as it goes, and once it must end the components left are not drawn in this frame.
        AIScriptWatchdog::Work work;
        for (uint32_t t = 0; t < m_trees.GetCount(); ++t) {
            HUDTree* tree = m_trees[t];
            if (!tree) continue;
            const Array<HUDElement*>& roots = tree->GetRootElements();
            for (uint32_t i = 0; i < roots.GetCount(); ++i) {
                HUDElement* e = roots[i];
                // Roots start from offset 0, scale 1 and opacity 1, so their positions are screen
                // coordinates. A root skipped here takes its whole branch with it.
                if (e && e->IsVisible() && e->Opacity != 0) DrawElement(e, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f);
            }
            // The release may destroy the tree, so it follows the last use of its root elements;
            // the nulled slot tells Clear that nothing is owed.
            tree->Release();
            m_trees[t] = nullptr;
        }
        device->End2DDrawing();
    }
    // This runs even when the 2D drawing couldn't begin, so entries never pile up from one frame
    // to the next.
    Clear();
    device->SetViewMatrix(view);
    device->SetProjectionMatrix(projection);
    return true;
}

// Offscreen outputs ------------------------------------------------------------------------------------

bool RendererHUDManager::RenderOffscreenOutputs() {
    // The trees are only borrowed: they stay queued with their references, and Render draws and
    // releases them later.
    for (uint32_t t = 0; t < m_trees.GetCount(); ++t)
        if (m_trees[t]) RenderTreeOutputs(m_trees[t]);
    return true;
}

void RendererHUDManager::RenderTreeOutputs(HUDTree* tree) {
    GFXDevice* device = Device();
    if (!device) return;
    // Measured once, before the loop narrows any viewport, so the ratio isn't taken from a partly
    // reduced one.
    UpdateAspectRatio();
    AIScriptWatchdog::Work work;
    for (uint32_t i = 0; i < tree->GetOutputCount(); ++i) {
        HUDOutput* output = tree->GetOutputAt(i);
        GFXRenderMap* map = output ? output->GetRenderMap() : nullptr;
        GFXRenderTarget* target = nullptr;
        device->GetRenderTarget(target);
        if (!map || !target) continue;
        const float viewW = static_cast<float>(target->GetWidth()) * target->Viewport[2];
        const float viewH = static_cast<float>(target->GetHeight()) * target->Viewport[3];
        // Converting a float outside the range of uint16_t is undefined, so the value is clamped
        // first: 70000 becomes 65535, 719.6 becomes 719, and negative values or NaN become 0.
        const auto side = [](float v) { return v >= 65535.0f ? uint16_t(65535) : v > 0.0f ? uint16_t(v) : uint16_t(0); };
        map->Resize(side(viewW), side(viewH));
        // Asked for only after the resize. Its size is read again below instead of being assumed
        // equal to the size requested.
        GFXTexture* color = map->GetTexture();
        if (!color) continue;
        // This driver has no render to texture: draw into the frame buffer's lower-left part, then copy.
        const float savedX = target->Viewport[2], savedY = target->Viewport[3];
        // The share of the viewport that the texture covers: a texture 1024 wide in a view of 1280
        // gives 0.8. One of 2048 gives 1.6, which is limited to 1 below so the viewport never
        // grows.
        const float fx = viewW > 0.0f ? static_cast<float>(color->Width) / viewW : 1.0f;
        const float fy = viewH > 0.0f ? static_cast<float>(color->Height) / viewH : 1.0f;
        target->Viewport[2] = savedX * (fx < 1.0f ? fx : 1.0f);
        target->Viewport[3] = savedY * (fy < 1.0f ? fy : 1.0f);
        device->BeginFrame(false);
        if (device->Begin2DDrawing()) {
            device->SetColorWriteEnable(true);
            device->SetDepthTestAndWriteEnable(false, false);
            // The flip is set for this pass only and reset after the elements, or the later
            // on-screen drawing would inherit it.
            device->VerticalFlip = device->Kind == kDriverFlippedTarget ? 1 : 0;
            // Alpha is cleared to 0 as well, so the parts of the map that no element covers stay
            // transparent.
            device->SetClearColor(0u);
            device->Clear(true, false, false);
            for (uint32_t k = 0; k < output->GetElementCount(); ++k) {
                HUDElement* e = output->GetElementAt(k);
                if (e && e->IsVisible() && e->Opacity != 0) DrawElement(e, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f);
            }
            device->VerticalFlip = 0;
            device->End2DDrawing();
        }
        device->EndFrame();
        target->CopyToTexture(color);
        // The next output computes its pixel size from this viewport. Left at 0.8, it would shrink
        // again with each output, to 0.64 and so on.
        target->Viewport[2] = savedX;
        target->Viewport[3] = savedY;
    }
}

// One component ----------------------------------------------------------------------------------------

void RendererHUDManager::DrawElement(HUDElement* element, float offsetX, float offsetY, float scaleX,
                                     float scaleY, float parentOpacity) {
    // Roots count as depth 1, and each container level adds one.
    DrawElementAt(element, offsetX, offsetY, scaleX, scaleY, parentOpacity, 1);
}

void RendererHUDManager::DrawElementAt(HUDElement* element, float offsetX, float offsetY, float scaleX,
                                       float scaleY, float parentOpacity, uint32_t depth) {
    GFXDevice* device = Device();
    // The tests run in this order, so a step is counted only for a component that passes the
    // others. The depth limit bounds the recursion even if a container could be reached from
    // itself; a refused step skips the component together with its children.
    if (!element || !device || depth > HUDElement::kMaxNestingDepth ||
        !LongWork::Step(kStepsPerComponentDrawn))
        return;
    HUDElement& e = *element;
    HUDTree* tree = e.Tree;

    // 1. Opacity.
    float o = static_cast<float>(e.Opacity) * parentOpacity / 255.0f;
    // The wave scales the opacity inherited so far, and the result is clamped because a wave can
    // leave 0 to 1: opacity 0.5 times a wave value of 3 gives 1.5, limited to 1. Without a tree
    // the wave is evaluated at time 0.
    if (const HUDElement::WaveModifier* m = e.OpacityWave) {
        WaveFunction wave;
        wave.kind = m->WaveType;
        wave.base = m->Base;
        wave.amplitude = m->Amplitude;
        wave.phase = m->Phase;
        wave.frequency = m->Frequency;
        o *= wave.Evaluate(tree ? tree->GetWaveTime() : 0.0f);
        o = o > 0.0f ? (o < 1.0f ? o : 1.0f) : 0.0f;
    }
    // Written as a negation so that NaN leaves too. Leaving here also hides the children, whose
    // opacity would be multiplied by this one.
    if (!(o >= 1e-6f)) return;

    // 2. Geometry.
    const float X = offsetX + scaleX * e.Position.x, Y = offsetY + scaleY * e.Position.y;
    // Position and size are in the parent's space, where the parent spans -1 to 1. With a parent
    // centred at 0.5 and half-width 0.25, a child at x = 1 lands at 0.75, and a child of width 2
    // becomes 0.5 wide, as wide as the parent.
    float W = scaleX * e.Size.x;
    const float H = scaleY * e.Size.y;
    if (e.IsAspectInvariant()) {
        // The width is rebuilt from the height so the shape keeps its proportions on screen: size
        // 1 x 1 on a 16:9 view gives W = 0.5625, a square in pixels. A zero height gives width 0
        // instead of a division by zero.
        const float ratio = std::fabs(e.Size.y) < 1e-6f ? 0.0f : e.Size.x / e.Size.y;
        W = H * ratio * m_inverseAspectRatio;
    }
    const float hw = W / 2, hh = H / 2;
    Box box{X - hw, Y - hh, X + hw, Y + hh};
    float dx = 0.0f, dy = 0.0f;
    // Origin picks the point of the box that sits on Position: 1 left edge, 2 right, 3 top, 4
    // bottom, 5 top left, 6 top right, 7 bottom left, 8 bottom right, otherwise the centre. With
    // Origin 1, x = -1 and W = 0.5 the box runs from -1 to -0.5.
    switch (e.Origin) {
    case 1: dx = hw; break;
    case 2: dx = -hw; break;
    case 3: dy = -hh; break;
    case 4: dy = hh; break;
    case 5: dx = hw, dy = -hh; break;
    case 6: dx = -hw, dy = -hh; break;
    case 7: dx = hw, dy = hh; break;
    case 8: dx = -hw, dy = hh; break;
    default: break;
    }
    box.left += dx, box.right += dx, box.bottom += dy, box.top += dy;
    // Taken after the shift, because the children are placed around the box's real centre and not
    // around Position.
    const float cx = (box.left + box.right) / 2, cy = (box.bottom + box.top) / 2;

    // 3. Culling (the unrotated box).
    if (box.right < -1.0f || box.left > 1.0f || box.top < -1.0f || box.bottom > 1.0f) return;

    // 4. Colours: each alpha is applied twice, once into the effective alpha and once more here.
    const uint32_t shadowBase = tree ? tree->GetDefaultTextShadowColor() : 0u;
    // With o = 1 and a background alpha of 128, eb is 0.502 and the colour drawn gets alpha 64.
    // These factors also decide below whether a part is drawn at all.
    const float eb = o * Alpha(e.BackgroundColor) / 255.0f, ef = o * Alpha(e.ForegroundColor) / 255.0f;
    // The shadow builds on the foreground's factor, so it fades with the text that casts it.
    const float ed = o * Alpha(e.BorderColor) / 255.0f, es = ef * Alpha(shadowBase) / 255.0f;
    const uint32_t background = ScaleAlpha(e.BackgroundColor, eb);
    const uint32_t foreground = ScaleAlpha(e.ForegroundColor, ef);
    const uint32_t border = ScaleAlpha(e.BorderColor, ed);
    const uint32_t shadow = ScaleAlpha(shadowBase, es);

    // 5. Background.
    if (eb > 1e-6f) {
        float cuts[4] = {0.0f, 0.0f, 0.0f, 0.0f};  // left, right, top, bottom
        if (e.Type == HUDElement::kTypeProgress) {
            // The cut is the part not yet filled: value 64 gives p of about 0.75, leaving a
            // quarter visible.
            const float p = 1.0f - static_cast<float>(e.ProgressValue) / 255.0f;
            // The cut lies opposite the growing end: direction 0 fills from the left, 1 from the
            // right, 2 from the bottom and 3 from the top.
            switch (e.Direction) {
            case 0: cuts[1] = p; break;
            case 1: cuts[0] = p; break;
            case 2: cuts[2] = p; break;
            case 3: cuts[3] = p; break;
            default: break;
            }
        }
        // With a fill mode the second colour keeps the same red, green and blue but has alpha 0,
        // so only the transparency varies between the two.
        const uint32_t second = e.FillMode != 0 ? WithAlpha(background, 0) : background;
        DrawShape(e, box, true, background, second, e.BackgroundImage, cuts, 1.0f, 1.0f, true);
    }
    const float noCuts[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    const auto drawBorder = [&]() {
        if (ed > 1e-6f) DrawShape(e, box, false, border, border, nullptr, noCuts, 1.0f, 1.0f, false);
    };
    // 6. A slider's border lies under its thumb.
    if (e.Type == HUDElement::kTypeSlider) drawBorder();

    // 7. Content.
    const auto drawTexture = [&](GFXTexture* texture, float uScale, float vScale) {
        // A null texture still draws the shape, filled with the plain foreground colour, and the
        // scales fall back to 1.
        DrawShape(e, box, true, foreground, foreground, texture, noCuts, texture ? uScale : 1.0f,
                  texture ? vScale : 1.0f, false);
    };
    switch (e.Type) {
    case HUDElement::kTypeButton:
    case HUDElement::kTypeLabel:
        // 0xFFFF as the cursor position stands for no cursor, the same value DrawEdit passes when
        // it lacks the focus.
        if (e.Text.GetLength()) DrawTextBlock(e, box, e.Text.GetBuffer(), foreground, shadow, es, 0xFFFF, 0xFFFFFFFFu);
        break;
    case HUDElement::kTypeList: DrawList(e, box, o); break;
    case HUDElement::kTypeEdit: DrawEdit(e, box, foreground, shadow, es); break;
    case HUDElement::kTypeMovie: {
        GFXTexture* texture = e.Movie ? e.Movie->GetTexture() : nullptr;
        if (texture && texture->Width && texture->Height) {
            // The picture may fill only part of its texture: a video 640 wide in a texture of 1024
            // samples up to 0.625, which keeps the unused rest out of view.
            drawTexture(texture, static_cast<float>(e.Movie->GetVideoWidth()) / texture->Width,
                        static_cast<float>(e.Movie->GetVideoHeight()) / texture->Height);
        } else {
            drawTexture(nullptr, 1.0f, 1.0f);
        }
        break;
    }
    case HUDElement::kTypeVideoCapture: {
        VIDDevice* video = Kernel::GetInstance()->GetVideoDevice();
        GFXTexture* texture = video ? video->GetFrameTexture() : nullptr;
        uint16_t fw = 0, fh = 0;
        // GetFrameSize fills fw and fh inside the condition, so they are valid by the time they
        // are divided. Unlike a movie, a capture without a frame draws no content at all.
        if (texture && video->GetFrameSize(fw, fh) && texture->Width && texture->Height)
            drawTexture(texture, static_cast<float>(fw) / texture->Width, static_cast<float>(fh) / texture->Height);
        break;
    }
    case HUDElement::kTypeSlider: DrawSlider(e, box, foreground); break;
    case HUDElement::kTypeRenderMap: drawTexture(e.RenderMap ? e.RenderMap->GetTexture() : nullptr, 1.0f, 1.0f); break;
    case HUDElement::kTypePixelMap: drawTexture(e.PixelMap ? e.PixelMap->GetTexture() : nullptr, 1.0f, 1.0f); break;
    case HUDElement::kTypeWebView: drawTexture(e.WebViewGetTexture(), 1.0f, 1.0f); break;
    case HUDElement::kTypeCheck: DrawCheck(e, box, o, foreground, shadow, es); break;
    default: break;
    }

    // 8. Border.
    if (e.Type != HUDElement::kTypeSlider) drawBorder();

    // 9. Children, in the container's own space; they are not clipped to it.
    if (e.Type == HUDElement::kTypeContainer) {
        // The centre and half extents become the children's offset and scale, which makes the
        // container their -1 to 1 space. They come after the border and so lie over it, in array
        // order, with later ones on top.
        for (uint32_t i = 0; i < e.Children.GetCount(); ++i) {
            HUDElement* child = e.Children[i];
            if (child && child->IsVisible() && child->Opacity != 0) DrawElementAt(child, cx, cy, hw, hh, o, depth + 1);
        }
    }
}

void RendererHUDManager::DrawShape(const HUDElement& e, const Box& box, bool filled, uint32_t color,
                                   uint32_t color2, GFXTexture* texture, const float cuts[4], float uScale,
                                   float vScale, bool ownUV) {
    GFXDevice* device = Device();
    GFXDevice::Shape2D s;
    s.Corner0 = Vector2(box.left, box.bottom);
    s.Corner1 = Vector2(box.right, box.top);
    s.Angle = e.Rotation;
    s.Filled = filled;
    s.Color = color;
    s.Color2 = color2;
    s.BlendMode = e.BlendMode;
    s.Texture = texture;
    // The insets are fractions of the box, so a progress bar is cut short without moving its
    // corners.
    s.InsetLeft = cuts[0], s.InsetRight = cuts[1], s.InsetTop = cuts[2], s.InsetBottom = cuts[3];
    // Only the background uses the component's own offset, scale and addressing modes; content
    // passes just a scale and leaves the rest at Shape2D's defaults.
    if (ownUV) {
        s.UVOffset = e.GetBackgroundImageUVOffset();
        s.UVScale = e.GetBackgroundImageUVScale();
        s.AddressingU = e.BackgroundImageAddressingModeU;
        s.AddressingV = e.BackgroundImageAddressingModeV;
    } else {
        s.UVScale = Vector2(uScale, vScale);
    }
    s.CornerRadius = e.ShapeRoundRectangleCornerRadius;
    // Any value other than 1 or 2 falls back to a rectangle. Content textures pass through here
    // too, so a movie in an elliptical component is drawn as an ellipse.
    switch (e.ShapeType) {
    case 1: device->DrawRoundRectangle(s); break;
    case 2: device->DrawEllipse(s); break;
    default: device->DrawRectangle(s); break;
    }
}

// Draws a plain rectangle whatever the component's ShapeType is, for the parts of lists, sliders
// and checks. It takes corners rather than a Box, because those parts are slices of the
// component's box.
void RendererHUDManager::FillRectangle(float x0, float y0, float x1, float y1, float angle, uint8_t blendMode,
                                       uint32_t color, GFXTexture* texture, float cutTop, float cutBottom) {
    GFXDevice::Shape2D s;
    s.Corner0 = Vector2(x0, y0);
    s.Corner1 = Vector2(x1, y1);
    s.Angle = angle;
    s.Color = s.Color2 = color;
    s.BlendMode = blendMode;
    s.Texture = texture;
    s.InsetTop = cutTop;
    s.InsetBottom = cutBottom;
    Device()->DrawRectangle(s);
}

// Texts ------------------------------------------------------------------------------------------------

void RendererHUDManager::DrawTextBlock(const HUDElement& e, const Box& box, const char* text, uint32_t color,
                                       uint32_t shadow, float shadowAlpha, uint16_t cursor, uint32_t cursorColor) {
    GFXDevice* device = Device();
    GFXDevice::Text2D t;
    t.Angle = e.Rotation;
    t.Text = text;
    // The component's own font wins over the tree's default; without either, null is passed on to
    // the device.
    t.Font = e.Font ? e.Font : (e.Tree ? e.Tree->GetDefaultFont() : nullptr);
    t.BlendMode = e.BlendMode;
    t.Height = e.TextHeight;
    t.HAlignment = e.TextHAlignment;
    t.VAlignment = e.TextVAlignment;
    t.FixedWidth = e.TextCase != 0;
    t.LetterSpacing = e.TextLetterSpacing;
    t.LineSpacing = e.TextLineSpacing;
    t.Antialiasing = (e.Flags & HUDElement::kFlagTextAntialiasing) != 0;
    // The shadow is the same text drawn first and slightly to the lower right. An invisible one is
    // skipped, which saves a whole text draw.
    if (shadowAlpha > 1e-6f) {
        t.Corner0 = Vector2(box.left + 0.003f, box.bottom - 0.006f);
        t.Corner1 = Vector2(box.right + 0.003f, box.top - 0.006f);
        t.Color = t.Color2 = shadow;
        device->DrawText(t);
    }
    t.Corner0 = Vector2(box.left, box.bottom);
    t.Corner1 = Vector2(box.right, box.top);
    t.Color = t.Color2 = color;
    // Set only after the shadow's draw, so no cursor is requested for the shadow.
    t.Cursor = cursor;
    t.CursorColor = cursorColor;
    device->DrawText(t);
}

void RendererHUDManager::DrawEdit(const HUDElement& e, const Box& box, uint32_t color, uint32_t shadow,
                                  float shadowAlpha) {
    // The secure text is masked on the stack, bounded by what the text drawing takes.
    char masked[GFXDevice::kMaxTextBytes + 1];
    const char* text = e.Text.GetLength() ? e.Text.GetBuffer() : "";
    if (e.TypeFlags & HUDElement::kEditSecure) {
        // There is one asterisk for each byte, not for each character, so a character stored in
        // two bytes shows as two.
        size_t n = std::strlen(text);
        // The buffer has one byte more than this limit, which leaves room for the terminator at
        // the largest n.
        if (n > GFXDevice::kMaxTextBytes) n = GFXDevice::kMaxTextBytes;
        std::memset(masked, '*', n);
        masked[n] = 0;
        // The pointer refers to this function's stack, so it is good only until the DrawTextBlock
        // call below returns.
        text = masked;
    }
    const bool focused = e.Tree && e.Tree->GetFocusedElement() == &e;
    Timer& timer = CursorTimer();
    timer.Update();
    // The cursor shows while the sine is positive, half of each period of 2π/5, about 1.26 in the
    // timer's units. Its alpha is replaced by 0 or 255, so it doesn't fade with the text.
    const uint32_t cursorColor = WithAlpha(color, std::sin(5.0f * timer.GetDt()) > 0.0f ? 255u : 0u);
    DrawTextBlock(e, box, text, color, shadow, shadowAlpha, focused ? e.EditCursorPos : uint16_t(0xFFFF), cursorColor);
}

void RendererHUDManager::DrawCheck(const HUDElement& e, const Box& box, float opacity, uint32_t color,
                                   uint32_t shadow, float shadowAlpha) {
    GFXTexture* icon = (e.TypeFlags & HUDElement::kCheckChecked) ? e.Icon : e.UncheckedIcon;
    const float W = box.right - box.left, hw = W / 2, hh = (box.top - box.bottom) / 2;
    // The icon is square on screen; a box without width has no room for one.
    const float k = std::fabs(hw) < 1e-6f ? 0.0f : (hh / hw) * m_inverseAspectRatio;
    // Stays 0 without an icon, so the text then gets the full box.
    float iconWidth = 0.0f;
    if (icon) {
        // The box width cancels out, leaving the height times the inverse aspect ratio: a height
        // of 0.2 on a 16:9 view gives a width of 0.1125.
        iconWidth = k * W;
        FillRectangle(box.left, box.bottom, box.left + iconWidth, box.top, 0.0f, e.BlendMode, IconColor(opacity), icon);
    }
    if (!e.Text.GetLength()) return;
    Box text = box;
    text.left += iconWidth;
    DrawTextBlock(e, text, e.Text.GetBuffer(), color, shadow, shadowAlpha, 0xFFFF, 0xFFFFFFFFu);
}

// Slider and list -------------------------------------------------------------------------------------

void RendererHUDManager::DrawSlider(const HUDElement& e, const Box& box, uint32_t color) {
    const float W = box.right - box.left, H = box.top - box.bottom, hw = W / 2, hh = H / 2;
    // Zero sizes and an empty range give defined thumbs: a flat slider's thumb fills it, an empty range
    // puts the thumb at its minimum end.
    const float r = std::fabs(hw) < 1e-6f ? 1.0f : (hh / hw) * m_inverseAspectRatio;
    // Both limits become floats before the subtraction, so no integer overflow can occur.
    const float range = static_cast<float>(e.SliderRangeMax) - static_cast<float>(e.SliderRangeMin);
    // Range 0 to 200 with value 50 gives 0.25. A reversed range works as well: from 100 to 0,
    // value 25 gives 0.75. The result isn't clamped, so a value outside the range carries the
    // thumb past the box.
    const float t = range == 0.0f ? 0.0f : (static_cast<float>(e.SliderValue) - e.SliderRangeMin) / range;
    // r is the width of a square thumb as a fraction of the box's width, for horizontal sliders;
    // its inverse is the height as a fraction of the box's height, for vertical ones.
    const float inverse = std::fabs(r) < 1e-6f ? 1.0f : 1.0f / r;
    float u0 = 0.0f, u1 = 1.0f, v0 = 0.0f, v1 = 1.0f;
    switch (e.Direction) {
    case 0:
    case 1: {
        // The centre travels only 1 - r, so the thumb stays inside at both ends: with r = 0.1, t =
        // 0 covers 0 to 0.1, t = 0.25 covers 0.225 to 0.325 and t = 1 covers 0.9 to 1. Direction 1
        // mirrors the travel.
        const float centre = r / 2 + (1.0f - r) * (e.Direction == 0 ? t : 1.0f - t);
        u0 = centre - r / 2, u1 = centre + r / 2;
        break;
    }
    case 2:
    case 3: {
        // The same travel measured from the bottom: direction 2 has its minimum at the bottom, 3
        // at the top.
        const float centre = inverse / 2 + (1.0f - inverse) * (e.Direction == 2 ? t : 1.0f - t);
        v0 = centre - inverse / 2, v1 = centre + inverse / 2;
        break;
    }
    // Other directions keep the initial 0 to 1 on both axes, so the thumb fills the box.
    default: break;
    }
    FillRectangle(box.left + u0 * W, box.bottom + v0 * H, box.left + u1 * W, box.bottom + v1 * H, 0.0f, e.BlendMode,
                  color, e.Icon);
}

void RendererHUDManager::DrawList(HUDElement& e, const Box& box, float o) {
    // Comes before anything reads the scroll state, so thumb and rows show the same position. This
    // call is why the element isn't const here.
    e.ListUpdateSmoothScrolling();
    const float W = box.right - box.left, H = box.top - box.bottom;
    const auto faded = [o](uint32_t c) { return o < 1.0f ? ScaleAlpha(c, o) : c; };
    const uint32_t track = faded(e.ListScrollBarBackgroundColor), thumb = faded(e.ListScrollBarForegroundColor);
    const uint32_t arrow = faded(e.ListScrollBarArrowColor);
    // Both are fractions of the list: s of its width, a of its height.
    const float s = e.ListVerticalScrollBarWidth, a = e.ListVerticalScrollBarArrowHeight;
    // Maps 0 to the bottom edge and 1 to the top edge.
    const auto y = [&](float v) { return box.bottom + v * H; };
    const float x0 = box.left + (1.0f - s) * W, x1 = box.right;
    const float angle = e.Rotation;
    const uint8_t blend = e.BlendMode;

    // The middle image spans the track between the two arrows; the optional end images, each as
    // high as an arrow, are then laid over its ends.
    FillRectangle(x0, y(a), x1, y(1.0f - a), angle, blend, track, e.ListScrollBarBackgroundMiddleImage);
    if (e.ListScrollBarBackgroundTopImage)
        FillRectangle(x0, y(1.0f - 2 * a), x1, y(1.0f - a), angle, blend, track, e.ListScrollBarBackgroundTopImage);
    if (e.ListScrollBarBackgroundBottomImage)
        FillRectangle(x0, y(a), x1, y(2 * a), angle, blend, track, e.ListScrollBarBackgroundBottomImage);
    // Arrows are drawn even without an image, as plain rectangles in the arrow colour.
    FillRectangle(x0, y(1.0f - a), x1, y(1.0f), angle, blend, arrow, e.ListScrollBarArrowTopImage);
    FillRectangle(x0, y(0.0f), x1, y(a), angle, blend, arrow, e.ListScrollBarArrowBottomImage);

    const float d = e.ListVerticalScrollPos;
    const float content = static_cast<float>(e.ListItems.GetCount()) * e.ListItemsHeight;
    // The content is measured in list heights, so its inverse is the share in view. Content that
    // fits, including an empty list, gives 1: the thumb fills the track and nothing is divided by
    // zero.
    const float m = content <= 1.000001f ? 1.0f : 1.0f / content;
    // The scroll position counts down from the top of the track. With 20 items of height 0.1,
    // content is 2 and m is 0.5; with a = 0.1 and d = 0.25 the thumb runs from 0.7 down to 0.3 of
    // the list's height.
    const float thumbBottom = y(1.0f - a - (1.0f - 2 * a) * (d + m)), thumbTop = y(1.0f - a - (1.0f - 2 * a) * d);
    const float c = a * H;
    const float topCap = e.ListScrollBarForegroundTopImage ? c : 0.0f;
    const float bottomCap = e.ListScrollBarForegroundBottomImage ? c : 0.0f;
    // A short thumb can be used up by its end images; the middle is then left out, since its
    // rectangle would be empty or inverted.
    if ((thumbTop - topCap) - (thumbBottom + bottomCap) > 1e-6f)
        FillRectangle(x0, thumbBottom + bottomCap, x1, thumbTop - topCap, angle, blend, thumb,
                      e.ListScrollBarForegroundMiddleImage);
    if (e.ListScrollBarForegroundTopImage)
        FillRectangle(x0, thumbTop - c, x1, thumbTop, angle, blend, thumb, e.ListScrollBarForegroundTopImage);
    if (e.ListScrollBarForegroundBottomImage)
        FillRectangle(x0, thumbBottom, x1, thumbBottom + c, angle, blend, thumb, e.ListScrollBarForegroundBottomImage);

    // This colour is faded by o alone, so its alpha counts once: a foreground alpha of 128 stays
    // 128 at o = 1, where a label's text would get 64.
    DrawListRows(e, box, o, faded(e.ForegroundColor));
}

void RendererHUDManager::DrawListRows(const HUDElement& e, const Box& box, float o, uint32_t foreground) {
    // Receive the fraction of the first row hidden above the list and of the last row hidden below
    // it.
    float f1 = 0.0f, f2 = 0.0f;
    const int32_t first = e.ListGetFirstVisibleItem(f1);
    const int32_t last = e.ListGetLastVisibleItem(f2);
    const uint32_t rows = e.ListItems.GetCount();
    if (rows == 0 || first < 0 || last < first) return;
    const auto faded = [o](uint32_t c) { return o < 1.0f ? ScaleAlpha(c, o) : c; };
    const uint32_t odd = faded(e.ListItemsBackgroundColorOdd), even = faded(e.ListItemsBackgroundColorEven);
    const uint32_t selected = faded(e.ListItemsBackgroundColorSelected);
    const uint32_t selectedText = faded(e.ListItemsForegroundColorSelected);
    const uint32_t icon = IconColor(o);
    const float W = box.right - box.left, H = box.top - box.bottom;
    // The item height is a fraction of the list's height; R is the row's height on screen.
    const float R = H * e.ListItemsHeight;
    // Rows stop where the scroll bar begins.
    const float rowWidth = W * (1.0f - e.ListVerticalScrollBarWidth);
    GFXFont* font = e.Font ? e.Font : (e.Tree ? e.Tree->GetDefaultFont() : nullptr);
    GFXDevice* device = Device();

    // The second test keeps the index inside ListItems even if the last visible row reported lies
    // past the end.
    for (int32_t index = first; index <= last && static_cast<uint32_t>(index) < rows; ++index) {
        const uint32_t k = static_cast<uint32_t>(index - first);
        // The first row starts f1 of a row above the box: with f1 = 0.25 and R = 0.2 its top is
        // 0.05 too high, and the cut removes exactly that strip.
        const float top = box.top - R * (static_cast<float>(k) - f1), bottom = top - R;
        // Only the end rows are cut; when a single row is visible it is both first and last and
        // gets both cuts.
        const float cutTop = index == first ? f1 : 0.0f, cutBottom = index == last ? f2 : 0.0f;
        if (cutTop >= 1.0f || cutBottom >= 1.0f) continue;
        const HUDElement::ListItem& item = e.ListItems[static_cast<uint32_t>(index)];
        const bool isSelected = (item.Flags & HUDElement::kListItemSelected) != 0;
        // Parity follows the item's index and not its place on screen, so the stripes move with
        // the items while scrolling.
        const uint32_t background = isSelected ? selected : (index % 2 == 0 ? even : odd);
        FillRectangle(box.left, bottom, box.left + rowWidth, top, e.Rotation, e.BlendMode, background,
                      isSelected ? e.ListItemsBackgroundImageSelected : e.ListItemsBackgroundImage, cutTop, cutBottom);
        float cellLeft = box.left;
        for (uint32_t column = 0; column < e.ListColumns.GetCount(); ++column) {
            const HUDElement::ListColumn& col = e.ListColumns[column];
            const float cellWidth = rowWidth * col.Width;
            // A row may hold fewer texts or icons than the list has columns.
            GFXTexture* cellIcon = column < item.Icons.GetCount() ? item.Icons[column] : nullptr;
            const String* cellText = column < item.Texts.GetCount() ? &item.Texts[column] : nullptr;
            // An icon takes precedence: a cell that has both an icon and a text shows only the
            // icon.
            if (cellIcon) {
                // The row height times the inverse aspect ratio makes the icon square on screen.
                const float iconWidth = R * m_inverseAspectRatio;
                // Centred unless the column asks for alignment 1 (left) or 2 (right).
                float x = cellLeft + (cellWidth - iconWidth) / 2;
                if (col.HAlignment == 1) x = cellLeft;
                if (col.HAlignment == 2) x = cellLeft + cellWidth - iconWidth;
                FillRectangle(x, bottom, x + iconWidth, top, e.Rotation, e.BlendMode, icon, cellIcon, cutTop, cutBottom);
            } else if (cellText && !cellText->IsEmpty()) {
                GFXDevice::Text2D t;
                // The margins are fractions of the cell's width, so they grow with the column.
                t.Corner0 = Vector2(cellLeft + cellWidth * e.ListTextLeftMargin, bottom);
                t.Corner1 = Vector2(cellLeft + cellWidth * (1.0f - e.ListTextRightMargin), top);
                t.Angle = e.Rotation;
                t.Text = cellText->GetBuffer();
                t.Font = font;
                t.Color = t.Color2 = isSelected ? selectedText : foreground;
                t.BlendMode = e.BlendMode;
                t.Height = e.TextHeight;
                t.HAlignment = col.HAlignment;
                t.VAlignment = col.VAlignment;
                t.FixedWidth = e.TextCase == 1;
                t.LetterSpacing = e.TextLetterSpacing;
                t.LineSpacing = e.TextLineSpacing;
                // The same cuts as the row's background, so the text ends at the list's edge
                // together with it.
                t.ClipTop = cutTop;
                t.ClipBottom = cutBottom;
                t.Antialiasing = (e.Flags & HUDElement::kFlagTextAntialiasing) != 0;
                device->DrawText(t);
            }
            // Advances for empty cells too, so a missing text or icon doesn't shift the later
            // columns.
            cellLeft += cellWidth;
        }
    }
}

}  // namespace EngineCore
