/*
 * Checks how EditionData stores a table of named, typed values in a file and reads it back. A test
 * either fills a table through AddEntry and SetKind and saves it, or builds the bytes by hand with
 * the small string helpers, writes them through the fixture and calls Load. The fixture gives each
 * test its own folder and gathers logged errors in m_errors, which the plain function OnError
 * reaches through g_errors. The results are then compared as values, as raw bytes or as log lines,
 * so a failure that is silent can be told from one that is reported.
 */
#include "EngineCore/LowLevel/Resource/EditionData.h"

#include "EngineCore/LowLevel/Core/Log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

using namespace EngineCore;
using Entry = EditionData::Entry;
using ::testing::ElementsAre;

namespace {

// Points at the running test's m_errors, because the callback's arguments carry no pointer to the
// fixture. It is null outside a test, and OnError then drops the line.
std::vector<std::string>* g_errors = nullptr;
void OnError(int category, const char* text) {
    if (g_errors) g_errors->push_back(std::to_string(category) + " " + text);
}

// Little-endian pieces of an edition file.
std::string U32(uint32_t v) {
    // The lowest byte goes first whatever the host's own order is: 0x0102 becomes 02 01 00 00.
    std::string b;
    for (int i = 0; i < 4; ++i) b += static_cast<char>((v >> (8 * i)) & 0xFF);
    return b;
}
// A text is its byte count followed by its bytes, with no terminator: "a" becomes 01 00 00 00 61.
std::string Str(const std::string& s) { return U32(static_cast<uint32_t>(s.size())) + s; }
// The size counts the content alone, not its own four bytes. The bytes match those of Str; the
// separate name marks a record that holds other fields.
std::string Chunk(const std::string& content) { return U32(static_cast<uint32_t>(content.size())) + content; }
// For name "a", kind 2 and value "\x07" the content is 5 + 1 + 1 = 7 bytes, so the whole chunk is
// 11 bytes long. The extra bytes come after the value but are counted in the size, which is what
// lets a reader step over them. A value holding a zero byte has to be passed as a string with an
// explicit length, since a plain literal ends at that byte.
std::string EntryChunk(const std::string& name, uint8_t kind, const std::string& value, const std::string& extra = "") {
    return Chunk(Str(name) + static_cast<char>(kind) + value + extra);
}
// Eight bytes for a three-letter magic: four of length, three letters and the version. The entry
// count is not included, so callers append U32(count) themselves.
std::string Head(const char* magic = "RbX", uint8_t version = 1) { return Str(magic) + static_cast<char>(version); }

class EditionDataTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the name it picked over the trailing X's, so this has to be a writable
        // array and not a pointer to a literal.
        char folder[] = "/tmp/editiontestXXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        m_folder = folder;
        m_path = String((m_folder + "/data.edf").c_str());
        // Set before the callback is installed, so that the first line logged already has a list
        // to go to.
        g_errors = &m_errors;
        Log::SetErrorCallback(&OnError);
    }
    void TearDown() override {
        // The callback goes first and the pointer next, as m_errors dies with the fixture and a
        // later log line must not reach it.
        Log::SetErrorCallback(nullptr);
        g_errors = nullptr;
        std::system(("rm -rf '" + m_folder + "'").c_str());
    }

    // The temporary stream is closed at the end of the statement, so the bytes are in the file
    // before the Load that follows. An existing file is truncated, which lets the loops below
    // reuse one path.
    void Write(const std::string& bytes) { std::ofstream(m_path.GetBuffer(), std::ios::binary) << bytes; }
    // A file that cannot be opened reads as an empty string, so a comparison with the expected
    // bytes fails instead of the read itself.
    std::string Read() const {
        std::ifstream in(m_path.GetBuffer(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::string m_folder;
    String m_path;
    // One string per logged line, the category first, as in "3 Could not write file ...".
    std::vector<std::string> m_errors;
};

// One entry of every kind that holds a value, with values that show sign, width and bits.
void FillEveryKind(EditionData& data) {
    // No SetKind here: a new entry is kEmpty, and that kind has to survive the file as well.
    data.AddEntry(String("empty"));
    data.AddEntry(String("text"))->SetKind(Entry::kString);
    data.GetEntry(String("text"))->GetString() = "hello";
    Entry* e;
    // The unsigned values have their top bit set, so reading them as signed or at a smaller width
    // would change them.
    e = data.AddEntry(String("u8")); e->SetKind(Entry::kUInt8); e->GetUInt8() = 0xFE;
    e = data.AddEntry(String("u16")); e->SetKind(Entry::kUInt16); e->GetUInt16() = 0xBEEF;
    e = data.AddEntry(String("u32")); e->SetKind(Entry::kUInt32); e->GetUInt32() = 0xDEADBEEF;
    e = data.AddEntry(String("s8")); e->SetKind(Entry::kInt8); e->GetInt8() = -5;
    e = data.AddEntry(String("s16")); e->SetKind(Entry::kInt16); e->GetInt16() = -30000;
    e = data.AddEntry(String("s32")); e->SetKind(Entry::kInt32); e->GetInt32() = -2000000000;
    // This value has no exact binary form, so the equality check after loading holds only if the
    // stored bits come back unchanged.
    e = data.AddEntry(String("f")); e->SetKind(Entry::kFloat); e->GetFloat() = -1.25e-3f;
    e = data.AddEntry(String("texts")); e->SetKind(Entry::kStringArray);
    e->GetStringArray().Add(String("one"));
    // An empty text in the middle has to keep its place: if it were dropped, "three" would move to
    // index 1.
    e->GetStringArray().Add(String());
    e->GetStringArray().Add(String("three"));
    e = data.AddEntry(String("u8s")); e->SetKind(Entry::kUInt8Array);
    for (uint8_t v : {0, 1, 255}) e->GetUInt8Array().Add(v);
    e = data.AddEntry(String("u16s")); e->SetKind(Entry::kUInt16Array);
    for (uint16_t v : {0, 0x1234, 0xFFFF}) e->GetUInt16Array().Add(v);
    e = data.AddEntry(String("u32s")); e->SetKind(Entry::kUInt32Array);
    for (uint32_t v : {0u, 0x12345678u, 0xFFFFFFFFu}) e->GetUInt32Array().Add(v);
    e = data.AddEntry(String("s8s")); e->SetKind(Entry::kInt8Array);
    // The signed arrays hold both ends of their range, where a wrong width or a lost sign shows at
    // once.
    for (int8_t v : {-128, 0, 127}) e->GetInt8Array().Add(v);
    e = data.AddEntry(String("s16s")); e->SetKind(Entry::kInt16Array);
    for (int16_t v : {-32768, 0, 32767}) e->GetInt16Array().Add(v);
    e = data.AddEntry(String("s32s")); e->SetKind(Entry::kInt32Array);
    for (int32_t v : {INT32_MIN, 0, INT32_MAX}) e->GetInt32Array().Add(v);
    e = data.AddEntry(String("fs")); e->SetKind(Entry::kFloatArray);
    // Negative zero equals zero in a comparison, so the round trip test looks at its sign bit
    // instead.
    for (float v : {-0.0f, 3.5f, 1e30f}) e->GetFloatArray().Add(v);
    // An array kind may hold no element at all.
    data.AddEntry(String("none"))->SetKind(Entry::kUInt32Array);
}

// Copies the elements into a vector so that ElementsAre can match them. With a count of zero both
// pointers are the same and the vector is empty.
template <typename T> std::vector<T> Items(Array<T, 0>& array) {
    return std::vector<T>(array.GetData(), array.GetData() + array.GetCount());
}

// Goes over the table twice: by index, to show that names and kinds keep their places, then by
// name, to check the values themselves.
TEST_F(EditionDataTest, EveryKindRoundTrips) {
    EditionData saved;
    FillEveryKind(saved);
    ASSERT_TRUE(saved.Save(m_path));

    EditionData loaded;
    ASSERT_TRUE(loaded.Load(m_path));
    // Fatal on a mismatch, because the loop below indexes the loaded table by the saved table's
    // count.
    ASSERT_EQ(loaded.GetEntryCount(), saved.GetEntryCount());
    for (uint32_t i = 0; i < saved.GetEntryCount(); ++i) {
        EXPECT_EQ(loaded.GetNameAt(i), saved.GetNameAt(i));
        EXPECT_EQ(loaded.GetEntryAt(i).GetKind(), saved.GetEntryAt(i).GetKind()) << saved.GetNameAt(i).GetBuffer();
    }
    EXPECT_EQ(loaded.GetEntry(String("empty"))->GetKind(), Entry::kEmpty);
    EXPECT_EQ(loaded.GetEntry(String("text"))->GetString(), "hello");
    EXPECT_EQ(loaded.GetEntry(String("u8"))->GetUInt8(), 0xFE);
    EXPECT_EQ(loaded.GetEntry(String("u16"))->GetUInt16(), 0xBEEF);
    EXPECT_EQ(loaded.GetEntry(String("u32"))->GetUInt32(), 0xDEADBEEFu);
    EXPECT_EQ(loaded.GetEntry(String("s8"))->GetInt8(), -5);
    EXPECT_EQ(loaded.GetEntry(String("s16"))->GetInt16(), -30000);
    EXPECT_EQ(loaded.GetEntry(String("s32"))->GetInt32(), -2000000000);
    EXPECT_EQ(loaded.GetEntry(String("f"))->GetFloat(), -1.25e-3f);
    Array<String, 0>& texts = loaded.GetEntry(String("texts"))->GetStringArray();
    // Fatal as well, since the next lines read indexes 0 to 2.
    ASSERT_EQ(texts.GetCount(), 3u);
    EXPECT_EQ(texts[0], "one");
    EXPECT_TRUE(texts[1].IsEmpty());
    EXPECT_EQ(texts[2], "three");
    EXPECT_THAT(Items(loaded.GetEntry(String("u8s"))->GetUInt8Array()), ElementsAre(0, 1, 255));
    EXPECT_THAT(Items(loaded.GetEntry(String("u16s"))->GetUInt16Array()), ElementsAre(0, 0x1234, 0xFFFF));
    EXPECT_THAT(Items(loaded.GetEntry(String("u32s"))->GetUInt32Array()), ElementsAre(0u, 0x12345678u, 0xFFFFFFFFu));
    EXPECT_THAT(Items(loaded.GetEntry(String("s8s"))->GetInt8Array()), ElementsAre(-128, 0, 127));
    EXPECT_THAT(Items(loaded.GetEntry(String("s16s"))->GetInt16Array()), ElementsAre(-32768, 0, 32767));
    EXPECT_THAT(Items(loaded.GetEntry(String("s32s"))->GetInt32Array()), ElementsAre(INT32_MIN, 0, INT32_MAX));
    std::vector<float> floats = Items(loaded.GetEntry(String("fs"))->GetFloatArray());
    ASSERT_EQ(floats.size(), 3u);
    // Checked through the sign bit: comparing with -0.0f would also accept a plain 0.0f.
    EXPECT_TRUE(std::signbit(floats[0]));
    EXPECT_EQ(floats[1], 3.5f);
    EXPECT_EQ(floats[2], 1e30f);
    EXPECT_EQ(loaded.GetEntry(String("none"))->GetUInt32Array().GetCount(), 0u);

    // Saving what was loaded gives the same bytes.
    const std::string first = Read();
    // This overwrites the file that `first` was read from, so the earlier read has to come before
    // it. Equal bytes show that Load lost nothing that Save writes, order included.
    ASSERT_TRUE(loaded.Save(m_path));
    EXPECT_EQ(Read(), first);
    EXPECT_TRUE(m_errors.empty());
}

// Compares against bytes built by hand, which a round trip cannot replace: Save and Load could
// change together and still agree. The kinds are written as numbers (20, 3 and 1), so renumbering
// the enum fails here too.
TEST_F(EditionDataTest, SaveWritesTheExactLayoutInKeyOrder) {
    EditionData data;
    // Added as bb, ccc, z, which is not the order expected in the file. The value 0x0102 must come
    // out as the bytes 02 01.
    Entry* e = data.AddEntry(String("bb")); e->SetKind(Entry::kUInt16); e->GetUInt16() = 0x0102;
    e = data.AddEntry(String("ccc")); e->SetKind(Entry::kString); e->GetString() = "xy";
    e = data.AddEntry(String("z")); e->SetKind(Entry::kInt8Array); e->GetInt8Array().Add(-1);
    ASSERT_TRUE(data.Save(m_path));
    // Shorter names first, then byte order: z, bb, ccc.
    EXPECT_EQ(Read(), Head() + U32(3) + EntryChunk("z", 20, U32(1) + "\xff") +
                          EntryChunk("bb", 3, std::string("\x02\x01", 2)) + EntryChunk("ccc", 1, Str("xy")));

    EditionData none;
    // A table with no entry still gets its header and a zero count, 12 bytes in all, and not an
    // empty file.
    ASSERT_TRUE(none.Save(m_path));
    EXPECT_EQ(Read(), Head() + U32(0));
}

// The header kind selects the magic: 1 gives "RbP" and 2 gives "RbI". One object is used
// throughout, so the steps also show what a failed Load leaves behind.
TEST_F(EditionDataTest, HeaderVariants) {
    EditionData data;
    data.AddEntry(String("a"))->SetKind(Entry::kUInt8);
    // "RbP" is written but never read back.
    data.SetHeaderKind(1);
    ASSERT_TRUE(data.Save(m_path));
    // The first 8 bytes are the length 3, the three letters and the version byte.
    EXPECT_EQ(Read().substr(0, 8), Head("RbP"));
    EXPECT_FALSE(data.Load(m_path));
    // The table still held "a" before this Load, so a refused header also empties it.
    EXPECT_EQ(data.GetEntryCount(), 0u);

    // "RbI" is read, kept and written again.
    Write(Head("RbI") + U32(1) + EntryChunk("a", 2, "\x07"));
    ASSERT_TRUE(data.Load(m_path));
    // Load stores the kind it found, and the Save below relies on it: no SetHeaderKind(2) is
    // called here.
    EXPECT_EQ(data.GetHeaderKind(), 2);
    ASSERT_TRUE(data.Save(m_path));
    EXPECT_EQ(Read(), Head("RbI") + U32(1) + EntryChunk("a", 2, "\x07"));
    EXPECT_TRUE(m_errors.empty());
}

// Shows what Load tolerates and what it refuses. The version byte does not matter, a kind it does
// not know becomes an empty entry, and surplus bytes in a chunk are stepped over. A magic other
// than the accepted ones, or a file with no bytes, makes it answer false.
TEST_F(EditionDataTest, LoadCases) {
    const struct {
        const char* what;
        std::string bytes;
        bool loads;
        std::vector<std::string> names;  // in key order
        // Kinds as stored numbers, matched by position with the names; 0 is the empty kind.
        std::vector<uint8_t> kinds;
    } cases[] = {
        {"version 0", Head("RbX", 0) + U32(1) + EntryChunk("a", 2, "\x01"), true, {"a"}, {2}},
        {"version 200", Head("RbX", 200) + U32(1) + EntryChunk("a", 2, "\x01"), true, {"a"}, {2}},
        {"kind 12 is empty", Head() + U32(1) + EntryChunk("a", 12, "\x01\x02"), true, {"a"}, {0}},
        {"kind 99 is empty", Head() + U32(1) + EntryChunk("a", 99, ""), true, {"a"}, {0}},
        {"extra bytes are skipped",
         Head() + U32(2) + EntryChunk("a", 2, "\x01", "junk") + EntryChunk("b", 4, U32(9)), true, {"a", "b"}, {2, 4}},
        {"first of a name wins",
         Head() + U32(2) + EntryChunk("a", 2, "\x01") + EntryChunk("a", 1, Str("later")), true, {"a"}, {2}},
        {"no entries", Head() + U32(0), true, {}, {}},
        {"RbP", Head("RbP") + U32(0), false, {}, {}},
        {"four letters", Str("RbXX") + "\x01" + U32(0), false, {}, {}},
        {"empty file", "", false, {}, {}},
    };
    for (const auto& c : cases) {
        Write(c.bytes);
        EditionData data;
        // No row expects this name, so Load has to clear the table first, in the rows that fail as
        // well as in those that succeed.
        data.AddEntry(String("stale"));
        EXPECT_EQ(data.Load(m_path), c.loads) << c.what;
        std::vector<std::string> names;
        std::vector<uint8_t> kinds;
        for (uint32_t i = 0; i < data.GetEntryCount(); ++i) {
            names.push_back(data.GetNameAt(i).GetBuffer());
            kinds.push_back(data.GetEntryAt(i).GetKind());
        }
        EXPECT_EQ(names, c.names) << c.what;
        EXPECT_EQ(kinds, c.kinds) << c.what;
    }
    // The first of two entries of a name keeps its value.
    Write(Head() + U32(2) + EntryChunk("a", 2, "\x05") + EntryChunk("a", 2, "\x06"));
    // The table row above tells the two entries apart by kind; here both have kind 2, and the
    // value 5 or 6 shows which was kept.
    EditionData data;
    ASSERT_TRUE(data.Load(m_path));
    EXPECT_EQ(data.GetEntry(String("a"))->GetUInt8(), 5);
    // A missing file fails like an empty one, silently.
    EXPECT_FALSE(data.Load(String((m_folder + "/missing.edf").c_str())));
    // The entry "a" loaded just before is gone: a file that cannot be opened empties the table
    // too.
    EXPECT_EQ(data.GetEntryCount(), 0u);
    EXPECT_TRUE(m_errors.empty());
}

// Many entries in falling key order with repeated names, and a long array: the file loads whole (at once:
// each entry is appended to the table, no array is grown step by step) and the first of a name wins.
TEST_F(EditionDataTest, LargeFilesInAnyOrderLoadWhole) {
    // The header announces two more entries than this: the repeated "e7" and the long array. The
    // repeat is dropped on loading, so the table ends with kEntries + 1, or 60001.
    constexpr uint32_t kEntries = 60000;
    std::string bytes = Head() + U32(kEntries + 2);
    // Testing before decrementing lets an unsigned counter run from 59999 down to 0 and stop. The
    // names then come in exactly the reverse of key order, as longer names sort after shorter
    // ones.
    for (uint32_t i = kEntries; i-- > 0;) bytes += EntryChunk("e" + std::to_string(i), Entry::kUInt32, U32(i));
    // Comes after the first "e7", whose value is 7, so finding 0xBAD below would mean that the
    // later entry won.
    bytes += EntryChunk("e7", Entry::kUInt32, U32(0xBAD));
    const std::string many(2000000, '\x2A');
    bytes += EntryChunk("bytes", Entry::kUInt8Array, U32(static_cast<uint32_t>(many.size())) + many);
    Write(bytes);
    EditionData data;
    ASSERT_TRUE(data.Load(m_path));
    ASSERT_EQ(data.GetEntryCount(), kEntries + 1);
    // Strictly less, so this proves both the order and that no name is left twice. "e9" comes
    // before "e10" because length counts first, and "bytes" falls between "e999" and "e1000".
    for (uint32_t i = 1; i < data.GetEntryCount(); ++i)
        ASSERT_LT(data.GetNameAt(i - 1).CompareFast(data.GetNameAt(i)), 0) << i;
    EXPECT_EQ(data.GetEntry(String("e7"))->GetUInt32(), 7u);
    EXPECT_EQ(data.GetEntry(String("e59999"))->GetUInt32(), 59999u);
    Array<uint8_t, 0>& array = data.GetEntry(String("bytes"))->GetUInt8Array();
    ASSERT_EQ(array.GetCount(), many.size());
    // The last element, to show that the array was filled up to its end and not merely sized.
    EXPECT_EQ(array[1999999], 0x2A);
    EXPECT_TRUE(m_errors.empty());
}

// An empty path is refused with a log line of its own in both directions, unlike the missing file
// above, which fails without one.
TEST_F(EditionDataTest, EmptyPathsAndFailedWrites) {
    EditionData data;
    EXPECT_FALSE(data.Load(String()));
    EXPECT_FALSE(data.Save(String()));
    EXPECT_THAT(m_errors, ElementsAre("3 Trying to load a edition file with an empty name",
                                      "3 Trying to save an edition file with no file name"));
    // ElementsAre matches the whole list, so the two lines already checked have to go first.
    m_errors.clear();
    // A write that cannot reach the disk is reported, not answered as saved.
    const std::string unreachable = m_folder + "/no/such/folder/data.edf";
    // The parent folders do not exist, so the file cannot be created. The message has to name the
    // full path that was asked for.
    EXPECT_FALSE(data.Save(String(unreachable.c_str())));
    EXPECT_THAT(m_errors, ElementsAre("3 Could not write file '" + unreachable + "'"));
}

// Setting the kind an entry already has leaves its value alone; setting another drops the value
// and starts the new one from zero.
TEST_F(EditionDataTest, SetKindKeepsOrReleasesTheValue) {
    Entry entry;
    EXPECT_EQ(entry.GetKind(), Entry::kEmpty);
    entry.SetKind(Entry::kUInt8Array);
    entry.GetUInt8Array().Add(9);
    entry.GetUInt8Array().Add(8);
    entry.SetKind(Entry::kUInt8Array);
    EXPECT_THAT(Items(entry.GetUInt8Array()), ElementsAre(9, 8));
    entry.SetKind(Entry::kUInt32);
    // Zero, and not something left over from the array that the entry held before.
    EXPECT_EQ(entry.GetUInt32(), 0u);

    // Copies are deep: each entry owns its own texts.
    Entry source;
    source.SetKind(Entry::kStringArray);
    source.GetStringArray().Add(String("kept"));
    Entry copy;
    copy = source;
    // The source is changed and then emptied after the copy. Shared storage would make the copy
    // read "changed" or lose its text.
    source.GetStringArray()[0] = "changed";
    source.SetKind(Entry::kEmpty);
    ASSERT_EQ(copy.GetKind(), Entry::kStringArray);
    EXPECT_EQ(copy.GetStringArray()[0], "kept");
}

// Counts and sizes that promise more than the file holds. Once the header is accepted Load answers
// true in every row, keeping the entries it could reach, even when the file is cut inside the
// entry count.
TEST_F(EditionDataTest, HostileFilesLoadWhatIsSoundAndNeverCrash) {
    const struct {
        const char* what;
        std::string bytes;
        // Expected names in key order. A single empty string is a marker and not a name: it means
        // that at most one entry may have loaded, whatever it is called.
        std::vector<std::string> names;
        // A printf format taking the file path as its one argument, so a row's text needs exactly
        // one %s.
        const char* error;  // the line logged, if any
    } cases[] = {
        {"count beyond the data", Head() + U32(1000000000) + EntryChunk("a", 2, "\x01"), {"a"},
         "Edition file '%s' ends before its 1000000000 entries"},
        {"array count beyond its chunk", Head() + U32(1) + EntryChunk("a", 19, U32(0x40000000) + U32(1)), {"a"},
         "Edition file '%s' holds a bad array count for 'a'"},
        {"string array count beyond its chunk", Head() + U32(1) + EntryChunk("a", 16, U32(3) + Str("x")), {"a"},
         "Edition file '%s' holds a bad array count for 'a'"},
        {"chunk size beyond the data", Head() + U32(1) + U32(0xFFFFFFF0u) + Str("a") + "\x02\x01", {"a"}, nullptr},
        {"name count beyond the data", Head() + U32(1) + Chunk(U32(0xFFFFFFF0u) + "ab"), {""}, nullptr},
        {"cut inside the entry count", Head() + std::string("\x01\x00", 2), {}, nullptr},
    };
    for (const auto& c : cases) {
        // The log is matched as a whole below, so lines from the row before must not remain.
        m_errors.clear();
        Write(c.bytes);
        EditionData data;
        EXPECT_TRUE(data.Load(m_path)) << c.what;
        std::vector<std::string> names;
        for (uint32_t i = 0; i < data.GetEntryCount(); ++i) names.push_back(data.GetNameAt(i).GetBuffer());
        if (!c.names.empty() && c.names[0].empty()) EXPECT_LE(names.size(), 1u) << c.what;
        else EXPECT_EQ(names, c.names) << c.what;
        // A row without an error text leaves the log unchecked; it does not claim that nothing was
        // logged.
        if (c.error) {
            char expected[512];
            std::snprintf(expected, sizeof(expected), c.error, m_path.GetBuffer());
            EXPECT_THAT(m_errors, ElementsAre(std::string("3 ") + expected)) << c.what;
        }
    }
    // Random bytes after a valid header: whatever loads, nothing leaves the data.
    std::mt19937 random(7);
    // The generator has a fixed seed and its raw output is defined by the standard, so the same
    // 200 files come up in every run and a failing round can be repeated.
    for (int round = 0; round < 200; ++round) {
        // Up to 7 entries are announced but at most 63 bytes follow, so many rounds run out of
        // data partway through.
        std::string bytes = Head() + U32(random() % 8);
        const int size = static_cast<int>(random() % 64);
        for (int i = 0; i < size; ++i) bytes += static_cast<char>(random() & 0xFF);
        Write(bytes);
        EditionData data;
        // Load's answer is the one thing checked here. A read outside the data would show as a
        // crash or in a memory checker's report.
        EXPECT_TRUE(data.Load(m_path));
    }
}

}  // namespace
