#pragma once
// The engine's single root object, reached through GetInstance from every subsystem. It owns the
// engine-wide managers, creates them in Init and destroys them in Shutdown, and holds the settings that
// the whole engine reads: the mode (1 player, 0 edition) and the base path, the root folder of all data
// files. All of its operations run on the main thread.

#include "EngineCore/LowLevel/Core/String.h"

#include <cstdint>

namespace EngineCore {

class FileManager;
class GFXDevice;

class Kernel {
public:
    /// The kernel (one per process, created on first use, shut down at exit).
    static Kernel* GetInstance();

    /// Brings the engine up in the given mode; a second call does nothing. Returns true.
    bool Init(uint32_t mode);
    /// Takes the engine down (stops the file thread); does nothing when not initialised.
    void Shutdown();

    bool IsInitialized() const { return m_initialized; }
    /// 1 player mode (the one this system runs in), 0 edition mode.
    uint32_t GetMode() const { return m_mode; }
    /// Root folder of the data files ("" when unset); copied in.
    void SetBasePath(const String& path) { m_basePath = path; }
    const String& GetBasePath() const { return m_basePath; }
    /// The file service and file thread; null before Init, after Shutdown or when it could not be made.
    FileManager* GetFileManager() const { return m_fileManager; }
    /// The graphics device that buffers and textures are made on; null while none is set.
    GFXDevice* GetGraphicDevice() const { return m_graphicDevice; }
    /// Sets the graphics device (the kernel does not own it here).
    void SetGraphicDevice(GFXDevice* device) { m_graphicDevice = device; }

private:
    Kernel() = default;
    ~Kernel();
    Kernel(const Kernel&) = delete;
    Kernel& operator=(const Kernel&) = delete;

    bool m_initialized = false;
    uint32_t m_mode = 1;
    String m_basePath;
    FileManager* m_fileManager = nullptr;
    GFXDevice* m_graphicDevice = nullptr;
};

}  // namespace EngineCore
