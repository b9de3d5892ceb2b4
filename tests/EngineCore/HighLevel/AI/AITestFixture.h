#pragma once
// What the AI model tests share: a kernel in a chosen mode over a private data folder whose factory makes
// scripts and AI models, the log lines of the test, and a byte builder for hand-made model files.

#include "EngineCore/External/LUA/LUAMemoryWrapper.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/Scripting/Script.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "support/FileTesting.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace AITests {

/// Little-endian records as the engine's files hold them.
class Bytes {
public:
    Bytes& U8(uint8_t value) {
        m_data += static_cast<char>(value);
        return *this;
    }
    Bytes& U32(uint32_t value) {
        for (int i = 0; i < 4; ++i) m_data += static_cast<char>((value >> (8 * i)) & 0xFF);
        return *this;
    }
    Bytes& F32(float value) {
        uint32_t bits;
        std::memcpy(&bits, &value, 4);
        return U32(bits);
    }
    /// A count without terminator, then the characters.
    Bytes& Str(const std::string& text) {
        U32(static_cast<uint32_t>(text.size()));
        m_data += text;
        return *this;
    }
    /// The content's size, then the content.
    Bytes& Chunk(const Bytes& content) {
        U32(static_cast<uint32_t>(content.m_data.size()));
        m_data += content.m_data;
        return *this;
    }
    Bytes& Raw(const std::string& bytes) {
        m_data += bytes;
        return *this;
    }
    /// The common resource header.
    static Bytes Header(uint8_t version) { return Bytes().Str("RbX").U8(version); }

    const std::string& Get() const { return m_data; }

private:
    std::string m_data;
};

class AIFixture : public ::testing::Test {
protected:
    explicit AIFixture(uint32_t mode = 1) : m_mode(mode) {}

    void SetUp() override {
        m_folder.reset(new FileTesting::TempFolder());
        m_base = m_folder->Path();
        EngineCore::LUAMemoryWrapper::Init();
        EngineCore::Kernel* kernel = EngineCore::Kernel::GetInstance();
        ASSERT_TRUE(kernel->Init(m_mode));
        kernel->SetBasePath(EngineCore::String(m_base.c_str()));
        m_factory = kernel->GetResourceFactory();
        ASSERT_NE(m_factory, nullptr);
        m_factory->SetCreateFunction(EngineCore::Resource::kScript, &EngineCore::Script::Create);
        m_factory->SetCreateFunction(EngineCore::Resource::kAIModel, &EngineCore::AIModel::Create);
        m_log.reset(new TestSupport::LogCapture());
    }

    void TearDown() override {
        m_log.reset();
        EngineCore::Kernel::GetInstance()->Shutdown();
        EngineCore::Kernel::GetInstance()->SetBasePath(EngineCore::String());
        m_folder.reset();
    }

    /// Writes bytes to base path + relative, making the folders on the way.
    void WriteFile(const std::string& relative, const std::string& bytes) {
        FileTesting::WriteBytes(m_base + relative, FileTesting::Bytes(bytes));
    }
    /// The bytes at base path + relative ("" when there is no such file).
    std::string ReadFile(const std::string& relative) const {
        const std::vector<uint8_t> bytes = FileTesting::ReadBytes(m_base + relative);
        return std::string(bytes.begin(), bytes.end());
    }

    /// The model of that name through the factory (null when it does not load); the caller releases it.
    EngineCore::AIModel* GetModel(const char* name) {
        return static_cast<EngineCore::AIModel*>(
            m_factory->GetResource(EngineCore::Resource::kAIModel, EngineCore::String(name)));
    }
    /// A new unregistered model of that name, made in code; the caller releases it.
    EngineCore::AIModel* NewModel(const char* name) {
        return static_cast<EngineCore::AIModel*>(
            m_factory->CreateNamedResource(EngineCore::Resource::kAIModel, EngineCore::String(name), false));
    }
    /// A new unregistered script holding source; the caller releases it.
    EngineCore::Script* NewScript(const char* name, const char* source) {
        EngineCore::Script* script = static_cast<EngineCore::Script*>(
            m_factory->CreateNamedResource(EngineCore::Resource::kScript, EngineCore::String(name), false));
        if (script) script->SetSource(EngineCore::String(source));
        return script;
    }

    uint32_t m_mode;
    std::unique_ptr<FileTesting::TempFolder> m_folder;
    std::string m_base;
    EngineCore::ResourceFactory* m_factory = nullptr;
    std::unique_ptr<TestSupport::LogCapture> m_log;
};

}  // namespace AITests
