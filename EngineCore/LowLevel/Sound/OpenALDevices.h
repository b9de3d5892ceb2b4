#pragma once
// OpenAL's devices opened, asked, read and closed so that a sound output or input that never answers holds
// nobody: a sound server that takes the connection and never answers (OpenAL Soft waits for it 30 s, and a
// list of devices opens a connection of its own), an ALSA device whose file is a FIFO nobody reads (its opening
// waits for ever), a device that stopped taking sound (its close waits for the mixer, which waits in its
// write), a microphone that stopped giving sound (its read waits for it). Each call that may wait so runs on a
// helper (BoundedCall) and is given a few seconds; one that does not end in time is let go, said in one line,
// and from then on the process runs silent: nothing opens a device of OpenAL's again (the library may hold its
// own locks in the call that never ended, and every later one would wait for them). Main thread.

#include <AL/alc.h>

#include <atomic>
#include <cstdint>

namespace EngineCore {
namespace OpenALDevices {

/// Seconds an opening is given (a real output opens in a fraction of one), the lists of devices, and a closing.
constexpr double kOpenSeconds = 5.0;
constexpr double kListSeconds = 5.0;
constexpr double kCloseSeconds = 2.0;

/// Opens the default output device with a context on it and makes the context current; false when there is
/// none (OpenAL found no output), when the output did not answer in time (said once in the process), when a
/// stop came meanwhile, or when an output stalled earlier in the process.
bool OpenOutput(ALCdevice*& device, ALCcontext*& context);
/// Makes no context current, then destroys the context and closes its device (nulls ignored), waiting at
/// most kCloseSeconds: a device that does not close in time is left to its helper, said in one line.
void CloseOutput(ALCdevice* device, ALCcontext* context);

/// The names OpenAL gives the default output and capture devices (null when it gives none).
struct DefaultNames {
    const char* Output() const { return hasOutput ? output : nullptr; }
    const char* Capture() const { return hasCapture ? capture : nullptr; }
    char output[256] = "";
    char capture[256] = "";
    bool hasOutput = false;
    bool hasCapture = false;
};
/// Asks OpenAL for the names of its default output and capture devices, which lists the devices of each (for
/// a sound server, on a connection of its own), waiting at most kListSeconds, the output that OpenOutput
/// opened in hand. False when the lists did not come in time (said in one line) or a stop came meanwhile: the
/// process then runs silent, and the output (device and context, set to null here) is left to the helper,
/// which closes it if the lists ever come. When no helper can ask, no names are given and the answer is true.
bool AskDefaultNames(DefaultNames& names, ALCdevice*& device, ALCcontext*& context);

/// Hands a block that a capture reading read to its user, on the reading's helper, unless stopped is set by
/// then (the reading's stop request: a reading left past its stop delivers nothing).
using CaptureDelivery = void (*)(const void* block, uint32_t size, const std::atomic<bool>& stopped);
/// A capture device read every 10 ms on a helper of its own, in blocks of kCaptureBlockSamples.
class CaptureReading;
constexpr uint32_t kCaptureBlockSamples = 2048;
/// Opens the default capture device at rate (16-bit mono, a second of room), starts it and reads it, each
/// block to deliver; null as OpenOutput fails, or when no helper could start.
CaptureReading* StartCapture(uint32_t rate, CaptureDelivery deliver);
/// Asks the reading to end and waits, at most kCloseSeconds, for its end and its device's close (null
/// ignored). A reading that a device holds in its read past the bound is left to its helper, said in one line
/// as a closing that did not end: it delivers nothing more, and closes the device itself if the read ever
/// returns.
void StopCapture(CaptureReading* reading);

/// Whether an opening, a list, a closing or a capture's stop did not end in time in this process.
bool HasStalled();

}  // namespace OpenALDevices
}  // namespace EngineCore
