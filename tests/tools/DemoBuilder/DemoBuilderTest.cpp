// The game builder's naming of scripts: which model, and which handler, state or function, a script name
// gives, and which names it refuses.

#include "tools/DemoBuilder/DemoBuilder.h"

#include <gtest/gtest.h>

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
