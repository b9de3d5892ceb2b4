#include "EngineCore/LowLevel/Sound/OpenALDevices.h"

#include "EngineCore/LowLevel/Core/BoundedCall.h"
#include "EngineCore/LowLevel/Core/Log.h"

#include <AL/al.h>

#include <atomic>
#include <memory>
#include <new>

namespace EngineCore {
namespace OpenALDevices {

namespace {

constexpr int kCategorySound = 7;

std::atomic<bool> g_stalled{false};

// The output's device and its context.
class OutputOpening {
public:
    void Run() {
        device = alcOpenDevice(nullptr);
        context = device ? alcCreateContext(device, nullptr) : nullptr;
    }
    void Abandoned() {
        if (context) alcDestroyContext(context);
        if (device) alcCloseDevice(device);
    }
    ALCdevice* device = nullptr;
    ALCcontext* context = nullptr;
};

class OutputClosing {
public:
    OutputClosing(ALCdevice* device, ALCcontext* context) : mDevice(device), mContext(context) {}
    void Run() {
        if (mContext) alcDestroyContext(mContext);
        if (mDevice) alcCloseDevice(mDevice);
    }
    void Abandoned() {}

private:
    ALCdevice* mDevice;
    ALCcontext* mContext;
};

class CaptureOpening {
public:
    explicit CaptureOpening(uint32_t rate) : mRate(rate) {}
    void Run() {
        device = alcCaptureOpenDevice(nullptr, mRate, AL_FORMAT_MONO16, static_cast<ALCsizei>(mRate));
        if (device) alcCaptureStart(device);
    }
    void Abandoned() {
        if (!device) return;
        alcCaptureStop(device);
        alcCaptureCloseDevice(device);
    }
    ALCdevice* device = nullptr;

private:
    uint32_t mRate;
};

class CaptureClosing {
public:
    explicit CaptureClosing(ALCdevice* device) : mDevice(device) {}
    void Run() {
        alcCaptureStop(mDevice);
        alcCaptureCloseDevice(mDevice);
    }
    void Abandoned() {}

private:
    ALCdevice* mDevice;
};

// Makes work's call within seconds; true when it ended in time. An opening that did not is said in a line and
// leaves the process silent; a stop says nothing. A closing is part of the way out that a stop asked for: the
// stop does not end its wait, only its bound does. A closing that the system refused a helper thread is made
// here (under the stop's watchdog, as the rest of the way out), rather than left to the library's exit, unless
// a call of the sound library already stalled.
template <class W>
bool MakeInTime(std::unique_ptr<W>& work, double seconds, const char* device, bool closing) {
    if (!work) return false;
    const BoundedCall::Outcome outcome = BoundedCall::Run(work, seconds, closing ? &BoundedCall::NeverStop : nullptr);
    if (outcome == BoundedCall::Outcome::kDone) return true;
    if (outcome == BoundedCall::Outcome::kNoHelper && closing && !g_stalled.load(std::memory_order_acquire)) {
        work->Run();
        return true;
    }
    if (outcome != BoundedCall::Outcome::kNoHelper) g_stalled.store(true, std::memory_order_release);
    if (outcome == BoundedCall::Outcome::kStopped) return false;
    const bool late = outcome == BoundedCall::Outcome::kLate;
    if (closing && late) {
        Log::WarningF(kCategorySound, "The sound %s did not close within %g s: it is left as it is", device, seconds);
    } else if (late) {
        Log::WarningF(kCategorySound, "The sound %s did not answer within %g s: the player runs silent", device,
                      seconds);
    } else {
        Log::WarningF(kCategorySound, "The sound %s cannot be %s: no thread could be started for it", device,
                      closing ? "closed" : "opened");
    }
    return false;
}

}  // namespace

bool OpenOutput(ALCdevice*& device, ALCcontext*& context) {
    device = nullptr;
    context = nullptr;
    if (HasStalled()) return false;
    std::unique_ptr<OutputOpening> opening(new (std::nothrow) OutputOpening());
    if (!MakeInTime(opening, kOpenSeconds, "output", false)) return false;
    if (!opening->context || !alcMakeContextCurrent(opening->context)) {
        CloseOutput(opening->device, opening->context);
        return false;
    }
    device = opening->device;
    context = opening->context;
    return true;
}

void CloseOutput(ALCdevice* device, ALCcontext* context) {
    if (!device && !context) return;
    if (context && alcGetCurrentContext() == context) alcMakeContextCurrent(nullptr);
    std::unique_ptr<OutputClosing> closing(new (std::nothrow) OutputClosing(device, context));
    (void)MakeInTime(closing, kCloseSeconds, "output", true);
}

ALCdevice* OpenCapture(uint32_t rate) {
    if (HasStalled()) return nullptr;
    std::unique_ptr<CaptureOpening> opening(new (std::nothrow) CaptureOpening(rate));
    return MakeInTime(opening, kOpenSeconds, "input", false) ? opening->device : nullptr;
}

void CloseCapture(ALCdevice* device) {
    if (!device) return;
    std::unique_ptr<CaptureClosing> closing(new (std::nothrow) CaptureClosing(device));
    (void)MakeInTime(closing, kCloseSeconds, "input", true);
}

bool HasStalled() { return g_stalled.load(std::memory_order_acquire); }

}  // namespace OpenALDevices
}  // namespace EngineCore
