#pragma once
// Stateless image routines: resampling, flips and rotations, byte-layout conversion, software DXT and PVRTC
// decoding, TGA images in memory, JPEG compression and decompression in memory (libjpeg), and the size
// probes of image files. Images are tightly packed rows of pixels; images that become textures hold the
// bottom row first, and the routines keep the row order they are given unless they say otherwise.
//
// Pixel layouts are the texture pixel-format numbers: 1 R,G,B; 2 B,G,R; 3 and 4 R,G,B,A; 5 and 6 B,G,R,A;
// 7 and 8 A,R,G,B; 9 and 10 A,B,G,R.
//
// The decoders of compressed data (DXT, PVRTC) read exactly the bytes the size implies
// (GetDXTLevelBytes, GetPVRTCLevelBytes): their callers check the data size first. The TGA and JPEG readers
// check every length they read against the data they are given.

#include <atomic>
#include <cstdint>
#include <cstdio>

namespace EngineCore {

class String;

namespace ImageUtils {

/// Size in bytes of an open file (FileUtils::Measure); 0 for a null file or when it cannot be measured, so a
/// caller that must tell a failed measure from an empty file asks FileUtils::Measure; sizes beyond 4 GiB
/// read as 0xFFFFFFFF.
uint32_t GetFileSize(std::FILE* file);
/// Seeks to offset from the start of file, then reads up to count elements of elementSize bytes into
/// destination; the number of elements read (0 at the end of the file, on an error or for a null file).
uint32_t ReadFileAt(void* destination, uint32_t elementSize, uint32_t count, std::FILE* file, uint32_t offset);

/// Resamples the source into the destination (packed, destination width per row); the source rows are
/// sourceRowLength pixels apart (0: the source width). Exact halving averages 2 x 2 blocks; other sizes
/// average the four samples around the scaled position (clamped at the last row and column). Sums are
/// integer, shifted right by 2.
void ResizeImage(uint32_t sourceWidth, uint32_t sourceHeight, uint32_t bytesPerPixel, const uint8_t* source,
                 uint32_t destinationWidth, uint32_t destinationHeight, uint8_t* destination,
                 uint32_t sourceRowLength = 0);
/// Flips in place: rows (vertical) or columns. False only when the temporary copy cannot be allocated.
bool FlipImage(uint32_t width, uint32_t height, uint32_t bytesPerPixel, uint8_t* pixels, bool vertical);
/// Rotates in place by a quarter turn; the image becomes height wide and width high. With direction set,
/// result (row i, column j) = source (row j, column width - 1 - i); clear: source (row height - 1 - j,
/// column i). False, the image untouched, only when the heap refuses the temporary copy (as large as the
/// image).
[[nodiscard]] bool RotateImage(uint32_t width, uint32_t height, uint32_t bytesPerPixel, uint8_t* pixels, bool direction);
/// Converts between layouts 1 to 10 (sources 1, 2, 3, 7, 8, 9, 10; from 7 to 10 not into 5 or 6); source
/// and destination may be the same buffer. Missing alpha becomes 255. False for null buffers, a zero size
/// or an unsupported pair.
bool ConvertPixelFormat(uint32_t width, uint32_t height, const uint8_t* source, uint32_t sourceFormat,
                        uint8_t* destination, uint32_t destinationFormat);

/// Bytes of one DXT level (8-byte blocks for DXT1, 16 for DXT3 and DXT5, 4 x 4 pixels each).
uint64_t GetDXTLevelBytes(uint32_t width, uint32_t height, bool sixteenByteBlocks);
/// One level of DXT blocks to R,G,B (DXT1) or R,G,B,A (DXT3, DXT5); reads GetDXTLevelBytes bytes.
bool DecompressDXT1(uint32_t width, uint32_t height, const uint8_t* blocks, uint8_t* destination);
bool DecompressDXT3(uint32_t width, uint32_t height, const uint8_t* blocks, uint8_t* destination);
bool DecompressDXT5(uint32_t width, uint32_t height, const uint8_t* blocks, uint8_t* destination);

/// Bytes of one PVRTC level as stored (4 x 4 blocks at 4 bits, 8 x 4 at 2 bits; at least 2 x 2 blocks).
uint64_t GetPVRTCLevelBytes(uint32_t width, uint32_t height, bool twoBitsPerPixel);
/// One level of PVRTC data (power-of-two sides) to R,G,B,A; reads GetPVRTCLevelBytes bytes. False for a
/// zero or non-power-of-two size or a failed allocation.
bool DecompressPVRTC(uint32_t width, uint32_t height, const uint8_t* data, bool twoBitsPerPixel,
                     uint8_t* destination);

/// Writes a TGA image (type 10 with runLength, else 2; descriptor 0) into destination; pixels R,G,B(,A)
/// are stored B,G,R(,A) unless sourceOrder. The destination must hold 18 + width x height x bytes per
/// pixel bytes (with runLength, 18 + height x (width x bytes per pixel + (width + 127) / 128)).
[[nodiscard]]
bool WriteTGA(uint32_t width, uint32_t height, uint32_t bytesPerPixel, const uint8_t* pixels, uint8_t* destination,
              uint32_t& byteCount, bool runLength, bool sourceOrder);
/// Decodes TGA pixel data (image type 2 raw, anything else run-length packets; 24 or 32 bits) into
/// R,G,B(,A) pixels with the bottom row first, whatever order the descriptor (bit 0x20: top row stored
/// first) gives. False when the data runs out before every pixel is decoded.
bool DecodeTGAPixels(uint8_t imageType, uint32_t width, uint32_t height, uint8_t pixelDepth, uint8_t descriptor,
                     const uint8_t* data, uint32_t size, uint8_t* destination);
/// A TGA image in memory to R,G,B(,A) pixels, bottom row first; false for a null pointer, a zero size, a
/// size other than the expected one, an unsupported depth or data that runs out.
bool DecodeTGA(const uint8_t* image, uint32_t size, uint32_t expectedWidth, uint32_t expectedHeight,
               uint8_t* destination);
/// Width, height and bytes per pixel (depth / 8) from a TGA header; false for null, short or empty data.
bool GetTGAInfo(const uint8_t* image, uint32_t size, uint32_t& width, uint32_t& height, uint32_t& bytesPerPixel);

/// Compresses R,G,B pixels (bottom row first) into a top-down JPEG in destination; byteCount is the
/// capacity in and the bytes written out. False for null pixels, components other than 3, a zero size or a
/// stream that does not fit.
[[nodiscard]]
bool CompressJPEG(uint32_t width, uint32_t height, uint32_t components, const uint8_t* pixels, uint8_t* destination,
                  uint32_t& byteCount, uint32_t quality);
/// The image size from a JPEG header; false when it cannot be read.
bool ReadJPEGHeader(const uint8_t* data, uint32_t size, uint32_t& width, uint32_t& height);
/// Most scans of a JPEG that is decoded: a progressive image has a dozen or so, and each costs a pass over
/// the whole image, so a few hundred bytes of scans sent again and again would hold a decode for minutes.
constexpr uint32_t kMaxJPEGScans = 500;
/// Why DecompressJPEG failed.
enum class JPEGFailure { kNone, kUnreadable, kTooManyScans, kStopped };
/// Decodes a JPEG into width x height R,G,B pixels, bottom row first, resampling when the image has another
/// size. Grayscale images are expanded to R,G,B. False for a null or empty argument, an unreadable image,
/// a failed allocation, an image of more than kMaxJPEGScans scans, or a decode that was stopped: by stop
/// (when not null) set from another thread, or by the calling thread's long work (LongWork) that must end.
/// why (when not null) says which.
bool DecompressJPEG(const uint8_t* data, uint32_t size, uint32_t width, uint32_t height, uint8_t* destination,
                    const std::atomic<bool>* stop = nullptr, JPEGFailure* why = nullptr);

/// File probes (through File, so packs and the open hook serve them too).
bool GetTGAFileInfo(const String& path, uint32_t& width, uint32_t& height, uint32_t& bytesPerPixel);
bool GetDDSFileInfo(const String& path, uint32_t& width, uint32_t& height);
bool GetDDZFileInfo(const String& path, uint32_t& width, uint32_t& height);
bool GetJPGFileInfo(const String& path, uint32_t& width, uint32_t& height);

/// The side a texture keeps: a power of two (1 counts) stays, anything else becomes the largest power of
/// two below it (0, 1 and 2 become 1 when they are not powers of two; 3 becomes 2; 100 becomes 64).
uint32_t FloorPowerOfTwo(uint32_t side);

}  // namespace ImageUtils
}  // namespace EngineCore
