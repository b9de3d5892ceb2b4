#include "EngineCore/LowLevel/Core/File.h"

#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/PakFile.h"
#include "EngineCore/LowLevel/Core/Quaternion.h"
#include "EngineCore/LowLevel/Core/Vector2.h"
#include "EngineCore/LowLevel/Core/Vector3.h"
#include "EngineCore/LowLevel/Core/WaveFunction.h"
#include "EngineCore/LowLevel/Graphics/GFXColor.h"
#include "support/FileTesting.h"

#include <unistd.h>

#include <cstring>

using namespace EngineCore;
using namespace FileTesting;

namespace {

std::vector<uint8_t> Content(const File& file) {
    const Buffer& b = file.GetBuffer();
    return std::vector<uint8_t>(b.GetData(), b.GetData() + b.GetDataSize());
}

// A file whose buffer holds the bytes, opened for reading from a scratch disk file.
void OpenBytes(File& file, const TempFolder& dir, const std::vector<uint8_t>& bytes, bool binary = true,
               const char* separators = "", bool skip = false) {
    WriteBytes(dir / "data.bin", bytes);
    ASSERT_TRUE(file.OpenForRead((dir / "data.bin").c_str(), binary, separators, skip));
}

}  // namespace

TEST(FileStream, BinaryValuesAreLittleEndianImages) {
    TempFolder dir;
    File file;
    ASSERT_TRUE(file.OpenForWrite((dir / "values.bin").c_str(), true));
    file << static_cast<unsigned char>(0x01) << static_cast<char>(-2) << static_cast<unsigned short>(0x0304)
         << static_cast<short>(-2) << uint32_t(0x05060708) << int32_t(-3) << 1.0f << String("abc") << String();
    const std::vector<uint8_t> expected = {0x01, 0xFE, 0x04, 0x03, 0xFE, 0xFF, 0x08, 0x07, 0x06, 0x05,
                                           0xFD, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x80, 0x3F, 0x03, 0x00,
                                           0x00, 0x00, 0x61, 0x62, 0x63, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(Content(file), expected);

    // Read back from the same bytes.
    file.SetCursor(0);
    unsigned char u8;
    char s8;
    unsigned short u16;
    short s16;
    uint32_t u32;
    int32_t s32;
    float f;
    String text, empty("x");
    file >> u8 >> s8 >> u16 >> s16 >> u32 >> s32 >> f >> text >> empty;
    EXPECT_EQ(u8, 0x01);
    EXPECT_EQ(s8, -2);
    EXPECT_EQ(u16, 0x0304);
    EXPECT_EQ(s16, -2);
    EXPECT_EQ(u32, 0x05060708u);
    EXPECT_EQ(s32, -3);
    EXPECT_EQ(f, 1.0f);
    EXPECT_STREQ(text.GetBuffer(), "abc");
    EXPECT_TRUE(empty.IsEmpty());
    EXPECT_FALSE(file.HasFailed());
    EXPECT_EQ(file.GetCursor(), expected.size());
}

TEST(FileStream, VectorsAndQuaternionsAreFloatsInMemberOrder) {
    TempFolder dir;
    File binary;
    binary.OpenForWrite((dir / "v.bin").c_str(), true);
    binary << Vector2(1.0f, 2.0f) << Vector3(-1.0f, 0.5f, 0.0f) << Quaternion(0.0f, 0.0f, 0.0f, 1.0f);
    const std::vector<uint8_t> expected = {0, 0, 0x80, 0x3F, 0, 0, 0, 0x40, 0, 0, 0x80, 0xBF, 0, 0, 0, 0x3F,
                                           0, 0, 0,    0,    0, 0, 0, 0,    0, 0, 0,    0,    0, 0, 0, 0,
                                           0, 0, 0x80, 0x3F};
    EXPECT_EQ(Content(binary), expected);
    binary.SetCursor(0);
    Vector2 v2;
    Vector3 v3;
    Quaternion q(9, 9, 9, 9);
    binary >> v2 >> v3 >> q;
    EXPECT_EQ(v2.y, 2.0f);
    EXPECT_EQ(v3.x, -1.0f);
    EXPECT_EQ(v3.y, 0.5f);
    EXPECT_EQ(q.x, 0.0f);
    EXPECT_EQ(q.w, 1.0f);

    File text;  // a new File is in text mode; typed writes work on a closed file's buffer
    text << Vector3(1.0f, 2.5f, -3.0f);
    EXPECT_EQ(Content(text), Bytes("1.000 2.500 -3.000"));
}

TEST(FileStream, TextModeWritesCharactersAndReadsTokens) {
    TempFolder dir;
    File out;
    ASSERT_TRUE(out.OpenForWrite((dir / "t.txt").c_str(), false));
    out << String("abc") << ' ' << uint32_t(42) << ' ' << int32_t(-7) << ' ' << 2.5f;
    out.Close();
    EXPECT_EQ(ReadBytes(dir / "t.txt"), Bytes("abc 42 -7 2.500"));

    File in;
    ASSERT_TRUE(in.OpenForRead((dir / "t.txt").c_str(), false, " ", true));
    String word;
    uint32_t u = 0;
    int32_t s = 0;
    float f = 0;
    in >> word >> u >> s >> f;
    EXPECT_STREQ(word.GetBuffer(), "abc");
    EXPECT_EQ(u, 42u);
    EXPECT_EQ(s, -7);
    EXPECT_EQ(f, 2.5f);
    // A byte read at the end answers 255 and stays put.
    char c = 0;
    const uint32_t end = in.GetCursor();
    in >> c;
    EXPECT_EQ(static_cast<unsigned char>(c), 255);
    EXPECT_EQ(in.GetCursor(), end);

    // Scripts: no separators, no skipping: the whole rest is one String.
    File script;
    ASSERT_TRUE(script.OpenForRead((dir / "t.txt").c_str(), false, "", false));
    String all;
    script >> all;
    EXPECT_STREQ(all.GetBuffer(), "abc 42 -7 2.500");
}

TEST(FileStream, ChunksRecordTheirContentSizeAndReadersSkipToTheirEnd) {
    TempFolder dir;
    File file;
    file.OpenForWrite((dir / "chunks.bin").c_str(), true);
    file.BeginWriteChunk();
    file << uint32_t(1);
    file.BeginWriteChunk();  // nested: 4 + 2 bytes
    file << static_cast<unsigned short>(2);
    file.EndWriteChunk();
    file.EndWriteChunk();
    file << static_cast<unsigned char>(0xAA);
    const std::vector<uint8_t> expected = {0x0A, 0, 0, 0, 1, 0, 0, 0, 0x02, 0, 0, 0, 2, 0, 0xAA};
    EXPECT_EQ(Content(file), expected);

    file.SetCursor(0);
    file.BeginReadChunk();
    EXPECT_EQ(file.GetCurrentChunkSize(), 10u);
    unsigned char first[3];
    file.ReadData(first, 1, 3);
    file.EndReadChunk();
    unsigned char after = 0;
    file >> after;
    EXPECT_EQ(after, 0xAA);
    // A reader that read too far is brought back.
    file.SetCursor(0);
    file.BeginReadChunk();
    file.SetCursor(14);
    file.EndReadChunk();
    EXPECT_EQ(file.GetCursor(), 14u);
    EXPECT_FALSE(file.HasFailed());
}

TEST(FileStream, AFailureInsideAChunkDoesNotFailTheChunksAroundIt) {
    TempFolder dir;
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        uint32_t innerSize;  // as the reader sees it
        bool failedAfter;    // after the outer chunk
    } cases[] = {
        // An outer chunk of 10 bytes holding an inner chunk, then 0xAA.
        {"inner chunk past the outer one", {10, 0, 0, 0, 0x10, 0, 0, 0, 1, 2, 3, 4, 5, 6, 0xAA, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 6, false},
        {"inner chunk past the data", {10, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0, 1, 2, 3, 4, 5, 6, 0xAA}, 6, false},
        {"a read inside the inner chunk past the data", {10, 0, 0, 0, 6, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F, 5, 6, 0xAA}, 6, false},
        // The data ends inside the outer chunk: that failure is the stream's.
        {"outer chunk past the data", {0x20, 0, 0, 0, 2, 0, 0, 0, 1, 2}, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        File file;
        OpenBytes(file, dir, c.bytes);
        file.BeginReadChunk();
        file.BeginReadChunk();
        EXPECT_EQ(file.GetCurrentChunkSize(), c.innerSize);
        String text;
        file >> text;
        uint32_t value;
        file >> value;
        file.EndReadChunk();
        file.EndReadChunk();
        EXPECT_EQ(file.HasFailed(), c.failedAfter);
        if (!c.failedAfter) {
            unsigned char after = 0;
            file >> after;
            EXPECT_EQ(after, 0xAA);
            EXPECT_FALSE(file.HasFailed());
        }
    }
}

TEST(FileStream, CompressedBlocksRoundTrip) {
    File file;
    const std::vector<uint8_t> data = Pattern(1000, 3);
    file << uint32_t(0);  // typed writes work on a closed file's buffer
    file.SetCursor(0);
    file.WriteCompressedData(data.data(), 1000, 1);
    const uint32_t end = file.GetCursor();
    file.SetCursor(0);
    std::vector<uint8_t> back(1000, 0);
    file.ReadCompressedData(back.data(), 1000, 1);
    EXPECT_EQ(back, data);
    EXPECT_EQ(file.GetCursor(), end);

    // A stored length of 0 leaves the destination as it was.
    File zero;
    zero << uint32_t(0);
    zero.SetCursor(0);
    std::vector<uint8_t> untouched(8, 0x5A);
    zero.ReadCompressedData(untouched.data(), 8, 1);
    EXPECT_EQ(untouched, std::vector<uint8_t>(8, 0x5A));
}

TEST(FileStream, ReadsPastTheEndGiveZerosAndSetTheFailureFlag) {
    TempFolder dir;
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        void (*read)(File&);
    } cases[] = {
        {"u32 cut short", {1, 2}, [](File& f) { uint32_t v = 9; f >> v; EXPECT_EQ(v, 0u); }},
        {"float cut short", {1}, [](File& f) { float v = 9; f >> v; EXPECT_EQ(v, 0.0f); }},
        {"string count beyond the data", {0xFF, 0xFF, 0xFF, 0x7F, 'a'},
         [](File& f) { String s("x"); f >> s; EXPECT_TRUE(s.IsEmpty()); }},
        {"raw bytes beyond the data", {7, 7},
         [](File& f) {
             uint8_t out[4] = {9, 9, 9, 9};
             f.ReadData(out, 2, 2);
             EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{7, 7, 0, 0}));
         }},
        {"chunk size beyond the data", {0x00, 0x00, 0x01, 0x00, 1, 2},
         [](File& f) {
             f.BeginReadChunk();
             EXPECT_EQ(f.GetCurrentChunkSize(), 2u);
             f.EndReadChunk();
         }},
        {"compressed block beyond the data", {0x10, 0, 0, 0, 0x78},
         [](File& f) {
             uint8_t out[4] = {9, 9, 9, 9};
             f.ReadCompressedData(out, 4, 1);
             EXPECT_EQ(out[0], 9);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        File file;
        OpenBytes(file, dir, c.bytes);
        c.read(file);
        EXPECT_TRUE(file.HasFailed());
        EXPECT_EQ(file.GetCursor(), c.bytes.size());
        // A loop that keeps reading still ends: every further read stays at the end.
        uint32_t v = 1;
        file >> v;
        EXPECT_EQ(v, 0u);
        EXPECT_EQ(file.GetCursor(), c.bytes.size());
    }
}

TEST(FileStream, OpensFromTheDiskAndFallsBackUnderTheBasePath) {
    TempFolder dir;
    KernelScope kernel(dir.Path());
    WriteBytes(dir / "A/x.gam", Bytes("deep"));
    WriteBytes(dir / "empty.bin", {});
    WriteBytes(dir / "rel.txt", Bytes("relative"));

    File file;
    // /b/Games/A/x.gam does not exist; /b/A/x.gam does.
    ASSERT_TRUE(file.OpenForRead((dir / "Games/A/x.gam").c_str(), true, "", false));
    EXPECT_EQ(Content(file), Bytes("deep"));
    EXPECT_STREQ(file.GetName().GetBuffer(), (dir / "A/x.gam").c_str());
    EXPECT_STREQ(file.GetRequestedName().GetBuffer(), (dir / "Games/A/x.gam").c_str());

    // A name without the base path is tried under it.
    ASSERT_TRUE(file.OpenForRead("rel.txt", true, "", false));
    EXPECT_EQ(Content(file), Bytes("relative"));
    EXPECT_STREQ(file.GetName().GetBuffer(), (dir / "rel.txt").c_str());

    // An existing file of 0 bytes opens with an empty buffer.
    ASSERT_TRUE(file.OpenForRead((dir / "empty.bin").c_str(), true, "", false));
    EXPECT_EQ(file.GetBuffer().GetDataSize(), 0u);

    // Nothing anywhere: closed, names kept.
    EXPECT_FALSE(file.OpenForRead((dir / "Games/none.gam").c_str(), true, "", false));
    EXPECT_FALSE(file.IsOpened());
    EXPECT_STREQ(file.GetRequestedName().GetBuffer(), (dir / "Games/none.gam").c_str());
}

// What the engine reads whole from the disk is judged by its size before it is read: a resource file of
// 256 MiB or more (the bound of a pack's entry) is refused, said, and next to nothing of it is read, and so
// is a pack whose directory would be longer than 64 MiB (D = 25 makes the rest of the file the directory).
// Both were read whole, into as much memory, and only then found wanting. The files are sparse.
TEST(FileStream, FilesTooLargeToBeReadWholeAreRefusedUnread) {
    TempFolder dir;
    KernelScope kernel(dir.Path());
    LogRecorder log;
    const std::string resource = dir / "Huge.scn";
    WriteBytes(resource, Bytes("scene"));
    ASSERT_EQ(truncate(resource.c_str(), 256 << 20), 0);
    // An empty pack of version 1 (its key word no directory CRC) that says its directory runs to the end.
    std::vector<uint8_t> pack(25, 0);
    pack[0] = 1;
    pack[1] = 8;
    pack[21] = 25;
    const std::string packPath = dir / "Huge.kvk";
    WriteBytes(packPath, pack);
    ASSERT_EQ(truncate(packPath.c_str(), (64 << 20) + 26), 0);

    const uint64_t before = BytesReadByThisProcess();
    File file;
    EXPECT_FALSE(file.OpenForRead(resource.c_str(), true, "", false));
    EXPECT_FALSE(file.IsOpened());
    PakFile huge;
    EXPECT_FALSE(huge.Open(String(packPath.c_str()), 0, nullptr, String(), 0));
    EXPECT_FALSE(PakFile::Check(String(packPath.c_str()), 0, 0));
    EXPECT_LT(BytesReadByThisProcess() - before, 1u << 20);
    EXPECT_EQ(log.Count('E', 3, "File '" + resource + "' is too large to be read (256 MiB or more)"), 1u);

    // One byte less of each is read, and opens.
    ASSERT_EQ(truncate(resource.c_str(), (256 << 20) - 1), 0);
    EXPECT_TRUE(file.OpenForRead(resource.c_str(), true, "", false));
    EXPECT_EQ(file.GetBuffer().GetDataSize(), (256u << 20) - 1);
    file.Close();
    ASSERT_EQ(truncate(packPath.c_str(), (64 << 20) + 25), 0);
    PakFile large;
    EXPECT_TRUE(large.Open(String(packPath.c_str()), 0, nullptr, String(), 0));
}

TEST(FileStream, NamesJoinedToTheBasePathStayInsideIt) {
    TempFolder dir;
    KernelScope kernel(dir / "base/");
    std::filesystem::create_directories(dir / "base");
    WriteBytes(dir / "secret.txt", Bytes("outside"));
    File file;
    // Joined to the base path these would name dir/secret.txt.
    EXPECT_FALSE(file.OpenForRead("../secret.txt", true, "", false));
    EXPECT_FALSE(file.OpenForRead((dir / "base/Sub/../../secret.txt").c_str(), true, "", false));
}

TEST(FileStream, WritesReachTheDiskAtCloseAndTheCacheOnlyWhenSaved) {
    TempFolder dir;
    KernelScope kernel;
    LogRecorder log;
    File out;
    ASSERT_TRUE(out.OpenForWrite((dir / "saved.bin").c_str(), true, 0x100000));
    out << uint32_t(0x01020304);
    out.Close();
    EXPECT_EQ(ReadBytes(dir / "saved.bin"), (std::vector<uint8_t>{4, 3, 2, 1}));
    std::filesystem::remove(dir / "saved.bin");
    File in;
    ASSERT_TRUE(in.OpenForRead((dir / "saved.bin").c_str(), true, "", false));  // served by the cache
    EXPECT_EQ(Content(in), (std::vector<uint8_t>{4, 3, 2, 1}));

    const std::string lost = dir / "missing/lost.bin";
    ASSERT_TRUE(out.OpenForWrite(lost.c_str(), true));
    out << uint32_t(7);
    out.Close();
    EXPECT_EQ(log.Count('E', 3, "Could not write file '" + lost + "'"), 1u);
    EXPECT_FALSE(in.OpenForRead(lost.c_str(), true, "", false));  // failed bytes are not cached as saved
}

TEST(FileStream, ReadsFromDiskAreCachedInPlayerModeOnly) {
    TempFolder dir;
    for (uint32_t mode : {1u, 0u}) {
        SCOPED_TRACE(mode);
        KernelScope kernel("", mode);
        WriteBytes(dir / "c.bin", Bytes("cached"));
        File file;
        ASSERT_TRUE(file.OpenForRead((dir / "c.bin").c_str(), true, "", false));
        std::filesystem::remove(dir / "c.bin");
        EXPECT_EQ(file.OpenForRead((dir / "c.bin").c_str(), true, "", false), mode == 1);
    }
}

namespace {
uint32_t g_refuseAbove = 0;
bool RefuseLarge(uint32_t size) { return size <= g_refuseAbove; }
}  // namespace

TEST(FileStream, WriteReservationHalvesUntilItFits) {
    TempFolder dir;
    File file;
    g_refuseAbove = 10 * 1024 * 1024;
    Memory::SetAllocHook(RefuseLarge);
    file.OpenForWrite((dir / "big.bin").c_str(), true, 64 * 1024 * 1024);
    Memory::SetAllocHook(nullptr);
    EXPECT_EQ(file.GetBuffer().GetAllocSize(), 8u * 1024 * 1024);
    EXPECT_TRUE(file.IsOpened());

    // Every reservation refused (down to 1/128 of 64 MiB): it opens all the same.
    g_refuseAbove = 64 * 1024;
    Memory::SetAllocHook(RefuseLarge);
    File none;
    EXPECT_TRUE(none.OpenForWrite((dir / "none.bin").c_str(), true, 64 * 1024 * 1024));
    Memory::SetAllocHook(nullptr);
    EXPECT_EQ(none.GetBuffer().GetAllocSize(), 0u);
}

namespace {

struct HookLog {
    int opens = 0;
    std::vector<std::string> closed;
    std::string localPath;
};

bool AppendingHook(String* name, File* file, float* progress, uint32_t* offset, uint32_t*, void* user) {
    auto* log = static_cast<HookLog*>(user);
    ++log->opens;
    if (std::strcmp(name->GetBuffer(), "hook://inline") == 0) {
        file->GetBuffer().AddData(5, "hello");
        *progress = 1.0f;
        return true;
    }
    if (std::strcmp(name->GetBuffer(), "hook://local") == 0) {
        // Names a local cache file whose content starts after a 4-byte header.
        *name = log->localPath.c_str();
        if (*offset == 0) *offset = 4;
        *progress = 1.0f;
        return true;
    }
    return false;
}

void ClosingHook(String* name, void* user) { static_cast<HookLog*>(user)->closed.push_back(name->GetBuffer()); }

}  // namespace

TEST(FileStream, TheOpenHookServesBeforeTheDiskAndTheCloseHookFollows) {
    TempFolder dir;
    KernelScope kernel;
    HookLog hooks;
    hooks.localPath = dir / "cache.kvc";
    WriteBytes(hooks.localPath, Bytes("HDR!payload"));
    File::SetOpenCallback(AppendingHook, &hooks);
    File::SetCloseCallback(ClosingHook, &hooks);
    {
        File file;
        ASSERT_TRUE(file.OpenForRead("hook://inline", true, "", false));
        EXPECT_EQ(Content(file), Bytes("hello"));
        EXPECT_EQ(file.GetStreamFlags(), File::kSourceHook);
        file.Close();
        ASSERT_TRUE(file.OpenForRead("hook://local", true, "", false));
        EXPECT_EQ(Content(file), Bytes("payload"));
        EXPECT_EQ(file.GetStreamFlags(), File::kSourceHook | File::kSourceDisk);
        file.Close();
        EXPECT_FALSE(file.OpenForRead("hook://none", true, "", false));
    }
    File::SetOpenCallback(nullptr, nullptr);
    File::SetCloseCallback(nullptr, nullptr);
    EXPECT_EQ(hooks.opens, 3);
    EXPECT_EQ(hooks.closed, (std::vector<std::string>{"hook://inline", hooks.localPath}));
}

// A local file that the open hook names (a cache file) is judged by its size before a plain open reads it
// whole, as a file from the disk is: content of 256 MiB or more behind its header is refused, said, and
// next to nothing of it is read (it was read whole, into as much memory). A streamed open still takes its
// first window. The file is sparse.
TEST(FileStream, ALocalFileTheOpenHookNamesIsNotReadWholeWhenTooLarge) {
    TempFolder dir;
    KernelScope kernel;
    LogRecorder log;
    HookLog hooks;
    hooks.localPath = dir / "cache.kvc";
    WriteBytes(hooks.localPath, Bytes("HDR!payload"));
    ASSERT_EQ(truncate(hooks.localPath.c_str(), 4 + (256 << 20)), 0);
    File::SetOpenCallback(AppendingHook, &hooks);
    {
        const uint64_t before = BytesReadByThisProcess();
        File file;
        EXPECT_FALSE(file.OpenForRead("hook://local", true, "", false));
        EXPECT_FALSE(file.IsOpened());
        EXPECT_LT(BytesReadByThisProcess() - before, 1u << 20);
        EXPECT_EQ(log.Count('E', 3, "File '" + hooks.localPath + "' is too large to be read (256 MiB or more)"), 1u);
        ASSERT_TRUE(file.OpenForRead("hook://local", true, "", false, nullptr, true));
        EXPECT_EQ(file.GetBuffer().GetDataSize(), File::kStreamWindow);
        file.Close();
    }
    File::SetOpenCallback(nullptr, nullptr);
}

// ---- Colours and texture-mapping channels ----

TEST(FileColor, ColoursAndMappingChannelsRoundTripInTheirByteOrder) {
    FileTesting::TempFolder dir;
    EngineCore::File out;
    ASSERT_TRUE(out.OpenForWrite((dir / "c.bin").c_str(), true));
    out << EngineCore::GFXColor(0x11223344u);
    EngineCore::WaveFunction wave;
    wave.kind = EngineCore::WaveFunction::kTriangle;
    wave.reserved0 = 7;
    wave.reserved1 = 0x0102;
    wave.base = 1.5f;
    wave.amplitude = -2.0f;
    wave.phase = 0.25f;
    wave.frequency = 4.0f;
    out.WriteMappingChannel(wave);
    ASSERT_TRUE(out.Close());
    const std::vector<uint8_t> bytes = FileTesting::ReadBytes(dir / "c.bin");
    ASSERT_EQ(bytes.size(), 24u);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 8), (std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11, 2, 7, 2, 1}));
    EngineCore::File in;
    ASSERT_TRUE(in.OpenForRead((dir / "c.bin").c_str(), true, " ", true));
    EngineCore::GFXColor color;
    EngineCore::WaveFunction back;
    in >> color;
    in.ReadMappingChannel(back);
    EXPECT_FALSE(in.HasFailed());
    EXPECT_EQ(color.Value, 0x11223344u);
    EXPECT_EQ(back.kind, wave.kind);
    EXPECT_EQ(back.reserved1, 0x0102);
    EXPECT_EQ(back.base, 1.5f);
    EXPECT_EQ(back.amplitude, -2.0f);
    EXPECT_EQ(back.phase, 0.25f);
    EXPECT_EQ(back.frequency, 4.0f);
    // Past the end: zeros and the failure flag.
    in >> color;
    EXPECT_TRUE(in.HasFailed());
    EXPECT_EQ(color.Value, 0u);
    in.Close();
}
