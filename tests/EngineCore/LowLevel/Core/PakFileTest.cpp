// Packs made by the project's pack writer (tools/PackWriter), read by the engine's reader.
#include "EngineCore/LowLevel/Core/PakFile.h"

#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "support/FileTesting.h"
#include "tools/PackWriter/PackWriter.h"

#include <zlib.h>

#include <cstdio>
#include <random>
#include <string>
#include <utility>

using namespace EngineCore;
using namespace FileTesting;
using PackTools::PackOptions;
using PackTools::PackWriter;

namespace {

// Scrambling key of the packs built here as version 0 or 1. PatchDirectoryU32 relies on it, so a
// pack whose directory is to be patched must have been built with this key.
constexpr uint32_t kV1Key = 0x11223344;

// keyAdd shifts the key word, which lets a pack carry the integrity constant that mode 1 asks for.
// padding adds bytes to the directory, which moves the start of the entry data without changing
// the entries.
PackOptions Version(uint8_t version, uint32_t keyAdd = 0, uint32_t padding = 0) {
    PackOptions o;
    o.version = version;
    o.key = kV1Key;
    o.keyAdd = keyAdd;
    o.directoryPadding = padding;
    return o;
}

std::vector<uint8_t> Build(const PackWriter& writer) {
    std::vector<uint8_t> bytes;
    std::string error;
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and so do not
    // compile in a function that returns one. After a failed build the test goes on with whatever
    // bytes there are.
    EXPECT_TRUE(writer.Build(bytes, &error)) << error;
    return bytes;
}

// A small pack of one version with a game file and a resource.
std::vector<uint8_t> SmallPack(uint8_t version, uint32_t keyAdd = 0) {
    // The game file has to stay the first entry. Tests patch its fields by position: the directory
    // starts with a 4-byte name length and the 11 bytes of "Games/A.gam", so the entry's offset is
    // at 15, its stored size at 19, its expanded size at 23 and its CRC at 27.
    PackWriter writer(Version(version, keyAdd));
    writer.AddEntry("Games/A.gam", Bytes("<Game name=\"A\"/>"));
    writer.AddEntry("Textures/t.tga", Pattern(3000, 9));
    return Build(writer);
}

// Patches a directory u32 of a pack scrambled with kV1Key (versions 0 and 1 carry no directory CRC).
void PatchDirectoryU32(std::vector<uint8_t>& pack, uint32_t position, uint32_t value) {
    // The directory starts at file byte 25, and each of its bytes is XORed with one of the four
    // key bytes, chosen by its position modulo 4. At position 15 the phase is 3, so the low byte
    // of the value is combined with 0x11, the next ones with 0x44, 0x33 and 0x22. Leaving out the
    // phase would write a different number than asked for.
    for (uint32_t i = 0; i < 4; ++i)
        pack[25 + position + i] = static_cast<uint8_t>(value >> (8 * i)) ^ static_cast<uint8_t>(kV1Key >> (8 * ((position + i) % 4)));
}

// For the header, which is not scrambled; position counts from the start of the file. The tests
// use 1 for the block length, 13 for the key word, 17 for the entry count and 21 for D, the offset
// at which the directory ends and the data begins.
void PatchU32(std::vector<uint8_t>& pack, uint32_t position, uint32_t value) {
    for (uint32_t i = 0; i < 4; ++i) pack[position + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Copies everything in the buffer, including bytes put there before a read, so a comparison also
// shows whether the read replaced or appended.
std::vector<uint8_t> Out(const Buffer& b) { return std::vector<uint8_t>(b.GetData(), b.GetData() + b.GetDataSize()); }

// Every test gets its own folder. Save writes to one default name, so a later pack overwrites the
// earlier one; the loops therefore declare their PakFile inside the body, where it is destroyed
// before the next Save. The folder is a fixture member and so outlives the packs that a test body
// declares.
class PakFileTest : public testing::Test {
protected:
    std::string Save(const std::vector<uint8_t>& bytes, const std::string& name = "pack.kvk") {
        WriteBytes(dir / name, bytes);
        return dir / name;
    }
    TempFolder dir;
};

}  // namespace

TEST_F(PakFileTest, OpenAndCheckAcceptExactlyTheValidPacks) {
    const uint8_t v1 = 1;
    std::vector<uint8_t> v1Pack = SmallPack(v1);
    // These helpers take the pack by value, so each case starts from an undamaged v1Pack or empty
    // pack.
    auto withVersion = [](std::vector<uint8_t> p, uint8_t v) { p[0] = v; return p; };
    auto withU32 = [](std::vector<uint8_t> p, uint32_t at, uint32_t v) { PatchU32(p, at, v); return p; };
    auto withDirU32 = [](std::vector<uint8_t> p, uint32_t at, uint32_t v) { PatchDirectoryU32(p, at, v); return p; };
    auto append = [](std::vector<uint8_t> p, size_t n) { p.insert(p.end(), n, 0x33); return p; };
    std::vector<uint8_t> empty = Build(PackWriter());
    const uint32_t n0 = 11;  // "Games/A.gam": entry 0's fields follow its 4 + 11 name bytes
    // From version 2 on, the key word must match the checksum of the directory, shifted by the
    // integrity constant exactly when the mode is 1. This is why ten bytes appended to an empty
    // pack break version 5, where they count as directory, but not version 1. The directory of
    // v1Pack takes (22 + 11) + (22 + 14) = 69 bytes, so a count of 3 asks for an entry that has no
    // bytes left.
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        uint8_t mode;
        uint32_t baseOffset;
        bool valid;
    } cases[] = {
        {"version 5", SmallPack(5), 0, 0, true},
        {"block length 7", withU32(SmallPack(5), 1, 7), 0, 0, false},
        {"block length 9", withU32(SmallPack(5), 1, 9), 0, 0, false},
        {"version 1 with a key that is not the directory CRC", v1Pack, 0, 0, true},
        {"the same pack as version 2", withVersion(v1Pack, 2), 0, 0, false},
        {"version 2 in mode 1 without the integrity constant", SmallPack(2), 1, 0, false},
        {"version 2 in mode 1 with the integrity constant", SmallPack(2, PakFile::kIntegrityConstant), 1, 0, true},
        {"version 2 in mode 0 with the integrity constant", SmallPack(2, PakFile::kIntegrityConstant), 0, 0, false},
        {"empty 25-byte pack", empty, 0, 0, true},
        {"empty 25-byte pack, version 2, key word 5", withU32(withVersion(empty, 2), 13, 5), 0, 0, false},
        {"empty 25-byte pack, version 1, key word 5", withU32(withVersion(empty, 1), 13, 5), 0, 0, true},
        {"D = 25 reads the rest of the file as the directory", append(empty, 10), 0, 0, false},
        {"D = 25 and trailing bytes, version 1", append(withVersion(empty, 1), 10), 0, 0, true},
        {"at a base offset", [&] { std::vector<uint8_t> p(100, 0xEE); auto s = SmallPack(5); p.insert(p.end(), s.begin(), s.end()); return p; }(), 0, 100, true},
        // Hostile headers and directories.
        {"truncated header", std::vector<uint8_t>(empty.begin(), empty.begin() + 24), 0, 0, false},
        {"D below 25", withU32(empty, 21, 24), 0, 0, false},
        {"D past the end", withU32(v1Pack, 21, static_cast<uint32_t>(v1Pack.size() + 1)), 0, 0, false},
        {"base offset past the end", SmallPack(5), 0, 0xFFFFFFF0u, false},
        {"count larger than the directory holds", withU32(v1Pack, 17, 3), 0, 0, false},
        {"huge count", withU32(v1Pack, 17, 0xFFFFFFFFu), 0, 0, false},
        {"huge name length", withDirU32(v1Pack, 0, 0xFFFFFFF0u), 0, 0, false},
        {"entry stored size past the end", withDirU32(v1Pack, 4 + n0 + 4, 0xFFFFFF00u), 0, 0, false},
        {"entry offset past the end", withDirU32(v1Pack, 4 + n0, static_cast<uint32_t>(v1Pack.size())), 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = Save(c.bytes);
        PakFile pack;
        // Open and Check must agree on each case. With the base offset 0xFFFFFFF0, adding the 25
        // header bytes in 32 bits would wrap to 9, so a bounds test done that way would wrongly
        // accept the pack.
        EXPECT_EQ(pack.Open(String(path.c_str()), c.mode, nullptr, String(), c.baseOffset), c.valid);
        EXPECT_EQ(PakFile::Check(String(path.c_str()), c.mode, c.baseOffset), c.valid);
    }
    PakFile none;
    EXPECT_FALSE(none.Open(String(), 0, nullptr, String(), 0));
    EXPECT_FALSE(none.Open(String((dir / "missing.kvk").c_str()), 0, nullptr, String(), 0));
    EXPECT_FALSE(PakFile::Check(String((dir / "missing.kvk").c_str()), 0, 0));
}

TEST_F(PakFileTest, WholeEntriesOfEveryVersionReadBack) {
    const std::vector<uint8_t> texture = Pattern(3000, 9);
    // 0x15 is format 5 with a flag in the high four bits: GetVersion returns the whole byte,
    // GetFormatFlags returns 0x10.
    for (uint8_t version : {0, 1, 2, 3, 4, 5, 0x15}) {
        SCOPED_TRACE(int(version));
        const std::string path = Save(SmallPack(version));
        PakFile pack;
        ASSERT_TRUE(pack.Open(String(path.c_str()), 0, nullptr, String(), 0));
        EXPECT_EQ(pack.GetVersion(), version);
        EXPECT_EQ(pack.GetFormatFlags(), version & 0xF0);
        Buffer out;
        uint32_t expanded = 0;
        // Opening a pack does not make its entries readable; SetDirectoryEnabled has to come
        // first. An offset and a size of 0 ask for the whole entry.
        EXPECT_FALSE(pack.ReadFile(String("Textures/t.tga"), &out, &expanded, 0, 0));  // not enabled yet
        pack.SetDirectoryEnabled(true);
        ASSERT_TRUE(pack.ReadFile(String("Textures/t.tga"), &out, &expanded, 0, 0));
        EXPECT_EQ(Out(out), texture);
        EXPECT_EQ(expanded, 3000u);
        EXPECT_FALSE(pack.ReadFile(String("Textures/none.tga"), &out, &expanded, 0, 0));
        EXPECT_FALSE(pack.ReadFile(String("Textures/t.tga"), nullptr, &expanded, 0, 0));
    }
}

TEST_F(PakFileTest, ReadsFollowTheVersionRules) {
    const std::vector<uint8_t> movie = Pattern(10000, 4);
    // Version 3 entries at data offsets 1 and 2 with D = 100: phases (100 + 1 - 25) % 4 = 0, then 1.
    auto v3At = [&](uint32_t offset) {
        // An entry takes 22 directory bytes plus its name, here 23. The padding is thus 100 - 25 -
        // 23 = 52 bytes, which brings D to exactly 100 and makes the phases above come out as
        // stated.
        PackWriter w(Version(3, 0, 100 - 25 - (22 + 1)));
        w.AddEntry("x", Bytes("phase test"), false, 0, offset);
        return Build(w);
    };
    auto streamable = [&](uint8_t version) {
        PackWriter w(Version(version));
        // The movie is stored raw from version 5 on (0x15 included), since windows are served of
        // raw entries. The version 4 pack holds it compressed.
        w.AddEntry("Movies/m.ogg", movie, version >= 5);
        return Build(w);
    };
    // The two names have the same CRC-32. Lookup goes by that number, so asking for "buckeroo"
    // yields the content stored under "plumless".
    auto collision = [] {
        PackWriter w(Version(5));
        w.AddEntry("plumless", Bytes("first"));
        w.AddEntry("buckeroo", Bytes("second"));
        return Build(w);
    };
    // Entries for the second lookup, made with a normalised name when the name as given is not
    // found: "Folder\File.ext" becomes "Folder/File.ext" and "Folder/" becomes "Folder".
    auto named = [] {
        PackWriter w(Version(5));
        w.AddEntry("Folder/File.ext", Bytes("file"));
        w.AddEntry("Folder", Bytes("folder"));
        w.AddEntry("", Bytes("unnamed"));
        return Build(w);
    };
    const std::vector<uint8_t> head(movie.begin(), movie.begin() + 100);
    // A window that starts later is appended to what the buffer holds, so the expected bytes keep
    // the "XYZ" prefix. A window from 0 replaces the content, which is why the other expected
    // values have no prefix. 4097 is the first offset served: 4096 is refused.
    std::vector<uint8_t> tail100(movie.begin() + 4097, movie.begin() + 4197);
    tail100.insert(tail100.begin(), {'X', 'Y', 'Z'});
    struct Case {
        const char* what;
        std::vector<uint8_t> pack;
        const char* name;
        uint32_t windowOffset, windowSize;
        bool ok;
        std::vector<uint8_t> expected;  // when ok; the output starts as "XYZ"
    } cases[] = {
        {"v3 entry at offset 1", v3At(1), "x", 0, 0, true, Bytes("phase test")},
        {"v3 entry at offset 2", v3At(2), "x", 0, 0, true, Bytes("phase test")},
        {"v5 window at 0 beyond the entry", streamable(5), "Movies/m.ogg", 0, 100000, true, movie},
        {"v5 window at 0 of 100 bytes", streamable(5), "Movies/m.ogg", 0, 100, true, head},
        {"0x15 behaves as v5", streamable(0x15), "Movies/m.ogg", 0, 100000, true, movie},
        {"v5 window at 4096", streamable(5), "Movies/m.ogg", 4096, 100, false, {}},
        {"v5 window at 4097 appends", streamable(5), "Movies/m.ogg", 4097, 100, true, tail100},
        {"v5 window at 10000", streamable(5), "Movies/m.ogg", 10000, 100, false, {}},
        {"v5 window of size 0", streamable(5), "Movies/m.ogg", 5000, 0, false, {}},
        {"v4 serves no windows: the whole entry", streamable(4), "Movies/m.ogg", 0, 100000, true, movie},
        {"normalised retry of backslashes", named(), "Folder\\File.ext", 0, 0, true, Bytes("file")},
        {"normalised retry of a trailing slash", named(), "Folder/", 0, 0, true, Bytes("folder")},
        {"an empty name has the key 0", named(), "", 0, 0, true, Bytes("unnamed")},
        {"CRC collision: the first entry wins", collision(), "buckeroo", 0, 0, true, Bytes("first")},
    };
    // Guards the collision case: if the two names had different CRCs, that case would prove
    // nothing about which entry wins.
    ASSERT_EQ(CRC32::Compute("plumless"), CRC32::Compute("buckeroo"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = Save(c.pack);
        PakFile pack;
        ASSERT_TRUE(pack.Open(String(path.c_str()), 0, nullptr, String(), 0));
        pack.SetDirectoryEnabled(true);
        Buffer out;
        out.AddData(3, "XYZ");
        uint32_t expanded = 0;
        EXPECT_EQ(pack.ReadFile(String(c.name), &out, &expanded, c.windowOffset, c.windowSize), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(Out(out), c.expected);
        if (std::string(c.name) == "Movies/m.ogg") {
            // The reported size is that of the whole entry, also when a window of 100 bytes was
            // read, so a caller can tell how much is still to come.
            EXPECT_EQ(expanded, 10000u);
        }
    }
}

// Entries stored raw are read in windows and whole; the stored bytes of a compressed entry are never
// handed out: a first window of it is the whole entry, expanded, and a later window is refused with a line.
// A compressed entry whose stored size happens to equal its expanded size is told by its zlib header.
TEST_F(PakFileTest, WindowsAreServedOnlyOfEntriesStoredRaw) {
    KernelScope kernel;  // for the shared read buffer of ReadEntry
    const std::vector<uint8_t> raw = Pattern(10000, 4), noise = Pattern(10000, 5);
    std::vector<uint8_t> text;
    // Lines of 7 bytes, 1286 of them, give 9002 bytes: repetitive enough to shrink, and long
    // enough that offset 4097 lies well inside the expanded text.
    for (int i = 0; text.size() < 9000; ++i) {
        const std::string line = "line " + std::to_string(i % 10) + "\n";
        text.insert(text.end(), line.begin(), line.end());
    }
    // Noise followed by zeros: some count of zeros makes zlib's stream exactly as long as its input.
    std::vector<uint8_t> even;
    // Zlib makes the noise alone slightly longer, while a run of zeros adds far less to the stream
    // than to the input. The difference between the two lengths therefore falls as zeros are
    // added, and the search stops at the first count where it is 0.
    for (size_t zeros = 0; zeros < 4000 && even.empty(); ++zeros) {
        std::vector<uint8_t> candidate = Pattern(6000, 7);
        candidate.resize(candidate.size() + zeros, 0);
        // compress2 uses size both ways: it goes in as the room available and comes back as the
        // length written. It must therefore be set again for each candidate.
        uLongf size = compressBound(candidate.size());
        std::vector<uint8_t> packed(size);
        ASSERT_EQ(compress2(packed.data(), &size, candidate.data(), candidate.size(), 9), Z_OK);
        if (size == candidate.size()) even = candidate;
    }
    ASSERT_FALSE(even.empty());
    PackWriter writer(Version(5));
    writer.AddEntry("Movies/raw.ogg", raw, true);
    writer.AddEntry("Movies/noise.ogg", noise);
    writer.AddEntry("Texts/text.txt", text);
    writer.AddEntry("Movies/even.ogg", even);
    PakFile pack;
    ASSERT_TRUE(pack.Open(String(Save(Build(writer)).c_str()), 0, nullptr, String(), 0));
    pack.SetDirectoryEnabled(true);
    for (uint32_t i = 0; i < pack.GetEntryCount(); ++i) {
        const PakFile::PakFileEntry& entry = pack.GetEntry(i);
        const std::string name = entry.name.GetBuffer();
        if (name == "Movies/even.ogg") {
            // Confirms that the writer compressed this entry to the length found by the search.
            // Otherwise the cases below would not test an entry whose equal sizes make it look
            // raw.
            EXPECT_EQ(entry.storedSize, entry.expandedSize);
        } else if (name != "Movies/raw.ogg") {
            // The noise has to differ as well. It is compressed although that does not shorten it,
            // so its sizes alone already tell it from a raw entry.
            EXPECT_NE(entry.storedSize, entry.expandedSize) << name;
        }
    }

    const std::vector<uint8_t> head(raw.begin(), raw.begin() + 100);
    std::vector<uint8_t> tail(raw.begin() + 4097, raw.begin() + 4197);
    tail.insert(tail.begin(), {'X', 'Y', 'Z'});
    // The offset is part of the text and just the name is filled in, so a refused case has to ask
    // for byte 4097.
    const char* refused = "Pack entry '%s' is stored compressed and cannot be streamed from byte 4097";
    struct Case {
        const char* name;
        uint32_t windowOffset, windowSize;
        const std::vector<uint8_t>* expected;  // null: refused; the output starts as "XYZ"
        const char* logged;
    } cases[] = {
        {"Movies/raw.ogg", 0, 0, &raw, nullptr},
        {"Movies/raw.ogg", 0, 100000, &raw, nullptr},
        {"Movies/raw.ogg", 0, 100, &head, nullptr},
        {"Movies/raw.ogg", 4097, 100, &tail, nullptr},
        {"Movies/noise.ogg", 0, 0, &noise, nullptr},
        {"Movies/noise.ogg", 0, File::kStreamWindow, &noise, nullptr},
        {"Movies/noise.ogg", 0, 100, &noise, nullptr},
        {"Movies/noise.ogg", 4097, 100, nullptr, refused},
        {"Texts/text.txt", 0, 100, &text, nullptr},
        {"Texts/text.txt", 4097, 100, nullptr, refused},
        {"Movies/even.ogg", 0, File::kStreamWindow, &even, nullptr},
        {"Movies/even.ogg", 4097, 100, nullptr, refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " from " + std::to_string(c.windowOffset) + ", " +
                     std::to_string(c.windowSize) + " bytes");
        // A recorder for each case, so that the count of 1 below belongs to this read alone.
        LogRecorder log;
        Buffer out;
        out.AddData(3, "XYZ");
        uint32_t expanded = 0;
        EXPECT_EQ(pack.ReadFile(String(c.name), &out, &expanded, c.windowOffset, c.windowSize), c.expected != nullptr);
        if (c.expected) {
            EXPECT_EQ(Out(out), *c.expected);
            // The comparison is by address: head and tail are windows of raw, for which the size
            // of the full entry, 10000, is reported. The other expected vectors are whole entries
            // and give their own size.
            EXPECT_EQ(expanded, c.expected == &head || c.expected == &tail ? raw.size() : c.expected->size());
        } else {
            // A refused window must leave the caller's buffer as it was, or a reader that appends
            // window after window would end up with stray bytes.
            EXPECT_EQ(Out(out), Bytes("XYZ"));
        }
        if (c.logged) {
            char line[200];
            std::snprintf(line, sizeof line, c.logged, c.name);
            EXPECT_EQ(log.Count('E', 3, line), 1u);
        }
    }
    // The file thread's preload reads both kinds whole.
    const std::pair<const char*, const std::vector<uint8_t>*> whole[] = {{"Movies/raw.ogg", &raw}, {"Texts/text.txt", &text}};
    for (const auto& [name, content] : whole) {
        Buffer out;
        // Room for the largest entry that ReadEntry accepts, 0x7FFFE bytes.
        out.Reserve(0x80000);
        EXPECT_TRUE(pack.ReadEntry(String(name), &out)) << name;
        EXPECT_EQ(Out(out), *content) << name;
    }
}

// A file stored raw is read back as stored whatever its first bytes: "x = 1" begins as a zlib stream does
// (0x78 0x20). A pack of this writer says which entries are raw (its header block and the entries' flag);
// a pack without that block, as earlier writers and the system's tool chain make them, whatever its flags,
// is judged as before, and what does not read as compressed is read raw: whole, and by a first window, which
// is the whole entry. Only later windows of such an entry are refused there, as those of a compressed one.
TEST_F(PakFileTest, EntriesStoredRawReadBackAsStoredWhateverTheirFirstBytes) {
    KernelScope kernel;  // for the shared read buffer of ReadEntry
    // Two bytes and 9998 of noise make 10000. "x " passes the header test of zlib: the low four
    // bits of 0x78 are 8, the deflate method, and 0x7820 = 30752 is a multiple of 31.
    std::vector<uint8_t> movie = Bytes("x ");
    const std::vector<uint8_t> noise = Pattern(9998, 11);
    movie.insert(movie.end(), noise.begin(), noise.end());
    // The second script is the counterpart: the low four bits of 'y' (0x79) are 9, which is no
    // zlib method, so its header alone already rules out compression.
    const std::vector<uint8_t> script = Bytes("x = 1\n"), other = Bytes("y = 1\n");
    std::vector<uint8_t> text;
    for (int i = 0; text.size() < 9000; ++i) text.push_back(static_cast<uint8_t>('a' + i % 7));
    // The values index Case::expected, so their order must match the three columns of the table.
    enum Kind { kMarked, kEarlier, kToolChain };
    const std::vector<uint8_t> head(movie.begin(), movie.begin() + 100);
    std::vector<uint8_t> tail(movie.begin() + 4097, movie.begin() + 4197);
    tail.insert(tail.begin(), {'X', 'Y', 'Z'});
    // The columns differ just for windows of the movie. With marks the reader knows the entry is
    // raw and serves 100 bytes from any permitted offset; without them it returns the whole entry
    // from 0 and refuses 4097.
    struct Case {
        const char* name;
        uint32_t windowOffset, windowSize;
        const std::vector<uint8_t>* expected[3];  // by Kind; null: refused (the output stays "XYZ")
    } cases[] = {
        {"Scripts/x.lub", 0, 0, {&script, &script, &script}},
        {"Scripts/x.lub", 0, 100, {&script, &script, &script}},
        {"Scripts/y.lub", 0, 0, {&other, &other, &other}},
        {"Movies/x.ogg", 0, 0, {&movie, &movie, &movie}},
        {"Movies/x.ogg", 0, 100, {&head, &movie, &movie}},
        {"Movies/x.ogg", 4097, 100, {&tail, nullptr, nullptr}},
        {"Texts/text.txt", 0, 0, {&text, &text, &text}},
    };
    for (const Kind kind : {kMarked, kEarlier, kToolChain}) {
        SCOPED_TRACE(kind == kMarked ? "a pack that marks its raw entries" : kind == kEarlier ? "an earlier pack"
                                                                                           : "a pack of the tool chain");
        PackOptions options = Version(5);
        options.markRawEntries = kind == kMarked;
        PackWriter writer(options);
        // The tool chain's flags are its own: they say nothing to this reader.
        const uint16_t flags = kind == kToolChain ? 0x8001 : 0;
        ASSERT_TRUE(writer.AddEntry("Scripts/x.lub", script, true, flags));
        ASSERT_TRUE(writer.AddEntry("Scripts/y.lub", other, true, flags));
        ASSERT_TRUE(writer.AddEntry("Movies/x.ogg", movie, true, flags));
        ASSERT_TRUE(writer.AddEntry("Texts/text.txt", text, false, flags));
        PakFile pack;
        ASSERT_TRUE(pack.Open(String(Save(Build(writer)).c_str()), 0, nullptr, String(), 0));
        pack.SetDirectoryEnabled(true);
        // Makes sure that the pack is of the intended kind before its column of the table is used.
        EXPECT_EQ(pack.MarksRawEntries(), kind == kMarked);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " from " + std::to_string(c.windowOffset) + ", " +
                         std::to_string(c.windowSize) + " bytes");
            const std::vector<uint8_t>* expected = c.expected[kind];
            LogRecorder log;
            Buffer out;
            out.AddData(3, "XYZ");
            EXPECT_EQ(pack.ReadFile(String(c.name), &out, nullptr, c.windowOffset, c.windowSize), expected != nullptr);
            EXPECT_EQ(Out(out), expected ? *expected : Bytes("XYZ"));
            // Raw bytes that begin like a zlib stream may fail to expand. That is no damage here,
            // so it must not be reported as corruption.
            EXPECT_EQ(log.Count('M', 0, "Decompression failed - file must be corrupted"), 0u);
            // ReadEntry has no window arguments, so it is compared in the whole-entry cases alone.
            // Those have a vector in all three columns, so expected is not null below.
            if (c.windowOffset != 0 || c.windowSize != 0) continue;
            Buffer whole;
            whole.Reserve(0x80000);
            EXPECT_TRUE(pack.ReadEntry(String(c.name), &whole));
            EXPECT_EQ(Out(whole), *expected);
        }
    }
}

TEST_F(PakFileTest, TheBasePathIsRemovedFromRequestedNames) {
    // The kernel's base path is what gets cut off: "/data/Games/A.gam" is looked up as
    // "Games/A.gam".
    KernelScope kernel("/data/");
    PakFile pack;
    ASSERT_TRUE(pack.Open(String(Save(SmallPack(5)).c_str()), 0, nullptr, String(), 0));
    pack.SetDirectoryEnabled(true);
    Buffer out;
    EXPECT_TRUE(pack.ReadFile(String("/data/Games/A.gam"), &out, nullptr, 0, 0));
    EXPECT_EQ(Out(out), Bytes("<Game name=\"A\"/>"));
    // The base path occurs here too, but not at the start, so the name stays as it is and matches
    // no entry.
    EXPECT_FALSE(pack.ReadFile(String("x/data/Games/A.gam"), &out, nullptr, 0, 0));
}

TEST_F(PakFileTest, ReadEntryTakesEntriesBelow0x7FFFFBytes) {
    KernelScope kernel;
    PackWriter w(Version(5));
    // Both entries are one repeated byte and are stored compressed, far below the limit. What
    // counts is therefore the expanded size: 0x7FFFE is the largest accepted, 0x7FFFF the first
    // refused.
    w.AddEntry("fits", std::vector<uint8_t>(0x7FFFE, 'a'));
    w.AddEntry("too big", std::vector<uint8_t>(0x7FFFF, 'b'));
    PakFile pack;
    ASSERT_TRUE(pack.Open(String(Save(Build(w)).c_str()), 0, nullptr, String(), 0));
    Buffer out;
    out.Reserve(0x80000);
    EXPECT_FALSE(pack.ReadEntry(String("fits"), &out));  // not enabled
    pack.SetDirectoryEnabled(true);
    ASSERT_TRUE(pack.ReadEntry(String("fits"), &out));
    EXPECT_EQ(out.GetDataSize(), 0x7FFFEu);
    EXPECT_EQ(out.GetData()[0x7FFFD], 'a');
    EXPECT_FALSE(pack.ReadEntry(String("too big"), &out));
    EXPECT_FALSE(pack.ReadEntry(String("none"), &out));
    EXPECT_FALSE(pack.ReadEntry(String("fits"), nullptr));
}

TEST_F(PakFileTest, DamagedEntriesFailCleanly) {
    // Outside the loop on purpose: the last check counts the decompression message over all three
    // cases, and just the second may cause it. The huge size is turned away with its own line, and
    // the wrong CRC stops the read before anything is expanded.
    LogRecorder log;
    const uint32_t n0 = 11;
    struct Case {
        const char* what;
        uint32_t position;
        uint32_t value;
        const char* logged;
    } cases[] = {
        {"huge expanded size", 4 + n0 + 8, 0xFFFFFFFFu, "Pack entry 'Games/A.gam' is too large (4294967295 bytes)"},
        {"expanded size too small for the data", 4 + n0 + 8, 3, nullptr},
        {"wrong CRC", 4 + n0 + 12, 0x12345678u, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = SmallPack(1);
        // Version 1 has no directory checksum, so the pack still opens with the altered field and
        // the damage first shows when the entry is read.
        PatchDirectoryU32(bytes, c.position, c.value);
        PakFile pack;
        ASSERT_TRUE(pack.Open(String(Save(bytes).c_str()), 0, nullptr, String(), 0));
        pack.SetDirectoryEnabled(true);
        Buffer out;
        EXPECT_FALSE(pack.ReadFile(String("Games/A.gam"), &out, nullptr, 0, 0));
        if (c.logged) {
            EXPECT_EQ(log.Count('E', 3, c.logged), 1u);
        }
    }
    // Only a decompression that fails after a good CRC says so.
    EXPECT_EQ(log.Count('M', 0, "Decompression failed - file must be corrupted"), 1u);
}

TEST_F(PakFileTest, AnEntryThatExpandsToAnotherSizeThanRecordedIsCorrupt) {
    KernelScope kernel;  // for the shared read buffer of ReadEntry
    LogRecorder log;
    const uint32_t n0 = 11;  // "Games/A.gam"
    const uint32_t size = static_cast<uint32_t>(Bytes("<Game name=\"A\"/>").size());
    // The text has 16 bytes, so the records claim 116 and 15. With room for both in the buffer, a
    // read that did not compare the expanded length with the record could pass for a success.
    for (const uint32_t recorded : {size + 100, size - 1}) {
        std::vector<uint8_t> bytes = SmallPack(1);
        PatchDirectoryU32(bytes, 4 + n0 + 8, recorded);
        PakFile pack;
        ASSERT_TRUE(pack.Open(String(Save(bytes).c_str()), 0, nullptr, String(), 0));
        pack.SetDirectoryEnabled(true);
        Buffer out;
        out.Reserve(4096);  // room enough for either size
        uint32_t expanded = 0;
        EXPECT_FALSE(pack.ReadFile(String("Games/A.gam"), &out, &expanded, 0, 0)) << recorded;
        // The failed read must hand over neither bytes nor a size, so a caller that looks at them
        // finds nothing of the damaged entry.
        EXPECT_EQ(out.GetDataSize(), 0u);
        EXPECT_EQ(expanded, 0u);
        // The preload read refuses it too (silently), so no cache entry holds it.
        out.Reserve(0x80000);
        EXPECT_FALSE(pack.ReadEntry(String("Games/A.gam"), &out)) << recorded;
        EXPECT_EQ(out.GetDataSize(), 0u);
    }
    // One line for each of the two ReadFile calls; the ReadEntry calls add none.
    EXPECT_EQ(log.Count('M', 0, "Decompression failed - file must be corrupted"), 2u);
}

// A whole entry of exactly one window whose record claims more: a streamed open must not wait for the rest.
TEST_F(PakFileTest, AStreamedOpenOfAnEntryShorterThanRecordedFails) {
    const std::string base = dir / "data/";
    KernelScope kernel(base);
    LogRecorder log;
    PackWriter writer(Version(1));
    writer.AddEntry("Movies/big.bin", Pattern(File::kStreamWindow, 4));
    std::vector<uint8_t> bytes = Build(writer);
    // The name has 14 characters, so the expanded size is at 4 + 14 + 8 = 26. The record now
    // claims 0x10000 bytes more than the entry holds.
    PatchDirectoryU32(bytes, 4 + 14 + 8, File::kStreamWindow + 0x10000);
    PakFile* pack = nullptr;
    // Allocated through Memory and not as a local, because the file manager takes the pack over in
    // AddPakFile and destroys it.
    ASSERT_TRUE(Memory::Alloc(pack, true, __FILE__, __LINE__, MemoryTag::None));
    ASSERT_TRUE(pack->Open(String(Save(bytes).c_str()), 0, nullptr, String(), 0));
    kernel.Files().AddPakFile(pack);
    pack->SetDirectoryEnabled(true);

    File file;
    // The content fills the first window exactly, so it looks like the start of a longer file. The
    // open has to fail at once and leave the file out of streaming, since the remaining 0x10000
    // bytes would never arrive.
    EXPECT_FALSE(file.OpenForRead((base + "Movies/big.bin").c_str(), true, "", false, nullptr, true));
    EXPECT_FALSE(file.IsStreaming());
    EXPECT_EQ(log.Count('M', 0, "Decompression failed - file must be corrupted"), 1u);
}

// A directory of many entries (a few megabytes of pack) opens at once and finds every entry; with two
// entries of one name, the first in directory order answers.
TEST_F(PakFileTest, LargeDirectoriesOpenWholeAndFindEveryEntry) {
    constexpr int kEntries = 60000;
    PackWriter writer(Version(5));
    for (int i = 0; i < kEntries; ++i)
        writer.AddEntry("Textures/t" + std::to_string(i) + ".tga", {static_cast<uint8_t>(i)}, true);
    writer.AddEntry("Textures/t7.tga", {0xEE}, true);  // a second entry of a name already present
    PakFile pack;
    ASSERT_TRUE(pack.Open(String(Save(Build(writer)).c_str()), 0, nullptr, String(), 0));
    pack.SetDirectoryEnabled(true);
    // AddEntry was called 60001 times, but the repeated name does not count as an entry of its
    // own.
    EXPECT_EQ(pack.GetEntryCount(), static_cast<uint32_t>(kEntries));
    Buffer out;
    // Steps of 997 give 61 lookups spread from the first entry to number 59820, enough to reach
    // all parts of the directory without reading each entry.
    for (int i = 0; i < kEntries; i += 997) {
        const std::string name = "Textures/t" + std::to_string(i) + ".tga";
        // The buffer is reused without clearing: a window from 0 replaces the content, so the size
        // is 1 after every read. The 16 bytes asked for are cut to the single byte there is.
        ASSERT_TRUE(pack.ReadFile(String(name.c_str()), &out, nullptr, 0, 16)) << name;
        // One stored byte, scrambled with the key's first byte.
        EXPECT_EQ(out.GetDataSize(), 1u);
    }
    std::vector<uint8_t> firstByte;
    // Tells which of the two "t7" entries answered. The first gives 7 ^ 8 = 15 in the check below;
    // the second, holding 0xEE, would give 0xE6.
    for (const char* name : {"Textures/t7.tga", "Textures/t8.tga"}) {
        ASSERT_TRUE(pack.ReadFile(String(name), &out, nullptr, 0, 16));
        firstByte.push_back(out.GetData()[0]);
    }
    // Both stored bytes were scrambled with the same key byte, so they differ as 7 and 8 do.
    EXPECT_EQ(firstByte[0] ^ firstByte[1], 7 ^ 8);
}

TEST_F(PakFileTest, RandomDamageNeverCrashes) {
    KernelScope kernel;
    // The fixed seed, used without a distribution, gives the same numbers in every run, so a
    // failing round can be repeated.
    std::mt19937 rng(1234);
    PackWriter w(Version(5));
    w.AddEntry("Games/A.gam", Bytes("<Game/>"));
    w.AddEntry("Movies/m.ogg", Pattern(9000, 2), true);
    const std::vector<uint8_t> good = Build(w);
    for (int round = 0; round < 300; ++round) {
        std::vector<uint8_t> bytes = good;
        const int flips = 1 + static_cast<int>(rng() % 8);
        // The mask lies between 1 and 255, never 0, so each flip changes the byte it hits.
        for (int i = 0; i < flips; ++i) bytes[rng() % bytes.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
        if (round % 3 == 0) bytes.resize(rng() % bytes.size());
        // Most damage would already be stopped by the directory check of version 5. Versions 0 and
        // 1 have none, so these rounds bring damaged entries as far as the reading code.
        if (round % 5 == 0) bytes[0] = static_cast<uint8_t>(rng() % 2);  // no directory check: entries are read
        PakFile pack;
        // A refused pack is a valid outcome. The results of the reads below are ignored too: the
        // test asks just that they return, for a whole entry, a first window, a later window and a
        // preload.
        if (!pack.Open(String(Save(bytes).c_str()), 0, nullptr, String(), 0)) continue;
        pack.SetDirectoryEnabled(true);
        Buffer out;
        out.Reserve(0x80000);
        pack.ReadFile(String("Games/A.gam"), &out, nullptr, 0, 0);
        pack.ReadFile(String("Movies/m.ogg"), &out, nullptr, 0, 0x80000);
        pack.ReadFile(String("Movies/m.ogg"), &out, nullptr, 5000, 100);
        pack.ReadEntry(String("Games/A.gam"), &out);
    }
}

TEST_F(PakFileTest, OpenFindsTheGameNameAndClosingLogs) {
    LogRecorder log;
    PackWriter w(Version(5));
    w.AddEntry("Textures/t.tga", Bytes("t"));
    w.AddEntry("Games/Race.gam", Bytes("<Game/>"));
    w.AddEntry("Games/Other.gam", Bytes("<Game/>"));
    const std::string path = Save(Build(w));
    {
        PakFile pack;
        // Used both ways: it goes in as the folder to search and comes back as the name found,
        // without folder and extension. Race.gam is added before Other.gam and is the match taken.
        String found("Games/");
        ASSERT_TRUE(pack.Open(String(path.c_str()), 0, &found, String("gam"), 0));
        EXPECT_STREQ(found.GetBuffer(), "Race");
        EXPECT_EQ(pack.GetEntryCount(), 3u);
    }
    EXPECT_EQ(log.Count('M', 1, "Found entry for : Race"), 1u);
    // The pack has to be destroyed before this check, hence the inner block: the line is written
    // on closing.
    EXPECT_EQ(log.Count('M', 0, "Closed PAK '" + path + "'"), 1u);
    { PakFile never; }
    // A pack that was never opened logs its closing as well, with an empty name.
    EXPECT_EQ(log.Count('M', 0, "Closed PAK ''"), 1u);
}

// What the client does with the main pack, end to end.
TEST_F(PakFileTest, TheGameFileIsServedFromTheRegisteredPack) {
    const std::string base = dir / "data/";
    KernelScope kernel(base);
    WriteBytes(dir / "src/Games/Test.gam", Bytes("<Game name=\"Test\"/>"));
    WriteBytes(dir / "src/Textures/wall.tga", Pattern(2000, 5));
    PackWriter writer;
    // Entry names are relative to the given folder, so the files become "Games/Test.gam" and
    // "Textures/wall.tga", the names that remain once the base path is cut off.
    ASSERT_TRUE(writer.AddFolder(dir / "src", {}));
    const std::string path = Save(Build(writer), "OruMain.kvk");

    PakFile* pack = nullptr;
    ASSERT_TRUE(Memory::Alloc(pack, true, __FILE__, __LINE__, MemoryTag::None));
    String game("Games/");
    ASSERT_TRUE(pack->Open(String(path.c_str()), 0, &game, String("gam"), 0));
    EXPECT_STREQ(game.GetBuffer(), "Test");
    kernel.Files().AddPakFile(pack);
    pack->SetDirectoryEnabled(true);

    File file;
    // The sources were written below src and not below the base path, so no loose file exists at
    // this path and the content can come from the pack alone.
    ASSERT_TRUE(file.OpenForRead((base + "Games/" + game.GetBuffer() + ".gam").c_str(), false, " ", true));
    EXPECT_EQ(Out(file.GetBuffer()), Bytes("<Game name=\"Test\"/>"));
    EXPECT_EQ(file.GetStreamFlags(), 0);  // served whole, from memory
    // The same File is opened again without closing it first; its buffer must then hold the
    // texture alone, with nothing left of the game file.
    ASSERT_TRUE(file.OpenForRead((base + "Textures/wall.tga").c_str(), true, "", false));
    EXPECT_EQ(Out(file.GetBuffer()), Pattern(2000, 5));
    // The FileManager destroys the registered pack at shutdown.
}
