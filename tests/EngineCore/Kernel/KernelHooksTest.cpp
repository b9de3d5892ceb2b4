// The kernel's hook slots and their services, the cache paths, the options and the network record.

#include "EngineCore/HighLevel/Rendering/Renderer.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/KernelNetworkInfos.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDevice.h"
#include "EngineCore/LowLevel/Input/INPDevice.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

using EngineCore::Buffer;
using EngineCore::Kernel;
using EngineCore::String;
using TestSupport::LogCapture;

namespace {

// What the hooks were called with, in call order.
std::vector<std::string> g_calls;
float g_status = 0.0f;

std::string S(const String& s) { return s.GetBuffer(); }

void AddFile(const String& path, const String& uri, const String& header, uint32_t stream, void* user) {
    g_calls.push_back("add " + S(path) + " " + S(uri) + " " + S(header) + " " + std::to_string(stream) + " " +
                      static_cast<const char*>(user));
}
float Status(const String& path, void*) {
    g_calls.push_back("status " + S(path));
    return g_status;
}
float SendStatus(const String& path, void*) {
    g_calls.push_back("sendstatus " + S(path));
    return g_status;
}
bool Write(const String& path, const Buffer& bytes, void*) {
    g_calls.push_back("write " + S(path) + " " + std::to_string(bytes.GetDataSize()));
    return true;
}
bool Remove(const String& path, void*) {
    g_calls.push_back("remove " + S(path));
    return true;
}
bool Send(const String& path, const String& uri, void*) {
    g_calls.push_back("send " + S(path) + " " + S(uri));
    return true;
}
bool Launch(const String& pack, const String& config, void*) {
    g_calls.push_back("launch " + S(pack) + " " + S(config));
    return true;
}
void OpenURL(const String& url, const String& target, void*) { g_calls.push_back("open " + S(url) + " " + S(target)); }
void Authenticate(const String& url, const String& login, const String& password, void*) {
    const uint32_t status = Kernel::GetInstance()->GetNetworkInfos()->status;
    g_calls.push_back("auth " + S(url) + " " + S(login) + " " + S(password) + " status " + std::to_string(status));
}
void Disconnect(void*) {
    g_calls.push_back("disconnect status " + std::to_string(Kernel::GetInstance()->GetNetworkInfos()->status));
}
void OptionChanged(uint32_t option, uint32_t value, void*) {
    // The hook runs before the byte is stored.
    g_calls.push_back("option " + std::to_string(option) + " " + std::to_string(value) + " stored " +
                      std::to_string(Kernel::GetInstance()->GetOption(option)));
}

class KernelHooksTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Kernel::GetInstance()->Init(1));
        g_calls.clear();
        g_status = 0.0f;
    }
    void TearDown() override {
        Kernel* k = Kernel::GetInstance();
        k->SetCacheAddFileCallback(nullptr, nullptr);
        k->SetCacheGetFileStatusCallback(nullptr, nullptr);
        k->SetCacheGetFileSendStatusCallback(nullptr, nullptr);
        k->SetCacheWriteFileCallback(nullptr, nullptr);
        k->SetCacheRemoveFileCallback(nullptr, nullptr);
        k->SetCacheSendFileCallback(nullptr, nullptr);
        k->SetLaunchPackCallback(nullptr, nullptr);
        k->SetOpenURLCallback(nullptr, nullptr);
        k->SetNetworkAuthenticateCallback(nullptr, nullptr);
        k->SetNetworkDisconnectCallback(nullptr, nullptr);
        k->SetOptionChangedCallback(nullptr, nullptr);
        for (uint32_t i = 0; i < Kernel::kOptionCount; ++i) k->SetOption(i, 0);
        k->Shutdown();
    }
    void InstallAll() {
        Kernel* k = Kernel::GetInstance();
        k->SetCacheAddFileCallback(AddFile, const_cast<char*>("ud"));
        k->SetCacheGetFileStatusCallback(Status, nullptr);
        k->SetCacheGetFileSendStatusCallback(SendStatus, nullptr);
        k->SetCacheWriteFileCallback(Write, nullptr);
        k->SetCacheRemoveFileCallback(Remove, nullptr);
        k->SetCacheSendFileCallback(Send, nullptr);
        k->SetLaunchPackCallback(Launch, nullptr);
        k->SetOpenURLCallback(OpenURL, nullptr);
        k->SetNetworkAuthenticateCallback(Authenticate, nullptr);
        k->SetNetworkDisconnectCallback(Disconnect, nullptr);
    }
};

const char* const kInvalidName = "Cache : invalid file name ( '%s' ) : format must be 'filename.ext'";

std::string InvalidNameText(const char* name) {
    char text[256];
    std::snprintf(text, sizeof text, kInvalidName, name);
    return text;
}

}  // namespace

TEST_F(KernelHooksTest, CacheFilePathTable) {
    struct Case {
        const char* name;
        const char* path;
        const char* error;  // the one error line expected, or null
        const char* shown = nullptr;  // the name as that line shows it, when not as given
    };
    const Case cases[] = {
        {"a.kvk", "a.kvk", nullptr},
        {"Data.XML", "Data.XML", nullptr},
        {"temp/1f2e.xml", "temp/1f2e.xml", nullptr},
        {"level.scn", "Scenes/level.scn", nullptr},
        {"hero.MDO", "Models/hero.MDO", nullptr},
        {"logo.png", "Resources/Unknown/logo.png", "Unknown resource type"},
        {"photo.jpg", "Resources/Textures/photo.jpg", nullptr},
        {"Photo.JPG", "Resources/Textures/Photo.JPG", nullptr},
        {"abcd", "", "invalid"},
        {".txt", "", "invalid"},
        {"", "", "invalid"},
        {"abc.de", "", "invalid"},
        {"/etc/passwd.xml", "", "invalid"},
        {"../up.kvk", "", "invalid"},
        {"a/../../up.kvk", "", "invalid"},
        // A name that is a URL loses its password, query and fragment in the line; any other name is shown whole.
        {"http://ada:secret@host/Game", "", "invalid", "http://ada@host/Game"},
        {"http://ada:secret@host/../up.kvk", "", "invalid", "http://ada@host/../up.kvk"},
        {"http://host/Game?token=secret", "", "invalid", "http://host/Game"},
        {"what?#", "", "invalid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        EXPECT_EQ(S(Kernel::GetCacheFilePath(c.name)), c.path);
        if (!c.error) {
            EXPECT_EQ(log.CountLevel('E'), 0u);
        } else {
            const std::string text =
                std::string(c.error) == "invalid" ? InvalidNameText(c.shown ? c.shown : c.name) : c.error;
            ASSERT_EQ(log.Lines().size(), 1u);
            EXPECT_EQ(log.Lines()[0].text, text);
            EXPECT_EQ(log.Lines()[0].category, std::string(c.error) == "invalid" ? 1 : 0);
        }
    }
}

TEST_F(KernelHooksTest, EmptySlotsAnswerNeutrallyWithTheirTexts) {
    Kernel* k = Kernel::GetInstance();
    Buffer bytes;
    struct Case {
        const char* what;
        std::function<void()> call;
        const char* error;  // null: silent
    };
    const Case cases[] = {
        {"status", [&] { EXPECT_EQ(k->GetCacheFileStatus("a.xml"), -1.0f); }, "Cache system not available..."},
        {"send status", [&] { EXPECT_EQ(k->GetCacheFileSendStatus("a.xml"), -1.0f); }, "Cache system not available..."},
        {"install", [&] { k->InstallPack("http://x/p.kvk"); }, "Pack install system not available..."},
        {"installed", [&] { EXPECT_FALSE(k->IsPackInstalled("http://x/p.kvk")); }, "Pack install system not available..."},
        {"install status", [&] { EXPECT_EQ(k->GetPackInstallationStatus("http://x/p.kvk"), 0.0f); },
         "Pack install system not available..."},
        {"launch", [&] { EXPECT_FALSE(k->LaunchPack("p.kvk", "c.xml")); }, "Pack install system not available..."},
        {"open url", [&] { k->OpenURL("http://x", "_blank"); }, "OpenURL system not available..."},
        {"authenticate", [&] { k->NetworkAuthenticate("http://x", "me", "secret"); }, "Networking system not available..."},
        {"disconnect", [&] { k->NetworkDisconnect(); }, "Networking system not available..."},
        {"add", [&] { k->AddCacheFile("a.xml", "http://x/a.xml", "", false); }, nullptr},
        {"write", [&] { EXPECT_FALSE(k->WriteCacheFile("a.xml", bytes)); }, nullptr},
        {"remove", [&] { EXPECT_FALSE(k->RemoveCacheFile("a.xml")); }, nullptr},
        {"send", [&] { EXPECT_FALSE(k->SendCacheFile("a.xml", "http://x")); }, nullptr},
        {"empty", [&] { k->EmptyCache(); }, nullptr},
        {"long task", [&] { k->CallLongTaskCallback(); }, nullptr},
    };
    k->GetNetworkInfos()->status = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        c.call();
        if (c.error) {
            ASSERT_EQ(log.Lines().size(), 1u);
            EXPECT_EQ(log.Lines()[0].level, 'E');
            EXPECT_EQ(log.Lines()[0].category, 0);
            EXPECT_EQ(log.Lines()[0].text, c.error);
        } else {
            EXPECT_TRUE(log.Lines().empty());
        }
    }
    // The status is left alone when the network hooks are missing.
    EXPECT_EQ(k->GetNetworkInfos()->status, 2u);
}

TEST_F(KernelHooksTest, ServicesMapNamesAndPassArgumentsToTheirSlots) {
    InstallAll();
    Kernel* k = Kernel::GetInstance();
    Buffer bytes;
    ASSERT_TRUE(bytes.AddData(3, "abc"));
    g_status = 0.5f;
    k->AddCacheFile("level.scn", "http://h/level.scn", "X-A: 1", false);
    EXPECT_EQ(k->GetCacheFileStatus("level.scn"), 0.5f);
    EXPECT_EQ(k->GetCacheFileSendStatus("a.xml"), 0.5f);
    EXPECT_TRUE(k->WriteCacheFile("a.xml", bytes));
    EXPECT_TRUE(k->RemoveCacheFile("a.xml"));
    EXPECT_TRUE(k->SendCacheFile("a.xml", "http://h/up"));
    k->InstallPack("http://h/p.kvk");
    EXPECT_FALSE(k->IsPackInstalled("http://h/p.kvk"));
    g_status = 1.0f;
    EXPECT_TRUE(k->IsPackInstalled("http://h/p.kvk"));
    EXPECT_EQ(k->GetPackInstallationStatus("http://h/p.kvk"), 1.0f);
    EXPECT_TRUE(k->LaunchPack("http://h/p.kvk", "http://h/c.xml"));
    k->OpenURL("http://h", "_self");
    k->NetworkAuthenticate("http://h/auth", "me", "pw");
    EXPECT_EQ(k->GetNetworkInfos()->status, 1u);
    k->NetworkDisconnect();
    EXPECT_EQ(k->GetNetworkInfos()->status, 0u);
    const std::vector<std::string> expected = {
        "add Scenes/level.scn http://h/level.scn X-A: 1 0 ud",
        "status Scenes/level.scn",
        "sendstatus a.xml",
        "write a.xml 3",
        "remove a.xml",
        "send a.xml http://h/up",
        "add  http://h/p.kvk  0 ud",
        "status http://h/p.kvk",
        "status http://h/p.kvk",
        "status http://h/p.kvk",
        "launch http://h/p.kvk http://h/c.xml",
        "open http://h _self",
        "auth http://h/auth me pw status 1",
        "disconnect status 0",
    };
    EXPECT_EQ(g_calls, expected);
}

TEST_F(KernelHooksTest, OnlyMovieFilesAreStreamed) {
    InstallAll();
    Kernel* k = Kernel::GetInstance();
    k->AddCacheFile("intro.ogg", "u", "", true);
    k->AddCacheFile("theme.mus", "u", "", true);
    k->AddCacheFile("intro.ogg", "u", "", false);
    ASSERT_EQ(g_calls.size(), 3u);
    EXPECT_EQ(g_calls[0].substr(g_calls[0].size() - 5), " 1 ud");
    EXPECT_EQ(g_calls[1].substr(g_calls[1].size() - 5), " 0 ud");
    EXPECT_EQ(g_calls[2].substr(g_calls[2].size() - 5), " 0 ud");
}

TEST_F(KernelHooksTest, AnInvalidNameLogsOnlyTheMappingErrorAndSkipsTheSlot) {
    InstallAll();
    Kernel* k = Kernel::GetInstance();
    Buffer bytes;
    LogCapture log;
    k->AddCacheFile("bad", "u", "", true);
    EXPECT_EQ(k->GetCacheFileStatus("bad"), -1.0f);
    EXPECT_EQ(k->GetCacheFileSendStatus("bad"), -1.0f);
    EXPECT_FALSE(k->WriteCacheFile("../x.xml", bytes));
    EXPECT_FALSE(k->RemoveCacheFile("bad"));
    EXPECT_FALSE(k->SendCacheFile("bad", "u"));
    EXPECT_TRUE(g_calls.empty());
    EXPECT_EQ(log.Count('E', InvalidNameText("bad")), 5u);
    EXPECT_EQ(log.Count('E', InvalidNameText("../x.xml")), 1u);
    // Nothing else: every line is one of them, or the log's count of its repeats.
    for (const auto& line : log.Lines())
        EXPECT_GT(TestSupport::Occurrences(line.text, InvalidNameText("bad")) +
                      TestSupport::Occurrences(line.text, InvalidNameText("../x.xml")),
                  0u)
            << line.text;
}

TEST_F(KernelHooksTest, OptionTable) {
    Kernel* k = Kernel::GetInstance();
    k->SetOptionChangedCallback(OptionChanged, nullptr);
    struct Case {
        uint32_t option;
        uint32_t value;
        uint8_t stored;
        int16_t inputRotation;  // the input device's rotation afterwards
    };
    const Case cases[] = {
        {12, 1, 1, -90}, {12, 2, 2, 180}, {12, 3, 3, 90}, {12, 4, 4, 90},  // out of range: stored, no effect
        {12, 0, 0, 0},   {9, 300, 44, 0}, {13, 1, 1, 0},  {31, 0x1FF, 0xFF, 0},
        {12, 257, 1, 0},  // the effect reads the full value: 257 is out of range
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.option) + " = " + std::to_string(c.value));
        g_calls.clear();
        k->SetOption(c.option, c.value);
        EXPECT_EQ(k->GetOption(c.option), c.stored);
        EXPECT_EQ(k->GetInputDevice()->GetViewportRotation(), c.inputRotation);
        EXPECT_EQ(k->GetGraphicDevice()->ViewportRotation, c.inputRotation);
        ASSERT_EQ(g_calls.size(), 1u);
        EXPECT_EQ(g_calls[0].rfind("option " + std::to_string(c.option) + " " + std::to_string(c.value), 0), 0u);
    }
}

TEST_F(KernelHooksTest, GraphicsOptionsFollowTheDeviceCapabilities) {
    Kernel* k = Kernel::GetInstance();
    EngineCore::GFXDevice* device = k->GetGraphicDevice();
    ASSERT_NE(device, nullptr);
    device->DeviceCaps.MaxAnisotropy = 4;
    device->DeviceCaps.VertexProgramSupport = 1;
    device->DeviceCaps.FragmentProgramSupport = 1;
    struct Case {
        uint32_t option, value;
        uint32_t anisotropy;
        uint8_t vertexPrograms, fragmentPrograms;
    };
    const Case cases[] = {
        {1, 0, 1, 0, 0}, {1, 1, 2, 0, 0}, {1, 3, 4, 0, 0}, {1, 4, 4, 0, 0}, {1, 5, 4, 0, 0},  // 5: no effect
        {11, 2, 4, 1, 1}, {11, 1, 4, 1, 0}, {11, 3, 4, 1, 0}, {11, 0, 4, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.option) + " = " + std::to_string(c.value));
        k->SetOption(c.option, c.value);
        EXPECT_EQ(k->GetOption(c.option), c.value);
        EXPECT_EQ(device->Anisotropy, c.anisotropy);
        EXPECT_EQ(device->UseVertexPrograms, c.vertexPrograms);
        EXPECT_EQ(device->UseFragmentPrograms, c.fragmentPrograms);
    }
    // Without an initialised device there is no renderer, so the shadow option only stores its byte.
    k->SetOption(2, 3);
    EXPECT_EQ(k->GetOption(2), 3u);
    EXPECT_EQ(k->GetMainRenderer(), nullptr);
}

TEST_F(KernelHooksTest, OptionNumbersFrom32OnAreIgnored) {
    Kernel* k = Kernel::GetInstance();
    k->SetOptionChangedCallback(OptionChanged, nullptr);
    for (uint32_t option : {32u, 33u, 255u, 0xFFFFFFFFu}) {
        k->SetOption(option, 7);
        EXPECT_EQ(k->GetOption(option), 0u);
    }
    EXPECT_TRUE(g_calls.empty());
    for (uint32_t i = 0; i < Kernel::kOptionCount; ++i) EXPECT_EQ(k->GetOption(i), 0u) << i;
}

TEST_F(KernelHooksTest, OptionsOutliveShutdown) {
    Kernel* k = Kernel::GetInstance();
    k->SetOption(13, 1);
    k->Shutdown();
    EXPECT_EQ(k->GetOption(13), 1u);
    ASSERT_TRUE(k->Init(1));
    EXPECT_EQ(k->GetOption(13), 1u);
}

TEST_F(KernelHooksTest, NetworkRecordStartsEmptyAndCopiesServersDeeply) {
    Kernel::NetworkInfos* infos = Kernel::GetInstance()->GetNetworkInfos();
    ASSERT_NE(infos, nullptr);
    EXPECT_EQ(infos->servers.GetCount(), 0u);
    EXPECT_EQ(infos->status + infos->currentServer + infos->currentServerStatus + infos->currentPingDelay +
                  infos->averagePingDelay + infos->currentSession + infos->currentSessionStatus,
              0u);
    EXPECT_TRUE(infos->environmentURL.IsEmpty());
    EXPECT_FALSE(infos->environmentURLChanged);

    Kernel::ServerInfos server;
    server.name = "Main";
    Kernel::SessionInfos session;
    session.name = "Lobby";
    session.userCount = 3;
    ASSERT_TRUE(server.sessions.Add(7, session));
    ASSERT_TRUE(infos->servers.Add(1, server));
    server.sessions.RemoveAll(true);
    server.name = "Changed";
    const Kernel::ServerInfos* stored = infos->servers.Get(1);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(S(stored->name), "Main");
    ASSERT_NE(stored->sessions.Get(7), nullptr);
    EXPECT_EQ(S(stored->sessions.Get(7)->name), "Lobby");
    EXPECT_EQ(stored->sessions.Get(7)->userCount, 3u);
}
