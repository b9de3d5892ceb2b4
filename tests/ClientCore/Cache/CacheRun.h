#pragma once
// A run of the player's cache on a scratch data folder, for the tests of what an entry says against what its
// file holds: the kernel (with its file manager), a network manager with its HTTP connection manager and a
// cache manager, hooked up as the client does it. Restart ends the run and starts another on the same data
// folder, as a new run of the player would.

#include "ClientCore/Cache/CacheEntry.h"
#include "ClientCore/Cache/CacheManager.h"
#include "ClientCore/Game/GameManager.h"
#include "ClientCore/Network/NetworkManager.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/FileManager.h"
#include "support/FileTesting.h"
#include "support/LoopbackServer.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace CacheTesting {

class CacheRun {
public:
    explicit CacheRun(const std::string& dataFolder) : m_folder(dataFolder) { Start(); }
    ~CacheRun() { Stop(); }

    /// Ends the run (its downloads settled as the player's end settles them) and starts another.
    void Restart() {
        Stop();
        Start();
    }

    ClientCore::CacheManager& Manager() { return *m_manager; }
    ClientCore::NetworkManager& Network() { return *m_network; }
    EngineCore::FileManager& Files() { return *EngineCore::Kernel::GetInstance()->GetFileManager(); }

    /// One client frame: the network's pass, then the file manager's.
    void Frame() {
        m_network->Update();
        Files().Update();
    }
    /// Frames until done holds (at most timeoutMs).
    bool Pump(const std::function<bool()>& done, int timeoutMs = TestSupport::kStateWaitMs) {
        return TestSupport::PumpUntil(done, [&] { Frame(); }, timeoutMs);
    }
    /// Frames of the network alone until done holds: the file manager hands back no finished write (nor
    /// preload), so a download whose bytes all came stays on its way to its file.
    bool PumpNetwork(const std::function<bool()>& done, int timeoutMs = TestSupport::kStateWaitMs) {
        return TestSupport::PumpUntil(done, [&] { m_network->Update(); }, timeoutMs);
    }
    float Status(const std::string& name) { return m_manager->GetFileStatus(EngineCore::String(name.c_str())); }
    /// Frames until the status of name is no transfer's (1, -1 or -2); that status, or 0.5 when it never settles.
    float Settle(const std::string& name, int timeoutMs = TestSupport::kStateWaitMs) {
        float status = 0.5f;
        Pump(
            [&] {
                status = Status(name);
                return status == 1.0f || status == -1.0f || status == -2.0f;
            },
            timeoutMs);
        return status;
    }
    ClientCore::CacheFileEntry* Entry(const std::string& name) {
        ClientCore::CacheGameEntry* game = m_manager->GetCurrentCacheGameEntry();
        return game ? game->GetFileEntry(EngineCore::String(name.c_str())) : nullptr;
    }
    void Add(const std::string& name, const std::string& uri) {
        m_manager->AddFile(EngineCore::String(name.c_str()), EngineCore::String(uri.c_str()), EngineCore::String(""),
                           false);
    }
    bool Write(const std::string& name, const std::string& bytes) {
        EngineCore::Buffer content;
        if (!bytes.empty()) content.AddData(static_cast<uint32_t>(bytes.size()), bytes.data());
        return m_manager->WriteFile(EngineCore::String(name.c_str()), content);
    }
    bool Remove(const std::string& name) {
        return ClientCore::CacheManager::RemoveFileCallback(EngineCore::String(name.c_str()), m_manager.get());
    }
    /// What the engine reads under name (a plain open, as a resource or document load makes it), or nothing.
    /// A read whose file size is not the size of its bytes reads as a text that says so.
    std::optional<std::string> Read(const std::string& name) {
        EngineCore::File file;
        if (!file.OpenForRead(name.c_str(), true, "", false)) return std::nullopt;
        const EngineCore::Buffer& bytes = file.GetBuffer();
        std::string read(reinterpret_cast<const char*>(bytes.GetData()), bytes.GetDataSize());
        if (file.GetFileSize() != bytes.GetDataSize())
            read = "<" + std::to_string(bytes.GetDataSize()) + " bytes read of a file of " +
                   std::to_string(file.GetFileSize()) + ">";
        file.Close();
        return read;
    }
    /// The path of the cache file of name.
    std::string PathOf(const std::string& name) {
        return m_manager->GetLocalPath(EngineCore::String(name.c_str())).GetBuffer();
    }
    /// The bytes of name's cache file past its header ("KVC2" or "SEC2"), or nothing without a file (or with
    /// one that has no header that says where its content starts).
    std::optional<std::string> Stored(const std::string& name) {
        const std::string path = PathOf(name);
        if (!std::filesystem::is_regular_file(path)) return std::nullopt;
        const std::vector<uint8_t> file = FileTesting::ReadBytes(path);
        const std::string text(file.begin(), file.end());
        if (text.compare(0, 4, "SEC2") == 0) return text.substr(4);
        if (text.compare(0, 4, "KVC2") != 0 || text.size() < 10) return std::nullopt;
        const size_t header = file[8] | (file[9] << 8);
        if (header > text.size()) return std::nullopt;
        return text.substr(header);
    }

private:
    void Start() {
        m_kernel = std::make_unique<FileTesting::KernelScope>(m_folder);
        m_game = std::make_unique<ClientCore::GameManager>();
        m_network = std::make_unique<ClientCore::NetworkManager>();
        m_network->Init(EngineCore::Kernel::GetInstance(), m_game.get());
        m_manager = std::make_unique<ClientCore::CacheManager>();
        m_manager->Init(m_network.get(), EngineCore::Kernel::GetInstance());
        m_manager->SetCurrentCacheGameEntry(EngineCore::String(""));
    }
    void Stop() {
        m_manager.reset();
        m_network.reset();
        m_game.reset();
        m_kernel.reset();
    }

    std::string m_folder;
    std::unique_ptr<FileTesting::KernelScope> m_kernel;
    std::unique_ptr<ClientCore::GameManager> m_game;
    std::unique_ptr<ClientCore::NetworkManager> m_network;
    std::unique_ptr<ClientCore::CacheManager> m_manager;
};

// An uncompressed 24-bit TGA image of that size.
inline std::string TGA(uint16_t width, uint16_t height, uint8_t shade) {
    std::string image(18, '\0');
    image[2] = 2;
    image[12] = static_cast<char>(width & 0xFF);
    image[13] = static_cast<char>(width >> 8);
    image[14] = static_cast<char>(height & 0xFF);
    image[15] = static_cast<char>(height >> 8);
    image[16] = 24;
    image.append(size_t{width} * height * 3, static_cast<char>(shade));
    return image;
}

// A server on 127.0.0.1 that answers every request with header + body and closes; held, it sends the header
// and the first bytes of the body, and the rest once released.
class AnsweringServer {
public:
    AnsweringServer(std::string header, std::string body, int connections = 16)
        : m_headerSize(header.size()),
          m_answer(std::move(header) + std::move(body)),
          m_server(
              [this](TestSupport::LoopbackConnection& connection) {
                  connection.ReadHTTPRequest();
                  ++m_requests;
                  const size_t held = m_held.load();
                  connection.Write(m_answer.substr(0, held));
                  while (held < m_answer.size() && !m_released.load() && !connection.Stopping())
                      std::this_thread::sleep_for(std::chrono::milliseconds(1));
                  if (held < m_answer.size()) connection.Write(m_answer.substr(held));
                  connection.Close();
              },
              connections) {}
    std::string URL(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(m_server.Port()) + path;
    }
    int Requests() const { return m_requests.load(); }
    /// The next answers stop after bodyBytes of the body until Release.
    void Hold(size_t bodyBytes) {
        m_released = false;
        m_held = m_headerSize + bodyBytes;
    }
    void Release() { m_released = true; }

private:
    size_t m_headerSize;
    std::string m_answer;
    std::atomic<size_t> m_held{std::string::npos};
    std::atomic<bool> m_released{true};
    std::atomic<int> m_requests{0};
    TestSupport::LoopbackServer m_server;
};

}  // namespace CacheTesting
