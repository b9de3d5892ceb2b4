#pragma once
// Microphone capture beside the OpenAL driver: a capture source delivers 16-bit mono PCM from its own
// thread into the capture buffer (0x20000 bytes reserved when capture starts, never grown: what does not
// fit is dropped), and once per frame, inside the device's update, the hand-off passes what was captured
// to the device (recording target and analysis) and empties the buffer. The capture mutex guards the
// buffer. The state exists once per process.
//
// The default source is OpenAL's default capture device, polled by a small helper whose stop is bounded (a
// microphone that stopped giving sound holds it in its read: past the bound it is left to itself, and what it
// reads then is dropped). Headless machines have none; tests install their own source with SetSource.

#include <cstdint>

namespace EngineCore {

class SNDDevice;

/// Where captured sound comes from. Start and Stop run on the main thread; between them the source calls
/// SNDCapture::Append from any one thread of its own, and never after Stop has returned.
class SNDCaptureSource {
public:
    virtual ~SNDCaptureSource() = default;
    /// Starts delivering 16-bit mono PCM at rate; false when there is no device.
    virtual bool Start(uint32_t rate) = 0;
    /// Stops delivering and waits until no more blocks can arrive.
    virtual void Stop() = 0;
};

namespace SNDCapture {

/// Bytes reserved for captured sound between two frames.
constexpr uint32_t kBufferSize = 0x20000;

/// Installs the source used by the next Enable(true) (null: OpenAL's capture device). Capture must be off.
void SetSource(SNDCaptureSource* source);
/// Starts (again, dropping what was captured) or stops capture at the device's capture rate. Starting
/// fails with "Could not create recording audio queue input" when the source has no device; stopping
/// answers false when capture was off.
bool Enable(SNDDevice& device, bool enable);
bool IsEnabled();
/// A captured block, from the source's thread: appended when it fits in what is reserved, else dropped.
void Append(const void* block, uint32_t size);
/// Once per frame (device mutex held): hands the captured bytes to the device and empties the buffer.
void HandOff(SNDDevice& device);

}  // namespace SNDCapture

}  // namespace EngineCore
