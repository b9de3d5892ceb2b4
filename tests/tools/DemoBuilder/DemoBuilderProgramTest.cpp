// The game builder as its command line runs it: it refuses the games the player would refuse (a script that
// the player's script host cannot load, an empty game name) before writing anything; the demo's content
// folder holds every file of its game, so a copy of it builds the same packs; a model file of a content
// folder's own takes the place of the one the builder writes; a build whose output folder lies in its content
// folder leaves its own packs out; a build that fails, also at its second pack, leaves both earlier packs
// whole; and links in the content folder are followed, a loop refused.

#include "tools/DemoBuilder/DemoBuilder.h"

#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/PakFile.h"
#include "support/FileFaults.h"
#include "support/FileTesting.h"
#include "support/LUA50Testing.h"
#include "support/LimitedProgram.h"
#include "support/WriteFaults.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string kDemo = std::string(PLAYER_SOURCE_DIR) + "/demo";

struct BuilderRun {
    int status;
    std::string out;
    std::string err;
};

// oru-build with the given arguments; the checkout's demo folder is its default content folder.
BuilderRun Build(const std::vector<std::string>& args) {
    std::vector<const char*> argv = {"oru-build"};
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    BuilderRun run{0, "", ""};
    run.status = DemoTools::RunBuilderCli(static_cast<int>(argv.size()), argv.data(), kDemo, &run.out, &run.err);
    return run;
}

// The entries of a pack by name, read by the player's pack reader.
std::map<std::string, std::vector<uint8_t>> PackEntries(const std::string& path) {
    EngineCore::PakFile pack;
    std::map<std::string, std::vector<uint8_t>> entries;
    if (!pack.Open(EngineCore::String(path.c_str()), 0, nullptr, EngineCore::String(), 0)) return entries;
    pack.SetDirectoryEnabled(true);
    for (uint32_t i = 0; i < pack.GetEntryCount(); ++i) {
        EngineCore::Buffer bytes;
        if (!pack.ReadFile(pack.GetEntry(i).name, &bytes, nullptr, 0, 0)) continue;
        entries[pack.GetEntry(i).name.GetBuffer()] =
            std::vector<uint8_t>(bytes.GetData(), bytes.GetData() + bytes.GetDataSize());
    }
    return entries;
}

// Lua 5.1 byte code of a source text, as Debian's luac5.1 writes it.
std::vector<uint8_t> Lua51ByteCode(const std::string& source) {
    std::vector<uint8_t> code;
    lua_State* L = luaL_newstate();
    if (luaL_loadstring(L, source.c_str()) == 0) {
        lua_dump(L, [](lua_State*, const void* bytes, size_t size, void* out) {
            auto* code = static_cast<std::vector<uint8_t>*>(out);
            code->insert(code->end(), static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + size);
            return 0;
        }, &code);
    }
    lua_close(L);
    return code;
}

const std::vector<uint8_t> kHeroInit = FileTesting::Bytes("function Hero.onInit ( )\nend\n");

// A content folder with the model Hero and a big file that does not compress, so that a pack is written in
// many pieces.
std::string HeroContent(const FileTesting::TempFolder& folder, const std::string& name = "game") {
    const std::string content = folder / name;
    FileTesting::WriteBytes(content + "/Resources/Scripts/Hero_Handler_onInit.lub", kHeroInit);
    FileTesting::WriteBytes(content + "/Resources/Sounds/Noise.bin", FileTesting::Pattern(256 * 1024, 7));
    return content;
}

}  // namespace

// What the player's script host refuses to load, and a game file without a name, stop the build before
// anything is written: one line names the script with the reason the player gives, or the game file.
TEST(DemoBuilderProgramTest, TheBuilderRefusesWhatThePlayerRefusesAndWritesNothing) {
    FileTesting::TempFolder folder;
    const std::string lua50 = TestSupport::LUA50Data();
    struct Case {
        const char* name;
        std::vector<uint8_t> script;  // Hero_Handler_onHit.lub
        std::string game;
        int status;
        std::string error;  // after "oru-build: " and the script's path, or the whole standard error ("")
    };
    const std::vector<Case> cases = {
        {"Lua 5.1 byte code from luac5.1", Lua51ByteCode("function Hero.onHit ( )\nend\n"), "Hero", 1,
         ": Lua 5.1 byte code is refused: only Lua 5.0 byte code is loaded"},
        {"Lua 5.0 byte code that the player's loader refuses",
         FileTesting::ReadBytes(lua50 + "damaged/bad_constant_tag.64.lub"), "Hero", 1,
         ": bad Lua 5.0 byte code: a constant of unknown type 1"},
        {"a binary chunk that is no Lua byte code", FileTesting::Bytes("\x1b" "ELF and more"), "Hero", 1,
         ": binary chunk that is not Lua byte code"},
        {"source text that does not compile", FileTesting::Bytes("function Hero.onHit ( )\n    x = = 1\nend\n"),
         "Hero", 1, ":2: unexpected symbol near '='"},
        {"an empty game name", FileTesting::Bytes("function Hero.onHit ( )\nend\n"), "", 2, ""},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string content = HeroContent(folder, "game" + std::to_string(i));
        const std::string script = content + "/Resources/Scripts/Hero_Handler_onHit.lub";
        FileTesting::WriteBytes(script, c.script);
        const std::string out = folder / ("out" + std::to_string(i));
        const BuilderRun run = Build({out, content, c.game});
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, "");
        if (c.error.empty()) {
            EXPECT_EQ(run.err, "oru-build: the game name is empty (the player loads no game from Games/.gam)\n"
                               "Try 'oru-build --help' for the options.\n");
        } else {
            EXPECT_EQ(run.err, "oru-build: " + script + c.error + "\n");
        }
        EXPECT_FALSE(fs::exists(out)) << "something written";
    }
}

// Lua 5.0 byte code that the player's loader takes builds as source text does.
TEST(DemoBuilderProgramTest, LuaFiveByteCodeThatThePlayerLoadsIsBuilt) {
    FileTesting::TempFolder folder;
    for (const char* chunk : {"ai_model.32.lub", "ai_model.64.lub", "concat.32be.lub"}) {
        SCOPED_TRACE(chunk);
        const std::string content = HeroContent(folder);
        FileTesting::WriteBytes(content + "/Resources/Scripts/Hero_Handler_onHit.lub",
                                FileTesting::ReadBytes(TestSupport::LUA50Data() + "chunks/" + chunk));
        const BuilderRun run = Build({folder / "out", content, "Hero"});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
    }
}

// The demo's content folder holds its scene and HUD as files, so a copy of it, wherever it lies, builds the
// demo's packs byte for byte: the scene listed in the game file, the HUD and its font beside it.
TEST(DemoBuilderProgramTest, ACopyOfTheDemoFolderBuildsTheDemosPacksByteForByte) {
    FileTesting::TempFolder folder;
    const std::string copy = folder / "mydemo";
    fs::copy(kDemo, copy, fs::copy_options::recursive);
    const BuilderRun demo = Build({folder / "demo"});
    ASSERT_EQ(demo.status, 0) << demo.err;
    const BuilderRun copied = Build({folder / "copy", copy});
    ASSERT_EQ(copied.status, 0) << copied.err;
    const std::vector<uint8_t> pack = FileTesting::ReadBytes(folder / "demo/OruStartup.kvk");
    for (const std::string& built : {folder / "demo/OruMain.kvk", folder / "copy/OruStartup.kvk",
                                     folder / "copy/OruMain.kvk"})
        EXPECT_TRUE(FileTesting::ReadBytes(built) == pack) << built << " differs from the demo's pack";

    const std::map<std::string, std::vector<uint8_t>> entries = PackEntries(folder / "copy/OruStartup.kvk");
    for (const char* file : {"Scenes/DemoScene.scn", "Resources/HUD/DemoHUD.hud", "Resources/Fonts/DemoFont.fnt",
                             "Resources/Textures/DemoFont.tga", "Resources/Meshes/DemoCharacter.msh"})
        EXPECT_EQ(entries.count(file), 1u) << file;
    ASSERT_EQ(entries.count("Games/Demo.gam"), 1u);
    EXPECT_TRUE(entries.at("Games/Demo.gam") == DemoTools::GameFile("Demo", {"DemoScene"}))
        << "the game file does not list the scene";
}

// The scene and HUD files in the demo folder are what the engine's writers make of the demo (demo-scene-files
// writes them again after a change to a writer), and the folder holds nothing else beside its scripts.
TEST(DemoBuilderProgramTest, TheDemoFolderHoldsTheSceneAndHUDFilesThatTheEngineWrites) {
    DemoTools::PackFiles written;
    std::string error;
    ASSERT_TRUE(DemoTools::DemoSceneFiles(written, error)) << error;
    std::set<std::string> names;
    for (const auto& [name, bytes] : written) {
        names.insert(name);
        EXPECT_TRUE(FileTesting::ReadBytes(kDemo + "/" + name) == bytes)
            << "demo/" << name << " is not what the engine writes: run demo-scene-files demo and commit it";
    }
    std::set<std::string> held;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(kDemo)) {
        const std::string name = fs::relative(entry.path(), kDemo).generic_string();
        if (entry.is_regular_file() && name.compare(0, 18, "Resources/Scripts/") != 0) held.insert(name);
    }
    EXPECT_EQ(held, names);
}

// The player finds a pack's entries by the CRC-32 of their names: of the models "MMnrRoaxWq" and
// "MvUMMcNnWk", whose names share one, only the first could run. Two entries that share a key (a model file
// of the content's own and one the builder writes included), or a content file in the place of the game
// file, are refused in one line naming them, and nothing is written.
TEST(DemoBuilderProgramTest, TwoEntryNamesWithOneKeyAreRefusedNamingBoth) {
    FileTesting::TempFolder folder;
    const std::string content = HeroContent(folder);
    const std::string models = content + "/Resources/Scripts/";
    FileTesting::WriteBytes(models + "MMnrRoaxWq_Handler_onInit.lub",
                            FileTesting::Bytes("function MMnrRoaxWq.onInit ( )\nend\n"));
    FileTesting::WriteBytes(models + "MvUMMcNnWk_Handler_onInit.lub",
                            FileTesting::Bytes("function MvUMMcNnWk.onInit ( )\nend\n"));
    {
        // What the player's reader makes of such a pack: the second model's script is the first one's.
        std::vector<uint8_t> bytes;
        std::vector<std::string> notes;
        std::string error;
        ASSERT_TRUE(DemoTools::BuildGamePackBytes(content, "Hero", bytes, notes, error)) << error;
        FileTesting::WriteBytes(folder / "both.kvk", bytes);
        EngineCore::PakFile pack;
        ASSERT_TRUE(pack.Open(EngineCore::String((folder / "both.kvk").c_str()), 0, nullptr, EngineCore::String(), 0));
        pack.SetDirectoryEnabled(true);
        EngineCore::Buffer script;
        ASSERT_TRUE(pack.ReadFile("Resources/Scripts/MvUMMcNnWk_Handler_onInit.lub", &script, nullptr, 0, 0));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(script.GetData()), script.GetDataSize()),
                  "function MMnrRoaxWq.onInit ( )\nend\n");
    }
    const struct {
        const char* name;
        std::string add;     // a file put into the content for the case ("" for none)
        std::string remove;  // one taken out of it
        std::string line;    // after "oru-build: "
    } cases[] = {
        {"two models whose names share a CRC-32", "", "",
         "the entry names Resources/AIModels/MMnrRoaxWq.aim and Resources/AIModels/MvUMMcNnWk.aim have the same "
         "CRC-32, by which a pack finds its entries: one pack cannot hold both"},
        {"a content model file whose name shares a CRC-32 with a model written", "Resources/AIModels/MvUMMcNnWk.aim",
         models + "MvUMMcNnWk_Handler_onInit.lub",
         "the entry names Resources/AIModels/MMnrRoaxWq.aim and Resources/AIModels/MvUMMcNnWk.aim have the same "
         "CRC-32, by which a pack finds its entries: one pack cannot hold both"},
        {"two content files whose names share a CRC-32", "Resources/Sounds/MMnrRoaxWq.wav",
         models + "MMnrRoaxWq_Handler_onInit.lub",
         "the entry names Resources/Sounds/MMnrRoaxWq.wav and Resources/Sounds/MvUMMcNnWk.wav have the same "
         "CRC-32, by which a pack finds its entries: one pack cannot hold both"},
        {"a content file in the place of the game file", "Games/Hero.gam", "",
         "the entry name Games/Hero.gam is given more than once"},
    };
    FileTesting::WriteBytes(content + "/Resources/Sounds/MvUMMcNnWk.wav", FileTesting::Bytes("two"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.add.empty()) FileTesting::WriteBytes(content + "/" + c.add, FileTesting::Bytes("one"));
        if (!c.remove.empty()) fs::remove(c.remove);
        const BuilderRun run = Build({folder / "out", content, "Hero"});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "oru-build: " + c.line + "\n");
        EXPECT_EQ(run.out, "");
        EXPECT_FALSE(fs::exists(folder / "out")) << "something written";
    }
}

// The builder's models declare no variables: a model file of the content's own, which may, takes the place
// of the one the builder would write, said in one line; the other models are written as before.
TEST(DemoBuilderProgramTest, AModelFileOfTheContentsOwnTakesThePlaceOfTheOneWritten) {
    FileTesting::TempFolder folder;
    const std::string content = HeroContent(folder);
    FileTesting::WriteBytes(content + "/Resources/Scripts/Villain_Handler_onInit.lub",
                            FileTesting::Bytes("function Villain.onInit ( )\nend\n"));
    const BuilderRun written = Build({folder / "written", content, "Hero"});
    ASSERT_EQ(written.status, 0) << written.err;
    const std::map<std::string, std::vector<uint8_t>> builders = PackEntries(folder / "written/OruStartup.kvk");
    ASSERT_EQ(builders.count("Resources/AIModels/Villain.aim"), 1u);

    const std::vector<uint8_t> own = FileTesting::Pattern(300, 11);
    FileTesting::WriteBytes(content + "/Resources/AIModels/Hero.aim", own);
    const BuilderRun run = Build({folder / "out", content, "Hero"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "oru-build: Resources/AIModels/Hero.aim is the folder's own: packed in place of the model "
                       "file written from Hero's scripts\n");
    const std::map<std::string, std::vector<uint8_t>> entries = PackEntries(folder / "out/OruStartup.kvk");
    ASSERT_EQ(entries.size(), builders.size());
    EXPECT_TRUE(entries.at("Resources/AIModels/Hero.aim") == own);
    EXPECT_TRUE(entries.at("Resources/AIModels/Villain.aim") == builders.at("Resources/AIModels/Villain.aim"));
    EXPECT_TRUE(entries.at("Games/Hero.gam") == DemoTools::GameFile(std::vector<std::string>{"Hero", "Villain"}));
}

// The player runs a model's scripts only from "Resources/Scripts/<name>.lub", by their exact names: every
// other file below that folder is packed and reported in one line, as a script whose name follows no form
// is, and names no handler of the model (a ".lua" file, a ".LUB", one in a folder below, a name the player
// refuses as a resource's because it holds a dot after its first character).
TEST(DemoBuilderProgramTest, EveryFileOfTheScriptsFolderThatNoModelRunsIsReported) {
    FileTesting::TempFolder folder;
    const std::string plain = folder / "plain";
    FileTesting::WriteBytes(plain + "/Resources/Scripts/Hello_Handler_onInit.lub",
                            FileTesting::Bytes("function Hello.onInit ( )\nend\n"));
    const std::string content = folder / "game";
    fs::copy(plain, content, fs::copy_options::recursive);
    // Names the player refuses as a resource's (a dot after the first character) are no model's scripts either.
    const std::vector<std::string> dotted = {"Hello_Function_f.g.lub", "Hello_Handler_onD.lub.lub",
                                             "Hello_Handler_onInit.old.lub", "Hello_State_Idle.x_onEnter.lub"};
    std::vector<std::string> unused = {"Hello_Handler_onA.lua", "Hello_Handler_onB.LUB", "extra/Hello_Handler_onC.lub",
                                       "Notes.lub"};
    unused.insert(unused.end(), dotted.begin(), dotted.end());
    for (const std::string& file : unused)
        FileTesting::WriteBytes(content + "/Resources/Scripts/" + file, FileTesting::Bytes("function Hello.on ( )\nend\n"));
    ASSERT_EQ(Build({folder / "plain-out", plain, "Hello"}).status, 0);
    const BuilderRun run = Build({folder / "out", content, "Hello"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string runs = " is not a script the player runs (it runs Resources/Scripts/<name>.lub): packed, unused\n";
    std::string refused;
    for (const std::string& script : dotted)
        refused += "oru-build: " + script +
                   " is not a script the player runs (a resource's name holds no dot but a leading one): packed, unused\n";
    EXPECT_EQ(run.err, "oru-build: Notes.lub names no model's handler, state or function: packed, unused\n"
                       "oru-build: Hello_Handler_onA.lua" + runs + "oru-build: Hello_Handler_onB.LUB" + runs +
                       "oru-build: extra/Hello_Handler_onC.lub" + runs + refused);
    const std::map<std::string, std::vector<uint8_t>> entries = PackEntries(folder / "out/OruMain.kvk");
    for (const std::string& file : unused) EXPECT_EQ(entries.count("Resources/Scripts/" + file), 1u) << file;
    EXPECT_TRUE(entries.at("Resources/AIModels/Hello.aim") ==
                PackEntries(folder / "plain-out/OruMain.kvk").at("Resources/AIModels/Hello.aim"))
        << "the model has a handler of a file it never runs";
}

// An output folder inside the content folder, or the content folder itself, gets the same packs at every
// build as a folder elsewhere: the builder's own packs, and the new files it writes them through (those left
// by builds that were killed, of this version and of an earlier one), stay out of the content.
TEST(DemoBuilderProgramTest, ABuildIntoItsContentFolderLeavesItsOwnPacksOut) {
    FileTesting::TempFolder folder;
    const std::string content = HeroContent(folder);
    ASSERT_EQ(Build({folder / "elsewhere", content}).status, 0);
    const std::vector<uint8_t> pack = FileTesting::ReadBytes(folder / "elsewhere/OruStartup.kvk");
    ASSERT_FALSE(pack.empty());
    for (const std::string& out : {content, content + "/Packs", content + "/Resources/.."}) {
        SCOPED_TRACE(out);
        for (int build = 1; build <= 4; ++build) {
            if (build == 3) {
                FileTesting::WriteBytes(out + "/OruMain.kvk.tmp", FileTesting::Bytes("left by a kill"));
                FileTesting::WriteBytes(out + "/OruStartup.kvk.k1Ll3d.tmp", FileTesting::Bytes("left by a kill"));
            }
            const BuilderRun run = Build({out, content});
            ASSERT_EQ(run.status, 0) << run.err;
            EXPECT_TRUE(FileTesting::ReadBytes(out + "/OruStartup.kvk") == pack) << "build " << build;
            EXPECT_TRUE(FileTesting::ReadBytes(out + "/OruMain.kvk") == pack) << "build " << build;
        }
        fs::remove(out + "/OruStartup.kvk");
        fs::remove(out + "/OruMain.kvk");
        fs::remove(out + "/OruMain.kvk.tmp");
        fs::remove(out + "/OruStartup.kvk.k1Ll3d.tmp");
    }
}

// A build that fails, before writing or while it writes, leaves the packs of the build before as they were,
// and no other file in the output folder.
TEST(DemoBuilderProgramTest, ABuildThatFailsLeavesTheEarlierPacksWhole) {
    using TestSupport::WriteFault;
    FileTesting::TempFolder folder;
    const std::string content = HeroContent(folder);
    const std::string out = folder / "out";
    ASSERT_EQ(Build({out, content}).status, 0);
    const std::vector<uint8_t> pack = FileTesting::ReadBytes(out + "/OruStartup.kvk");
    ASSERT_GT(pack.size(), 200000u);
    const std::set<std::string> files = FileTesting::Names(out);
    auto expectEarlierPacks = [&](const BuilderRun& run) {
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err.find("oru-build: "), 0u) << run.err;
        EXPECT_EQ(FileTesting::Lines(run.err).size(), 1u) << run.err;
        EXPECT_TRUE(FileTesting::ReadBytes(out + "/OruStartup.kvk") == pack);
        EXPECT_TRUE(FileTesting::ReadBytes(out + "/OruMain.kvk") == pack);
        EXPECT_EQ(FileTesting::Names(out), files);
    };
    // A changed game, so that a pack written in part or whole would show.
    FileTesting::WriteBytes(content + "/Resources/Scripts/Hero_Handler_onHit.lub",
                            FileTesting::Bytes("function Hero.onHit ( )\nend\n"));
    for (WriteFault::Kind kind : WriteFault::All()) {
        SCOPED_TRACE(WriteFault::Name(kind));
        BuilderRun run{0, "", ""};
        {
            WriteFault fault(kind, out, pack.size() / 2);
            if (!fault.Active()) {
                std::printf("skipped: %s cannot be made here\n", WriteFault::Name(kind));
                continue;
            }
            run = Build({out, content});
        }
        expectEarlierPacks(run);
    }
    {
        SCOPED_TRACE("a script that the player refuses");
        FileTesting::WriteBytes(content + "/Resources/Scripts/Hero_Handler_onMiss.lub",
                                Lua51ByteCode("function Hero.onMiss ( )\nend\n"));
        expectEarlierPacks(Build({out, content}));
    }
}

// Both packs are written beside the earlier ones and put in place once both are whole: when the second
// cannot be written, or cannot take its place, the first earlier pack stays as well, so the player never
// runs half of a new build. One line names the pack and the reason.
TEST(DemoBuilderProgramTest, ABuildWhoseSecondPackFailsLeavesBothEarlierPacks) {
    FileTesting::TempFolder folder;
    const std::string content = HeroContent(folder);
    const std::string out = folder / "out";
    ASSERT_EQ(Build({out, content}).status, 0);
    const std::string startup = out + "/OruStartup.kvk";
    const std::string main = out + "/OruMain.kvk";
    const std::vector<uint8_t> pack = FileTesting::ReadBytes(startup);
    // A changed game, so that a new pack in place would show.
    FileTesting::WriteBytes(content + "/Resources/Scripts/Hero_Handler_onHit.lub",
                            FileTesting::Bytes("function Hero.onHit ( )\nend\n"));
    struct Case {
        const char* name;
        bool (*make)(const std::string& main);  // false when it cannot be made here
        void (*undo)(const std::string& main);
        std::string reason;
        bool mainIsAPack;  // else something else holds its place (a folder, a link)
    };
    const Case cases[] = {
        {"the second pack's new file cannot be made (its place lies in a folder that is not there)",
         [](const std::string& main) { return fs::remove(main) && (fs::create_symlink("gone/OruMain.kvk", main), true); },
         [](const std::string& main) { fs::remove(main); }, "No such file or directory", false},
        {"a folder holds the second pack's place",
         [](const std::string& main) { return fs::remove(main) && fs::create_directories(main + "/held"); },
         [](const std::string& main) { fs::remove_all(main); }, "Is a directory", false},
        {"the earlier second pack cannot be replaced (it is immutable)",
         [](const std::string& main) { return TestSupport::SetImmutable(main, true); },
         [](const std::string& main) { TestSupport::SetImmutable(main, false); }, "Operation not permitted", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.make(main)) {
            std::printf("skipped: %s cannot be made here\n", c.name);
            continue;
        }
        const std::set<std::string> files = FileTesting::Names(out);
        const BuilderRun run = Build({out, content});
        const std::vector<uint8_t> mainAfter = c.mainIsAPack ? FileTesting::ReadBytes(main) : std::vector<uint8_t>();
        const std::set<std::string> filesAfter = FileTesting::Names(out);
        c.undo(main);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "oru-build: cannot write " + main + ": " + c.reason + "\n");
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(FileTesting::ReadBytes(startup) == pack) << "the first pack was replaced";
        if (c.mainIsAPack) {
            EXPECT_TRUE(mainAfter == pack) << "the second pack was replaced";
        }
        EXPECT_EQ(filesAfter, files);
        if (!c.mainIsAPack) FileTesting::WriteBytes(main, pack);
    }
}

// Links in the content folder are followed as the pack writer follows them, to folders too; a folder link
// that leads back into a folder holding it (a loop) stops the build with one line naming it, and nothing is
// written.
TEST(DemoBuilderProgramTest, LinksInTheContentFolderAreFollowedAndALoopStopsTheBuild) {
    FileTesting::TempFolder folder;
    const std::string content = HeroContent(folder);
    FileTesting::WriteBytes(folder / "shared/Music/theme.ogg", FileTesting::Bytes("theme"));
    fs::create_directory_symlink("../../shared/Music", content + "/Resources/Music");
    const BuilderRun run = Build({folder / "out", content, "Hero"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::map<std::string, std::vector<uint8_t>> entries = PackEntries(folder / "out/OruStartup.kvk");
    ASSERT_EQ(entries.count("Resources/Music/theme.ogg"), 1u);
    EXPECT_TRUE(entries.at("Resources/Music/theme.ogg") == FileTesting::Bytes("theme"));

    fs::create_directory_symlink("../..", content + "/Resources/Sounds/back");
    const BuilderRun loop = Build({folder / "loop", content, "Hero"});
    EXPECT_EQ(loop.status, 1);
    EXPECT_EQ(loop.err, "oru-build: cannot pack " + content + "/Resources/Sounds/back: it leads back to " + content +
                            " (a loop)\n");
    EXPECT_EQ(loop.out, "");
    EXPECT_FALSE(fs::exists(folder / "loop"));
}

// The packs go where their paths lead: a link in the output folder stays a link and the file it leads to
// (made when missing) gets the pack; a character device or FIFO in a pack's place is written in place.
TEST(DemoBuilderProgramTest, PacksAreWrittenThroughLinksAndIntoDevicesInPlace) {
    FileTesting::TempFolder folder;
    const std::string content = HeroContent(folder);
    const std::string out = folder / "out";
    fs::create_directories(out);
    fs::create_directories(folder / "elsewhere");
    ASSERT_EQ(Build({folder / "plain", content}).status, 0);
    const std::vector<uint8_t> pack = FileTesting::ReadBytes(folder / "plain/OruStartup.kvk");
    const struct {
        const char* name;
        std::string to;      // what out/OruStartup.kvk leads to
        std::string target;  // the file that gets the pack ("" for /dev/null)
    } cases[] = {
        {"a link to a pack not made yet", "../elsewhere/Startup.kvk", folder / "elsewhere/Startup.kvk"},
        {"a link to an earlier pack", "../elsewhere/Startup.kvk", folder / "elsewhere/Startup.kvk"},
        {"a link to /dev/null", "/dev/null", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(out + "/OruStartup.kvk");
        fs::create_symlink(c.to, out + "/OruStartup.kvk");
        const BuilderRun run = Build({out, content});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(fs::is_symlink(out + "/OruStartup.kvk")) << "the link was replaced by a file";
        if (!c.target.empty()) {
            EXPECT_TRUE(FileTesting::ReadBytes(c.target) == pack);
        }
        EXPECT_TRUE(FileTesting::ReadBytes(out + "/OruMain.kvk") == pack);
        EXPECT_EQ(FileTesting::Names(out), (std::set<std::string>{"OruMain.kvk", "OruStartup.kvk"}));
        EXPECT_EQ(FileTesting::Names(folder / "elsewhere"), std::set<std::string>{"Startup.kvk"}) << "a new file was left";
    }
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    // A named pipe that a reader holds open gets the pack (smaller than a pipe holds).
    const std::string small = folder / "small";
    FileTesting::WriteBytes(small + "/Resources/Scripts/Hero_Handler_onInit.lub", kHeroInit);
    ASSERT_EQ(Build({folder / "smallplain", small}).status, 0);
    const std::vector<uint8_t> smallPack = FileTesting::ReadBytes(folder / "smallplain/OruMain.kvk");
    ASSERT_LT(smallPack.size(), 65536u);
    fs::remove(out + "/OruMain.kvk");
    ASSERT_EQ(mkfifo((out + "/OruMain.kvk").c_str(), 0600), 0);
    const int reader = open((out + "/OruMain.kvk").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const BuilderRun piped = Build({out, small});
    EXPECT_EQ(piped.status, 0) << piped.err;
    std::vector<uint8_t> read(65536);
    const ssize_t n = ::read(reader, read.data(), read.size());
    close(reader);
    EXPECT_TRUE(fs::is_fifo(out + "/OruMain.kvk")) << "the pipe was replaced by a file";
    read.resize(n > 0 ? static_cast<size_t>(n) : 0);
    EXPECT_TRUE(read == smallPack);
}

namespace {

const std::string kBuilder = std::string(PLAYER_BINARY_DIR) + "/tools/oru-build";

}  // namespace

// The program under the limits a user's shell sets. A write past the file-size limit (ulimit -f) is told in
// one line, the new files are removed and the earlier packs stay; folders nested deeper than a small stack
// (ulimit -s 256) would hold when walked one call per folder are packed; a content file larger than the
// memory limit (ulimit -v) is packed a block at a time.
TEST(DemoBuilderProgramTest, UnderTheShellsLimitsThePacksAreWrittenOrToldInOneLine) {
    FileTesting::TempFolder folder;
    const std::string content = HeroContent(folder);
    const std::string out = folder / "out";
    ASSERT_EQ(Build({out, content}).status, 0);
    const std::vector<uint8_t> earlier = FileTesting::ReadBytes(out + "/OruStartup.kvk");
    const std::set<std::string> files = FileTesting::Names(out);
    FileTesting::WriteBytes(content + "/Resources/Scripts/Hero_Handler_onHit.lub",
                            FileTesting::Bytes("function Hero.onHit ( )\nend\n"));
    const TestSupport::LimitedRun limited =
        TestSupport::RunLimited({kBuilder, out, content}, {{RLIMIT_FSIZE, 64 * 1024}}, folder / "fsize");
    EXPECT_EQ(limited.status, 1);
    EXPECT_EQ(limited.err, "oru-build: cannot write " + out + "/OruStartup.kvk: File too large\n");
    EXPECT_EQ(limited.out, "");
    EXPECT_TRUE(FileTesting::ReadBytes(out + "/OruStartup.kvk") == earlier);
    EXPECT_TRUE(FileTesting::ReadBytes(out + "/OruMain.kvk") == earlier);
    EXPECT_EQ(FileTesting::Names(out), files);

    // 1,500 folders "d" one in the other: the deepest path stays under PATH_MAX.
    std::string deep;
    for (int i = 0; i < 1500; ++i) {
        deep += "d/";
        mkdir((content + "/" + deep).c_str(), 0755);
    }
    FileTesting::WriteBytes(content + "/" + deep + "deep.txt", FileTesting::Bytes("deep"));
    const TestSupport::LimitedRun nested =
        TestSupport::RunLimited({kBuilder, out, content}, {{RLIMIT_STACK, 256 * 1024}}, folder / "stack");
    EXPECT_EQ(nested.status, 0) << nested.err;
    EXPECT_EQ(PackEntries(out + "/OruMain.kvk").count(deep + "deep.txt"), 1u);
    // Removed from the bottom up: a walk of the library's would hold a descriptor per level.
    unlink((content + "/" + deep + "deep.txt").c_str());
    for (std::string path = deep; !path.empty(); path.resize(path.size() - 2)) rmdir((content + "/" + path).c_str());

    if (TestSupport::kAddressSanitizer) {
        std::printf("skipped the memory limit: AddressSanitizer reserves terabytes of address space, more than any "
                    "limit; this part runs in a build without it (Release)\n");
        return;
    }
    const uint64_t size = 300ull << 20;
    FileTesting::WriteBytes(content + "/Resources/Sounds/big.bin", {});
    fs::resize_file(content + "/Resources/Sounds/big.bin", size);  // sparse: no disk taken
    const TestSupport::LimitedRun memory =
        TestSupport::RunLimited({kBuilder, out, content}, {{RLIMIT_AS, 350ull << 20}}, folder / "memory");
    EXPECT_EQ(memory.status, 0) << memory.err;
    EngineCore::PakFile pack;
    ASSERT_TRUE(pack.Open(EngineCore::String((out + "/OruMain.kvk").c_str()), 0, nullptr, EngineCore::String(), 0));
    pack.SetDirectoryEnabled(true);
    bool found = false;
    for (uint32_t i = 0; i < pack.GetEntryCount(); ++i)
        found = found || std::string(pack.GetEntry(i).name.GetBuffer()) == "Resources/Sounds/big.bin";
    EXPECT_TRUE(found) << "big.bin is not in the pack";
}

// The usage and the version are all that --help and --version are for: an output that does not take them
// (a full disk, /dev/full) fails the run, with one line saying what and why.
TEST(DemoBuilderProgramTest, AUsageOrVersionThatCannotBeWrittenFailsTheRun) {
    FileTesting::TempFolder folder;
    TestSupport::ExpectUsageAndVersionNeedTheirOutput(kBuilder, "oru-build", folder / "run");
}

// A pack sent to the standard output (its place a link to /dev/stdout or /dev/fd/1, down a pipe or into a
// file, or the output sent into the pack's own file) is byte for byte the pack written to a file: the
// builder's lines go to the standard error. It goes where the output stands, as `cat` writes: after what a
// file held (>>), between the lines of a group's other commands; the file is never replaced or cut. The
// file's name is longer than the 64 bytes that the links of /proc/self/fd claim to hold.
TEST(DemoBuilderProgramTest, APackSentToTheStandardOutputHasItToItself) {
    FileTesting::TempFolder folder;
    const std::string content = folder / "small";
    FileTesting::WriteBytes(content + "/Resources/Scripts/Hero_Handler_onInit.lub", kHeroInit);
    const std::string out = folder / "out";
    ASSERT_EQ(Build({out, content}).status, 0);
    const std::vector<uint8_t> pack = FileTesting::ReadBytes(out + "/OruMain.kvk");
    const std::string got = folder / (std::string(80, 'g') + ".kvk");
    // The shell's words: $0 the program, $1 the output folder, $2 the content folder, $3 the file that gets
    // what the standard output takes.
    const struct {
        const char* name;
        std::string startup;  // where OruStartup.kvk leads ("" for a pack of its own)
        const char* command;
        std::string gets;     // the file that gets the pack by the standard output
        std::string before;   // what that file held before the run
        std::string ahead;    // what it holds before the pack after the run
        std::string after;    // and after it
    } cases[] = {
        {"a link to /dev/stdout down a pipe", "/dev/stdout", "\"$0\" \"$1\" \"$2\" | cat > \"$3\"", got, "", "", ""},
        {"a link to /dev/fd/1 down a pipe", "/dev/fd/1", "\"$0\" \"$1\" \"$2\" | cat > \"$3\"", got, "", "", ""},
        {"a link to /dev/stdout into a file", "/dev/stdout", "\"$0\" \"$1\" \"$2\" > \"$3\"", got, "", "", ""},
        {"the output sent into a pack", "", "\"$0\" \"$1\" \"$2\" > \"$1/OruMain.kvk\"", out + "/OruMain.kvk", "",
         "", ""},
        {"a link to /dev/stdout appended to a file", "/dev/stdout", "\"$0\" \"$1\" \"$2\" >> \"$3\"", got,
         "OLD CONTENT\n", "OLD CONTENT\n", ""},
        {"a link to /dev/stdout in a group of commands", "/dev/stdout",
         "{ echo HEADER; \"$0\" \"$1\" \"$2\"; echo TRAILER; } > \"$3\"", got, "", "HEADER\n", "TRAILER\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(out + "/OruStartup.kvk");
        fs::remove(got);
        if (!c.before.empty()) FileTesting::WriteBytes(got, FileTesting::Bytes(c.before));
        if (!c.startup.empty()) fs::create_symlink(c.startup, out + "/OruStartup.kvk");
        const TestSupport::LimitedRun run = TestSupport::RunLimited(
            {"/bin/bash", "-c", std::string("set -o pipefail; ") + c.command, kBuilder, out, content, got}, {},
            folder / "run");
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "oru-build: wrote " + out + "/OruStartup.kvk\noru-build: wrote " + out + "/OruMain.kvk\n");
        EXPECT_EQ(run.out, "");
        std::vector<uint8_t> expected = FileTesting::Bytes(c.ahead);
        expected.insert(expected.end(), pack.begin(), pack.end());
        const std::vector<uint8_t> trailer = FileTesting::Bytes(c.after);
        expected.insert(expected.end(), trailer.begin(), trailer.end());
        const std::vector<uint8_t> received = FileTesting::ReadBytes(c.gets);
        EXPECT_TRUE(received == expected) << received.size() << " bytes against " << expected.size();
        EXPECT_TRUE(FileTesting::NewFilesBeside(c.gets).empty());
        if (c.startup.empty()) {
            EXPECT_TRUE(FileTesting::ReadBytes(out + "/OruStartup.kvk") == pack);
        } else {
            EXPECT_TRUE(fs::is_symlink(out + "/OruStartup.kvk")) << "the link was replaced by a file";
        }
    }
}

// A build stopped by a signal while its packs are written (Ctrl-C's SIGINT, SIGTERM, a closed terminal's
// SIGHUP, a reader of a pack's pipe that went away: SIGPIPE) ends by that signal, as a program does, and
// leaves the earlier pack as it was and no new file behind. The second pack's place is a FIFO: the build
// writes the first pack's new file whole, then the FIFO, whose reader holds it there.
TEST(DemoBuilderProgramTest, ABuildStoppedByASignalLeavesNoNewFileBehind) {
    FileTesting::TempFolder folder;
    const std::string content = HeroContent(folder);
    const std::string out = folder / "out";
    ASSERT_EQ(Build({out, content}).status, 0);
    const std::string startup = out + "/OruStartup.kvk", main = out + "/OruMain.kvk";
    const std::vector<uint8_t> earlier = FileTesting::ReadBytes(startup);
    fs::remove(main);
    ASSERT_EQ(mkfifo(main.c_str(), 0600), 0);
    // A changed game, so that a new pack in place would show.
    FileTesting::WriteBytes(content + "/Resources/Scripts/Hero_Handler_onHit.lub",
                            FileTesting::Bytes("function Hero.onHit ( )\nend\n"));
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        SCOPED_TRACE(strsignal(signal));
        const int reader = open(main.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        const std::string prefix = folder / "run";
        const pid_t child = TestSupport::StartLimited({kBuilder, out, content}, {}, prefix);
        ASSERT_GT(child, 0);
        // Bytes in the pipe: the first pack's new file is whole, and the pack, larger than a pipe holds, is
        // still on its way.
        pollfd ready{reader, POLLIN, 0};
        const bool writing = poll(&ready, 1, 60000) == 1 && (ready.revents & POLLIN);
        if (signal == SIGPIPE || !writing) {
            close(reader);
            if (!writing) kill(child, SIGKILL);
        } else {
            kill(child, signal);
        }
        const TestSupport::LimitedRun run = TestSupport::FinishLimited(child, prefix);
        if (signal != SIGPIPE) close(reader);
        ASSERT_TRUE(writing) << "nothing came down the pipe: " << run.err;
        EXPECT_EQ(run.status, 128 + signal) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(FileTesting::ReadBytes(startup) == earlier) << "the first pack was replaced";
        EXPECT_EQ(FileTesting::Names(out), (std::set<std::string>{"OruMain.kvk", "OruStartup.kvk"}));
    }
}

namespace {

const char* const kPacks[] = {"OruStartup.kvk", "OruMain.kvk"};

// text with the six letters and digits of every pack's new file ("OruStartup.kvk.x7Gq2M.tmp") as "NEW".
std::string WithNewFilesNamedNew(std::string text) {
    for (const char* pack : kPacks) {
        const std::string name = std::string(pack) + ".";
        for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
            const size_t letters = at + name.size();
            if (letters + 10 <= text.size() && text.compare(letters + 6, 4, ".tmp") == 0) text.replace(letters, 6, "NEW");
        }
    }
    return text;
}

// The text of what follows `after` in line, up to the next "; " (or the end): "" when after is not there.
std::string Clause(const std::string& line, const std::string& after) {
    const size_t at = line.find(after);
    if (at == std::string::npos) return "";
    const size_t start = at + after.size();
    const size_t end = line.find("; ", start);
    return line.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// What a build over out left there, failed or not: each pack the earlier one or the new one (or still none,
// when there was none); a failure told in one line that names each new pack, and each pack left without its
// earlier one, with the place its earlier one is kept, which holds it whole; the others named as the earlier
// packs. Nothing else in out but the packs' new files and earlier ones under their names beside them, whole.
void ExpectEachPackEarlierOrNew(const TestSupport::LimitedRun& run, const std::string& out,
                                const std::vector<uint8_t>& earlier, const std::vector<uint8_t>& fresh) {
    const std::vector<std::string> lines = FileTesting::Lines(run.err);
    const std::string line = lines.empty() ? "" : lines[0];
    bool anyNew = false;
    for (const char* name : kPacks) anyNew = anyNew || FileTesting::ReadBytes(out + "/" + name) == fresh;
    if (run.status == 0) {
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.out, "oru-build: wrote " + out + "/OruStartup.kvk\noru-build: wrote " + out + "/OruMain.kvk\n");
    } else {
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(lines.size(), 1u) << run.err;
        EXPECT_EQ(line.find("oru-build: cannot write "), 0u) << line;
        EXPECT_EQ(run.out, "");
    }
    for (const char* name : kPacks) {
        SCOPED_TRACE(name);
        const std::string pack = out + "/" + name;
        const bool there = fs::exists(pack);
        const std::vector<uint8_t> bytes = FileTesting::ReadBytes(pack);
        if (run.status == 0) {
            EXPECT_TRUE(bytes == fresh) << "a build that went well left a pack other than the new one";
            continue;
        }
        if (there) {
            EXPECT_TRUE(bytes == earlier || bytes == fresh) << "a pack is neither the earlier one nor the new one";
        }
        // Where an earlier pack is kept, said in the line, holds it whole.
        std::string kept;
        if (bytes == fresh) {
            const std::string told = Clause(line, pack + " is the new pack: ");
            if (earlier.empty()) {
                EXPECT_EQ(told.find("there was none before"), 0u) << line;
            } else {
                kept = Clause(told, ") and is kept as ");
                EXPECT_FALSE(kept.empty()) << "the new pack is not told, or not where its earlier one is: " << line;
            }
        } else if (!there && !earlier.empty()) {
            kept = Clause(Clause(line, pack + " is missing: "), ") and is kept as ");
            EXPECT_FALSE(kept.empty()) << "a missing pack is not told: " << line;
        } else if (there && anyNew) {
            EXPECT_NE(line.find(pack + " is the earlier pack"), std::string::npos) << "the earlier pack is not told: "
                                                                                  << line;
        }
        if (!kept.empty()) {
            EXPECT_TRUE(FileTesting::ReadBytes(kept) == earlier) << kept << " does not hold the earlier pack";
        }
    }
    for (const std::string& file : FileTesting::Names(out)) {
        if (file == kPacks[0] || file == kPacks[1]) continue;
        SCOPED_TRACE(file);
        bool beside = false;
        for (const char* pack : kPacks) {
            const std::vector<std::string> made = FileTesting::NewFilesBeside(out + "/" + pack);
            beside = beside || file == std::string(pack) + ".earlier" ||
                     std::find(made.begin(), made.end(), out + "/" + file) != made.end();
        }
        EXPECT_TRUE(beside) << "a file other than a pack's new or earlier one";
        const std::vector<uint8_t> bytes = FileTesting::ReadBytes(out + "/" + file);
        EXPECT_TRUE(bytes == earlier || bytes == fresh) << "a pack in part was left";
    }
}

// A content folder (in folder, "game") with the pack it gave before a change and the pack it gives now.
struct ChangedGame {
    std::string content;
    std::vector<uint8_t> earlier, fresh;
};

ChangedGame MakeChangedGame(const FileTesting::TempFolder& folder) {
    ChangedGame game{folder / "game", {}, {}};
    FileTesting::WriteBytes(game.content + "/Resources/Scripts/Hero_Handler_onInit.lub", kHeroInit);
    EXPECT_EQ(Build({folder / "earlier", game.content}).status, 0);
    game.earlier = FileTesting::ReadBytes(folder / "earlier/OruStartup.kvk");
    FileTesting::WriteBytes(game.content + "/Resources/Scripts/Hero_Handler_onHit.lub",
                            FileTesting::Bytes("function Hero.onHit ( )\nend\n"));
    EXPECT_EQ(Build({folder / "new", game.content}).status, 0);
    game.fresh = FileTesting::ReadBytes(folder / "new/OruStartup.kvk");
    return game;
}

// An empty output folder at out, or one that holds both packs as earlier (when given).
void PrepareOutput(const std::string& out, const std::vector<uint8_t>* earlier) {
    fs::remove_all(out);
    fs::create_directories(out);
    for (const char* name : kPacks)
        if (earlier) FileTesting::WriteBytes(out + "/" + name, *earlier);
}

// Builds a changed game into a folder prepared for each run, with every single fault of its saves in turn
// (TestSupport::EachFileFault) of the calls named in calls, a few builds at a time, and checks what each
// left (ExpectEachPackEarlierOrNew).
void BuildWithEachFault(bool overEarlier, bool noExchange, const std::set<std::string>& calls) {
    FileTesting::TempFolder folder;
    const ChangedGame game = MakeChangedGame(folder);
    ASSERT_FALSE(game.fresh == game.earlier);
    const std::string& content = game.content;
    const std::vector<uint8_t>* earlier = overEarlier ? &game.earlier : nullptr;
    const std::string counted = folder / "counted";
    PrepareOutput(counted, earlier);
    TestSupport::LimitedRun run;
    TestSupport::FileFault setting;
    setting.noExchange = noExchange;
    std::map<std::string, long> counts =
        TestSupport::CountFileCalls({kBuilder, counted, content}, counted + "/Oru", folder / "count", run, setting);
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_GE(counts["rename"], 2) << "the calls were not counted";
    for (auto& [call, count] : counts)
        if (!calls.count(call)) count = 0;
    const std::vector<TestSupport::FileFault> faults = TestSupport::EachFileFault(counts, noExchange);
    constexpr size_t kAtOnce = 4;
    for (size_t first = 0; first < faults.size(); first += kAtOnce) {
        const size_t end = std::min(faults.size(), first + kAtOnce);
        std::vector<pid_t> children;
        for (size_t i = first; i < end; ++i) {
            const std::string out = folder / ("out" + std::to_string(i - first));
            PrepareOutput(out, earlier);
            children.push_back(TestSupport::StartWithFileFault({kBuilder, out, content}, out + "/Oru", faults[i],
                                                                folder / ("run" + std::to_string(i - first))));
        }
        for (size_t i = first; i < end; ++i) {
            SCOPED_TRACE(faults[i].Name());
            const std::string slot = std::to_string(i - first);
            const TestSupport::LimitedRun faulted = TestSupport::FinishLimited(children[i - first], folder / ("run" + slot));
            ExpectEachPackEarlierOrNew(faulted, folder / ("out" + slot), earlier ? *earlier : std::vector<uint8_t>(),
                                       game.fresh);
        }
    }
}

}  // namespace

// Every step of writing a build's packs over the earlier ones fails in turn: each open, read, write, fsync
// and close of the packs and of the files they are written through (TestSupport::EachFileFault). Every
// pack afterwards is the earlier one or the new one, and a failure is told in one line.
TEST(DemoBuilderProgramTest, EachStepOfWritingThePacksFailingLeavesEveryPackEarlierOrNew) {
    BuildWithEachFault(true, false, {"open", "read", "write", "fsync", "close"});
}

// Every step of putting the packs in place fails in turn, each rename and removal, over the earlier packs
// and where there were none: every pack afterwards is the earlier one or the new one (or still none), a
// failure is told in one line that says which packs are new and where their earlier ones are kept, and no
// earlier pack is removed.
TEST(DemoBuilderProgramTest, EachStepOfPuttingThePacksInPlaceFailingLeavesEveryPackEarlierOrNewAndSaysWhich) {
    {
        SCOPED_TRACE("over the earlier packs");
        BuildWithEachFault(true, false, {"rename", "unlink"});
    }
    {
        SCOPED_TRACE("where there were none");
        BuildWithEachFault(false, false, {"rename", "unlink"});
    }
}

// Every examination of the packs and of the files they are written through fails in turn: each stat, lstat,
// fstat (an I/O error, and for a stat or an lstat "no such file" though it is there), over the earlier packs
// and where there were none. None is taken for a missing or a plain file: every pack afterwards is the earlier
// one or the new one (or still none), and a failure is told in one line.
TEST(DemoBuilderProgramTest, EachExaminationOfThePacksFailingLeavesEveryPackEarlierOrNew) {
    const std::set<std::string> examinations = {"stat", "lstat", "fstat", "seek", "access", "list"};
    {
        SCOPED_TRACE("over the earlier packs");
        BuildWithEachFault(true, false, examinations);
    }
    {
        SCOPED_TRACE("where there were none");
        BuildWithEachFault(false, false, examinations);
    }
}

// The same on a file system that cannot exchange names, where each earlier pack is renamed aside before the
// new one takes its place.
TEST(DemoBuilderProgramTest, EachStepOfPuttingThePacksInPlaceWithoutExchangingNamesKeepsEveryEarlierPack) {
    BuildWithEachFault(true, true, {"rename", "unlink"});
}

// A build whose packs are put in place one after the other, and whose putting back fails too, says exactly
// which pack is new and where the earlier one is kept; the earlier pack is never removed. (Renames that fail
// from the second on: the first pack is in place, the second fails, and the first cannot be put back.)
TEST(DemoBuilderProgramTest, APackThatCannotBePutBackIsToldAsTheNewOneAndItsEarlierOneIsKept) {
    FileTesting::TempFolder folder;
    const ChangedGame game = MakeChangedGame(folder);
    const std::string& content = game.content;
    const std::vector<uint8_t>& earlier = game.earlier;
    const std::vector<uint8_t>& fresh = game.fresh;
    const std::string out = folder / "out";
    const std::string startup = out + "/OruStartup.kvk", main = out + "/OruMain.kvk";
    const struct {
        const char* name;
        bool overEarlier;
        TestSupport::FileFault fault;
        std::string line;  // after "oru-build: "
        std::map<std::string, const std::vector<uint8_t>*> files;  // what out holds afterwards, by name
    } cases[] = {
        {"the second pack failing alone: the first is put back", true, {"rename", 2, false, "EIO", false},
         "cannot write " + main + ": Input/output error",
         {{"OruStartup.kvk", &earlier}, {"OruMain.kvk", &earlier}}},
        {"renames failing from the second on", true, {"rename", 2, true, "EIO", false},
         "cannot write " + main + ": Input/output error; " + startup +
             " is the new pack: the earlier one could not be put back (Input/output error) and is kept as " +
             startup + ".NEW.tmp; " + main + " is the earlier pack",
         {{"OruStartup.kvk", &fresh}, {"OruStartup.kvk.NEW.tmp", &earlier}, {"OruMain.kvk", &earlier}}},
        {"no earlier packs, renames failing from the third on (the second pack's) and removals from the first",
         false, {"rename:3,unlink:1", 0, true, "EIO", false},
         "cannot write " + main + ": Input/output error; " + startup +
             " is the new pack: there was none before, and it could not be removed (Input/output error)",
         {{"OruStartup.kvk", &fresh}, {"OruMain.kvk.NEW.tmp", &fresh}}},
        {"no exchange of names, renames failing from the fourth on", true, {"rename", 4, true, "EIO", true},
         "cannot write " + main + ": Input/output error; " + startup +
             " is the new pack: the earlier one could not be put back (Input/output error) and is kept as " +
             startup + ".earlier; " + main + " is the earlier pack",
         {{"OruStartup.kvk", &fresh}, {"OruStartup.kvk.earlier", &earlier}, {"OruMain.kvk", &earlier}}},
        {"no exchange of names, renames failing from the third on", true, {"rename", 3, true, "EIO", true},
         "cannot write " + startup + ": Input/output error; " + startup +
             " is missing: the earlier one could not be put back (Input/output error) and is kept as " + startup +
             ".earlier",
         {{"OruStartup.kvk.earlier", &earlier}, {"OruMain.kvk", &earlier}}},
        {"no exchange of names, the second pack failing alone", true, {"rename", 4, false, "EIO", true},
         "cannot write " + main + ": Input/output error",
         {{"OruStartup.kvk", &earlier}, {"OruMain.kvk", &earlier}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PrepareOutput(out, c.overEarlier ? &earlier : nullptr);
        const TestSupport::LimitedRun run =
            TestSupport::RunWithFileFault({kBuilder, out, content}, out + "/Oru", c.fault, folder / "run");
        EXPECT_EQ(run.status, 1);
        // A pack's new file has letters of the build's own in its name: they stand as NEW here.
        std::map<std::string, std::string> named;
        for (const std::string& file : FileTesting::Names(out)) named[WithNewFilesNamedNew(file)] = file;
        EXPECT_EQ(WithNewFilesNamedNew(run.err), "oru-build: " + c.line + "\n");
        EXPECT_EQ(run.out, "");
        std::set<std::string> names, found;
        for (const auto& [name, bytes] : c.files) {
            names.insert(name);
            EXPECT_TRUE(FileTesting::ReadBytes(out + "/" + named[name]) == *bytes) << name;
        }
        for (const auto& [name, file] : named) found.insert(name);
        EXPECT_EQ(found, names);
    }
}

// The lines that report the packs written are what a build that writes them has to say: an output that does
// not take them (/dev/full, a full disk) fails the run, status 1, with one line on the standard error that
// says so and that the packs are written. A report on the standard error (a pack sent to the standard
// output) that it does not take fails the run too, with nothing left to say it on. An output that takes them
// ends the run as before.
TEST(DemoBuilderProgramTest, AReportOfThePacksWrittenThatCannotBeWrittenFailsTheRun) {
    FileTesting::TempFolder folder;
    const std::string content = folder / "game";
    FileTesting::WriteBytes(content + "/Resources/Scripts/Hero_Handler_onInit.lub", kHeroInit);
    const std::string out = folder / "out";
    ASSERT_EQ(Build({folder / "plain", content}).status, 0);
    const std::vector<uint8_t> pack = FileTesting::ReadBytes(folder / "plain/OruMain.kvk");
    const std::string got = folder / "got.kvk";
    // The shell's words: $0 the program, $1 the output folder, $2 the content folder, $3 a file.
    const struct {
        const char* name;
        bool startupToStandardOutput;  // OruStartup.kvk a link to /dev/stdout
        const char* command;
        int status;
        std::string err;
    } cases[] = {
        {"the report to /dev/full", false, "exec \"$0\" \"$1\" \"$2\" >/dev/full", 1,
         "oru-build: cannot write the report that " + out + "/OruStartup.kvk and " + out +
             "/OruMain.kvk were written: No space left on device\n"},
        {"a pack to the standard output, the report to /dev/full", true,
         "\"$0\" \"$1\" \"$2\" 2>/dev/full | cat > \"$3\"", 1, ""},
        {"the report to a file", false, "exec \"$0\" \"$1\" \"$2\" > \"$3\"", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(out);
        fs::create_directories(out);
        if (c.startupToStandardOutput) fs::create_symlink("/dev/stdout", out + "/OruStartup.kvk");
        const TestSupport::LimitedRun run = TestSupport::RunLimited(
            {"/bin/bash", "-c", std::string("set -o pipefail; ") + c.command, kBuilder, out, content, got}, {},
            folder / "run");
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.err, c.err);
        EXPECT_TRUE(FileTesting::ReadBytes(out + "/OruMain.kvk") == pack) << "the pack was not written";
    }
}

// The builder writes its models with the engine, in a scratch folder of its own under TMPDIR, which goes
// whatever happens: a failure names the system's reason, never a path in a folder that is gone (TMPDIR on a
// full disk, a folder or a model that cannot be made, models that cannot be read back). A scratch folder
// that cannot be removed is named, and fails the build. Few descriptors (ulimit -n 5) are enough: the
// folder is read and removed one descriptor at a time.
TEST(DemoBuilderProgramTest, TheScratchFolderGoesWhateverHappensAndAFailureSaysWhy) {
    FileTesting::TempFolder folder;
    const std::string content = folder / "game";
    FileTesting::WriteBytes(content + "/Resources/Scripts/Hero_Handler_onInit.lub", kHeroInit);
    const std::string temporary = folder / "tmp";
    const std::string out = folder / "out";
    const TestSupport::EnvironmentVariable scratchBase("TMPDIR", temporary.c_str());
    const struct {
        const char* name;
        TestSupport::FileFault fault;
        rlim_t descriptors;  // the limit of open files (0 for the shell's own)
        int status;
        std::string err;  // after "oru-build: "; a scratch folder's name stands as SCRATCH
    } cases[] = {
        {"TMPDIR on a full disk", {"write", 1, true, "ENOSPC"}, 0, 1,
         "the models could not be written: No space left on device"},
        {"a model written in part", {"write", 1, false, "short"}, 0, 1,
         "the models could not be written: No space left on device"},
        {"a folder of the models that cannot be made", {"mkdir", 1, false, "EIO"}, 0, 1,
         "the models could not be written: Input/output error"},
        {"a model that cannot be made", {"open", 1, true, "EIO"}, 0, 1,
         "the models could not be written: Input/output error"},
        {"models that cannot be read back", {"read", 1, false, "EIO"}, 0, 1,
         "the models could not be written: they cannot be read back: Input/output error"},
        {"a model read back short of its size", {"read", 1, false, "end"}, 0, 1,
         "the models could not be written: they cannot be read back: it ended before its size was read"},
        {"a model read back short, its size then not measured", {"read:1,fstat:2", 0, false, "end"}, 0, 1,
         "the models could not be written: they cannot be read back: Input/output error"},
        {"a scratch folder that cannot be listed", {"list", 2, false, "EIO"}, 0, 1,
         "the models could not be written: they cannot be read back: Input/output error"},
        {"scratch files whose kind cannot be examined", {"lstat", 1, true, "EIO"}, 0, 1,
         "the models could not be written: Input/output error; the scratch folder SCRATCH cannot be removed: "
         "Input/output error"},
        {"a scratch folder that cannot be removed", {"unlink", 1, true, "EIO"}, 0, 1,
         "the models: the scratch folder SCRATCH cannot be removed: Input/output error"},
        {"five descriptors (ulimit -n 5)", {}, 5, 0, ""},
        {"six descriptors (ulimit -n 6)", {}, 6, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(temporary);
        fs::create_directories(temporary);
        fs::remove_all(out);
        std::vector<TestSupport::ProcessLimit> limits;
        if (c.descriptors) limits.push_back({RLIMIT_NOFILE, c.descriptors});
        // Preloading a library takes descriptors of its own: a run under a limit of them has none.
        const TestSupport::LimitedRun run =
            c.fault.call.empty()
                ? TestSupport::RunLimited({kBuilder, out, content}, limits, folder / "run")
                : TestSupport::RunWithFileFault({kBuilder, out, content}, temporary + "/oru-demo-", c.fault, folder / "run");
        EXPECT_EQ(run.status, c.status) << run.err;
        const std::set<std::string> left = FileTesting::Names(temporary);
        std::string err = c.err.empty() ? "" : "oru-build: " + c.err + "\n";
        const size_t named = err.find("SCRATCH");
        if (named != std::string::npos) {
            EXPECT_EQ(left.size(), 1u) << "the scratch folder that cannot be removed is not there";
            if (!left.empty()) err.replace(named, 7, temporary + "/" + *left.begin());
        } else {
            EXPECT_EQ(left, std::set<std::string>()) << "the scratch folder was left";
        }
        EXPECT_EQ(run.err, err);
        EXPECT_EQ(fs::exists(out + "/OruMain.kvk"), c.status == 0);
    }
}

// A read of the content, or of the packs, that meets a fault on the way: a read that gave no more and whose
// measure then fails is told with the measure's reason, never taken for the file's end (a script or a content
// file packed short, a main pack copied short); a file that became a FIFO after the walk found it "changed
// while it was packed" and is never waited for; the builder's own earlier packs in the content folder, read
// short or interrupted, are read on and left out. A failure keeps the earlier packs, in one line.
TEST(DemoBuilderProgramTest, AReadThatMeetsAFaultIsReadOnOrToldAndNeverWaitsForAFile) {
    FileTesting::TempFolder folder;
    const std::string content = HeroContent(folder);
    const std::string script = content + "/Resources/Scripts/Hero_Handler_onInit.lub";
    const std::string noise = content + "/Resources/Sounds/Noise.bin";
    const std::string out = folder / "out";
    ASSERT_EQ(Build({folder / "plain", content}).status, 0);
    const std::vector<uint8_t> pack = FileTesting::ReadBytes(folder / "plain/OruStartup.kvk");
    ASSERT_EQ(Build({out, content}).status, 0);
    ASSERT_EQ(Build({content, content}).status, 0);
    const std::vector<uint8_t> earlier = FileTesting::Bytes("an earlier pack");
    const struct {
        const char* name;
        std::string watched;
        TestSupport::FileFault fault;
        std::string into;  // the output folder
        std::string begins, ends;  // the line after "oru-build: " ("" when the build goes well)
    } cases[] = {
        {"a script whose read gave no more, its size then not measured", script, {"read:1,fstat:3", 0, false, "end"},
         out, "cannot read " + script + ": Input/output error", ""},
        {"a content file whose read gave no more, its size then not measured", noise,
         {"read:1,fstat:3", 0, false, "end"}, out, "cannot read " + noise + ": Input/output error", ""},
        {"the start-up pack copied into the main pack, its size then not measured", out + "/OruStartup.kvk.",
         {"read:1,fstat:1", 0, false, "end"}, out, "cannot write " + out + "/OruMain.kvk: its copy of " + out + "/OruStartup.kvk.",
         ".tmp cannot be read: Input/output error"},
        {"a content file made a FIFO as it is opened", noise, {"open", 1, false, "fifo"}, out,
         noise + " changed while it was packed", ""},
        {"a script made a FIFO as it is read whole", script, {"open", 2, false, "fifo"}, out,
         script + " changed while it was packed", ""},
        {"its earlier start-up pack in the content folder read short", content + "/OruStartup.kvk",
         {"read", 1, false, "short"}, content, "", ""},
        {"its earlier start-up pack in the content folder read interrupted", content + "/OruStartup.kvk",
         {"read", 1, false, "EINTR"}, content, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(noise);
        fs::remove_all(script);
        FileTesting::WriteBytes(noise, FileTesting::Pattern(256 * 1024, 7));
        FileTesting::WriteBytes(script, kHeroInit);
        for (const char* name : kPacks) FileTesting::WriteBytes(c.into + "/" + name, c.into == out ? earlier : pack);
        // A build that waits for ever is ended after two minutes (status 137).
        TestSupport::PausedProgram program({kBuilder, c.into, content}, c.watched, c.fault, folder / "run");
        program.Advance();
        const TestSupport::LimitedRun run = program.Finish();
        for (const char* name : kPacks) {
            const std::vector<uint8_t> bytes = FileTesting::ReadBytes(c.into + "/" + name);
            EXPECT_TRUE(bytes == (run.status == 0 ? pack : c.into == out ? earlier : pack)) << name;
        }
        if (c.begins.empty()) {
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(run.err, "");
            continue;
        }
        EXPECT_EQ(run.status, 1) << "137: it waited for the file";
        const std::string line = "oru-build: " + c.begins;
        EXPECT_EQ(run.err.rfind(line, 0), 0u) << run.err;
        EXPECT_TRUE(run.err.size() >= c.ends.size() + 1 &&
                    run.err.compare(run.err.size() - c.ends.size() - 1, c.ends.size() + 1, c.ends + "\n") == 0)
            << run.err;
        EXPECT_EQ(FileTesting::Lines(run.err).size(), 1u) << run.err;
    }
}

// The places of the packs examined with each stat and lstat failing in turn (an I/O error, and "no such
// file" though it is there): none is taken for a plain file or for none. A link stays a link and the file it
// leads to gets the pack or keeps its earlier one; a FIFO (held open by a reader) stays a FIFO and gets the
// pack or nothing. A build that cannot tell fails in one line with the reason.
TEST(DemoBuilderProgramTest, PackPlacesThatCannotBeExaminedAreNeverTakenForPlainFilesOrForNone) {
    FileTesting::TempFolder folder;
    const std::string content = folder / "small";
    FileTesting::WriteBytes(content + "/Resources/Scripts/Hero_Handler_onInit.lub", kHeroInit);
    ASSERT_EQ(Build({folder / "plain", content}).status, 0);
    const std::vector<uint8_t> pack = FileTesting::ReadBytes(folder / "plain/OruMain.kvk");
    ASSERT_LT(pack.size(), 65536u);
    const std::string out = folder / "out";
    const std::string startup = out + "/OruStartup.kvk", main = out + "/OruMain.kvk";
    const std::string target = folder / "elsewhere/Startup.kvk", fifo = folder / "pipe";
    fs::create_directories(out);
    fs::create_directories(folder / "elsewhere");
    fs::create_symlink("../elsewhere/Startup.kvk", startup);
    fs::create_symlink("../pipe", main);
    FileTesting::HeldFifo pipe(fifo);
    ASSERT_TRUE(pipe.Held());
    const std::vector<uint8_t> earlier = FileTesting::Bytes("an earlier pack");
    FileTesting::WriteBytes(target, earlier);
    TestSupport::LimitedRun counted;
    std::map<std::string, long> counts =
        TestSupport::CountFileCalls({kBuilder, out, content}, out + "/Oru", folder / "count", counted);
    ASSERT_EQ(counted.status, 0) << counted.err;
    pipe.Take();
    const std::vector<TestSupport::FileFault> faults = TestSupport::EachExaminationFault(counts);
    ASSERT_FALSE(faults.empty());
    for (const TestSupport::FileFault& fault : faults) {
        SCOPED_TRACE(fault.Name());
        FileTesting::WriteBytes(target, earlier);
        const TestSupport::LimitedRun run =
            TestSupport::RunWithFileFault({kBuilder, out, content}, out + "/Oru", fault, folder / "run");
        EXPECT_TRUE(fs::is_symlink(startup) && fs::is_symlink(main)) << "a link was replaced";
        EXPECT_TRUE(fs::is_fifo(fifo)) << "the FIFO was replaced";
        const std::vector<uint8_t> intoPipe = pipe.Take();
        if (run.status == 0) {
            EXPECT_TRUE(FileTesting::ReadBytes(target) == pack);
            EXPECT_TRUE(intoPipe == pack);
        } else {
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.err.rfind("oru-build: cannot write " + out + "/Oru", 0), 0u) << run.err;
            EXPECT_EQ(FileTesting::Lines(run.err).size(), 1u) << run.err;
            EXPECT_TRUE(FileTesting::ReadBytes(target) == earlier);
            EXPECT_TRUE(intoPipe.empty());
        }
        EXPECT_EQ(FileTesting::Names(folder / "elsewhere"), std::set<std::string>{"Startup.kvk"}) << "a new file was left";
        EXPECT_EQ(FileTesting::Names(out), (std::set<std::string>{"OruMain.kvk", "OruStartup.kvk"}));
    }
}

namespace {

const std::string kSceneFiles = std::string(PLAYER_BINARY_DIR) + "/tools/demo-scene-files";

}  // namespace

// demo-scene-files replaces each file of the demo folder whole: one that it cannot write keeps the file
// there, and is named with the system's reason; a report that cannot be written fails its run.
TEST(DemoBuilderProgramTest, DemoSceneFilesKeepsAFileItCannotWriteAndFailsWithoutItsReport) {
    FileTesting::TempFolder folder;
    const std::string demo = folder / "demo";
    const std::string scene = demo + "/Scenes/DemoScene.scn";
    FileTesting::WriteBytes(scene, FileTesting::Bytes("the committed scene"));
    const TestSupport::LimitedRun failed =
        TestSupport::RunWithFileFault({kSceneFiles, demo}, scene, {"write", 1, false, "short"}, folder / "run");
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.err, "demo-scene-files: cannot write " + scene + ": No space left on device\n");
    EXPECT_TRUE(FileTesting::ReadBytes(scene) == FileTesting::Bytes("the committed scene"));
    EXPECT_TRUE(FileTesting::NewFilesBeside(scene).empty());

    const TestSupport::LimitedRun unreported =
        TestSupport::RunLimited({"/bin/sh", "-c", "exec \"$0\" \"$1\" >/dev/full", kSceneFiles, demo}, {}, folder / "full");
    EXPECT_EQ(unreported.status, 1);
    EXPECT_EQ(unreported.err, "demo-scene-files: cannot write the report of the files written: No space left on device\n");
    EXPECT_TRUE(FileTesting::ReadBytes(kDemo + "/Scenes/DemoScene.scn") == FileTesting::ReadBytes(scene));
}
