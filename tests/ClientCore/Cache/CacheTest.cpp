// Cache entries, content files ("KVC2", "SEC2") and the cache manager: header bytes, the readers against
// hostile files, validation against response headers, statuses, local and fetched files end to end over a
// server on 127.0.0.1, the File hooks and the names that must stay inside the cache.

#include "ClientCore/Cache/CacheEntry.h"
#include "ClientCore/Cache/CacheManager.h"
#include "ClientCore/Engine/Config.h"
#include "ClientCore/Game/GameManager.h"
#include "ClientCore/Network/HTTP/HTTPConnectionManager.h"
#include "ClientCore/Network/NetworkManager.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/FileUtils.h"
#include "ClientCore/Network/HTTP/HTTPRequest.h"
#include "ClientCore/Network/NetworkRequest.h"
#include "support/EarlierCRCNames.h"
#include "support/FakeClock.h"
#include "support/FileTesting.h"
#include "support/LogCapture.h"
#include "support/LoopbackServer.h"
#include "support/RefusalsInTurn.h"
#include "support/TestHTTPServer.h"
#include "support/WriteFaults.h"
#include "tools/PackWriter/PackWriter.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace EngineCore;
using namespace ClientCore;
using FileTesting::Bytes;
using FileTesting::ReadBytes;
using FileTesting::WriteBytes;

namespace {

std::vector<uint8_t> ToVector(const Buffer& b) { return std::vector<uint8_t>(b.GetData(), b.GetData() + b.GetDataSize()); }

// A "KVC2" file: header with the given fields, then content.
std::vector<uint8_t> ContentFile(uint32_t stamp, const std::string& name, const std::string& lastModified,
                                 const std::string& etag, const std::string& length, const std::string& content) {
    Buffer header;
    EXPECT_TRUE(CacheEntry::BuildHeader(stamp, String(name.c_str()), String(lastModified.c_str()),
                                        String(etag.c_str()), String(length.c_str()), header));
    std::vector<uint8_t> bytes = ToVector(header);
    bytes.insert(bytes.end(), content.begin(), content.end());
    return bytes;
}

// Why a write meets a fault, as the system says it.
std::string WriteFaultReason(TestSupport::WriteFault::Kind kind) {
    if (kind != TestSupport::WriteFault::kReadOnlyFolder) return "File too large";
    // Root is kept out of a read-only folder by the immutable flag.
    return geteuid() == 0 ? "Operation not permitted" : "Permission denied";
}

std::vector<uint8_t> PackBytes(const std::string& entry, const std::string& content) {
    PackTools::PackWriter writer;
    EXPECT_TRUE(writer.AddEntry(entry, Bytes(content)));
    std::vector<uint8_t> pack;
    EXPECT_TRUE(writer.Build(pack));
    return pack;
}

// ---- Content files ----

TEST(CacheContentFile, HeaderBytesFollowTheFormat) {
    Buffer header;
    ASSERT_TRUE(CacheEntry::BuildHeader(0x01020304, String(""), String(""), String(""), String(""), header));
    const std::vector<uint8_t> empty = {'K', 'V', 'C', '2', 4, 3, 2, 1, 15, 0, 0, 0, 0, 0, '\n'};
    EXPECT_EQ(ToVector(header), empty);

    // Each text keeps the low 8 bits of its length and exactly that many bytes.
    const std::string longName(300, 'n');
    ASSERT_TRUE(CacheEntry::BuildHeader(7, String(longName.c_str()), String(" Mon"), String(""), String(" 12"), header));
    const std::vector<uint8_t> bytes = ToVector(header);
    ASSERT_EQ(bytes.size(), 15u + 44 + 4 + 3);
    EXPECT_EQ(bytes[8] | (bytes[9] << 8), 66);
    EXPECT_EQ(bytes[10], 44);
    EXPECT_EQ(bytes[11 + 44], 4);
    EXPECT_EQ(bytes.back(), '\n');
}

class CacheFiles : public ::testing::Test {
protected:
    std::string Put(const std::vector<uint8_t>& bytes, const std::string& name = "f") {
        WriteBytes(folder / name, bytes);
        return folder / name;
    }
    FileTesting::TempFolder folder;
};

TEST_F(CacheFiles, ReadHeaderAcceptsASoundFileAndRefusesDamage) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool valid;
    };
    std::vector<uint8_t> good = ContentFile(33, "a.kvk", " Mon", " \"x\"", " 5", "hello");
    std::vector<uint8_t> size255 = good;
    size255[8] = 255;
    std::vector<uint8_t> size0 = good;
    size0[8] = 0;
    std::vector<uint8_t> noNewline = good;
    noNewline[good[8] - 1] = 'x';
    std::vector<uint8_t> hugeLength = good;
    hugeLength[10] = 250;  // the name length runs past the header
    std::vector<uint8_t> beyondRead = good;
    beyondRead[8] = 200;  // larger than the file
    const std::vector<Case> cases = {
        {"sound", good, true},
        {"content one byte longer", ContentFile(33, "a.kvk", "", "", " 5", "hello!"), false},
        {"content one byte shorter", ContentFile(33, "a.kvk", "", "", " 5", "hell"), false},
        {"header size 255", size255, false},
        {"header size 0", size0, false},
        {"no closing newline", noNewline, false},
        {"length past the header", hugeLength, false},
        {"header size past the bytes", beyondRead, false},
        {"truncated", std::vector<uint8_t>(good.begin(), good.begin() + 9), false},
        {"other magic", Bytes("SEC2hello"), false},
        {"empty", {}, false},
    };
    for (const Case& c : cases) {
        CacheFileEntry entry;
        EXPECT_EQ(entry.ReadHeader(String(Put(c.bytes).c_str())), c.valid) << c.what;
    }
    CacheFileEntry entry;
    ASSERT_TRUE(entry.ReadHeader(String(Put(good).c_str())));
    EXPECT_EQ(entry.GetDayStamp(), 33u);
    EXPECT_EQ(entry.GetHeaderSize(), good[8]);
    EXPECT_STREQ(entry.GetLastModified().GetBuffer(), " Mon");
    EXPECT_STREQ(entry.GetETag().GetBuffer(), " \"x\"");
    EXPECT_STREQ(entry.GetContentLength().GetBuffer(), " 5");
    EXPECT_TRUE(entry.ReadLocalHeader(String(Put(Bytes("SEC2")).c_str())));
    EXPECT_EQ(entry.GetHeaderSize(), 4u);
    EXPECT_FALSE(entry.ReadLocalHeader(String(Put(Bytes("SEC")).c_str())));
}

TEST_F(CacheFiles, RandomAndMutatedHeadersNeverCrashTheReaders) {
    std::mt19937 random(1234);
    const std::vector<uint8_t> good = ContentFile(3, "name", "lm", "et", "4", "abcd");
    CacheManager manager;
    for (int i = 0; i < 1500; ++i) {
        std::vector<uint8_t> bytes = good;
        if (i % 3 == 0) {
            bytes.resize(random() % 300);
            for (auto& b : bytes) b = static_cast<uint8_t>(random());
            if (bytes.size() >= 4 && i % 2) std::memcpy(bytes.data(), "KVC2", 4);
        } else {
            for (int k = 0; k < 3; ++k) bytes[random() % bytes.size()] = static_cast<uint8_t>(random());
            bytes.resize(random() % (bytes.size() + 1));
        }
        const String path(Put(bytes).c_str());
        CacheFileEntry entry;
        entry.ReadHeader(path);
        entry.ReadLocalHeader(path);
        manager.IsCacheFileValid(path);
    }
}

TEST_F(CacheFiles, CheckHTTPHeaderComparesTheValidators) {
    const std::string path = Put(ContentFile(1, "x", "", "", " 5", "hello"));
    auto entry = [&](const char* lastModified, const char* etag, const char* length, const char* source = "x") {
        auto* e = new CacheFileEntry;
        e->SetPath(String(path.c_str()));
        // The fetch under way is of "x", the URI the copy came from unless source says otherwise.
        e->BeginTransfer(1, String("x"), String(), false);
        const std::vector<uint8_t> bytes = ContentFile(1, source, lastModified, etag, length, "hello");
        WriteBytes(path, bytes);
        // An empty Content-Length text fails the reader, which keeps the texts it read all the same.
        EXPECT_EQ(e->ReadHeader(String(path.c_str())), *length != 0);
        return e;
    };
    struct Case {
        const char* what;
        const char* lastModified;
        const char* etag;
        const char* length;
        const char* response;
        bool valid;
    };
    const std::vector<Case> cases = {
        {"all equal", " Mon", " \"e\"", " 5", "HTTP/1.0 200 OK\r\nLast-Modified: Mon\r\nETag: \"e\"\r\nContent-Length: 5\r\n\r\n", true},
        {"stored ETag empty", " Mon", "", " 5", "HTTP/1.0 200 OK\r\nLast-Modified: Mon\r\nETag: \"e\"\r\nContent-Length: 5\r\n\r\n", true},
        {"stored Last-Modified empty", "", "", " 5", "HTTP/1.0 200 OK\r\nLast-Modified: Mon\r\nContent-Length: 5\r\n\r\n", false},
        {"length differs", " Mon", "", " 5", "HTTP/1.0 200 OK\r\nLast-Modified: Mon\r\nContent-Length: 6\r\n\r\n", false},
        {"none of the fields anywhere", "", "", "", "HTTP/1.0 200 OK\r\n\r\n", false},
        {"changed ETag", "", " \"e\"", " 5", "HTTP/1.0 200 OK\r\nETag: \"f\"\r\n\r\n", false},
        // Fields are named at the start of a line, in any case, never inside another field.
        {"changed ETag in capitals", "", " \"e\"", " 5", "HTTP/1.0 200 OK\r\nETAG: \"f\"\r\n\r\n", false},
        {"changed etag in lower case", "", " \"e\"", " 5", "HTTP/1.0 200 OK\r\netag: \"f\"\r\n\r\n", false},
        {"another ETag inside a note", "", " \"e\"", " 5",
         "HTTP/1.0 200 OK\r\nX-Note: ETag: \"f\"\r\nETag: \"e\"\r\n\r\n", true},
        // Only a whole copy is confirmed, and only by a validator it keeps that the answer repeats.
        {"a copy without a length, its ETag repeated", "", " \"e\"", "", "HTTP/1.0 200 OK\r\nETag: \"e\"\r\n\r\n",
         false},
        {"a copy with a length alone, the answer's own ETag", "", "", " 5", "HTTP/1.0 200 OK\r\nETag: \"e\"\r\n\r\n",
         false},
        {"a copy with a Last-Modified, an answer that names another validator", " Mon", "", " 5",
         "HTTP/1.0 200 OK\r\nETag: \"e\"\r\n\r\n", false},
        {"a field named after Last-Modified", " Mon", "", " 5",
         "HTTP/1.0 200 OK\r\nX-Last-Modified-By: ann\r\nLast-Modified: Mon\r\nContent-Length: 5\r\n\r\n", true},
        {"a changed length in lower case", " Mon", "", " 5",
         "HTTP/1.0 200 OK\r\nLast-Modified: Mon\r\ncontent-length: 6\r\n\r\n", false},
    };
    for (const Case& c : cases) {
        CacheFileEntry* e = entry(c.lastModified, c.etag, c.length);
        EXPECT_EQ(e->CheckHTTPHeader(String(c.response)), c.valid) << c.what;
        EXPECT_TRUE(e->GetFlag(CacheEntry::kHeaderChecked));
        delete e;
        // A copy that another URI served is confirmed by nothing this URI's answer repeats.
        e = entry(c.lastModified, c.etag, c.length, "y");
        EXPECT_FALSE(e->CheckHTTPHeader(String(c.response))) << c.what << ", a copy of another URI";
        delete e;
    }
    CacheFileEntry missing;
    missing.SetPath(String((folder / "none").c_str()));
    EXPECT_FALSE(missing.CheckHTTPHeader(String("x\r\nContent-Length: \r\n")));
    // No copy at all: the answer's own ETag stands for nothing.
    EXPECT_FALSE(missing.CheckHTTPHeader(String("HTTP/1.1 200 OK\r\nETag: \"e\"\r\n\r\n")));
}

TEST_F(CacheFiles, CheckingAResponseLeavesTheValidatorsAndTakingReplacesThoseItGives) {
    const std::string path = Put(ContentFile(1, "x", " Mon", " \"e\"", " 5", "hello"));
    const String changed("HTTP/1.0 200 OK\r\nETag: \"f\"\r\nContent-Length: 6\r\n\r\n");
    CacheFileEntry entry;
    entry.SetPath(String(path.c_str()));
    ASSERT_TRUE(entry.ReadHeader(String(path.c_str())));
    // Checked twice: the second verdict is the first, the stored texts are untouched.
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(entry.CheckHTTPHeader(changed));
        EXPECT_STREQ(entry.GetLastModified().GetBuffer(), " Mon");
        EXPECT_STREQ(entry.GetETag().GetBuffer(), " \"e\"");
        EXPECT_STREQ(entry.GetContentLength().GetBuffer(), " 5");
    }
    entry.TakeValidators(changed);
    EXPECT_TRUE(entry.GetFlag(CacheEntry::kHeaderChecked));
    EXPECT_STREQ(entry.GetLastModified().GetBuffer(), " Mon");  // the response gives none
    EXPECT_STREQ(entry.GetETag().GetBuffer(), " \"f\"");
    EXPECT_STREQ(entry.GetContentLength().GetBuffer(), " 6");

    CacheFileEntry plain;  // a plain local file records no validators
    plain.SetFlag(CacheEntry::kRawFile, true);
    plain.TakeValidators(changed);
    EXPECT_TRUE(plain.GetETag().IsEmpty());
    EXPECT_FALSE(plain.GetFlag(CacheEntry::kHeaderChecked));
}

TEST_F(CacheFiles, BeginningADownloadMarksTheHeaderToWrite) {
    // A first download (no file yet) and one over a cached file both write their header first.
    const std::string cached = Put(ContentFile(1, "x", "", "", " 5", "hello"), "cached");
    for (const std::string& path : {folder / "new", cached}) {
        CacheFileEntry entry;
        entry.SetPath(String(path.c_str()));
        entry.SetFlag(CacheEntry::kHeaderDirty, false);
        entry.BeginDownloadFile(1);
        EXPECT_TRUE(entry.GetFlag(CacheEntry::kHeaderDirty)) << path;
        entry.DiscardDownload();
    }
}

TEST(CacheEntryState, KindsAndStatuses) {
    struct KindCase {
        const char* name;
        uint16_t kind;
    };
    for (const KindCase& c : std::vector<KindCase>{{"a.kvk", 1}, {"temp/a.kvk", 1}, {"temp/a.xml", 2},
                                                   {"TEMP/a.xml", 0}, {"a.KVK", 0}, {"x/temp/a", 0}}) {
        CacheFileEntry entry;
        entry.SetFriendlyName(String(c.name));
        EXPECT_EQ(entry.GetKind(), c.kind) << c.name;
    }
    CacheFileEntry entry;
    EXPECT_FLOAT_EQ(entry.GetStatus(), -1.0f);
    entry.SetReceiveStatus(1000, 1000, true);
    EXPECT_FLOAT_EQ(entry.GetStatus(), 0.99f);
    entry.SetReceiveStatus(10, 0, false);
    EXPECT_FLOAT_EQ(entry.GetStatus(), 0.0f);
    entry.SetReceiveStatus(250, 1000, false);
    EXPECT_FLOAT_EQ(entry.GetStatus(), 0.25f);
    entry.SetFlag(CacheEntry::kRemoved, true);
    EXPECT_FLOAT_EQ(entry.GetStatus(), -1.0f);

    CacheFileEntry upload;
    EXPECT_FLOAT_EQ(upload.GetSendStatus(), -1.0f);
    upload.SetSendTotal(100);
    upload.SetSendStatus(50, false);
    EXPECT_FLOAT_EQ(upload.GetSendStatus(), 0.5f);
    upload.SetSendStatus(-2, false);
    EXPECT_FLOAT_EQ(upload.GetSendStatus(), -2.0f);
    upload.SetSendStatus(0, true);
    EXPECT_FLOAT_EQ(upload.GetSendStatus(), 1.0f);
}

// ---- The manager ----

// The regular files under a folder, at any depth.
std::vector<std::string> FilesUnder(const std::string& folder) {
    std::vector<std::string> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error))
        if (entry.is_regular_file()) files.push_back(entry.path().string());
    return files;
}

class CacheManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        kernel = std::make_unique<FileTesting::KernelScope>(folder.Path());
        network.Init(Kernel::GetInstance(), &game);
        manager = std::make_unique<CacheManager>();
        manager->Init(&network, Kernel::GetInstance());
        manager->SetCurrentCacheGameEntry(String(""));
    }
    void TearDown() override {
        manager.reset();
        kernel.reset();
    }
    // Runs client frames (network update, file manager update) until done.
    bool Pump(const std::function<bool()>& done) {
        return TestSupport::PumpUntil(done, [&] {
            network.Update();
            Kernel::GetInstance()->GetFileManager()->Update();
        });
    }
    std::string Root() const { return manager->GetRootFolder().GetBuffer(); }
    // The bytes of a content file past its "KVC2" header ("" without one).
    static std::string StoredContent(const std::string& path) {
        const std::vector<uint8_t> file = ReadBytes(path);
        const size_t header = file.size() >= 10 ? (file[8] | (file[9] << 8)) : file.size() + 1;
        return header <= file.size() ? std::string(file.begin() + static_cast<std::ptrdiff_t>(header), file.end()) : "";
    }
    // Runs frames until no file of the cache begins with path (the file, its ".part"); true when none is left.
    bool PumpUntilNothingAt(const std::string& path) {
        return Pump([&] {
            for (const std::string& file : FilesUnder(Root()))
                if (file.rfind(path, 0) == 0) return false;
            return true;
        });
    }

    FileTesting::TempFolder folder;
    std::unique_ptr<FileTesting::KernelScope> kernel;
    GameManager game;
    NetworkManager network;
    std::unique_ptr<CacheManager> manager;
};

TEST_F(CacheManagerTest, FoldersAndExpiry) {
    manager->SetCacheFolder(String("file:///data/x/"));
    EXPECT_STREQ(manager->GetCacheFolder().GetBuffer(), "/data/x/");
    manager->SetCacheFolder(String("/data/x"));
    EXPECT_STREQ(manager->GetCacheFolder().GetBuffer(), "/data/x/");
    EXPECT_EQ(Root(), folder.Path() + "/.cache/");

    struct Expiry {
        uint32_t today, stamp;
        bool expired;
    };
    for (const Expiry& e : std::vector<Expiry>{{5, 360, false}, {36, 5, true}, {35, 5, false}, {5, 5, false}}) {
        manager->SetToday(e.today);
        EXPECT_EQ(manager->IsExpired(e.stamp), e.expired) << e.today << " " << e.stamp;
    }

    manager->SetToday(40);
    WriteBytes(folder / "sec", Bytes("SEC2"));
    WriteBytes(folder / "short", ContentFile(39, "n", "", "", " 100", "ab"));
    WriteBytes(folder / "old", ContentFile(1, "n", "", "", " 2", "ab"));
    WriteBytes(folder / "junk", Bytes("KVC"));
    EXPECT_TRUE(manager->IsCacheFileValid(String((folder / "sec").c_str())));
    EXPECT_TRUE(manager->IsCacheFileValid(String((folder / "short").c_str())));
    EXPECT_FALSE(manager->IsCacheFileValid(String((folder / "old").c_str())));
    EXPECT_FALSE(manager->IsCacheFileValid(String((folder / "junk").c_str())));
    EXPECT_FALSE(manager->IsCacheFileValid(String((folder / "none").c_str())));

    // A purge of the folder keeps what is valid, of the files the cache names.
    manager->SetCacheFolder(String(Root().c_str()));
    std::filesystem::create_directories(Root());
    const char* const names[] = {"sec", "short", "old", "junk"};
    for (const char* name : names)
        std::filesystem::rename(folder / name, manager->GetLocalPath(String(name)).GetBuffer());
    manager->PurgeFolder(false);
    for (const char* name : names)
        EXPECT_EQ(std::filesystem::exists(manager->GetLocalPath(String(name)).GetBuffer()),
                  std::string(name) == "sec" || std::string(name) == "short")
            << name;
}

TEST_F(CacheManagerTest, WrittenFilesAreSEC2AndCopyOutWithoutTheirMagic) {
    Buffer abc;
    abc.AddData(3, "abc");
    ASSERT_TRUE(manager->WriteFile(String("a.kvk"), abc));
    const String path = manager->GetLocalPath(String("a.kvk"));
    EXPECT_EQ(ReadBytes(path.GetBuffer()), Bytes("SEC2abc"));
    CacheFileEntry* entry = manager->GetCurrentCacheGameEntry()->GetFileEntry(String("a.kvk"));
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(entry->IsPackFile());
    EXPECT_EQ(manager->GetFileHeaderSize(String("a.kvk")), 4u);

    ASSERT_TRUE(manager->SendFile(String("a.kvk"), String("file://copy.bin")));
    EXPECT_EQ(ReadBytes(folder / "copy.bin"), Bytes("abc"));
    EXPECT_FLOAT_EQ(manager->GetFileSendStatus(String("a.kvk")), 1.0f);

    // Temporary names stay in memory.
    Buffer text;
    text.AddData(5, "hello");
    ASSERT_TRUE(manager->WriteFile(String("temp/1.xml"), text));
    EXPECT_FALSE(std::filesystem::exists(manager->GetLocalPath(String("temp/1.xml")).GetBuffer()));
    EXPECT_FLOAT_EQ(manager->GetFileStatus(String("temp/1.xml")), 1.0f);

    // A fetched (KVC2) file cannot be copied to a local file.
    CacheFileEntry* fetched = manager->CreateFileEntry(String("b.xml"));
    ASSERT_NE(fetched, nullptr);
    WriteBytes(fetched->GetPath().GetBuffer(), ContentFile(0, "b.xml", "", "", " 1", "z"));
    fetched->SetHeaderSize(20);
    fetched->SetFlag(CacheEntry::kProcessed, true);
    EXPECT_FALSE(manager->SendFile(String("b.xml"), String("file://copy2.bin")));
}

// An upload that a server answers before it has taken the whole file never counts as done: a refusal and
// an early success both fail it (-2); the same file taken whole and answered is done (1).
TEST_F(CacheManagerTest, AnUploadAnsweredBeforeItsEndIsNoneDone) {
    struct Case {
        const char* what;
        bool readsAll;
        std::string answer;
        float status;
    };
    const std::vector<Case> cases = {
        {"refused at its header", false, "HTTP/1.0 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n", -2.0f},
        {"accepted at its header", false, "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", -2.0f},
        {"taken whole", true, "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", 1.0f},
    };
    // Far more than the sockets between the two sides hold while the server does not read.
    Buffer content;
    const std::string bytes(8u << 20, 'f');
    content.AddData(static_cast<uint32_t>(bytes.size()), bytes.data());
    ASSERT_TRUE(manager->WriteFile(String("up.kvk"), content));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestSupport::LoopbackServer server(
            [&](TestSupport::LoopbackConnection& connection) {
                if (c.readsAll) connection.ReadHTTPRequest();
                else connection.ReadUntil("\r\n\r\n");
                connection.Write(c.answer);
                // Reads nothing more until the test is done with it.
                while (!connection.Stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            },
            1);
        const String uri(("http://127.0.0.1:" + std::to_string(server.Port()) + "/up").c_str());
        ASSERT_TRUE(manager->SendFile(String("up.kvk"), uri));
        ASSERT_TRUE(Pump([&] {
            const float status = manager->GetFileSendStatus(String("up.kvk"));
            return status == -2.0f || status == 1.0f;
        }));
        EXPECT_FLOAT_EQ(manager->GetFileSendStatus(String("up.kvk")), c.status);
        server.Stop();
        ASSERT_TRUE(Pump([&] { return network.GetHTTPNetworkManager()->GetChannelRequest(0) == nullptr; }));
    }
}

// A copy that cannot be written (its folder is missing, a folder stands at its place) and an upload whose
// request is refused where it is made both answer false, with a send status of -2 and a line saying why;
// nothing is left at the destination. Temporary files (kept in memory) and cache files alike.
TEST_F(CacheManagerTest, ACopyOrUploadThatIsNotMadeAnswersFalse) {
    std::filesystem::create_directory(folder / "taken");
    struct Case {
        const char* uri;
        std::string line;  // the line that says why
    };
    const std::vector<Case> cases = {
        {"file://nofolder/out.tga",
         "could not be copied to '" + folder / "nofolder/out.tga" + "': No such file or directory"},
        {"file://taken", "could not be copied to '" + folder / "taken" + "': not a regular file"},
        {"https://127.0.0.1/up", "HTTPS is not available (no TLS): request to https://127.0.0.1/up refused"},
        {"http://127.0.0.1/u\np", "Control character in an HTTP request line or header: request to "
                                  "http://127.0.0.1/u refused"},
    };
    Buffer content;
    content.AddData(3, "tga");
    for (const char* name : {"Shot.tga", "temp/shot.xml"}) {
        ASSERT_TRUE(manager->WriteFile(String(name), content));
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(name) + " to " + c.uri);
            TestSupport::LogCapture log;
            EXPECT_FALSE(manager->SendFile(String(name), String(c.uri)));
            EXPECT_FLOAT_EQ(manager->GetFileSendStatus(String(name)), -2.0f);
            EXPECT_EQ(log.CountContaining('E', c.line), 1u);
            EXPECT_EQ(network.GetHTTPNetworkManager()->GetQueuedCount(), 0u);
        }
    }
    EXPECT_FALSE(std::filesystem::exists(folder / "nofolder"));
    EXPECT_TRUE(std::filesystem::is_empty(folder / "taken"));
    // The same file copied where it can be is done.
    ASSERT_TRUE(manager->SendFile(String("Shot.tga"), String("file://out.tga")));
    EXPECT_EQ(ReadBytes(folder / "out.tga"), Bytes("tga"));
    EXPECT_FLOAT_EQ(manager->GetFileSendStatus(String("Shot.tga")), 1.0f);
    // A cache file gone by the time it is sent: nothing goes out (it went out empty).
    const std::string path = manager->GetLocalPath(String("Shot.tga")).GetBuffer();
    std::filesystem::remove(path);
    TestSupport::LogCapture log;
    EXPECT_FALSE(manager->SendFile(String("Shot.tga"), String("file://again.tga")));
    EXPECT_FLOAT_EQ(manager->GetFileSendStatus(String("Shot.tga")), -2.0f);
    EXPECT_EQ(log.CountContaining('E', "could not be read from '" + path + "': No such file or directory"), 1u);
    EXPECT_FALSE(std::filesystem::exists(folder / "again.tga"));
}

// What the cache reads whole is judged by its size before it is read: a local file taken as a temporary
// file is no larger than a download of it may be, and a cache file sent is no larger than a download of a
// pack; a larger one is refused with the system's "File too large", having read next to nothing of it
// (both were read whole, into as much memory). The limits are lowered to 1 MiB; the files are sparse.
TEST_F(CacheManagerTest, FilesLargerThanADownloadCouldBeAreNotReadWhole) {
    manager->SetSizeLimits(1u << 20, 1u << 20);
    WriteBytes(folder / "big.xml", Bytes("<x/>"));
    ASSERT_EQ(truncate((folder / "big.xml").c_str(), 200 << 20), 0);
    Buffer bytes;
    bytes.AddData(3, "abc");
    ASSERT_TRUE(manager->WriteFile(String("big.kvk"), bytes));
    const std::string cached = manager->GetLocalPath(String("big.kvk")).GetBuffer();
    ASSERT_EQ(truncate(cached.c_str(), 200 << 20), 0);

    TestSupport::LogCapture log;
    const uint64_t before = FileTesting::BytesReadByThisProcess();
    manager->AddFile(String("temp/big.xml"), String("file://big.xml"), String(""), false);
    EXPECT_FLOAT_EQ(manager->GetFileStatus(String("temp/big.xml")), -1.0f);
    CacheFileEntry* temporary = manager->GetCurrentCacheGameEntry()->GetFileEntry(String("temp/big.xml"));
    ASSERT_NE(temporary, nullptr);
    EXPECT_STREQ(temporary->GetFailure().GetBuffer(), "File too large");
    EXPECT_FALSE(manager->SendFile(String("big.kvk"), String("file://copy.bin")));
    EXPECT_FLOAT_EQ(manager->GetFileSendStatus(String("big.kvk")), -2.0f);
    EXPECT_LT(FileTesting::BytesReadByThisProcess() - before, 1u << 20);
    EXPECT_EQ(log.CountContaining('E', "could not be read from '" + cached + "': File too large"), 1u);
    EXPECT_FALSE(std::filesystem::exists(folder / "copy.bin"));
}

TEST_F(CacheManagerTest, NamesStayInsideTheirFolders) {
    Buffer bytes;
    bytes.AddData(1, "x");
    const std::string outside = folder / "outside.kvk";
    EXPECT_FALSE(manager->WriteFile(String(("file://" + outside).c_str()), bytes));
    EXPECT_FALSE(std::filesystem::exists(outside));
    ASSERT_TRUE(manager->WriteFile(String("c.kvk"), bytes));
    EXPECT_FALSE(manager->SendFile(String("c.kvk"), String(("file://" + outside).c_str())));
    EXPECT_FALSE(manager->SendFile(String("c.kvk"), String("file://../escape.bin")));
    EXPECT_FALSE(std::filesystem::exists(outside));

    // A script's local URI may not leave the data folders; a plain file outside the cache is not deleted.
    WriteBytes(outside, Bytes("keep"));
    CacheManager::AddFileCallback(String("o.kvk"), String(("file://" + outside).c_str()), String(""), 0,
                                  manager.get());
    EXPECT_EQ(manager->GetCurrentCacheGameEntry()->GetFileEntry(String("o.kvk")), nullptr);
    manager->AddFile(String("p.kvk"), String(("file://" + outside).c_str()), String(""), false);
    EXPECT_TRUE(CacheManager::RemoveFileCallback(String("p.kvk"), manager.get()));
    EXPECT_EQ(ReadBytes(outside), Bytes("keep"));
}

// The data folder as the player leaves it (its lock, its configuration and log with what their saves leave
// beside them, a game's saved data in both layouts, the cache), with a symbolic link to a folder and one to a
// file outside it, and a FIFO: what a game names with a "file://" URI must reach none of them.
class DataFolderNames : public CacheManagerTest {
protected:
    void SetUp() override {
        CacheManagerTest::SetUp();
        std::filesystem::create_directories(outside);
        std::filesystem::create_directories(folder / ".saves/0000abcd");
        std::filesystem::create_directories(folder / ".save/x0");
        std::filesystem::create_directories(folder / "Shots");
        for (const char* own : {"OruPlayer.lock", "OruClient.cfg", "OruClient.cfg.damaged", "OruLog.txt",
                                ".saves/0000abcd/Sav.kvs", ".save/x0/Old.kvs", ".oru-player-a1B2c3"})
            WriteBytes(folder / own, Bytes(std::string("kept: ") + own));
        WriteBytes(outside + "file.tga", Bytes("outside"));
        WriteBytes(outside + "in.xml", Bytes("<outside/>"));
        std::filesystem::create_directory_symlink(outside, folder / "Music");
        std::filesystem::create_symlink(outside + "file.tga", folder / "linked.tga");
        ASSERT_EQ(mkfifo((folder / "pipe.tga").c_str(), 0600), 0);
        Buffer own;
        own.AddData(3, "own");
        ASSERT_TRUE(manager->WriteFile(String("Own.tga"), own));
        const std::string path = manager->GetLocalPath(String("Own.tga")).GetBuffer();
        ASSERT_NE(path.find("/.cache/"), std::string::npos) << path;
        cacheFile = path.substr(path.find("/.cache/") + 1);
    }
    void TearDown() override {
        CacheManagerTest::TearDown();
        std::filesystem::remove_all(outside);
    }
    // Every file of the data folder and outside it, with its bytes (a link and a FIFO as what they are).
    std::map<std::string, std::string> Everything() const {
        std::map<std::string, std::string> files;
        for (const std::string& root : {folder.Path(), outside}) {
            for (auto it = std::filesystem::recursive_directory_iterator(root); it != std::filesystem::end(it); ++it) {
                const auto status = it->symlink_status();
                const std::string path = it->path().string();
                if (std::filesystem::is_symlink(status)) files[path] = "link to " + std::filesystem::read_symlink(path).string();
                else if (std::filesystem::is_fifo(status)) files[path] = "FIFO";
                else if (std::filesystem::is_regular_file(status)) files[path] = FileTesting::ReadText(path);
            }
        }
        return files;
    }

    const std::string outside = folder.Path().substr(0, folder.Path().size() - 1) + "-outside/";
    std::string cacheFile;  // the cache's own file, in the data folder
};

// A copy ("file://") goes to a file of the data folder and never to one of the player's own files or
// folders, never through a symbolic link (which leads anywhere) and never over what is no regular file:
// each such copy answers false with one line saying why, and its send status is -2, after an earlier
// copy that read 1; nothing of the data folder or outside it changes. Before, each was written over (the
// lock, so that a second player could start on the folder; the configuration, with image bytes; another
// game's saved data; the cache's own file), the links were followed out of the data folder, and a
// destination outside it answered false with no line while the send status kept its 1.
TEST_F(DataFolderNames, ACopyNeverReachesThePlayersOwnFilesNorLeavesTheDataFolder) {
    const std::string& cache = cacheFile;
    struct Case {
        std::string uri;
        std::string path;  // what the line names
        std::string reason;
    };
    const std::string notInside = "it is not a file of the data folder";
    const std::vector<Case> cases = {
        {"file://OruPlayer.lock", folder / "OruPlayer.lock", "it is among the player's own files (OruPlayer.lock)"},
        {"file://OruClient.cfg", folder / "OruClient.cfg", "it is among the player's own files (OruClient.cfg)"},
        {"file://./oruclient.CFG", folder / "./oruclient.CFG", "it is among the player's own files (oruclient.CFG)"},
        {"file://OruClient.cfg.damaged", folder / "OruClient.cfg.damaged",
         "it is among the player's own files (OruClient.cfg.damaged)"},
        {"file://OruLog.txt", folder / "OruLog.txt", "it is among the player's own files (OruLog.txt)"},
        {"file://.saves/0000abcd/Sav.kvs", folder / ".saves/0000abcd/Sav.kvs",
         "it is among the player's own files (.saves)"},
        {"file://.save/x0/Old.kvs", folder / ".save/x0/Old.kvs", "it is among the player's own files (.save)"},
        {"file://" + cache, folder / cache, "it is among the player's own files (.cache)"},
        {"file://.oru-player-a1B2c3", folder / ".oru-player-a1B2c3",
         "it is among the player's own files (.oru-player-a1B2c3)"},
        {"file://Music/new.tga", folder / "Music/new.tga", "'" + folder / "Music" + "' is a symbolic link"},
        {"file://linked.tga", folder / "linked.tga", "it is a symbolic link"},
        {"file://pipe.tga", folder / "pipe.tga", "not a regular file"},
        {"file://Shots", folder / "Shots", "not a regular file"},
        {"file://../x.tga", "file://../x.tga", notInside},
        {"file://%2E%2E/x.tga", "file://%2E%2E/x.tga", notInside},
        {"file://Shots/../../x.tga", "file://Shots/../../x.tga", notInside},
        {"file://" + outside + "x.tga", "file://" + outside + "x.tga", notInside},
        {"file://", "file://", notInside},
        {"file://./", "file://./", notInside},
    };
    Buffer content;
    content.AddData(5, "image");
    ASSERT_TRUE(manager->WriteFile(String("Shot.tga"), content));
    const std::map<std::string, std::string> before = Everything();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        ASSERT_TRUE(manager->SendFile(String("Shot.tga"), String("file://Shots/ok.tga")));
        ASSERT_FLOAT_EQ(manager->GetFileSendStatus(String("Shot.tga")), 1.0f);
        TestSupport::LogCapture log;
        EXPECT_FALSE(manager->SendFile(String("Shot.tga"), String(c.uri.c_str())));
        EXPECT_FLOAT_EQ(manager->GetFileSendStatus(String("Shot.tga")), -2.0f);
        EXPECT_EQ(log.Count('E', "Cache : Shot.tga could not be copied to '" + c.path + "': " + c.reason), 1u);
        EXPECT_EQ(log.CountLevel('E'), 1u);
    }
    std::map<std::string, std::string> after = Everything();
    EXPECT_EQ(after.erase(folder / "Shots/ok.tga"), 1u);
    EXPECT_TRUE(after == before) << "a file of the data folder or outside it changed";
    // A temporary file (held in memory, as xml.send writes one) is refused the same way.
    ASSERT_TRUE(manager->WriteFile(String("temp/doc.xml"), content));
    TestSupport::LogCapture log;
    EXPECT_FALSE(manager->SendFile(String("temp/doc.xml"), String("file://OruClient.cfg")));
    EXPECT_FLOAT_EQ(manager->GetFileSendStatus(String("temp/doc.xml")), -2.0f);
    EXPECT_EQ(log.CountContaining('E', "Cache : temp/doc.xml could not be copied to '"), 1u);
    EXPECT_EQ(FileTesting::ReadText(folder / "OruClient.cfg"), "kept: OruClient.cfg");
}

// A local file a script asks the cache for is a file of the data folder, found there alone (never beside
// the folder the player runs from), and never one of the player's own files nor one reached through a
// symbolic link: each such name is refused with one line, and nothing of the file is read. Before, a
// script read the configuration, another game's saved data and the files the links lead to, and a name
// found where the player runs from.
TEST_F(DataFolderNames, ALocalFileAScriptNamesIsAFileOfTheDataFolderAndNoneOfThePlayers) {
    WriteBytes(folder / "Shots/in.xml", Bytes("<mine/>"));
    WriteBytes(outside + "secret.xml", Bytes("<secret/>"));
    struct Case {
        std::string uri;
        std::string reason;  // empty: not refused, and not there
    };
    const std::vector<Case> cases = {
        {"file://OruClient.cfg", "it is among the player's own files (OruClient.cfg)"},
        {"file://.saves/0000abcd/Sav.kvs", "it is among the player's own files (.saves)"},
        {"file://Music/in.xml", "'" + folder / "Music" + "' is a symbolic link"},
        {"file://linked.tga", "it is a symbolic link"},
        {"file://../x.xml", "it is not a file of the data folder"},
        {"file://secret.xml", ""},
    };
    // The player runs from the folder outside.
    char* const previous = getcwd(nullptr, 0);
    ASSERT_NE(previous, nullptr);
    ASSERT_EQ(chdir(outside.c_str()), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        const std::string name = "temp/r" + std::to_string(&c - cases.data()) + ".xml";
        TestSupport::LogCapture log;
        CacheManager::AddFileCallback(String(name.c_str()), String(c.uri.c_str()), String(""), 0, manager.get());
        EXPECT_FLOAT_EQ(manager->GetFileStatus(String(name.c_str())), -1.0f);
        if (c.reason.empty()) {
            EXPECT_EQ(log.CountLevel('E'), 0u);
        } else {
            EXPECT_EQ(log.Count('E', "Cache : refused local file '" + c.uri + "': " + c.reason), 1u);
        }
    }
    ASSERT_EQ(chdir(previous), 0);
    std::free(previous);
    // A file of the data folder is read.
    CacheManager::AddFileCallback(String("temp/in.xml"), String("file://Shots/in.xml"), String(""), 0, manager.get());
    EXPECT_FLOAT_EQ(manager->GetFileStatus(String("temp/in.xml")), 1.0f);
}

// A cache file, written by a game (a viewport texture, a pixel map, a recording) or fetched, is never put
// through a symbolic link that stands at its place (which leads anywhere) nor over what is no regular file:
// the write or the fetch fails (-2) with one line saying why, and nothing there or outside changes. Before,
// the link was followed and the file it leads to replaced, and a FIFO was written into.
TEST_F(DataFolderNames, ACacheFileIsNeverWrittenThroughALinkNorOverWhatIsNoFile) {
    TestSupport::TestHTTPServer server([](const std::string&) { return TestSupport::TestHTTPServer::OK("fetched"); });
    Buffer content;
    content.AddData(3, "new");
    const std::string linked = manager->GetLocalPath(String("Linked.tga")).GetBuffer();
    const std::string fifo = manager->GetLocalPath(String("Fifo.tga")).GetBuffer();
    const std::string fetched = manager->GetLocalPath(String("Fetched.bin")).GetBuffer();
    std::filesystem::create_symlink(outside + "file.tga", linked);
    std::filesystem::create_symlink(outside + "file.tga", fetched);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::map<std::string, std::string> before = Everything();
    TestSupport::LogCapture log;
    EXPECT_FALSE(manager->WriteFile(String("Linked.tga"), content));
    EXPECT_FLOAT_EQ(manager->GetFileStatus(String("Linked.tga")), -2.0f);
    EXPECT_EQ(log.Count('E', "Linked.tga could not be stored in the cache: it is a symbolic link"), 1u);
    EXPECT_FALSE(manager->WriteFile(String("Fifo.tga"), content));
    EXPECT_EQ(log.Count('E', "Fifo.tga could not be stored in the cache: not a regular file"), 1u);
    manager->AddFile(String("Fetched.bin"), String(server.URL("/f").c_str()), String(""), false);
    ASSERT_TRUE(Pump([&] { return manager->GetFileStatus(String("Fetched.bin")) == -2.0f; }));
    EXPECT_EQ(log.Count('E', "Fetched.bin could not be stored in the cache: it is a symbolic link"), 1u);
    EXPECT_EQ(log.CountLevel('E'), 3u);
    EXPECT_TRUE(Everything() == before) << "a file of the data folder or outside it changed";
}

// A download writes into a file it makes itself beside the cache file, under a name that nothing had: a link
// or a file at "<name>.part" (a user's file outside the data folder reached through a link, a file of that
// name) is never written through, replaced or deleted, and the download ends whole in the cache. Before, the
// download was written through the link, replacing the user's file outside the data folder, and a file at
// that name was truncated, written and moved into place.
TEST_F(DataFolderNames, ADownloadWritesOnlyIntoAFileItMade) {
    TestSupport::TestHTTPServer server([](const std::string&) { return TestSupport::TestHTTPServer::OK("fetched"); });
    const auto placeOf = [&](const char* name) {
        return std::filesystem::path(manager->GetLocalPath(String(name)).GetBuffer()).lexically_normal().string();
    };
    const std::string linked = placeOf("Level.bin");
    const std::string named = placeOf("Other.bin");
    std::filesystem::create_symlink(outside + "file.tga", linked + ".part");
    WriteBytes(named + ".part", Bytes("a user's"));
    const std::map<std::string, std::string> before = Everything();
    TestSupport::LogCapture log;
    for (const char* name : {"Level.bin", "Other.bin"})
        manager->AddFile(String(name), String(server.URL("/f").c_str()), String(""), false);
    auto ended = [&](const char* name) {
        const float status = manager->GetFileStatus(String(name));
        return status == 1.0f || status == -2.0f;
    };
    ASSERT_TRUE(Pump([&] { return ended("Level.bin") && ended("Other.bin"); }));
    EXPECT_EQ(manager->GetFileStatus(String("Level.bin")), 1.0f);
    EXPECT_EQ(manager->GetFileStatus(String("Other.bin")), 1.0f);
    EXPECT_EQ(log.CountLevel('E'), 0u);
    EXPECT_EQ(StoredContent(linked), "fetched");
    EXPECT_EQ(StoredContent(named), "fetched");
    std::map<std::string, std::string> after = Everything();
    EXPECT_EQ(after.erase(linked), 1u);
    EXPECT_EQ(after.erase(named), 1u);
    EXPECT_TRUE(after == before) << "a file of the data folder or outside it changed";
}

// The purges delete only the regular files the cache made: never a folder (an empty one of the user's, named
// like a cache file or its ".part"), a FIFO or a link of such a name, at the start-up purge or when
// EmptyCacheOnQuit empties the folder; what an unfinished write or download left (".part", a scratch name of
// the player's own) and an invalid cache file go. Before, the start-up purge removed the empty folder named
// like a ".part" (std::remove is rmdir on a folder), and EmptyCacheOnQuit's the folder, the FIFO and the link.
TEST_F(DataFolderNames, ThePurgesDeleteOnlyRegularFilesTheCacheMade) {
    auto place = [&](const char* name) { return std::string(manager->GetLocalPath(String(name)).GetBuffer()); };
    std::filesystem::create_directories(place("a") + ".part");
    std::filesystem::create_directories(place("b"));
    ASSERT_EQ(mkfifo(place("c").c_str(), 0600), 0);
    std::filesystem::create_symlink(outside + "file.tga", place("d"));
    std::filesystem::create_symlink(outside + "file.tga", place("e") + ".tmp");
    WriteBytes(place("f") + ".part", Bytes("left by a download"));
    WriteBytes(place("g") + ".k3x9q2.part", Bytes("left by a download"));
    WriteBytes(place("h"), Bytes("KVC"));
    const std::vector<std::string> kept = {place("a") + ".part", place("b"), place("c"), place("d"), place("e") + ".tmp"};
    const std::vector<std::string> gone = {place("f") + ".part", place("g") + ".k3x9q2.part", place("h")};
    for (const bool all : {false, true}) {
        SCOPED_TRACE(all ? "EmptyCacheOnQuit's purge" : "the start-up purge");
        if (all) manager->PurgeFolder(true);
        else manager->PurgeFilesAndFolders(false);
        for (const std::string& path : kept)
            EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(path))) << path << " was deleted";
        for (const std::string& path : gone)
            EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path))) << path << " was kept";
    }
    EXPECT_TRUE(std::filesystem::is_symlink(place("d")));
    EXPECT_TRUE(std::filesystem::is_fifo(place("c")));
    EXPECT_EQ(FileTesting::ReadText(outside + "file.tga"), "outside");
}

// A cache name is a name of the game's own cache folder, whatever it holds: one that is a "file://" URI (in
// any case, with escapes, absolute or relative) is fetched into the cache under it, and names no place on
// disk; asked about, it answers what the cache holds of it. Before, the answer (a cache header in front)
// was written where the name spells (absolute, beside the folder the player runs from, the one above), a
// user's ".part" file there was truncated and moved into place, and a question about such a name read the
// file there (1) and opened a pack there.
TEST_F(DataFolderNames, ACacheNameIsAFileOfTheGamesCacheWhateverItHolds) {
    const std::vector<uint8_t> served = PackBytes("Data/b.txt", "fetched");
    TestSupport::TestHTTPServer server([&](const std::string& request) {
        if (request.find("/pack ") != std::string::npos)
            return TestSupport::TestHTTPServer::OK(std::string(served.begin(), served.end()));
        return TestSupport::TestHTTPServer::OK("<doc/>");
    });
    manager->SetApplication(String("http://example/game.kvk"));
    std::filesystem::create_directories(outside + "run");
    WriteBytes(outside + "x.xml.part", Bytes("the user's"));
    WriteBytes(outside + "secret.xml", Bytes("<secret/>"));
    WriteBytes(outside + "p.kvk", PackBytes("Data/a.txt", "pack"));
    auto outsideFiles = [&] {
        std::map<std::string, std::string> files = Everything();
        for (auto it = files.begin(); it != files.end();) it = it->first.rfind(outside, 0) == 0 ? std::next(it) : files.erase(it);
        return files;
    };
    const std::map<std::string, std::string> before = outsideFiles();
    // The player runs from a folder below the one outside.
    char* const previous = getcwd(nullptr, 0);
    ASSERT_NE(previous, nullptr);
    ASSERT_EQ(chdir((outside + "run").c_str()), 0);
    Kernel* kernel = Kernel::GetInstance();
    const std::vector<std::string> names = {"file://" + outside + "x.xml", "file://x.xml", "file://%2e%2e/x.xml",
                                            "FILE://" + outside + "y.kvk"};
    for (const std::string& name : names)
        kernel->AddCacheFile(String(name.c_str()), String(server.URL(name.back() == 'k' ? "/pack" : "/doc").c_str()),
                             String(), false);
    const bool fetched = Pump([&] {
        for (const std::string& name : names)
            if (kernel->GetCacheFileStatus(String(name.c_str())) != 1.0f) return false;
        return true;
    });
    const uint32_t packs = kernel->GetFileManager()->GetPakFileCount();
    const float secret = kernel->GetCacheFileStatus(String(("file://" + outside + "secret.xml").c_str()));
    const float pack = kernel->GetCacheFileStatus(String(("file://" + outside + "p.kvk").c_str()));
    const bool installed = kernel->IsPackInstalled(String(("file://" + outside + "p.kvk").c_str()));
    ASSERT_EQ(chdir(previous), 0);
    std::free(previous);
    EXPECT_TRUE(fetched);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::string path = manager->GetLocalPath(String(name.c_str())).GetBuffer();
        EXPECT_EQ(path.rfind(manager->GetCacheFolder().GetBuffer(), 0), 0u) << path;
        EXPECT_EQ(StoredContent(path), name.back() == 'k' ? std::string(served.begin(), served.end()) : "<doc/>");
    }
    EXPECT_FLOAT_EQ(secret, -1.0f);
    EXPECT_FLOAT_EQ(pack, -1.0f);
    EXPECT_FALSE(installed);
    EXPECT_EQ(kernel->GetFileManager()->GetPakFileCount(), packs) << "a pack on disk was opened";
    EXPECT_TRUE(outsideFiles() == before) << "a file outside the data folder changed";
    EXPECT_FALSE(std::filesystem::exists(folder / "x.xml"));
}

// The purges judge and delete the files of the cache folder they hold, listed and read through it: a folder
// moved aside, or swapped for a link, while a game runs (another program's, or the user's), never makes an
// invalid file at the folder's path condemn the game's own file of that name. Before, the purge listed and
// read the files at the folder's path and deleted those names in the folder held: a file the game wrote
// (with no other copy) went because another file of its name was invalid.
TEST_F(DataFolderNames, ThePurgeJudgesTheFilesOfTheFolderItHolds) {
    manager->SetApplication(String("http://example/game.kvk"));
    Buffer content;
    content.AddData(5, "saved");
    ASSERT_TRUE(manager->WriteFile(String("Level.xml"), content));
    const std::string held = manager->GetLocalPath(String("Level.xml")).GetBuffer();
    const std::string cache = std::filesystem::path(held).parent_path().string();
    const std::string name = std::filesystem::path(held).filename().string();
    const std::string planted = outside + "planted";
    struct Case {
        const char* what;
        std::function<void()> change;
        std::string file;  // where the game's file lies then
        std::function<void()> undo;
    };
    const std::vector<Case> cases = {
        {"the cache folder moved aside, an invalid file of the name at its path",
         [&] {
             std::filesystem::rename(cache, cache + ".kept");
             std::filesystem::create_directories(cache);
             WriteBytes(cache + "/" + name, Bytes("KVC"));
         },
         cache + ".kept/" + name,
         [&] {
             std::filesystem::remove_all(cache);
             std::filesystem::rename(cache + ".kept", cache);
         }},
        {"the cache folder swapped for a link to a folder holding an invalid file of the name",
         [&] {
             std::filesystem::rename(cache, cache + ".kept");
             std::filesystem::create_directories(planted);
             WriteBytes(planted + "/" + name, Bytes("KVC"));
             std::filesystem::create_directory_symlink(planted, cache);
         },
         cache + ".kept/" + name,
         [&] {
             std::filesystem::remove(cache);
             std::filesystem::rename(cache + ".kept", cache);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        manager->PurgeFolder(false);
        EXPECT_EQ(ReadBytes(c.file), Bytes("SEC2saved")) << "the game's file was deleted";
        c.undo();
    }
    EXPECT_EQ(ReadBytes(planted + "/" + name), Bytes("KVC"));
}

// Under a data folder as deep as the player takes (4,050 bytes), a file of a launched game's cache folder has
// a path past the system's limit, which the engine's readers, handed that path, cannot open: such a file is
// not written, fetched or copied, and each says why ("File name too long"); where the path fits (the cache
// folder of the start-up game), a file is written and read back. Before, the write was made through the
// folder held and told as done (status 1) while every read of it failed.
TEST_F(CacheManagerTest, UnderADeepDataFolderACacheFileIsMadeOnlyWhereItsPathReachesIt) {
    TestSupport::TestHTTPServer server([](const std::string&) { return TestSupport::TestHTTPServer::OK("fetched"); });
    std::string data = folder.Path() + "deep";
    while (data.size() + 201 < 4050) data += "/" + std::string(200, 'd');
    data += "/" + std::string(4050 - data.size() - 1, 'e');
    std::filesystem::create_directories(data);
    Kernel::GetInstance()->SetBasePath(data.c_str());
    manager->SetApplication(String("http://example/game.kvk"));
    ASSERT_LT(manager->GetCacheFolder().GetLength(), static_cast<uint32_t>(PATH_MAX));
    ASSERT_GE(manager->GetLocalPath(String("Shot.tga")).GetLength(), static_cast<uint32_t>(PATH_MAX));
    Buffer content;
    content.AddData(5, "image");
    TestSupport::LogCapture log;
    EXPECT_FALSE(manager->WriteFile(String("Shot.tga"), content));
    EXPECT_FLOAT_EQ(manager->GetFileStatus(String("Shot.tga")), -2.0f);
    EXPECT_EQ(log.Count('E', "Shot.tga could not be stored in the cache: File name too long"), 1u);
    manager->AddFile(String("Level.bin"), String(server.URL("/level").c_str()), String(""), false);
    ASSERT_TRUE(Pump([&] {
        const float status = manager->GetFileStatus(String("Level.bin"));
        return status == 1.0f || status == -2.0f;
    }));
    EXPECT_FLOAT_EQ(manager->GetFileStatus(String("Level.bin")), -2.0f);
    EXPECT_EQ(log.Count('E', "Level.bin could not be stored in the cache: File name too long"), 1u);
    // A copy into the data folder is read by its path too (the line is cut past the log's length).
    ASSERT_TRUE(manager->WriteFile(String("temp/doc.xml"), content));
    const std::string copy = std::string(60, 'c') + ".xml";
    EXPECT_FALSE(manager->SendFile(String("temp/doc.xml"), String(("file://" + copy).c_str())));
    EXPECT_EQ(log.CountContaining('E', "Cache : temp/doc.xml could not be copied to '"), 1u);
    EXPECT_EQ(log.CountLevel('E'), 3u);
    // Looked for through its folder: no path reaches it.
    const int dataFolder = open(data.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dataFolder, 0);
    struct stat info;
    EXPECT_NE(fstatat(dataFolder, copy.c_str(), &info, AT_SYMLINK_NOFOLLOW), 0);
    close(dataFolder);
    // The start-up game's cache, ".cache" itself, and a copy of a short name: written, and read back.
    manager->SetApplication(String(""));
    ASSERT_TRUE(manager->WriteFile(String("Shot.tga"), content));
    ASSERT_TRUE(manager->WriteFile(String("temp/doc.xml"), content));
    File file;
    ASSERT_TRUE(file.OpenForRead("Shot.tga", true, "", false));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.GetBuffer().GetData()), file.GetBuffer().GetDataSize()),
              "image");
    file.Close();
    EXPECT_TRUE(manager->SendFile(String("temp/doc.xml"), String("file://doc.xml")));
    EXPECT_EQ(ReadBytes(data + "/doc.xml"), Bytes("image"));
    manager.reset();
    Kernel::GetInstance()->SetBasePath(folder.Path().c_str());
}

TEST_F(CacheManagerTest, LocalFilesAreUsedInPlace) {
    WriteBytes(folder / "game.kvk", PackBytes("Game.gam", "g"));
    // Relative to the kernel's base path.
    manager->AddFile(String("game.kvk"), String("file://game.kvk"), String(""), false);
    EXPECT_FLOAT_EQ(manager->GetFileStatus(String("game.kvk")), 1.0f);
    EXPECT_EQ(manager->GetFileHeaderSize(String("game.kvk")), 0u);
    EXPECT_TRUE(std::filesystem::equivalent(
        manager->GetCurrentCacheGameEntry()->GetFileEntry(String("game.kvk"))->GetPath().GetBuffer(), folder / "game.kvk"));
    manager->AddFile(String("none.kvk"), String("file://none.kvk"), String(""), false);
    EXPECT_FLOAT_EQ(manager->GetFileStatus(String("none.kvk")), -1.0f);
}

TEST_F(CacheManagerTest, APackIsFetchedIntoAContentFileAndLoaded) {
    const std::vector<uint8_t> pack = PackBytes("Data/hello.txt", "hello from the pack");
    const std::string body(pack.begin(), pack.end());
    TestSupport::TestHTTPServer server([&](const std::string&) {
        return TestSupport::TestHTTPServer::OK(body, "ETag: \"v1\"\r\n");
    });
    const String uri(server.URL("/app.kvk").c_str());
    manager->SetApplication(String("http://example/launcher.kvk"));
    manager->AddFile(uri, uri, String(""), false);
    ASSERT_TRUE(Pump([&] { return manager->GetFileStatus(uri) == 1.0f; }));

    const std::vector<uint8_t> file = ReadBytes(manager->GetLocalPath(uri).GetBuffer());
    ASSERT_GT(file.size(), pack.size());
    EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "KVC2");
    const size_t header = file[8] | (file[9] << 8);
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + header, file.end()), pack);
    EXPECT_EQ(manager->GetFileHeaderSize(uri), header);

    // The pack was registered under its URI without the extension: its entry reads through File.
    File reader;
    const std::string entryName = server.URL("/app") + "/Data/hello.txt";
    ASSERT_TRUE(reader.OpenForRead(entryName.c_str(), true, "", false));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(reader.GetBuffer().GetData()), reader.GetBuffer().GetDataSize()),
              "hello from the pack");
}

// A pack a game fetches through the cache is open once, as the cache entry's: when its file changes (it is
// removed, fetched anew) the pack on the old file is closed, and it goes when its application is left. The
// file manager never holds two of it, nor one whose game is gone.
TEST_F(CacheManagerTest, APackTheCacheOpensIsOpenOnceAndGoesWithItsFileOrItsApplication) {
    std::atomic<int> version{1};
    TestSupport::TestHTTPServer server([&](const std::string&) {
        const std::vector<uint8_t> pack = PackBytes("Data/hello.txt", "version " + std::to_string(version.load()));
        return TestSupport::TestHTTPServer::OK(std::string(pack.begin(), pack.end()));
    });
    const String uri(server.URL("/app.kvk").c_str());
    const std::string entryName = server.URL("/app") + "/Data/hello.txt";
    const auto read = [&] {
        File reader;
        if (!reader.OpenForRead(entryName.c_str(), true, "", false)) return std::string("(none)");
        return std::string(reinterpret_cast<const char*>(reader.GetBuffer().GetData()), reader.GetBuffer().GetDataSize());
    };
    FileManager& files = *Kernel::GetInstance()->GetFileManager();
    manager->SetApplication(String("http://example/launcher.kvk"));
    manager->AddFile(uri, uri, String(""), false);
    ASSERT_TRUE(Pump([&] { return manager->GetFileStatus(uri) == 1.0f; }));
    EXPECT_EQ(files.GetPakFileCount(), 1u);
    EXPECT_EQ(read(), "version 1");

    EXPECT_TRUE(CacheManager::RemoveFileCallback(uri, manager.get()));
    EXPECT_EQ(files.GetPakFileCount(), 0u);
    EXPECT_EQ(read(), "(none)");

    version = 2;
    manager->AddFile(uri, uri, String(""), false);
    ASSERT_TRUE(Pump([&] { return manager->GetFileStatus(uri) == 1.0f; }));
    EXPECT_EQ(files.GetPakFileCount(), 1u);
    EXPECT_EQ(read(), "version 2");

    manager->SetApplication(String("http://example/other.kvk"));
    EXPECT_EQ(files.GetPakFileCount(), 0u);
    EXPECT_EQ(read(), "(none)");
}

// A pack's URI that carries a password ("user:password@host"): the content file names the pack by the URI its
// request asked for, without the user name and password, no file of the cache holds the password, and no line
// shows it (the pack the cache opens is "Packfile : http://ada@.../app.kvk loaded from cache"; before, the line
// showed the password).
TEST_F(CacheManagerTest, APasswordInAPacksURIIsNotStoredInTheCache) {
    const std::vector<uint8_t> pack = PackBytes("Data/hello.txt", "hello");
    const std::string body(pack.begin(), pack.end());
    TestSupport::TestHTTPServer server([&](const std::string&) { return TestSupport::TestHTTPServer::OK(body); });
    const std::string plain = server.URL("/app.kvk");
    const std::string withPassword = "http://ada:s3cret@" + plain.substr(std::string("http://").size());
    const String uri(withPassword.c_str());
    manager->SetApplication(String("http://example/launcher.kvk"));
    TestSupport::LogCapture log;
    manager->AddFile(uri, uri, String(""), false);
    ASSERT_TRUE(Pump([&] { return manager->GetFileStatus(uri) == 1.0f; }));
    EXPECT_EQ(log.Count('M', "Packfile : http://ada@" + plain.substr(std::string("http://").size()) +
                                 " loaded from cache"),
              1u);
    for (const auto& line : log.Lines()) EXPECT_EQ(line.text.find("s3cret"), std::string::npos) << line.text;
    const std::vector<uint8_t> file = ReadBytes(manager->GetLocalPath(uri).GetBuffer());
    const std::string header(file.begin(), file.begin() + (file[8] | (file[9] << 8)));
    EXPECT_NE(header.find(plain), std::string::npos) << header;
    EXPECT_EQ(header.find("ada"), std::string::npos) << header;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.Path())) {
        if (!entry.is_regular_file()) continue;
        const std::vector<uint8_t> bytes = ReadBytes(entry.path().string());
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()).find("s3cret"), std::string::npos) << entry.path();
    }
}

// What a cached pack is, its file says: a copy the cache finds on disk, and does not check with its server, is what
// the URI its header names served, until something else is written or fetched under its name; a download is what
// the URI it came from served.
TEST_F(CacheManagerTest, ACopyFoundIsWhatTheURIItsHeaderNamesServedUntilItsFileChanges) {
    const std::vector<uint8_t> first = PackBytes("Data/a.txt", "first");
    const std::vector<uint8_t> second = PackBytes("Data/a.txt", "second");
    TestSupport::TestHTTPServer server(
        [&](const std::string& request) {
            const std::vector<uint8_t>& pack = request.rfind("GET /p.kvk ", 0) == 0 ? first : second;
            return TestSupport::TestHTTPServer::OK(std::string(pack.begin(), pack.end()));
        },
        16);
    const String uri(server.URL("/p.kvk").c_str());
    const String other(server.URL("/other.kvk").c_str());
    Buffer written;
    ASSERT_TRUE(written.AddData(5, "bytes"));
    struct Row {
        const char* what;
        std::function<void()> then;
        bool servedByURI;
    };
    const Row rows[] = {
        {"found as it is", [] {}, true},
        {"written over", [&] { EXPECT_TRUE(manager->WriteFile(uri, written)); }, false},
        {"fetched again from another URI",
         [&] {
             manager->AddFile(uri, other, String(""), false, false, true);
             ASSERT_TRUE(Pump([&] { return manager->GetFileStatus(uri) == 1.0f; }));
         },
         false},
        {"fetched again from its URI",
         [&] {
             manager->AddFile(uri, uri, String(""), false, false, true);
             ASSERT_TRUE(Pump([&] { return manager->GetFileStatus(uri) == 1.0f; }));
         },
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        manager->SetW3CValidation(true);
        manager->SetCurrentCacheGameEntry(String(""));
        manager->AddFile(uri, uri, String(""), false, false, true);
        ASSERT_TRUE(Pump([&] { return manager->GetFileStatus(uri) == 1.0f; }));
        // A later run's record finds the copy, taken as it is.
        manager->SetCurrentCacheGameEntry(String(""));
        manager->SetW3CValidation(false);
        ASSERT_EQ(manager->GetFileStatus(uri), 1.0f);
        const CacheFileEntry* entry = manager->GetCurrentCacheGameEntry()->GetFileEntry(uri);
        ASSERT_NE(entry, nullptr);
        EXPECT_TRUE(entry->IsServedBy(uri));
        EXPECT_FALSE(entry->IsServedBy(other));
        row.then();
        EXPECT_EQ(entry->IsServedBy(uri), row.servedByURI);
    }
}

TEST_F(CacheManagerTest, ACachedPackThatTheServerConfirmsIsKept) {
    const std::vector<uint8_t> pack = PackBytes("Data/a.txt", "first");
    TestSupport::TestHTTPServer server([&](const std::string&) {
        return TestSupport::TestHTTPServer::OK(std::string(pack.begin(), pack.end()), "ETag: \"v1\"\r\n");
    });
    const String uri(server.URL("/p.kvk").c_str());
    manager->AddFile(uri, uri, String(""), false);
    ASSERT_TRUE(Pump([&] { return manager->GetFileStatus(uri) == 1.0f; }));
    const std::vector<uint8_t> first = ReadBytes(manager->GetLocalPath(uri).GetBuffer());

    // A new record of the same folder finds the file; validation asks the server, whose answer confirms it.
    manager->SetCurrentCacheGameEntry(String(""));
    manager->AddFile(uri, uri, String(""), false);
    ASSERT_TRUE(Pump([&] { return manager->GetFileStatus(uri) == 1.0f; }));
    EXPECT_EQ(server.Requests().size(), 2u);
    EXPECT_EQ(ReadBytes(manager->GetLocalPath(uri).GetBuffer()), first);
    EXPECT_FALSE(manager->GetCurrentCacheGameEntry()->GetFileEntry(uri)->GetFlag(CacheEntry::kHeaderDirty));
}

// Two cache names never share a file, whatever their text: two names of one site whose halves' CRC-32s are one
// (the earlier file names were those two CRC-32s), drawn until found, keep files of their own. A file one name
// wrote is neither taken for the other name's nor replaced by its fetch, and a copy one name fetched is not
// confirmed for the other by an answer of the same length. Before, both names were one file: the other name
// read the written file as its own (no request made), and at a later run the other name's answer, of the same
// length, confirmed the first name's copy, whose bytes it then read.
TEST_F(CacheManagerTest, TwoNamesWhoseHalvesShareTheirCRCsKeepFilesOfTheirOwn) {
    // Each answer is the path it was asked for: two level names of one length give answers of one length.
    TestSupport::TestHTTPServer server(
        [](const std::string& request) {
            const size_t from = request.find(' ') + 1;
            return TestSupport::TestHTTPServer::OK(request.substr(from, request.find(' ', from) - from));
        },
        16);
    const auto uriOf = [&](const std::string& name) { return server.URL("/levels/" + name + ".xml"); };
    std::pair<std::string, std::string> pair = TestSupport::TwoNamesOfOneEarlierCRCName(uriOf, 132);
    ASSERT_FALSE(pair.first.empty()) << "no two names share their CRCs";
    pair = {uriOf(pair.first), uriOf(pair.second)};
    SCOPED_TRACE(pair.first + " and " + pair.second);
    const String a(pair.first.c_str()), b(pair.second.c_str());
    const std::string askedB = pair.second.substr(pair.second.find("/levels/"));
    EXPECT_NE(std::string(manager->GetLocalPath(a).GetBuffer()), manager->GetLocalPath(b).GetBuffer());

    // The first name written, the second fetched.
    Buffer written;
    written.AddData(7, "A's own");
    ASSERT_TRUE(manager->WriteFile(a, written));
    manager->AddFile(b, b, String(""), false);
    ASSERT_TRUE(Pump([&] { return manager->GetFileStatus(b) == 1.0f; }));
    EXPECT_EQ(StoredContent(manager->GetFilePath(b).GetBuffer()), askedB);
    EXPECT_EQ(ReadBytes(manager->GetFilePath(a).GetBuffer()), Bytes("SEC2A's own"));
    EXPECT_FLOAT_EQ(manager->GetFileStatus(a), 1.0f);

    // The first name fetched; at a later run the second.
    ASSERT_TRUE(CacheManager::RemoveFileCallback(a, manager.get()));
    ASSERT_TRUE(CacheManager::RemoveFileCallback(b, manager.get()));
    manager->AddFile(a, a, String(""), false);
    ASSERT_TRUE(Pump([&] { return manager->GetFileStatus(a) == 1.0f; }));
    manager->SetCurrentCacheGameEntry(String(""));
    manager->AddFile(b, b, String(""), false);
    ASSERT_TRUE(Pump([&] { return manager->GetFileStatus(b) == 1.0f; }));
    EXPECT_EQ(StoredContent(manager->GetFilePath(b).GetBuffer()), askedB);
    EXPECT_EQ(StoredContent(manager->GetFilePath(a).GetBuffer()), pair.first.substr(pair.first.find("/levels/")));
}

// A cached copy is confirmed only by an answer of the URI it came from, which its header names (the URI, or its
// digest when the URI does not fit beside the validators): the same URI, however it is spelled, keeps its copy
// when its answer repeats the copy's validators; another URI asked under the same name is fetched whole, whatever
// validators its answer repeats. Before, the other URI's answer with the same ETag (or, without one, the same
// length) confirmed the copy, and the name read the first URI's bytes.
TEST_F(CacheManagerTest, ACachedCopyIsConfirmedOnlyByAnAnswerOfTheURIItCameFrom) {
    // Every path answers with the same ETag; its bytes are how many times it was asked, and the first letter of
    // its last segment.
    std::mutex mutex;
    std::map<std::string, int> asked;
    TestSupport::TestHTTPServer server(
        [&](const std::string& request) {
            const size_t from = request.find(' ') + 1;
            const std::string path = request.substr(from, request.find(' ', from) - from);
            std::lock_guard<std::mutex> lock(mutex);
            const int count = ++asked[path];
            return TestSupport::TestHTTPServer::OK(std::to_string(count) + path[path.rfind('/') + 1],
                                                   "ETag: \"v1\"\r\n");
        },
        16);
    const std::string longQuery = "?" + std::string(300, 'q');
    struct Case {
        const char* what;
        std::string first, second;  // the URIs the name is fetched from, at one run and at the next
        std::string read;           // what the name holds after the second run
    };
    const std::vector<Case> cases = {
        {"the same URI", server.URL("/same/x"), server.URL("/same/x"), "1x"},
        {"the same URI spelled otherwise", server.URL("/spelled/x"), server.URL("/spelled/./x#f"), "1x"},
        {"the same long URI", server.URL("/long/x") + longQuery, server.URL("/long/x") + longQuery, "1x"},
        {"another URI", server.URL("/one/x"), server.URL("/two/y"), "1y"},
        {"another long URI", server.URL("/long/a") + longQuery, server.URL("/long/b") + longQuery, "1b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const String name((std::string("data/") + c.what).c_str());
        manager->SetCurrentCacheGameEntry(String(""));
        manager->AddFile(name, String(c.first.c_str()), String(""), false);
        ASSERT_TRUE(Pump([&] { return manager->GetFileStatus(name) == 1.0f; }));
        const std::string path = manager->GetLocalPath(name).GetBuffer();
        manager->SetCurrentCacheGameEntry(String(""));
        manager->AddFile(name, String(c.second.c_str()), String(""), false);
        ASSERT_TRUE(Pump([&] { return manager->GetFileStatus(name) == 1.0f; }));
        EXPECT_EQ(StoredContent(path), c.read);
        const std::vector<uint8_t> file = ReadBytes(path);
        ASSERT_GT(file.size(), 10u);
        EXPECT_LE(file[8] | (file[9] << 8), 254);
    }
    EXPECT_EQ(server.Requests().size(), 2 * cases.size());
}

TEST_F(CacheManagerTest, AFailedTransferReportsMinusTwoAndIsNotStartedAgain) {
    int requests = 0;
    TestSupport::TestHTTPServer server([&](const std::string&) {
        ++requests;
        return TestSupport::TestHTTPServer::Reply{"HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n"};
    });
    const String uri(server.URL("/missing.kvk").c_str());
    manager->AddFile(uri, uri, String(""), false);
    ASSERT_TRUE(Pump([&] { return manager->GetFileStatus(uri) == -2.0f; }));
    manager->AddFile(uri, uri, String(""), false);
    for (int i = 0; i < 20; ++i) network.Update();
    EXPECT_EQ(server.Requests().size(), 1u);
}

// The callbacks' data: the number of the entry's transfer under way.
void* TransferOf(const CacheEntry* entry) { return reinterpret_cast<void*>(static_cast<uintptr_t>(entry->GetTransfer())); }

TEST_F(CacheManagerTest, DownloadChunksAndStreamsFollowTheirRooms) {
    // A streamed transfer whose request the test delivers itself (the network never runs).
    manager->AddFile(String("movie.ogv"), String("http://127.0.0.1:1/movie.ogv"), String(""), true);
    CacheFileEntry* entry = manager->GetCurrentCacheGameEntry()->GetFileEntry(String("movie.ogv"));
    ASSERT_NE(entry, nullptr);
    ASSERT_EQ(entry->GetKind(), CacheEntry::kStream);
    ASSERT_NE(entry->GetTransfer(), 0u);
    std::vector<uint8_t> big(CacheManager::kChunkSize - 256, 7);
    EXPECT_EQ(CacheManager::FileDownloadCallback(big.data(), static_cast<int32_t>(big.size()), 0, false, "",
                                                 TransferOf(entry), manager.get()),
              static_cast<int32_t>(big.size()) + 3);
    std::vector<uint8_t> more(512, 8);
    CacheManager::FileDownloadCallback(more.data(), 512, 0, false, "", TransferOf(entry), manager.get());
    ASSERT_EQ(entry->GetChunkCount(), 2u);
    EXPECT_EQ(entry->GetChunkAt(1)->GetAllocSize(), CacheManager::kChunkSize);

    // A content buffer with exactly 0x8000 bytes of room gets nothing; one more byte of room gets bytes.
    File file;
    Buffer& content = file.GetBuffer();
    content.Reserve(CacheManager::kChunkSize);
    content.SetDataSize(CacheManager::kChunkSize - 0x8000);
    String path("movie.ogv");
    float progress = 0.0f;
    uint32_t offset = 0, size = 0;
    ASSERT_TRUE(CacheManager::FileOpenCallback(&path, &file, &progress, &offset, &size, manager.get()));
    EXPECT_EQ(content.GetDataSize(), CacheManager::kChunkSize - 0x8000);
    content.SetDataSize(CacheManager::kChunkSize - 0x8001);
    ASSERT_TRUE(CacheManager::FileOpenCallback(&path, &file, &progress, &offset, &size, manager.get()));
    EXPECT_EQ(content.GetDataSize(), CacheManager::kChunkSize);
}

TEST_F(CacheManagerTest, OpenHookFindsEntriesBySuffixUntilRemoved) {
    Buffer bytes;
    bytes.AddData(4, "data");
    ASSERT_TRUE(manager->WriteFile(String("b/c.xml"), bytes));
    String path("a/b/c.xml");
    float progress = 1.0f;
    uint32_t offset = 0, size = 0;
    ASSERT_TRUE(CacheManager::FileOpenCallback(&path, nullptr, &progress, &offset, &size, manager.get()));
    EXPECT_EQ(offset, 4u);
    EXPECT_STREQ(path.GetBuffer(), manager->GetLocalPath(String("b/c.xml")).GetBuffer());

    // Through File: the hook names the cache file, read past its magic.
    File file;
    ASSERT_TRUE(file.OpenForRead("b/c.xml", true, "", false));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.GetBuffer().GetData()), file.GetBuffer().GetDataSize()),
              "data");
    file.Close();

    EXPECT_TRUE(CacheManager::RemoveFileCallback(String("b/c.xml"), manager.get()));
    EXPECT_FALSE(std::filesystem::exists(manager->GetLocalPath(String("b/c.xml")).GetBuffer()));
    path = "b/c.xml";
    offset = 0;
    EXPECT_FALSE(CacheManager::FileOpenCallback(&path, nullptr, &progress, &offset, &size, manager.get()));
    EXPECT_FLOAT_EQ(manager->GetFileStatus(String("b/c.xml")), -1.0f);
}

TEST_F(CacheManagerTest, ATransferOutlivingItsApplicationTouchesNothing) {
    manager->AddFile(String("late.xml"), String("http://127.0.0.1:1/late.xml"), String(""), false);
    CacheFileEntry* entry = manager->GetCurrentCacheGameEntry()->GetFileEntry(String("late.xml"));
    ASSERT_NE(entry, nullptr);
    void* transfer = TransferOf(entry);
    manager->SetApplication(String("http://example/other.kvk"));
    // The entry was freed with its application: the callback ends the request without using it.
    const uint8_t data[3] = {1, 2, 3};
    EXPECT_EQ(CacheManager::FileDownloadCallback(data, 3, 3, true, "", transfer, manager.get()), 0);
}

// Names too long for a content file's header (with its validators, at most 239 bytes of text) are
// recorded by their short file name: the file is fetched once and read from the cache from then on.
TEST_F(CacheManagerTest, ALongNameIsFetchedOnceAndThenReadFromTheCache) {
    const std::vector<uint8_t> body = FileTesting::Pattern(5000, 3);
    TestSupport::TestHTTPServer server([&](const std::string&) {
        return TestSupport::TestHTTPServer::OK(std::string(body.begin(), body.end()),
                                               "ETag: \"v1\"\r\nLast-Modified: Mon, 01 Jan 2024 10:00:00 GMT\r\n");
    });
    for (const size_t length : {200u, 250u, 300u, 1000u}) {
        SCOPED_TRACE(length);
        const std::string name = "data/" + std::string(length - 9, 'n') + ".bin";
        const String key(name.c_str());
        manager->SetCurrentCacheGameEntry(String(""));
        manager->AddFile(key, String(server.URL("/long.bin").c_str()), String(""), false);
        ASSERT_TRUE(Pump([&] { return manager->GetFileStatus(key) == 1.0f; }));
        const std::vector<uint8_t> file = ReadBytes(manager->GetLocalPath(key).GetBuffer());
        ASSERT_GT(file.size(), 10u);
        const size_t header = file[8] | (file[9] << 8);
        EXPECT_LE(header, 254u);
        EXPECT_EQ(std::vector<uint8_t>(file.begin() + static_cast<std::ptrdiff_t>(header), file.end()), body);

        // A new run of the application: the cached copy is used without asking the server.
        const size_t requests = server.Requests().size();
        manager->SetW3CValidation(false);
        manager->SetCurrentCacheGameEntry(String(""));
        manager->AddFile(key, String(server.URL("/long.bin").c_str()), String(""), false);
        EXPECT_TRUE(manager->GetCurrentCacheGameEntry()->GetFileEntry(key)->IsProcessed());
        ASSERT_TRUE(Pump([&] { return manager->GetFileStatus(key) == 1.0f; }));
        EXPECT_EQ(server.Requests().size(), requests);
        manager->SetW3CValidation(true);
    }
    EXPECT_EQ(server.Requests().size(), 4u);
}

// With validation off (the HTTP channel option 0) a cached file that is not ready yet (its preload,
// queued when the entry is made, has not come in) is fetched again over the old one: whatever day the old
// header carries, the download ends as a whole content file of the new bytes, under a header that
// describes them, and the game reads the new bytes.
TEST_F(CacheManagerTest, ADownloadOverACachedFileEndsWholeWithValidationOff) {
    const std::vector<uint8_t> body = FileTesting::Pattern(3000, 5);
    TestSupport::TestHTTPServer server([&](const std::string&) {
        return TestSupport::TestHTTPServer::OK(std::string(body.begin(), body.end()), "ETag: \"v2\"\r\n");
    });
    struct Stamp {
        const char* what;
        uint32_t day;
    };
    const uint32_t today = 100;
    for (const Stamp& stamp : std::vector<Stamp>{{"old header stamped today", today},
                                                 {"old header stamped the day before", today - 1}}) {
        SCOPED_TRACE(stamp.what);
        manager->SetToday(today);
        manager->SetApplication(String("http://example/game.kvk"));
        manager->SetW3CValidation(false);
        const String key("data/level.xml");
        const std::string path = manager->GetLocalPath(key).GetBuffer();
        WriteBytes(path, ContentFile(stamp.day, "data/level.xml", "", " \"v1\"", " 3", "old"));

        const size_t requests = server.Requests().size();
        manager->AddFile(key, String(server.URL("/level.xml").c_str()), String(""), false);
        CacheFileEntry* entry = manager->GetCurrentCacheGameEntry()->GetFileEntry(key);
        ASSERT_NE(entry, nullptr);
        EXPECT_TRUE(entry->GetFlag(CacheEntry::kPreloadQueued));
        ASSERT_TRUE(Pump([&] {
            const float status = manager->GetFileStatus(key);
            return status == 1.0f || status == -2.0f;
        }));
        EXPECT_EQ(server.Requests().size(), requests + 1);
        EXPECT_FLOAT_EQ(manager->GetFileStatus(key), 1.0f);
        EXPECT_STREQ(entry->GetFailure().GetBuffer(), "");

        const std::vector<uint8_t> file = ReadBytes(path);
        ASSERT_GT(file.size(), 10u);
        const size_t header = file[8] | (file[9] << 8);
        EXPECT_EQ(manager->GetFileHeaderSize(key), header);
        EXPECT_EQ(std::vector<uint8_t>(file.begin() + static_cast<std::ptrdiff_t>(header), file.end()), body);
        EXPECT_FALSE(std::filesystem::exists(path + ".part"));
        CacheFileEntry reread;
        reread.SetFriendlyName(key);
        EXPECT_TRUE(reread.ReadHeader(String(path.c_str())));
        EXPECT_STREQ(reread.GetETag().GetBuffer(), " \"v2\"");

        File reader;
        ASSERT_TRUE(reader.OpenForRead("data/level.xml", true, "", false));
        EXPECT_EQ(std::vector<uint8_t>(reader.GetBuffer().GetData(),
                                       reader.GetBuffer().GetData() + reader.GetBuffer().GetDataSize()),
                  body);
        // The engine reads the new file into its memory after it is complete: the next case begins with
        // nothing queued for it.
        ASSERT_TRUE(Pump([&] { return manager->GetFileStatus(key) == 1.0f && entry->GetFlag(CacheEntry::kLoaded); }));
    }
}

// Every block that a fetch of a file over the complete copy of an earlier run asks the heap for (its entry, its
// names, the first bytes that arrive and the ".part" file they go to), refused in turn, alone and with every
// later one: the server's new version is stored whole and reads 1; a fetch that breaks off reads -2 and the
// earlier copy stays byte for byte, nothing beside it; or the run ends for want of memory (a block of the
// engine's own refused again once the reserve went), the earlier copy as it was. The answer is delivered by the
// test itself (the network never runs), so that every run asks for the same blocks. Before, a ".part" whose
// append was refused made the download write over the complete copy, which the broken fetch then deleted, and
// a ".kvk" or "temp/" text that was refused made the file a pack or a temporary one: the new version was never
// stored, and the status read 1 over the old copy.
TEST_F(CacheManagerTest, EveryBlockOfAFetchOverAnEarlierCopyRefusedInTurnStoresTheNewOneOrKeepsTheCopy) {
    const uint32_t today = 100;
    const String key("data/level.xml");
    const std::vector<uint8_t> body = FileTesting::Pattern(3000, 9);
    const std::string newer(body.begin(), body.end());
    const std::string header = "HTTP/1.0 200 OK\r\nETag: \"v2\"\r\nContent-Length: 3000\r\n\r\n";
    for (const bool whole : {true, false}) {
        SCOPED_TRACE(whole ? "the new version" : "a fetch that breaks off");
        std::string path;
        std::vector<uint8_t> earlier;
        const auto fresh = [&] {
            manager->SetToday(today);
            manager->SetCurrentCacheGameEntry(String(""));
            path = manager->GetLocalPath(key).GetBuffer();
            earlier = ContentFile(today - 1, "data/level.xml", "", " \"v1\"", " 5", "older");
            WriteBytes(path, earlier);
            std::filesystem::remove(path + ".part");
        };
        // The fetch (never served: the test delivers its answer as the network would) and its answer: the first
        // half, then the rest or the failure of the connection. Bytes that the cache holds back (-16, no room
        // for them) are delivered again later, as the network does: after the refusals, at the latest.
        struct Piece {
            const uint8_t* data;
            int32_t size;
            bool done;
            const char* header;
        };
        const std::vector<Piece> pieces = {
            {body.data(), 1500, false, header.c_str()},
            whole ? Piece{body.data() + 1500, 1500, true, ""} : Piece{nullptr, -2, true, ""}};
        size_t next = 0;
        const auto deliver = [&](bool once) {
            CacheFileEntry* entry = manager->GetCurrentCacheGameEntry()->GetFileEntry(key);
            for (int tries = 0; entry && next < pieces.size() && tries < 100; ++tries) {
                const Piece& piece = pieces[next];
                const int32_t taken = CacheManager::FileDownloadCallback(
                    piece.data, piece.size, piece.size < 0 ? 0 : 3000, piece.done, piece.header, TransferOf(entry),
                    manager.get());
                if (taken == -16) {
                    if (once) return;
                    Kernel::GetInstance()->GetFileManager()->Update();
                    continue;
                }
                next = taken <= 0 ? pieces.size() : next + 1;
            }
        };
        const auto fetch = [&] {
            next = 0;
            manager->AddFile(key, String("http://127.0.0.1:1/level.xml"), String(""), false);
            deliver(true);
        };
        const auto settled = [&] {
            deliver(false);
            return TestSupport::PumpUntil(
                [&] {
                    const float status = manager->GetFileStatus(key);
                    CacheFileEntry* entry = manager->GetCurrentCacheGameEntry()->GetFileEntry(key);
                    return (status == 1.0f || status == -2.0f) && entry && !entry->IsWriting();
                },
                [&] { Kernel::GetInstance()->GetFileManager()->Update(); });
        };
        fresh();
        const uint32_t blocks = TestSupport::WithHeapRefusal(0, false, fetch);
        ASSERT_TRUE(settled());
        ASSERT_EQ(manager->GetFileStatus(key), whole ? 1.0f : -2.0f);
        if (whole) {
            ASSERT_TRUE(StoredContent(path) == newer);
        } else {
            ASSERT_EQ(ReadBytes(path), earlier);
        }
        ASSERT_GT(blocks, 0u);
        for (uint32_t refused = 1; refused <= blocks; ++refused) {
            for (const bool later : {false, true}) {
                // A block of the engine's own refused alone comes once the reserve went: that run is the whole one.
                if (!later && !TestSupport::RefusedAloneTells(refused)) continue;
                SCOPED_TRACE("block " + std::to_string(refused) + (later ? " and every later one" : " alone"));
                fresh();
                std::vector<uint8_t> atEnd;
                TestSupport::WithHeapRefusal(refused, later, fetch, [&] { atEnd = ReadBytes(path); });
                EXPECT_TRUE(settled());
                if (TestSupport::RunEnded()) {
                    EXPECT_TRUE(TestSupport::EndedAsTheProgramEnds()) << TestSupport::DescribeEnd();
                    EXPECT_EQ(atEnd, earlier) << "the earlier copy changed before the run ended";
                    continue;
                }
                const float status = manager->GetFileStatus(key);
                if (whole && status == 1.0f) {
                    EXPECT_TRUE(StoredContent(path) == newer) << "a status of 1 over another file";
                } else {
                    EXPECT_EQ(status, -2.0f);
                    EXPECT_EQ(ReadBytes(path), earlier) << "the earlier copy lost";
                }
                EXPECT_FALSE(std::filesystem::exists(path + ".part"));
            }
        }
    }
}

// A cache file written or fetched over an older one replaces it whole or not at all: every fault leaves
// the older file byte for byte, the new one arrives once the fault is gone.
TEST_F(CacheManagerTest, FaultedWritesKeepTheOlderCacheFiles) {
    const std::vector<uint8_t> older = PackBytes("Data/a.txt", "first version");
    const std::vector<uint8_t> noise = FileTesting::Pattern(40000, 8);  // does not compress
    const std::vector<uint8_t> newer = PackBytes("Data/a.txt", std::string(noise.begin(), noise.end()));
    std::mutex mutex;
    std::string served(older.begin(), older.end());
    std::string etag = "\"v1\"";
    TestSupport::TestHTTPServer server(
        [&](const std::string&) {
            std::lock_guard<std::mutex> lock(mutex);
            return TestSupport::TestHTTPServer::OK(served, "ETag: " + etag + "\r\n");
        },
        32);
    const String uri(server.URL("/p.kvk").c_str());
    Buffer written;
    written.AddData(static_cast<uint32_t>(newer.size()), newer.data());
    struct Writer {
        const char* what;
        String name;
        std::function<void()> write;  // over the older file
        std::function<bool()> failed;
    };
    const std::vector<Writer> writers = {
        {"a file written through the cache", String("w.kvk"),
         [&] { EXPECT_FALSE(manager->WriteFile(String("w.kvk"), written)); }, [] { return true; }},
        {"a pack fetched again", uri,
         [&] { manager->AddFile(uri, uri, String(""), false); },
         [&] { return Pump([&] { return manager->GetFileStatus(uri) == -2.0f; }); }},
    };
    for (const Writer& w : writers) {
        for (const TestSupport::WriteFault::Kind kind : TestSupport::WriteFault::All()) {
            SCOPED_TRACE(std::string(w.what) + ", " + TestSupport::WriteFault::Name(kind));
            {
                std::lock_guard<std::mutex> lock(mutex);
                served.assign(older.begin(), older.end());
                etag = "\"v1\"";
            }
            manager->SetCurrentCacheGameEntry(String(""));
            Buffer first;
            first.AddData(static_cast<uint32_t>(older.size()), older.data());
            if (w.name == uri) {
                FileUtils::DeleteFile(manager->GetLocalPath(uri));
                manager->AddFile(uri, uri, String(""), false);
                ASSERT_TRUE(Pump([&] { return manager->GetFileStatus(uri) == 1.0f; }));
            } else {
                ASSERT_TRUE(manager->WriteFile(w.name, first));
            }
            const std::string path = manager->GetLocalPath(w.name).GetBuffer();
            const std::vector<uint8_t> before = ReadBytes(path);
            {
                std::lock_guard<std::mutex> lock(mutex);
                served.assign(newer.begin(), newer.end());
                etag = "\"v2\"";
            }
            manager->SetCurrentCacheGameEntry(String(""));
            {
                TestSupport::WriteFault fault(kind, manager->GetCacheFolder().GetBuffer(), 1000);
                if (!fault.Active()) GTEST_SKIP() << TestSupport::WriteFault::Name(kind) << " cannot be made here";
                w.write();
                EXPECT_TRUE(w.failed());
            }
            EXPECT_EQ(ReadBytes(path), before);
            EXPECT_FALSE(std::filesystem::exists(path + ".part"));
            EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
            if (w.name == uri) {
                EXPECT_EQ(std::string(manager->GetCurrentCacheGameEntry()->GetFileEntry(uri)->GetFailure().GetBuffer()),
                          "could not be stored in the cache: " + WriteFaultReason(kind));
            }
            // Without the fault the new version takes the older one's place.
            manager->SetCurrentCacheGameEntry(String(""));
            if (w.name == uri) {
                manager->AddFile(uri, uri, String(""), false);
                ASSERT_TRUE(Pump([&] { return manager->GetFileStatus(uri) == 1.0f; }));
                const std::vector<uint8_t> file = ReadBytes(path);
                ASSERT_GT(file.size(), newer.size());
                EXPECT_EQ(std::vector<uint8_t>(file.end() - static_cast<std::ptrdiff_t>(newer.size()), file.end()), newer);
            } else {
                ASSERT_TRUE(manager->WriteFile(w.name, written));
                EXPECT_EQ(ReadBytes(path).size(), newer.size() + 4);
            }
        }
    }
}

}  // namespace

namespace {

// A download past its limit (a pack's, or any other file's) ends with status -2 and the reason, its
// memory freed, and nothing of it left in the cache that a later run could take for the file.
TEST_F(CacheManagerTest, AnEndlessDownloadEndsAtItsLimitAndLeavesNothingInTheCache) {
    manager->SetSizeLimits(3u << 20, 2u << 20);
    struct Case {
        const char* name;  // the cache name ("" for a pack: its URI)
        const char* path;
        std::string header;
        const char* reason;
    };
    const std::string unknown = "HTTP/1.0 200 OK\r\n\r\n";
    const std::string huge = "HTTP/1.0 200 OK\r\nContent-Length: 4294967295\r\n\r\n";
    const std::vector<Case> cases = {
        {"", "/endless.kvk", unknown, "the answer is larger than 3 MiB"},
        {"", "/endless.kvk", huge, "the answer is larger than 3 MiB"},
        {"", "/endless.kvk?key=1", unknown, "the answer is larger than 3 MiB"},
        {"c1.xml", "/c1.xml", unknown, "the answer is larger than 2 MiB"},
        {"c1.xml", "/c1.xml", huge, "the answer is larger than 2 MiB"},
        {"temp/c1.xml", "/c1.xml", unknown, "the answer is larger than 2 MiB"},
        {"movie.ogv", "/movie.ogv", unknown, "the answer is larger than 2 MiB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(*c.name ? c.name : "a pack") + ", " + c.path + ", " + c.header.substr(17, 20));
        TestSupport::LoopbackServer server(
            [&](TestSupport::LoopbackConnection& connection) { connection.AnswerForEver(c.header); }, 1);
        const String uri(("http://127.0.0.1:" + std::to_string(server.Port()) + c.path).c_str());
        const String key = *c.name ? String(c.name) : uri;
        manager->SetCurrentCacheGameEntry(String(""));
        manager->AddFile(key, uri, String(""), std::string(c.name) == "movie.ogv");
        ASSERT_TRUE(Pump([&] { return manager->GetFileStatus(key) == -2.0f; }));
        CacheFileEntry* entry = manager->GetCurrentCacheGameEntry()->GetFileEntry(key);
        ASSERT_NE(entry, nullptr);
        EXPECT_STREQ(entry->GetFailure().GetBuffer(), c.reason);
        EXPECT_EQ(entry->GetPendingBytes(), 0u);
        EXPECT_TRUE(Pump([&] { return FilesUnder(Root()).empty(); })) << FilesUnder(Root()).front();
        server.Stop();
    }
}

// A download is done (1) only with the body the server sent, whole: a reset in the middle of it fails it
// (-2) with or without a Content-Length, and so does an answer that does not begin with a status line;
// neither leaves anything in the cache. An answer whose header lines end in LF alone is stored whole,
// whatever its body holds.
TEST_F(CacheManagerTest, ADownloadIsDoneOnlyWithTheWholeBodyTheServerSent) {
    struct Case {
        const char* what;
        std::string header;
        bool reset;  // else closed in order
        float status;
        const char* reason;
    };
    const std::vector<uint8_t> pattern = FileTesting::Pattern(100000, 11);
    const std::string body = "first\r\n\r\n" + std::string(pattern.begin(), pattern.end());
    const std::vector<Case> cases = {
        {"no length, reset", "HTTP/1.0 200 OK\r\n\r\n", true, -2.0f, "the connection broke before the whole answer"},
        {"a length, reset", "HTTP/1.0 200 OK\r\nContent-Length: 200000\r\n\r\n", true, -2.0f,
         "the connection broke before the whole answer"},
        {"no status line", "<p>200 OK</p>\n\n", false, -2.0f, "the answer does not begin with an HTTP status line"},
        {"header lines ended by LF alone", "HTTP/1.0 200 OK\nContent-Type: text/plain\n\n", false, 1.0f, ""},
        {"no length, closed", "HTTP/1.0 200 OK\r\n\r\n", false, 1.0f, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestSupport::LoopbackServer server([&](TestSupport::LoopbackConnection& connection) {
            connection.ReadHTTPRequest();
            connection.Write(c.header + body);
            if (c.reset) connection.Reset();
            else connection.Close();
        });
        const String key(("data/" + std::to_string(&c - cases.data()) + ".bin").c_str());
        const String uri(("http://127.0.0.1:" + std::to_string(server.Port()) + "/file.bin").c_str());
        manager->AddFile(key, uri, String(""), false);
        ASSERT_TRUE(Pump([&] {
            const float status = manager->GetFileStatus(key);
            return status == 1.0f || status == -2.0f;
        }));
        EXPECT_FLOAT_EQ(manager->GetFileStatus(key), c.status);
        CacheFileEntry* entry = manager->GetCurrentCacheGameEntry()->GetFileEntry(key);
        ASSERT_NE(entry, nullptr);
        EXPECT_STREQ(entry->GetFailure().GetBuffer(), c.reason);
        const std::string path = manager->GetLocalPath(key).GetBuffer();
        if (c.status == 1.0f) {
            const std::string stored = StoredContent(path);
            EXPECT_TRUE(stored == body) << stored.size() << " bytes stored, " << stored.substr(0, 12);
        } else {
            EXPECT_TRUE(PumpUntilNothingAt(path));
        }
        server.Stop();
    }
}

// However fast the server sends, a download holds at most a few megabytes in memory while its file is
// written: with the file writer held up, the entry's chunks stop growing and the server waits; once the
// writer goes on, the file arrives whole.
TEST_F(CacheManagerTest, ADownloadHoldsAFewMegabytesInMemoryWhileItsFileIsWritten) {
    const std::vector<uint8_t> body = FileTesting::Pattern(16u << 20, 9);
    TestSupport::TestHTTPServer server(
        [&](const std::string&) { return TestSupport::TestHTTPServer::OK(std::string(body.begin(), body.end())); },
        1);
    const String key("level.bin");
    manager->AddFile(key, String(server.URL("/level.bin").c_str()), String(""), false);
    CacheFileEntry* entry = manager->GetCurrentCacheGameEntry()->GetFileEntry(key);
    ASSERT_NE(entry, nullptr);
    // Only the network moves: what the file writer finishes is never taken back, so it writes no more.
    uint32_t largest = 0;
    auto networkOnly = [&] {
        network.Update();
        largest = std::max(largest, entry->GetPendingBytes());
    };
    ASSERT_TRUE(TestSupport::PumpUntil([&] { return largest >= CacheManager::kMaxPendingBytes; }, networkOnly));
    for (int i = 0; i < 200; ++i) {
        networkOnly();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const uint32_t bound =
        CacheManager::kMaxPendingBytes + HTTPRequest::kReadAheadBytes + NetworkRequestInput::kMaxRead;
    EXPECT_LE(largest, bound);
    EXPECT_LT(entry->GetReceived(), static_cast<int32_t>(body.size()));
    ASSERT_TRUE(Pump([&] {
        largest = std::max(largest, entry->GetPendingBytes());
        return manager->GetFileStatus(key) == 1.0f;
    }));
    EXPECT_LE(largest, bound);
    const std::vector<uint8_t> file = ReadBytes(manager->GetLocalPath(key).GetBuffer());
    ASSERT_GT(file.size(), body.size());
    EXPECT_TRUE(std::equal(body.begin(), body.end(), file.end() - static_cast<std::ptrdiff_t>(body.size())));
    EXPECT_EQ(FilesUnder(Root()).size(), 1u);
}

// A pack fetched into a cache that cannot store it (a folder that cannot be written, a full disk, a write
// that stops halfway) has failed: status -2, the reason says it could not be stored with the system's
// reason, one line says so, and no part of it stays in the cache.
TEST_F(CacheManagerTest, APackThatCannotBeStoredFailsWithTheSystemsReason) {
    const std::vector<uint8_t> noise = FileTesting::Pattern(200000, 4);
    const std::vector<uint8_t> pack = PackBytes("Data/a.txt", std::string(noise.begin(), noise.end()));
    TestSupport::TestHTTPServer server(
        [&](const std::string&) { return TestSupport::TestHTTPServer::OK(std::string(pack.begin(), pack.end())); }, 8);
    for (const TestSupport::WriteFault::Kind kind : TestSupport::WriteFault::All()) {
        SCOPED_TRACE(TestSupport::WriteFault::Name(kind));
        const String uri(server.URL(std::string("/p") + std::to_string(kind) + ".kvk?session=secret").c_str());
        manager->SetCurrentCacheGameEntry(String(""));
        ASSERT_TRUE(FileUtils::CreateDirectory(String(Root().c_str())));
        TestSupport::LogCapture log;
        {
            TestSupport::WriteFault fault(kind, Root(), 1000);
            if (!fault.Active()) GTEST_SKIP() << TestSupport::WriteFault::Name(kind) << " cannot be made here";
            manager->AddFile(uri, uri, String(""), false);
            ASSERT_TRUE(Pump([&] {
                const float status = manager->GetFileStatus(uri);
                return status == -2.0f || status == 1.0f;
            }));
            EXPECT_FLOAT_EQ(manager->GetFileStatus(uri), -2.0f);
        }
        const std::string failure = "could not be stored in the cache: " + WriteFaultReason(kind);
        EXPECT_STREQ(manager->GetCurrentCacheGameEntry()->GetFileEntry(uri)->GetFailure().GetBuffer(), failure.c_str());
        const std::string named = HTTPRequest::URLForLog(uri).GetBuffer();
        EXPECT_EQ(log.Count('E', named + " " + failure), 1u);
        for (const auto& line : log.Lines()) EXPECT_EQ(line.text.find("secret"), std::string::npos) << line.text;
        EXPECT_EQ(FilesUnder(Root()), std::vector<std::string>{});
    }
}

}  // namespace

namespace {

// A download is stored only from an answer whose status line says 200, whatever its reason text: "200 OK"
// elsewhere in an error's header (a redirect's Location, a proxy's note) never puts the error page in the
// cache in place of the file.
TEST_F(CacheManagerTest, AnErrorAnswerIsNeverStoredAsTheFile) {
    struct Case {
        const char* what;
        std::string header;
        float status;
        const char* reason;
    };
    const std::string page = "<html>not the file</html>";
    const std::string length = "Content-Length: " + std::to_string(page.size()) + "\r\n\r\n";
    const std::vector<Case> cases = {
        {"a redirect whose Location holds 200 OK", "HTTP/1.1 302 Found\r\nLocation: /200 OK\r\n" + length, -2.0f,
         "the server answered 302 Found"},
        {"an error whose proxy saw 200 OK upstream",
         "HTTP/1.1 500 Internal Server Error\r\nX-Upstream-Status: 200 OK\r\n" + length, -2.0f,
         "the server answered 500 Internal Server Error"},
        {"200 with another reason", "HTTP/1.1 200 Okay\r\n" + length, 1.0f, ""},
        {"200 with an empty reason", "HTTP/1.1 200 \r\n" + length, 1.0f, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestSupport::TestHTTPServer server(
            [&](const std::string&) { return TestSupport::TestHTTPServer::Reply{c.header + page}; });
        const String key(("data/" + std::to_string(&c - cases.data()) + ".html").c_str());
        manager->AddFile(key, String(server.URL("/file.html").c_str()), String(""), false);
        ASSERT_TRUE(Pump([&] {
            const float status = manager->GetFileStatus(key);
            return status == 1.0f || status == -2.0f;
        }));
        EXPECT_FLOAT_EQ(manager->GetFileStatus(key), c.status);
        EXPECT_STREQ(manager->GetCurrentCacheGameEntry()->GetFileEntry(key)->GetFailure().GetBuffer(), c.reason);
        const std::string path = manager->GetLocalPath(key).GetBuffer();
        if (c.status == 1.0f) EXPECT_EQ(StoredContent(path), page);
        else EXPECT_TRUE(PumpUntilNothingAt(path));
        server.Stop();
    }
}

// An ETag or Last-Modified too long for a content file's header goes into it whole or not at all: the
// header stays readable, no text in it is cut, and at the next run the server's confirmation keeps the
// cached copy (checked on the validators kept). A Last-Modified left out cannot confirm the copy: it is
// fetched again, whole.
TEST_F(CacheManagerTest, ALongValidatorIsKeptWholeOrLeftOutOfTheCacheHeaderNeverCut) {
    struct Case {
        const char* what;
        std::string etag;
        std::string lastModified;
        bool etagKept;
        bool lastModifiedKept;
        bool confirmed;  // at the next run, else fetched again
    };
    const auto etag = [](size_t n) { return "\"" + std::string(n - 2, 'e') + "\""; };
    const std::string date = "Mon, 01 Jan 2024 10:00:00 GMT";
    const std::vector<Case> cases = {
        {"an ETag of 100 bytes", etag(100), date, true, true, true},
        {"an ETag of 200 bytes beside a date", etag(200), date, false, true, true},
        {"an ETag of 250 bytes", etag(250), date, false, true, true},
        {"an ETag of 300 bytes", etag(300), date, false, true, true},
        {"an ETag of 1000 bytes alone", etag(1000), "", false, true, true},
        {"a Last-Modified of 300 bytes", etag(4), std::string(300, 'm'), true, false, false},
    };
    const std::vector<uint8_t> first = FileTesting::Pattern(3000, 1);
    const std::vector<uint8_t> second = FileTesting::Pattern(3000, 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::atomic<int> answered{0};
        TestSupport::TestHTTPServer server([&](const std::string&) {
            // The same validators both times; other bytes the second time, so that a copy kept shows.
            const std::vector<uint8_t>& body = answered++ == 0 ? first : second;
            std::string fields = "ETag: " + c.etag + "\r\n";
            if (!c.lastModified.empty()) fields += "Last-Modified: " + c.lastModified + "\r\n";
            return TestSupport::TestHTTPServer::OK(std::string(body.begin(), body.end()), fields);
        });
        const String key(("data/" + std::to_string(&c - cases.data()) + ".bin").c_str());
        const String uri(server.URL("/file.bin").c_str());
        manager->SetCurrentCacheGameEntry(String(""));
        manager->AddFile(key, uri, String(""), false);
        ASSERT_TRUE(Pump([&] { return manager->GetFileStatus(key) == 1.0f; }));
        const std::string path = manager->GetLocalPath(key).GetBuffer();
        EXPECT_TRUE(StoredContent(path) == std::string(first.begin(), first.end()));
        CacheFileEntry reread;
        reread.SetFriendlyName(key);
        ASSERT_TRUE(reread.ReadHeader(String(path.c_str())));
        EXPECT_EQ(std::string(reread.GetETag().GetBuffer()), c.etagKept ? " " + c.etag : "");
        EXPECT_EQ(std::string(reread.GetLastModified().GetBuffer()),
                  c.lastModifiedKept && !c.lastModified.empty() ? " " + c.lastModified : "");
        EXPECT_STREQ(reread.GetContentLength().GetBuffer(), " 3000");

        // The next run asks the server, whose answer gives the same validators.
        manager->SetCurrentCacheGameEntry(String(""));
        manager->AddFile(key, uri, String(""), false);
        ASSERT_TRUE(Pump([&] { return manager->GetFileStatus(key) == 1.0f; }));
        EXPECT_EQ(answered.load(), 2);
        const std::vector<uint8_t>& expected = c.confirmed ? first : second;
        EXPECT_TRUE(StoredContent(path) == std::string(expected.begin(), expected.end()));
        server.Stop();
    }
}

// An answer without a length ends with an orderly close, or when the server has sent nothing for 5
// seconds: what came until then is taken as the whole answer, and a download so ended stays in the cache
// as done, however much of the file the server meant to send.
class CacheManagerClockTest : public CacheManagerTest {
protected:
    // Made before the fixture's kernel starts its threads.
    TestSupport::FakeClock clock{0, {1, 1}, TestSupport::FakeClock::SleepMode::Real};
};

TEST_F(CacheManagerClockTest, ALengthlessDownloadThatGoesSilentFor5SecondsIsDone) {
    const std::vector<uint8_t> pattern = FileTesting::Pattern(100000, 6);
    const std::string body(pattern.begin(), pattern.end());
    TestSupport::LoopbackServer server([&](TestSupport::LoopbackConnection& connection) {
        connection.ReadHTTPRequest();
        connection.Write("HTTP/1.0 200 OK\r\n\r\n" + body);
        // Silent, the connection kept open, until the test is done.
        while (!connection.Stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    const String key("data/silent.bin");
    manager->AddFile(key, String(("http://127.0.0.1:" + std::to_string(server.Port()) + "/silent.bin").c_str()),
                     String(""), false);
    CacheFileEntry* entry = manager->GetCurrentCacheGameEntry()->GetFileEntry(key);
    ASSERT_NE(entry, nullptr);
    // Every byte arrives before time moves, however slowly the server thread runs.
    ASSERT_TRUE(Pump([&] { return entry->GetReceived() == static_cast<int32_t>(body.size()); }));
    EXPECT_FLOAT_EQ(manager->GetFileStatus(key), 0.0f);
    ASSERT_TRUE(Pump([&] {
        clock.AdvanceNanoseconds(250000000ull);
        const float status = manager->GetFileStatus(key);
        return status == 1.0f || status == -2.0f;
    }));
    EXPECT_FLOAT_EQ(manager->GetFileStatus(key), 1.0f);
    EXPECT_TRUE(StoredContent(manager->GetLocalPath(key).GetBuffer()) == body);
    server.Stop();
}

}  // namespace
