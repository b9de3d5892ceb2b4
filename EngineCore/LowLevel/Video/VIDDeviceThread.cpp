/*
 * Gates calls to the static capture functions of VIDDevice behind one mutex and an open flag,
 * while its own thread only waits to be stopped.
 */
#include "EngineCore/LowLevel/Video/VIDDeviceThread.h"

#include "EngineCore/LowLevel/Video/VIDDevice.h"

namespace EngineCore {

VIDDeviceThread::VIDDeviceThread() { m_mutex.Init(); }

VIDDeviceThread::~VIDDeviceThread() {
    // The thread must have ended before the mutex goes, and CloseCapture still locks it, so
    // Destroy comes last.
    RequestStop();
    WaitWhileRunning();
    CloseCapture();
    m_mutex.Destroy();
}

uint32_t VIDDeviceThread::Run() {
    while (!m_stop.load(std::memory_order_acquire)) WaitForWake();
    return 0;
}

bool VIDDeviceThread::OpenCapture() {
    ScopedLock lock(m_mutex);
    // Relaxed is enough here because each write of the flag happens under this mutex; the release
    // stores serve IsCaptureOpen, which reads without it.
    if (m_open.load(std::memory_order_relaxed)) return true;
    const bool opened = VIDDevice::PlatformOpen();
    m_open.store(opened, std::memory_order_release);
    return opened;
}

void VIDDeviceThread::CloseCapture() {
    ScopedLock lock(m_mutex);
    if (!m_open.load(std::memory_order_relaxed)) return;
    VIDDevice::PlatformClose();
    m_open.store(false, std::memory_order_release);
}

bool VIDDeviceThread::GetFrameSize(uint16_t& width, uint16_t& height) {
    width = height = 0;
    ScopedLock lock(m_mutex);
    if (!m_open.load(std::memory_order_relaxed)) return false;
    return VIDDevice::PlatformGetFrameSize(width, height);
}

bool VIDDeviceThread::GetFrameRGB(uint8_t* destination, uint32_t size) {
    ScopedLock lock(m_mutex);
    if (!m_open.load(std::memory_order_relaxed)) return false;
    return VIDDevice::PlatformGetFrameRGB(destination, size);
}

}  // namespace EngineCore
