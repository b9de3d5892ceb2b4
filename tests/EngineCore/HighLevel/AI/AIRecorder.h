/*
 * Turns a script's calls into lines of text that a test can compare. A Lua call lands in
 * RecordTest or in one of the RecordCall functions, which has DescribeArguments format the
 * arguments and appends the line to Calls(). That list is shared by the whole process, and making
 * a Recorder empties it, so read the lines before making another.
 */
#pragma once
// Script packages for the AI tests that record what Lua calls: "test.record(...)" and the `ai` functions
// that the generated model text calls. Each call is kept as "name:arg,arg,..." (numbers with %g,
// strings as they are, booleans, nil, handles as "h<n>").

#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/Scripting/ScriptAPI.h"
#include "support/ScriptTesting.h"

#include <lua5.1/lua.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace AITests {

inline std::vector<std::string>& Calls() {
    static std::vector<std::string> calls;
    return calls;
}

// Joins the arguments from stack index first up to the top: 5, nil, "x" gives "5,nil,x". When
// first lies past the top the text is empty. Strings end at their first zero byte.
inline std::string DescribeArguments(lua_State* L, int first) {
    std::string text;
    for (int i = first; i <= lua_gettop(L); ++i) {
        if (i > first) text += ",";
        char number[32];
        switch (lua_type(L, i)) {
        case LUA_TNUMBER:
            std::snprintf(number, sizeof number, "%g", lua_tonumber(L, i));
            text += number;
            break;
        case LUA_TSTRING: text += lua_tostring(L, i); break;
        case LUA_TBOOLEAN: text += lua_toboolean(L, i) ? "true" : "false"; break;
        case LUA_TLIGHTUSERDATA:
            text += "h" + std::to_string(reinterpret_cast<uintptr_t>(lua_touserdata(L, i)));
            break;
        default: text += lua_typename(L, lua_type(L, i)); break;
        }
    }
    return text;
}

// Returns no results, so a script that assigns ai.getLinkedObject() gets nil.
template <const char* Name> int RecordCall(lua_State* L) {
    Calls().push_back(std::string(Name) + ":" + DescribeArguments(L, 1));
    return 0;
}

// test.record(what, ...) keeps "what:..." for the rest.
inline int RecordTest(lua_State* L) {
    const char* what = lua_tostring(L, 1);
    // A first argument that is neither string nor number gives a null pointer, hence "?":
    // test.record() keeps "?:".
    Calls().push_back(std::string(what ? what : "?") + ":" + DescribeArguments(L, 2));
    return 0;
}

// Named arrays, because a string literal cannot be a template argument for RecordCall.
inline constexpr char kSet[] = "ai.set";
inline constexpr char kSetBase[] = "ai.setBaseVariable";
inline constexpr char kLinkedObject[] = "ai.getLinkedObject";
inline constexpr char kLinkedUser[] = "ai.getLinkedUser";
inline constexpr char kSendEvent[] = "ai.sendEvent";
inline constexpr char kPostEvent[] = "ai.postEvent";
inline constexpr char kPostState[] = "ai.postStateChange";
inline constexpr char kSendState[] = "ai.sendStateChange";

/// The "test" and "ai" packages in one registry.
class Recorder {
public:
    Recorder() : m_test("test"), m_ai("ai") {
        m_test.AddFunction("record", RecordTest);
        m_ai.AddFunction("set", RecordCall<kSet>);
        m_ai.AddFunction("setBaseVariable", RecordCall<kSetBase>);
        m_ai.AddFunction("getLinkedObject", RecordCall<kLinkedObject>);
        m_ai.AddFunction("getLinkedUser", RecordCall<kLinkedUser>);
        m_ai.AddFunction("sendEvent", RecordCall<kSendEvent>);
        m_ai.AddFunction("postEvent", RecordCall<kPostEvent>);
        m_ai.AddFunction("postStateChange", RecordCall<kPostState>);
        m_ai.AddFunction("sendStateChange", RecordCall<kSendState>);
        m_api.AddPackage(&m_test);
        m_api.AddPackage(&m_ai);
        Calls().clear();
    }

    EngineCore::ScriptAPI* GetAPI() { return &m_api; }

private:
    // The packages stand before m_api, which is given their addresses, so they are destroyed after
    // it.
    TestSupport::TestScriptPackage m_test;
    TestSupport::TestScriptPackage m_ai;
    EngineCore::ScriptAPI m_api;
};

}  // namespace AITests
