// The video capture device's front end and its capture back end.

#include "EngineCore/LowLevel/Video/VIDDevice.h"

#include "EngineCore/LowLevel/Video/VIDCaptureSource.h"

namespace EngineCore {

namespace {

// The installed camera; read by the back end under the capture thread's mutex, from either thread.
std::atomic<VIDCaptureSource*> g_source{nullptr};

}  // namespace

VIDDevice::~VIDDevice() { Shutdown(); }

bool VIDDevice::Init() {
    if (IsInitialized()) return true;
    m_captureOpen.store(false, std::memory_order_release);
    m_userCount = 0;
    // Shutdown leaves the thread running, so a later Init finds it there and does not start
    // another.
    if (!m_thread.IsRunning() && !m_thread.Start("the video capture", WithoutThread::kGoOn)) return false;
    m_initialized.store(true, std::memory_order_release);
    return true;
}

bool VIDDevice::Shutdown() {
    if (!IsInitialized()) return true;
    // The flags fall first, so that GetFrameSize and GetFramePixels, which the video-zone thread
    // may call, refuse before the capture closes. A call already past those checks is still
    // covered by the mutex and the open flag in VIDDeviceThread.
    m_initialized.store(false, std::memory_order_release);
    m_captureOpen.store(false, std::memory_order_release);
    m_userCount = 0;
    ReleaseFrameTexture();
    m_thread.CloseCapture();
    return true;
}

bool VIDDevice::OpenCapture() {
    if (!IsInitialized()) return false;
    if (!IsCaptureOpen()) {
        // The camera is opened for the first user only, and a failure leaves the count alone. Two
        // OpenCapture calls give a count of 2; the first CloseCapture then only lowers it to 1.
        if (!m_thread.OpenCapture()) return false;
        m_captureOpen.store(true, std::memory_order_release);
    }
    ++m_userCount;
    return true;
}

void VIDDevice::CloseCapture() {
    // Counts of 0 and 1 both take the closing path below, so an extra call cannot wrap the
    // unsigned count.
    if (m_userCount > 1) {
        --m_userCount;
        return;
    }
    m_userCount = 0;
    m_captureOpen.store(false, std::memory_order_release);
    ReleaseFrameTexture();
    m_thread.CloseCapture();
}

bool VIDDevice::GetFrameSize(uint16_t& width, uint16_t& height) {
    width = height = 0;
    if (!IsInitialized() || !IsCaptureOpen()) return false;
    return m_thread.GetFrameSize(width, height);
}

bool VIDDevice::GetFramePixels(uint8_t* destination, uint32_t size) {
    if (!destination || !IsInitialized() || !IsCaptureOpen()) return false;
    return m_thread.GetFrameRGB(destination, size);
}

void VIDDevice::InstallCaptureSource(VIDCaptureSource* source) { g_source.store(source, std::memory_order_release); }

bool VIDDevice::PlatformOpen() {
    VIDCaptureSource* source = g_source.load(std::memory_order_acquire);
    return source && source->Open();
}

void VIDDevice::PlatformClose() {
    if (VIDCaptureSource* source = g_source.load(std::memory_order_acquire)) source->Close();
}

bool VIDDevice::PlatformGetFrameSize(uint16_t& width, uint16_t& height) {
    width = height = 0;
    VIDCaptureSource* source = g_source.load(std::memory_order_acquire);
    // Read into locals, so width and height stay 0 when the source fails or its size is refused.
    uint16_t w = 0, h = 0;
    if (!source || !source->GetFrameSize(w, h)) return false;
    // A camera's picture is taken only within the sizes a texture can hold.
    if (w == 0 || h == 0 || w > kMaxFrameSide || h > kMaxFrameSide) return false;
    // Here each side is 1 to 2048, so GetTextureSide gives at most 4096 for it.
    width = w;
    height = h;
    return true;
}

bool VIDDevice::PlatformGetFrameRGB(uint8_t* destination, uint32_t size) {
    VIDCaptureSource* source = g_source.load(std::memory_order_acquire);
    return source && destination && source->GetFrameRGB(destination, size);
}

}  // namespace EngineCore
