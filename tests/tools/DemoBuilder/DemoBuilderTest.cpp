// The game builder's naming of scripts: which model, and which handler, state or function, a script name
// gives, and which names it refuses; and the empty callbacks it packs for a state that lacks some.

#include "tools/DemoBuilder/DemoBuilder.h"

#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/PakFile.h"
#include "support/EnvironmentVariable.h"
#include "support/FileTesting.h"
#include "support/RefusalsInTurn.h"
#include "tools/PackWriter/PackWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

using DemoTools::AddScriptName;
using DemoTools::GameContent;

TEST(DemoBuilderTest, ScriptNamesGiveTheModelAndThePart) {
    struct Case {
        const char* script;
        const char* model;  // null when the name is refused
        char kind;          // 'h' handler, 's' state, 'f' function
        const char* name;
    };
    const std::vector<Case> cases = {
        {"Demo_Handler_onInit", "Demo", 'h', "onInit"},
        {"My_Hero_Handler_on_Hit", "My_Hero", 'h', "on_Hit"},
        {"Door_State_Open_onEnter", "Door", 's', "Open"},
        {"Door_State_Half_Open_onLeave", "Door", 's', "Half_Open"},
        {"Door_State_Open_onLoop", "Door", 's', "Open"},
        {"Hero_Function_greeting", "Hero", 'f', "greeting"},
        {"Hero_Function_State_x", "Hero", 'f', "State_x"},
        {"Door_State_Open_onExit", nullptr, 0, nullptr},
        {"Door_State_onEnter", nullptr, 0, nullptr},
        {"_Handler_onInit", nullptr, 0, nullptr},
        {"Demo_Handler_", nullptr, 0, nullptr},
        {"Notes", nullptr, 0, nullptr},
        {"Demo_handler_onInit", nullptr, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        GameContent content;
        const bool taken = AddScriptName(c.script, content);
        EXPECT_EQ(taken, c.model != nullptr);
        if (!c.model) {
            EXPECT_TRUE(content.models.empty());
            continue;
        }
        ASSERT_EQ(content.models.count(c.model), 1u);
        const DemoTools::ModelContent& model = content.models.at(c.model);
        const std::set<std::string>& names =
            c.kind == 'h' ? model.handlers : (c.kind == 's' ? model.states : model.functions);
        EXPECT_EQ(names, std::set<std::string>{c.name});
        EXPECT_EQ(model.handlers.size() + model.states.size() + model.functions.size(), 1u);
    }
}

// A state lacking some of its onEnter, onLoop and onLeave scripts gets an empty one for each in the pack (a
// state that defines no onLeave could never be left), told in one line per state; the scripts the folder
// has are packed as they are.
TEST(DemoBuilderTest, AStateGetsAnEmptyScriptForEachCallbackItLacks) {
    using EngineCore::String;
    FileTesting::TempFolder folder;
    const std::string scripts = folder / "game/Resources/Scripts/";
    const std::map<std::string, std::string> given = {
        {"Door_Handler_onInit", "function Door.onInit ( )\n    this.Open ( )\nend\n"},
        {"Door_State_Open_onEnter", "function Door.Open_onEnter ( )\nend\n"},
        {"Door_State_Open_onLoop", "function Door.Open_onLoop ( )\nend\n"},
        {"Door_State_Shut_onEnter", "function Door.Shut_onEnter ( )\nend\n"},
        {"Door_State_Ajar_onEnter", "function Door.Ajar_onEnter ( )\nend\n"},
        {"Door_State_Ajar_onLoop", "function Door.Ajar_onLoop ( )\nend\n"},
        {"Door_State_Ajar_onLeave", "function Door.Ajar_onLeave ( )\nend\n"},
        {"Lift_State_Up_Top_onLeave", "function Lift.Up_Top_onLeave ( )\nend\n"},
    };
    for (const auto& [name, text] : given) FileTesting::WriteBytes(scripts + name + ".lub", FileTesting::Bytes(text));
    std::vector<std::string> notes;
    std::string error;
    ASSERT_TRUE(DemoTools::BuildGamePack(folder / "game", folder / "game.kvk", "Doors", notes, error)) << error;
    EXPECT_EQ(notes, (std::vector<std::string>{
                         "Door's state Open has no onLeave: an empty one is packed",
                         "Door's state Shut has no onLoop or onLeave: empty ones are packed",
                         "Lift's state Up_Top has no onEnter or onLoop: empty ones are packed",
                     }));

    std::map<std::string, std::string> expected = given;
    expected["Door_State_Open_onLeave"] = "function Door.Open_onLeave ( )\nend\n";
    expected["Door_State_Shut_onLoop"] = "function Door.Shut_onLoop ( )\nend\n";
    expected["Door_State_Shut_onLeave"] = "function Door.Shut_onLeave ( )\nend\n";
    expected["Lift_State_Up_Top_onEnter"] = "function Lift.Up_Top_onEnter ( )\nend\n";
    expected["Lift_State_Up_Top_onLoop"] = "function Lift.Up_Top_onLoop ( )\nend\n";
    EngineCore::PakFile pack;
    ASSERT_TRUE(pack.Open(String((folder / "game.kvk").c_str()), 0, nullptr, String(), 0));
    pack.SetDirectoryEnabled(true);
    std::map<std::string, std::string> packed;
    for (uint32_t i = 0; i < pack.GetEntryCount(); ++i) {
        const std::string name = pack.GetEntry(i).name.GetBuffer();
        const std::string prefix = "Resources/Scripts/";
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        EngineCore::Buffer bytes;
        ASSERT_TRUE(pack.ReadFile(pack.GetEntry(i).name, &bytes, nullptr, 0, 0)) << name;
        packed[name.substr(prefix.size(), name.size() - prefix.size() - 4)] =
            std::string(reinterpret_cast<const char*>(bytes.GetData()), bytes.GetDataSize());
    }
    EXPECT_EQ(packed, expected);
}

// The engine's allocator refusing a block anywhere in a build (the scratch engine, the models it writes, the
// checks of the scripts), alone or with every later one: oru-build writes both whole packs, byte for byte
// those of a build that met no refusal, or fails with one line and leaves both earlier packs as they were,
// or ends for want of memory (a block of the engine's own refused again) with its one line and status 1, its
// scratch folder and new files gone, both earlier packs as they were. Before, a model lost a handler (a pack of 646 bytes where the whole has 648, "wrote", status 0) or the
// build crashed reading a handler that a name cut short had not added.
TEST(DemoBuilderTest, EveryBlockOfABuildRefusedInTurnWritesBothWholePacksOrNone) {
    FileTesting::TempFolder folder;
    const std::string scripts = folder / "game/Resources/Scripts/";
    const std::map<std::string, std::string> given = {
        {"Hero_Handler_onInit", "function Hero.onInit ( )\nend\n"},
        {"Hero_Handler_onHit", "function Hero.onHit ( )\nend\n"},
        {"Hero_State_Idle_onEnter", "function Hero.Idle_onEnter ( )\nend\n"},
        {"Hero_Function_greet", "function Hero.greet ( )\nend\n"},
        {"Door_Handler_onOpen", "function Door.onOpen ( )\nend\n"},
    };
    for (const auto& [name, text] : given) FileTesting::WriteBytes(scripts + name + ".lub", FileTesting::Bytes(text));
    const std::string out = folder / "out";
    const std::vector<std::string> packs = {out + "/OruStartup.kvk", out + "/OruMain.kvk"};
    const std::string content = folder / "game";
    const char* argv[] = {"oru-build", out.c_str(), content.c_str(), "Doors"};
    struct Run {
        int status = -1;
        std::string out, err;
    };
    const auto build = [&](Run& run) {
        run = Run();
        run.status = DemoTools::RunBuilderCli(4, argv, "", &run.out, &run.err);
    };
    // The tool's own end for want of memory, its scratch folders made where the test looks.
    const std::string scratch = folder / "scratch";
    std::filesystem::create_directories(scratch);
    const TestSupport::EnvironmentVariable temporary("TMPDIR", scratch.c_str());
    TestSupport::ProgramEndOfMemory() = &PackTools::EndOutOfMemory;
    Run run;
    const uint32_t blocks = TestSupport::WithHeapRefusal(0, false, [&] { build(run); });
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string notes = run.err;
    const std::vector<uint8_t> whole[] = {FileTesting::ReadBytes(packs[0]), FileTesting::ReadBytes(packs[1])};
    ASSERT_FALSE(whole[1].empty());
    const std::vector<uint8_t> earlier = FileTesting::Bytes("an earlier pack\n");
    for (uint32_t refused = 1; refused <= blocks; ++refused) {
        for (const bool later : {false, true}) {
            // A block of the engine's own refused alone comes once the reserve went: that run is the whole one.
            if (!later && !TestSupport::RefusedAloneTells(refused)) continue;
            SCOPED_TRACE("block " + std::to_string(refused) + (later ? " and every later one" : " alone"));
            for (const std::string& pack : packs) FileTesting::WriteBytes(pack, earlier);
            std::vector<uint8_t> atEnd[2];
            bool newFilesAtEnd = false;
            std::set<std::string> scratchAtEnd;
            TestSupport::WithHeapRefusal(refused, later, [&] { build(run); }, [&] {
                for (int i = 0; i < 2; ++i) {
                    atEnd[i] = FileTesting::ReadBytes(packs[i]);
                    newFilesAtEnd = newFilesAtEnd || !FileTesting::NewFilesBeside(packs[i]).empty();
                }
                scratchAtEnd = FileTesting::Names(scratch);
            });
            if (TestSupport::RunEnded()) {
                // A block of the engine's own refused again once the reserve went: the tool ended there, its new
                // files and its scratch folder gone, both earlier packs as they were.
                EXPECT_TRUE(TestSupport::EndedAsTheProgramEnds()) << TestSupport::DescribeEnd();
                EXPECT_EQ(atEnd[0], earlier);
                EXPECT_EQ(atEnd[1], earlier);
                EXPECT_FALSE(newFilesAtEnd);
                EXPECT_EQ(scratchAtEnd, std::set<std::string>()) << "a scratch folder left";
                continue;
            }
            const std::vector<uint8_t> now[] = {FileTesting::ReadBytes(packs[0]), FileTesting::ReadBytes(packs[1])};
            if (run.status == 0) {
                EXPECT_EQ(now[0], whole[0]);
                EXPECT_EQ(now[1], whole[1]);
                EXPECT_EQ(run.err, notes);
            } else {
                EXPECT_EQ(run.status, 1);
                EXPECT_EQ(now[0], earlier);
                EXPECT_EQ(now[1], earlier);
                EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
                EXPECT_EQ(run.err.rfind("oru-build: ", 0), 0u) << run.err;
            }
            EXPECT_TRUE(FileTesting::NewFilesBeside(packs[0]).empty());
            EXPECT_TRUE(FileTesting::NewFilesBeside(packs[1]).empty());
        }
    }
    TestSupport::ProgramEndOfMemory() = &EngineCore::Memory::DefaultEndOfMemory;
}
