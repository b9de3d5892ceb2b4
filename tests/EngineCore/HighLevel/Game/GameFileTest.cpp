// The game factory and the game file reader: every version gate, the error lines, hostile files.

#include "GameTesting.h"

#include "EngineCore/HighLevel/Game/GameFactory.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "support/FileTesting.h"
#include "support/LogCapture.h"

#include <algorithm>
#include <cstring>
#include <random>

using namespace GameTesting;
using FileTesting::TempFolder;
using TestSupport::LogCapture;

namespace {

// Lays out a game file field by field.
class GameFileBytes {
public:
    GameFileBytes& U8(uint8_t v) {
        m_bytes.push_back(v);
        return *this;
    }
    // Writes the low byte first, whatever the host's byte order: 77 becomes 4D 00 00 00.
    GameFileBytes& U32(uint32_t v) {
        for (int i = 0; i < 4; ++i) m_bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    // Stores the float's bit pattern through U32, so floats get the same byte order as integers.
    // The memcpy reads those bits without breaking the aliasing rules.
    GameFileBytes& F32(float f) {
        uint32_t v;
        std::memcpy(&v, &f, 4);
        return U32(v);
    }
    // A string is its 32-bit length and then its characters, with no terminator. An empty string
    // is therefore four zero bytes, which still have to be read past.
    GameFileBytes& Str(const std::string& s) {
        U32(static_cast<uint32_t>(s.size()));
        m_bytes.insert(m_bytes.end(), s.begin(), s.end());
        return *this;
    }
    /// Starts a chunk; EndChunk fills in its size.
    GameFileBytes& BeginChunk() {
        // Remembers where the size field starts and writes a zero to hold its place. The offsets
        // form a stack, so each EndChunk closes the chunk opened last and needs an earlier
        // BeginChunk.
        m_chunks.push_back(m_bytes.size());
        return U32(0);
    }
    GameFileBytes& EndChunk(uint32_t extra = 0) {
        // Filler that belongs to the chunk but to no field. Whatever follows the chunk reads
        // correctly only if the reader continues from the chunk's stated end, not from the last
        // field it understood.
        for (uint32_t i = 0; i < extra; ++i) m_bytes.push_back(0xEE);
        const size_t at = m_chunks.back();
        m_chunks.pop_back();
        // Taken after the filler is added, and leaves out the size field's own four bytes. The
        // string chunk in FullGameFile has 2 single bytes, two strings of 4 + 3 bytes and 3 filler
        // bytes, so its size is 19.
        const uint32_t size = static_cast<uint32_t>(m_bytes.size() - at - 4);
        for (int i = 0; i < 4; ++i) m_bytes[at + i] = static_cast<uint8_t>(size >> (8 * i));
        return *this;
    }
    const std::vector<uint8_t>& Bytes() const { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
    std::vector<size_t> m_chunks;
};

// A game file of the given version with two scenes ("Alpha" and an empty name between), a resource and a
// file reference given twice and an invalid one of each, the environment {speed = 2.5 then 7, name = "x"},
// the strings "one" and "two", and network id 77.
std::vector<uint8_t> FullGameFile(uint8_t version, const std::string& magic = "RbX") {
    GameFileBytes b;
    b.Str(magic).U8(version);
    // From version 8 a count comes before the model names; older files hold exactly one name
    // without a count.
    if (version >= 8) b.U32(1);
    b.Str("");  // the one user AI model name, empty
    if (version <= 3) b.Str("obsolete");
    // Version 3 satisfies both this gate and the one above, so it alone carries all three strings.
    if (version >= 3) b.Str("").Str("");
    b.U32(3);
    b.Str("Alpha");
    if (version >= 10) b.U32(3);
    b.Str("");
    // The flags follow even an empty scene name. A reader that dropped the entry without consuming
    // them would take this 9 for the length of the next name.
    if (version >= 10) b.U32(9);
    b.Str("Beta");
    if (version >= 10) b.U32(0);
    if (version >= 5) {
        // Four entries, each a byte and a name. The repeated (1, Rock) counts once, (2, Rock)
        // stays separate because the byte differs, and the empty name is discarded with an error,
        // which leaves the 2 references VersionGates expects.
        b.U32(4).U8(1).Str("Rock").U8(1).Str("Rock").U8(2).Str("Rock").U8(1).Str("");
    }
    if (version >= 7) b.U32(3).Str("a.bin").Str("").Str("a.bin");
    if (version >= 9) {
        // The environment chunk comes before the string chunk although its version gate is higher,
        // so the order here is the file's order, not the order of the gates.
        b.BeginChunk().U32(3);
        b.Str("speed").U8(1).F32(2.5f);
        b.Str("name").U8(2).Str("x");
        b.Str("speed").U8(1).F32(7.0f);
        b.EndChunk(5);
    }
    if (version >= 6) b.BeginChunk().U8(0xAB).U8(2).Str("one").Str("two").EndChunk(3);
    if (version >= 11) b.U32(77);
    return b.Bytes();
}

class GameFileTest : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        // Points the kernel at the test's own folder, so that LoadGame with a bare name finds the
        // Games/name.gam file that Write put there.
        Kernel::GetInstance()->SetBasePath(m_folder.Path().c_str());
    }
    void Write(const std::string& name, const std::vector<uint8_t>& bytes) {
        FileTesting::WriteBytes(m_folder / ("Games/" + name + ".gam"), bytes);
    }
    std::string PathOf(const std::string& name) { return m_folder / ("Games/" + name + ".gam"); }
    GameFactory* Factory() { return Kernel::GetInstance()->GetGameFactory(); }

    TempFolder m_folder;
};

std::vector<std::string> SceneNames(const Game* game) {
    std::vector<std::string> names;
    for (uint32_t i = 0; i < game->GetScenes().GetCount(); ++i) {
        names.push_back(game->GetScenes().GetAt(i).scene->GetName().GetBuffer());
    }
    // Sorted so that comparisons don't depend on the order in which the game keeps its scenes.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST_F(GameFileTest, VersionGates) {
    struct Case {
        uint8_t version;
        size_t resourceRefs, fileRefs, envCount, strings;
        uint32_t alphaFlags, networkID;
    };
    // Each row lists what must survive loading at that version. Between 9 and 10, for example,
    // only Alpha's flags change, from 0 to 3, because scene flags enter the file at version 10.
    const Case cases[] = {
        {2, 0, 0, 0, 0, 0, 0},  {3, 0, 0, 0, 0, 0, 0},  {5, 2, 0, 0, 0, 0, 0},  {6, 2, 0, 0, 2, 0, 0},
        {7, 2, 1, 0, 2, 0, 0},  {8, 2, 1, 0, 2, 0, 0},  {9, 2, 1, 2, 2, 0, 0},  {10, 2, 1, 2, 2, 3, 0},
        {11, 2, 1, 2, 2, 3, 77}, {12, 2, 1, 2, 2, 3, 77},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.version));
        const std::string name = "V" + std::to_string(c.version);
        Write(name, FullGameFile(c.version));
        LogCapture log;
        Ref<Game> game(Factory()->LoadGame(ConstString(name.c_str())));
        ASSERT_NE(game.get(), nullptr);
        EXPECT_EQ(log.Count('E', "Invalid Scene reference, discarding it"), 1u);
        EXPECT_EQ(log.Count('M', "Loaded game '" + name + "'"), 1u);
        // Version 12 is reported as too recent but still loaded, with the version 11 layout, so
        // its row repeats the values of 11.
        EXPECT_EQ(log.Count('E', "Trying to load file '" + PathOf(name) +
                                     "' which has been saved in a more recent format..."),
                  c.version > 11 ? 1u : 0u);
        // The empty resource name and the empty file name log the same text, so the counts add up:
        // 1 for versions 5 and 6, and 2 from version 7.
        EXPECT_EQ(log.Count('E', "Invalid file reference, discarding it"),
                  (c.version >= 5 ? 1u : 0u) + (c.version >= 7 ? 1u : 0u));
        EXPECT_EQ(SceneNames(game), (std::vector<std::string>{"Alpha", "Beta"}));
        const Game::SceneRef* alpha = game->GetScenes().Get(CRC32::Compute("Alpha"));
        ASSERT_NE(alpha, nullptr);
        EXPECT_EQ(alpha->flags, c.alphaFlags);
        EXPECT_EQ(game->GetResourceReferences().GetCount(), c.resourceRefs);
        EXPECT_EQ(game->GetFileReferences().GetCount(), c.fileRefs);
        EXPECT_EQ(game->GetInitialEnvironment().GetCount(), c.envCount);
        if (c.envCount) {
            const AIVariable* speed = game->GetInitialEnvironment().Get(ConstString("speed"));
            ASSERT_NE(speed, nullptr);
            // The file gives speed as 2.5 and later as 7. The later value replaces the earlier one
            // and no second variable is added, hence the count of 2.
            EXPECT_EQ(speed->GetNumberValue(), 7.0f);
            const AIVariable* text = game->GetInitialEnvironment().Get(ConstString("name"));
            ASSERT_NE(text, nullptr);
            EXPECT_STREQ(text->GetStringValue().GetBuffer(), "x");
        }
        // The list exists even for versions that store no strings; it is then empty, not null.
        ASSERT_NE(game->GetStringList(), nullptr);
        EXPECT_EQ(game->GetStringList()->GetCount(), c.strings);
        if (c.strings) {
            EXPECT_STREQ((*game->GetStringList())[1].GetBuffer(), "two");
        }
        EXPECT_EQ(game->GetNetworkID(), c.networkID);
        EXPECT_EQ(game->GetHeaderKind(), 3u);
        EXPECT_FALSE(game->IsRunning());
    }
}

TEST_F(GameFileTest, MagicsAndFailures) {
    Write("P", FullGameFile(11, "RbP"));
    Write("I", FullGameFile(11, "RbI"));
    Write("Bad", FullGameFile(11, "RbZ"));
    Write("Long", FullGameFile(11, "RbXX"));
    {
        // The inner scope drops both games before the failure cases, which expect the factory to
        // hold none.
        Ref<Game> p(Factory()->LoadGame(ConstString("P")));
        Ref<Game> i(Factory()->LoadGame(ConstString("I")));
        ASSERT_NE(p.get(), nullptr);
        ASSERT_NE(i.get(), nullptr);
        EXPECT_EQ(p->GetHeaderKind(), 1u);
        EXPECT_EQ(i->GetHeaderKind(), 2u);
    }
    struct Case {
        const char* name;
        std::string error;
    };
    // "RbXX" begins with a valid magic, so the whole string has to match, not just its first three
    // characters. The empty name has its own error, which mentions no path.
    const Case cases[] = {
        {"Bad", "Trying to load game file '" + PathOf("Bad") + "' with a bad magic number"},
        {"Long", "Trying to load game file '" + PathOf("Long") + "' with a bad magic number"},
        {"Missing", "Cannot open " + PathOf("Missing")},
        {"", "Trying to load a game file an empty file name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        EXPECT_EQ(Factory()->LoadGame(ConstString(c.name)), nullptr);
        EXPECT_EQ(log.Count('E', c.error), 1u);
        for (const auto& line : log.Lines()) {
            if (line.level == 'E') {
                EXPECT_EQ(line.category, 3);
            }
        }
        // A failed load must leave no half-made game registered in the factory.
        EXPECT_EQ(Factory()->GetGamesCount(), 0u);
    }
}

TEST_F(GameFileTest, LoadingTwiceSharesTheGameAndDumpAndClearRelease) {
    Write("Test", FullGameFile(11));
    Game* first = Factory()->LoadGame(ConstString("Test"));
    Game* second = Factory()->LoadGame(ConstString("Test"));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    // Each LoadGame call hands out a reference of its own, even when the game is already loaded,
    // so each needs its own Release.
    EXPECT_EQ(first->GetRefCount(), 2u);
    EXPECT_EQ(Factory()->GetGamesCount(), 1u);
    Write("Other", FullGameFile(2));
    Game* other = Factory()->LoadGame(ConstString("Other"));
    ASSERT_EQ(Factory()->GetGamesCount(), 2u);
    EXPECT_EQ(Factory()->GetGameAt(1), other);
    // A game without a name is listed as 'Unknown' in the dump below.
    other->SetName(String());
    {
        LogCapture log;
        Factory()->Dump();
        std::vector<std::string> lines;
        for (const auto& l : log.Lines()) lines.push_back(l.text);
        // The number after "Games" is how many games are loaded; the one after each name is that
        // game's reference count.
        EXPECT_EQ(lines, (std::vector<std::string>{"========================", "Dumping Game Factory :",
                                                   "========================", "Games (2) :", "    -> 'Test' (2)",
                                                   "    -> 'Unknown' (1)", "========================"}));
    }
    // Releasing the last reference takes a game out of the list, keeping the others' order.
    first->Release();
    // Both pointers are the same game, so its count goes from 2 to 1 to 0 and only this second
    // call removes it from the list.
    second->Release();
    ASSERT_EQ(Factory()->GetGamesCount(), 1u);
    EXPECT_EQ(Factory()->GetGameAt(0), other);
    // Clear releases a game however many references it has.
    other->AddRef();
    other->AddRef();
    Factory()->Clear();
    EXPECT_EQ(Factory()->GetGamesCount(), 0u);
}

TEST_F(GameFileTest, HostileFilesFailCleanly) {
    const std::vector<uint8_t> good = FullGameFile(11);
    // Every truncation of a good file, and huge counts where the counts are.
    for (size_t n = 0; n < good.size(); ++n) {
        Write("Cut", std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(n)));
        LogCapture log;
        // A cut file may give a game or null, and both are accepted: the test only requires that
        // loading returns.
        Game* game = Factory()->LoadGame(ConstString("Cut"));
        // The release matters to the loop as well. While a game named Cut is held, LoadGame would
        // return it again and never read the next, longer file.
        if (game) game->Release();
    }
    GameFileBytes huge;
    // The file ends right after a model count of 0xFFFFFFFF. Loading still yields a game, only
    // without scenes: data that runs out after the header is not a failure.
    huge.Str("RbX").U8(11).U32(0xFFFFFFFFu);
    Write("Huge", huge.Bytes());
    {
        LogCapture log;
        Ref<Game> game(Factory()->LoadGame(ConstString("Huge")));
        ASSERT_NE(game.get(), nullptr);
        EXPECT_EQ(game->GetScenes().GetCount(), 0u);
    }
    GameFileBytes hugeScenes;
    // Claims 4294967280 scenes but holds one. The scene that is there must be kept, and reading
    // must stop at the end of the data instead of following the count.
    hugeScenes.Str("RbX").U8(11).U32(0).Str("").Str("").U32(0xFFFFFFF0u).Str("S").U32(0);
    Write("HugeScenes", hugeScenes.Bytes());
    {
        LogCapture log;
        Ref<Game> game(Factory()->LoadGame(ConstString("HugeScenes")));
        ASSERT_NE(game.get(), nullptr);
        EXPECT_EQ(SceneNames(game), (std::vector<std::string>{"S"}));
    }
    // The fixed seed gives the same 200 damaged files on every run, so a failing round can be
    // repeated.
    std::mt19937 random(11);
    for (int round = 0; round < 200; ++round) {
        std::vector<uint8_t> bytes = good;
        // Overwrites up to six bytes: a position can be drawn twice, and a new value can equal the
        // old one. Lengths, counts and chunk sizes are hit as well as the magic.
        for (int flips = 0; flips < 6; ++flips) bytes[random() % bytes.size()] = static_cast<uint8_t>(random());
        Write("Noise", bytes);
        LogCapture log;
        Game* game = Factory()->LoadGame(ConstString("Noise"));
        if (game) game->Release();
    }
}
