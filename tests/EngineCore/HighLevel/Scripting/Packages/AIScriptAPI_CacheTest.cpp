// The cache package over the kernel's cache hooks: what each function hands the client (cache paths,
// URIs, the stream flag) and what it answers with and without the hooks.

#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "support/LogCapture.h"
#include "support/ScriptPackageFixture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace EngineCore;

namespace {

// Plays the client behind the cache hooks. Each hook call is recorded as one line of text, and the
// other two fields are answers a test can change between calls.
struct ClientCache {
    std::vector<std::string> calls;
    float status = 0.5f;
    bool sendAnswer = true;
};

// The hooks below capture nothing and reach the running test's record through this pointer. It is
// set from SetUp to TearDown and is null outside that span.
ClientCache* s_cache = nullptr;

// Fixture that can switch a recording client on and off. The hooks are not installed by SetUp, so
// a test starts without a client and calls InstallHooks(true) when it wants one.
class CachePackage : public TestSupport::ScriptPackageFixture {
protected:
    void SetUp() override {
        TestSupport::ScriptPackageFixture::SetUp();
        s_cache = &client;
    }
    void TearDown() override {
        // The hooks come off before the pointer is cleared, since a hook called in between would
        // go through null. The base part is torn down last because the hooks sit on the kernel.
        InstallHooks(false);
        s_cache = nullptr;
        TestSupport::ScriptPackageFixture::TearDown();
    }

    // Installs or removes the five hooks in one place. The unary plus turns each lambda into a
    // plain function pointer, which gives the conditional a common type with nullptr.
    static void InstallHooks(bool on) {
        Kernel* kernel = Kernel::GetInstance();
        kernel->SetCacheAddFileCallback(
            on ? +[](const String& path, const String& uri, const String& header, uint32_t stream, void*) {
                // The header is put in brackets so that an empty one still shows as [], and the
                // stream flag is written last as a number.
                s_cache->calls.push_back("add " + std::string(path.GetBuffer()) + " " + uri.GetBuffer() + " [" +
                                         header.GetBuffer() + "] " + std::to_string(stream));
            }
               : nullptr,
            nullptr);
        kernel->SetCacheGetFileStatusCallback(
            on ? +[](const String& path, void*) {
                s_cache->calls.push_back("status " + std::string(path.GetBuffer()));
                return s_cache->status;
            }
               : nullptr,
            nullptr);
        kernel->SetCacheGetFileSendStatusCallback(
            on ? +[](const String& path, void*) {
                s_cache->calls.push_back("send status " + std::string(path.GetBuffer()));
                // A fixed answer that differs from both the 0.5 of the other status hook and the
                // -1 given without hooks, so a mix-up would show.
                return -2.0f;
            }
               : nullptr,
            nullptr);
        kernel->SetCacheSendFileCallback(
            on ? +[](const String& path, const String& uri, void*) {
                s_cache->calls.push_back("send " + std::string(path.GetBuffer()) + " " + uri.GetBuffer());
                return s_cache->sendAnswer;
            }
               : nullptr,
            nullptr);
        kernel->SetCacheRemoveFileCallback(
            on ? +[](const String& path, void*) {
                s_cache->calls.push_back("remove " + std::string(path.GetBuffer()));
                return true;
            }
               : nullptr,
            nullptr);
    }

    ClientCache client;
};

TEST_F(CachePackage, WithoutHooksNothingHappensAndStatusesAreMinusOne) {
    TestSupport::LogCapture log;
    ASSERT_TRUE(Run("cache.addFile('a.xml', 'http://h/a') cache.addStreamFile('a.xml', 'http://h/a') "
                    "cache.removeFile('a.xml') cache.empty()"));
    EXPECT_EQ(Number("cache.getFileStatus('a.xml')"), -1);
    EXPECT_EQ(Number("cache.getFileSendStatus('a.xml')"), -1);
    // Two of the six calls made so far log this message. sendFile is called after the count and is
    // not part of it.
    EXPECT_EQ(log.Count('E', "Cache system not available..."), 2u);
    EXPECT_EQ(Value("cache.sendFile('a.xml', 'http://h/up')").Describe(), "false");
}

TEST_F(CachePackage, CallsReachTheClientWithCachePaths) {
    InstallHooks(true);
    ASSERT_TRUE(Run("cache.addFile('data.xml', 'http://h/data') cache.addStreamFile('page.xml', 'http://h/page')"));
    EXPECT_EQ(Number("cache.getFileStatus('data.xml')"), 0.5);
    EXPECT_EQ(Number("cache.getFileSendStatus('data.xml')"), -2);
    EXPECT_EQ(Value("cache.sendFile('data.xml', 'http://h/up')").Describe(), "true");
    // The same call is repeated with the client now refusing, which shows that the script's result
    // is the hook's own answer and not just a sign that the hook ran.
    client.sendAnswer = false;
    EXPECT_EQ(Value("cache.sendFile('data.xml', 'http://h/up')").Describe(), "false");
    ASSERT_TRUE(Run("cache.removeFile('data.xml')"));
    // Only movies are streamed: an XML file asked for as a stream is an ordinary download.
    EXPECT_EQ(client.calls, (std::vector<std::string>{
                                "add data.xml http://h/data [] 0", "add page.xml http://h/page [] 0",
                                "status data.xml", "send status data.xml", "send data.xml http://h/up",
                                "send data.xml http://h/up", "remove data.xml"}));
}

TEST_F(CachePackage, InvalidNamesAreRefusedBeforeTheClient) {
    InstallHooks(true);
    TestSupport::LogCapture log;
    // Four kinds of bad name: no extension, a path climbing out of the folder, an absolute path
    // and no string at all. The hook would have answered 0.5, so -1 means it was not asked.
    for (const char* call : {"cache.getFileStatus('noextension')", "cache.getFileStatus('../up.xml')",
                             "cache.getFileStatus('/etc/pw.xml')", "cache.getFileStatus(nil)"})
        EXPECT_EQ(Number(call), -1) << call;
    EXPECT_EQ(Value("cache.sendFile('noextension', 'http://h')").Describe(), "false");
    ASSERT_TRUE(Run("cache.addFile('x', 'http://h') cache.removeFile('../../x.xml')"));
    EXPECT_TRUE(client.calls.empty());
    // The status call and the send call both used 'noextension', which makes two. The message
    // quotes the name, so the addFile call with 'x' does not count here.
    EXPECT_EQ(log.Count('E', "Cache : invalid file name ( 'noextension' ) : format must be 'filename.ext'"), 2u);
}

TEST_F(CachePackage, FilePropertiesOfImagesOnly) {
    // Without an image to read every property answers nil; a png, property 3 and bad names too.
    for (const char* call : {"cache.getFileProperty('pic.png', cache.kPropertyWidth)",
                             "cache.getFileProperty('pic.tga', 3)", "cache.getFileProperty('missing.jpg', 1)",
                             "cache.getFileProperty(nil, 1)"})
        EXPECT_EQ(Value(call).Describe(), "nil") << call;
    // The script's constants are 1 and 2, which is why 3 serves as the unknown property.
    EXPECT_EQ(Number("cache.kPropertyWidth"), 1);
    EXPECT_EQ(Number("cache.kPropertyHeight"), 2);
}

}  // namespace

namespace {

TEST_F(CachePackage, TheWidthAndHeightOfACachedJPEGWhateverTheCaseOfItsExtension) {
    // The process number in the folder name keeps test runs going on at the same time apart.
    const std::string base = ::testing::TempDir() + "cache_package_" + std::to_string(getpid()) + "/";
    // The picture has to lie where the cache looks for it: the base path, then the resource
    // factory's root folder, then Textures.
    const std::string folder = base + Kernel::GetInstance()->GetResourceFactory()->GetRootFolder().GetBuffer() +
                               "Textures/";
    std::filesystem::create_directories(folder);
    // Copied under an upper-case name and extension, and asked for by that same name below.
    std::filesystem::copy_file(std::string(PLAYER_TEST_DATA_DIR) + "/textures/quad300x200.jpg", folder + "PIC.JPG",
                               std::filesystem::copy_options::overwrite_existing);
    // The base path belongs to the kernel, so the old one is kept and put back. The checks in
    // between are EXPECTs, which lets a failed one still reach the restore and the removal of the
    // folder.
    const String oldBase = Kernel::GetInstance()->GetBasePath();
    Kernel::GetInstance()->SetBasePath(String(base.c_str()));
    EXPECT_EQ(Number("cache.getFileProperty('PIC.JPG', cache.kPropertyWidth)"), 300);
    EXPECT_EQ(Number("cache.getFileProperty('PIC.JPG', cache.kPropertyHeight)"), 200);
    EXPECT_EQ(Value("cache.getFileProperty('PIC.JPG', 3)").Describe(), "nil");
    Kernel::GetInstance()->SetBasePath(oldBase);
    std::filesystem::remove_all(base);
}

}  // namespace
