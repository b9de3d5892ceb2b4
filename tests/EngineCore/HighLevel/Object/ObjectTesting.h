#pragma once
// Helpers of the object tests: a kernel for one test with a scratch base folder, a writer of little-endian
// byte strings for stored chunks, and whole-file saves and loads through File.

#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "support/FileTesting.h"
#include "support/LittleEndianBytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace ObjectTesting {

using namespace EngineCore;

/// Little-endian bytes, built field by field.
using TestSupport::Bytes;

/// An object chunk body of version v up to the model name, with the fields the version carries.
inline Bytes ObjectBody(uint8_t version, uint32_t typeMask, uint32_t id, uint32_t flags, const Bytes& distances) {
    Bytes b;
    b.u32(typeMask).u8(version).u8(0).u16(0).u32(id).u32(flags).raw(distances.s);
    if (version >= 10) b.u32(0x1F0000);
    b.f32(1).f32(2).f32(3).f32(0).f32(0).f32(0).f32(1).f32(1).f32(1).f32(1);
    if (version >= 35) b.f32(0).f32(0).f32(0);
    return b;
}

/// The kernel for one test, its base path a scratch folder; checks that every object went back.
class ObjectTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_live = ObjectFactory::GetLiveObjectCount();
        Kernel::GetInstance()->Init(1);
        Kernel::GetInstance()->SetBasePath(m_folder.Path().c_str());
    }
    void TearDown() override {
        Kernel::GetInstance()->Shutdown();
        EXPECT_EQ(ObjectFactory::GetLiveObjectCount(), m_live);
    }
    ObjectFactory& Factory() { return *Kernel::GetInstance()->GetObjectFactory(); }
    std::string Path(const std::string& name) { return m_folder / name; }

    /// Writes what save writes into a file and returns its bytes.
    template <typename Save> std::string SaveBytes(Save save) {
        const std::string path = Path("saved" + std::to_string(m_inputs++) + ".bin");
        {
            File file;
            file.OpenForWrite(path.c_str(), true);
            save(file);
            file.Close();
        }
        const auto bytes = FileTesting::ReadBytes(path);
        return std::string(bytes.begin(), bytes.end());
    }
    /// Opens a file holding bytes for reading.
    void OpenBytes(File& file, const std::string& bytes) {
        // A new name each time: the file layer may serve a name it has seen from its cache.
        const std::string path = Path("input" + std::to_string(m_inputs++) + ".bin");
        FileTesting::WriteBytes(path, std::vector<uint8_t>(bytes.begin(), bytes.end()));
        ASSERT_TRUE(file.OpenForRead(path.c_str(), true, nullptr, false));
    }
    /// A new object loaded from one object chunk (the caller releases it).
    Object* LoadObject(const std::string& bytes) {
        File file;
        OpenBytes(file, bytes);
        Object* object = Factory().CreateObject(0, 0);
        object->Load(file);
        return object;
    }

    FileTesting::TempFolder m_folder;
    FileTesting::LogRecorder m_log;

private:
    uint32_t m_live = 0;
    uint32_t m_inputs = 0;
};

}  // namespace ObjectTesting
