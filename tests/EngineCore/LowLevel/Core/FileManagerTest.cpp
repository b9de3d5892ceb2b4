// The file manager with its worker thread running (started by the kernel, stopped and waited for at the
// end of every test by KernelScope), and every reader of the engine's files against calls that fail.
#include "EngineCore/LowLevel/Core/FileManager.h"

#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/PakFile.h"
#include "support/FakeClock.h"
#include "support/FileTesting.h"
#include "support/LogCapture.h"
#include "support/WriteFaults.h"
#include "tools/PackWriter/PackWriter.h"

#include <cerrno>
#include <functional>
#include <optional>

using namespace EngineCore;
using namespace FileTesting;

namespace {

std::vector<uint8_t> Out(const Buffer& b) { return std::vector<uint8_t>(b.GetData(), b.GetData() + b.GetDataSize()); }

// Opens a pack and registers it as the client does (the file manager destroys it, or the caller with
// Memory::Free).
PakFile* RegisterPack(FileManager& files, const std::string& path, const char* friendlyName = "") {
    PakFile* pack = nullptr;
    if (!Memory::Alloc(pack, true, __FILE__, __LINE__, MemoryTag::None)) return nullptr;
    EXPECT_TRUE(pack->Open(String(path.c_str()), 0, nullptr, String(), 0));
    files.AddPakFile(pack);
    pack->SetDirectoryEnabled(true);
    if (*friendlyName) pack->SetFriendlyName(String(friendlyName));
    return pack;
}

// Writes the pack that the writer makes, and registers it.
PakFile* RegisterPack(FileManager& files, const std::string& path, const PackTools::PackWriter& writer,
                      const char* friendlyName = "") {
    std::string error;
    EXPECT_TRUE(writer.WriteToFile(path, &error)) << error;
    return RegisterPack(files, path, friendlyName);
}

// Takes every byte of a streaming file as a consumer does, until the FileManager is done with it; the
// frames between the takes top up what the open hook serves.
std::vector<uint8_t> Consume(File& file) {
    std::vector<uint8_t> got;
    for (int pass = 0; pass < 100000; ++pass) {
        file.Lock(true);
        Buffer& b = file.GetBuffer();
        got.insert(got.end(), b.GetData(), b.GetData() + b.GetDataSize());
        b.RemoveLeft(b.GetDataSize());
        const bool more = file.IsStreaming();
        file.Lock(false);
        if (!more) break;
        Kernel::GetInstance()->GetFileManager()->Update();
        usleep(200);
    }
    return got;
}

std::string Name(int i) { return "cache/" + std::to_string(i); }

}  // namespace

TEST(FileManagerCache, IsFirstInFirstOutWithinItsCountAndBudget) {
    KernelScope kernel;
    FileManager& files = kernel.Files();
    const std::vector<uint8_t> small(10, 1);
    for (int i = 0; i < 64; ++i) ASSERT_TRUE(files.AddCachedFile(String(Name(i).c_str()), 10, small.data()));
    EXPECT_EQ(files.GetCachedFileCount(), 64u);
    EXPECT_EQ(files.GetCacheBudget(), 0x100000u - 640);
    // Reading does not make an entry younger; the 65th entry pushes out the oldest.
    File file;
    ASSERT_TRUE(files.ReadCachedFile(String(Name(0).c_str()), &file, 0, 0));
    ASSERT_TRUE(files.AddCachedFile(String(Name(64).c_str()), 10, small.data()));
    EXPECT_EQ(files.FindCachedFile(String(Name(0).c_str())), nullptr);
    EXPECT_NE(files.FindCachedFile(String(Name(1).c_str())), nullptr);
    EXPECT_EQ(files.GetCachedFileCount(), 64u);

    // A file that does not fit the remaining budget removes as many of the oldest as needed.
    const std::vector<uint8_t> big(0x80000, 2);
    ASSERT_TRUE(files.AddCachedFile(String("big1"), 0x80000, big.data()));
    ASSERT_TRUE(files.AddCachedFile(String("big2"), 0x80000, big.data()));
    EXPECT_EQ(files.GetCachedFileCount(), 2u);
    EXPECT_EQ(files.GetCacheBudget(), 0u);
    EXPECT_FALSE(files.AddCachedFile(String("too big"), 0x80001, big.data()));
    EXPECT_EQ(files.GetCachedFileCount(), 2u);
}

TEST(FileManagerCache, StoringANameAgainReplacesItsBytesAndKeepsItsAge) {
    KernelScope kernel;
    FileManager& files = kernel.Files();
    ASSERT_TRUE(files.AddCachedFile(String("a"), 3, "aaa"));
    ASSERT_TRUE(files.AddCachedFile(String("b"), 3, "bbb"));
    ASSERT_TRUE(files.AddCachedFile(String("a"), 5, "AAAAA"));
    EXPECT_EQ(files.GetCacheBudget(), 0x100000u - 8);
    File file;
    ASSERT_TRUE(files.ReadCachedFile(String("a"), &file, 1, 3));  // offset and limit
    EXPECT_EQ(Out(file.GetBuffer()), Bytes("AAA"));
    files.RemoveOldestCachedFile();  // "a" is still the oldest
    EXPECT_EQ(files.FindCachedFile(String("a")), nullptr);

    // Size 0 keeps the bytes; an invalidated entry is not served until it is stored again.
    ASSERT_TRUE(files.AddCachedFile(String("b"), 0, nullptr));
    EXPECT_EQ(files.InvalidateCachedFile(String("b")), files.FindCachedFile(String("b")));
    EXPECT_FALSE(files.ReadCachedFile(String("b"), &file, 0, 0));
    ASSERT_TRUE(files.AddCachedFile(String("b"), 0, nullptr));
    ASSERT_TRUE(files.ReadCachedFile(String("b"), &file, 0, 0));
    EXPECT_EQ(Out(file.GetBuffer()), Bytes("bbb"));
    EXPECT_EQ(files.InvalidateCachedFile(String("none")), nullptr);
}

TEST(FileManagerCache, ReplacingWithMoreBytesThanTheBudgetHoldsEvictsInsteadOfWrapping) {
    KernelScope kernel;
    FileManager& files = kernel.Files();
    const std::vector<uint8_t> big(0x80000, 3);
    ASSERT_TRUE(files.AddCachedFile(String("small"), 1, "s"));
    ASSERT_TRUE(files.AddCachedFile(String("x"), 0x7FFFF, big.data()));
    ASSERT_TRUE(files.AddCachedFile(String("y"), 0x80000, big.data()));
    EXPECT_EQ(files.GetCacheBudget(), 0u);
    ASSERT_TRUE(files.AddCachedFile(String("small"), 0x80000, big.data()));
    uint32_t held = 0;
    for (const char* name : {"small", "x", "y"}) {
        FileManager::FileEntry* e = files.FindCachedFile(String(name));
        if (e) held += e->data.GetDataSize();
    }
    EXPECT_EQ(files.GetCacheBudget() + held, 0x100000u);
    EXPECT_NE(files.FindCachedFile(String("small")), nullptr);
    EXPECT_EQ(files.FindCachedFile(String("small"))->data.GetDataSize(), 0x80000u);
}

TEST(FileManagerCache, RegisteringAPackEmptiesIt) {
    TempFolder dir;
    KernelScope kernel;
    FileManager& files = kernel.Files();
    ASSERT_TRUE(files.AddCachedFile(String("a"), 3, "aaa"));
    PackTools::PackWriter writer;
    writer.AddEntry("a", Bytes("packed"));
    RegisterPack(files, dir / "p.kvk", writer);
    EXPECT_EQ(files.GetCachedFileCount(), 0u);
    EXPECT_EQ(files.GetCacheBudget(), 0x100000u);
    files.RemoveAllPakFiles(false);  // does nothing
    File file;
    EXPECT_TRUE(file.OpenForRead("a", true, "", false));
    files.RemoveAllPakFiles(true);
    EXPECT_FALSE(file.OpenForRead("a", true, "", false));
}

TEST(FileManagerPreload, ReadsQueuedFilesIntoTheCacheOnTheWorker) {
    TempFolder dir;
    KernelScope kernel("/");  // absolute names map to pack entries without the leading "/"
    FileManager& again = kernel.Files();
    WriteBytes(dir / "small.bin", Pattern(70000, 1));
    WriteBytes(dir / "large.bin", Pattern(600000, 2));
    PackTools::PackWriter writer;
    writer.AddEntry((dir / "packed.bin").substr(1), Pattern(5000, 3));
    RegisterPack(again, dir / "p.kvk", writer);

    const std::string tooLong = dir / std::string(FileManager::kMaxPreloadNameLength, 'n');
    for (const std::string& name : {dir / "small.bin", dir / "large.bin", dir / "packed.bin", tooLong, dir / "none.bin"})
        EXPECT_TRUE(again.QueueFileForPreload(String(name.c_str())));
    EXPECT_TRUE(again.QueueFileForPreload(String((dir / "small.bin").c_str())));  // already queued
    ASSERT_TRUE(PumpUntil(again, [&] { return !again.IsFileQueuedForPreload(String((dir / "none.bin").c_str())); }));

    FileManager::FileEntry* small = again.FindCachedFile(String((dir / "small.bin").c_str()));
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(Out(small->data), Pattern(70000, 1));
    FileManager::FileEntry* packed = again.FindCachedFile(String((dir / "packed.bin").c_str()));
    ASSERT_NE(packed, nullptr);
    EXPECT_EQ(Out(packed->data), Pattern(5000, 3));
    // Too large, nowhere, or a name too long for the worker: recorded without data; opens go on to the disk.
    for (const std::string& name : {dir / "large.bin", dir / "none.bin", tooLong}) {
        FileManager::FileEntry* entry = again.FindCachedFile(String(name.c_str()));
        ASSERT_NE(entry, nullptr) << name;
        EXPECT_FALSE(entry->ready.load());
    }
    File file;
    ASSERT_TRUE(file.OpenForRead((dir / "large.bin").c_str(), true, "", false));
    EXPECT_EQ(file.GetBuffer().GetDataSize(), 600000u);
}

TEST(FileManagerPreload, AQueuedNameIsReadAtOnceAndTheIdleWorkerNeverSleepsOnATimer) {
    TempFolder dir;
    WriteBytes(dir / "a.bin", Pattern(3000, 4));
    // Made before the kernel starts its threads: it notes every timed sleep of a thread but this one.
    TestSupport::FakeClock clock;
    {
        KernelScope kernel;
        FileManager& files = kernel.Files();
        usleep(20000);  // the workers have started and found nothing to do
        const String name((dir / "a.bin").c_str());
        ASSERT_TRUE(files.QueueFileForPreload(name));
        ASSERT_TRUE(PumpUntil(files, [&] { return !files.IsFileQueuedForPreload(name); }));
        ASSERT_NE(files.FindCachedFile(name), nullptr);
        EXPECT_EQ(Out(files.FindCachedFile(name)->data), Pattern(3000, 4));
        // A write is taken up the same way.
        FileManager::FileEntry record;
        record.callerOwned = true;
        record.name = (dir / "b.bin").c_str();
        record.data.AddData(2, "ok");
        record.ready = true;
        ASSERT_TRUE(files.AddFileToWrite(&record));
        ASSERT_TRUE(PumpUntil(files, [&] { return record.done.load(); }));
        EXPECT_EQ(ReadBytes(dir / "b.bin"), Bytes("ok"));
    }
    // No worker of the kernel polled on a timer while it waited, nor to see the requests.
    EXPECT_EQ(clock.SleepsOfOtherThreads(), 0u);
}

TEST(FileManagerWrite, ManagerOwnedRecordsAreWrittenInQueueOrder) {
    TempFolder dir;
    KernelScope kernel;
    FileManager& files = kernel.Files();
    const String first((dir / "first.bin").c_str()), second((dir / "second.bin").c_str());
    ASSERT_TRUE(files.QueueFileForWrite(first));
    ASSERT_TRUE(files.QueueFileForWrite(second));
    EXPECT_TRUE(files.QueueFileForWrite(first));  // already queued
    FileManager::FileEntry* b = files.FindFileToWrite(second);
    ASSERT_NE(b, nullptr);
    b->data.AddData(3, "two");
    files.RecordReady(b);
    // A preload of a name waiting to be written waits for the write.
    ASSERT_TRUE(files.QueueFileForPreload(first));
    for (int i = 0; i < 50; ++i) {
        files.Update();
        usleep(500);
    }
    // The head record is not ready: nothing behind it is written, nothing is preloaded.
    EXPECT_FALSE(std::filesystem::exists(second.GetBuffer()));
    EXPECT_TRUE(files.IsFileQueuedForPreload(first));
    FileManager::FileEntry* a = files.FindFileToWrite(first);
    a->data.AddData(3, "one");
    a->append = 0;
    files.RecordReady(a);
    ASSERT_TRUE(PumpUntil(files, [&] { return !files.IsFileQueuedForWrite(second); }));
    EXPECT_EQ(ReadBytes(first.GetBuffer()), Bytes("one"));
    EXPECT_EQ(ReadBytes(second.GetBuffer()), Bytes("two"));
    ASSERT_TRUE(PumpUntil(files, [&] { return !files.IsFileQueuedForPreload(first); }));
    ASSERT_NE(files.FindCachedFile(first), nullptr);
    EXPECT_EQ(Out(files.FindCachedFile(first)->data), Bytes("one"));
}

TEST(FileManagerWrite, CallerOwnedRecordsComeBackDoneAndReportFailure) {
    TempFolder dir;
    LogRecorder log;
    FileManager::FileEntry kept;  // outlives the kernel: the FileManager never frees it
    {
        KernelScope kernel;
        FileManager& files = kernel.Files();
        FileManager::FileEntry record;
        EXPECT_FALSE(files.AddFileToWrite(&record));  // not caller-owned
        record.callerOwned = true;
        record.done = true;
        record.name = (dir / "log.txt").c_str();
        record.data.AddData(4, "abc\n");
        record.append = 1;
        record.ready = true;
        for (int round = 0; round < 2; ++round) {
            ASSERT_TRUE(files.AddFileToWrite(&record));
            EXPECT_FALSE(record.done.load());
            ASSERT_TRUE(PumpUntil(files, [&] { return record.done.load(); }));
            EXPECT_FALSE(record.failed);
        }
        EXPECT_EQ(ReadBytes(dir / "log.txt"), Bytes("abc\nabc\n"));

        const std::string lost = dir / "missing/x.bin";
        record.name = lost.c_str();
        ASSERT_TRUE(files.AddFileToWrite(&record));
        ASSERT_TRUE(PumpUntil(files, [&] { return record.done.load(); }));
        EXPECT_TRUE(record.failed);
        EXPECT_EQ(log.Count('E', 3, "Could not write file '" + lost + "'"), 1u);

        // Still queued at destruction, behind a record that is never ready.
        ASSERT_TRUE(files.QueueFileForWrite(String((dir / "never.bin").c_str())));
        kept.callerOwned = true;
        kept.done = true;
        kept.name = (dir / "kept.bin").c_str();
        ASSERT_TRUE(files.AddFileToWrite(&kept));
    }
    EXPECT_STREQ(kept.name.GetBuffer(), (dir / "kept.bin").c_str());
    EXPECT_FALSE(kept.done.load());
}

TEST(FileManagerStreaming, AStreamableEntryOf1Point5MiBArrivesWholeThroughWindows) {
    TempFolder dir;
    KernelScope kernel(dir.Path());
    const std::vector<uint8_t> movie = Pattern(0x180000, 7);
    PackTools::PackWriter writer;
    writer.AddEntry("Movies/intro.ogg", movie, true);
    writer.AddEntry("Games/A.gam", Bytes("<Game/>"));
    RegisterPack(kernel.Files(), dir / "p.kvk", writer);

    File file;
    ASSERT_TRUE(file.OpenForRead((dir / "Movies/intro.ogg").c_str(), true, "", false, nullptr, true));
    EXPECT_EQ(file.GetStreamFlags() & File::kSourcePack, File::kSourcePack);
    EXPECT_EQ(file.GetFileSize(), 0x180000u);
    // Opening again while it streams changes nothing.
    EXPECT_TRUE(file.OpenForRead((dir / "Movies/intro.ogg").c_str(), true, "", false, nullptr, true));
    EXPECT_EQ(Consume(file), movie);
    file.Close();
}

TEST(FileManagerStreaming, DiskFilesStreamUntilTheirEndAndAreNotCachedTruncated) {
    TempFolder dir;
    KernelScope kernel;
    struct Case {
        const char* name;
        size_t size;
        bool registers;
    } cases[] = {{"tiny.ogg", 100, false}, {"window.ogg", 0x80000, true}, {"long.ogg", 0x80000 * 2 + 12345, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> bytes = Pattern(c.size, static_cast<uint32_t>(c.size));
        WriteBytes(dir / c.name, bytes);
        File file;
        ASSERT_TRUE(file.OpenForRead((dir / c.name).c_str(), true, "", false, nullptr, true));
        EXPECT_EQ(file.IsStreaming(), c.registers);
        EXPECT_EQ(file.GetFileSize(), c.size);
        EXPECT_EQ(Consume(file), bytes);
        file.Close();
        // A later plain open gets the whole file, never the first window from the cache.
        ASSERT_TRUE(file.OpenForRead((dir / c.name).c_str(), true, "", false));
        EXPECT_EQ(file.GetBuffer().GetDataSize(), c.size);
    }
}

TEST(FileManagerStreaming, ClosingAStreamingFileWithdrawsIt) {
    TempFolder dir;
    KernelScope kernel;
    WriteBytes(dir / "m.ogg", Pattern(0x80000 * 3, 1));
    for (int i = 0; i < 20; ++i) {
        File file;
        ASSERT_TRUE(file.OpenForRead((dir / "m.ogg").c_str(), true, "", false, nullptr, true));
        file.Lock(true);
        file.GetBuffer().RemoveLeft(1000 * static_cast<uint32_t>(i + 1));
        file.Lock(false);
        usleep(100 * static_cast<uint32_t>(i % 4));
    }  // destroyed while the worker may be topping it up
}

TEST(FileManagerPacks, FriendlyNamesSelectThePackAndThePartOfTheName) {
    TempFolder dir;
    KernelScope kernel;
    FileManager& files = kernel.Files();
    PackTools::PackWriter p1, p2;
    p1.AddEntry("Movies/a.ogg", Bytes("from P1"));
    p1.AddEntry("Movies/b.ogg", Bytes("b from P1"));
    p2.AddEntry("Movies/b.ogg", Bytes("b from P2"));
    RegisterPack(files, dir / "p1.kvk", p1);
    RegisterPack(files, dir / "p2.kvk", p2, "Dl");
    struct Case {
        const char* request;
        bool ok;
        const char* content;
        const char* nameAfter;
    } cases[] = {
        {"Dl/Movies/b.ogg", true, "b from P2", "Movies/b.ogg"},
        {"Dl/Movies/a.ogg", true, "from P1", "Movies/a.ogg"},  // P2 lacks it: P1 with the shortened name
        {"Movies/b.ogg", true, "b from P1", "Movies/b.ogg"},   // no "Dl/": P2 is skipped
        {"Dl/none.ogg", false, "", "Dl/none.ogg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        File file;
        String name(c.request);
        uint32_t size = 0;
        char* friendly = nullptr;
        EXPECT_EQ(files.ResolvePackPath(name, &file, &size, &friendly, 0, 0), c.ok);
        EXPECT_STREQ(name.GetBuffer(), c.nameAfter);
        if (!c.ok) continue;
        EXPECT_EQ(Out(file.GetBuffer()), Bytes(c.content));
        EXPECT_STREQ(friendly, std::string(c.content).find("P2") != std::string::npos ? "Dl" : "");
        Memory::FreeArray(friendly, false);
    }
}

// A pack the cache opens is read under its name as a folder ("sub/..." for sub.kvk): its name is matched
// where it stands in the name asked for, first after the data folder, never inside the data folder's own path
// or inside a folder name that ends with it. A data folder ".../mysub/data" broke pack sub.kvk (its files
// looked for as "data/..."), and one under ".../local/share" would break packs local.kvk and share.kvk; a
// pack without a name was then asked for the name another pack had cut. The plain open and the pre-load
// agree.
TEST(FileManagerPacks, APackNameIsMatchedOnlyWhereItStandsInTheName) {
    TempFolder dir;
    KernelScope kernel;
    FileManager& files = kernel.Files();
    PackTools::PackWriter plain, sub, local, share;
    plain.AddEntry("Movies/a.ogg", Bytes("a of the plain pack"));
    plain.AddEntry("x.xml", Bytes("x of the plain pack"));
    sub.AddEntry("Movies/a.ogg", Bytes("a of sub"));
    local.AddEntry("x.xml", Bytes("x of local"));
    share.AddEntry("x.xml", Bytes("x of share"));
    RegisterPack(files, dir / "plain.kvk", plain);
    RegisterPack(files, dir / "sub.kvk", sub, "sub");
    RegisterPack(files, dir / "local.kvk", local, "local");
    RegisterPack(files, dir / "share.kvk", share, "share");
    struct Case {
        const char* basePath;
        const char* request;  // after the base path
        const char* content;  // nullptr: no pack serves it
    } cases[] = {
        {"/games/mysub/data/", "sub/Movies/a.ogg", "a of sub"},
        {"/games/mysub/data/", "Movies/a.ogg", "a of the plain pack"},
        {"/home/u/.local/share/OruPlayer/", "local/x.xml", "x of local"},
        {"/home/u/.local/share/OruPlayer/", "share/x.xml", "x of share"},
        {"/home/u/.local/share/OruPlayer/", "x.xml", "x of the plain pack"},
        {"", "sub/Movies/a.ogg", "a of sub"},
        {"", "mysub/Movies/a.ogg", nullptr},
        {"", "Movies/sub/a.ogg", nullptr},
    };
    for (const Case& c : cases) {
        const std::string name = std::string(c.basePath) + c.request;
        SCOPED_TRACE(name);
        Kernel::GetInstance()->SetBasePath(String(c.basePath));
        File file;
        String resolved(name.c_str());
        uint32_t size = 0;
        EXPECT_EQ(files.ResolvePackPath(resolved, &file, &size, nullptr, 0, 0), c.content != nullptr);
        if (c.content) {
            EXPECT_EQ(Out(file.GetBuffer()), Bytes(c.content));
        }
        // The pre-load reads the same bytes into memory, or keeps none.
        ASSERT_TRUE(files.QueueFileForPreload(String(name.c_str())));
        ASSERT_TRUE(PumpUntil(files, [&] { return !files.IsFileQueuedForPreload(String(name.c_str())); }));
        const FileManager::FileEntry* copy = files.FindCachedFile(String(name.c_str()));
        const bool held = copy && copy->ready.load() && !copy->done.load() && copy->data.GetDataSize() != 0;
        EXPECT_EQ(held, c.content != nullptr);
        if (held && c.content) {
            EXPECT_EQ(Out(copy->data), Bytes(c.content));
        }
    }
    Kernel::GetInstance()->SetBasePath(String(""));
}

namespace {

std::string g_localCacheFile;

// Serves "hook://movie" from a local cache file whose content starts after a 4-byte header.
bool LocalFileHook(String* name, File*, float* progress, uint32_t* offset, uint32_t* fileSize, void*) {
    if (*name != "hook://movie") return false;
    if (*offset == 0) {
        *name = g_localCacheFile.c_str();
        *offset = 4;
        *fileSize = static_cast<uint32_t>(std::filesystem::file_size(g_localCacheFile) - 4);
    }
    *progress = 1.0f;
    return true;
}

}  // namespace

// A preload that finds nothing under a name whose older bytes were discarded (the file grew past what the
// cache keeps, or is gone) leaves them discarded: the name is never served with the old bytes.
TEST(FileManagerPreload, APreloadThatFindsNothingNeverServesOlderBytes) {
    TempFolder dir;
    KernelScope kernel;
    FileManager& files = kernel.Files();
    for (const bool grown : {true, false}) {
        SCOPED_TRACE(grown ? "grown past the cache's limit" : "gone");
        const std::string path = dir / (grown ? "grown.bin" : "gone.bin");
        const String name(path.c_str());
        ASSERT_TRUE(files.AddCachedFile(name, 3, "old"));
        ASSERT_TRUE(files.InvalidateCachedFile(name));
        if (grown) WriteBytes(path, Pattern(FileManager::kMaxCachedFileSize + 1, 4));
        ASSERT_TRUE(files.QueueFileForPreload(name));
        ASSERT_TRUE(PumpUntil(files, [&] { return !files.IsFileQueuedForPreload(name); }));
        File file;
        EXPECT_FALSE(files.ReadCachedFile(name, &file, 0, 0));
        if (grown) {
            ASSERT_TRUE(file.OpenForRead(path.c_str(), true, "", false));
            EXPECT_EQ(file.GetBuffer().GetDataSize(), FileManager::kMaxCachedFileSize + 1);
        }
    }
}

TEST(FileManagerStreaming, AFileTheOpenHookNamesIsReadFromItsLocalFile) {
    TempFolder dir;
    KernelScope kernel;
    g_localCacheFile = dir / "cache.kvc";
    const std::vector<uint8_t> content = Pattern(0x80000 + 5000, 11);
    std::vector<uint8_t> stored = Bytes("KVC2");
    stored.insert(stored.end(), content.begin(), content.end());
    WriteBytes(g_localCacheFile, stored);
    File::SetOpenCallback(LocalFileHook, nullptr);
    {
        File file;
        ASSERT_TRUE(file.OpenForRead("hook://movie", true, "", false, nullptr, true));
        EXPECT_EQ(file.GetStreamFlags(), File::kMoreToFetch | File::kSourceHook | File::kSourceDisk);
        EXPECT_EQ(Consume(file), content);
    }
    {
        // A plain open of the same file reads all of it, not a stream's first window.
        File file;
        ASSERT_TRUE(file.OpenForRead("hook://movie", true, "", false));
        EXPECT_EQ(file.GetFileSize(), content.size());
        EXPECT_EQ(Out(file.GetBuffer()), content);
    }
    File::SetOpenCallback(nullptr, nullptr);
}

TEST(FileManagerStreaming, AWholeEntryOfExactlyOneWindowIsNotStreamed) {
    TempFolder dir;
    KernelScope kernel(dir.Path());
    PackTools::PackOptions options;
    options.version = 4;  // no windows: a streamed open gets the whole entry
    PackTools::PackWriter writer(options);
    writer.AddEntry("Movies/one.ogg", Pattern(0x80000, 8));
    RegisterPack(kernel.Files(), dir / "p.kvk", writer);
    File file;
    ASSERT_TRUE(file.OpenForRead((dir / "Movies/one.ogg").c_str(), true, "", false, nullptr, true));
    EXPECT_FALSE(file.IsStreaming());
    EXPECT_EQ(Consume(file), Pattern(0x80000, 8));
}

namespace {

// Damages the stored bytes of one entry of the pack file at path (its CRC-32 no longer matches): the pack
// holds the entry, and cannot read it.
void DamageEntry(const std::string& path, const char* name) {
    std::vector<uint8_t> bytes = ReadBytes(path);
    PakFile pack;
    ASSERT_TRUE(pack.Open(String(path.c_str()), 0, nullptr, String(), 0));
    for (uint32_t i = 0; i < pack.GetEntryCount(); ++i) {
        const PakFile::PakFileEntry& entry = pack.GetEntry(i);
        if (std::string(entry.name.GetBuffer()) == name)
            bytes[ReadLittle32(bytes.data() + 21) + entry.offset + entry.storedSize / 2] ^= 0xFF;
    }
    WriteBytes(path, bytes);
}

}  // namespace

// A name is served by the newest pack that holds it, or not at all: an entry that pack cannot read (its
// bytes damaged, a read that fails), or the end of a streamed entry, is never taken from an older pack that
// has the same name, nor from a file of that name on the disk, by a plain open, a preload or a stream's
// later windows. Nor is a pack that goes read any more from the cache.
TEST(FileManagerPacks, AnEntryIsServedByTheNewestPackThatHoldsItOrNotAtAll) {
    TempFolder dir;
    KernelScope kernel(dir.Path());
    FileManager& files = kernel.Files();
    const std::vector<uint8_t> olderMovie = Pattern(0x180000, 1);
    const std::vector<uint8_t> newerMovie = Pattern(0x100000 + 5, 2);
    PackTools::PackWriter older, newer;
    older.AddEntry("Games/A.gam", Bytes("older"));
    older.AddEntry("Movies/m.ogg", olderMovie, true);
    older.AddEntry("Scripts/s.lub", Bytes("older script"));
    newer.AddEntry("Games/A.gam", Bytes("newer"));
    newer.AddEntry("Movies/m.ogg", newerMovie, true);
    newer.AddEntry("Scripts/s.lub", Bytes("newer script"));
    RegisterPack(files, dir / "older.kvk", older);
    std::string error;
    ASSERT_TRUE(newer.WriteToFile(dir / "newer.kvk", &error)) << error;
    DamageEntry(dir / "newer.kvk", "Games/A.gam");
    PakFile* newest = nullptr;
    ASSERT_TRUE(Memory::Alloc(newest, true, __FILE__, __LINE__, MemoryTag::None));
    ASSERT_TRUE(newest->Open(String((dir / "newer.kvk").c_str()), 0, nullptr, String(), 0));
    files.AddPakFile(newest);
    newest->SetDirectoryEnabled(true);

    {
        SCOPED_TRACE("a plain open of an entry the newest pack cannot read, a file of its name on the disk");
        std::filesystem::create_directories(dir / "Games");
        WriteBytes(dir / "Games/A.gam", Bytes("on the disk"));
        File file;
        EXPECT_FALSE(file.OpenForRead("Games/A.gam", true, "", false)) << Out(file.GetBuffer()).size();
        std::filesystem::remove(dir / "Games/A.gam");
    }
    {
        SCOPED_TRACE("a preload of it");
        ASSERT_TRUE(files.QueueFileForPreload(String("Games/A.gam")));
        ASSERT_TRUE(PumpUntil(files, [&] { return !files.IsFileQueuedForPreload(String("Games/A.gam")); }));
        FileManager::FileEntry* entry = files.FindCachedFile(String("Games/A.gam"));
        ASSERT_NE(entry, nullptr);
        EXPECT_FALSE(entry->ready.load()) << std::string(entry->data.GetData(), entry->data.GetData() + entry->data.GetDataSize());
    }
    {
        SCOPED_TRACE("a stream to its end");
        File file;
        ASSERT_TRUE(file.OpenForRead("Movies/m.ogg", true, "", false, nullptr, true));
        const std::vector<uint8_t> got = Consume(file);
        EXPECT_EQ(got.size(), newerMovie.size());
        EXPECT_TRUE(got == newerMovie);
        file.Close();
    }
    {
        SCOPED_TRACE("a preloaded name of a pack that goes");
        ASSERT_TRUE(files.QueueFileForPreload(String("Scripts/s.lub")));
        ASSERT_TRUE(PumpUntil(files, [&] { return !files.IsFileQueuedForPreload(String("Scripts/s.lub")); }));
        File file;
        ASSERT_TRUE(files.ReadCachedFile(String("Scripts/s.lub"), &file, 0, 0));
        EXPECT_EQ(Out(file.GetBuffer()), Bytes("newer script"));
        Memory::Free(newest, true);  // closes it, which unregisters it
        EXPECT_EQ(files.GetPakFileCount(), 1u);
        EXPECT_FALSE(files.ReadCachedFile(String("Scripts/s.lub"), &file, 0, 0));
        ASSERT_TRUE(file.OpenForRead("Scripts/s.lub", true, "", false));
        EXPECT_EQ(Out(file.GetBuffer()), Bytes("older script"));
    }
}

// Every reader of the engine's files against reads that fail (once, from the second on), come short, are
// interrupted or end before the file's size (once; from the second on, as a file cut; every one), against
// openings that fail though the file is there, and against examinations of it that fail (its measure once
// open, a seek, a stat by its path), made by the fault library linked into this executable
// (support/FileFaults.c): a file read whole from the disk, a movie streamed from the disk, an entry read whole
// from a pack, a movie streamed from a pack in windows, and the worker's pre-load of a disk file. Each gives
// the whole file, or fails told in one line (a stream marked kReadFailed); none takes a part for the whole.
TEST(FileManagerReadFaults, EveryReaderGetsTheWholeFileOrIsToldItsReadFailed) {
    using TestSupport::FileCallFault;
    TempFolder dir;
    // Mode 0: the files read are not kept in the engine's memory, which would serve the next read.
    KernelScope kernel(dir.Path(), 0);
    const std::vector<uint8_t> document = Pattern(300000, 11);
    const std::vector<uint8_t> movie = Pattern(0x80000 * 2 + 4321, 12);
    WriteBytes(dir / "plain.xml", document);
    WriteBytes(dir / "plain.ogg", movie);
    PackTools::PackWriter writer;
    writer.AddEntry("Pack/document.xml", document);
    writer.AddEntry("Pack/movie.ogg", movie, true);
    std::string error;
    ASSERT_TRUE(writer.WriteToFile(dir / "faulty.kvk", &error)) << error;
    // The calls the fault library watches are those on files opened while it watches: the pack is opened and
    // registered for each read, its header and directory read first (2 reads), so that the faults hit its
    // entries.
    constexpr uint32_t kPackOpeningReads = 2;

    struct Fault {
        const char* what;
        FileCallFault::Call call;
        uint32_t nth;
        bool from;
        int error;  // 0: short reads
    };
    const Fault faults[] = {
        {"a read that fails once", FileCallFault::kRead, 1, false, EIO},
        {"reads that fail from the second on", FileCallFault::kRead, 2, true, EIO},
        {"short reads", FileCallFault::kRead, 1, true, 0},
        {"an interrupted read", FileCallFault::kRead, 1, false, EINTR},
        {"a read that ends before the file's size", FileCallFault::kRead, 1, false, kFileFaultEarlyEnd},
        {"reads that end early from the second on (a file cut)", FileCallFault::kRead, 2, true, kFileFaultEarlyEnd},
        {"every read ending before the file's size", FileCallFault::kRead, 1, true, kFileFaultEarlyEnd},
        {"an opening that fails with an I/O error", FileCallFault::kOpen, 1, false, EIO},
        {"every opening failing: no descriptor left", FileCallFault::kOpen, 1, true, EMFILE},
        {"every opening finding no such file, though it is there", FileCallFault::kOpen, 1, true, ENOENT},
        {"its measure once open failing (the fstat past the opening's)", FileCallFault::kFstat, 2, true, EIO},
        {"every examination of it once open failing (fstat)", FileCallFault::kFstat, 1, true, EIO},
        {"every seek in it failing", FileCallFault::kSeek, 1, true, EIO},
        {"every examination of it by its path failing (stat)", FileCallFault::kStat, 1, true, EIO},
    };
    // The bytes a reader got, or nothing when it failed.
    using Read = std::optional<std::vector<uint8_t>>;
    auto whole = [&](const std::string& name) -> Read {
        File file;
        if (!file.OpenForRead((dir / name).c_str(), true, "", false)) return std::nullopt;
        return Out(file.GetBuffer());
    };
    auto streamed = [&](const std::string& name) -> Read {
        File file;
        if (!file.OpenForRead((dir / name).c_str(), true, "", false, nullptr, true)) return std::nullopt;
        const std::vector<uint8_t> got = Consume(file);
        if (file.GetStreamFlags() & File::kReadFailed) return std::nullopt;
        return got;
    };
    auto fromPack = [&](const std::function<Read()>& read) {
        return [&, read]() -> Read {
            PakFile* pack = RegisterPack(kernel.Files(), dir / "faulty.kvk");
            const Read got = read();
            Memory::Free(pack, true);
            return got;
        };
    };
    struct Reader {
        const char* what;
        const char* watched;  // the file whose calls fail
        const std::vector<uint8_t>* bytes;
        std::function<Read()> read;
        bool tells = true;  // a failure has its line
        bool pack = false;  // the faults hit the entries' reads, past the pack's opening
    };
    const Reader readers[] = {
        {"a file read whole from the disk", "plain.xml", &document, [&] { return whole("plain.xml"); }},
        {"a movie streamed from the disk", "plain.ogg", &movie, [&] { return streamed("plain.ogg"); }},
        {"an entry read whole from a pack", "faulty.kvk", &document, fromPack([&] { return whole("Pack/document.xml"); }),
         true, true},
        {"a movie streamed from a pack in windows", "faulty.kvk", &movie,
         fromPack([&] { return streamed("Pack/movie.ogg"); }), true, true},
        {"the worker's pre-load of a disk file", "plain.xml", &document,
         [&]() -> Read {
             const String name((dir / "plain.xml").c_str());
             EXPECT_TRUE(kernel.Files().QueueFileForPreload(name));
             EXPECT_TRUE(PumpUntil(kernel.Files(), [&] { return !kernel.Files().IsFileQueuedForPreload(name); }));
             const FileManager::FileEntry* copy = kernel.Files().FindCachedFile(name);
             if (!copy || !copy->ready.load() || copy->done.load()) return std::nullopt;
             return Out(copy->data);
         },
         false},
    };
    for (const Reader& reader : readers) {
        for (const Fault& fault : faults) {
            // A pack is opened (and measured) once, before its entries are read: the openings and examinations
            // that fail are the client's (ClientEngineTest.EveryReadOfAPackThatFailsIsToldAsOne).
            if (reader.pack && fault.call != FileCallFault::kRead) continue;
            SCOPED_TRACE(std::string(reader.what) + ", " + fault.what);
            // Nothing is served from the engine's memory: every reader reads its file.
            kernel.Files().RemoveCachedFile(String((dir / "plain.xml").c_str()));
            TestSupport::LogCapture log;
            Read got;
            {
                FileCallFault failing(dir / reader.watched, fault.call, fault.nth + (reader.pack ? kPackOpeningReads : 0),
                                      fault.error, fault.from);
                got = reader.read();
                if (reader.pack && fault.nth == 1) {
                    EXPECT_TRUE(failing.Fired());
                }
            }
            if (got) {
                EXPECT_TRUE(*got == *reader.bytes) << "a part given as the whole: " << got->size() << " of "
                                                   << reader.bytes->size() << " bytes";
                EXPECT_EQ(log.CountLevel('E'), 0u);
            } else if (reader.tells) {
                EXPECT_EQ(log.CountLevel('E'), 1u) << "a failure told in one line";
            }
        }
    }
}
