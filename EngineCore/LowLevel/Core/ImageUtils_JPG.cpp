// JPEG images in memory through libjpeg. Every routine keeps its libjpeg state on its own stack, so they
// run on any thread; a fatal libjpeg error jumps back to the routine (JPGMemoryWrapper), which destroys the
// libjpeg object, frees what it allocated and fails. No object with a destructor lives in these frames.

#include <cstring>

#include "EngineCore/External/JPG/JPGMemoryWrapper.h"
#include "EngineCore/LowLevel/Core/ImageUtils.h"
#include "EngineCore/LowLevel/Core/Memory.h"

namespace EngineCore {
namespace ImageUtils {

bool CompressJPEG(uint32_t width, uint32_t height, uint32_t components, const uint8_t* pixels, uint8_t* destination,
                  uint32_t& byteCount, uint32_t quality) {
    if (!pixels || !destination || components != 3 || width == 0 || height == 0 || width > JPEG_MAX_DIMENSION ||
        height > JPEG_MAX_DIMENSION) {
        return false;
    }
    jpeg_compress_struct info;
    std::memset(&info, 0, sizeof(info));
    JPGMemoryWrapper::ErrorManager errors;
    JPGMemoryWrapper::MemoryDestination output;
    info.err = JPGMemoryWrapper::Install(errors);
    if (setjmp(errors.Jump)) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    JPGMemoryWrapper::SetDestination(&info, output, destination, byteCount);
    info.image_width = width;
    info.image_height = height;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, static_cast<int>(quality > 100 ? 100 : quality), TRUE);
    jpeg_start_compress(&info, TRUE);
    const uint64_t row = uint64_t(width) * 3;
    while (info.next_scanline < info.image_height) {
        // The last row of the buffer is the top of the picture.
        JSAMPROW line = const_cast<uint8_t*>(pixels + (height - 1 - info.next_scanline) * row);
        jpeg_write_scanlines(&info, &line, 1);
    }
    jpeg_finish_compress(&info);
    byteCount = output.Written;
    jpeg_destroy_compress(&info);
    return true;
}

bool ReadJPEGHeader(const uint8_t* data, uint32_t size, uint32_t& width, uint32_t& height) {
    if (!data || size == 0) return false;
    jpeg_decompress_struct info;
    std::memset(&info, 0, sizeof(info));
    JPGMemoryWrapper::ErrorManager errors;
    JPGMemoryWrapper::MemorySource input;
    info.err = JPGMemoryWrapper::Install(errors);
    if (setjmp(errors.Jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    JPGMemoryWrapper::SetSource(&info, input, data, size);
    const bool read = jpeg_read_header(&info, FALSE) == JPEG_HEADER_OK;
    if (read) {
        width = info.image_width;
        height = info.image_height;
    }
    jpeg_destroy_decompress(&info);
    return read;
}

namespace {

// The decode proper; the temporary image lives in *temporary so that the caller frees it on every path.
bool Decode(jpeg_decompress_struct& info, uint32_t width, uint32_t height, uint8_t* destination,
            uint8_t* volatile* temporary, volatile uint64_t* temporaryBytes) {
    if (jpeg_read_header(&info, FALSE) != JPEG_HEADER_OK) return false;
    info.out_color_space = JCS_RGB;  // grayscale images come out as R, G, B too
    if (!jpeg_start_decompress(&info) || info.output_components != 3) return false;
    const uint32_t outWidth = info.output_width;
    const uint32_t outHeight = info.output_height;
    uint8_t* target = destination;
    if (outWidth != width || outHeight != height) {
        const uint64_t bytes = uint64_t(outWidth) * outHeight * 3;
        if (bytes == 0 || bytes > Memory::kMaxBlockSize) return false;
        target = static_cast<uint8_t*>(Memory::TryAllocBlock(static_cast<uint32_t>(bytes), MemoryTag::Textures, __FILE__, __LINE__));
        if (!target) return false;
        *temporaryBytes = bytes;
        *temporary = target;
    }
    const uint64_t row = uint64_t(outWidth) * 3;
    while (info.output_scanline < outHeight) {
        JSAMPROW line = target + (outHeight - 1 - info.output_scanline) * row;
        if (jpeg_read_scanlines(&info, &line, 1) != 1) return false;
    }
    jpeg_finish_decompress(&info);
    if (target != destination) ResizeImage(outWidth, outHeight, 3, target, width, height, destination);
    return true;
}

}  // namespace

bool DecompressJPEG(const uint8_t* data, uint32_t size, uint32_t width, uint32_t height, uint8_t* destination,
                    const std::atomic<bool>* stop, JPEGFailure* why) {
    if (why) *why = JPEGFailure::kUnreadable;
    if (!data || size == 0 || !destination || width == 0 || height == 0) return false;
    jpeg_decompress_struct info;
    std::memset(&info, 0, sizeof(info));
    JPGMemoryWrapper::ErrorManager errors;
    JPGMemoryWrapper::MemorySource input;
    JPGMemoryWrapper::DecodeLimits limits;
    // Changed between the setjmp and a possible jump, so volatile.
    uint8_t* volatile temporary = nullptr;
    volatile uint64_t temporaryBytes = 0;
    info.err = JPGMemoryWrapper::Install(errors);
    bool decoded = false;
    if (setjmp(errors.Jump) == 0) {
        jpeg_create_decompress(&info);
        JPGMemoryWrapper::SetSource(&info, input, data, size);
        JPGMemoryWrapper::SetLimits(&info, limits, kMaxJPEGScans, stop);
        decoded = Decode(info, width, height, destination, &temporary, &temporaryBytes);
    }
    jpeg_destroy_decompress(&info);
    if (temporary) Memory::FreeBlock(temporary, static_cast<uint32_t>(temporaryBytes));
    if (why) {
        *why = decoded                                                             ? JPEGFailure::kNone
               : limits.Ended == JPGMemoryWrapper::DecodeLimits::End::kTooManyScans ? JPEGFailure::kTooManyScans
               : limits.Ended == JPGMemoryWrapper::DecodeLimits::End::kStopped      ? JPEGFailure::kStopped
                                                                                    : JPEGFailure::kUnreadable;
    }
    return decoded;
}

}  // namespace ImageUtils
}  // namespace EngineCore
