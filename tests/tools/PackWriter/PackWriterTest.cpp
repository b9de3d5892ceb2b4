// The pack writer checked against the byte layout, with decoders of its own (never the engine's reader).
#include "tools/PackWriter/PackWriter.h"

#include "support/FileFaults.h"
#include "support/FileTesting.h"
#include "support/LimitedProgram.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using PackTools::PackWriter;

namespace {

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

std::vector<uint8_t> RandomBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// The NRV2B decoder as UCL publishes it (8-bit bit buffer); true when the end marker is met and the input
// is consumed exactly.
bool ReferenceNrv2b(const std::vector<uint8_t>& src, std::vector<uint8_t>& dst) {
    size_t ilen = 0;
    unsigned bb = 0;
    bool overrun = false;
    auto getbit = [&]() -> unsigned {
        if (bb & 0x7f) {
            bb *= 2;
        } else {
            if (ilen >= src.size()) { overrun = true; return 0; }
            bb = src[ilen++] * 2u + 1;
        }
        return (bb >> 8) & 1;
    };
    uint32_t lastOff = 1;
    dst.clear();
    for (;;) {
        while (getbit()) {
            if (overrun || ilen >= src.size()) return false;
            dst.push_back(src[ilen++]);
        }
        uint32_t off = 1;
        do off = off * 2 + getbit(); while (!getbit() && !overrun);
        if (overrun) return false;
        if (off == 2) {
            off = lastOff;
        } else {
            if (ilen >= src.size()) return false;
            off = (off - 3) * 256 + src[ilen++];
            if (off == 0xFFFFFFFFu) break;
            lastOff = ++off;
        }
        uint32_t len = getbit();
        len = len * 2 + getbit();
        if (len == 0) {
            len = 1;
            do len = len * 2 + getbit(); while (!getbit() && !overrun);
            len += 2;
        }
        len += off > 0xd00;
        if (overrun || off > dst.size()) return false;
        for (uint32_t i = 0; i <= len; ++i) dst.push_back(dst[dst.size() - off]);
    }
    return ilen == src.size();
}

void Xor(std::vector<uint8_t>& b, uint32_t key, uint32_t phase) {
    for (size_t i = 0; i < b.size(); ++i) b[i] ^= static_cast<uint8_t>(key >> (8 * ((phase + i) % 4)));
}

struct ParsedEntry {
    std::string name;
    uint32_t offset, storedSize, expandedSize, crc;
    uint16_t flags;
    std::vector<uint8_t> stored;  // as in the file
};

struct ParsedPack {
    uint8_t version;
    uint32_t block, key, count, d;
    std::vector<uint8_t> directory;  // unscrambled
    std::vector<ParsedEntry> entries;
};

ParsedPack Parse(const std::vector<uint8_t>& pack) {
    ParsedPack p{};
    EXPECT_GE(pack.size(), 25u);
    p.version = pack[0];
    p.block = U32(pack, 1);
    p.key = U32(pack, 13);
    p.count = U32(pack, 17);
    p.d = U32(pack, 21);
    EXPECT_LE(p.d, pack.size());
    p.directory.assign(pack.begin() + 25, pack.begin() + p.d);
    Xor(p.directory, p.key, 0);
    size_t at = 0;
    for (uint32_t i = 0; i < p.count; ++i) {
        ParsedEntry e{};
        const uint32_t n = U32(p.directory, at);
        e.name.assign(p.directory.begin() + at + 4, p.directory.begin() + at + 4 + n);
        at += 4 + n;
        e.offset = U32(p.directory, at);
        e.storedSize = U32(p.directory, at + 4);
        e.expandedSize = U32(p.directory, at + 8);
        e.crc = U32(p.directory, at + 12);
        e.flags = static_cast<uint16_t>(p.directory[at + 16] | p.directory[at + 17] << 8);
        at += 18;
        e.stored.assign(pack.begin() + p.d + e.offset, pack.begin() + p.d + e.offset + e.storedSize);
        p.entries.push_back(e);
    }
    EXPECT_LE(at, p.directory.size());  // padding after the last entry is allowed
    return p;
}

uint32_t Crc(const std::vector<uint8_t>& b) { return static_cast<uint32_t>(crc32(0, b.data(), b.size())); }

}  // namespace

TEST(PackWriterNrv2b, EmptyInputIsTheEndMarkerAlone) {
    EXPECT_EQ(PackWriter::EncodeNrv2bLiterals(nullptr, 0),
              (std::vector<uint8_t>{0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x80, 0xFF}));
}

TEST(PackWriterNrv2b, LiteralStreamsDecodeExactly) {
    for (size_t n : {1u, 2u, 7u, 8u, 9u, 255u, 1000u, 70000u}) {
        SCOPED_TRACE(n);
        const std::vector<uint8_t> data = RandomBytes(n, static_cast<unsigned>(n));
        const std::vector<uint8_t> enc = PackWriter::EncodeNrv2bLiterals(data.data(), data.size());
        EXPECT_EQ(enc.size(), n + (n + 49 + 7) / 8 + 1);  // bytes, one bit each plus the marker, 0xFF
        std::vector<uint8_t> dec;
        ASSERT_TRUE(ReferenceNrv2b(enc, dec));
        EXPECT_EQ(dec, data);
    }
}

struct LayoutCase {
    uint8_t version;
    bool checksummedKey;  // key word is the directory CRC
    bool zlib;            // else NRV2B
    bool continuousPhase; // entry phase continues the directory's key stream
};

class PackWriterLayout : public testing::TestWithParam<LayoutCase> {};

TEST_P(PackWriterLayout, HeaderDirectoryAndEntriesFollowTheVersionRules) {
    const LayoutCase c = GetParam();
    PackTools::PackOptions options;
    options.version = c.version;
    options.key = 0x11223344;
    PackWriter writer(options);
    // Names of odd lengths so that entries start at every phase of the key stream.
    writer.AddEntry("Games/Test.gam", Bytes("<Game/>"));
    writer.AddEntry("a", RandomBytes(3, 1), false, 0x0102);
    writer.AddEntry("Textures/empty.tga", {});
    writer.AddEntry("Scripts/long.lua", std::vector<uint8_t>(5000, 'x'));
    std::vector<uint8_t> pack;
    ASSERT_TRUE(writer.Build(pack));

    const ParsedPack p = Parse(pack);
    EXPECT_EQ(p.version, c.version);
    EXPECT_EQ(p.block, 8u);
    EXPECT_EQ(p.count, 4u);
    EXPECT_EQ(p.key, c.checksummedKey ? Crc(p.directory) : 0x11223344u);
    ASSERT_EQ(p.entries.size(), 4u);
    uint32_t expectedOffset = 0;
    for (size_t i = 0; i < p.entries.size(); ++i) {
        const ParsedEntry& e = p.entries[i];
        const PackTools::PackEntry& in = writer.GetEntries()[i];
        SCOPED_TRACE(e.name);
        EXPECT_EQ(e.name, in.name);
        EXPECT_EQ(e.offset, expectedOffset);
        EXPECT_EQ(e.expandedSize, in.data.size());
        EXPECT_EQ(e.flags, in.flags);
        expectedOffset += e.storedSize;
        std::vector<uint8_t> plain = e.stored;
        Xor(plain, p.key, c.continuousPhase ? (p.d + e.offset - 25) % 4 : 0);
        EXPECT_EQ(Crc(plain), e.crc);
        std::vector<uint8_t> expanded;
        if (c.zlib) {
            expanded.resize(e.expandedSize + 1);
            uLongf size = expanded.size();
            ASSERT_EQ(uncompress(expanded.data(), &size, plain.data(), plain.size()), Z_OK);
            expanded.resize(size);
        } else {
            ASSERT_TRUE(ReferenceNrv2b(plain, expanded));
        }
        EXPECT_EQ(expanded, in.data);
    }
    EXPECT_EQ(pack.size(), p.d + expectedOffset);
}

INSTANTIATE_TEST_SUITE_P(Versions, PackWriterLayout,
                         testing::Values(LayoutCase{0, false, false, true}, LayoutCase{1, false, false, true},
                                         LayoutCase{2, true, false, true}, LayoutCase{3, true, true, true},
                                         LayoutCase{4, true, true, false}, LayoutCase{5, true, true, false},
                                         LayoutCase{0x15, true, true, false}));

TEST(PackWriter, GapsAndDirectoryPaddingMoveEntriesAndD) {
    PackTools::PackOptions options;
    options.version = 3;
    options.directoryPadding = 7;
    PackWriter writer(options);
    writer.AddEntry("a", Bytes("first"), false, 0, 2);
    writer.AddEntry("bb", Bytes("second"), false, 0, 5);
    std::vector<uint8_t> pack;
    ASSERT_TRUE(writer.Build(pack));
    const ParsedPack p = Parse(pack);
    EXPECT_EQ(p.d, 25u + (22 + 1) + (22 + 2) + 7);
    EXPECT_EQ(p.key, Crc(p.directory));  // the padding is part of the checked directory
    EXPECT_EQ(p.entries[0].offset, 2u);
    EXPECT_EQ(p.entries[1].offset, 2u + p.entries[0].storedSize + 5);
    for (const ParsedEntry& e : p.entries) {
        std::vector<uint8_t> plain = e.stored;
        Xor(plain, p.key, (p.d + e.offset - 25) % 4);
        EXPECT_EQ(Crc(plain), e.crc);
    }
}

TEST(PackWriter, EmptyPackIsTheHeaderAlone) {
    std::vector<uint8_t> pack;
    ASSERT_TRUE(PackWriter().Build(pack));
    std::vector<uint8_t> expected(25, 0);
    expected[0] = 5;
    expected[1] = 8;
    expected[21] = 25;  // D; key word 0 = CRC-32 of no bytes
    EXPECT_EQ(pack, expected);
}

TEST(PackWriter, KeyAddIsAddedToTheDirectoryCrc) {
    PackTools::PackOptions options;
    options.version = 2;
    options.keyAdd = 0xF0000001;
    PackWriter writer(options);
    writer.AddEntry("x", Bytes("y"));
    std::vector<uint8_t> pack;
    ASSERT_TRUE(writer.Build(pack));
    const ParsedPack p = Parse(pack);  // unscrambles with the key word as written
    EXPECT_EQ(p.key, Crc(p.directory) + 0xF0000001u);
    EXPECT_EQ(p.entries.at(0).name, "x");
}

TEST(PackWriter, StreamableEntriesAreStoredRawAndScrambledInTheirFirst4096Bytes) {
    PackWriter old(PackTools::PackOptions{4, 0, 0});
    EXPECT_FALSE(old.AddEntry("m.ogg", {1, 2, 3}, true));

    PackWriter writer;
    const std::vector<uint8_t> data = RandomBytes(10000, 7);
    writer.AddEntry("small", Bytes("abc"));
    ASSERT_TRUE(writer.AddEntry("Movies/m.ogg", data, true));
    std::vector<uint8_t> pack;
    ASSERT_TRUE(writer.Build(pack));
    const ParsedEntry e = Parse(pack).entries.at(1);
    const uint32_t key = U32(pack, 13);
    EXPECT_EQ(e.storedSize, 10000u);
    EXPECT_EQ(e.expandedSize, 10000u);
    EXPECT_EQ(e.crc, Crc(data));
    std::vector<uint8_t> head(e.stored.begin(), e.stored.begin() + 4096);
    Xor(head, key, 0);
    EXPECT_TRUE(std::equal(head.begin(), head.end(), data.begin()));
    EXPECT_TRUE(std::equal(e.stored.begin() + 4096, e.stored.end(), data.begin() + 4096));
}

// A pack that holds a streamable entry says which entries are stored raw, where readers of the format look at
// nothing: its header block (after the block length 8) is "OruRawF1" and each raw entry's flag word has bit
// 15 set. The writer owns that bit. A pack without a raw entry, or one written as before, keeps a block of
// zeros and the flags as given.
TEST(PackWriter, APackWithAStreamableEntrySaysWhichEntriesAreStoredRaw) {
    for (const bool mark : {true, false}) {
        SCOPED_TRACE(mark ? "marked" : "as written before");
        PackTools::PackOptions options;
        options.markRawEntries = mark;
        PackWriter writer(options);
        EXPECT_EQ(writer.AddEntry("refused", Bytes("x"), false, 0x8000), !mark);
        ASSERT_TRUE(writer.AddEntry("Movies/m.ogg", Bytes("x = 1 and more"), true, 0x0102));
        ASSERT_TRUE(writer.AddEntry("Texts/t.txt", Bytes("text"), false, 0x0003));
        std::vector<uint8_t> pack;
        ASSERT_TRUE(writer.Build(pack));
        const std::vector<uint8_t> block(pack.begin() + 5, pack.begin() + 13);
        EXPECT_EQ(block, mark ? Bytes("OruRawF1") : std::vector<uint8_t>(8, 0));
        const ParsedPack p = Parse(pack);
        ASSERT_EQ(p.entries.size(), mark ? 2u : 3u);
        const ParsedEntry& movie = p.entries[mark ? 0 : 1];
        EXPECT_EQ(movie.name, "Movies/m.ogg");
        EXPECT_EQ(movie.flags, mark ? 0x8102 : 0x0102);
        EXPECT_EQ(p.entries.back().flags, 0x0003);
    }
    PackWriter plain;
    ASSERT_TRUE(plain.AddEntry("Texts/t.txt", Bytes("text")));
    std::vector<uint8_t> pack;
    ASSERT_TRUE(plain.Build(pack));
    EXPECT_EQ(std::vector<uint8_t>(pack.begin() + 5, pack.begin() + 13), std::vector<uint8_t>(8, 0));
}

class PackWriterCli : public testing::Test {
protected:
    void SetUp() override {
        root = std::filesystem::temp_directory_path() /
               ("packwriter_" + std::to_string(::getpid()) + "_" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root / "game/Games");
        std::filesystem::create_directories(root / "game/Movies");
        Write("game/Games/Test.gam", "<Game/>");
        Write("game/Movies/intro.ogg", std::string(6000, 'o'));
        Write("game/b.txt", "bee");
    }
    void TearDown() override { std::filesystem::remove_all(root); }
    void Write(const std::string& rel, const std::string& text) {
        std::ofstream(root / rel, std::ios::binary) << text;
    }
    int Run(std::vector<std::string> args) {
        args.insert(args.begin(), "packwriter");
        std::vector<const char*> argv;
        for (const std::string& a : args) argv.push_back(a.c_str());
        out.clear();
        err.clear();
        return PackTools::RunPackWriterCli(static_cast<int>(argv.size()), argv.data(), &out, &err);
    }
    std::vector<uint8_t> Read(const std::string& rel) {
        std::ifstream in(root / rel, std::ios::binary);
        return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    std::filesystem::path root;
    std::string out, err;
};

TEST_F(PackWriterCli, FolderEntriesAreNamedRelativeToItInNameOrder) {
    ASSERT_EQ(Run({"-o", (root / "out.kvk").string(), "-s", ".ogg", (root / "game").string()}), 0) << err;
    EXPECT_EQ(out, "wrote " + (root / "out.kvk").string() + " (3 entries)\n");
    const ParsedPack p = Parse(Read("out.kvk"));
    EXPECT_EQ(p.version, 5);
    ASSERT_EQ(p.entries.size(), 3u);
    EXPECT_EQ(p.entries[0].name, "Games/Test.gam");
    EXPECT_EQ(p.entries[1].name, "Movies/intro.ogg");
    EXPECT_EQ(p.entries[1].storedSize, 6000u);  // streamable: stored raw
    EXPECT_EQ(p.entries[2].name, "b.txt");
}

TEST_F(PackWriterCli, FilesAreNamedRelativeToTheRoot) {
    ASSERT_EQ(Run({"-o", (root / "out.kvk").string(), "-v", "1", "-k", "A1B2C3D4", "-C", (root / "game").string(),
                   (root / "game/b.txt").string()}),
              0)
        << err;
    EXPECT_EQ(out, "wrote " + (root / "out.kvk").string() + " (1 entry)\n");
    const ParsedPack p = Parse(Read("out.kvk"));
    EXPECT_EQ(p.version, 1);
    EXPECT_EQ(p.key, 0xA1B2C3D4u);
    ASSERT_EQ(p.entries.size(), 1u);
    EXPECT_EQ(p.entries[0].name, "b.txt");
}

TEST_F(PackWriterCli, BadArgumentsFailWithOneLineSayingWhatIsWrong) {
    const std::string pack = (root / "out.kvk").string();
    const std::string game = (root / "game").string();
    const struct {
        std::vector<std::string> args;
        std::string problem;
    } cases[] = {
        {{}, "no pack to write (-o OUT)"},
        {{"-o", pack}, "nothing to pack (INPUT...)"},
        {{game}, "no pack to write (-o OUT)"},
        {{"-o", pack, "-v", "256", game}, "-v takes a version byte, 0-255, not '256'"},
        {{"-o", pack, "-k", "xyz", game}, "-k takes a hexadecimal key, not 'xyz'"},
        {{"-o", pack, "-v", "3", "-s", ".ogg", game}, "streamable entries (-s) need version 5 or above"},
        {{"-o", pack, "-q", game}, "unknown option '-q'"},
        {{"-o"}, "-o needs a value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.problem);
        EXPECT_EQ(Run(c.args), 2);
        EXPECT_EQ(err, "oru-pack: " + c.problem + "\nTry 'oru-pack --help' for the options.\n");
        EXPECT_EQ(out, "");
    }
    EXPECT_FALSE(std::filesystem::exists(pack));
    EXPECT_EQ(Run({"-o", pack, (root / "missing").string()}), 1);
    EXPECT_FALSE(std::filesystem::exists(pack));
}

// An input or a pack that cannot be used ends the run with one line that names it, starts with the
// program's name as every other line of the project's programs does, and gives the system's reason where
// there is one; no pack is left behind.
TEST_F(PackWriterCli, InputsAndPacksThatCannotBeUsedAreToldInOneLineWithTheProgramsName) {
    const std::string pack = (root / "out.kvk").string();
    const std::string game = (root / "game").string();
    Write("outside.txt", "out");
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string error;
        std::string pack;  // the pack that must not be made
    } cases[] = {
        {"a missing folder", {"-o", pack, (root / "nosuchdir").string()},
         "oru-pack: cannot read " + (root / "nosuchdir").string() + ": No such file or directory\n", pack},
        {"a missing folder named from here", {"-o", pack, "nosuchdir-of-the-pack-writer-test"},
         "oru-pack: cannot read nosuchdir-of-the-pack-writer-test: No such file or directory\n", pack},
        {"a missing folder with a root", {"-o", pack, "-C", game, "nosuchdir-of-the-pack-writer-test"},
         "oru-pack: cannot read nosuchdir-of-the-pack-writer-test: No such file or directory\n", pack},
        {"a missing file among inputs that are there", {"-o", pack, "-C", game, game + "/b.txt", game + "/c.txt"},
         "oru-pack: cannot read " + game + "/c.txt: No such file or directory\n", pack},
        {"a file outside the root", {"-o", pack, "-C", game, (root / "outside.txt").string()},
         "oru-pack: cannot name " + (root / "outside.txt").string() + " inside the pack (use -C ROOT)\n", pack},
        {"a pack in a missing folder", {"-o", (root / "nofolder/out.kvk").string(), game},
         "oru-pack: cannot write " + (root / "nofolder/out.kvk").string() + ": No such file or directory\n",
         (root / "nofolder/out.kvk").string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Run(c.args), 1);
        EXPECT_EQ(err, c.error);
        EXPECT_EQ(out, "");
        EXPECT_FALSE(std::filesystem::exists(c.pack));
    }
}

// The pack, and the files it is written through (those left by runs that were killed, of this version and
// of earlier ones, and another run's), stay out of an input folder that holds them, by whatever path the pack
// is named: every run packs the same three entries.
TEST_F(PackWriterCli, ThePackInItsOwnInputFolderIsLeftOut) {
    const std::string game = (root / "game").string();
    const std::string pack = game + "/self.kvk";
    for (const std::string& named : {pack, pack, game + "/Movies/../self.kvk", pack}) {
        SCOPED_TRACE(named);
        if (named == pack && std::filesystem::exists(pack)) {
            Write("game/self.kvk.tmp", "left by a kill");
            Write("game/self.kvk.k1Ll3d.tmp", "left by a kill");
        }
        ASSERT_EQ(Run({"-o", named, game}), 0) << err;
        EXPECT_EQ(out, "wrote " + named + " (3 entries)\n");
        std::vector<std::string> names;
        for (const ParsedEntry& e : Parse(Read("game/self.kvk")).entries) names.push_back(e.name);
        EXPECT_EQ(names, (std::vector<std::string>{"Games/Test.gam", "Movies/intro.ogg", "b.txt"}));
    }
}

// A pack that would be written over one of the inputs (the same file or folder, by any name) is refused in
// one line, and the input stays as it was.
TEST_F(PackWriterCli, APackThatIsOneOfTheInputsIsRefused) {
    const std::string game = (root / "game").string();
    const std::string linked = (root / "linked.txt").string();
    ASSERT_EQ(::link((game + "/b.txt").c_str(), linked.c_str()), 0);
    const struct {
        const char* name;
        std::string pack;
        std::vector<std::string> inputs;
    } cases[] = {
        {"a file", game + "/b.txt", {"-C", game, game + "/b.txt"}},
        {"a file among others", game + "/b.txt", {"-C", game, game + "/Games/Test.gam", game + "/./b.txt"}},
        {"a hard link to a file", linked, {"-C", game, game + "/b.txt"}},
        {"a folder", game, {game}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"-o", c.pack};
        args.insert(args.end(), c.inputs.begin(), c.inputs.end());
        EXPECT_EQ(Run(args), 1);
        EXPECT_EQ(err, "oru-pack: the pack to write, " + c.pack + ", is one of the inputs\n");
        EXPECT_EQ(out, "");
        EXPECT_EQ(Read("game/b.txt"), Bytes("bee"));
        EXPECT_TRUE(std::filesystem::is_directory(game));
    }
}

// Two entries of one name would leave the second unreachable: the names given more than once are named in
// one line (the first five, then how many more), and no pack is written.
TEST_F(PackWriterCli, EntryNamesGivenMoreThanOnceAreRefusedInOneLineNamingThem) {
    const std::string game = (root / "game").string();
    const std::string many = (root / "many").string();
    std::filesystem::create_directories(many);
    for (const char* name : {"1", "2", "3", "4", "5", "6", "7"}) Write("many/" + std::string(name), name);
    const struct {
        std::vector<std::string> inputs;
        std::string line;
    } cases[] = {
        {{game, game}, "the entry names Games/Test.gam, Movies/intro.ogg and b.txt are given more than once"},
        {{"-C", game, game + "/b.txt", game}, "the entry name b.txt is given more than once"},
        {{"-C", game, game + "/b.txt", game + "/b.txt"}, "the entry name b.txt is given more than once"},
        {{many, many}, "the entry names 1, 2, 3, 4, 5 and 2 more are given more than once"},
    };
    const std::string pack = (root / "out.kvk").string();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<std::string> args = {"-o", pack};
        args.insert(args.end(), c.inputs.begin(), c.inputs.end());
        EXPECT_EQ(Run(args), 1);
        EXPECT_EQ(err, "oru-pack: " + c.line + "\n");
        EXPECT_EQ(out, "");
        EXPECT_FALSE(std::filesystem::exists(pack));
    }
}

// A reader finds an entry by the CRC-32 of its name, up to a NUL, and keeps only the first entry of a key:
// two entries of one name, or of two names with one CRC-32, cannot both be in a pack.
TEST(PackWriter, NamesThatShareAKeyAreFoundAsAReaderKeysThem) {
    const std::string clashing = "the entry names MMnrRoaxWq and MvUMMcNnWk have the same CRC-32, by which a pack "
                                 "finds its entries: one pack cannot hold both";
    const struct {
        const char* name;
        std::vector<std::string> names;
        std::string line;  // "" when every entry can be found
    } cases[] = {
        {"names of their own", {"a", "b", "Games/Test.gam"}, ""},
        {"two names with one CRC-32", {"MvUMMcNnWk", "a", "MMnrRoaxWq"}, clashing},
        {"the same two in a longer name",
         {"Resources/Scripts/MvUMMcNnWk_Handler_onInit.lub", "Resources/Scripts/MMnrRoaxWq_Handler_onInit.lub"},
         "the entry names Resources/Scripts/MMnrRoaxWq_Handler_onInit.lub and "
         "Resources/Scripts/MvUMMcNnWk_Handler_onInit.lub have the same CRC-32, by which a pack finds its entries: "
         "one pack cannot hold both"},
        {"a name cut at a NUL", {std::string("MMnrRoaxWq\0.old", 15), "MMnrRoaxWq"},
         "the entry names MMnrRoaxWq and " + std::string("MMnrRoaxWq\0.old", 15) +
             " have the same CRC-32, by which a pack finds its entries: one pack cannot hold both"},
        {"a name given twice before two names with one CRC-32", {"MvUMMcNnWk", "b", "MMnrRoaxWq", "b"},
         "the entry name b is given more than once"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PackWriter writer;
        for (const std::string& name : c.names) writer.AddEntry(name, Bytes(name));
        std::string error;
        EXPECT_EQ(writer.CheckNames(&error), c.line.empty());
        EXPECT_EQ(error, c.line);
    }
}

// Two names whose CRC-32 are one, given in one folder, one by one or from two folders, are refused in one
// line naming both, and nothing is written.
TEST_F(PackWriterCli, TwoEntryNamesWithOneKeyAreRefusedNamingBoth) {
    const std::string game = (root / "game").string();
    const std::string pack = (root / "out.kvk").string();
    std::filesystem::create_directories(root / "game/Scripts");
    Write("game/Scripts/MMnrRoaxWq_Handler_onInit.lub", "one");
    Write("game/Scripts/MvUMMcNnWk_Handler_onInit.lub", "two");
    std::filesystem::create_directories(root / "more/Scripts");
    Write("more/Scripts/MvUMMcNnWk.lub", "three");
    Write("game/Scripts/MMnrRoaxWq.lub", "four");
    const std::string scripts = "Scripts/MMnrRoaxWq_Handler_onInit.lub and Scripts/MvUMMcNnWk_Handler_onInit.lub";
    const struct {
        const char* name;
        std::vector<std::string> inputs;
        std::string names;
    } cases[] = {
        {"in one folder", {game}, scripts},
        {"one by one", {"-C", game, game + "/Scripts/MvUMMcNnWk_Handler_onInit.lub", game + "/b.txt",
                        game + "/Scripts/MMnrRoaxWq_Handler_onInit.lub"}, scripts},
        {"from two folders", {"-C", game, game + "/Scripts/MMnrRoaxWq.lub", (root / "more").string()},
         "Scripts/MMnrRoaxWq.lub and Scripts/MvUMMcNnWk.lub"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"-o", pack};
        args.insert(args.end(), c.inputs.begin(), c.inputs.end());
        EXPECT_EQ(Run(args), 1);
        EXPECT_EQ(err, "oru-pack: the entry names " + c.names +
                           " have the same CRC-32, by which a pack finds its entries: one pack cannot hold both\n");
        EXPECT_EQ(out, "");
        EXPECT_FALSE(std::filesystem::exists(pack));
        EXPECT_TRUE(FileTesting::NewFilesBeside(pack).empty());
    }
}

// Links in an input folder are followed, to folders too, and what lies behind them is named by the path
// through the link. A link that cannot be followed is named in one line with the reason, and a folder link
// that leads back into a folder holding it (a loop) with the folder it leads to; no pack is written then.
TEST_F(PackWriterCli, LinksInAFolderAreFollowedAndALoopIsRefusedNamingTheLink) {
    namespace fs = std::filesystem;
    const std::string game = (root / "game").string();
    const std::string pack = (root / "out.kvk").string();
    fs::create_directories(root / "shared/Sounds");
    Write("shared/Sounds/boom.wav", "boom");
    fs::create_directory_symlink("../shared/Sounds", root / "game/Sounds");
    fs::create_symlink("../b.txt", root / "game/Games/b.txt");
    ASSERT_EQ(Run({"-o", pack, game}), 0) << err;
    EXPECT_EQ(out, "wrote " + pack + " (5 entries)\n");
    std::vector<std::string> names;
    for (const ParsedEntry& e : Parse(Read("out.kvk")).entries) names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Games/Test.gam", "Games/b.txt", "Movies/intro.ogg", "Sounds/boom.wav",
                                               "b.txt"}));
    fs::remove(pack);

    const struct {
        const char* link;  // in the game folder
        const char* target;
        std::string line;
    } cases[] = {
        {"Movies/back", "..", "cannot pack " + game + "/Movies/back: it leads back to " + game + " (a loop)"},
        {"Movies/here", ".", "cannot pack " + game + "/Movies/here: it leads back to " + game + "/Movies (a loop)"},
        {"Sounds/up", "../../game", "cannot pack " + game + "/Sounds/up: it leads back to " + game + " (a loop)"},
        {"self", "self", "cannot read " + game + "/self: Too many levels of symbolic links"},
        {"gone", "nothing-here", "cannot read " + game + "/gone: No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        const fs::path link = root / "game" / c.link;
        fs::create_symlink(c.target, link);
        EXPECT_EQ(Run({"-o", pack, game}), 1);
        EXPECT_EQ(err, "oru-pack: " + c.line + "\n");
        EXPECT_EQ(out, "");
        EXPECT_FALSE(fs::exists(pack));
        fs::remove(link);
    }
}

// The pack goes where its path leads: a link stays a link and the file it leads to (made when missing) gets
// the pack; a character device or a FIFO in the pack's place is written in place, never replaced by a file.
TEST_F(PackWriterCli, APackIsWrittenThroughLinksAndIntoDevicesInPlace) {
    namespace fs = std::filesystem;
    const std::string game = (root / "game").string();
    Write("earlier.bin", "an earlier pack");
    fs::create_directories(root / "packs");
    const struct {
        const char* name;
        std::string link;  // in root
        std::string to;
        std::string target;  // in root
    } cases[] = {
        {"a link to an earlier pack", "link.kvk", "earlier.bin", "earlier.bin"},
        {"a link into a folder, to a pack not made yet", "new.kvk", "packs/new.kvk", "packs/new.kvk"},
        {"a chain of links", "chain.kvk", (root / "link.kvk").string(), "earlier.bin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_symlink(c.to, root / c.link);
        ASSERT_EQ(Run({"-o", (root / c.link).string(), game}), 0) << err;
        EXPECT_TRUE(fs::is_symlink(root / c.link)) << "the link was replaced by a file";
        const std::vector<uint8_t> written = Read(c.target);
        ASSERT_GT(written.size(), 25u) << "no pack where the link leads";
        EXPECT_EQ(Parse(written).entries.size(), 3u);
        EXPECT_TRUE(FileTesting::NewFilesBeside((root / c.target).string()).empty());
        EXPECT_TRUE(FileTesting::NewFilesBeside((root / c.link).string()).empty());
    }
    // /dev/null through a link (never named itself, so that a fault could not replace the system's).
    fs::create_symlink("/dev/null", root / "null.kvk");
    EXPECT_EQ(Run({"-o", (root / "null.kvk").string(), game}), 0) << err;
    EXPECT_TRUE(fs::is_symlink(root / "null.kvk"));
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    // A named pipe that a reader holds open gets the pack (smaller than a pipe holds).
    const std::string fifo = (root / "pipe.kvk").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(Run({"-o", fifo, game}), 0) << err;
    std::vector<uint8_t> piped(65536);
    const ssize_t n = ::read(reader, piped.data(), piped.size());
    ::close(reader);
    EXPECT_TRUE(fs::is_fifo(fifo)) << "the pipe was replaced by a file";
    ASSERT_GT(n, 25);
    piped.resize(static_cast<size_t>(n));
    EXPECT_EQ(Parse(piped).entries.size(), 3u);
}

// A named pipe given as an input is read once, whole, and packed as a file is: reading it again would wait
// for a writer that never comes. (Should the pack read it twice all the same, the writer gives it other bytes
// after ten seconds, so that the run ends and fails rather than waiting for ever.)
TEST_F(PackWriterCli, ANamedPipeGivenAsAnInputIsReadOnceAndPacked) {
    namespace fs = std::filesystem;
    const std::string fifo = (root / "game/piped.txt").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (const char* text : {"piped text", "other bytes"}) {
            const int w = ::open(fifo.c_str(), O_WRONLY);
            if (w < 0) return;
            EXPECT_EQ(::write(w, text, std::strlen(text)), static_cast<ssize_t>(std::strlen(text)));
            ::close(w);
            for (int i = 0; i < 100 && !done.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (done.load()) return;
        }
    });
    const int status = Run({"-o", (root / "out.kvk").string(), "-s", ".txt", "-C", (root / "game").string(), fifo});
    done.store(true);
    writer.join();
    ASSERT_EQ(status, 0) << err;
    EXPECT_TRUE(fs::is_fifo(fifo));
    const ParsedPack p = Parse(Read("out.kvk"));
    ASSERT_EQ(p.entries.size(), 1u);
    EXPECT_EQ(p.entries[0].name, "piped.txt");
    std::vector<uint8_t> plain = p.entries[0].stored;
    Xor(plain, p.key, 0);
    EXPECT_EQ(std::string(plain.begin(), plain.end()), "piped text");
}

// An ordinary file in the pack's place inside an input folder is one of the inputs, as the same file given
// on its own is: the pack would destroy it. By its name, another path to it, or a link in the folder that
// leads to it, it is refused in one line and stays as it was.
TEST_F(PackWriterCli, AnOrdinaryFileOfAnInputFolderInThePacksPlaceIsRefused) {
    namespace fs = std::filesystem;
    const std::string game = (root / "game").string();
    Write("game/notes.txt", "my notes");
    Write("outside.txt", "other notes");
    fs::create_symlink("../../outside.txt", root / "game/Movies/outside-link.txt");
    const struct {
        const char* name;
        std::string pack;
        std::string file;  // in root
    } cases[] = {
        {"the file by its name", game + "/notes.txt", "game/notes.txt"},
        {"the file by another path", game + "/Movies/../notes.txt", "game/notes.txt"},
        {"a file that a link in the folder leads to", (root / "outside.txt").string(), "outside.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> before = Read(c.file);
        EXPECT_EQ(Run({"-o", c.pack, game}), 1);
        EXPECT_EQ(err, "oru-pack: the pack to write, " + c.pack + ", is one of the inputs\n");
        EXPECT_EQ(out, "");
        EXPECT_EQ(Read(c.file), before);
        EXPECT_TRUE(FileTesting::NewFilesBeside((root / c.file).string()).empty());
    }
}

// A link in an input folder that leads to the pack, or to the file it is written through, is left out as
// the pack itself is: before the first run (when it leads nowhere yet) and after it, every run packs the
// same entries.
TEST_F(PackWriterCli, ALinkInAnInputFolderToThePackIsLeftOut) {
    namespace fs = std::filesystem;
    const std::string game = (root / "game").string();
    const std::string pack = (root / "out.kvk").string();
    fs::create_symlink("../out.kvk", root / "game/mine.kvk");
    fs::create_symlink("../../out.kvk.tmp", root / "game/Movies/mine.tmp");
    for (int run = 1; run <= 3; ++run) {
        SCOPED_TRACE(run);
        ASSERT_EQ(Run({"-o", pack, game}), 0) << err;
        std::vector<std::string> names;
        for (const ParsedEntry& e : Parse(Read("out.kvk")).entries) names.push_back(e.name);
        EXPECT_EQ(names, (std::vector<std::string>{"Games/Test.gam", "Movies/intro.ogg", "b.txt"}));
    }
}

namespace {

const std::string kPacker = std::string(PLAYER_BINARY_DIR) + "/tools/oru-pack";

// Makes depth folders named "d", one in the other, below folder; the path of the deepest, relative to folder.
std::string NestFolders(const std::string& folder, int depth) {
    std::string path;
    for (int i = 0; i < depth; ++i) {
        path += "d/";
        ::mkdir((folder + "/" + path).c_str(), 0755);
    }
    return path;
}

// Removes what NestFolders made and the file in the deepest folder, from the bottom up (a walk of the
// library's would hold a descriptor per level).
void RemoveNested(const std::string& folder, std::string path, const std::string& file) {
    ::unlink((folder + "/" + path + file).c_str());
    while (!path.empty()) {
        ::rmdir((folder + "/" + path).c_str());
        path.resize(path.size() - 2);
    }
}

}  // namespace

// The program under the limits a user's shell sets. A write past the file-size limit (ulimit -f) is told in
// one line, the file it was written through is removed and the earlier pack stays; folders nested deeper
// than a small stack (ulimit -s 256) would hold when walked one call per folder are packed.
TEST_F(PackWriterCli, UnderTheShellsLimitsThePackIsWrittenOrToldInOneLine) {
    const std::string game = (root / "game").string();
    const std::string pack = (root / "out.kvk").string();
    {
        const std::vector<uint8_t> noise = RandomBytes(256 * 1024, 3);
        std::ofstream(root / "game/noise.bin", std::ios::binary)
            .write(reinterpret_cast<const char*>(noise.data()), static_cast<std::streamsize>(noise.size()));
    }
    ASSERT_EQ(Run({"-o", pack, game}), 0) << err;
    const std::vector<uint8_t> earlier = Read("out.kvk");
    Write("game/b.txt", "changed");
    const TestSupport::LimitedRun limited =
        TestSupport::RunLimited({kPacker, "-o", pack, game}, {{RLIMIT_FSIZE, 64 * 1024}}, (root / "fsize").string());
    EXPECT_EQ(limited.status, 1);
    EXPECT_EQ(limited.err, "oru-pack: cannot write " + pack + ": File too large\n");
    EXPECT_EQ(limited.out, "");
    EXPECT_TRUE(Read("out.kvk") == earlier) << "the earlier pack was replaced";
    EXPECT_TRUE(FileTesting::NewFilesBeside(pack).empty());

    const std::string deep = NestFolders(game, 1500);
    Write("game/" + deep + "deep.txt", "deep");
    const TestSupport::LimitedRun nested =
        TestSupport::RunLimited({kPacker, "-o", pack, game}, {{RLIMIT_STACK, 256 * 1024}}, (root / "stack").string());
    EXPECT_EQ(nested.status, 0) << nested.err;
    EXPECT_EQ(nested.err, "");
    bool found = false;
    for (const ParsedEntry& e : Parse(Read("out.kvk")).entries) found = found || e.name == deep + "deep.txt";
    EXPECT_TRUE(found) << "the deepest file is not in the pack";
    RemoveNested(game, deep, "deep.txt");
}

// A content file larger than the memory limit (ulimit -v) is packed a block at a time.
TEST_F(PackWriterCli, AFileLargerThanTheMemoryLimitIsPacked) {
    if (TestSupport::kAddressSanitizer)
        GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space, more than any memory limit: this "
                        "runs in a build without it (Release)";
    const std::string game = (root / "game").string();
    const std::string pack = (root / "out.kvk").string();
    const uint64_t size = 300ull << 20;
    Write("game/big.bin", "");
    std::filesystem::resize_file(std::filesystem::path(game) / "big.bin", size);  // sparse: no disk taken
    const TestSupport::LimitedRun run =
        TestSupport::RunLimited({kPacker, "-o", pack, game}, {{RLIMIT_AS, 200ull << 20}}, (root / "memory").string());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    bool found = false;
    for (const ParsedEntry& e : Parse(Read("out.kvk")).entries) found = found || (e.name == "big.bin" && e.expandedSize == size);
    EXPECT_TRUE(found) << "big.bin is not in the pack whole";
}

// The usage and the version are all that --help and --version are for: an output that does not take them
// (a full disk, /dev/full) fails the run, with one line saying what and why.
TEST_F(PackWriterCli, AUsageOrVersionThatCannotBeWrittenFailsTheRun) {
    TestSupport::ExpectUsageAndVersionNeedTheirOutput(kPacker, "oru-pack", (root / "run").string());
}

// A pack sent to the standard output, down a pipe or into a file, by any name (/dev/stdout, /dev/fd/1, the
// file the output goes to), is byte for byte the pack written to a file: the report goes to the standard
// error. It goes where the output stands, as `cat` writes: after what a file held (>>), between the lines
// of a group's other commands; the file is never replaced or cut. The file's name is longer than the 64
// bytes that the links of /proc/self/fd claim to hold.
TEST_F(PackWriterCli, APackSentToTheStandardOutputHasItToItself) {
    const std::string game = (root / "game").string();
    ASSERT_EQ(Run({"-o", (root / "plain.kvk").string(), game}), 0) << err;
    const std::vector<uint8_t> plain = Read("plain.kvk");
    const std::string gotName = std::string(80, 'g') + ".kvk";
    const std::string got = (root / gotName).string();
    // The shell's words: $0 the program, $1 the folder to pack, $2 the file that gets the pack, $3 the pack's
    // name on the command line.
    const struct {
        const char* name;
        const char* command;
        std::string output;
        std::string before;  // what the file held before the run
        std::string ahead;   // what the file holds before the pack after the run
        std::string after;   // and after it
    } cases[] = {
        {"/dev/stdout down a pipe", "\"$0\" -o \"$3\" \"$1\" | cat > \"$2\"", "/dev/stdout", "", "", ""},
        {"/dev/fd/1 down a pipe", "\"$0\" -o \"$3\" \"$1\" | cat > \"$2\"", "/dev/fd/1", "", "", ""},
        {"/dev/stdout into a file", "\"$0\" -o \"$3\" \"$1\" > \"$2\"", "/dev/stdout", "", "", ""},
        {"the file that the output goes to", "\"$0\" -o \"$3\" \"$1\" > \"$2\"", got, "", "", ""},
        {"/dev/stdout appended to a file", "\"$0\" -o \"$3\" \"$1\" >> \"$2\"", "/dev/stdout", "OLD CONTENT\n",
         "OLD CONTENT\n", ""},
        {"/dev/stdout in a group of commands",
         "{ echo HEADER; \"$0\" -o \"$3\" \"$1\"; echo TRAILER; } > \"$2\"", "/dev/stdout", "", "HEADER\n",
         "TRAILER\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(got);
        if (!c.before.empty()) Write(gotName, c.before);
        const TestSupport::LimitedRun run = TestSupport::RunLimited(
            {"/bin/bash", "-c", std::string("set -o pipefail; ") + c.command, kPacker, game, got, c.output}, {},
            (root / "run").string());
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "oru-pack: wrote " + c.output + " (3 entries)\n");
        EXPECT_EQ(run.out, "");
        std::vector<uint8_t> expected(c.ahead.begin(), c.ahead.end());
        expected.insert(expected.end(), plain.begin(), plain.end());
        expected.insert(expected.end(), c.after.begin(), c.after.end());
        const std::vector<uint8_t> received = Read(gotName);
        EXPECT_TRUE(received == expected) << received.size() << " bytes against " << expected.size();
        EXPECT_TRUE(FileTesting::NewFilesBeside(got).empty());
    }
}

// A pack stopped by Ctrl-C (SIGINT) while it is written ends by that signal, as a program does, and leaves
// the earlier pack as it was and no new file behind. The input is large enough to keep the writing going for
// a while: the signal is sent once the new file is there.
TEST_F(PackWriterCli, APackStoppedByASignalLeavesNoNewFileBehind) {
    const std::string game = (root / "game").string();
    const std::string pack = (root / "out.kvk").string();
    {
        const std::vector<uint8_t> noise = RandomBytes(48u << 20, 5);
        std::ofstream(root / "game/noise.bin", std::ios::binary)
            .write(reinterpret_cast<const char*>(noise.data()), static_cast<std::streamsize>(noise.size()));
    }
    Write("out.kvk", "the earlier pack");
    const std::string prefix = (root / "run").string();
    const pid_t child = TestSupport::StartLimited({kPacker, "-o", pack, game}, {}, prefix);
    ASSERT_GT(child, 0);
    // Whether it still runs: its end is looked at, not taken.
    auto running = [child] {
        siginfo_t ended{};
        return ::waitid(P_PID, static_cast<id_t>(child), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 && ended.si_pid == 0;
    };
    bool signalled = false;
    for (int i = 0; i < 60000 && !signalled && running(); ++i) {
        if (!FileTesting::NewFilesBeside(pack).empty()) signalled = ::kill(child, SIGINT) == 0;
        else std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const TestSupport::LimitedRun run = TestSupport::FinishLimited(child, prefix);
    ASSERT_TRUE(signalled) << "the pack was written before its new file was seen: " << run.status << " " << run.err;
    EXPECT_EQ(run.status, 128 + SIGINT) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "");
    const std::vector<uint8_t> earlier = Read("out.kvk");
    EXPECT_EQ(std::string(earlier.begin(), earlier.end()), "the earlier pack");
    EXPECT_TRUE(FileTesting::NewFilesBeside(pack).empty());
}

// Every step of writing a pack over an earlier one fails in turn: each open, read, write, fsync, close,
// rename and removal of the pack and of the file it is written through (TestSupport::EachFileFault), a few
// runs at a time; where there was none, the steps that differ (putting it in place, removing what is left).
// Afterwards the pack is the earlier one (or still none) after a failure told in one line, or the new one
// after a run that went well; nothing else is left.
TEST_F(PackWriterCli, EachStepOfWritingThePackFailingLeavesTheEarlierPackOrTheNewOne) {
    const std::string game = (root / "game").string();
    ASSERT_EQ(Run({"-o", (root / "earlier.kvk").string(), game}), 0) << err;
    const std::vector<uint8_t> earlier = Read("earlier.kvk");
    Write("game/b.txt", "changed");
    ASSERT_EQ(Run({"-o", (root / "new.kvk").string(), game}), 0) << err;
    const std::vector<uint8_t> fresh = Read("new.kvk");
    ASSERT_FALSE(fresh == earlier);
    for (const bool overEarlier : {true, false}) {
        SCOPED_TRACE(overEarlier ? "over an earlier pack" : "where there was none");
        auto prepare = [&](const std::string& out) {
            std::filesystem::remove_all(out);
            std::filesystem::create_directories(out);
            if (overEarlier) std::ofstream(out + "/out.kvk", std::ios::binary)
                                 .write(reinterpret_cast<const char*>(earlier.data()), static_cast<std::streamsize>(earlier.size()));
        };
        const std::string counted = (root / "counted").string();
        prepare(counted);
        TestSupport::LimitedRun run;
        std::map<std::string, long> counts = TestSupport::CountFileCalls(
            {kPacker, "-o", counted + "/out.kvk", game}, counted + "/out.kvk", (root / "count").string(), run);
        ASSERT_EQ(run.status, 0) << run.err;
        ASSERT_EQ(counts["rename"], 1) << "the calls were not counted";
        for (auto& [call, count] : counts)
            if (!overEarlier && call != "rename" && call != "unlink") count = 0;
        const std::vector<TestSupport::FileFault> faults = TestSupport::EachFileFault(counts);
        constexpr size_t kAtOnce = 4;
        for (size_t first = 0; first < faults.size(); first += kAtOnce) {
            const size_t end = std::min(faults.size(), first + kAtOnce);
            std::vector<pid_t> children;
            for (size_t i = first; i < end; ++i) {
                const std::string out = (root / ("out" + std::to_string(i - first))).string();
                prepare(out);
                children.push_back(TestSupport::StartWithFileFault({kPacker, "-o", out + "/out.kvk", game}, out + "/out.kvk",
                                                                    faults[i], (root / ("run" + std::to_string(i - first))).string()));
            }
            for (size_t i = first; i < end; ++i) {
                SCOPED_TRACE(faults[i].Name());
                const std::string slot = std::to_string(i - first);
                const std::string out = (root / ("out" + slot)).string();
                const TestSupport::LimitedRun faulted =
                    TestSupport::FinishLimited(children[i - first], (root / ("run" + slot)).string());
                std::set<std::string> names;
                for (const auto& entry : std::filesystem::directory_iterator(out)) names.insert(entry.path().filename().string());
                if (faulted.status == 0) {
                    EXPECT_EQ(faulted.out, "wrote " + out + "/out.kvk (3 entries)\n");
                    EXPECT_EQ(faulted.err, "");
                    EXPECT_TRUE(Read("out" + slot + "/out.kvk") == fresh) << "a run that went well left another pack";
                    EXPECT_EQ(names, std::set<std::string>{"out.kvk"});
                    continue;
                }
                EXPECT_EQ(faulted.status, 1);
                EXPECT_EQ(faulted.out, "");
                EXPECT_EQ(faulted.err.rfind("oru-pack: cannot write " + out + "/out.kvk: ", 0), 0u) << faulted.err;
                EXPECT_EQ(std::count(faulted.err.begin(), faulted.err.end(), '\n'), 1) << faulted.err;
                if (overEarlier) {
                    EXPECT_TRUE(Read("out" + slot + "/out.kvk") == earlier) << "the earlier pack was not kept";
                    EXPECT_EQ(names, std::set<std::string>{"out.kvk"});
                } else {
                    EXPECT_EQ(names, std::set<std::string>()) << "a file was left";
                }
            }
        }
    }
}

// A pack in its own input folder whose start cannot be read or examined (a failing disk) may be an earlier
// pack or an input: it is kept, and the line says why, not that it is an input; an ordinary file there
// (content) is never taken for no file. A start read short or interrupted is read on: the earlier pack is
// left out and written over as ever.
TEST_F(PackWriterCli, APackInItsInputFolderThatCannotBeReadIsKeptAndTheReasonTold) {
    const std::string game = (root / "game").string();
    const std::string pack = game + "/self.kvk";
    ASSERT_EQ(Run({"-o", pack, game}), 0) << err;
    const std::vector<uint8_t> earlier = Read("game/self.kvk");
    const std::vector<uint8_t> notes = FileTesting::Bytes("my notes, in the pack's place");
    const struct {
        const char* name;
        TestSupport::FileFault fault;
        bool content;        // an ordinary file in the pack's place, else an earlier pack
        std::string reason;  // "" when the run writes the pack
    } cases[] = {
        {"its start failing", {"read", 1, false, "EIO"}, false, "Input/output error"},
        {"its start ending early", {"read", 1, false, "end"}, false, "it ended before its size was read"},
        {"its start read short", {"read", 1, false, "short"}, false, ""},
        {"its start interrupted", {"read", 1, false, "EINTR"}, false, ""},
        {"its examination once opened failing", {"fstat", 1, false, "EIO"}, false, "Input/output error"},
        {"its examination failing", {"stat", 1, false, "EIO"}, false, "Input/output error"},
        {"an ordinary file whose examination fails", {"stat", 1, false, "EIO"}, true, "Input/output error"},
        {"an ordinary file read short", {"read", 1, true, "short"}, true, "the pack to write, " + pack + ", is one of the inputs"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FileTesting::WriteBytes(pack, c.content ? notes : earlier);
        const TestSupport::LimitedRun run =
            TestSupport::RunWithFileFault({kPacker, "-o", pack, game}, pack, c.fault, (root / "run").string());
        if (c.reason.empty()) {
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(run.out, "wrote " + pack + " (3 entries)\n");
            EXPECT_EQ(Parse(Read("game/self.kvk")).entries.size(), 3u);
        } else {
            EXPECT_EQ(run.status, 1);
            const bool input = c.reason.rfind("the pack", 0) == 0;
            EXPECT_EQ(run.err, "oru-pack: " + (input ? c.reason : "cannot read " + pack + ": " + c.reason) + "\n");
            EXPECT_EQ(run.out, "");
            EXPECT_TRUE(Read("game/self.kvk") == (c.content ? notes : earlier));
        }
        EXPECT_TRUE(FileTesting::NewFilesBeside(pack).empty());
    }
}

// A file of an input folder that changes kind after the walk found it and before it is read (a FIFO, a
// folder or a link that leads to itself put in its place by another program) is never waited for: found so
// by the walk, a FIFO is left out, a folder walked; met so when it is opened, it "changed while it was
// packed" (or cannot be read: a loop), status 1, nothing written.
TEST_F(PackWriterCli, AnInputFileThatChangesKindAfterTheWalkIsNeverWaitedFor) {
    const std::string game = (root / "game").string();
    const std::string file = game + "/b.txt";
    const std::string pack = (root / "out.kvk").string();
    const struct {
        const char* name;
        TestSupport::FileFault fault;
        std::string err;  // "" when the pack is written, without the file
    } cases[] = {
        {"a FIFO as the walk finds it", {"stat", 1, false, "fifo"}, ""},
        {"a folder as the walk finds it", {"stat", 1, false, "folder"}, ""},
        {"a link loop as the walk finds it", {"stat", 1, false, "loop"},
         "cannot read " + file + ": Too many levels of symbolic links"},
        {"a FIFO as it is opened", {"open", 1, false, "fifo"}, file + " changed while it was packed"},
        {"a folder as it is opened", {"open", 1, false, "folder"}, file + " changed while it was packed"},
        {"a link loop as it is opened", {"open", 1, false, "loop"},
         "cannot read " + file + ": Too many levels of symbolic links"},
        {"a FIFO as it is opened to be packed", {"open", 2, false, "fifo"}, file + " changed while it was packed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(file);
        std::filesystem::remove_all(file + "~");
        std::filesystem::remove(pack);
        Write("game/b.txt", "bee");
        // A run that waits for ever is ended after two minutes (status 137).
        TestSupport::PausedProgram program({kPacker, "-o", pack, game}, file, c.fault, (root / "run").string());
        program.Advance();
        const TestSupport::LimitedRun run = program.Finish();
        if (c.err.empty()) {
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(run.out, "wrote " + pack + " (2 entries)\n");
        } else {
            EXPECT_EQ(run.status, 1) << "137: it waited for the file";
            EXPECT_EQ(run.err, "oru-pack: " + c.err + "\n");
            EXPECT_FALSE(std::filesystem::exists(pack));
        }
    }
}

// The place of the pack examined with each stat and lstat failing in turn (an I/O error, and "no such file"
// though it is there): it is never taken for a plain file or for none. A link stays a link, and the file it
// leads to gets the pack or keeps the earlier one; a FIFO (held open by a reader) stays a FIFO and gets the
// pack or nothing. A run that cannot tell fails in one line with the reason.
TEST_F(PackWriterCli, APlaceThatCannotBeExaminedIsNeverTakenForAPlainFileOrForNone) {
    namespace fs = std::filesystem;
    const std::string game = (root / "game").string();
    ASSERT_EQ(Run({"-o", (root / "plain.kvk").string(), game}), 0) << err;
    const std::vector<uint8_t> pack = Read("plain.kvk");
    ASSERT_LT(pack.size(), 65536u);
    const std::string fifo = (root / "pipe").string();
    FileTesting::HeldFifo pipe(fifo);
    ASSERT_TRUE(pipe.Held());
    const std::vector<uint8_t> earlier = FileTesting::Bytes("an earlier pack");
    const struct {
        const char* name;
        std::string out;
        std::string to;  // what a link at out leads to ("" for no link)
    } places[] = {
        {"a link to an earlier pack", (root / "link.kvk").string(), "earlier.kvk"},
        {"a link to a FIFO", (root / "piped.kvk").string(), "pipe"},
        {"a FIFO", fifo, ""},
    };
    for (const auto& place : places) {
        SCOPED_TRACE(place.name);
        const bool intoPipe = place.to != "earlier.kvk";
        auto prepare = [&] {
            FileTesting::WriteBytes((root / "earlier.kvk").string(), earlier);
            if (place.to.empty()) return;
            fs::remove(place.out);
            fs::create_symlink(place.to, place.out);
        };
        prepare();
        TestSupport::LimitedRun counted;
        std::map<std::string, long> counts = TestSupport::CountFileCalls({kPacker, "-o", place.out, game}, place.out,
                                                                         (root / "count").string(), counted);
        ASSERT_EQ(counted.status, 0) << counted.err;
        pipe.Take();
        const std::vector<TestSupport::FileFault> faults = TestSupport::EachExaminationFault(counts);
        ASSERT_FALSE(faults.empty());
        for (const TestSupport::FileFault& fault : faults) {
            SCOPED_TRACE(fault.Name());
            prepare();
            const TestSupport::LimitedRun run =
                TestSupport::RunWithFileFault({kPacker, "-o", place.out, game}, place.out, fault, (root / "run").string());
            EXPECT_TRUE(place.to.empty() || fs::is_symlink(place.out)) << "the link was replaced";
            EXPECT_TRUE(fs::is_fifo(fifo)) << "the FIFO was replaced";
            const std::vector<uint8_t> got = intoPipe ? pipe.Take() : Read("earlier.kvk");
            if (run.status == 0) {
                EXPECT_EQ(run.err, "");
                EXPECT_TRUE(got == pack) << "the pack is not where the place leads";
            } else {
                EXPECT_EQ(run.status, 1);
                EXPECT_EQ(run.err.rfind("oru-pack: cannot write " + place.out + ": ", 0), 0u) << run.err;
                EXPECT_EQ(FileTesting::Lines(run.err).size(), 1u) << run.err;
                EXPECT_TRUE(got == (intoPipe ? std::vector<uint8_t>() : earlier));
            }
            EXPECT_TRUE(FileTesting::NewFilesBeside((root / "earlier.kvk").string()).empty());
            EXPECT_TRUE(FileTesting::NewFilesBeside(place.out).empty());
        }
    }
}

// The line that reports the pack written is what a run that writes it has to say: an output that does not
// take it (/dev/full, a full disk) fails the run, status 1, with one line on the standard error that says
// so and that the pack is written; a report on the standard error (the pack sent to the standard output)
// that it does not take fails the run too, with nothing left to say it on.
TEST_F(PackWriterCli, AReportOfThePackWrittenThatCannotBeWrittenFailsTheRun) {
    const std::string game = (root / "game").string();
    const std::string pack = (root / "out.kvk").string();
    ASSERT_EQ(Run({"-o", (root / "plain.kvk").string(), game}), 0) << err;
    const std::vector<uint8_t> plain = Read("plain.kvk");
    // The shell's words: $0 the program, $1 the folder to pack, $2 the pack's name on the command line, $3 a file.
    const struct {
        const char* name;
        const char* command;
        std::string output;  // the pack's name on the command line
        std::string file;    // where the pack is
        int status;
        std::string err;
    } cases[] = {
        {"the report to /dev/full", "exec \"$0\" -o \"$2\" \"$1\" >/dev/full", pack, pack, 1,
         "oru-pack: cannot write the report that " + pack + " was written: No space left on device\n"},
        {"the pack to the standard output, the report to /dev/full",
         "\"$0\" -o \"$2\" \"$1\" 2>/dev/full | cat > \"$3\"", "/dev/stdout", pack, 1, ""},
        {"the report to a file", "exec \"$0\" -o \"$2\" \"$1\" > \"$3\"", pack, pack, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(pack);
        const TestSupport::LimitedRun run = TestSupport::RunLimited(
            {"/bin/bash", "-c", std::string("set -o pipefail; ") + c.command, kPacker, game, c.output,
             (root / (c.output == pack ? "report.txt" : "out.kvk")).string()},
            {}, (root / "run").string());
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.err, c.err);
        EXPECT_TRUE(Read("out.kvk") == plain) << "the pack was not written";
    }
}
