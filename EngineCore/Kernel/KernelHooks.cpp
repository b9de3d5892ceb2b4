// The kernel's client hook slots and the small services on top of them (cache, packs, URLs, network),
// the application options and the network record's status.

#include "EngineCore/Kernel/Kernel.h"

#include "EngineCore/Kernel/KernelNetworkInfos.h"
#include "EngineCore/LowLevel/Core/FileUtils.h"
#include "EngineCore/LowLevel/Core/ImageUtils.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/URLText.h"
#include "EngineCore/HighLevel/Rendering/Renderer.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDevice.h"
#include "EngineCore/LowLevel/Input/INPDevice.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

#include <cctype>

namespace EngineCore {

namespace {

constexpr const char* kCacheNotAvailable = "Cache system not available...";
constexpr const char* kPackInstallNotAvailable = "Pack install system not available...";
constexpr const char* kOpenURLNotAvailable = "OpenURL system not available...";
constexpr const char* kNetworkingNotAvailable = "Networking system not available...";

// Folders of scene and model files, where their cache paths put them.
constexpr const char* kSceneRootFolder = "Scenes/";
constexpr const char* kModelRootFolder = "Models/";
// Resource type of movies: only their files may be streamed into the cache.
constexpr uint32_t kMovieResourceType = 16;

// A cache name has the form "filename.ext": more than four characters, the fourth from the end a '.'.
// Names that would leave their folder are refused too. Logs why when it is not one.
bool CheckCacheFileName(const String& fileName) {
    const uint32_t length = fileName.GetLength();
    if (length > 4 && fileName[length - 4] == '.' && FileUtils::StaysInsideFolder(fileName)) return true;
    Log::ErrorF(1, "Cache : invalid file name ( '%s' ) : format must be 'filename.ext'",
                URLText::NameForLog(fileName).GetBuffer());
    return false;
}

// The last three characters, lower-cased (the name has passed CheckCacheFileName).
String LowerExtension(const String& fileName) {
    // Read in place: a copy that the heap refused would have no characters to read.
    const char* end = fileName.GetBuffer() + fileName.GetLength() - 3;
    char lower[4] = {};
    for (uint32_t i = 0; i < 3; ++i) lower[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(end[i])));
    return String(lower);
}

// The cache name of fileName (Kernel::GetCacheFilePath) into path; false, told in one line, when it is
// empty or the heap refused a block of it: a name cut short is another file's. Handed over without a copy.
bool WholeCachePath(const String& fileName, String& path) {
    const Memory::RefusalWatch watch;
    String made = Kernel::GetCacheFilePath(fileName);
    if (watch.Refused()) {
        Log::ErrorF(1, "Cache : not enough memory to name the file '%s'",
                    URLText::NameForLog(fileName).GetBuffer());
        return false;
    }
    path.Swap(made);
    return !path.IsEmpty();
}

uint32_t ResourceTypeOf(const String& extension) {
    const ResourceFactory* factory = Kernel::GetInstance()->GetResourceFactory();
    return factory ? factory->GetTypeFromExtension(extension) : 0;
}

// A status service: -1 with "Cache system not available..." without the slot, -1 for an invalid name.
template <typename Slot> float CacheStatus(const Slot& slot, const String& fileName) {
    if (!slot.function) {
        Log::Error(0, kCacheNotAvailable);
        return -1.0f;
    }
    String path;
    if (!WholeCachePath(fileName, path)) return -1.0f;
    return slot.function(path, slot.userData);
}

}  // namespace

// ---- Slot setters ----

void Kernel::SetCacheAddFileCallback(CacheAddFileCallback f, void* userData) { m_cacheAddFileHook = {f, userData}; }
void Kernel::SetCacheGetFileStatusCallback(CacheGetFileStatusCallback f, void* userData) {
    m_cacheGetFileStatusHook = {f, userData};
}
void Kernel::SetCacheGetFileSendStatusCallback(CacheGetFileStatusCallback f, void* userData) {
    m_cacheGetFileSendStatusHook = {f, userData};
}
void Kernel::SetCacheWriteFileCallback(CacheWriteFileCallback f, void* userData) { m_cacheWriteFileHook = {f, userData}; }
void Kernel::SetCacheRemoveFileCallback(CacheRemoveFileCallback f, void* userData) {
    m_cacheRemoveFileHook = {f, userData};
}
void Kernel::SetCacheSendFileCallback(CacheSendFileCallback f, void* userData) { m_cacheSendFileHook = {f, userData}; }
void Kernel::SetLaunchPackCallback(LaunchPackCallback f, void* userData) { m_launchPackHook = {f, userData}; }
void Kernel::SetOpenURLCallback(OpenURLCallback f, void* userData) { m_openURLHook = {f, userData}; }
void Kernel::SetNetworkAuthenticateCallback(NetworkAuthenticateCallback f, void* userData) {
    m_networkAuthenticateHook = {f, userData};
}
void Kernel::SetNetworkDisconnectCallback(NetworkDisconnectCallback f, void* userData) {
    m_networkDisconnectHook = {f, userData};
}
void Kernel::SetOptionChangedCallback(OptionChangedCallback f, void* userData) { m_optionChangedHook = {f, userData}; }

// ---- Cache ----

String Kernel::GetCacheFilePath(const String& fileName) {
    if (!CheckCacheFileName(fileName)) return String();
    const String extension = LowerExtension(fileName);
    // Every checked name has three characters there: none means the heap refused their copy.
    if (extension.IsEmpty()) return String();
    if (extension == "kvk" || extension == "xml") return fileName;
    if (extension == "scn") return String(kSceneRootFolder) + fileName;
    if (extension == "mdo") return String(kModelRootFolder) + fileName;
    const ResourceFactory* factory = Kernel::GetInstance()->GetResourceFactory();
    if (!factory) return String();
    // GetTypeFolder logs "Unknown resource type" and answers "Unknown/" for a type outside 1..24.
    return factory->GetRootFolder() + factory->GetTypeFolder(factory->GetTypeFromExtension(extension)) + fileName;
}

void Kernel::AddCacheFile(const String& fileName, const String& uri, const String& header, bool stream) {
    if (!m_cacheAddFileHook.function) return;
    String path;
    if (!WholeCachePath(fileName, path)) return;
    const bool streamed = stream && ResourceTypeOf(LowerExtension(fileName)) == kMovieResourceType;
    m_cacheAddFileHook.function(path, uri, header, streamed ? 1u : 0u, m_cacheAddFileHook.userData);
}

float Kernel::GetCacheFileStatus(const String& fileName) { return CacheStatus(m_cacheGetFileStatusHook, fileName); }

float Kernel::GetCacheFileSendStatus(const String& fileName) {
    return CacheStatus(m_cacheGetFileSendStatusHook, fileName);
}

bool Kernel::WriteCacheFile(const String& fileName, const Buffer& bytes) {
    if (!m_cacheWriteFileHook.function) return false;
    String path;
    if (!WholeCachePath(fileName, path)) return false;
    return m_cacheWriteFileHook.function(path, bytes, m_cacheWriteFileHook.userData);
}

bool Kernel::RemoveCacheFile(const String& fileName) {
    if (!m_cacheRemoveFileHook.function) return false;
    String path;
    if (!WholeCachePath(fileName, path)) return false;
    return m_cacheRemoveFileHook.function(path, m_cacheRemoveFileHook.userData);
}

bool Kernel::SendCacheFile(const String& fileName, const String& uri) {
    if (!m_cacheSendFileHook.function) return false;
    String path;
    if (!WholeCachePath(fileName, path)) return false;
    return m_cacheSendFileHook.function(path, uri, m_cacheSendFileHook.userData);
}

void Kernel::EmptyCache() {
    if (m_cacheEmptyHook.function) m_cacheEmptyHook.function(m_cacheEmptyHook.userData);
}

bool Kernel::GetCacheFileProperty(const String& fileName, uint32_t property, float& value) {
    if (!CheckCacheFileName(fileName)) return false;
    if (property != 1 && property != 2) return false;
    const String extension = LowerExtension(fileName);
    if (extension != "tga" && extension != "jpg" && extension != "dds" && extension != "ddz") return false;
    // The file lies in the texture folder of the data: base path + "Resources/" + "Textures/" + name.
    const String path = m_resourceFactory ? m_basePath + m_resourceFactory->GetRootFolder() +
                                                m_resourceFactory->GetTypeFolder(Resource::kTexture) + fileName
                                          : m_basePath + "Resources/Textures/" + fileName;
    uint32_t width = 0, height = 0, bytesPerPixel = 0;
    bool read = false;
    if (extension == "tga") read = ImageUtils::GetTGAFileInfo(path, width, height, bytesPerPixel);
    if (extension == "jpg") read = ImageUtils::GetJPGFileInfo(path, width, height);
    if (extension == "dds") read = ImageUtils::GetDDSFileInfo(path, width, height);
    if (extension == "ddz") read = ImageUtils::GetDDZFileInfo(path, width, height);
    if (!read) return false;
    value = static_cast<float>(property == 1 ? width : height);
    return true;
}

// ---- Packs, URLs, network ----

void Kernel::InstallPack(const String& uri) {
    if (!m_cacheAddFileHook.function) {
        Log::Error(0, kPackInstallNotAvailable);
        return;
    }
    m_cacheAddFileHook.function(String(), uri, String(), 0, m_cacheAddFileHook.userData);
}

bool Kernel::IsPackInstalled(const String& uri) {
    if (!m_cacheGetFileStatusHook.function) {
        Log::Error(0, kPackInstallNotAvailable);
        return false;
    }
    return m_cacheGetFileStatusHook.function(uri, m_cacheGetFileStatusHook.userData) >= 1.0f;
}

float Kernel::GetPackInstallationStatus(const String& uri) {
    if (!m_cacheGetFileStatusHook.function) {
        Log::Error(0, kPackInstallNotAvailable);
        return 0.0f;
    }
    return m_cacheGetFileStatusHook.function(uri, m_cacheGetFileStatusHook.userData);
}

bool Kernel::LaunchPack(const String& packURI, const String& configURI) {
    if (!m_launchPackHook.function) {
        Log::Error(0, kPackInstallNotAvailable);
        return false;
    }
    return m_launchPackHook.function(packURI, configURI, m_launchPackHook.userData);
}

void Kernel::OpenURL(const String& url, const String& target) {
    if (!m_openURLHook.function) {
        Log::Error(0, kOpenURLNotAvailable);
        return;
    }
    m_openURLHook.function(url, target, m_openURLHook.userData);
}

void Kernel::NetworkAuthenticate(const String& url, const String& login, const String& password) {
    if (!m_networkAuthenticateHook.function) {
        Log::Error(0, kNetworkingNotAvailable);
        return;
    }
    if (m_networkInfos) m_networkInfos->status = 1;
    m_networkAuthenticateHook.function(url, login, password, m_networkAuthenticateHook.userData);
}

void Kernel::NetworkDisconnect() {
    if (!m_networkDisconnectHook.function) {
        Log::Error(0, kNetworkingNotAvailable);
        return;
    }
    if (m_networkInfos) m_networkInfos->status = 0;
    m_networkDisconnectHook.function(m_networkDisconnectHook.userData);
}

void Kernel::CallLongTaskCallback() {
    if (m_longTaskHook) m_longTaskHook(this);
}

// ---- Options ----

void Kernel::SetOption(uint32_t option, uint32_t value) {
    if (option >= kOptionCount) return;
    if (m_optionChangedHook.function) m_optionChangedHook.function(option, value, m_optionChangedHook.userData);
    m_options[option] = static_cast<uint8_t>(value & 0xFF);
    ApplyOption(option, value);
}

uint8_t Kernel::GetOption(uint32_t option) const { return option < kOptionCount ? m_options[option] : 0; }

void Kernel::ApplyOption(uint32_t option, uint32_t value) {
    switch (option) {
        case 0:  // full screen: the client handles it when it has an option hook
            if (m_optionChangedHook.function || !m_graphicDevice) return;
            if (value) m_graphicDevice->EnterFullscreenMode(0, 0);
            else m_graphicDevice->LeaveFullscreenMode();
            return;
        case 1:  // textures quality
            if (m_graphicDevice) m_graphicDevice->SetAnisotropyOption(value);
            return;
        case 4:  // swap interval
            if (m_graphicDevice) m_graphicDevice->SetSwapInterval(value);
            return;
        case 11:  // shaders quality
            if (m_graphicDevice) m_graphicDevice->SetProgramsOption(value);
            return;
        case 2: {  // dynamic shadows quality
            if (value > 4) return;
            Renderer* renderer = GetMainRenderer();
            if (!renderer) return;
            static constexpr uint32_t kShadowMapSizes[5] = {0, 1024, 1024, 2048, 4096};
            RendererShadowManager& shadows = renderer->GetShadowManager();
            shadows.Enable(value != 0);
            if (value == 0) return;
            shadows.SetSoftShadowsEnabled(value >= 2);
            shadows.SetShadowMapSize(kShadowMapSizes[value]);
            return;
        }
        case 12: {  // viewport rotation
            if (value > 3) return;
            static constexpr int16_t kRotations[4] = {0, -90, 180, 90};
            if (m_graphicDevice) m_graphicDevice->SetViewportRotationOption(value);
            if (m_inputDevice) m_inputDevice->SetViewportRotation(kRotations[value]);
            return;
        }
        default:
            return;
    }
}

}  // namespace EngineCore
