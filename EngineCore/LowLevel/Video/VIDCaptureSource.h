#pragma once
// A camera behind the video capture device. The player reaches no camera on Linux, so none is installed
// unless a host (or a test) installs one; without it opening the capture fails and no picture arrives.
// The capture thread serialises every call under its mutex, so a source needs no lock of its own; the
// installer owns it and keeps it alive while a video device uses it.

#include <cstdint>

namespace EngineCore {

class VIDCaptureSource {
public:
    virtual ~VIDCaptureSource() {}

    /// Opens the camera; false when it cannot.
    virtual bool Open() = 0;
    /// Closes the camera.
    virtual void Close() = 0;
    /// The size of the latest picture; false while there is none.
    virtual bool GetFrameSize(uint16_t& width, uint16_t& height) = 0;
    /// Copies the latest picture as tightly packed R, G, B rows into destination, which holds `size`
    /// bytes; false when there is no picture or it does not fit.
    virtual bool GetFrameRGB(uint8_t* destination, uint32_t size) = 0;
};

}  // namespace EngineCore
