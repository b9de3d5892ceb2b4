#pragma once
// What the resource tests share: a kernel brought up in a chosen mode over a private data folder, the log
// lines of the test, and a resource kind of the tests' own that stands in for the real classes: its file is
// the common header (version 2) followed by one u32 payload.

#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Resource/Resource.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace ResourceTests {

using namespace EngineCore;

struct LogLine {
    int category;
    std::string text;
};

inline std::vector<LogLine>& Errors() {
    static std::vector<LogLine> lines;
    return lines;
}
inline void OnError(int category, const char* text) { Errors().push_back({category, text}); }
/// Forgets the errors so far, and the log's count of repeated lines: each case sees its own lines.
inline void ClearErrors() {
    Errors().clear();
    Log::ForgetRepeats();
}

/// The tests' own resource kind.
class TestResource : public Resource {
public:
    static constexpr uint8_t kVersion = 2;
    static int s_loads;

    explicit TestResource(Type type) : Resource(type) { SetFlags(kSavable); }

    template <uint32_t TypeNumber> static bool Create(Resource*& out) {
        out = new TestResource(static_cast<Type>(TypeNumber));
        return out != nullptr;
    }

    bool Load() override {
        ++s_loads;
        File file;
        uint8_t version = 0;
        if (!OpenForLoad(file, version, kVersion)) return false;
        file >> payload;
        loadedVersion = version;
        file.Close();
        ClearFlags(kModified);
        return true;
    }
    bool Save() override {
        File file;
        if (!OpenForSave(file, kVersion)) return false;
        file << payload;
        file.Close();
        ClearFlags(kModified);
        return true;
    }
    bool FinishDeferredLoad() override { return finished; }

    using Resource::SetName;

    uint32_t payload = 0;
    uint8_t loadedVersion = 0;
    bool finished = true;
};
inline int TestResource::s_loads = 0;

/// A kernel in the given mode whose base path is a fresh folder; the test kind serves textures and meshes.
class ResourceFixture : public ::testing::Test {
protected:
    explicit ResourceFixture(uint32_t mode = 1) : m_mode(mode) {}

    void SetUp() override {
        char folder[] = "/tmp/resourcetestXXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        m_base = std::string(folder) + "/";
        Kernel* kernel = Kernel::GetInstance();
        ASSERT_TRUE(kernel->Init(m_mode));
        kernel->SetBasePath(String(m_base.c_str()));
        m_factory = kernel->GetResourceFactory();
        ASSERT_NE(m_factory, nullptr);
        m_factory->SetCreateFunction(Resource::kTexture, &TestResource::Create<Resource::kTexture>);
        m_factory->SetCreateFunction(Resource::kMesh, &TestResource::Create<Resource::kMesh>);
        TestResource::s_loads = 0;
        ClearErrors();
        Log::SetErrorCallback(&OnError);
    }

    void TearDown() override {
        Log::SetErrorCallback(nullptr);
        Kernel::GetInstance()->Shutdown();
        Kernel::GetInstance()->SetBasePath(String());
        std::system(("rm -rf '" + m_base + "'").c_str());
    }

    /// Writes bytes to base path + relative, making the folders on the way.
    void WriteFile(const std::string& relative, const std::string& bytes) {
        std::string path = m_base;
        std::stringstream parts(relative);
        std::string part;
        std::vector<std::string> pieces;
        while (std::getline(parts, part, '/')) pieces.push_back(part);
        for (size_t i = 0; i + 1 < pieces.size(); ++i) {
            path += pieces[i] + "/";
            mkdir(path.c_str(), 0777);
        }
        std::ofstream(m_base + relative, std::ios::binary) << bytes;
    }
    /// The bytes at base path + relative, or "<missing>".
    std::string ReadFile(const std::string& relative) const {
        std::ifstream in(m_base + relative, std::ios::binary);
        if (!in) return "<missing>";
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    bool Exists(const std::string& relative) const {
        struct stat info;
        return stat((m_base + relative).c_str(), &info) == 0;
    }

    /// The common header with a payload, as the test kind stores it.
    static std::string Header(const std::string& magic, uint8_t version) {
        std::string bytes;
        const uint32_t count = static_cast<uint32_t>(magic.size());
        for (int i = 0; i < 4; ++i) bytes += static_cast<char>((count >> (8 * i)) & 0xFF);
        return bytes + magic + static_cast<char>(version);
    }
    static std::string U32(uint32_t value) {
        std::string bytes;
        for (int i = 0; i < 4; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
        return bytes;
    }
    static std::string ResourceFile(uint32_t payload, const std::string& magic = "RbX", uint8_t version = 2) {
        return Header(magic, version) + U32(payload);
    }

    std::vector<std::string> ErrorTexts() const {
        std::vector<std::string> texts;
        for (const LogLine& line : Errors()) texts.push_back(line.text);
        return texts;
    }

    uint32_t m_mode;
    std::string m_base;
    ResourceFactory* m_factory = nullptr;
};

}  // namespace ResourceTests
