#pragma once
// A progressive JPEG that sends one band again and again: valid, decoded by libjpeg without a warning, yet
// each repeat of the band costs a decoder a pass over the whole image for a few bytes of the file, so a file
// of under a megabyte holds a decoder for minutes. Made by libjpeg's own encoder (a grey picture, its DC
// scan and one scan of AC coefficients 1 to 63, each at full precision), then that last scan copied.

#include <cstdint>
#include <vector>

namespace TestSupport {

/// The JPEG of a flat grey width x height picture whose AC scan comes scans - 1 times (scans >= 2 in all).
std::vector<uint8_t> RepeatedScanJPEG(uint32_t width, uint32_t height, uint32_t scans);

}  // namespace TestSupport
