/*
 * Checks how AI models are written to and read from .aim files: byte-for-byte round trips, file
 * versions 0 to 9, damaged input, refused heap blocks, and the script references a model holds.
 * Two builders feed the tests: one fills a model through its tables, the other assembles file
 * bytes by hand, so the loader is also tested against data that Save did not produce. Files go out
 * through the fixture's WriteFile and come back through GetModel, and what was logged is read from
 * m_log. Models and scripts are reference counted, so a test gives back each one it obtained with
 * Release.
 */
#include "AITestFixture.h"

#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/HighLevel/XML/XMLDoc.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "support/RefusalsInTurn.h"
#include "support/WriteFaults.h"

#include <gmock/gmock.h>

#include <functional>
#include <string>
#include <vector>

using namespace EngineCore;
using namespace AITests;

namespace {

// Shares the path and key helpers among the tests below. The mode stays as AIFixture sets it, in
// which loaded functions, states and handlers have scripts; the derived fixture near the end
// changes it.
class AIModelFileTest : public AIFixture {
protected:
    // The result is relative, as WriteFile and ReadFile take it; a name containing a slash would
    // land in a subfolder.
    std::string ModelPath(const std::string& name) const { return "Resources/AIModels/" + name + ".aim"; }

    // Walks the table by index, so the result shows the table's own order and not the order in
    // which the names were added.
    std::vector<std::string> Keys(const StringHashTable<AIHandler, MemoryTag::AI>& table) const {
        std::vector<std::string> keys;
        for (uint32_t i = 0; i < table.GetCount(); ++i) keys.push_back(table.GetKeyAt(i).GetBuffer());
        return keys;
    }
};

// A model declared in every current-layout way: each variable kind, editor fields, two functions, two
// states, handlers given out of order, an initial state and a file word.
void FillModel(AIModel& model) {
    // All four bytes differ, so a word written in the wrong byte order would show up in the header
    // comparison.
    model.SetFileWord(0xDEADBEEF);
    AIModel::VariableTable& variables = model.GetVariables();
    variables.AddEmpty(String("life"));
    // This reference is used up before the next AddEmpty, so nothing here relies on entries
    // keeping their place while the table grows.
    AIVariableTemplate& life = *variables.Get(String("life"));
    life.defaultValue.SetNumberValue(90.0f);
    life.editorText1 = "hit points";
    life.editorByte1 = 3;
    life.editorByte2 = 4;
    life.editorText2 = "0..100";
    variables.AddEmpty(String("name"));
    variables.Get(String("name"))->defaultValue.SetStringValue(String("Bob"));
    variables.AddEmpty(String("alive"));
    variables.Get(String("alive"))->defaultValue.SetBooleanValue(true);
    variables.AddEmpty(String("list"));
    AIVariable& list = variables.Get(String("list"))->defaultValue;
    list.SetType(AIVariable::kTypeTable);
    // Three elements of different types, the last a table itself, make the save and the load
    // recurse: the result is { 1, "a", { false } }.
    list.GetTableValue()->AddEmpty(3, true);
    list.GetTableValue()->GetAt(0).SetNumberValue(1.0f);
    list.GetTableValue()->GetAt(1).SetStringValue(String("a"));
    list.GetTableValue()->GetAt(2).SetType(AIVariable::kTypeTable);
    list.GetTableValue()->GetAt(2).GetTableValue()->AddEmpty(1, true);
    list.GetTableValue()->GetAt(2).GetTableValue()->GetAt(0).SetBooleanValue(false);
    variables.AddEmpty(String("target"));
    // Only the type is set for the object, hashtable and XML variables, so their defaults are
    // saved as the type change leaves them.
    variables.Get(String("target"))->defaultValue.SetType(AIVariable::kTypeObject);
    variables.AddEmpty(String("map"));
    variables.Get(String("map"))->defaultValue.SetType(AIVariable::kTypeHashTable);
    variables.AddEmpty(String("doc"));
    variables.Get(String("doc"))->defaultValue.SetType(AIVariable::kTypeXML);

    model.GetFunctions().AddEmpty(String("jump"));
    model.GetFunctions().AddEmpty(String("heal"));
    model.GetStates().AddEmpty(String("Run"));
    model.GetStates().AddEmpty(String("Idle"));
    model.SetInitialState(String("Idle"));
    // The names are 17, 12 and 6 characters long and "onHit" below has 5, the exact reverse of the
    // order by length that the loaded table must show.
    for (const char* name : {"onKeyboardKeyDown", "onEnterFrame", "onInit"}) model.GetHandlers().AddEmpty(String(name));
    model.GetHandlers().AddEmpty(String("onHit"));
    // "onHit" is not a reserved name. Its flag is set by hand because the entry goes straight into
    // the table, and the loaded copy must carry the same value.
    model.GetHandlers().Get(String("onHit"))->flags = AIHandler::kFlagCustom;
}

// Saves a filled model, loads those bytes under a second name and saves again. Equal bytes alone
// could hide a field lost both times, so the loaded values are checked in between.
TEST_F(AIModelFileTest, SaveLoadSaveGivesTheSameBytes) {
    AIModel* source = NewModel("Src");
    ASSERT_NE(source, nullptr);
    FillModel(*source);
    // The file starts out empty, so the size check after Save can only pass on what Save itself
    // wrote.
    WriteFile(ModelPath("Src"), "");
    ASSERT_TRUE(source->Save());
    const std::string first = ReadFile(ModelPath("Src"));
    source->Release();
    // The header, version 8, then the file word.
    ASSERT_GT(first.size(), 12u);
    // Eight header bytes, the last of them the version, and four for the file word make the twelve
    // compared here.
    EXPECT_EQ(first.substr(0, 12), Bytes::Header(8).U32(0xDEADBEEF).Get());

    // A second name makes GetModel read the bytes from disk and keeps the later Save away from the
    // first file.
    WriteFile(ModelPath("Copy"), first);
    AIModel* copy = GetModel("Copy");
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetFileWord(), 0xDEADBEEFu);
    EXPECT_STREQ(copy->GetInitialState().GetBuffer(), "Idle");
    // Names stand in the tables' order, by length first, whatever order they were added in.
    EXPECT_THAT(Keys(copy->GetHandlers()), ::testing::ElementsAre("onHit", "onInit", "onEnterFrame", "onKeyboardKeyDown"));
    EXPECT_EQ(copy->GetHandlers().Get(String("onHit"))->flags, AIHandler::kFlagCustom);
    const AIVariableTemplate* life = copy->GetVariables().Get(String("life"));
    ASSERT_NE(life, nullptr);
    EXPECT_EQ(life->defaultValue.GetNumberValue(), 90.0f);
    EXPECT_STREQ(life->editorText1.GetBuffer(), "hit points");
    EXPECT_EQ(life->editorByte1, 3);
    EXPECT_EQ(life->editorByte2, 4);
    EXPECT_STREQ(life->editorText2.GetBuffer(), "0..100");
    const AIVariable& list = copy->GetVariables().Get(String("list"))->defaultValue;
    ASSERT_EQ(list.GetType(), AIVariable::kTypeTable);
    ASSERT_EQ(list.GetTableValue()->GetCount(), 3u);
    EXPECT_STREQ(list.GetTableValue()->GetAt(1).GetStringValue().GetBuffer(), "a");
    EXPECT_EQ(list.GetTableValue()->GetAt(2).GetTableValue()->GetCount(), 1u);
    EXPECT_EQ(copy->GetVariables().Get(String("doc"))->defaultValue.GetType(), AIVariable::kTypeXML);
    EXPECT_TRUE(copy->GetVariables().Get(String("alive"))->defaultValue.GetBooleanValue());
    // Loading fills the same tables as editing does, but must not leave the model marked as
    // changed.
    EXPECT_FALSE(copy->IsModified());

    ASSERT_TRUE(copy->Save());
    // The layout holds nothing that depends on the model's name, otherwise Src and Copy could not
    // give the same bytes.
    EXPECT_EQ(ReadFile(ModelPath("Copy")), first);
    copy->Release();
}

// A model saves its modified scripts first: one that cannot be written makes the model's save answer
// false (it answered true), the model's own file being written all the same; once the script can be
// written, the save is whole.
TEST_F(AIModelFileTest, AScriptThatCannotBeSavedFailsTheModelsSave) {
    AIModel* model = NewModel("Hero");
    ASSERT_NE(model, nullptr);
    model->GetHandlers().AddEmpty(String("onInit"));
    Script* script = static_cast<Script*>(
        m_factory->CreateNamedResource(Resource::kScript, String("Hero_Handler_onInit"), true));
    ASSERT_NE(script, nullptr);
    script->SetSource(String("function Hero.onInit ( )\nend\n"));
    // The flag is what makes the model's Save write this script too; it also serves below as the
    // sign of whether that write succeeded.
    script->SetFlags(Resource::kModified);
    model->GetHandlers().Get(String("onInit"))->SetScript(script);
    const std::string scripts = m_base + "Resources/Scripts";
    // Writing a file creates the Scripts folder, which has to exist before it can be made
    // read-only.
    WriteFile("Resources/Scripts/.keep", "");
    WriteFile(ModelPath("Hero"), "");
    {
        // The fault lasts until the end of this block. The second Save must stay outside it, or it
        // would fail like the first.
        TestSupport::WriteFault fault(TestSupport::WriteFault::kReadOnlyFolder, scripts);
        if (!fault.Active()) GTEST_SKIP() << "a read-only folder cannot be made here";
        EXPECT_FALSE(model->Save());
    }
    EXPECT_EQ(m_log->Count('E', "Could not save script 'Hero_Handler_onInit'"), 1u);
    // The file was empty before Save, so any content shows that the model was written despite the
    // failed script.
    EXPECT_FALSE(ReadFile(ModelPath("Hero")).empty());
    // A failed write keeps the modified flag; without it the next Save would pass the script over
    // and the change would be lost.
    EXPECT_TRUE(script->IsModified());
    EXPECT_TRUE(model->Save());
    EXPECT_FALSE(script->IsModified());
    script->Release();
    model->Release();
}

// One model file of each version, written by hand. Every version declares the number variable "n", the
// function "f", the state "S" (the initial state) and the handlers "onInit" and "onHit"; the old layout
// adds the meta variable "m" and the meta function "g"; the current one adds a table, a hashtable, an
// object and an XML variable.
std::string ModelFile(uint8_t version) {
    // The sections of versions 5 to 8 are variables, functions, states with the initial state's
    // name, and handlers. Versions 0 to 4 put a meta variable and a meta function section between
    // the states and the handlers. Each section is a count followed by that many chunks.
    Bytes file = Bytes::Header(version);
    // Version 4 is the one case that has the file word together with the old sections.
    if (version >= 4) file.U32(0xABCD);
    if (version >= 5) {
        // Builds one variable record. The value sits between the first text and the editor fields,
        // so a loader that takes the wrong length for a value also misreads the bytes 5 and 6 and
        // "text2" behind it.
        auto variable = [version](const char* name, uint32_t type, const Bytes& value) {
            Bytes record;
            record.Str(name).U32(type).Str("text").Raw(value.Get());
            if (version >= 7) record.U8(5).U8(6).Str("text2");
            return record;
        };
        Bytes tableValue;
        // One element: a one-byte type, 1 for a number, and its float. A variable record, by
        // contrast, stores its type in four bytes. In version 5 the value stays empty and the
        // record goes straight on after the text.
        if (version >= 6) tableValue.U32(1).Chunk(Bytes().U8(1).F32(7.0f));
        Bytes xmlValue;
        // Versions 5 to 7 declare the XML variable without any content, which the loader must
        // accept as an XML value that lacks the element.
        if (version >= 8) xmlValue.Str("<a/>");
        file.U32(5)
            .Chunk(variable("n", 1, Bytes().F32(1.5f)))
            .Chunk(variable("tab", 4, tableValue))
            .Chunk(variable("h", 6, Bytes().U32(0)))
            .Chunk(variable("o", 5, Bytes()))
            .Chunk(variable("x", 7, xmlValue));
        file.U32(1).Chunk(Bytes().Str("f"));
        file.U32(1).Chunk(Bytes().Str("S")).Str("S");
        // Handler records end in one flags byte. The two values differ, so flags given to the
        // wrong handler would be noticed.
        file.U32(2).Chunk(Bytes().Str("onHit").U8(0x42)).Chunk(Bytes().Str("onInit").U8(0x40));
        return file.Get();
    }
    // Old records have one more byte between the text and the value. A loader that did not step
    // over it would start reading the float one byte too early.
    auto oldVariable = [](const char* name, uint32_t type, const Bytes& value) {
        return Bytes().Str(name).U32(type).Str("text").U8(9).Raw(value.Get());
    };
    file.U32(1).Chunk(oldVariable("n", 1, Bytes().F32(1.5f)));
    // A base function carries a byte that the meta function below does not have, so the two
    // sections cannot be read by the same code unchanged.
    Bytes baseFunction = Bytes().Str("f").U8(1);
    if (version <= 1) baseFunction.Str("ignored");
    file.U32(1).Chunk(baseFunction);
    Bytes baseState = Bytes().Str("S");
    // Versions 0 and 1 keep four further strings in a state record, against one in a function or
    // handler record.
    if (version <= 1) baseState.Str("a").Str("b").Str("c").Str("d");
    file.U32(1).Chunk(baseState).Str("S");
    // Type 3 is a boolean stored in one byte. The value 7 checks that any nonzero byte, and not
    // just 1, loads as true.
    file.U32(1).Chunk(oldVariable("m", 3, Bytes().U8(7)));
    Bytes metaFunction = Bytes().Str("g");
    if (version <= 1) metaFunction.Str("ignored");
    file.U32(1).Chunk(metaFunction);
    file.U32(2);
    for (const char* name : {"onHit", "onInit"}) {
        Bytes handler = Bytes().Str(name);
        if (version <= 1) handler.Str("ignored");
        // Version 2 is the bare case: it has lost the extra string and has no flags yet, so the
        // record is the name alone.
        if (version >= 3) handler.U8(std::string(name) == "onHit" ? 0x42 : 0x40);
        file.Chunk(handler);
    }
    return file.Get();
}

TEST_F(AIModelFileTest, EveryVersionFromZeroToEightLoads) {
    for (uint8_t version = 0; version <= 8; ++version) {
        SCOPED_TRACE(static_cast<int>(version));
        // Each version gets a model name of its own, which also shows up in the script names
        // checked below, such as "Old3_BaseFunction_f".
        const std::string name = "Old" + std::to_string(version);
        WriteFile(ModelPath(name), ModelFile(version));
        AIModel* model = GetModel(name.c_str());
        ASSERT_NE(model, nullptr);
        EXPECT_EQ(model->GetFileWord(), version >= 4 ? 0xABCDu : 0u);
        EXPECT_EQ(model->GetVariables().Get(String("n"))->defaultValue.GetNumberValue(), 1.5f);
        EXPECT_STREQ(model->GetVariables().Get(String("n"))->editorText1.GetBuffer(), "text");
        EXPECT_TRUE(model->GetFunctions().Contains(String("f")));
        EXPECT_STREQ(model->GetInitialState().GetBuffer(), "S");
        const AIHandler* onInit = model->GetHandlers().Get(String("onInit"));
        const AIHandler* onHit = model->GetHandlers().Get(String("onHit"));
        // Both pointers are read in the checks that follow, so a missing handler has to end the
        // test here.
        ASSERT_TRUE(onInit && onHit);
        // Versions 0 to 2 store no flags: a reserved name gives 0, any other the custom flag.
        EXPECT_EQ(onInit->flags, version >= 3 ? 0x40 : 0);
        EXPECT_EQ(onHit->flags, version >= 3 ? 0x42 : AIHandler::kFlagCustom);
        ASSERT_NE(model->GetFunctions().Get(String("f"))->GetScript(), nullptr);
        ASSERT_NE(model->GetStates().Get(String("S"))->GetOnLeaveScript(), nullptr);
        ASSERT_NE(onHit->GetScript(), nullptr);
        // Up to version 4, base and meta entries end up in the same tables. Only the script name
        // still tells which section an entry came from: "f" gets _BaseFunction_ and "g" gets
        // _MetaFunction_.
        if (version <= 4) {
            EXPECT_TRUE(model->GetVariables().Get(String("m"))->defaultValue.GetBooleanValue());
            EXPECT_TRUE(model->GetFunctions().Contains(String("g")));
            // The player fetches the scripts of old files under their old names.
            EXPECT_STREQ(model->GetFunctions().Get(String("f"))->GetScript()->GetName().GetBuffer(),
                         (name + "_BaseFunction_f").c_str());
            EXPECT_STREQ(model->GetFunctions().Get(String("g"))->GetScript()->GetName().GetBuffer(),
                         (name + "_MetaFunction_g").c_str());
            EXPECT_STREQ(model->GetStates().Get(String("S"))->GetOnLeaveScript()->GetName().GetBuffer(),
                         (name + "_BaseState_S_onLeave").c_str());
            EXPECT_STREQ(onHit->GetScript()->GetName().GetBuffer(), (name + "_MetaHandler_onHit").c_str());
        } else {
            EXPECT_STREQ(model->GetFunctions().Get(String("f"))->GetScript()->GetName().GetBuffer(),
                         (name + "_Function_f").c_str());
            EXPECT_STREQ(model->GetStates().Get(String("S"))->GetOnEnterScript()->GetName().GetBuffer(),
                         (name + "_State_S_onEnter").c_str());
            EXPECT_STREQ(onHit->GetScript()->GetName().GetBuffer(), (name + "_Handler_onHit").c_str());
            const AIVariable& table = model->GetVariables().Get(String("tab"))->defaultValue;
            ASSERT_EQ(table.GetType(), AIVariable::kTypeTable);
            // A table default is stored from version 6 on: version 5 gives an empty table.
            EXPECT_EQ(table.GetTableValue()->GetCount(), version >= 6 ? 1u : 0u);
            EXPECT_EQ(model->GetVariables().Get(String("h"))->defaultValue.GetType(), AIVariable::kTypeHashTable);
            EXPECT_EQ(model->GetVariables().Get(String("o"))->defaultValue.GetType(), AIVariable::kTypeObject);
            const AIVariableTemplate* xml = model->GetVariables().Get(String("x"));
            ASSERT_EQ(xml->defaultValue.GetType(), AIVariable::kTypeXML);
            String text;
            xml->defaultValue.GetXMLValue()->ToString(text);
            // Both sides are booleans: the element must be found from version 8 on and must be
            // absent before it, so a default made up by the loader would fail too.
            EXPECT_EQ(std::string(text.GetBuffer()).find("<a") != std::string::npos, version >= 8);
            // Editor bytes and the second text from version 7 on.
            EXPECT_EQ(xml->editorByte1, version >= 7 ? 5 : 0);
            EXPECT_EQ(xml->editorByte2, version >= 7 ? 6 : 0);
            EXPECT_STREQ(xml->editorText2.GetBuffer(), version >= 7 ? "text2" : "");
        }
        model->Release();
    }
    // Checked after the loop, so one error logged by any of the nine loads fails the test.
    EXPECT_EQ(m_log->CountLevel('E'), 0u);
}

// What a loaded model holds, by name: its variables, functions, states, handlers and initial state.
std::string DescribeModel(const AIModel& model) {
    // For the version 8 file the text ends in "functions f", "states S", "handlers onHit onInit"
    // and "initial S". Only names go in; values, flags and scripts are not compared through it.
    std::string text;
    const auto names = [&](const char* what, uint32_t count, const std::function<const String&(uint32_t)>& key) {
        text += what;
        for (uint32_t i = 0; i < count; ++i) text += std::string(" ") + key(i).GetBuffer();
        text += "\n";
    };
    // The written-out return type matters here and in the three calls below: without it the lambda
    // would return a String by value, and the std::function would hand on a reference to a
    // temporary that is already gone.
    names("variables", model.GetVariables().GetCount(), [&](uint32_t i) -> const String& { return model.GetVariables().GetKeyAt(i); });
    names("functions", model.GetFunctions().GetCount(), [&](uint32_t i) -> const String& { return model.GetFunctions().GetKeyAt(i); });
    names("states", model.GetStates().GetCount(), [&](uint32_t i) -> const String& { return model.GetStates().GetKeyAt(i); });
    names("handlers", model.GetHandlers().GetCount(), [&](uint32_t i) -> const String& { return model.GetHandlers().GetKeyAt(i); });
    return text + "initial " + model.GetInitialState().GetBuffer();
}

// Every block that the load of a model file asks the heap for (its names, records, scripts and values), refused
// in turn, alone and with every later one: the model loads whole, or is not loaded, told in one line, or the
// run ends for want of memory (a block of the engine's own refused again once the reserve went). Before, a
// handler, state, function or variable whose name's copy the heap refused was taken as added, and the load
// read a null entry: the player crashed at a game's load.
TEST_F(AIModelFileTest, EveryBlockOfAModelsLoadRefusedInTurnGivesTheWholeModelOrNone) {
    WriteFile(ModelPath("Whole"), ModelFile(8));
    std::string whole;
    uint32_t blocks = 0;
    {
        AIModel* model = nullptr;
        // Refusing block 0 refuses nothing, as blocks count from 1. This run only returns how many
        // blocks a load asks for and supplies the model to compare with.
        blocks = TestSupport::WithHeapRefusal(0, false, [&] { model = GetModel("Whole"); });
        ASSERT_NE(model, nullptr);
        whole = DescribeModel(*model);
        // The reference is given back before the refused runs, so that no model held here can
        // answer their GetModel calls.
        model->Release();
    }
    // With a count of zero the loop below would not run at all and the test would pass without
    // having checked anything.
    ASSERT_GT(blocks, 0u);
    for (uint32_t refused = 1; refused <= blocks; ++refused) {
        for (const bool later : {false, true}) {
            // A block of the engine's own refused alone comes once the reserve went: that run is the whole one.
            if (!later && !TestSupport::RefusedAloneTells(refused)) continue;
            SCOPED_TRACE("block " + std::to_string(refused) + (later ? " and every later one" : " alone"));
            // The refusal message is counted for each run, so lines of an earlier run must not
            // remain in the log.
            m_log->Clear();
            // The assignment happens only once GetModel returns. If the run ends inside it, the
            // pointer is still null and the Release below is skipped.
            AIModel* model = nullptr;
            TestSupport::WithHeapRefusal(refused, later, [&] { model = GetModel("Whole"); });
            if (TestSupport::RunEnded()) {
                EXPECT_TRUE(TestSupport::EndedAsTheProgramEnds()) << TestSupport::DescribeEnd();
            } else if (model) {
                EXPECT_EQ(DescribeModel(*model), whole);
            } else {
                EXPECT_EQ(m_log->Count('E', "AIModel file 'Whole' is not loaded: not enough memory"), 1u);
            }
            if (model) model->Release();
        }
    }
}

TEST_F(AIModelFileTest, ANewerVersionLoadsWithTheWarningAsVersionEight) {
    std::string file = ModelFile(8);
    // Index 7 is the version byte, the last of the header. The rest remains a version 8 file, so
    // the load succeeds only if version 9 is read with the version 8 layout.
    file[7] = 9;
    WriteFile(ModelPath("Newer"), file);
    AIModel* model = GetModel("Newer");
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->GetFileWord(), 0xABCDu);
    EXPECT_EQ(model->GetVariables().GetCount(), 5u);
    model->Release();
    size_t warnings = 0;
    // The lines are searched for a fixed part of the message, since the full text is not compared;
    // exactly one line may contain it.
    for (const TestSupport::LogCapture::Line& line : m_log->Lines())
        if (line.text.find("which has been saved in a more recent format...") != std::string::npos) ++warnings;
    EXPECT_EQ(warnings, 1u);
}

TEST_F(AIModelFileTest, TheFirstRecordOfANameWinsAndABadInitialStateIsDropped) {
    Bytes file = Bytes::Header(8);
    file.U32(0);
    // The two records named "n" differ in type, text and length. The second is dropped, yet it
    // must still be stepped over by its full size for the sections behind it to be found.
    file.U32(2)
        .Chunk(Bytes().Str("n").U32(1).Str("first").F32(1.0f).U8(0).U8(0).Str(""))
        .Chunk(Bytes().Str("n").U32(2).Str("second").Str("text").U8(0).U8(0).Str(""));
    file.U32(0);
    // The only state is "S", so the initial state "Missing" names nothing. It is cleared while the
    // rest of the model still loads.
    file.U32(1).Chunk(Bytes().Str("S")).Str("Missing");
    // The first "onHit" has flags 2 and the second 0, so the 2 checked below shows that the later
    // record did not overwrite the earlier one.
    file.U32(2).Chunk(Bytes().Str("onHit").U8(2)).Chunk(Bytes().Str("onHit").U8(0));
    WriteFile(ModelPath("Twice"), file.Get());
    AIModel* model = GetModel("Twice");
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->GetVariables().GetCount(), 1u);
    EXPECT_EQ(model->GetVariables().Get(String("n"))->defaultValue.GetType(), AIVariable::kTypeNumber);
    EXPECT_STREQ(model->GetVariables().Get(String("n"))->editorText1.GetBuffer(), "first");
    EXPECT_EQ(model->GetHandlers().GetCount(), 1u);
    EXPECT_EQ(model->GetHandlers().Get(String("onHit"))->flags, 2);
    EXPECT_TRUE(model->GetInitialState().IsEmpty());
    model->Release();
}

TEST_F(AIModelFileTest, HostileFilesFailCleanly) {
    const std::string valid = ModelFile(8);
    // The cuts start at length 8, so the first file, Bad0, is a complete header with nothing
    // behind it. The last cut lacks just one byte.
    std::vector<std::string> files;
    // Every cut of a valid file.
    for (size_t length = 8; length < valid.size(); ++length) files.push_back(valid.substr(0, length));
    // Huge counts: sections, table elements, a record chunk larger than the file.
    files.push_back(Bytes::Header(8).U32(0).U32(0xFFFFFFFF).Get());
    // Version 3 has no file word, so this count stands directly behind the header; in the version
    // 8 files a zero word comes first.
    files.push_back(Bytes::Header(3).U32(0x7FFFFFFF).Get());
    // The table claims 0xFFFFFFFF elements with only 16 bytes behind the count, so the count must
    // be held against the bytes left and not be taken as a size to allocate.
    files.push_back(Bytes::Header(8)
                        .U32(0)
                        .U32(1)
                        .Chunk(Bytes().Str("t").U32(4).Str("").U32(0xFFFFFFFF).Raw(std::string(16, '\0')))
                        .Get());
    // The word written by hand stands where Chunk would put the record's size. Added to a 32-bit
    // position, such a size would wrap round to a small one.
    files.push_back(Bytes::Header(8).U32(0).U32(1).U32(0xFFFFFF00).Str("n").Get());
    // Here the record's own size is right, but the name inside it claims 0xFFFFFFFF bytes, so the
    // length must also be checked against the record.
    files.push_back(Bytes::Header(8).U32(0).U32(1).Chunk(Bytes().U32(0xFFFFFFFF)).Get());
    // Random bytes after a valid header.
    uint32_t seed = 12345;
    for (int i = 0; i < 200; ++i) {
        // The remainder gives versions 0 to 9, twenty files each, so the old layouts and the
        // newer-version path get random bytes as well.
        std::string bytes = Bytes::Header(static_cast<uint8_t>(i % 10)).Get();
        for (int b = 0; b < 64; ++b) {
            // The product wraps modulo 2^32, which is well defined for unsigned values, and the
            // fixed start value gives the same files in each run. The top byte is used because the
            // low bits of such a generator repeat quickly.
            seed = seed * 1103515245u + 12345u;
            bytes += static_cast<char>(seed >> 24);
        }
        files.push_back(bytes);
    }
    int loaded = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string name = "Bad" + std::to_string(i);
        WriteFile(ModelPath(name), files[i]);
        // Both outcomes are accepted for a single file. What matters is that the call returns, and
        // that a model which did load is released.
        if (AIModel* model = GetModel(name.c_str())) {
            ++loaded;
            model->Release();
        }
    }
    // Cut files and huge counts never load; a random tail may happen to form a short model.
    EXPECT_LT(loaded, 200);
    // Bad0 ends where the file word should begin, so the load must report it by name and not
    // merely return null.
    EXPECT_GT(m_log->Count('E', "AIModel file '" + std::string("Bad0") + "' is damaged or truncated"), 0u);
}

TEST_F(AIModelFileTest, ReservedHandlerNames) {
    const char* const expected[] = {
        "onInit", "onEnterFrame", "onMouseMove", "onMouseWheel", "onMouseButtonDown", "onMouseButtonUp",
        "onKeyboardKeyDown", "onKeyboardKeyUp", "onJoypadStickMove", "onJoypadButtonDown", "onJoypadButtonUp",
        "onJoypadMove", "onJoypadIRMove", "onSensorCollision", "onActivate", "onDeactivate", "onUserEnterSession",
        "onUserLeaveSession", "onUserEnterScene", "onUserLeaveScene", "onTouchSequenceBegin",
        "onTouchSequenceChange", "onTouchSequenceEnd", "onApplicationWillQuit"};
    // This assertion ends the test if the count differs; a larger one would make the loop read
    // past the 24 entries of expected.
    ASSERT_EQ(AIModel::kReservedHandlerCount, 24u);
    for (uint32_t i = 0; i < AIModel::kReservedHandlerCount; ++i) {
        EXPECT_STREQ(AIModel::GetReservedHandlerName(i), expected[i]);
        EXPECT_FALSE(AIModel::IsCustomHandlerName(String(expected[i])));
    }
    // Valid indexes run from 0 to 23, so 24 is the first one outside and gives null instead of a
    // name.
    EXPECT_EQ(AIModel::GetReservedHandlerName(24), nullptr);
    // The comparison takes the whole name and its case: "oninit" and "onInit " with a trailing
    // space are both custom, and so is the empty name.
    for (const char* custom : {"", "oninit", "onInit ", "onHit", "OnInit"})
        EXPECT_TRUE(AIModel::IsCustomHandlerName(String(custom))) << custom;
}

TEST_F(AIModelFileTest, ShortNameAndPathFromTheResourceName) {
    // The name is split at its last slash. "A/B/Orc" gives the single path entry "A/B", not two
    // entries, and "Enemies/" leaves an empty short name.
    struct Case {
        const char* name;
        const char* path;  // null: no path
        const char* shortName;
    } cases[] = {{"Orc", nullptr, "Orc"}, {"Enemies/Orc", "Enemies", "Orc"}, {"A/B/Orc", "A/B", "Orc"},
                 {"Enemies/", "Enemies", ""}};
    for (const Case& c : cases) {
        AIModel* model = NewModel(c.name);
        ASSERT_NE(model, nullptr);
        model->SplitResourceName();
        EXPECT_STREQ(model->GetShortName().GetBuffer(), c.shortName) << c.name;
        // A name without a slash must give no path entry at all, not one empty entry. The
        // assertion also protects the index 0 used below.
        ASSERT_EQ(model->GetPath().GetCount(), c.path ? 1u : 0u) << c.name;
        if (c.path) {
            EXPECT_STREQ(model->GetPath()[0].GetBuffer(), c.path);
        }
        model->Release();
    }
}

TEST_F(AIModelFileTest, ReferencedScriptsAndTheModifiedState) {
    AIModel* model = NewModel("Refs");
    Script* shared = NewScript("Refs_Shared", "");
    Script* leave = NewScript("Refs_State_B_onLeave", "");
    Script* handler = NewScript("Refs_Handler_onInit", "");
    ASSERT_TRUE(model && shared && leave && handler);
    model->GetStates().AddEmpty(String("A"));
    model->GetStates().AddEmpty(String("B"));
    // The same script is set in two states, so it is referenced twice but must be listed once when
    // the references are collected.
    model->GetStates().Get(String("A"))->SetOnEnterScript(shared);
    model->GetStates().Get(String("B"))->SetOnEnterScript(shared);
    model->GetStates().Get(String("B"))->SetOnLeaveScript(leave);
    model->GetHandlers().AddEmpty(String("onInit"));
    model->GetHandlers().Get(String("onInit"))->SetScript(handler);
    // Setting the script a handler holds keeps the count as it is.
    model->GetHandlers().Get(String("onInit"))->SetScript(handler);
    // One reference belongs to the test and one to the handler. The count would be 3 if setting
    // the same script again took another.
    EXPECT_EQ(handler->GetRefCount(), 2u);

    Array<ResourceRef, 0> references;
    EXPECT_TRUE(model->SearchReferencedResources(Resource::kAnyType, references, false, false));
    // Four settings refer to three different scripts. They come in the order of the tables: the
    // states first, then the handlers.
    ASSERT_EQ(references.GetCount(), 3u);
    EXPECT_STREQ(references[0].GetName().GetBuffer(), "Refs_Shared");
    EXPECT_STREQ(references[1].GetName().GetBuffer(), "Refs_State_B_onLeave");
    EXPECT_STREQ(references[2].GetName().GetBuffer(), "Refs_Handler_onInit");
    // The result tells whether something of the asked type was found; this model refers to scripts
    // only.
    EXPECT_FALSE(model->SearchReferencedResources(Resource::kAIModel, references, false, false));
    Array<ResourceRef, 0> modified;
    // With the third argument true only modified resources count, and none of the scripts has been
    // changed so far.
    EXPECT_FALSE(model->SearchReferencedResources(Resource::kAnyType, modified, true, false));
    EXPECT_EQ(modified.GetCount(), 0u);

    model->ClearFlags(Resource::kModified);
    EXPECT_FALSE(model->IsModified());
    // The model's own flag was just cleared, so IsModified has to look at the referenced scripts
    // to answer true.
    leave->SetFlags(Resource::kModified);
    EXPECT_TRUE(model->IsModified());

    // A copied table holds references of its own.
    AIModel::StateTable* copy = nullptr;
    ASSERT_TRUE(Memory::Alloc(copy, true, __FILE__, __LINE__, MemoryTag::None));
    copy->Copy(model->GetStates());
    // The five are one held by the test, two by the model's states and two by the copied ones.
    EXPECT_EQ(shared->GetRefCount(), 5u);
    model->Release();
    // Releasing the model gives back its two references, which leaves the test's own and the
    // copy's two.
    EXPECT_EQ(shared->GetRefCount(), 3u);
    Memory::Free(copy, true);
    // Freeing the copy must release what its entries hold, or the count would remain at 3.
    EXPECT_EQ(shared->GetRefCount(), 1u);
    EXPECT_EQ(leave->GetRefCount(), 1u);
    EXPECT_EQ(handler->GetRefCount(), 1u);
    for (Script* script : {shared, leave, handler}) script->Release();
}

// A model and a script are blocks of the engine's own: refused once, each comes once the reserve went.
TEST_F(AIModelFileTest, CreationWhoseBlockTheHeapRefusesOnceMakesTheObject) {
    Resource* model = nullptr;
    Resource* script = nullptr;
    // A failed ASSERT inside the lambda only leaves the lambda. The null checks below are what
    // stop the test before the pointers are used.
    TestSupport::WithHeapRefusal(1, false, [&] { ASSERT_TRUE(AIModel::Create(model)); });
    TestSupport::WithHeapRefusal(1, false, [&] { ASSERT_TRUE(Script::Create(script)); });
    ASSERT_NE(model, nullptr);
    ASSERT_NE(script, nullptr);
    // Count looks for this exact wording, so the spelling has to match the logged message;
    // otherwise the check for zero would pass whatever happened.
    EXPECT_EQ(m_log->Count('W', "Not enougth memory to allocate AIModel"), 0u);
    EXPECT_EQ(m_log->Count('W', "Not enougth memory to allocate script"), 0u);
    model->Release();
    script->Release();
}

// Repeats the file tests' setting with mode 0, in which loading an old file also rewrites it in
// the current layout.
class EditionModelFileTest : public AIModelFileTest {
protected:
    // The base constructors have already run at this point and SetUp has not, so only code that
    // reads m_mode from SetUp onwards sees the new value.
    EditionModelFileTest() { m_mode = 0; }
};

TEST_F(EditionModelFileTest, AnOldFileIsWrittenBackInTheCurrentLayout) {
    // Version 3 has the old sections and handler flags but no file word, so both the merging of
    // base and meta entries and the stored flags go through the rewrite.
    WriteFile(ModelPath("Up"), ModelFile(3));
    AIModel* model = GetModel("Up");
    ASSERT_NE(model, nullptr);
    // The load changed the layout, but the file has been written already, so nothing is left to
    // save.
    EXPECT_FALSE(model->IsModified());
    const std::string saved = ReadFile(ModelPath("Up"));
    ASSERT_GT(saved.size(), 8u);
    EXPECT_EQ(saved.substr(0, 8), Bytes::Header(8).Get());
    // Scripts are moved to the current names by copying, which this platform cannot do: none is left.
    EXPECT_EQ(model->GetFunctions().Get(String("f"))->GetScript(), nullptr);
    model->Release();
    // The second load goes through the version 8 layout. The flags 0x42 and the meta variable "m"
    // must have survived the conversion, not just the first load.
    AIModel* again = GetModel("Up");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->GetHandlers().Get(String("onHit"))->flags, 0x42);
    EXPECT_TRUE(again->GetVariables().Get(String("m"))->defaultValue.GetBooleanValue());
    again->Release();
}

}  // namespace
