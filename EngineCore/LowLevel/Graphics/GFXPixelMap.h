#pragma once
// A pixel map (resource type 24, "PixelMaps/*.pmp"): an RGBA image in system memory that scripts paint
// into through the pixelmap package (single pixels, points, lines, rectangles, each with a pen and a fill
// that are a solid colour or a named brush, combined with the image through a blend mode), shown through a
// texture of the same size that Upload refreshes with the whole image. It can be written out as a TGA or
// JPEG file and reloaded as a texture. The pixel map holds one reference on its texture and owns its
// brushes.
//
// Pixels are four bytes R, G, B, A in memory order, row after row (pixel (x, y) at x + y x width).
// Colours passed in are GFXColor words 0xRRGGBBAA. File: the common header (version 1), u32 stored word,
// u16 width, u16 height; pixels and brushes are not saved.

#include <cstdint>

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/StringHashTable.h"
#include "EngineCore/LowLevel/Graphics/GFXColor.h"
#include "EngineCore/LowLevel/Resource/Resource.h"

namespace EngineCore {

class Buffer;
class GFXTexture;

class GFXPixelMap : public Resource {
public:
    static constexpr uint8_t kVersion = 1;
    /// Most pixels of a pixel map file (4096 x 4096, an image of 64 MiB): a larger one is refused.
    static constexpr uint32_t kMaxFilePixels = 4096u * 4096u;
    static constexpr uint8_t kPenModeNone = 0, kPenModeSolid = 1, kPenModeBrush = 2;
    static constexpr uint8_t kFillModeNone = 0, kFillModeSolid = 1, kFillModeBrush = 2;
    static constexpr uint8_t kBlendModeDecal = 0, kBlendModeReplace = 1, kBlendModeModulate = 2, kBlendModeAdd = 3;

    /// A stamp: its pixels (width x height, R, G, B, A bytes) and the pixel that lands on the drawn point.
    struct Brush {
        uint32_t Word = 0;
        uint16_t Width = 0;
        uint16_t Height = 0;
        uint16_t OriginX = 0;
        uint16_t OriginY = 0;
        Array<uint32_t, 0> Pixels;
    };

    GFXPixelMap();
    /// Releases the texture, frees the pixels and every brush.
    ~GFXPixelMap() override;

    /// The resource factory's creator: an empty pixel map with a temporary texture; false, with "Not
    /// enougth memory to allocate pixel map.", when it cannot be allocated.
    static bool Create(Resource*& out);

    /// Reads the file, then SetSize with the stored size.
    bool Load() override;
    [[nodiscard]] bool Save() override;

    /// Makes the texture and the pixel store width x height (the store cleared), all of it dirty; false
    /// when the texture cannot be made.
    bool SetSize(uint16_t width, uint16_t height);
    /// Whether the texture exists with the pixel map's size (drawing is allowed).
    bool IsLocked() const;
    /// Sends the whole image to the texture when anything is dirty; nothing is dirty afterwards.
    void Upload();

    /// Stores the colour at (x, y) without blending; coordinates outside the image do nothing.
    void SetPixel(uint16_t x, uint16_t y, GFXColor color);
    /// The colour at (x, y) (0 outside the image).
    GFXColor GetPixel(uint16_t x, uint16_t y) const;
    /// Pen mode 1: the pen colour, unblended, at the point clamped into the image; pen mode 2: the pen brush.
    void DrawPoint(uint16_t x, uint16_t y);
    /// Pen mode 1: a solid line; 2: the pen brush stamped along it; 0: nothing.
    void DrawLine(uint16_t x1, uint16_t y1, uint16_t x2, uint16_t y2);
    /// The fill (mode 1 solid, 2 tiled brush), then the outline (pen mode 1 solid, 2 brush lines).
    void DrawRectangle(uint16_t x1, uint16_t y1, uint16_t x2, uint16_t y2);
    /// Combines the colour with pixel index through the blend mode (an index outside the image: nothing).
    void WritePixel(uint32_t index, GFXColor color);

    /// The brush of that name, made when absent, reset to width x height transparent pixels with origin
    /// (0, 0); null when it cannot be made.
    Brush* AddBrush(const String& name, uint16_t width, uint16_t height);
    /// The brush of that name, or null.
    Brush* GetBrush(const String& name);
    uint32_t GetBrushCount() const { return m_brushes.GetCount(); }
    /// Copies the rectangle (normalised and clamped as DrawRectangle does) into a brush; false for an empty
    /// name or when the brush cannot be made.
    bool CreateBrushFromRectangle(const String& name, uint16_t x1, uint16_t y1, uint16_t x2, uint16_t y2);
    /// Decodes the TGA or JPEG file of a texture name into a brush; false when none is read.
    bool CreateBrushFromTexture(const String& brushName, const String& textureName);
    /// The origin becomes (min(x, width - 1), min(y, height - 1)); nothing without that brush.
    void SetBrushOrigin(const String& name, uint16_t x, uint16_t y);
    /// Removes the brush; nothing without one.
    void DestroyBrush(const String& name);

    /// Writes the image as "name.tga" / "name.jpg" (by the name's extension, "tga" when it has none, ".tga"
    /// then added) through the kernel's cache-file hook, and reloads a loaded texture of the name less its
    /// extension. False for another extension, an unlocked map, or when the file is not written.
    [[nodiscard]] bool SaveToTexture(const String& fileName);

    uint16_t GetWidth() const { return m_width; }
    uint16_t GetHeight() const { return m_height; }
    GFXTexture* GetTexture() const { return m_texture; }
    /// Whether part of the image changed since the last upload.
    bool IsDirty() const { return m_dirty[2] > m_dirty[0] || m_dirty[3] > m_dirty[1]; }
    const uint16_t* GetDirtyRectangle() const { return m_dirty; }

    uint32_t StoredWord = 0;
    uint8_t PenMode = kPenModeSolid;
    uint8_t FillMode = kFillModeNone;
    uint8_t BlendMode = kBlendModeDecal;
    GFXColor PenColor = 0xFFFFFFFFu;
    GFXColor FillColor = 0xFFFFFFFFu;
    String PenBrush;
    String FillBrush;

private:
    uint8_t* PixelBytes(uint32_t index) { return reinterpret_cast<uint8_t*>(m_pixels.GetData() + index); }
    // Grows the dirty rectangle by [x1, x2) x [y1, y2).
    void AddDirty(uint32_t x1, uint32_t y1, uint32_t x2, uint32_t y2);
    // Normalises and clamps a rectangle to the image; false for an image without pixels.
    bool ClampBox(uint16_t x1, uint16_t y1, uint16_t x2, uint16_t y2, uint32_t box[4]) const;
    // Clamps both end points, grows the dirty rectangle by their box and calls plot at each step of the walk.
    template <typename Plot> void WalkLine(uint16_t x1, uint16_t y1, uint16_t x2, uint16_t y2, Plot plot);
    void DrawSolidLine(uint16_t x1, uint16_t y1, uint16_t x2, uint16_t y2);
    void DrawBrushLine(uint16_t x1, uint16_t y1, uint16_t x2, uint16_t y2);
    void DrawBrush(int32_t x, int32_t y, const Brush& brush);
    // The named brush when the name is not empty, else null.
    Brush* FindNamedBrush(const String& name);
    bool EncodeTGA(Buffer& out);
    bool EncodeJPG(Buffer& out);

    uint16_t m_width = 0;
    uint16_t m_height = 0;
    GFXTexture* m_texture = nullptr;
    Array<uint32_t, 0> m_pixels;
    uint16_t m_dirty[4] = {0, 0, 0, 0};
    uint8_t m_uploadFlags = 0;
    StringHashTable<Brush*, 0> m_brushes;
    Array<uint32_t, 0> m_uploadCopy;
};

}  // namespace EngineCore
