#pragma once
// A texture resource (type 1): an image in device memory. It is loaded from one of five file forms (DDZ,
// DDS, PVR, JPEG, TGA; GFXTexture_DDS, _TGA, _JPG, _PVR) or created empty or from pixels at run time
// (movies, pixel maps, render maps, post effects, the ocean). Every path ends in CreateFromPixels, which
// checks the size against the device, converts or decompresses the pixels into a format the device takes,
// builds the mip chain and hands everything to the graphics device. Textures are never saved.
//
// A JPEG decodes on a short-lived thread (ImageUtils::JPGDecompressor): LoadJPG leaves the decoder pending
// and puts the texture on the resource factory's pending list; FinishDeferredLoad turns the pixels into the
// device texture once the thread has stopped. A new Load or the destructor stops a decode that is still
// running and drops it (the decoder ends at libjpeg's next report of its progress); so does the kernel's
// shutdown (AbandonDeferredLoad). An image of more scans than ImageUtils::kMaxJPEGScans is not decoded.
//
// Pixel formats (PixelFormat): 1 R,G,B; 2 B,G,R; 3 and 4 R,G,B,A; 5 and 6 B,G,R,A; 7 and 8 A,R,G,B; 9 and 10
// A,B,G,R; 11, 12, 13 DXT1, DXT3, DXT5 blocks; 14 and 17 four-byte formats; 15 24-bit depth; 16 16-bit
// depth; 18 and 19 PVRTC 2 and 4 bits per pixel without alpha, 20 and 21 with alpha; 22 a two-byte format.
// The object and every temporary pixel buffer use memory tag 23. Main thread only (but the decode).

#include <cstdint>

#include "EngineCore/LowLevel/Resource/Resource.h"

namespace EngineCore {

namespace ImageUtils {
class JPGDecompressor;
}

class GFXTexture : public Resource {
public:
    /// Usage kinds: from pixels; filled at run time (movies, video, pixel maps, the ocean); render-map
    /// colour; render-target texture (the OpenGL ES driver creates none).
    static constexpr uint8_t kUsagePixels = 0, kUsageDynamic = 1, kUsageRenderMap = 2, kUsageRenderTarget = 3;

    /// DDS pixel kinds.
    static constexpr uint32_t kDDSNone = 0, kDDSDXT1 = 1, kDDSDXT3 = 3, kDDSDXT5 = 5, kDDSR8G8B8 = 6,
                              kDDSA8R8G8B8 = 7;

    /// A DDS or DDZ image as its reader parsed it.
    struct DDSImage {
        uint16_t Width = 0;
        uint16_t Height = 0;
        uint32_t Kind = kDDSNone;
        uint8_t MipCount = 0;
        uint8_t* Data = nullptr;  ///< every level, Kind 6 and 7 pixels B,G,R(,A) (swapped in place)
    };

    GFXTexture();
    /// Finishes or drops a pending decode, gives the device texture back.
    ~GFXTexture() override;

    /// The resource factory's creator: a new empty texture (power-of-two flag 1); false, with the warning
    /// "Not enougth memory to allocate texture.", when it cannot be allocated.
    static bool Create(Resource*& out);
    static bool Create(GFXTexture*& out);

    /// Chooses and reads the texture file (player mode: ddz, dds, pvr, jpg, tga; other modes: a newer dds
    /// first, then tga, jpg, dds, ddz); false, with "Could not load texture '%s'", when none loads.
    bool Load() override;
    /// Textures are never saved.
    [[nodiscard]] bool Save() override { return false; }
    /// True when nothing is pending or the pending JPEG became the texture; false while it decodes.
    bool FinishDeferredLoad() override;
    /// Asks the pending JPEG's decode to stop.
    void AbandonDeferredLoad() override;
    /// Level 0 bytes by the format's device size, plus a quarter more for each further level.
    uint32_t GetDeviceMemorySize() const override;

    /// Creates the device texture: format (see above), usage kind, size, pixels or null (an empty texture),
    /// mip count (0: the full chain), whether RGB(A) may be compressed on upload, and a hint passed to the
    /// driver unchanged.
    bool CreateFromPixels(uint8_t format, uint8_t usage, uint16_t width, uint16_t height, const uint8_t* pixels,
                          uint8_t mipCount, bool allowCompression, uint32_t driverHint);
    /// From a parsed DDS image whose data holds dataSize bytes.
    bool CreateFromDDSImage(DDSImage& image, uint32_t dataSize);
    /// Swaps B and R of kinds 6 and 7 in place, then CreateFromPixels with format 11, 12, 13, 1 or 3 for
    /// kinds 1, 3, 5, 6, 7 (any other kind: false). False too when dataSize is short of the levels used.
    bool CreateFromDDSData(uint16_t width, uint16_t height, uint32_t kind, uint8_t mipCount, uint8_t* data,
                           uint32_t dataSize);
    /// An RGBA / RGB texture: usage 1 or 2 without pixels in the device's preferred format; usage 0 from
    /// the pixels in the given format, or from an opaque white image as format 3 / 1.
    bool CreateRGBA(uint16_t width, uint16_t height, uint8_t usage, uint32_t driverHint, const uint8_t* pixels,
                    uint8_t format, bool allowCompression);
    bool CreateRGB(uint16_t width, uint16_t height, uint8_t usage, uint32_t driverHint, const uint8_t* pixels,
                   uint8_t format, bool allowCompression);
    /// Depth textures (formats 15 and 16): usage 1 to 3 without pixels, usage 0 from a 0xFF-filled image.
    bool CreateDepth24(uint16_t width, uint16_t height, uint8_t usage, uint32_t driverHint);
    bool CreateDepth16(uint16_t width, uint16_t height, uint8_t usage, uint32_t driverHint);
    /// Makes the depth textures in place of the device (tests stand in for a driver that offers them; this
    /// platform's driver does not); null gives the device back. Process-wide.
    using DepthTextureMaker = bool (*)(GFXTexture& texture, uint16_t width, uint16_t height, uint8_t usage);
    static void SetDepthTextureMaker(DepthTextureMaker maker);
    /// Replaces a rectangle of level 0 (formats 1 to 10); a zero width or height means the texture's.
    bool UpdateImage(const uint8_t* pixels, uint16_t x = 0, uint16_t y = 0, uint16_t width = 0, uint16_t height = 0);
    /// Bytes per pixel of the format (4, 3 or 2; 0 for compressed formats and no image).
    uint32_t GetBytesPerPixel() const;
    /// Gives the device texture back (nothing when there is none).
    void DestroyDeviceTexture();

    /// The file readers; each takes a full path. All but LoadJPG have created the device texture when they
    /// answer true; LoadJPG answering true means a decode is under way.
    bool LoadDDS(const String& path);
    bool LoadDDZ(const String& path);
    bool LoadJPG(const String& path);
    bool LoadPVR(const String& path);
    bool LoadTGA(const String& path);
    /// TGA pixel data to R,G,B(,A) rows, bottom row first; false when the data runs out.
    static bool DecodeTGAPixels(uint8_t imageType, uint16_t width, uint16_t height, uint8_t pixelDepth,
                                uint8_t descriptor, const uint8_t* data, uint32_t size, uint8_t* destination);

    uint8_t PixelFormat = 0;
    uint8_t MipCount = 0;
    uint8_t PowerOfTwo = 1;
    uint8_t UsageKind = 0;
    uint16_t Width = 0;
    uint16_t Height = 0;
    uint32_t DeviceTexture = 0;
    uint32_t SecondDeviceHandle = 0;
    ImageUtils::JPGDecompressor* PendingDecoder = nullptr;

private:
    // Opens a texture file and gives its bytes; false (the file closed again, nothing logged) when it cannot
    // be opened or holds fewer than minimumSize bytes.
    static bool OpenFile(File& file, const String& path, uint32_t minimumSize, const uint8_t*& bytes, uint32_t& size);
    // Whether the device takes a texture of that size: the readers refuse larger ones before they take any
    // pixel memory, as the creation would refuse them afterwards. True when no device is initialised.
    static bool FitsDevice(uint32_t width, uint32_t height);
    // Shared part of the DDS and DDZ readers.
    bool LoadDDSFile(const String& path, bool zipped);
    // Deletes the pending decoder (stopping its thread and waiting for it) without using its pixels.
    void DropPendingDecoder();
    // Clears the image fields (Load's first step).
    void ResetImage();
};

}  // namespace EngineCore
