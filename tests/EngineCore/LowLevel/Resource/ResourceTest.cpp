/*
 * Checks how resource names become file paths, how the common header is read and written, and how
 * edition data is kept next to a resource. Each test puts raw bytes under the private base path,
 * loads or saves through the factory or on the resource itself, and then compares returned values,
 * bytes on disk and captured error lines. The error list is static and shared, so loops over
 * several failing cases empty it at the start of each round. The fixture's default mode serves
 * most of the tests, while the edition file test brings the kernel up in mode 0.
 */
#include "ResourceFixture.h"

#include "EngineCore/LowLevel/Resource/EditionData.h"

#include <gmock/gmock.h>

using namespace EngineCore;
using namespace ResourceTests;
using ::testing::ElementsAre;

namespace {

class ResourceTest : public ResourceFixture {
protected:
    // The cast holds because the fixture registers TestResource as the creator for textures and
    // meshes; another type number would need its own registration first. The file need not exist
    // at this point, so callers run Load, Save or the open functions themselves.
    TestResource* Named(uint32_t type, const char* name) {
        return static_cast<TestResource*>(m_factory->CreateNamedResource(type, String(name), false));
    }
};

TEST_F(ResourceTest, LoadAndSavePathsOfNames) {
    struct Case {
        const char* name;
        const char* loadPath;  // relative to the base path
        const char* savePath;
    };
    // Loading puts the name's folder in front of the type folder, saving puts it behind:
    // "menus/Title" is read from menus/Resources/Textures/ but written to
    // Resources/Textures/menus/. A name ending in a slash keeps its folder on both sides when
    // loading, and a leading dot does not count as an extension.
    const Case cases[] = {
        {"Title", "Resources/Textures/Title.tga", "Resources/Textures/Title.tga"},
        {"menus/Title", "menus/Resources/Textures/Title.tga", "Resources/Textures/menus/Title.tga"},
        {"a/b/Title", "a/b/Resources/Textures/Title.tga", "Resources/Textures/a/b/Title.tga"},
        {"menus/", "menus/Resources/Textures/menus/.tga", "Resources/Textures/menus/.tga"},
        {".Logo", "Resources/Textures/.Logo.tga", "Resources/Textures/.Logo.tga"},
    };
    // Counts up before each file is written, giving 101 to 105, so a case that picked up another
    // case's file would show the wrong payload.
    uint32_t payload = 100;
    for (const Case& c : cases) {
        WriteFile(c.loadPath, ResourceFile(++payload));
        TestResource* resource = static_cast<TestResource*>(m_factory->GetResource(Resource::kTexture, String(c.name)));
        ASSERT_NE(resource, nullptr) << c.name;
        EXPECT_EQ(resource->payload, payload) << c.name;

        // The save path keeps the folder after the type folder; its folders must exist to be written.
        WriteFile(c.savePath, "");
        // 7 is outside 101 to 105, so the comparison below can only match bytes written by this
        // save. Where both paths are equal, the empty write above has already wiped the loaded
        // file.
        resource->payload = 7;
        EXPECT_TRUE(resource->Save()) << c.name;
        EXPECT_EQ(ReadFile(c.savePath), ResourceFile(7)) << c.name;
        resource->Release();
    }
    EXPECT_TRUE(Errors().empty());
}

TEST_F(ResourceTest, AnExplicitExtensionAndTheMissingFileText) {
    TestResource* resource = Named(Resource::kTexture, "menus/Title");
    ASSERT_NE(resource, nullptr);
    // One byte is enough, because OpenFileForLoad only opens the file and leaves the header check
    // to OpenForLoad.
    WriteFile("menus/Resources/Textures/Title.dds", "x");
    File file;
    EXPECT_TRUE(resource->OpenFileForLoad(file, 1, "dds"));
    file.Close();
    EXPECT_TRUE(Errors().empty());
    EXPECT_FALSE(resource->OpenFileForLoad(file, 1, "jpg"));
    EXPECT_THAT(ErrorTexts(),
                ElementsAre("Cannot open resource file '" + m_base + "menus/Resources/Textures/Title.jpg' for load"));
    EXPECT_EQ(Errors()[0].category, 3);
    resource->Release();
}

TEST_F(ResourceTest, HeaderMagicRoundTrips) {
    // Each case has its own name: in player mode the file manager's cache keeps what was read and written.
    const struct {
        const char* name;
        const char* magic;
        uint8_t kind;
    } cases[] = {{"X", "RbX", Resource::kHeaderRbX}, {"I", "RbI", Resource::kHeaderRbI}, {"P", "RbP", Resource::kHeaderRbP}};
    for (const auto& c : cases) {
        const std::string path = std::string("Resources/Meshes/") + c.name + ".msh";
        WriteFile(path, ResourceFile(9, c.magic));
        TestResource* resource = static_cast<TestResource*>(m_factory->GetResource(Resource::kMesh, String(c.name)));
        ASSERT_NE(resource, nullptr) << c.magic;
        EXPECT_EQ(resource->GetHeaderKind(), c.kind);
        // With the old file gone, the comparison below can only see what Save wrote. The folder
        // stays, and saving needs it.
        std::remove((m_base + path).c_str());
        EXPECT_TRUE(resource->Save());
        EXPECT_EQ(ReadFile(path), ResourceFile(9, c.magic)) << c.magic;
        resource->Release();
    }
    // A resource that was never loaded writes "RbX"; the bytes are the header's exact layout.
    TestResource* fresh = Named(Resource::kMesh, "N");
    // The payload is stored low byte first, so 0x04030201 ends the file as 01 02 03 04. The whole
    // is 4 count bytes, 3 letters, 1 version byte and 4 payload bytes; the explicit length 12
    // keeps the string from stopping at the first zero byte.
    fresh->payload = 0x04030201;
    EXPECT_TRUE(fresh->Save());
    EXPECT_EQ(ReadFile("Resources/Meshes/N.msh"), std::string("\x03\x00\x00\x00RbX\x02\x01\x02\x03\x04", 12));
    fresh->Release();
    EXPECT_TRUE(Errors().empty());
}

TEST_F(ResourceTest, VersionsNewerThanTheReaderAreLoggedAndLoaded) {
    // Covers both sides of kVersion, which is 2, and the ends of the uint8_t range. Versions 3 and
    // 255 log one line, yet Load still succeeds and reads 42.
    for (uint8_t version : {0, 1, 2, 3, 255}) {
        ClearErrors();
        const std::string name = "V" + std::to_string(version);
        WriteFile("Resources/Textures/" + name + ".tga", ResourceFile(42, "RbX", version));
        TestResource* resource = Named(Resource::kTexture, name.c_str());
        EXPECT_TRUE(resource->Load()) << int(version);
        EXPECT_EQ(resource->loadedVersion, version);
        EXPECT_EQ(resource->payload, 42u);
        if (version > TestResource::kVersion) {
            EXPECT_THAT(ErrorTexts(), ElementsAre("Trying to load file '" + name +
                                                  "' which has been saved in a more recent format..."));
            EXPECT_EQ(Errors()[0].category, 3);
        } else {
            EXPECT_TRUE(Errors().empty()) << int(version);
        }
        resource->Release();
    }
}

TEST_F(ResourceTest, BadHeadersAreRefused) {
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"four letters", Header("RbXX", 2) + U32(1)},
        {"lower case", Header("rbx", 2) + U32(1)},
        {"mixed case", Header("RBX", 2) + U32(1)},
        {"other letters", Header("Abc", 2) + U32(1)},
        {"no letters", Header("", 2) + U32(1)},
        {"huge count", U32(0xFFFFFFF0u) + "RbX"},
        {"truncated count", std::string("\x03\x00", 2)},
        {"random bytes", std::string("\x9a\x11\xfe\x07\x00\x81\x42\x42\x13", 9)},
    };
    int index = 0;
    for (const auto& c : cases) {
        ClearErrors();
        const std::string name = "B" + std::to_string(index++);
        WriteFile("Resources/Textures/" + name + ".tga", c.bytes);
        TestResource* resource = Named(Resource::kTexture, name.c_str());
        File file;
        // No case stores 0xEE as its version, so finding it unchanged afterwards proves that a
        // refused header leaves the caller's variable alone.
        uint8_t version = 0xEE;
        EXPECT_FALSE(resource->OpenForLoad(file, version, 2)) << c.what;
        EXPECT_THAT(ErrorTexts(), ElementsAre("Trying to load resource file '" + name + "' with a bad magic number"))
            << c.what;
        EXPECT_EQ(version, 0xEE) << c.what;
        EXPECT_EQ(resource->GetHeaderKind(), Resource::kHeaderRbX) << c.what;
        resource->Release();
    }
    // A header cut after the magic still opens: the missing version reads as 0.
    ClearErrors();
    // The length 7 covers the count and the three letters only. "RbI" is used because a fresh
    // resource already reports kHeaderRbX, so the change of kind is visible.
    WriteFile("Resources/Textures/Cut.tga", std::string("\x03\x00\x00\x00RbI", 7));
    TestResource* resource = Named(Resource::kTexture, "Cut");
    File file;
    uint8_t version = 0xEE;
    EXPECT_TRUE(resource->OpenForLoad(file, version, 2));
    EXPECT_EQ(version, 0);
    EXPECT_EQ(resource->GetHeaderKind(), Resource::kHeaderRbI);
    EXPECT_TRUE(Errors().empty());
    resource->Release();
}

// A file of zero bytes is refused like a missing one, but without the "Cannot open resource file"
// line, and the File is left closed.
TEST_F(ResourceTest, AnEmptyFileFailsSilently) {
    WriteFile("Resources/Textures/E.tga", "");
    TestResource* resource = Named(Resource::kTexture, "E");
    File file;
    uint8_t version = 0;
    EXPECT_FALSE(resource->OpenFileForLoad(file, 1, nullptr));
    EXPECT_FALSE(file.IsOpened());
    EXPECT_FALSE(resource->OpenForLoad(file, version, 2));
    EXPECT_TRUE(Errors().empty());
    resource->Release();
    // Through the factory only the final line remains.
    EXPECT_EQ(m_factory->GetResource(Resource::kTexture, String("E")), nullptr);
    EXPECT_THAT(ErrorTexts(), ElementsAre("Cannot load Resource 'E'"));
}

TEST_F(ResourceTest, FileOpeningRefusesNamesThatLeaveTheDataFolder) {
    Resource* base = m_factory->CreateTemporaryResource(Resource::kTexture);
    TestResource* resource = static_cast<TestResource*>(base);
    // The names go in through SetName on a temporary resource, so the open functions themselves do
    // the refusing. "a/.." is refused although it climbs no higher than the base folder. Each name
    // gives two lines, one for the load and one for the save.
    for (const char* name : {"../x", "/etc/x", "a/../../b", "a/.."}) {
        ClearErrors();
        resource->SetName(String(name));
        File file;
        EXPECT_FALSE(resource->OpenFileForLoad(file, 1, nullptr)) << name;
        EXPECT_FALSE(resource->OpenFileForSave(file, 1)) << name;
        EXPECT_FALSE(file.IsOpened()) << name;
        EXPECT_THAT(ErrorTexts(), ElementsAre("Bad resource file name", "Bad resource file name")) << name;
    }
    resource->SetName(String("Temporary resource"));
    resource->Release();
}

TEST_F(ResourceTest, SaveRefusals) {
    TestResource* resource = static_cast<TestResource*>(m_factory->CreateTemporaryResource(Resource::kTexture));
    File file;
    resource->SetName(String());
    EXPECT_FALSE(resource->OpenFileForSave(file, 1));
    EXPECT_FALSE(resource->OpenFileForLoad(file, 1, nullptr));
    // A name is needed again here, so that the refusal below comes from the cleared kSavable flag,
    // which the TestResource constructor had set, and not from the empty name.
    resource->SetName(String("Temporary resource"));
    resource->ClearFlags(Resource::kSavable);
    EXPECT_FALSE(resource->Save());
    EXPECT_THAT(ErrorTexts(), ElementsAre("Trying to save a resource with no file name",
                                          "Trying to load a resource file with an empty name",
                                          "Trying to save a resource that cannot be saved"));
    for (const LogLine& line : Errors()) EXPECT_EQ(line.category, 3);
    resource->Release();
}

TEST_F(ResourceTest, ThePlayerModeHasNoEditionData) {
    TestResource* resource = Named(Resource::kTexture, "Walk");
    EXPECT_EQ(resource->GetEditionData(), nullptr);
    // The existing file shows that neither call reads, rewrites or deletes anything when the
    // resource has no edition data.
    WriteFile("Resources/Textures/Walk.edf", "keep");
    EXPECT_FALSE(resource->LoadEditionData());
    EXPECT_FALSE(resource->SaveEditionData());
    EXPECT_EQ(ReadFile("Resources/Textures/Walk.edf"), "keep");
    resource->Release();
}

class EditionModeResourceTest : public ResourceFixture {
protected:
    EditionModeResourceTest() : ResourceFixture(0) {}
};

TEST_F(EditionModeResourceTest, EditionFilesSitBesideTheResource) {
    TestResource* resource = static_cast<TestResource*>(m_factory->CreateNamedResource(Resource::kTexture, String("sub/Walk"), false));
    ASSERT_NE(resource, nullptr);
    EditionData* data = resource->GetEditionData();
    ASSERT_NE(data, nullptr);
    data->AddEntry(String("speed"))->SetKind(EditionData::Entry::kFloat);
    data->GetEntry(String("speed"))->GetFloat() = 2.5f;
    // Written only to create the sub folder, which the save needs.
    WriteFile("Resources/Textures/sub/.keep", "");
    EXPECT_TRUE(resource->SaveEditionData());
    EXPECT_TRUE(Exists("Resources/Textures/sub/Walk.edf"));

    // Emptying the set first means that the 2.5 found afterwards must have come from the file. 2.5
    // has an exact float form, so plain equality is enough.
    data->Clear();
    EXPECT_TRUE(resource->LoadEditionData());
    ASSERT_NE(data->GetEntry(String("speed")), nullptr);
    EXPECT_EQ(data->GetEntry(String("speed"))->GetFloat(), 2.5f);

    // An empty set deletes the file instead of writing it.
    data->Clear();
    EXPECT_TRUE(resource->SaveEditionData());
    EXPECT_FALSE(Exists("Resources/Textures/sub/Walk.edf"));
    EXPECT_FALSE(resource->LoadEditionData());
    EXPECT_TRUE(Errors().empty());
    resource->Release();
}

}  // namespace
