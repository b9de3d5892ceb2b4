// The variable and environment XML form: writers and readers.

#include "ClientCore/Messaging/MessageBuilder.h"
#include "ClientCore/Messaging/MessageParser.h"
#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/XML/XMLDoc.h"
#include "EngineCore/HighLevel/XML/XMLNode.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>

using namespace EngineCore;
using ClientCore::MessageBuilder;
using ClientCore::MessageParser;

namespace {

// Checks the text form of script variables and player environments in both directions: the exact
// markup the writers produce and what the readers rebuild from it. Two helpers carry single
// variables, one turning a variable into text through a buffer and the other parsing text and
// reading its root element. The environment tests instead call the builder and parser directly on
// a GamePlayer or Game. Each test runs between a kernel start and shutdown, so engine objects are
// created and released inside the test body.
class VariableXML : public ::testing::Test {
protected:
    void SetUp() override { Kernel::GetInstance()->Init(1); }
    void TearDown() override { Kernel::GetInstance()->Shutdown(); }

    // Builds the string from pointer and size because the writer leaves no terminating NUL in the
    // buffer. An empty name means the n attribute is omitted altogether.
    static std::string Write(const AIVariable& v, const char* name) {
        Buffer out;
        MessageBuilder::Buffer_Write_Variable(v, String(name), &out);
        return std::string(reinterpret_cast<const char*>(out.GetData()), out.GetDataSize());
    }
    // Parses text and reads its root element as a variable.
    static String Read(const char* text, AIVariable& out) {
        XMLDoc doc;
        // EXPECT rather than ASSERT, since gtest's fatal assertions cannot be used in a function
        // that returns a value. No entity table is set on this document, so texts passed here
        // should not depend on the variable entities; the round-trip test below sets one up
        // itself.
        EXPECT_TRUE(doc.CreateFromString(text)) << text;
        return MessageParser::XMLNode_Read_Variable(&out, doc.GetRootElement());
    }
};

// The expected strings are exact, down to the space before the closing bracket and the six
// decimals of a number. For an object only the type is written: the ids 1 and 2 do not appear in
// the text.
TEST_F(VariableXML, WritesEachType) {
    AIVariable number, flag, text, object;
    number.SetNumberValue(2.5f);
    flag.SetBooleanValue(false);
    text.SetStringValue(String("a<b&c"));
    object.SetObjectIDs(1, 2);
    EXPECT_EQ(Write(number, "score"), "<V t=\"1\" n=\"score\" >2.500000</V>");
    EXPECT_EQ(Write(flag, ""), "<V t=\"3\" >false</V>");
    EXPECT_EQ(Write(text, "s"), "<V t=\"2\" n=\"s\" >a&lt;b&amp;c</V>");
    EXPECT_EQ(Write(object, "o"), "<V t=\"5\" n=\"o\" ></V>");
    EXPECT_EQ(Write(AIVariable(), ""), "<V t=\"0\" ></V>");
}

TEST_F(VariableXML, TableRoundTrip) {
    AIVariableArray elements;
    AIVariable one, two;
    one.SetNumberValue(1.0f);
    two.SetNumberValue(2.0f);
    elements.Add(one);
    elements.Add(two);
    AIVariable list;
    list.SetTableValue(&elements);
    // Comparing the text before reading it back tells a writer failure from a reader failure.
    // Elements are written without names and keep their order, which is why index 1 must read back
    // as 2.
    const std::string text = Write(list, "list");
    EXPECT_EQ(text, "<V t=\"4\" n=\"list\" ><V t=\"1\" >1.000000</V><V t=\"1\" >2.000000</V></V>");
    AIVariable back;
    EXPECT_STREQ(Read(text.c_str(), back).GetBuffer(), "list");
    ASSERT_EQ(back.GetType(), AIVariable::kTypeTable);
    ASSERT_EQ(back.GetTableValue()->GetCount(), 2u);
    EXPECT_FLOAT_EQ(back.GetTableValue()->GetAt(1).GetNumberValue(), 2.0f);
}

// Strings and names holding the characters XML reserves, quotes and non-ASCII text come back as they
// were saved; a document written before they were escaped (none of those characters) reads as before.
TEST_F(VariableXML, EnvironmentTextRoundTripsEveryCharacter) {
    struct Case {
        const char* what;
        const char* name;
        const char* value;
    };
    // Each row breaks a different shortcut. A value already holding "&amp;" must have its
    // ampersand escaped again, or it would come back as "&". Raw tabs and newlines in an attribute
    // are turned into spaces by a standard XML reader, and "\r\n" in text into "\n", so white
    // space is tried in both the name and the value.
    const Case cases[] = {
        {"markup", "a<b>", "<V t=\"1\">x</V>"},
        {"ampersands and entities", "R&D", "&amp; &lt; &#65; &"},
        {"quotes", "say \"hi\"", "it's \"quoted\" 'twice'"},
        {"non-ASCII text", "\xC3\xA9t\xC3\xA9", "\xE2\x82\xAC 5 \xE6\x97\xA5\xE6\x9C\xAC"},
        {"a name that closes the tag", "\" >", "</VE>"},
        {"white space at both ends", "\tpad\n", "\t\r\n  two\nlines \t\r\n"},
        {"only white space", "ws", "\n\t\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GamePlayer* player = new GamePlayer;
        AIVariable value;
        value.SetStringValue(String(c.value));
        player->SetEnvironmentVariableValue(String(c.name), value);
        Buffer out;
        // The same name labels the environment and its variable, so one row checks the escaping of
        // both attributes.
        ASSERT_TRUE(MessageBuilder::Buffer_Write_Environment(player, String(c.name), &out));
        // CreateFromString takes a C string, so the terminator has to be added to the buffer
        // before parsing.
        const uint8_t end = 0;
        out.AddData(1, &end);
        // Read as the client reads the documents that carry variables.
        XMLDoc doc;
        // Must be set before CreateFromString, because entities are decoded while the text is
        // parsed.
        doc.GetParseInfo().entityTable = &MessageParser::GetVariableEntities();
        ASSERT_TRUE(doc.CreateFromString(reinterpret_cast<const char*>(out.GetData())));
        const XMLNode* root = doc.GetRootElement();
        ASSERT_NE(root, nullptr);
        EXPECT_STREQ(root->GetAttributeValue("n"), c.name);
        // Exactly one child shows that markup inside the value stayed text: an unescaped "<V"
        // would add an element and an unescaped "</VE>" would end the environment early.
        ASSERT_EQ(root->GetChildCount(), 1u);
        AIVariable back;
        EXPECT_STREQ(MessageParser::XMLNode_Read_Variable(&back, root->GetChildAt(0)).GetBuffer(), c.name);
        ASSERT_EQ(back.GetType(), AIVariable::kTypeString);
        EXPECT_STREQ(back.GetStringValue().GetBuffer(), c.value);
        player->Release();
    }

    AIVariable old;
    EXPECT_STREQ(Read("<V t=\"2\" n=\"hero\" >Ann Lee, 4 + 2 = 6</V>", old).GetBuffer(), "hero");
    EXPECT_STREQ(old.GetStringValue().GetBuffer(), "Ann Lee, 4 + 2 = 6");
}

// A control character that XML 1.0 cannot carry at all is left out, with one line naming the variable:
// the saved document stays one that a strict XML reader takes.
TEST_F(VariableXML, CharactersXMLCannotCarryAreLeftOut) {
    TestSupport::LogCapture log;
    AIVariable value;
    // The literal is split because a hex escape takes every hex digit that follows: "\x01b" would
    // be one character. 0x7F stays in the output, as XML 1.0 allows it.
    value.SetStringValue(String("a\x01" "b\x1F" "c\x7F"));
    const std::string text = Write(value, "bell\x07");
    EXPECT_EQ(text, "<V t=\"2\" n=\"bell\" >abc\x7F</V>");
    // The count covers name and value together: 0x07 from the name, 0x01 and 0x1F from the value.
    // In the log line the name's control character shows as a question mark.
    EXPECT_EQ(log.Count('W', "Variable 'bell?': 3 control characters that XML cannot carry left out"), 1u);
    // The cast matters where char is signed: bytes from 0x80 up would be negative and wrongly
    // count as below 0x20.
    for (const char c : text) EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20) << static_cast<int>(c);
    // Inside a table too, told under the table's name.
    AIVariableArray elements;
    elements.Add(value);
    AIVariable list;
    list.SetTableValue(&elements);
    EXPECT_EQ(Write(list, "list"), "<V t=\"4\" n=\"list\" ><V t=\"2\" >abc\x7F</V></V>");
    EXPECT_EQ(log.Count('W', "Variable 'list': 2 control characters that XML cannot carry left out"), 1u);
}

// Long and short spellings of element and attributes are both read. A type word counts in
// capitals, so "number" gives nil, yet the name is still returned. An object reads back as nil,
// and an element of another tag yields neither value nor name.
TEST_F(VariableXML, ReaderForms) {
    struct Case {
        const char* text;
        uint8_t type;
        const char* name;
    } cases[] = {
        {"<Var type=\"NUMBER\" name=\"x\">3.5</Var>", AIVariable::kTypeNumber, "x"},
        {"<V t=\"1\" n=\"x\">3.5</V>", AIVariable::kTypeNumber, "x"},
        {"<V t=\"number\" n=\"x\">3.5</V>", AIVariable::kTypeNil, "x"},
        {"<V t=\"STRING\">hi</V>", AIVariable::kTypeString, ""},
        {"<V t=\"3\">1</V>", AIVariable::kTypeBoolean, ""},
        {"<V t=\"5\" n=\"o\"/>", AIVariable::kTypeNil, "o"},
        {"<W t=\"1\" n=\"x\">3</W>", AIVariable::kTypeNil, ""},
    };
    for (const Case& c : cases) {
        AIVariable v;
        EXPECT_STREQ(Read(c.text, v).GetBuffer(), c.name) << c.text;
        EXPECT_EQ(v.GetType(), c.type) << c.text;
    }
    AIVariable b;
    Read("<V t=\"3\">1</V>", b);
    EXPECT_TRUE(b.GetBooleanValue());
    // The variable is still true from the read before, so false here proves that the text "yes"
    // overwrote it.
    Read("<V t=\"3\">yes</V>", b);
    EXPECT_FALSE(b.GetBooleanValue());
}

TEST_F(VariableXML, EnvironmentWriteWithFilters) {
    GamePlayer* player = new GamePlayer;
    player->SetID(0x80000001u);
    AIVariable v;
    v.SetNumberValue(1.0f);
    player->SetEnvironmentVariableValue(String("aa"), v);
    player->SetEnvironmentVariableValue(String("ab"), v);
    player->SetEnvironmentVariableValue(String("b"), v);
    // A fresh buffer for each call keeps one filter's output from being appended to another's. A
    // trailing star matches by prefix, a plain filter matches the whole name, and an empty one
    // lets everything through.
    auto write = [&](const char* filter) {
        Buffer out;
        EXPECT_TRUE(MessageBuilder::Buffer_Write_Environment(player, String("env"), String(filter), &out));
        return std::string(reinterpret_cast<const char*>(out.GetData()), out.GetDataSize());
    };
    // The id is written as a signed 32-bit number: 0x80000001 is 2147483649, and less 4294967296
    // that gives -2147483647.
    const std::string head = "<VE i=\"-2147483647\" n=\"env\">";
    EXPECT_EQ(write("a*"), head + "<V t=\"1\" n=\"aa\" >1.000000</V><V t=\"1\" n=\"ab\" >1.000000</V></VE>");
    EXPECT_EQ(write("b"), head + "<V t=\"1\" n=\"b\" >1.000000</V></VE>");
    // The table's order: shorter names first.
    EXPECT_EQ(write(""), head + "<V t=\"1\" n=\"b\" >1.000000</V><V t=\"1\" n=\"aa\" >1.000000</V>"
                                "<V t=\"1\" n=\"ab\" >1.000000</V></VE>");
    Buffer out;
    EXPECT_FALSE(MessageBuilder::Buffer_Write_Environment(nullptr, String("env"), &out));
    EXPECT_FALSE(MessageBuilder::Buffer_Write_Environment(player, String("env"), nullptr));
    player->Release();
}

TEST_F(VariableXML, EnvironmentReadSetsKnownVariablesOnly) {
    Game* game = new Game;
    GamePlayer* player = game->CreatePlayer(0x80000001u, 0, 0);
    ASSERT_NE(player, nullptr);
    // Both variables start as nil, so the 4 found in "score" can only come from the document.
    // "odd" carries type 9, which the reader does not know, and ends up nil.
    player->SetEnvironmentVariableValue(String("score"), AIVariable());
    player->SetEnvironmentVariableValue(String("odd"), AIVariable());
    XMLDoc doc;
    // The id written as a negative number reads back as the same player.
    ASSERT_TRUE(doc.CreateFromString("<VE i=\"-2147483647\" n=\"saved\"><V t=\"1\" n=\"score\">4</V>"
                                     "<V t=\"9\" n=\"odd\">5</V><V t=\"1\" n=\"unknown\">6</V></VE>"));
    EXPECT_TRUE(MessageParser::XMLNode_Read_Environment(doc.GetRootElement(), game));
    EXPECT_STREQ(player->GetEnvironmentName().GetBuffer(), "saved");
    EXPECT_FLOAT_EQ(player->GetEnvironmentVariable(String("score"))->GetNumberValue(), 4.0f);
    EXPECT_EQ(player->GetEnvironmentVariable(String("odd"))->GetType(), AIVariable::kTypeNil);
    // A variable the environment did not hold is stored too (a load empties the environment first).
    ASSERT_NE(player->GetEnvironmentVariable(String("unknown")), nullptr);
    EXPECT_FLOAT_EQ(player->GetEnvironmentVariable(String("unknown"))->GetNumberValue(), 6.0f);

    XMLDoc missing;
    // A well-formed id is not enough: no player 5 exists in this game, so the read returns false,
    // as it does when the id is absent.
    ASSERT_TRUE(missing.CreateFromString("<VE i=\"5\" n=\"x\"/>"));
    EXPECT_FALSE(MessageParser::XMLNode_Read_Environment(missing.GetRootElement(), game));
    XMLDoc noId;
    ASSERT_TRUE(noId.CreateFromString("<VE n=\"x\"/>"));
    EXPECT_FALSE(MessageParser::XMLNode_Read_Environment(noId.GetRootElement(), game));

    AIVariable kept;
    // A number is stored first so that the nil found after the read must be the read's doing.
    kept.SetNumberValue(1.0f);
    player->SetEnvironmentVariableValue(String("__Dummy__"), kept);
    XMLDoc empty;
    // The long attribute names and the unsigned spelling of the id lead to the same player,
    // 2147483649 being 0x80000001.
    ASSERT_TRUE(empty.CreateFromString("<VE userId=\"2147483649\" name=\"e\"/>"));
    EXPECT_TRUE(MessageParser::XMLNode_Read_Environment(empty.GetRootElement(), game));
    EXPECT_EQ(player->GetEnvironmentVariable(String("__Dummy__"))->GetType(), AIVariable::kTypeNil);
    game->Release();
}

}  // namespace
