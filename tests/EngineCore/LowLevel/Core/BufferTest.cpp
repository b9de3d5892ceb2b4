/*
 * Exercises the byte container Buffer, the little-endian reader and writer CommandBuffer built on
 * it, and the small file and copy helpers they are used with. Most tests are tables: Fill loads a
 * start text, an operation runs, and Text together with the block size shows the result, so both
 * contents and allocation policy are pinned down. Failure cases check that the old contents
 * survive, or that a read gives zero and raises the error flag. The error callback and the
 * allocation hook are process-wide, so tests that set them must clear them again before they end.
 */
#include "EngineCore/LowLevel/Core/Buffer.h"

#include "EngineCore/LowLevel/Core/ImageUtils.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

using namespace EngineCore;

namespace {

std::string Text(const Buffer& b) {
    // Built from the used size and not from a terminator, so zero bytes inside the data are kept.
    return std::string(reinterpret_cast<const char*>(b.GetData()), b.GetDataSize());
}

Buffer& Fill(Buffer& b, const char* text) {
    b.Empty(false);
    // strlen leaves the terminating NUL out: "abcd" gives a used size of 4 and, in a new buffer, a
    // block of 4.
    b.AddData(static_cast<uint32_t>(std::strlen(text)), text);
    return b;
}

// A file of the given bytes in the test's temporary folder, removed with the fixture.
struct TempFile {
    std::string path;
    explicit TempFile(const std::string& bytes) {
        // Process id and test name keep test processes that run side by side apart. Two of these
        // alive in the same test would share one path.
        path = ::testing::TempDir() + "buffer_test_" + std::to_string(getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (f) {
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
    }
    // Removes whatever is at the path by then, including a file that the test itself saved over
    // the first one.
    ~TempFile() { std::remove(path.c_str()); }
};

// The callback carries no context argument, so the list it fills has to be reachable globally;
// null means that nothing is recorded.
std::vector<std::string>* g_errors = nullptr;
void RecordError(int, const char* text) {
    if (g_errors) g_errors->push_back(text);
}

}  // namespace

// Small appends size the block to the bytes in use, with no spare room. Reserve takes a total size
// here, unlike Array's, which counts room beyond the elements: Reserve(4) on 7 used bytes changes
// nothing.
TEST(Buffer, GrowsExactly) {
    const uint32_t before = Memory::GetAllocatedBytes();
    {
        Buffer b;
        EXPECT_EQ(b.GetData(), nullptr);
        EXPECT_TRUE(b.AddData(3, "abc"));
        EXPECT_EQ(b.GetAllocSize(), 3u);
        EXPECT_EQ(b.GetDataSize(), 3u);
        EXPECT_TRUE(b.AddData(2, "de"));
        EXPECT_EQ(b.GetAllocSize(), 5u);
        EXPECT_EQ(b.GetDataSize(), 5u);
        EXPECT_TRUE(b.AddData(0, nullptr));
        EXPECT_TRUE(b.AddData(2, nullptr));  // only extends the used size
        EXPECT_EQ(b.GetDataSize(), 7u);
        EXPECT_TRUE(b.Reserve(4));
        EXPECT_EQ(b.GetAllocSize(), 7u);
        EXPECT_TRUE(b.Reserve(10));
        EXPECT_EQ(b.GetAllocSize(), 10u);
        // Only the first five bytes are compared, because the two added from null were never
        // written.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.GetData()), 5), "abcde");
        // The block of 10 bytes, plus 4 that the counter adds for it.
        EXPECT_EQ(Memory::GetAllocatedBytes(), before + 10 + 4);
    }
    EXPECT_EQ(Memory::GetAllocatedBytes(), before);
}

TEST(Buffer, LargeBlocksThatAppendsOutgrowGrowGeometrically) {
    // 256 KiB of 17-byte frames, appended one by one as a socket reader does: past the small sizes the
    // block is reallocated a dozen times, not once per frame, and is never more than half again too big.
    const char frame[17] = "0123456789abcdef";
    struct Case {
        const char* name;
        bool (*append)(Buffer&, const char*);
    };
    const Case cases[] = {
        {"AddData", [](Buffer& b, const char* f) { return b.AddData(17, f); }},
        {"InsertData at the end", [](Buffer& b, const char* f) { return b.InsertData(17, f, b.GetDataSize()); }},
        {"InsertEmptyData at the end", [](Buffer& b, const char*) { return b.InsertEmptyData(17, b.GetDataSize()); }},
        {"WriteData past the end", [](Buffer& b, const char* f) { return b.WriteData(17, f, b.GetDataSize()); }},
    };
    for (const Case& c : cases) {
        Buffer b;
        uint32_t growths = 0;
        uint32_t allocSize = 0;
        // 262144 / 17 gives 15420 appends, 262140 bytes in the end.
        for (uint32_t i = 0; i < (256u << 10) / 17; ++i) {
            ASSERT_TRUE(c.append(b, frame)) << c.name;
            // Growths up to kExactGrowthLimit are left out of the count, since there the block is
            // sized exactly and changes with each append.
            if (b.GetAllocSize() != allocSize && b.GetAllocSize() > Buffer::kExactGrowthLimit) ++growths;
            allocSize = b.GetAllocSize();
        }
        EXPECT_LE(growths, 16u) << c.name;
        // The most that growth by half may leave: for the final 262140 bytes the block may have
        // 262140 + 131070 + 17 = 393227 bytes.
        EXPECT_LE(b.GetAllocSize(), b.GetDataSize() + b.GetDataSize() / 2 + 17) << c.name;
    }

    // Reserve still sizes a large block exactly.
    Buffer reserved;
    // A null source sets the used size without needing that many bytes to copy. The Reserve that
    // follows asks for one byte more and must get just that, not half again as much.
    reserved.AddData(Buffer::kExactGrowthLimit * 4, nullptr);
    ASSERT_TRUE(reserved.Reserve(Buffer::kExactGrowthLimit * 4 + 1));
    EXPECT_EQ(reserved.GetAllocSize(), Buffer::kExactGrowthLimit * 4 + 1);
}

TEST(Buffer, GetDataAtTheUsedSizeGivesTheStart) {
    Buffer b;
    Fill(b, "abcd");
    EXPECT_EQ(b.GetData(2), b.GetData() + 2);
    // An offset at or past the used size falls back to the start instead of giving null or a
    // pointer past the end, so a caller cannot tell a bad offset from the result.
    EXPECT_EQ(b.GetData(4), b.GetData());
    EXPECT_EQ(b.GetData(400), b.GetData());
}

TEST(Buffer, SetDataSizeStaysWithinTheBlock) {
    Buffer b;
    Fill(b, "abcd");
    EXPECT_TRUE(b.SetDataSize(2));
    EXPECT_EQ(Text(b), "ab");
    // The limit is the block and not the current used size: shrinking to 2 keeps the 4 bytes, so
    // going back to 4 works and 5 does not.
    EXPECT_TRUE(b.SetDataSize(4));
    EXPECT_FALSE(b.SetDataSize(5));
    EXPECT_EQ(b.GetDataSize(), 4u);
}

TEST(Buffer, Editing) {
    struct Case {
        const char* name;
        const char* start;
        bool (*op)(Buffer&);
        bool result;
        const char* expected;
        uint32_t allocSize;
    };
    // Arguments are byte count, source and position. InsertData refuses a position past the end,
    // while WriteData extends the used size when it runs over: 2 bytes at position 4 of "abcde"
    // end at 6. A null source fails unless the count is 0. RemoveLeft shortens the used size but
    // keeps the block at 4, and removing more than there is empties the buffer.
    const Case cases[] = {
        {"insert in the middle", "abcd", [](Buffer& b) { return b.InsertData(2, "XY", 1); }, true, "aXYbcd", 6},
        {"insert at the end appends", "ab", [](Buffer& b) { return b.InsertData(1, "c", 2); }, true, "abc", 3},
        {"insert from null", "ab", [](Buffer& b) { return b.InsertData(1, nullptr, 0); }, false, "ab", 2},
        {"insert nothing from null", "ab", [](Buffer& b) { return b.InsertData(0, nullptr, 0); }, true, "ab", 2},
        {"insert past the end", "ab", [](Buffer& b) { return b.InsertData(1, "c", 5); }, false, "ab", 2},
        {"insert empty gap", "abcd", [](Buffer& b) { return b.InsertEmptyData(1, 2) && b.WriteData(1, "-", 2); },
         true, "ab-cd", 5},
        {"write over", "abcde", [](Buffer& b) { return b.WriteData(2, "XY", 1); }, true, "aXYde", 5},
        {"write running past the end", "abcde", [](Buffer& b) { return b.WriteData(2, "XY", 4); }, true, "abcdXY",
         6},
        {"write at the end", "ab", [](Buffer& b) { return b.WriteData(2, "cd", 2); }, true, "abcd", 4},
        {"write from null", "ab", [](Buffer& b) { return b.WriteData(2, nullptr, 0); }, false, "ab", 2},
        {"remove left", "abcd", [](Buffer& b) { b.RemoveLeft(1); return true; }, true, "bcd", 4},
        {"remove left too many", "abcd", [](Buffer& b) { b.RemoveLeft(10); return true; }, true, "", 4},
    };
    for (const Case& c : cases) {
        Buffer b;
        Fill(b, c.start);
        EXPECT_EQ(c.op(b), c.result) << c.name;
        EXPECT_EQ(Text(b), c.expected) << c.name;
        EXPECT_EQ(b.GetAllocSize(), c.allocSize) << c.name;
    }
}

TEST(Buffer, HugeSizesFailWithTheLogLine) {
    std::vector<std::string> errors;
    g_errors = &errors;
    Log::SetErrorCallback(RecordError);
    Buffer b;
    Fill(b, "abc");
    // 0xFFFFFFFE + 4 is 4294967298, which wraps to 2 in 32 bits and would seem to fit the block of
    // 3. The sum must be made in a wider type, and the logged number shows that it is.
    EXPECT_FALSE(b.WriteData(4, "wxyz", 0xFFFFFFFEu));
    EXPECT_FALSE(b.AddData(0xFFFFFFFFu, nullptr));
    // Reserve takes a total, so the 3 used bytes are not added: 0xFFFFFFF0 is 4294967280. Nothing
    // wraps here; the request itself cannot be met.
    EXPECT_FALSE(b.Reserve(0xFFFFFFF0u));
    // The callback and the list pointer are cleared while the local vector still exists.
    Log::SetErrorCallback(nullptr);
    g_errors = nullptr;
    EXPECT_EQ(Text(b), "abc");
    EXPECT_EQ(b.GetAllocSize(), 3u);
    // Each line counts the bytes asked for as they are, past 4 GiB too.
    const std::vector<std::string> expected = {"Not enough memory to allocate buffer (4294967298 bytes requested)",
                                               "Not enough memory to allocate buffer (4294967298 bytes requested)",
                                               "Not enough memory to allocate buffer (4294967280 bytes requested)"};
    EXPECT_EQ(errors, expected);
}

TEST(Buffer, FailedAllocationLeavesTheBufferUnchanged) {
    Buffer b, other;
    Fill(b, "abc");
    Fill(other, "wxyz");
    Memory::SetAllocHook([](uint32_t) { return false; });
    EXPECT_FALSE(b.AddData(1, "d"));
    // Four bytes do not fit the block of 3, so the assignment needs a new one. It reports no
    // failure here; the unchanged text is the only sign that it did not happen.
    b = other;
    Memory::SetAllocHook(nullptr);
    EXPECT_EQ(Text(b), "abc");
}

TEST(Buffer, Assignment) {
    Buffer a, b;
    Fill(a, "12345");
    Fill(b, "abcde");
    b.Reserve(9);
    // Taken after Reserve, which may have moved the data to another block.
    const uint8_t* block = b.GetData();
    b = a;
    EXPECT_EQ(b.GetData(), block);  // same used size: the block is reused
    EXPECT_EQ(Text(b), "12345");
    Fill(a, "xy");
    b = a;
    EXPECT_EQ(Text(b), "xy");
    // With a different used size the block is replaced by an exact one, although 2 bytes would
    // have fitted into the old 9.
    EXPECT_EQ(b.GetAllocSize(), 2u);
    Buffer& same = b;
    b = same;
    EXPECT_EQ(Text(b), "xy");
    Buffer empty;
    b = empty;
    EXPECT_EQ(b.GetDataSize(), 0u);
    // Assigning an empty buffer gives up the block, where Array keeps its own.
    EXPECT_EQ(b.GetData(), nullptr);
}

TEST(Buffer, FindData) {
    Buffer b;
    Fill(b, "abcdcd");
    struct Case { uint32_t count; const char* pattern; uint32_t start; uint32_t found; };
    // The result is a position from the start of the buffer, not from the search start: "cd"
    // searched from 3 is found at 4. From 5 only one byte is left, too few for a match. An empty
    // pattern counts as not found rather than as a match at the start.
    const Case cases[] = {
        {2, "cd", 0, 2}, {2, "cd", 3, 4}, {2, "cd", 5, Buffer::kNotFound}, {2, "cd", 6, Buffer::kNotFound},
        {7, "abcdcdx", 0, Buffer::kNotFound}, {1, nullptr, 0, Buffer::kNotFound}, {6, "abcdcd", 0, 0},
        {0, "a", 0, Buffer::kNotFound},
    };
    for (const Case& c : cases)
        EXPECT_EQ(b.FindData(c.count, c.pattern, c.start), c.found) << c.pattern << " from " << c.start;
}

TEST(Buffer, XorDataWithAKeyOffsetAndTwiceRestores) {
    Buffer b;
    const uint8_t data[6] = {0, 0, 0, 0, 0, 0};
    b.AddData(6, data);
    const uint8_t key[4] = {1, 2, 3, 4};
    b.XorData(4, key, 0, 6, 2);
    // The key offset 2 pairs byte 0 with key[2] = 3, and the key wraps after 4. As the data is
    // zero, the result is the key stream itself.
    EXPECT_EQ(std::vector<uint8_t>(b.GetData(), b.GetData() + 6), (std::vector<uint8_t>{3, 4, 1, 2, 3, 4}));
    b.XorData(4, key, 0, 6, 2);
    EXPECT_EQ(std::vector<uint8_t>(b.GetData(), b.GetData() + 6), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0}));
    b.XorData(4, key, 4, 100, 0);  // clipped to the used bytes
    // The key phase counts from the start of the run, not of the buffer: byte 4 takes key[0] = 1
    // and byte 5 takes key[1] = 2.
    EXPECT_EQ(std::vector<uint8_t>(b.GetData(), b.GetData() + 6), (std::vector<uint8_t>{0, 0, 0, 0, 1, 2}));
    b.XorData(4, key, 7, 1, 0);    // a start past the used bytes touches nothing
    b.XorData(0, key, 0, 6, 0);    // neither does an empty key
    EXPECT_EQ(std::vector<uint8_t>(b.GetData(), b.GetData() + 6), (std::vector<uint8_t>{0, 0, 0, 0, 1, 2}));
}

TEST(Buffer, XorDataMatchesTheKeyStreamAtEveryPhaseAndLength) {
    // Long runs go a word at a time: every key length, phase, start and length must still give
    // byte i ^ key[(i + keyOffset) % keyLength].
    const uint8_t key[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    std::vector<uint8_t> plain(70);
    // Neighbouring bytes differ (1, 8, 15, ...), so a byte taken from the wrong place shows up.
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 7 + 1);
    for (uint32_t keyLength : {1u, 2u, 3u, 4u, 5u, 8u}) {
        // The largest offset makes i + keyOffset overflow 32 bits. With a key of 3, byte 1 needs
        // 4294967296 % 3 = 1, while a wrapped sum would give 0; the expected values are therefore
        // computed in 64 bits.
        for (uint32_t keyOffset : {0u, 1u, 3u, 6u, 0xFFFFFFFFu}) {
            for (uint32_t start : {0u, 1u, 5u}) {
                // Lengths just below, at and above 8 cover a run with no whole 8 bytes, exactly
                // one, and one with a byte left over.
                for (uint32_t length : {0u, 7u, 8u, 9u, 31u, 64u}) {
                    Buffer b;
                    b.AddData(static_cast<uint32_t>(plain.size()), plain.data());
                    b.XorData(keyLength, key, start, length, keyOffset);
                    std::vector<uint8_t> expected = plain;
                    for (uint32_t i = 0; i < length && start + i < expected.size(); ++i)
                        expected[start + i] ^= key[(uint64_t(i) + keyOffset) % keyLength];
                    ASSERT_EQ(std::vector<uint8_t>(b.GetData(), b.GetData() + plain.size()), expected)
                        << keyLength << " " << keyOffset << " " << start << " " << length;
                }
            }
        }
    }
}

TEST(Buffer, SaveAndLoadFiles) {
    TempFile file("0123456789");
    Buffer b;
    struct Case { uint32_t offset, size; bool ok; const char* expected; };
    // Size 0 means up to the end of the file, and a size past the end is clipped: 7 + 100 gives
    // the last 3 bytes. An offset equal to the file size loads nothing and succeeds; one past it
    // fails and also empties the buffer, so "old" does not survive.
    const Case cases[] = {
        {0, 0, true, "0123456789"}, {3, 4, true, "3456"}, {7, 100, true, "789"},
        {10, 0, true, ""},          {11, 0, false, ""},
    };
    for (const Case& c : cases) {
        Fill(b, "old");
        EXPECT_EQ(b.LoadFromFile(file.path.c_str(), c.offset, c.size), c.ok) << c.offset << "+" << c.size;
        EXPECT_EQ(Text(b), c.expected) << c.offset << "+" << c.size;
    }
    // The casts choose between the overloads for a path and for an open file; a bare nullptr would
    // fit both.
    EXPECT_FALSE(b.LoadFromFile(static_cast<const char*>(nullptr), 0, 0));
    EXPECT_FALSE(b.LoadFromFile(static_cast<std::FILE*>(nullptr), 0, 0));
    EXPECT_FALSE(b.LoadFromFile((file.path + ".missing").c_str(), 0, 0));

    Buffer empty;
    // Replaces the ten bytes by a file of length zero, which then loads successfully as an empty
    // buffer.
    ASSERT_TRUE(empty.SaveToFile(file.path.c_str()));
    Fill(b, "x");
    EXPECT_TRUE(b.LoadFromFile(file.path.c_str(), 0, 0));
    EXPECT_EQ(b.GetDataSize(), 0u);
    Fill(b, "saved");
    EXPECT_TRUE(b.SaveToFile(file.path.c_str()));
    Buffer back;
    EXPECT_TRUE(back.LoadFromFile(file.path.c_str(), 0, 0));
    EXPECT_EQ(Text(back), "saved");
    EXPECT_FALSE(b.SaveToFile(nullptr));
    EXPECT_FALSE(b.SaveToFile((::testing::TempDir() + "no/such/folder/file").c_str()));
}

TEST(Buffer, LoadsLargeFilesInPieces) {
    // 1048653 bytes: two runs of 0x80000 and 77 more, so the length is no multiple of that size.
    std::string bytes(0x80000 * 2 + 77, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    TempFile file(bytes);
    Buffer b;
    ASSERT_TRUE(b.LoadFromFile(file.path.c_str(), 5, 0));
    EXPECT_EQ(Text(b), bytes.substr(5));
    // Even at this size the load takes a block of exactly the bytes read, 1048653 - 5, without the
    // spare room that appends leave.
    EXPECT_EQ(b.GetAllocSize(), bytes.size() - 5);
}

TEST(ImageUtils, FileSizeKeepsThePositionAndReadAtSeeks) {
    EXPECT_EQ(ImageUtils::GetFileSize(nullptr), 0u);
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    std::fputs("hello world", f);
    std::fseek(f, 3, SEEK_SET);
    EXPECT_EQ(ImageUtils::GetFileSize(f), 11u);
    // Measuring the size must put the file position back, or a caller in the middle of reading
    // would lose its place.
    EXPECT_EQ(std::ftell(f), 3);
    char out[8] = {};
    EXPECT_EQ(ImageUtils::ReadFileAt(out, 1, 5, f, 6), 5u);
    // The array starts zeroed and only 5 of its 8 bytes are read into, so the text is terminated.
    EXPECT_STREQ(out, "world");
    // The result counts elements, not bytes: three elements of 2 bytes give 3 although 6 bytes
    // were read.
    EXPECT_EQ(ImageUtils::ReadFileAt(out, 2, 3, f, 0), 3u);
    EXPECT_EQ(ImageUtils::ReadFileAt(out, 1, 4, f, 11), 0u);
    EXPECT_EQ(ImageUtils::ReadFileAt(out, 1, 4, nullptr, 0), 0u);
    std::fclose(f);
}

TEST(CommandBuffer, ReadsLittleEndianFields) {
    CommandBuffer c;
    const uint8_t bytes[] = {0x01, 0x02, 0x03, 0x04, 0xFE, 0xFF, 0x80, 0x00, 0x00, 0xC0, 0x3F,
                             0x03, 0x00, 0x00, 0x00, 'a', 'b', 0, 0xFF, 0xFF, 0xFF, 0xFF};
    c.AddData(sizeof(bytes), bytes);
    // The fields lie back to back with no padding: 4 + 2 + 1 + 4 bytes bring the cursor to 11. The
    // string is a 4-byte count that includes its NUL, then the text, 4 + 3 = 7 bytes, so the
    // cursor goes to 18, and the last integer ends at 22.
    EXPECT_EQ(c.Read_uint32(), 0x04030201u);
    EXPECT_EQ(c.Read_int16(), -2);
    EXPECT_EQ(c.Read_int8(), -128);
    EXPECT_FLOAT_EQ(c.Read_float(), 1.5f);  // 00 00 C0 3F
    EXPECT_EQ(c.GetReadCursorPosition(), 11u);
    EXPECT_STREQ(c.Read_string(), "ab");
    EXPECT_EQ(c.GetReadCursorPosition(), 18u);
    EXPECT_EQ(c.Read_int32(), -1);
    EXPECT_EQ(c.GetReadCursorPosition(), 22u);
    EXPECT_FALSE(c.HasReadError());
    // Position 9 is inside the float: C0 3F read as a 16-bit value gives 0x3FC0, and the next byte
    // is the low byte of the string's count.
    c.SetReadCursorPosition(9);
    EXPECT_EQ(c.Read_uint16(), 0x3FC0u);
    EXPECT_EQ(c.Read_uint8(), 0x03u);
    c.SetReadCursorPosition(0);
    EXPECT_EQ(c.Read_uint16(), 0x0201u);
}

TEST(CommandBuffer, ReadsPastTheEndGiveZeroAndFlagTheError) {
    struct Case {
        const char* name;
        uint32_t (*read)(CommandBuffer&);
    };
    const Case cases[] = {
        {"uint8", [](CommandBuffer& c) { return uint32_t(c.Read_uint8()); }},
        {"int8", [](CommandBuffer& c) { return uint32_t(c.Read_int8()); }},
        {"uint16", [](CommandBuffer& c) { return uint32_t(c.Read_uint16()); }},
        {"int16", [](CommandBuffer& c) { return uint32_t(c.Read_int16()); }},
        {"uint32", [](CommandBuffer& c) { return c.Read_uint32(); }},
        {"int32", [](CommandBuffer& c) { return uint32_t(c.Read_int32()); }},
        {"float", [](CommandBuffer& c) { return uint32_t(c.Read_float()); }},
        {"string", [](CommandBuffer& c) { return uint32_t(std::strlen(c.Read_string())); }},
    };
    for (const Case& k : cases) {
        CommandBuffer c;
        c.AddData(3, "\x11\x22\x33");
        c.SetReadCursorPosition(2);
        // One byte is left at position 2, too few for the wider types but enough for these two, so
        // they start at the end instead.
        if (std::strcmp(k.name, "uint8") == 0 || std::strcmp(k.name, "int8") == 0) c.SetReadCursorPosition(3);
        EXPECT_EQ(k.read(c), 0u) << k.name;
        EXPECT_TRUE(c.HasReadError()) << k.name;
        // A failed read moves the cursor to the end instead of leaving it before the field, so the
        // byte that was left over is not read as something else.
        EXPECT_EQ(c.GetReadCursorPosition(), 3u) << k.name;
        c.ClearReadError();
        // A position far past the end is accepted here, and the next read brings the cursor back
        // to the used size, 3.
        c.SetReadCursorPosition(1000);
        EXPECT_EQ(k.read(c), 0u) << k.name;
        EXPECT_EQ(c.GetReadCursorPosition(), 3u) << k.name;
        CommandBuffer none;
        EXPECT_EQ(k.read(none), 0u) << k.name;
        EXPECT_TRUE(none.HasReadError()) << k.name;
    }
}

TEST(CommandBuffer, HostileStrings) {
    struct Case { std::string bytes; const char* text; bool error; uint32_t cursor; };
    // The count includes the NUL, so the last counted byte must be 0, and failures give "" and put
    // the cursor at the end. A count of 0 is valid: it takes only its 4 bytes and leaves "ab" for
    // the next read. The lengths are given because the texts contain zero bytes, and the literals
    // are split because "ab" would otherwise be read as part of the hex escape.
    const Case cases[] = {
        {std::string("\x05\x00\x00\x00" "ab\0", 7), "", true, 7},         // count past the end
        {std::string("\xFF\xFF\xFF\xFF" "ab\0", 7), "", true, 7},         // huge count
        {std::string("\x02\x00\x00\x00" "ab", 6), "", true, 6},           // no NUL
        {std::string("\x00\x00\x00\x00" "ab", 6), "", false, 4},          // empty
        {std::string("\x01\x00\x00\x00\0", 5), "", false, 5},             // just the NUL
        {std::string("\x02\x00", 2), "", true, 2},                         // cut inside the count
    };
    for (const Case& k : cases) {
        CommandBuffer c;
        c.AddData(static_cast<uint32_t>(k.bytes.size()), k.bytes.data());
        EXPECT_STREQ(c.Read_string(), k.text);
        EXPECT_EQ(c.HasReadError(), k.error) << k.bytes.size();
        EXPECT_EQ(c.GetReadCursorPosition(), k.cursor) << k.bytes.size();
    }
}

TEST(CommandBuffer, WritesAreLittleEndianAndLeaveTheCursor) {
    CommandBuffer c;
    EXPECT_TRUE(c.Write_int32(0, 0x04030201u));
    // Position 4 is the end, so this write appends; only the low 8 bits are kept, and 0x1FF
    // becomes 0xFF.
    EXPECT_TRUE(c.Write_int8(4, 0x1FF));
    EXPECT_TRUE(c.Write_int8(1, 0xAA));
    EXPECT_EQ(c.GetReadCursorPosition(), 0u);
    EXPECT_EQ(std::vector<uint8_t>(c.GetData(), c.GetData() + c.GetDataSize()),
              (std::vector<uint8_t>{0x01, 0xAA, 0x03, 0x04, 0xFF}));
    c.SetReadCursorPosition(2);
    c.RemoveLeft(1);
    // RemoveLeft shifts the data but not the cursor: position 2 held 0x03 before and holds 0x04
    // afterwards. A caller that drops bytes it has read must set the cursor back itself.
    EXPECT_EQ(c.GetReadCursorPosition(), 2u);
}

TEST(CommandBuffer, UnalignedCopies) {
    uint8_t bytes[7] = {0, 1, 2, 3, 4, 5, 6};
    uint8_t out[7] = {};
    memcpy32(out + 1, bytes + 3);
    memcpy16(out + 5, bytes + 1);
    // Four bytes from offset 3 land at 1 to 4 and two from offset 1 at 5 and 6. Byte 0 stays 0, so
    // nothing is written before the target.
    EXPECT_EQ(std::vector<uint8_t>(out, out + 7), (std::vector<uint8_t>{0, 3, 4, 5, 6, 1, 2}));
}
