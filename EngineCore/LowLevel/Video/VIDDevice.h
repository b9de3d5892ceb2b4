#pragma once
// The kernel's video capture device. It opens a camera for the HUD components that show live video,
// counting their open requests, keeps the latest picture in a texture for the renderer, and hands raw RGB
// pictures to the video-zone processor. The camera is the installed VIDCaptureSource; the player has none
// on Linux, so opening fails, no picture ever arrives and every query answers that there is no frame.
//
// The kernel creates it, calls Init (which starts its thread), Shutdown, and deletes it. The front end
// runs on the main thread; GetFrameSize and GetFramePixels may also be called from the video-zone thread.

#include "EngineCore/LowLevel/Video/VIDDeviceThread.h"

#include <atomic>
#include <cstdint>

namespace EngineCore {

class GFXTexture;
class VIDCaptureSource;

class VIDDevice {
public:
    /// Largest picture side taken from a camera.
    static constexpr uint16_t kMaxFrameSide = 2048;

    VIDDevice() = default;
    /// As Shutdown; then the thread is destroyed, which stops it.
    ~VIDDevice();
    VIDDevice(const VIDDevice&) = delete;
    VIDDevice& operator=(const VIDDevice&) = delete;

    /// Clears every field, starts the thread and marks the device initialised. False when the thread
    /// cannot start (the device then stays uninitialised).
    bool Init();
    /// When initialised: closes the capture, releases the texture and the staging pixels. True.
    bool Shutdown();
    bool IsInitialized() const { return m_initialized.load(std::memory_order_acquire); }

    /// Opens the camera on first use and counts one more user. False when not initialised or the camera
    /// cannot open (the count then stays).
    bool OpenCapture();
    /// Drops one user; the last one closes the camera and releases the texture and staging pixels.
    void CloseCapture();
    bool IsCaptureOpen() const { return m_captureOpen.load(std::memory_order_acquire); }
    uint32_t GetUserCount() const { return m_userCount; }

    /// The picture size while initialised and open; else 0 x 0 and false. Any thread.
    bool GetFrameSize(uint16_t& width, uint16_t& height);
    /// The latest picture as R, G, B rows into destination (size bytes) while initialised and open; else
    /// false. Any thread.
    bool GetFramePixels(uint8_t* destination, uint32_t size);

    /// Makes sure a texture at least the picture's size exists (sides the powers of two strictly above
    /// the picture's); false, with the texture released, when there is no picture or it cannot be made.
    bool UpdateFrameTexture();
    /// The texture with the latest picture uploaded, or null when there is none.
    GFXTexture* GetFrameTexture();

    /// The texture side for a picture side: the smallest power of two strictly above it, from 2 up.
    static uint32_t GetTextureSide(uint16_t frameSide);

    /// Installs the camera that the capture opens (null: none). Install before any device is initialised;
    /// the caller keeps it alive until the devices are shut down.
    static void InstallCaptureSource(VIDCaptureSource* source);
    /// The capture back end, reached through the thread under its mutex.
    static bool PlatformOpen();
    static void PlatformClose();
    static bool PlatformGetFrameSize(uint16_t& width, uint16_t& height);
    static bool PlatformGetFrameRGB(uint8_t* destination, uint32_t size);

private:
    /// Releases the texture and frees the staging pixels.
    void ReleaseFrameTexture();

    std::atomic<bool> m_initialized{false};
    std::atomic<bool> m_captureOpen{false};
    VIDDeviceThread m_thread;
    GFXTexture* m_frameTexture = nullptr;
    uint8_t* m_framePixels = nullptr;
    uint32_t m_framePixelsSize = 0;
    uint32_t m_userCount = 0;
};

}  // namespace EngineCore
