#pragma once
// The kernel's video capture device. The capture back end of this platform cannot open a camera, so no
// picture ever arrives; this form keeps the operations the kernel calls.

namespace EngineCore {

class VIDDevice {
public:
    VIDDevice() = default;
    ~VIDDevice() = default;
    VIDDevice(const VIDDevice&) = delete;
    VIDDevice& operator=(const VIDDevice&) = delete;

    /// Releases the frame texture and buffer.
    void Shutdown() {}
};

}  // namespace EngineCore
