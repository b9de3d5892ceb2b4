/*
 * Checks script resources through the resource factory: where bytecode and source text come from,
 * what a save writes, and how the function header in the source is read and renamed. The tests
 * write files into the fixture's folder, ask for a script by name and compare its bytes and text.
 * The base fixture works as the player does; a derived one switches to edition mode. Scripts
 * obtained here carry a reference that the test gives back with Release.
 */
#include "EngineCore/HighLevel/AI/AITestFixture.h"

#include <string>

using namespace EngineCore;
using namespace AITests;

namespace {

class ScriptTest : public AIFixture {
protected:
    Script* Get(const char* name) {
        return static_cast<Script*>(m_factory->GetResource(Resource::kScript, String(name)));
    }
    static std::string Chunk(const Script& script) {
        const Buffer& bytes = script.GetByteCode();
        // Built from pointer and length, so zero bytes inside a chunk take part in the comparison.
        return std::string(reinterpret_cast<const char*>(bytes.GetData()), bytes.GetDataSize());
    }
};

class EditionScriptTest : public ScriptTest {
protected:
    // gtest runs the constructor before SetUp, so the mode is already 0 when the fixture's setup
    // starts.
    EditionScriptTest() { m_mode = 0; }
};

TEST_F(ScriptTest, TheChunkComesFromTheLubFileBesideTheNamesFolder) {
    WriteFile("Resources/Scripts/Hero_Handler_onInit.lub", "function Hero.onInit ( ) end\n");
    WriteFile("Resources/Scripts/Hero_Handler_onInit.lua", "-- source\n");
    WriteFile("Enemies/Resources/Scripts/Orc_Handler_onInit.lub", "function Orc.onInit ( ) end\n");
    Script* hero = Get("Hero_Handler_onInit");
    // A folder in the name goes in front of Resources/Scripts: this one is read from
    // Enemies/Resources/Scripts/Orc_Handler_onInit.lub.
    Script* orc = Get("Enemies/Orc_Handler_onInit");
    Script* missing = Get("Hero_Handler_onMissing");
    ASSERT_TRUE(hero && orc && missing);
    EXPECT_EQ(Chunk(*hero), "function Hero.onInit ( ) end\n");
    EXPECT_EQ(Chunk(*orc), "function Orc.onInit ( ) end\n");
    // The player never reads the source; a missing chunk is no error at load.
    EXPECT_TRUE(hero->GetSource().IsEmpty());
    EXPECT_TRUE(missing->GetByteCode().IsEmpty());
    EXPECT_EQ(m_log->CountLevel('E'), 0u);
    for (Script* script : {hero, orc, missing}) script->Release();
}

TEST_F(ScriptTest, TheKernelsCompiledScriptComesFirst) {
    WriteFile("Resources/Scripts/Hero_Function_heal.lub", "-- from the file\n");
    static const char compiled[] = "-- from the kernel\n";
    // The entry points at the array, which is static and so outlives it. The - 1 drops the
    // terminating zero: 20 bytes of array, 19 of chunk.
    Kernel::ScriptByteCodeRef entry = {compiled, static_cast<uint32_t>(sizeof compiled - 1)};
    Kernel::GetInstance()->GetScriptByteCodes().Add(String("Hero_Function_heal"), entry);
    Script* script = Get("Hero_Function_heal");
    ASSERT_NE(script, nullptr);
    EXPECT_EQ(Chunk(*script), "-- from the kernel\n");
    script->Release();
    Kernel::GetInstance()->GetScriptByteCodes().RemoveAll(true);
}

TEST_F(EditionScriptTest, EditionModeReadsTheSourceAndSavesOnlyIt) {
    WriteFile("Resources/Scripts/Hero_Handler_onInit.lua", "function Hero.onInit ( ) end\n");
    WriteFile("Resources/Scripts/Hero_Handler_onInit.lub", "-- chunk\n");
    Script* script = Get("Hero_Handler_onInit");
    ASSERT_NE(script, nullptr);
    EXPECT_STREQ(script->GetSource().GetBuffer(), "function Hero.onInit ( ) end\n");
    EXPECT_EQ(Chunk(*script), "-- chunk\n");

    // Ten characters replace 29, so a save that left the old tail in the file would fail the
    // comparison below.
    script->SetSource(String("0123456789"));
    // Set by hand, so that the IsModified check below shows Save clearing it.
    script->SetFlags(Resource::kModified);
    EXPECT_TRUE(script->Save());
    EXPECT_EQ(ReadFile("Resources/Scripts/Hero_Handler_onInit.lua"), "0123456789");
    EXPECT_FALSE(script->IsModified());
    script->Release();
}

TEST_F(ScriptTest, ASaveThatCannotBeWrittenIsReported) {
    Script* script = NewScript("Nowhere/Deep/Script", "x");
    ASSERT_NE(script, nullptr);
    EXPECT_FALSE(script->Save());
    EXPECT_EQ(m_log->Count('E', "Could not save script 'Nowhere/Deep/Script'"), 1u);
    script->Release();
}

TEST_F(ScriptTest, RenameModelAndFunctionName) {
    // Renaming needs only the start up to the dot, the function name also the opening parenthesis:
    // "function Orc.broken" becomes Troll.broken but yields no name.
    struct Case {
        const char* source;
        const char* renamed;   // null: RenameModel answers false and changes nothing
        const char* function;  // null: GetFunctionName answers false
    } cases[] = {
        {"function Orc.onInit ( )\nend", "function Troll.onInit ( )\nend", "onInit"},
        {"function Orc.Idle_onEnter ( )\nend", "function Troll.Idle_onEnter ( )\nend", "Idle_onEnter"},
        {"function Orc.jump(x) return x end", "function Troll.jump(x) return x end", "jump"},
        {"-- no header\nlocal x = 1", nullptr, nullptr},
        {"function Orc.broken", "function Troll.broken", nullptr},
        {"", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        Script* script = NewScript("Any", c.source);
        ASSERT_NE(script, nullptr);
        String name;
        EXPECT_EQ(script->GetFunctionName(name), c.function != nullptr) << c.source;
        EXPECT_STREQ(name.GetBuffer(), c.function ? c.function : "") << c.source;
        EXPECT_EQ(script->RenameModel(String("Troll")), c.renamed != nullptr) << c.source;
        EXPECT_STREQ(script->GetSource().GetBuffer(), c.renamed ? c.renamed : c.source) << c.source;
        script->Release();
    }
}

}  // namespace
