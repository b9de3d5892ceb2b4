#pragma once
// The renderer's HUD pass. Each frame the kernel queues the current player's HUD tree (AddHUDTree); the
// renderer then has the queued trees' offscreen outputs drawn into their render maps (before the frame),
// asks whether a tree covers the whole screen opaquely (then the 3-D scene is not drawn) and runs the HUD
// pass (Render): the queued texts, then every queued tree's top-level components, in screen space -1..1
// on both axes. Render empties both queues. The renderer owns the manager; the manager holds one reference
// on each queued tree and on each queued text's font. Main thread only.

#include <cstdint>

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/String.h"

namespace EngineCore {

class GFXDevice;
class GFXFont;
class GFXTexture;
class HUDElement;
class HUDTree;
class Renderer;

class RendererHUDManager {
public:
    /// A plain text queued for the next HUD pass, drawn with a shadow in its screen rectangle.
    struct TextEntry {
        GFXFont* Font = nullptr;
        String Text;
        float MinX = 0.0f, MinY = 0.0f, MaxX = 0.0f, MaxY = 0.0f;
        uint8_t HAlignment = 0;
    };

    RendererHUDManager() = default;
    /// Releases whatever is still queued.
    ~RendererHUDManager();
    RendererHUDManager(const RendererHUDManager&) = delete;
    RendererHUDManager& operator=(const RendererHUDManager&) = delete;

    void SetRenderer(Renderer* renderer) { m_renderer = renderer; }
    /// Queues a tree (with a reference) for this frame; null is ignored. A tree queued twice is drawn twice.
    void AddHUDTree(HUDTree* tree);
    /// Queues a text (with a reference on the font) for this frame's pass.
    void AddText(GFXFont* font, const char* text, float minX, float minY, float maxX, float maxY,
                 uint8_t hAlignment);
    /// Releases every queued tree and text font and empties both queues.
    void Clear();
    uint32_t GetQueuedTreeCount() const { return m_trees.GetCount(); }
    uint32_t GetQueuedTextCount() const { return m_texts.GetCount(); }

    /// Draws the offscreen outputs of every queued tree into their render maps (before the frame begins).
    bool RenderOffscreenOutputs();
    /// Whether a top-level component of a queued tree covers the whole screen with opaque colour.
    bool IsScreenCoveredByHUD() const;
    /// The HUD pass: queued texts, then the queued trees; both queues emptied. True.
    bool Render();
    /// Draws a component and (for containers) its children at the parent's offset, scale and opacity.
    void DrawElement(HUDElement* element, float offsetX, float offsetY, float scaleX, float scaleY,
                     float parentOpacity);

    float GetAspectRatio() const { return m_aspectRatio; }
    float GetInverseAspectRatio() const { return m_inverseAspectRatio; }

private:
    // Screen box of a component and the colours of one drawing.
    struct Box {
        float left, bottom, right, top;
    };
    GFXDevice* Device() const;
    void RenderTreeOutputs(HUDTree* tree);
    void UpdateAspectRatio();
    void DrawElementAt(HUDElement* element, float offsetX, float offsetY, float scaleX, float scaleY,
                       float parentOpacity, uint32_t depth);
    // The component's shape (rectangle, round rectangle or ellipse) over the box.
    void DrawShape(const HUDElement& e, const Box& box, bool filled, uint32_t color, uint32_t color2,
                   GFXTexture* texture, const float cuts[4], float uScale, float vScale, bool ownUV);
    // A component text with its shadow (no shadow for a shadow alpha of 0).
    void DrawTextBlock(const HUDElement& e, const Box& box, const char* text, uint32_t color, uint32_t shadow,
                       float shadowAlpha, uint16_t cursor, uint32_t cursorColor);
    void DrawEdit(const HUDElement& e, const Box& box, uint32_t color, uint32_t shadow, float shadowAlpha);
    void DrawCheck(const HUDElement& e, const Box& box, float opacity, uint32_t color, uint32_t shadow,
                   float shadowAlpha);
    void DrawSlider(const HUDElement& e, const Box& box, uint32_t color);
    void DrawList(HUDElement& e, const Box& box, float opacity);
    void DrawListRows(const HUDElement& e, const Box& box, float opacity, uint32_t foreground);
    // A filled, untextured-or-textured rectangle between two screen points.
    void FillRectangle(float x0, float y0, float x1, float y1, float angle, uint8_t blendMode, uint32_t color,
                       GFXTexture* texture, float cutTop = 0.0f, float cutBottom = 0.0f);

    Renderer* m_renderer = nullptr;
    Array<TextEntry> m_texts;
    Array<HUDTree*> m_trees;
    float m_aspectRatio = 1.0f;
    float m_inverseAspectRatio = 1.0f;
};

}  // namespace EngineCore
