// The game builder's naming of scripts: which model, and which handler, state or function, a script name
// gives, and which names it refuses; and the empty callbacks it packs for a state that lacks some.

#include "tools/DemoBuilder/DemoBuilder.h"

#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/PakFile.h"
#include "support/FileTesting.h"

#include <gtest/gtest.h>

#include <map>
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
