/*
 * Keeps an editable image in system memory, four bytes R, G, B, A per pixel, beside a texture that
 * shows it. The drawing methods change only the memory copy and widen a dirty rectangle; Upload
 * later sends the image to the texture if anything is dirty. Lines, rectangles and brush stamps
 * end in WritePixel, which applies BlendMode, while the callers clip and mark the dirty area.
 * Brushes are small named images owned by the map, made from a part of it or from a texture file.
 * The map's own file holds just a word and the size; the picture itself leaves through the TGA and
 * JPG encoders.
 */
#include "EngineCore/LowLevel/Graphics/GFXPixelMap.h"

#include <cstring>

#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/FileUtils.h"
#include "EngineCore/LowLevel/Core/ImageUtils.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/ObjectWatch.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

namespace EngineCore {

namespace {

constexpr int kCategoryLoadSave = 3;
constexpr uint32_t kJPEGHeaderRoom = 4096;

// The bytes R, G, B, A of a colour word 0xRRGGBBAA.
void ColorBytes(GFXColor color, uint8_t out[4]) {
    out[0] = color.GetR8();
    out[1] = color.GetG8();
    out[2] = color.GetB8();
    out[3] = color.GetA8();
}

// The inverse of ColorBytes: byte 0 goes to the top of the word, whatever the byte order of the
// machine.
GFXColor BytesColor(const uint8_t b[4]) {
    return GFXColor((uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3]);
}

// a x (1/255) x b x (1/255) x 255 in single-precision floats, truncated.
uint8_t Modulate(uint8_t a, uint8_t b) {
    // The product is cut, not rounded: 128 with 128 gives 64.25 and so 64, while 255 with 255
    // stays 255.
    return static_cast<uint8_t>(static_cast<float>(a) * (1.0f / 255.0f) * static_cast<float>(b) * (1.0f / 255.0f) * 255.0f);
}

// A brush pixel (R, G, B, A bytes) multiplied channel by channel by a colour.
GFXColor Tint(const uint32_t& brushPixel, GFXColor color) {
    // Brush pixels are stored as bytes in memory order, so they are read as bytes and not by
    // shifting the word.
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&brushPixel);
    uint8_t c[4], out[4];
    ColorBytes(color, c);
    for (int i = 0; i < 4; ++i) out[i] = Modulate(c[i], b[i]);
    return BytesColor(out);
}

GFXColor BrushColor(const uint32_t& brushPixel) { return BytesColor(reinterpret_cast<const uint8_t*>(&brushPixel)); }

// Takes the texture from the resource factory if the kernel has one and otherwise creates it
// directly. The result may be null, which SetSize and IsLocked test for.
GFXTexture* NewTemporaryTexture() {
    ResourceFactory* factory = Kernel::GetInstance()->GetResourceFactory();
    if (factory) return static_cast<GFXTexture*>(factory->CreateTemporaryResource(Resource::kTexture));
    GFXTexture* texture = nullptr;
    return GFXTexture::Create(texture) ? texture : nullptr;
}

// The texture formats that store blue before red.
bool StoresBlueFirst(uint8_t format) { return format == 2 || format == 5 || format == 6 || format == 9 || format == 10; }

}  // namespace

GFXPixelMap::GFXPixelMap() : Resource(kPixelMap) {
    SetFlags(kSavable);
    m_texture = NewTemporaryTexture();
}

GFXPixelMap::~GFXPixelMap() {
    ObjectWatch::Gone(this);
    if (m_texture) m_texture->Release();
    // The table holds plain pointers, so the brushes are freed one by one before the table is
    // emptied.
    for (uint32_t i = 0; i < m_brushes.GetCount(); ++i) Memory::Free(m_brushes.GetAt(i), true);
    m_brushes.RemoveAll(true);
}

bool GFXPixelMap::Create(Resource*& out) {
    // The allocation needs the concrete type to construct the object, so out is set from a local
    // pointer.
    GFXPixelMap* map = nullptr;
    if (!Memory::Alloc(map, true, __FILE__, __LINE__, MemoryTag::None)) {
        Log::Warning(0, "Not enougth memory to allocate pixel map.");
        out = nullptr;
        return false;
    }
    out = map;
    return true;
}

// Restores the stored word and the size only. The file holds no pixels, so the image starts
// cleared by SetSize.
bool GFXPixelMap::Load() {
    File file;
    uint8_t version = 0;
    if (!OpenForLoad(file, version, kVersion)) return false;
    uint32_t word = 0;
    uint16_t width = 0, height = 0;
    file >> word >> width >> height;
    // The failure test covers all three reads at once; the values are not used before it.
    file.Close();
    if (file.HasFailed()) {
        Log::ErrorF(kCategoryLoadSave, "Bad pixel map file '%s'", GetName().GetBuffer());
        return false;
    }
    // A 16-byte file would otherwise ask for an image of up to 16 GiB, and its texture.
    if (uint32_t(width) * height > kMaxFilePixels) {
        Log::ErrorF(kCategoryLoadSave, "Pixel map '%s' of %u x %u pixels is larger than %u pixels: refused",
                    GetName().GetBuffer(), width, height, kMaxFilePixels);
        return false;
    }
    // Nothing here interprets the word; it is kept so that Save can write it back unchanged.
    StoredWord = word;
    SetSize(width, height);
    ClearFlags(kModified);
    return true;
}

bool GFXPixelMap::Save() {
    File file;
    if (!OpenForSave(file, kVersion)) return false;
    // The order and the widths of these fields must match the reads in Load.
    file << StoredWord << m_width << m_height;
    // The modified flag is cleared only after the close succeeds, so a failed save leaves the map
    // marked as changed.
    if (!file.Close()) return false;
    ClearFlags(kModified);
    return true;
}

// Resizes the texture first; if that fails, the old pixels and size stay as they were. On success
// the old image is gone, since the store is emptied and cleared.
bool GFXPixelMap::SetSize(uint16_t width, uint16_t height) {
    if (!m_texture || !m_texture->CreateRGBA(width, height, GFXTexture::kUsageDynamic, 0, nullptr, 0, false))
        return false;
    // The largest product, 65535 x 65535 = 4294836225, still fits 32 bits.
    const uint32_t count = uint32_t(width) * height;
    m_pixels.RemoveAll(false);
    // One block of the whole size: growing to it step by step would copy the store at every step.
    if (count != 0 &&
        (!m_pixels.TryReserve(count) || m_pixels.AddEmpty(count, false) == Array<uint32_t, 0>::kInvalidIndex)) {
        Log::Warning(0, "Not enougth memory to allocate pixel map.");
        m_pixels.RemoveAll(true);
        // With no pixels and a zero size, the drawing methods return early.
        m_width = m_height = 0;
        return false;
    }
    // The store is cleared so that nothing of an earlier image or of the heap shows.
    if (count != 0) std::memset(m_pixels.GetData(), 0, size_t(count) * 4);
    m_width = width;
    m_height = height;
    // The whole new image counts as dirty, so the next Upload replaces what the texture held.
    m_dirty[0] = m_dirty[1] = 0;
    m_dirty[2] = width;
    m_dirty[3] = height;
    // Bit 0x1 tells Upload to swap red and blue; it depends on the format the texture was actually
    // given.
    m_uploadFlags = StoresBlueFirst(m_texture->PixelFormat) ? 0x1 : 0;
    return true;
}

// Takes and tests no lock: it says whether the texture exists and has the map's size. Upload and
// both encoders refuse to work otherwise.
bool GFXPixelMap::IsLocked() const {
    return m_texture && m_texture->Width == m_width && m_texture->Height == m_height;
}

// The dirty rectangle decides only whether to send; what is sent is the whole image.
void GFXPixelMap::Upload() {
    if (!IsLocked() || !IsDirty() || m_pixels.IsEmpty()) return;
    const uint8_t* source = reinterpret_cast<const uint8_t*>(m_pixels.GetData());
    if (m_uploadFlags & 0x1) {
        // The swap goes into a second store because the drawing code and the encoders expect
        // m_pixels to stay in R, G, B, A order.
        m_uploadCopy.RemoveAll(false);
        // Without memory for the copy the dirty rectangle is left as it is, so a later call can
        // try again.
        if (!m_uploadCopy.TryReserve(m_pixels.GetCount()) ||
            m_uploadCopy.AddEmpty(m_pixels.GetCount(), false) == Array<uint32_t, 0>::kInvalidIndex)
            return;
        uint8_t* copy = reinterpret_cast<uint8_t*>(m_uploadCopy.GetData());
        for (uint32_t i = 0; i < m_pixels.GetCount(); ++i) {
            copy[i * 4 + 0] = source[i * 4 + 2];
            copy[i * 4 + 1] = source[i * 4 + 1];
            copy[i * 4 + 2] = source[i * 4 + 0];
            copy[i * 4 + 3] = source[i * 4 + 3];
        }
        source = copy;
    }
    m_texture->UpdateImage(source, 0, 0, m_width, m_height);
    // Leaves an inverted rectangle, with left and top at the image size and right and bottom at 0,
    // so no pixel lies in it.
    m_dirty[0] = m_width;
    m_dirty[1] = m_height;
    m_dirty[2] = m_dirty[3] = 0;
}

// Right and bottom are exclusive. Joining columns 2 to 5 with 8 to 9 gives 2 to 9, including the
// untouched columns between. Callers clip to the image first, so the values fit 16 bits.
void GFXPixelMap::AddDirty(uint32_t x1, uint32_t y1, uint32_t x2, uint32_t y2) {
    if (!IsDirty()) {
        m_dirty[0] = static_cast<uint16_t>(x1);
        m_dirty[1] = static_cast<uint16_t>(y1);
        m_dirty[2] = static_cast<uint16_t>(x2);
        m_dirty[3] = static_cast<uint16_t>(y2);
        return;
    }
    if (x1 < m_dirty[0]) m_dirty[0] = static_cast<uint16_t>(x1);
    if (y1 < m_dirty[1]) m_dirty[1] = static_cast<uint16_t>(y1);
    if (x2 > m_dirty[2]) m_dirty[2] = static_cast<uint16_t>(x2);
    if (y2 > m_dirty[3]) m_dirty[3] = static_cast<uint16_t>(y2);
}

// Stores all four bytes as given and ignores BlendMode, unlike WritePixel. Coordinates outside the
// image are ignored.
void GFXPixelMap::SetPixel(uint16_t x, uint16_t y, GFXColor color) {
    if (x >= m_width || y >= m_height) return;
    ColorBytes(color, PixelBytes(uint32_t(y) * m_width + x));
    AddDirty(x, y, x + 1u, y + 1u);
}

// Outside the image the result is 0, the same as for a pixel whose four bytes are zero.
GFXColor GFXPixelMap::GetPixel(uint16_t x, uint16_t y) const {
    if (x >= m_width || y >= m_height) return GFXColor(0);
    return BytesColor(reinterpret_cast<const uint8_t*>(m_pixels.GetData() + uint32_t(y) * m_width + x));
}

// Blends one pixel and does not touch the dirty rectangle; callers must mark the area. The index
// test guards only the end of the store: a column past the right edge would land on the next row,
// so callers must clip as well.
void GFXPixelMap::WritePixel(uint32_t index, GFXColor color) {
    if (index >= m_pixels.GetCount()) return;
    uint8_t* d = PixelBytes(index);
    uint8_t s[4];
    ColorBytes(color, s);
    switch (BlendMode) {
        // Mixes the colour by the source alpha and leaves the stored alpha alone. With alpha 128,
        // source 200 over 100 gives 100 + 12800 / 255 = 150.
        case kBlendModeDecal: {
            const int a = s[3];
            if (a == 0) return;
            for (int i = 0; i < 3; ++i)
                d[i] = a == 255 ? s[i] : static_cast<uint8_t>(d[i] + a * (int(s[i]) - int(d[i])) / 255);
            return;
        }
        case kBlendModeReplace:
            std::memcpy(d, s, 4);
            return;
        case kBlendModeModulate:
            for (int i = 0; i < 4; ++i) d[i] = Modulate(s[i], d[i]);
            return;
        case kBlendModeAdd:
            // The sum is formed as int and limited, so 200 + 100 gives 255 instead of wrapping to
            // 44.
            for (int i = 0; i < 4; ++i) d[i] = static_cast<uint8_t>(s[i] + d[i] > 255 ? 255 : s[i] + d[i]);
            return;
        default:
            return;
    }
}

// The map keeps ownership of the result, which is valid until DestroyBrush or the map's destructor
// frees it.
GFXPixelMap::Brush* GFXPixelMap::GetBrush(const String& name) {
    Brush** found = m_brushes.Get(name);
    return found ? *found : nullptr;
}

GFXPixelMap::Brush* GFXPixelMap::FindNamedBrush(const String& name) { return name.IsEmpty() ? nullptr : GetBrush(name); }

// A solid point outside the image is moved to the nearest edge and replaces the pixel through
// SetPixel. A brush gets the position unclamped, since DrawBrush clips the stamp itself.
void GFXPixelMap::DrawPoint(uint16_t x, uint16_t y) {
    // Also protects the clamping below: with a width of 0, width - 1 would become 65535.
    if (m_pixels.IsEmpty()) return;
    if (PenMode == kPenModeSolid) {
        if (x >= m_width) x = static_cast<uint16_t>(m_width - 1);
        if (y >= m_height) y = static_cast<uint16_t>(m_height - 1);
        SetPixel(x, y, PenColor);
    } else if (PenMode == kPenModeBrush) {
        if (const Brush* brush = FindNamedBrush(PenBrush)) DrawBrush(x, y, *brush);
    }
}

// Calls plot for the pixels of a line, both ends included, using integer error stepping. The ends
// are clamped separately, so a line that leaves the image can change its slope. The dirty area
// covers the line only; a plot that paints wider must mark its own.
template <typename Plot> void GFXPixelMap::WalkLine(uint16_t x1, uint16_t y1, uint16_t x2, uint16_t y2, Plot plot) {
    if (m_pixels.IsEmpty()) return;
    int32_t ax = x1 < m_width ? x1 : m_width - 1, ay = y1 < m_height ? y1 : m_height - 1;
    const int32_t bx = x2 < m_width ? x2 : m_width - 1, by = y2 < m_height ? y2 : m_height - 1;
    AddDirty(ax < bx ? ax : bx, ay < by ? ay : by, (ax > bx ? ax : bx) + 1, (ay > by ? ay : by) + 1);
    const int32_t dx = bx > ax ? bx - ax : ax - bx, dy = by > ay ? by - ay : ay - by;
    const int32_t sx = bx >= ax ? 1 : -1, sy = by >= ay ? 1 : -1;
    int32_t error = 0;
    // The loop advances along the longer axis, so the line has no gaps. A line of a single point
    // takes the second branch and plots once.
    if (dx < dy) {
        for (;;) {
            plot(ax, ay);
            if (ay == by) break;
            error += 2 * dx;
            if (error > dy) {
                ax += sx;
                error -= 2 * dy;
            }
            ay += sy;
        }
    } else {
        // From (0,0) to (4,2) the error grows by 4 per step and moves y when it exceeds 4. The
        // pixels are (0,0), (1,0), (2,1), (3,1), (4,2).
        for (;;) {
            plot(ax, ay);
            if (ax == bx) break;
            error += 2 * dy;
            ax += sx;
            if (error > dx) {
                ay += sy;
                error -= 2 * dx;
            }
        }
    }
}

// Goes through WritePixel, so BlendMode applies here although a solid DrawPoint ignores it.
void GFXPixelMap::DrawSolidLine(uint16_t x1, uint16_t y1, uint16_t x2, uint16_t y2) {
    WalkLine(x1, y1, x2, y2, [this](int32_t x, int32_t y) { WritePixel(uint32_t(y) * m_width + uint32_t(x), PenColor); });
}

// Stamps the whole brush at every pixel of the line. Neighbouring stamps overlap, so a blending
// mode acts several times on the same pixel.
void GFXPixelMap::DrawBrushLine(uint16_t x1, uint16_t y1, uint16_t x2, uint16_t y2) {
    const Brush* brush = FindNamedBrush(PenBrush);
    if (!brush) return;
    WalkLine(x1, y1, x2, y2, [this, brush](int32_t x, int32_t y) { DrawBrush(x, y, *brush); });
}

void GFXPixelMap::DrawLine(uint16_t x1, uint16_t y1, uint16_t x2, uint16_t y2) {
    if (PenMode == kPenModeSolid) DrawSolidLine(x1, y1, x2, y2);
    else if (PenMode == kPenModeBrush) DrawBrushLine(x1, y1, x2, y2);
}

// Places the brush so that its origin falls on (x, y), clips it to the image and blends it in,
// tinted by PenColor.
void GFXPixelMap::DrawBrush(int32_t x, int32_t y, const Brush& brush) {
    if (m_pixels.IsEmpty() || brush.Width == 0 || brush.Height == 0) return;
    // The image position of the brush's top left pixel; it is negative when the brush sticks out
    // to the left or above.
    const int32_t a = x - brush.OriginX, b = y - brush.OriginY;
    const int32_t w = m_width, h = m_height;
    // A brush wholly beyond the right or bottom edge still lands its first column or row on the last one.
    const int32_t firstX = a < 0 ? 0 : (a < w - 1 ? a : w - 1);
    const int32_t lastX = a + brush.Width - 1 < w - 1 ? a + brush.Width - 1 : w - 1;
    const int32_t firstY = b < 0 ? 0 : (b < h - 1 ? b : h - 1);
    const int32_t lastY = b + brush.Height - 1 < h - 1 ? b + brush.Height - 1 : h - 1;
    // A brush wholly left of or above the image ends before column or row 0 and is dropped here.
    if (lastX < firstX || lastY < firstY) return;
    // Skips the brush columns and rows cut off at the left and top. Width 8, origin 4 and x = 2
    // give a = -2: brush columns 2 to 7 land on image columns 0 to 5.
    const int32_t brushX = a < 0 ? -a : 0, brushY = b < 0 ? -b : 0;
    // White would not change the brush's colours, so the per-channel multiplication is left out.
    const bool white = PenColor.Value == 0xFFFFFFFFu;
    for (int32_t row = firstY, j = brushY; row <= lastY && j < brush.Height; ++row, ++j) {
        for (int32_t column = firstX, i = brushX; column <= lastX && i < brush.Width; ++column, ++i) {
            const uint32_t& pixel = brush.Pixels[uint32_t(j) * brush.Width + uint32_t(i)];
            WritePixel(uint32_t(row) * m_width + uint32_t(column), white ? BrushColor(pixel) : Tint(pixel, PenColor));
        }
    }
    // The loop limits are inclusive and the dirty rectangle is exclusive, hence the + 1.
    AddDirty(firstX, firstY, lastX + 1, lastY + 1);
}

// Orders two opposite corners into left, top, right, bottom, all inclusive, and limits them to the
// image. In a 100 x 100 map, (50,10) and (20,200) become 20, 10, 50, 99. A box wholly outside
// shrinks onto the last column or row.
bool GFXPixelMap::ClampBox(uint16_t x1, uint16_t y1, uint16_t x2, uint16_t y2, uint32_t box[4]) const {
    // An empty map is refused before the subtractions, which would wrap in unsigned arithmetic.
    if (m_width == 0 || m_height == 0) return false;
    const uint32_t maxX = m_width - 1u, maxY = m_height - 1u;
    box[0] = x1 < x2 ? x1 : x2;
    box[1] = y1 < y2 ? y1 : y2;
    box[2] = x1 > x2 ? x1 : x2;
    box[3] = y1 > y2 ? y1 : y2;
    for (int i = 0; i < 4; ++i) {
        const uint32_t limit = i % 2 == 0 ? maxX : maxY;
        if (box[i] > limit) box[i] = limit;
    }
    return true;
}

// Fills first and outlines second, so the pen ends up on top along the border. FillMode and
// PenMode work independently of each other.
void GFXPixelMap::DrawRectangle(uint16_t x1, uint16_t y1, uint16_t x2, uint16_t y2) {
    uint32_t box[4];
    if (m_pixels.IsEmpty() || !ClampBox(x1, y1, x2, y2, box)) return;
    const uint32_t left = box[0], top = box[1], right = box[2], bottom = box[3];
    AddDirty(left, top, right + 1, bottom + 1);
    if (FillMode == kFillModeSolid) {
        for (uint32_t y = top; y <= bottom; ++y)
            for (uint32_t x = left; x <= right; ++x) WritePixel(y * m_width + x, FillColor);
    } else if (FillMode == kFillModeBrush) {
        const Brush* brush = FindNamedBrush(FillBrush);
        if (brush && brush->Width && brush->Height) {
            for (uint32_t y = top; y <= bottom; ++y) {
                // The tiling is anchored to the image and not to the rectangle, so patterns of
                // adjacent rectangles join. With width 8 and OriginX 3, column 6 takes brush
                // column 9 % 8 = 1.
                const uint32_t j = (y + brush->OriginY) % brush->Height;
                for (uint32_t x = left; x <= right; ++x) {
                    const uint32_t i = (x + brush->OriginX) % brush->Width;
                    // Index order matches AddBrush: rows are packed at the brush's own width.
                    WritePixel(y * m_width + x, Tint(brush->Pixels[j * brush->Width + i], FillColor));
                }
            }
        }
    }
    if (PenMode == kPenModeSolid) {
        for (uint32_t x = left; x <= right; ++x) {
            WritePixel(top * m_width + x, PenColor);
            WritePixel(bottom * m_width + x, PenColor);
        }
        for (uint32_t y = top; y <= bottom; ++y) {
            WritePixel(y * m_width + left, PenColor);
            WritePixel(y * m_width + right, PenColor);
        }
    } else if (PenMode == kPenModeBrush) {
        const uint16_t l = uint16_t(left), t = uint16_t(top), r = uint16_t(right), b = uint16_t(bottom);
        // The four sides run round the box from corner to corner. DrawBrushLine marks its own
        // dirty area, because the stamps can reach beyond the rectangle.
        DrawBrushLine(l, t, l, b);
        DrawBrushLine(l, b, r, b);
        DrawBrushLine(r, b, r, t);
        DrawBrushLine(r, t, l, t);
    }
}

// Gives the named brush a new size with cleared pixels and its origin at 0. An existing brush
// keeps its object, so pointers to it stay good but its old image is lost.
GFXPixelMap::Brush* GFXPixelMap::AddBrush(const String& name, uint16_t width, uint16_t height) {
    Brush* brush = GetBrush(name);
    if (!brush) {
        if (!Memory::Alloc(brush, true, __FILE__, __LINE__, MemoryTag::None)) return nullptr;
        if (!m_brushes.Add(name, brush)) {
            // The table did not take the pointer, so nothing else would free the brush.
            Memory::Free(brush, true);
            return nullptr;
        }
    }
    const uint32_t count = uint32_t(width) * height;
    brush->Pixels.RemoveAll(false);
    if (count != 0 &&
        (!brush->Pixels.TryReserve(count) || brush->Pixels.AddEmpty(count, false) == Array<uint32_t, 0>::kInvalidIndex)) {
        // Removes the entry too, so no brush stays findable with a size that its pixel store does
        // not have.
        DestroyBrush(name);
        return nullptr;
    }
    if (count != 0) std::memset(brush->Pixels.GetData(), 0, size_t(count) * 4);
    brush->Word = 0;
    brush->Width = width;
    brush->Height = height;
    brush->OriginX = brush->OriginY = 0;
    return brush;
}

bool GFXPixelMap::CreateBrushFromRectangle(const String& name, uint16_t x1, uint16_t y1, uint16_t x2, uint16_t y2) {
    uint32_t box[4];
    if (name.IsEmpty() || m_pixels.IsEmpty() || !ClampBox(x1, y1, x2, y2, box)) return false;
    // Both corners belong to the box: columns 10 to 13 make a width of 4.
    const uint32_t width = box[2] - box[0] + 1, height = box[3] - box[1] + 1;
    Brush* brush = AddBrush(name, static_cast<uint16_t>(width), static_cast<uint16_t>(height));
    if (!brush) return false;
    // Copies row by row because source rows lie m_width pixels apart while brush rows are packed.
    for (uint32_t j = 0; j < height; ++j)
        std::memcpy(brush->Pixels.GetData() + j * width, m_pixels.GetData() + (box[1] + j) * m_width + box[0], width * 4);
    return true;
}

// Loads an image file through the resource folders and turns it into a brush. The first extension
// that opens decides the decoder; if that file cannot be decoded, the others are not tried.
bool GFXPixelMap::CreateBrushFromTexture(const String& brushName, const String& textureName) {
    Kernel* kernel = Kernel::GetInstance();
    ResourceFactory* factory = kernel->GetResourceFactory();
    if (!factory || brushName.IsEmpty() || textureName.IsEmpty() || !FileUtils::StaysInsideFolder(textureName))
        return false;
    String folder, file;
    // A name without a folder part is used whole as the file name.
    if (!textureName.SplitPath(folder, file, false)) file = textureName;
    static const char* const kPlayerOrder[] = {"ddz", "dds", "jpg", "tga"};
    static const char* const kOtherOrder[] = {"tga", "jpg", "dds", "ddz"};
    const char* const* order = kernel->GetMode() == 1 ? kPlayerOrder : kOtherOrder;
    File image;
    const char* extension = nullptr;
    for (int i = 0; i < 4 && !extension; ++i) {
        if (image.OpenForRead(factory->BuildResourcePath(kTexture, folder, file, order[i]).GetBuffer(), true, " ", true))
            extension = order[i];
    }
    if (!extension) return false;
    // These bytes belong to the file's buffer, so the decoding is finished before the file is
    // closed.
    const uint8_t* bytes = image.GetBuffer().GetData();
    const uint32_t size = image.GetBuffer().GetDataSize();
    uint32_t width = 0, height = 0, bytesPerPixel = 3;
    uint8_t* pixels = nullptr;
    bool decoded = false;
    if (std::strcmp(extension, "jpg") == 0) {
        // The conditions run in order: the header supplies the size, the size is limited to what a
        // brush's 16-bit fields hold, and only then is memory taken and the image decoded.
        decoded = ImageUtils::ReadJPEGHeader(bytes, size, width, height) && width <= 0xFFFF && height <= 0xFFFF &&
                  Memory::TryAllocArray(pixels, width * height * 3, false, __FILE__, __LINE__, MemoryTag::None) &&
                  pixels && ImageUtils::DecompressJPEG(bytes, size, width, height, pixels);
    } else if (std::strcmp(extension, "tga") == 0) {
        // The claimed size must be plausible for the file: 1000 bytes may describe at most 130000
        // bytes of pixels, so a tiny file cannot ask for a huge block.
        decoded = ImageUtils::GetTGAInfo(bytes, size, width, height, bytesPerPixel) && width <= 0xFFFF &&
                  height <= 0xFFFF && (bytesPerPixel == 3 || bytesPerPixel == 4) &&
                  uint64_t(width) * height * bytesPerPixel <= size * uint64_t(130) &&  // a run-length bound
                  Memory::TryAllocArray(pixels, width * height * bytesPerPixel, false, __FILE__, __LINE__,
                                     MemoryTag::None) &&
                  pixels && ImageUtils::DecodeTGA(bytes, size, width, height, pixels);
    }
    // A DDS or DDZ file that opens gives no image.
    image.Close();
    // The brush is touched only after decoding, so an unreadable file leaves an existing brush of
    // that name unchanged.
    Brush* brush = decoded ? AddBrush(brushName, static_cast<uint16_t>(width), static_cast<uint16_t>(height)) : nullptr;
    if (brush && width * height != 0) {
        uint8_t* destination = reinterpret_cast<uint8_t*>(brush->Pixels.GetData());
        // Brush pixels have four bytes; three-byte images are widened, and four-byte images are
        // copied as they are.
        if (bytesPerPixel == 3) ImageUtils::ConvertPixelFormat(width, height, pixels, 1, destination, 3);
        else std::memcpy(destination, pixels, size_t(width) * height * 4);
    }
    // Reached with a block also when the decoder failed after the allocation, so it is freed on
    // that path as well.
    if (pixels) Memory::FreeArray(pixels, false);
    return brush != nullptr;
}

void GFXPixelMap::SetBrushOrigin(const String& name, uint16_t x, uint16_t y) {
    Brush* brush = GetBrush(name);
    if (!brush) return;
    // Keeps the origin inside the brush: for width 16, x = 20 becomes 15. The test for a zero
    // width comes first, as width - 1 would otherwise wrap.
    brush->OriginX = brush->Width && x >= brush->Width ? static_cast<uint16_t>(brush->Width - 1) : x;
    brush->OriginY = brush->Height && y >= brush->Height ? static_cast<uint16_t>(brush->Height - 1) : y;
}

// An unknown name is ignored. The brush is freed before its entry goes, since the entry holds the
// pointer needed to free it.
void GFXPixelMap::DestroyBrush(const String& name) {
    uint32_t index = 0;
    if (!m_brushes.SearchIndex(name, index)) return;
    Memory::Free(m_brushes.GetAt(index), true);
    m_brushes.RemoveAt(index);
}

// Compresses the pixels into a temporary block and appends the used part to out. It refuses a map
// without pixels or with a texture of another size.
bool GFXPixelMap::EncodeTGA(Buffer& out) {
    if (!IsLocked() || m_pixels.IsEmpty()) return false;
    // The largest possible output: an 18-byte header and, per row, the raw pixels plus one packet
    // byte for each started run of 128. For 200 x 10 that is 18 + 10 x (800 + 2) = 8038 bytes.
    const uint64_t worst = 18 + uint64_t(m_height) * (uint64_t(m_width) * 4 + (m_width + 127) / 128);
    uint8_t* bytes = nullptr;
    if (worst > 0xFFFFFFF0u ||
        !Memory::TryAllocArray(bytes, static_cast<uint32_t>(worst), false, __FILE__, __LINE__, MemoryTag::None))
        return false;
    uint32_t written = 0;
    const bool encoded = ImageUtils::WriteTGA(m_width, m_height, 4, reinterpret_cast<const uint8_t*>(m_pixels.GetData()),
                                              bytes, written, true, false) &&
                         out.AddData(written, bytes);
    Memory::FreeArray(bytes, false);
    // Runs whether or not the encoding worked, so drawing still pending reaches the texture as
    // well.
    Upload();
    return encoded;
}

// Works like EncodeTGA, but the alpha channel is lost because only three bytes per pixel are
// passed on.
bool GFXPixelMap::EncodeJPG(Buffer& out) {
    if (!IsLocked() || m_pixels.IsEmpty()) return false;
    const uint32_t count = m_pixels.GetCount();
    uint8_t* rgb = nullptr;
    uint8_t* jpeg = nullptr;
    bool encoded = false;
    if (Memory::TryAllocArray(rgb, count * 3, false, __FILE__, __LINE__, MemoryTag::None) &&
        // Room for the stream's headers too: a small image's JPEG is larger than its pixels.
        Memory::TryAllocArray(jpeg, count * 3 + kJPEGHeaderRoom, false, __FILE__, __LINE__, MemoryTag::None)) {
        const uint8_t* source = reinterpret_cast<const uint8_t*>(m_pixels.GetData());
        for (uint32_t i = 0; i < count; ++i) std::memcpy(rgb + i * 3, source + i * 4, 3);
        // Goes in as the room available in jpeg and is then used as the length of the finished
        // stream.
        uint32_t size = count * 3 + kJPEGHeaderRoom;
        encoded = ImageUtils::CompressJPEG(m_width, m_height, 3, rgb, jpeg, size, 90) && out.AddData(size, jpeg);
    }
    // The second allocation can fail after the first succeeded, so the blocks are tested and freed
    // separately.
    if (rgb) Memory::FreeArray(rgb, false);
    if (jpeg) Memory::FreeArray(jpeg, false);
    Upload();
    return encoded;
}

// Picks the encoder by the name's extension, writes the result as a cache file and refreshes a
// texture of the same name. Extensions other than tga and jpg fail without writing.
bool GFXPixelMap::SaveToTexture(const String& fileName) {
    const uint32_t length = fileName.GetLength();
    const char* name = fileName.GetBuffer();
    char extension[4] = {'t', 'g', 'a', 0};
    // Only a dot exactly four characters from the end counts. "photo.jpeg" therefore has no
    // extension here and is saved as "photo.jpeg.tga".
    const bool hasExtension = length >= 4 && name[length - 4] == '.';
    if (hasExtension) {
        for (int i = 0; i < 3; ++i) {
            const char c = name[length - 3 + i];
            // Lower case is used for the comparison only; the file is written under the name as
            // given.
            extension[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        }
    }
    Buffer bytes;
    bool encoded = false;
    if (std::strcmp(extension, "tga") == 0) encoded = EncodeTGA(bytes);
    else if (std::strcmp(extension, "jpg") == 0) encoded = EncodeJPG(bytes);
    if (!encoded) return false;
    Kernel* kernel = Kernel::GetInstance();
    if (!kernel->WriteCacheFile(hasExtension ? fileName : fileName + ".tga", bytes)) return false;
    ResourceFactory* factory = kernel->GetResourceFactory();
    // Textures are looked up without an extension, so "maps/wall.tga" is searched as "maps/wall".
    const String textureName = hasExtension ? fileName.Left(length - 4) : fileName;
    if (factory && factory->FindResource(kTexture, textureName)) {
        // Reached only for a texture the factory already finds. Load reads the new file into it,
        // and Release gives back the reference taken here.
        Resource* texture = factory->GetResource(kTexture, textureName);
        if (texture) {
            texture->Load();
            texture->Release();
        }
    }
    return true;
}

}  // namespace EngineCore
