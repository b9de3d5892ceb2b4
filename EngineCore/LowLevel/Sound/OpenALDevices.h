#pragma once
// OpenAL's devices opened and closed so that a sound output that never answers holds nobody: a sound server
// that takes the connection and never answers (OpenAL Soft waits for it 30 s), an ALSA device whose file is
// a FIFO nobody reads (its opening waits for ever), a device that stopped taking sound (its close waits for
// the mixer, which waits in its write). Each opening and closing runs on a helper (BoundedCall) and is given
// a few seconds; one that does not end in time is let go, said in one line, and from then on the process
// runs silent: nothing opens a device of OpenAL's again (the library may hold its own locks in the call that
// never ended, and every later one would wait for them). Main thread.

#include <AL/alc.h>

#include <cstdint>

namespace EngineCore {
namespace OpenALDevices {

/// Seconds an opening is given (a real output opens in a fraction of one), and a closing.
constexpr double kOpenSeconds = 5.0;
constexpr double kCloseSeconds = 2.0;

/// Opens the default output device with a context on it and makes the context current; false when there is
/// none (OpenAL found no output), when the output did not answer in time (said once in the process), when a
/// stop came meanwhile, or when an output stalled earlier in the process.
bool OpenOutput(ALCdevice*& device, ALCcontext*& context);
/// Makes no context current, then destroys the context and closes its device (nulls ignored), waiting at
/// most kCloseSeconds: a device that does not close in time is left to its helper, said in one line.
void CloseOutput(ALCdevice* device, ALCcontext* context);
/// Opens the default capture device at rate (16-bit mono, a second of room) and starts it; null as
/// OpenOutput fails.
ALCdevice* OpenCapture(uint32_t rate);
/// Stops and closes a capture device (null ignored), as CloseOutput does.
void CloseCapture(ALCdevice* device);
/// Whether an opening or a closing did not end in time in this process.
bool HasStalled();

}  // namespace OpenALDevices
}  // namespace EngineCore
