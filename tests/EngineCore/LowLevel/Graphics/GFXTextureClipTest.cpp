// Texture clips and texture cubes: their files, the clip's texture lookups under the current pack, and
// the references a clip reports.

#include "EngineCore/LowLevel/Core/ImageUtils.h"
#include "EngineCore/LowLevel/Graphics/GFXTextureClip.h"
#include "EngineCore/LowLevel/Graphics/GFXTextureCube.h"
#include "TextureTesting.h"

using namespace TextureTesting;
using TestSupport::LogCapture;

namespace {

// Builds small texture, clip and cube files on disk, loads them through the resource factory, and
// checks what comes back, what gets logged and which references are held. The fixture's helpers
// assemble clip files byte by byte: a header, a count, then length-prefixed names. The same
// helpers give the expected bytes when a saved file is compared, so both directions are held to
// one layout. Files have to be written before the factory is asked for them, and a log capture has
// to exist before the load whose messages it counts.
class GFXTextureClipTest : public TextureFixture {
protected:
    // A 4 x 4 grey TGA.
    void WriteTGA(const std::string& file) {
        // 4 x 4 x 3 gives 48 bytes of pixels. With the 18-byte header the uncompressed file fills
        // its 66-byte buffer exactly, so the buffer is written whole and the returned size is not
        // needed to trim it.
        Bytes pixels(4 * 4 * 3, 0x80);
        Bytes tga(18 + pixels.size(), 0);
        uint32_t size = 0;
        EXPECT_TRUE(ImageUtils::WriteTGA(4, 4, 3, pixels.data(), tga.data(), size, false, false));
        // A bare name goes to the default texture folder; a name with a slash is used as the path
        // as it stands, which lets a test place a texture inside a pack.
        Write(file.find('/') == std::string::npos ? "Resources/Textures/" + file : file, tga);
    }
    static Bytes Header(uint8_t version) { return Bytes{3, 0, 0, 0, 'R', 'b', 'X', version}; }
    static void PutString(Bytes& b, const std::string& s) {
        const size_t at = b.size();
        // The offset is the current end, so the length is appended and the characters follow it,
        // with no terminator.
        PutU32(b, at, static_cast<uint32_t>(s.size()));
        b.insert(b.end(), s.begin(), s.end());
    }
};

}  // namespace

TEST_F(GFXTextureClipTest, LoadSkipsAMissingTextureAndKeepsTheFileOrder) {
    WriteTGA("a.tga");
    WriteTGA("c.tga");
    Bytes file = Header(1);
    PutU32(file, file.size(), 3);
    for (const char* name : {"a", "b", "c"}) PutString(file, name);
    Write("Resources/TextureClips/clip.txc", file);
    LogCapture log;
    GFXTextureClip* clip = static_cast<GFXTextureClip*>(mFactory->GetResource(Resource::kTextureClip, String("clip")));
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(log.Count('E', "Could not load texture"), 1u);
    // The missing "b" leaves no gap: "c", third in the file, moves up to index 1, and index 2 is
    // already out of range and gives null.
    ASSERT_EQ(clip->GetTextureCount(), 2u);
    EXPECT_STREQ(clip->GetTexture(0)->GetName().GetBuffer(), "a");
    EXPECT_STREQ(clip->GetTexture(1)->GetName().GetBuffer(), "c");
    EXPECT_NE(clip->GetTexture(0)->DeviceTexture, 0u);
    EXPECT_EQ(clip->GetTexture(2), nullptr);
    // The clip holds the only references: releasing it frees the textures.
    EXPECT_EQ(clip->GetTexture(0)->GetRefCount(), 1u);
    clip->Release();
    EXPECT_EQ(mDevice->TextureNames.GetCount(), 1u);  // the device's white texture alone
}

TEST_F(GFXTextureClipTest, SavedClipsReloadUnderTheCurrentPack) {
    WriteTGA("a.tga");
    WriteTGA("b.tga");
    GFXTextureClip* clip = static_cast<GFXTextureClip*>(mFactory->CreateNamedResource(Resource::kTextureClip, String("saved"), true));
    ASSERT_NE(clip, nullptr);
    for (const char* name : {"a", "b"}) {
        GFXTexture* texture = Get(name);
        ASSERT_NE(texture, nullptr);
        EXPECT_TRUE(clip->AddTexture(texture));
        // The clip keeps its own reference, so the test gives up the one that Get returned.
        texture->Release();
    }
    EXPECT_FALSE(clip->AddTexture(nullptr));
    std::filesystem::create_directories(mBase + "Resources/TextureClips");
    ASSERT_TRUE(clip->Save());
    // The saved file must match byte for byte: 8 of header, 4 of count and 5 for each one-letter
    // name, 22 in all.
    Bytes expected = Header(1);
    PutU32(expected, expected.size(), 2);
    PutString(expected, "a");
    PutString(expected, "b");
    std::ifstream in(mBase + "Resources/TextureClips/saved.txc", std::ios::binary);
    EXPECT_EQ(Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), expected);

    // One list goes through all the searches, so their order matters: a search returns true only
    // when it adds something, and the kTexture search has already added both textures.
    Array<ResourceRef, 0> references;
    EXPECT_FALSE(clip->SearchReferencedResources(Resource::kMaterial, references, false, false));
    EXPECT_TRUE(clip->SearchReferencedResources(Resource::kTexture, references, false, false));
    EXPECT_FALSE(clip->SearchReferencedResources(Resource::kAnyType, references, false, false));  // already listed
    EXPECT_EQ(references.GetCount(), 2u);
    EXPECT_FALSE(clip->SearchReferencedResources(Resource::kAnyType, references, true, false));
    clip->Release();

    // Loaded while the current pack is "pk/", each name is looked up as "pk/" + name.
    Kernel::GetInstance()->PushPack(String("pk/"));
    // Only "a" exists inside the pack. "b" still loads from the base folder, yet its resource name
    // carries the pack's prefix too.
    WriteTGA("pk/Resources/Textures/a.tga");
    GFXTextureClip* loaded = static_cast<GFXTextureClip*>(mFactory->GetResource(Resource::kTextureClip, String("saved")));
    ASSERT_NE(loaded, nullptr);
    // (the file layer falls back from pk/Resources/... to Resources/... for the texture that pk lacks).
    ASSERT_EQ(loaded->GetTextureCount(), 2u);
    EXPECT_STREQ(loaded->GetTexture(0)->GetName().GetBuffer(), "pk/a");
    EXPECT_STREQ(loaded->GetTexture(1)->GetName().GetBuffer(), "pk/b");
    loaded->Release();
    Kernel::GetInstance()->PopPack();
}

TEST_F(GFXTextureClipTest, HostileClipFilesLoadWhatTheyHoldOrNothing) {
    WriteTGA("a.tga");
    Bytes huge = Header(1);
    // A count far beyond what the file could hold rejects the whole clip, even though the first
    // name is intact.
    PutU32(huge, huge.size(), 0xFFFFFFFFu);
    PutString(huge, "a");
    Write("Resources/TextureClips/huge.txc", huge);
    LogCapture log;
    EXPECT_EQ(mFactory->GetResource(Resource::kTextureClip, String("huge")), nullptr);
    EXPECT_EQ(log.Count('E', "Bad texture clip file 'huge'"), 1u);
    Bytes empty = Header(1);
    PutU32(empty, empty.size(), 0);
    Write("Resources/TextureClips/empty.txc", empty);
    GFXTextureClip* clip = static_cast<GFXTextureClip*>(mFactory->GetResource(Resource::kTextureClip, String("empty")));
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(clip->GetTextureCount(), 0u);
    clip->Release();
    // A name whose length runs past the end.
    Bytes cut = Header(1);
    PutU32(cut, cut.size(), 1);
    // The name claims 500 characters and one follows. Unlike the huge count, this still yields a
    // clip, only without textures.
    PutU32(cut, cut.size(), 500);
    cut.push_back('a');
    Write("Resources/TextureClips/cut.txc", cut);
    clip = static_cast<GFXTextureClip*>(mFactory->GetResource(Resource::kTextureClip, String("cut")));
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(clip->GetTextureCount(), 0u);
    clip->Release();
}

TEST_F(GFXTextureClipTest, CubesHoldOnlyTheHeader) {
    Resource* cube = mFactory->CreateNamedResource(Resource::kTextureCube, String("sky"), true);
    ASSERT_NE(cube, nullptr);
    EXPECT_FALSE(cube->Save());  // no folder to write into
    // Save does not create the folder itself, so the same call succeeds only from here on.
    std::filesystem::create_directories(mBase + "Resources/TextureCubes");
    ASSERT_TRUE(cube->Save());
    std::ifstream in(mBase + "Resources/TextureCubes/sky.tcm", std::ios::binary);
    EXPECT_EQ(Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), Header(1));
    EXPECT_TRUE(cube->Load());
    Array<ResourceRef, 0> references;
    EXPECT_FALSE(cube->SearchReferencedResources(Resource::kAnyType, references, false, false));
    cube->Release();
    Write("Resources/TextureCubes/newer.tcm", Header(2));
    LogCapture log;
    Resource* newer = mFactory->GetResource(Resource::kTextureCube, String("newer"));
    ASSERT_NE(newer, nullptr);
    // A newer version still loads but logs exactly one line; summing the three levels leaves open
    // which of them it uses.
    EXPECT_EQ(log.CountLevel('W') + log.CountLevel('E') + log.CountLevel('M'), 1u);
    newer->Release();
}
