// Every reader of a file that is kept or arrives in the cache, against reads of that file that fail (once,
// from the second on, every one), come short, are interrupted or end before the file's size (once, from the
// second on: a file cut, every one), against openings of it that fail (an I/O error, no descriptor left,
// no right to read it, no such file though it is there), and against examinations of it that fail (its
// measure once open, a seek, a stat by its path, "no such file" once), made by the fault library linked into
// this executable (support/FileFaults.c): the engine's background pre-load and the resource read after it, a
// copy with cache.sendFile, the start-up purge and the status at the next run, a stream read of a fetched
// file (as a movie reads it), a temporary file taken from a local file, a fetched file checked against its
// server at the next run, and cache.getFileProperty of an image. Each either gives the whole bytes or
// tells the failure (false, or status -2 or -1) in one line, never a part as the whole; the file the game
// wrote stays on disk whatever happened. Then the memory a game's fetched and removed files leave behind.

#include "CacheRun.h"

#include "EngineCore/LowLevel/Core/Memory.h"
#include "support/LogCapture.h"
#include "support/RefusalsInTurn.h"
#include "support/TestHTTPServer.h"
#include "support/WriteFaults.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

using namespace EngineCore;
using CacheTesting::AnsweringServer;
using CacheTesting::CacheRun;
using TestSupport::FileCallFault;

namespace {

std::string Text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

struct ReadFault {
    const char* what;
    uint32_t nth;
    bool from;
    int error;  // 0: short reads; kFileFaultEarlyEnd: reads that end before the file's size
    FileCallFault::Call call = FileCallFault::kRead;
};
const std::vector<ReadFault> kReadFaults = {
    {"a read that fails once", 1, false, EIO},
    {"reads that fail from the second on", 2, true, EIO},
    {"every read failing", 1, true, EIO},
    {"short reads", 1, true, 0},
    {"an interrupted read", 1, false, EINTR},
    {"a read that ends before the file's size", 1, false, kFileFaultEarlyEnd},
    {"reads that end early from the second on (a file cut)", 2, true, kFileFaultEarlyEnd},
    {"every read ending before the file's size", 1, true, kFileFaultEarlyEnd},
    {"an opening that fails with an I/O error", 1, false, EIO, FileCallFault::kOpen},
    {"every opening failing: no descriptor left", 1, true, EMFILE, FileCallFault::kOpen},
    {"every opening failing: no right to read it", 1, true, EACCES, FileCallFault::kOpen},
    {"every opening finding no such file, though it is there", 1, true, ENOENT, FileCallFault::kOpen},
};
// Examinations of the file that fail: a size that cannot be measured is never an empty file, a stat that fails
// never a missing one.
const std::vector<ReadFault> kExaminationFaults = {
    {"its measure once open failing (the fstat past the opening's)", 2, true, EIO, FileCallFault::kFstat},
    {"every examination of it once open failing (fstat)", 1, true, EIO, FileCallFault::kFstat},
    {"every seek in it failing", 1, true, EIO, FileCallFault::kSeek},
    {"every examination of it by its path failing (stat)", 1, true, EIO, FileCallFault::kStat},
    {"an examination by its path finding no such file, though it is there", 1, false, ENOENT, FileCallFault::kStat},
};

class CacheReadFaults : public ::testing::Test {
protected:
    Kernel* kernel() { return Kernel::GetInstance(); }
    static std::string Key(const std::string& name) { return Kernel::GetCacheFilePath(String(name.c_str())).GetBuffer(); }
    float Status(const std::string& name) { return kernel()->GetCacheFileStatus(String(name.c_str())); }
    // Writes bytes under name as a game does, and lets the engine read it into its memory.
    void WriteAndLoad(const std::string& name, const std::string& bytes) {
        Write(name, bytes);
        Load(name);
    }
    void Write(const std::string& name, const std::string& bytes) {
        Buffer content;
        content.AddData(static_cast<uint32_t>(bytes.size()), bytes.data());
        ASSERT_TRUE(kernel()->WriteCacheFile(String(name.c_str()), content));
    }
    void Load(const std::string& name) {
        ClientCore::CacheFileEntry* entry = run.Entry(Key(name));
        ASSERT_NE(entry, nullptr);
        ASSERT_TRUE(run.Pump([&] { return Status(name) == 1.0f && entry->GetFlag(ClientCore::CacheEntry::kLoaded); }));
    }
    // What a game sees of the bytes a reader got: the whole bytes, or a failure told in one line.
    void ExpectWholeOrTold(const std::optional<std::string>& got, const std::string& bytes,
                           const TestSupport::LogCapture& log) {
        if (got) {
            EXPECT_TRUE(*got == bytes) << "a part given as the whole: " << got->size() << " of " << bytes.size()
                                       << " bytes";
            EXPECT_EQ(log.CountLevel('E'), 0u);
        } else {
            EXPECT_EQ(log.CountLevel('E'), 1u) << "a failure told in one line";
        }
    }
    // The bytes of a stream read of key, read as a movie reads them (frames of the client between its
    // passes); nothing when the open fails, or when the stream ended short of its source.
    std::optional<std::string> ReadStreamed(const std::string& key) {
        File file;
        if (!file.OpenForRead(key.c_str(), true, "", false, nullptr, true)) return std::nullopt;
        std::string got;
        for (int pass = 0; pass < 20000; ++pass) {
            file.Lock(true);
            Buffer& buffer = file.GetBuffer();
            got.append(reinterpret_cast<const char*>(buffer.GetData()), buffer.GetDataSize());
            buffer.RemoveLeft(buffer.GetDataSize());
            const bool more = file.IsStreaming();
            file.Lock(false);
            if (!more) break;
            run.Frame();
        }
        const bool failed = (file.GetStreamFlags() & File::kReadFailed) != 0;
        file.Close();
        if (failed) return std::nullopt;
        return got;
    }

    // Each reader under each of faults: the whole bytes, or the failure told in one line; the file stays.
    void EveryReaderUnder(const std::vector<ReadFault>& faults);

    FileTesting::TempFolder folder;
    CacheRun run{folder.Path()};
};

void CacheReadFaults::EveryReaderUnder(const std::vector<ReadFault>& faults) {
    // Larger than a read of the pre-load's stream took at once (256 KiB), smaller than the engine keeps in
    // memory (512 KiB).
    const std::string shot = Text(FileTesting::Pattern(300000, 1));
    // Larger than a stream's first window (512 KiB).
    const std::string clip = Text(FileTesting::Pattern(700000, 2));
    AnsweringServer clipServer("HTTP/1.0 200 OK\r\nETag: \"c\"\r\nContent-Length: 700000\r\n\r\n", clip, 64);
    const std::string document = "<doc>" + std::string(2000, 'x') + "</doc>";
    // Larger than the engine keeps in memory (512 KiB): every measure of it reads its file.
    const std::string image = CacheTesting::TGA(480, 400, 3);

    struct Reader {
        const char* what;
        std::function<void(const ReadFault&, const std::string&)> read;
    };
    const std::vector<Reader> readers = {
        {"the pre-load, then a resource read",
         [&](const ReadFault& fault, const std::string& n) {
             const std::string name = "shot" + n + ".tga", key = Key(name), path = run.PathOf(key);
             TestSupport::LogCapture log;
             Write(name, shot);
             FileCallFault faults(path, fault.call, fault.nth, fault.error, fault.from);
             Load(name);
             // The engine's copy in memory, when it has one, is the whole file.
             const FileManager::FileEntry* copy = run.Files().FindCachedFile(String(path.c_str()));
             if (copy && copy->ready.load() && !copy->done.load()) {
                 EXPECT_EQ(copy->data.GetDataSize(), shot.size() + 4);
             }
             ExpectWholeOrTold(run.Read(key), shot, log);
         }},
        {"a copy with cache.sendFile",
         [&](const ReadFault& fault, const std::string& n) {
             const std::string name = "sent" + n + ".tga", path = run.PathOf(Key(name));
             const std::string copy = "copy" + n + ".tga";
             TestSupport::LogCapture log;
             Write(name, shot);
             FileCallFault faults(path, fault.call, fault.nth, fault.error, fault.from);
             Load(name);
             const bool sent = kernel()->SendCacheFile(String(name.c_str()), String(("file://" + copy).c_str()));
             EXPECT_EQ(kernel()->GetCacheFileSendStatus(String(name.c_str())), sent ? 1.0f : -2.0f);
             EXPECT_EQ(std::filesystem::exists(folder / copy), sent);
             ExpectWholeOrTold(sent ? std::optional<std::string>(Text(FileTesting::ReadBytes(folder / copy)))
                                    : std::nullopt,
                               shot, log);
         }},
        {"the start-up purge and the status at the next run",
         [&](const ReadFault& fault, const std::string& n) {
             const std::string name = "kept" + n + ".tga", key = Key(name);
             WriteAndLoad(name, shot);
             TestSupport::LogCapture log;
             {
                 FileCallFault faults(run.PathOf(key), fault.call, fault.nth, fault.error, fault.from);
                 run.Restart();
                 const float status = Status(name);
                 EXPECT_TRUE(status == 1.0f || status == -2.0f) << status;
                 ExpectWholeOrTold(status == 1.0f ? run.Read(key) : std::nullopt, shot, log);
             }
             // Still there, whole, and found once it reads.
             EXPECT_TRUE(run.Stored(key) == shot);
             EXPECT_EQ(Status(name), 1.0f);
             EXPECT_TRUE(run.Read(key) == shot);
         }},
        {"a stream read of a fetched file",
         [&](const ReadFault& fault, const std::string& n) {
             const std::string name = "clip" + n + ".ogg", key = Key(name);
             kernel()->AddCacheFile(String(name.c_str()), String(clipServer.URL("/clip.ogg").c_str()), String(), false);
             ASSERT_EQ(run.Settle(key), 1.0f);
             TestSupport::LogCapture log;
             FileCallFault faults(run.PathOf(key), fault.call, fault.nth, fault.error, fault.from);
             ExpectWholeOrTold(ReadStreamed(key), clip, log);
         }},
        {"a temporary file taken from a local file",
         [&](const ReadFault& fault, const std::string& n) {
             const std::string local = "local" + n + ".xml", name = "temp/doc" + n + ".xml";
             FileTesting::WriteBytes(folder / local, std::vector<uint8_t>(document.begin(), document.end()));
             TestSupport::LogCapture log;
             FileCallFault faults(local, fault.call, fault.nth, fault.error, fault.from);
             kernel()->AddCacheFile(String(name.c_str()), String(("file://" + local).c_str()), String(), false);
             const float status = run.Settle(Key(name));
             EXPECT_TRUE(status == 1.0f || status == -1.0f) << status;
             ExpectWholeOrTold(status == 1.0f ? run.Read(Key(name)) : std::nullopt, document, log);
         }},
        {"a fetched file checked against its server at the next run",
         [&](const ReadFault& fault, const std::string& n) {
             const std::string name = "checked" + n + ".ogg", key = Key(name);
             const String uri(clipServer.URL("/clip.ogg").c_str());
             kernel()->AddCacheFile(String(name.c_str()), uri, String(), false);
             ASSERT_EQ(run.Settle(key), 1.0f);
             TestSupport::LogCapture log;
             {
                 FileCallFault faults(run.PathOf(key), fault.call, fault.nth, fault.error, fault.from);
                 run.Restart();
                 kernel()->AddCacheFile(String(name.c_str()), uri, String(), false);
                 const float status = run.Settle(key);
                 EXPECT_TRUE(status == 1.0f || status == -2.0f) << status;
                 if ((fault.call == FileCallFault::kOpen || fault.call == FileCallFault::kFstat) && fault.from) {
                     // A copy that cannot be read is fetched again, and no file of the cache opens (or is
                     // examined once open): the download's file cannot be made, so the new copy is not stored,
                     // told by the cache with the reason (the file writer is handed nothing).
                     EXPECT_EQ(status, -2.0f);
                     EXPECT_EQ(log.CountContaining('E', name + " could not be stored in the cache: "), 1u);
                     EXPECT_EQ(log.CountContaining('E', "Could not write file"), 0u);
                     EXPECT_EQ(log.CountLevel('E'), 1u);
                 } else {
                     ExpectWholeOrTold(status == 1.0f ? run.Read(key) : std::nullopt, clip, log);
                 }
             }
             EXPECT_TRUE(run.Stored(key) == clip);
         }},
        {"cache.getFileProperty of an image",
         [&](const ReadFault& fault, const std::string& n) {
             const std::string name = "measured" + n + ".tga", key = Key(name);
             Buffer content;
             content.AddData(static_cast<uint32_t>(image.size()), image.data());
             ASSERT_TRUE(kernel()->WriteCacheFile(String(name.c_str()), content));
             ASSERT_EQ(run.Settle(key), 1.0f);
             TestSupport::LogCapture log;
             float width = 0.0f;
             bool measured = false;
             {
                 FileCallFault faults(run.PathOf(key), fault.call, fault.nth, fault.error, fault.from);
                 measured = kernel()->GetCacheFileProperty(String(name.c_str()), 1, width);
             }
             ExpectWholeOrTold(measured ? std::optional<std::string>(std::to_string(width)) : std::nullopt,
                               std::to_string(480.0f), log);
             EXPECT_TRUE(run.Stored(key) == image);
         }},
    };
    for (const Reader& reader : readers) {
        for (const ReadFault& fault : faults) {
            SCOPED_TRACE(std::string(reader.what) + ", " + fault.what);
            const std::string n = std::to_string(&reader - readers.data()) + "-" + std::to_string(&fault - faults.data());
            reader.read(fault, n);
        }
    }
}

TEST_F(CacheReadFaults, EveryReaderOfACacheFileGetsItWholeOrIsToldItFailed) { EveryReaderUnder(kReadFaults); }

TEST_F(CacheReadFaults, EveryReaderOfACacheFileWhoseExaminationFailsIsToldItFailed) {
    EveryReaderUnder(kExaminationFaults);
}

// A file that the game wrote is kept at the next run whatever its files could not give: the purge of the
// cache folder at the start keeps a file that cannot be opened (no descriptor, no right to read it) as one
// whose read failed, and deletes only what it read whole and found invalid (an expired download, a file
// of no kind, what an unfinished write left).
TEST_F(CacheReadFaults, TheStartUpPurgeDeletesOnlyWhatItReadWholeAndFoundInvalid) {
    WriteAndLoad("mine.tga", "the game's own bytes");
    const std::string mine = run.PathOf(Key("mine.tga"));
    // A file of no kind, and what a write left beside a file, under the names the cache gives its files.
    const std::string junk = run.PathOf(Key("junk.tga"));
    const std::string left = run.PathOf(Key("left.tga")) + ".tmp";
    FileTesting::WriteBytes(junk, {'x', 'y', 'z', 'w', 'v'});
    FileTesting::WriteBytes(left, {'S', 'E', 'C', '2'});
    for (const int error : {EMFILE, EACCES, EIO}) {
        SCOPED_TRACE(std::strerror(error));
        FileCallFault faults(mine, FileCallFault::kOpen, 1, error, true);
        run.Restart();
        EXPECT_TRUE(std::filesystem::exists(mine));
    }
    EXPECT_FALSE(std::filesystem::exists(junk));
    EXPECT_FALSE(std::filesystem::exists(left));
    EXPECT_EQ(Status("mine.tga"), 1.0f);
    EXPECT_TRUE(run.Read(Key("mine.tga")) == std::string("the game's own bytes"));
}

// A file the game wrote is there at the next run of a game that was launched (a pack of its own, whose
// files lie in the folder of its application): it read -1 while the engine read it into its memory, and
// from then on.
TEST_F(CacheReadFaults, AFileTheGameWroteIsThereAtTheNextRunOfALaunchedGame) {
    const String pack("http://127.0.0.1:9/game.kvk");
    run.Manager().SetApplication(pack);
    WriteAndLoad("saved.tga", "saved bytes");
    run.Restart();
    run.Manager().SetApplication(pack);
    EXPECT_EQ(Status("saved.tga"), 1.0f);
    EXPECT_TRUE(run.Read(Key("saved.tga")) == std::string("saved bytes"));
    ClientCore::CacheFileEntry* entry = run.Entry(Key("saved.tga"));
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(run.Pump([&] { return Status("saved.tga") == 1.0f && entry->GetFlag(ClientCore::CacheEntry::kLoaded); }));
    EXPECT_TRUE(run.Read(Key("saved.tga")) == std::string("saved bytes"));
}

// The heap refusing a block anywhere in cache.sendFile (and xml.send, which copies its document's temporary
// file the same way), alone or with every later one: a copy to a file of the data folder writes the whole file
// and reads 1, or answers false with one line, reads -2 and leaves the file there as it was; an upload sends
// the whole file, or nothing and answers false with one line. Each kind of file: a temporary one held in
// memory, one the game wrote (read from its file), one the engine holds in memory, one fetched. Before, a
// temporary file's bytes that could not be gathered were copied as an empty file over the one there, read 1.
// A refused block of the engine's own ends the run there instead, the file there as it was or whole.
TEST_F(CacheReadFaults, EveryBlockOfACopyOrAnUploadRefusedInTurnSendsTheWholeFileOrNothing) {
    const std::string bytes = Text(FileTesting::Pattern(300000, 4));
    // Letters and digits alone: a form-encoded upload carries them as they are.
    std::string letters(200000, 'a');
    for (size_t i = 0; i < letters.size(); ++i) letters[i] = "abcdefghijklmnopqrstuvwxyz0123456789"[(i * 7 + i / 13) % 36];
    AnsweringServer fetched("HTTP/1.0 200 OK\r\nContent-Length: 300000\r\n\r\n", bytes, 4);
    TestSupport::TestHTTPServer uploads([](const std::string&) { return TestSupport::TestHTTPServer::OK("done"); }, 512);
    const std::string earlier = "<earlier>a file the user had there</earlier>";
    const struct {
        const char* what;
        std::string name;
        std::function<void()> make;
        const std::string* content;
        bool upload;
    } rows[] = {
        {"a temporary file copied", "temp/doc.xml", [&] { Write("temp/doc.xml", bytes); }, &bytes, false},
        {"a file the game wrote copied from its file", "shot.tga", [&] { Write("shot.tga", bytes); }, &bytes, false},
        {"a file the engine holds in memory copied", "held.tga", [&] { WriteAndLoad("held.tga", bytes); }, &bytes, false},
        {"a fetched file copied", "got.tga",
         [&] {
             kernel()->AddCacheFile(String("got.tga"), String(fetched.URL("/got.tga").c_str()), String(), false);
             Load("got.tga");
         },
         &bytes, false},
        {"a temporary file uploaded", "temp/up.xml", [&] { Write("temp/up.xml", letters); }, &letters, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        row.make();
        const String name(row.name.c_str());
        const String uri(row.upload ? uploads.URL("/up").c_str() : "file://out.xml");
        std::vector<uint8_t> atEnd;
        const auto sendOnce = [&](uint32_t refused, bool later, TestSupport::LogCapture& log) {
            log.Clear();
            bool sent = false;
            TestSupport::WithHeapRefusal(refused, later, [&] { sent = kernel()->SendCacheFile(name, uri); },
                                         [&] { atEnd = FileTesting::ReadBytes(folder / "out.xml"); });
            return sent;
        };
        // The send's end: its status once an upload settles.
        const auto status = [&](bool sent) {
            float now = kernel()->GetCacheFileSendStatus(name);
            if (sent && row.upload) {
                EXPECT_TRUE(run.Pump([&] { now = kernel()->GetCacheFileSendStatus(name); return now == 1.0f || now == -2.0f; }));
            }
            return now;
        };
        FileTesting::WriteBytes(folder / "out.xml", FileTesting::Bytes(earlier));
        uint32_t blocks = 0;
        {
            TestSupport::LogCapture log;
            bool sent = false;
            blocks = TestSupport::WithHeapRefusal(0, false, [&] { sent = kernel()->SendCacheFile(name, uri); });
            ASSERT_TRUE(sent);
            ASSERT_EQ(status(sent), 1.0f);
        }
        for (uint32_t refused = 1; refused <= blocks; ++refused) {
            for (const bool later : {false, true}) {
                // A block of the engine's own refused alone comes once the reserve went: that run is the whole one.
                if (!later && !TestSupport::RefusedAloneTells(refused)) continue;
                SCOPED_TRACE("block " + std::to_string(refused) + (later ? " and every later one" : " alone"));
                FileTesting::WriteBytes(folder / "out.xml", FileTesting::Bytes(earlier));
                const size_t requests = uploads.Requests().size();
                TestSupport::LogCapture log;
                const bool sent = sendOnce(refused, later, log);
                const float end = status(sent);
                if (TestSupport::RunEnded()) {
                    // The run ended for want of memory there: the file there as it was or the whole copy, and
                    // an upload that had gone, whole (the test's process went on with the rest).
                    EXPECT_TRUE(TestSupport::EndedAsTheProgramEnds()) << TestSupport::DescribeEnd();
                    if (!row.upload) {
                        EXPECT_TRUE(Text(atEnd) == earlier || Text(atEnd) == *row.content) << "a copy of a part";
                    }
                    continue;
                }
                if (sent) {
                    EXPECT_EQ(end, 1.0f);
                } else {
                    // Told in one line of its own (a buffer that could not grow says so besides).
                    std::string lines;
                    size_t told = 0;
                    for (const auto& line : log.Lines()) {
                        lines += std::string(1, line.level) + " " + line.text + "\n";
                        if (line.level == 'E' && line.text.rfind("Not enough memory to allocate buffer", 0) != 0) ++told;
                    }
                    EXPECT_EQ(told, 1u) << "a send that failed, told in one line:\n" << lines;
                    // A name that the engine could not make reaches no entry, whose status stays; the cache's
                    // own failures read -2.
                    if (log.CountContaining('E', "Cache : not enough memory to name the file") == 0 &&
                        log.CountContaining('E', "Cache : not enough memory to find the file") == 0) {
                        EXPECT_EQ(end, -2.0f);
                    }
                }
                if (row.upload) {
                    const std::vector<std::string> received = uploads.Requests();
                    EXPECT_EQ(received.size(), requests + (sent ? 1u : 0u));
                    if (sent && received.size() > requests) {
                        const std::string& request = received.back();
                        const std::string field = "KVContent=" + *row.content;
                        EXPECT_TRUE(request.size() >= field.size() &&
                                    request.compare(request.size() - field.size(), field.size(), field) == 0)
                            << "an upload of a part";
                    }
                } else {
                    EXPECT_TRUE(Text(FileTesting::ReadBytes(folder / "out.xml")) == (sent ? *row.content : earlier))
                        << "a copy of a part, or the earlier file lost";
                }
            }
        }
    }
}

// A game that fetches files under new names, reads their status and removes them keeps nothing of them in
// memory: the engine's allocator holds as much after fifty such files as after the first ten (each removed
// file kept its entry, the copy of its bytes handed to the file writer, and the engine's copy of its file).
TEST_F(CacheReadFaults, FilesFetchedAndRemovedUnderNewNamesLeaveNothingInMemory) {
    const std::string body = Text(FileTesting::Pattern(20000, 3));
    AnsweringServer server("HTTP/1.0 200 OK\r\nContent-Length: 20000\r\n\r\n", body, 256);
    auto cycle = [&](int i) {
        const std::string name = "f" + std::to_string(i) + ".bin", key = Key(name);
        kernel()->AddCacheFile(String(name.c_str()), String(server.URL("/f.bin").c_str()), String(), false);
        ClientCore::CacheFileEntry* entry = run.Entry(key);
        ASSERT_NE(entry, nullptr);
        ASSERT_TRUE(run.Pump([&] { return Status(name) == 1.0f && entry->GetFlag(ClientCore::CacheEntry::kLoaded); }));
        const std::string path = run.PathOf(key);
        ASSERT_TRUE(kernel()->RemoveCacheFile(String(name.c_str())));
        EXPECT_EQ(run.Entry(key), nullptr);
        EXPECT_EQ(run.Files().FindCachedFile(String(path.c_str())), nullptr);
        // Asked for once removed, it is not there, and that leaves nothing either.
        EXPECT_EQ(Status(name), -1.0f);
        EXPECT_EQ(run.Entry(key), nullptr);
    };
    for (int i = 0; i < 10; ++i) cycle(i);
    const int64_t before = Memory::GetAllocatedBytes();
    for (int i = 10; i < 60; ++i) cycle(i);
    const int64_t after = Memory::GetAllocatedBytes();
    EXPECT_LT(after - before, 4096) << "bytes kept by 50 removed files";
}

}  // namespace
