#include "EngineCore/LowLevel/Sound/OpenALDevices.h"

#include "EngineCore/LowLevel/Core/BoundedCall.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/SystemClock.h"

#include <AL/al.h>

#include <cstdio>
#include <memory>
#include <new>

namespace EngineCore {
namespace OpenALDevices {

namespace {

constexpr int kCategorySound = 7;
constexpr uint32_t kCapturePollMicroseconds = 10000;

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

// The default devices' names, copied on the helper (the library's strings change with its next list). The
// output opened before is closed here when the caller let go.
class DefaultNamesAsking {
public:
    DefaultNamesAsking(ALCdevice* device, ALCcontext* context) : mDevice(device), mContext(context) {}
    void Run() {
        names.hasOutput = Copy(names.output, alcGetString(nullptr, ALC_DEFAULT_DEVICE_SPECIFIER));
        names.hasCapture = Copy(names.capture, alcGetString(nullptr, ALC_CAPTURE_DEFAULT_DEVICE_SPECIFIER));
    }
    void Abandoned() {
        if (mContext && alcGetCurrentContext() == mContext) alcMakeContextCurrent(nullptr);
        OutputClosing(mDevice, mContext).Run();
    }
    DefaultNames names;

private:
    template <size_t N>
    static bool Copy(char (&out)[N], const ALCchar* name) {
        std::snprintf(out, N, "%s", name ? name : "");
        return name != nullptr;
    }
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

// A capture device read until asked to stop, then stopped and closed, all on its helper: the device, the
// stop request and the delivery are the reading's, so a reading left past its stop's bound (a device holds it
// in alcCaptureSamples) touches nothing of its caller's when its read returns, delivers nothing more (the
// stop request is set) and closes its device itself.
class CaptureLoop {
public:
    CaptureLoop(ALCdevice* device, CaptureDelivery deliver) : mDevice(device), mDeliver(deliver) {}
    void Run() {
        int16_t block[kCaptureBlockSamples];
        while (!stop.load(std::memory_order_acquire)) {
            ALCint ready = 0;
            alcGetIntegerv(mDevice, ALC_CAPTURE_SAMPLES, 1, &ready);
            for (; ready >= static_cast<ALCint>(kCaptureBlockSamples) && !stop.load(std::memory_order_acquire);
                 ready -= static_cast<ALCint>(kCaptureBlockSamples)) {
                alcCaptureSamples(mDevice, block, static_cast<ALCsizei>(kCaptureBlockSamples));
                mDeliver(block, sizeof block, stop);
            }
            SystemClock::Sleep(kCapturePollMicroseconds);
        }
        alcCaptureStop(mDevice);
        alcCaptureCloseDevice(mDevice);
    }
    void Abandoned() {}
    std::atomic<bool> stop{false};

private:
    ALCdevice* mDevice;
    CaptureDelivery mDeliver;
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

// What a wait says when its call did not end in time (%g: its bound), and when no helper could make it. An
// opening or a list that did not end leaves the process silent; a closing (and a capture's stop) is part of
// the way out that a stop asked for: the stop does not end its wait, only its bound does.
struct Wait {
    double seconds;
    const char* late;
    const char* noHelper;
    bool closing;
};
const Wait kOutputOpening = {kOpenSeconds, "The sound output did not answer within %g s: the player runs silent",
                             "The sound output cannot be opened: no thread could be started for it", false};
const Wait kInputOpening = {kOpenSeconds, "The sound input did not answer within %g s: the player runs silent",
                            "The sound input cannot be opened: no thread could be started for it", false};
const Wait kDeviceLists = {kListSeconds, "The lists of sound devices did not come within %g s: the player runs silent",
                           "The lists of sound devices cannot be asked: no thread could be started for them", false};
const Wait kOutputClosing = {kCloseSeconds, "The sound output did not close within %g s: it is left as it is",
                             "The sound output cannot be closed: no thread could be started for it", true};
const Wait kInputClosing = {kCloseSeconds, "The sound input did not close within %g s: it is left as it is",
                            "The sound input cannot be closed: no thread could be started for it", true};

// Said of an outcome of wait: true when the call ended in time. One that did not, or that a stop ended,
// leaves the process silent; only the former is said.
bool Settle(BoundedCall::Outcome outcome, const Wait& wait) {
    if (outcome == BoundedCall::Outcome::kDone) return true;
    if (outcome != BoundedCall::Outcome::kNoHelper) g_stalled.store(true, std::memory_order_release);
    if (outcome == BoundedCall::Outcome::kLate) Log::WarningF(kCategorySound, wait.late, wait.seconds);
    if (outcome == BoundedCall::Outcome::kNoHelper) Log::Warning(kCategorySound, wait.noHelper);
    return false;
}

bool (*StopOf(const Wait& wait))() { return wait.closing ? &BoundedCall::NeverStop : nullptr; }

// Makes work's call within its wait's bound; true when it ended in time. A closing that the system refused a
// helper thread is made here (under the stop's watchdog, as the rest of the way out), rather than left to the
// library's exit, unless a call of the sound library already stalled.
template <class W>
bool MakeInTime(std::unique_ptr<W>& work, const Wait& wait) {
    if (!work) return false;
    const BoundedCall::Outcome outcome = BoundedCall::Run(work, wait.seconds, StopOf(wait));
    if (outcome == BoundedCall::Outcome::kNoHelper && wait.closing && !HasStalled()) {
        work->Run();
        return true;
    }
    return Settle(outcome, wait);
}

ALCdevice* OpenCapture(uint32_t rate) {
    if (HasStalled()) return nullptr;
    std::unique_ptr<CaptureOpening> opening(new (std::nothrow) CaptureOpening(rate));
    return MakeInTime(opening, kInputOpening) ? opening->device : nullptr;
}

void CloseCapture(ALCdevice* device) {
    if (!device) return;
    std::unique_ptr<CaptureClosing> closing(new (std::nothrow) CaptureClosing(device));
    (void)MakeInTime(closing, kInputClosing);
}

}  // namespace

class CaptureReading {
public:
    BoundedCall::Shared* started = nullptr;
    std::unique_ptr<CaptureLoop> loop;
};

bool OpenOutput(ALCdevice*& device, ALCcontext*& context) {
    device = nullptr;
    context = nullptr;
    if (HasStalled()) return false;
    std::unique_ptr<OutputOpening> opening(new (std::nothrow) OutputOpening());
    if (!MakeInTime(opening, kOutputOpening)) return false;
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
    (void)MakeInTime(closing, kOutputClosing);
}

bool AskDefaultNames(DefaultNames& names, ALCdevice*& device, ALCcontext*& context) {
    names = DefaultNames();
    std::unique_ptr<DefaultNamesAsking> asking(new (std::nothrow) DefaultNamesAsking(device, context));
    if (!asking) return true;
    const BoundedCall::Outcome outcome = BoundedCall::Run(asking, kDeviceLists.seconds, StopOf(kDeviceLists));
    if (Settle(outcome, kDeviceLists)) {
        names = asking->names;
        return true;
    }
    if (outcome == BoundedCall::Outcome::kNoHelper) return true;
    device = nullptr;
    context = nullptr;
    return false;
}

CaptureReading* StartCapture(uint32_t rate, CaptureDelivery deliver) {
    ALCdevice* device = deliver ? OpenCapture(rate) : nullptr;
    if (!device) return nullptr;
    std::unique_ptr<CaptureReading> reading(new (std::nothrow) CaptureReading());
    if (reading) reading->loop.reset(new (std::nothrow) CaptureLoop(device, deliver));
    if (reading && reading->loop) reading->started = BoundedCall::Start(reading->loop);
    if (reading && reading->loop && !reading->started)
        Log::Warning(kCategorySound, "The sound input cannot be read: no thread could be started for it");
    if (!reading || !reading->started) {
        CloseCapture(device);
        return nullptr;
    }
    return reading.release();
}

void StopCapture(CaptureReading* reading) {
    if (!reading) return;
    reading->loop->stop.store(true, std::memory_order_release);
    (void)Settle(BoundedCall::Finish(reading->started, reading->loop, kInputClosing.seconds, StopOf(kInputClosing)),
                 kInputClosing);
    delete reading;
}

bool HasStalled() { return g_stalled.load(std::memory_order_acquire); }

}  // namespace OpenALDevices
}  // namespace EngineCore
