#include "RepeatedScanJPEG.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

namespace TestSupport {

namespace {

// Where the last scan begins (its SOS marker), from the markers' lengths and the scans' entropy-coded data.
size_t LastScanStart(const std::vector<uint8_t>& jpeg) {
    size_t at = 2, last = 0;
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
        const uint8_t marker = jpeg[at + 1];
        if (marker == 0xD9) break;
        const size_t length = static_cast<size_t>(jpeg[at + 2]) << 8 | jpeg[at + 3];
        const size_t segmentStart = at;
        at += 2 + length;
        if (marker != 0xDA) continue;
        last = segmentStart;
        // The entropy-coded data runs to the next marker that is neither a stuffed byte nor a restart.
        while (at + 1 < jpeg.size() &&
               !(jpeg[at] == 0xFF && jpeg[at + 1] != 0x00 && (jpeg[at + 1] < 0xD0 || jpeg[at + 1] > 0xD7)))
            ++at;
    }
    return last;
}

}  // namespace

std::vector<uint8_t> RepeatedScanJPEG(uint32_t width, uint32_t height, uint32_t scans) {
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* bytes = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &bytes, &size);
    info.image_width = width;
    info.image_height = height;
    info.input_components = 1;
    info.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&info);
    jpeg_scan_info script[2];
    script[0] = {1, {0, 0, 0, 0}, 0, 0, 0, 0};   // DC
    script[1] = {1, {0, 0, 0, 0}, 1, 63, 0, 0};  // AC 1-63, the band that repeats
    info.scan_info = script;
    info.num_scans = 2;
    jpeg_start_compress(&info, TRUE);
    std::vector<JSAMPLE> row(width, 0x80);
    while (info.next_scanline < info.image_height) {
        JSAMPROW line = row.data();
        jpeg_write_scanlines(&info, &line, 1);
    }
    jpeg_finish_compress(&info);
    const std::vector<uint8_t> once(bytes, bytes + size);
    jpeg_destroy_compress(&info);
    std::free(bytes);
    // The file as made ends with its AC scan and the end-of-image marker: the scan comes again before it.
    const size_t scan = LastScanStart(once);
    const size_t end = once.size() - 2;
    std::vector<uint8_t> repeated(once.begin(), once.begin() + static_cast<long>(end));
    for (uint32_t i = 2; i < scans; ++i) repeated.insert(repeated.end(), once.begin() + static_cast<long>(scan), once.begin() + static_cast<long>(end));
    repeated.push_back(0xFF);
    repeated.push_back(0xD9);
    return repeated;
}

}  // namespace TestSupport
