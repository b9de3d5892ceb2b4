/*
 * Feeds text to XMLDoc and compares the resulting tree, error state and progress counters with
 * expected values, then tests the character scanners on their own. Read parses into a temporary
 * document and hands it to Dump, which flattens the tree to one line so that a table row can hold
 * a whole expected tree. Nested makes the deep input for the depth limit. The progress and stop
 * tests share g_progressCalls, and the stop test also uses g_stop, so both tests set this state
 * before they parse.
 */
#include "EngineCore/HighLevel/XML/XMLAttr.h"
#include "EngineCore/HighLevel/XML/XMLDoc.h"
#include "EngineCore/HighLevel/XML/XMLText.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

using namespace EngineCore;

namespace {

// The document's tree as a compact text: name[=value]{attr=value,...}(children) and #kinds.
std::string Dump(const XMLNode& node) {
    std::string out = node.GetName().GetBuffer();
    // Kinds other than element and document carry their number, so a comment reads #COMMENT/3 and
    // nodes that share a name but not a kind still give different text.
    if (node.GetKind() != XMLNode::kElement && node.GetKind() != XMLNode::kDocument)
        out += "/" + std::to_string(node.GetKind());
    if (!node.GetValue().IsEmpty()) out += std::string("='") + node.GetValue().GetBuffer() + "'";
    if (node.GetAttributeCount()) {
        out += "{";
        for (uint32_t i = 0; i < node.GetAttributeCount(); ++i) {
            const XMLAttr* a = node.GetAttributeAt(i);
            out += std::string(i ? "," : "") + a->GetName().GetBuffer() + "='" + a->GetValue().GetBuffer() + "'";
        }
        out += "}";
    }
    // Children follow by recursion. The document's own name is empty, so a whole tree starts with
    // a parenthesis: <a><b/>t</a> gives (a='t'(b)).
    if (node.GetChildCount()) {
        out += "(";
        for (uint32_t i = 0; i < node.GetChildCount(); ++i) out += (i ? " " : "") + Dump(*node.GetChildAt(i));
        out += ")";
    }
    return out;
}

// A failed parse gives the error text behind "failed: ", which cannot be mistaken for a tree and
// shows the parser's message in the mismatch.
std::string Read(const char* text, bool* ok = nullptr) {
    XMLDoc doc;
    const bool parsed = doc.CreateFromString(text);
    if (ok) *ok = parsed;
    return parsed ? Dump(doc) : std::string("failed: ") + doc.ErrorDesc();
}

// Opens all the elements and then closes them: Nested(2) is <n><n></n></n>. An opening tag takes
// three characters, which the positions in the error table rely on.
std::string Nested(int levels) {
    std::string text;
    for (int i = 0; i < levels; ++i) text += "<n>";
    for (int i = 0; i < levels; ++i) text += "</n>";
    return text;
}

}  // namespace

TEST(XMLReader, EveryErrorWithItsCodeTextAndPosition) {
    // One level too many: the faulty tag follows kMaxDepth tags of three characters, hence the
    // position 3 * kMaxDepth.
    const std::string deep = Nested(XMLNode::kMaxDepth + 1);
    // The row that ends in <!--c--> cuts Nested down to its opening tags. <a> and kMaxDepth - 1
    // tags <n> fill the allowed levels, so the comment is the node that lies too deep, at 3 + 3 *
    // (kMaxDepth - 1).
    struct Case {
        std::string text;
        // Zero marks input that is rejected without an error being recorded: the call returns
        // false, but Error() is false too and the message is the default one.
        uint32_t code;
        const char* message;
        // Offset into text. The parser reports a pointer into the caller's characters, so the
        // check adds this to the same c_str() that was parsed; rows with code 0 skip it.
        size_t position;
    } const cases[] = {
        {"<a/x>", 2, "Element must be closed.", 3},
        {"<a>text", 2, " not closed ", 3},
        {"<a><b/>text", 2, "it must be closed ", 7},
        {"<a></a", 2, "not closed ", 5},
        {"<a></b>", 3, "not wel-formed.", 7},
        {"<a></b >", 3, "not wel-formed.", 7},
        {"<a x>", 4, "attribute has error ", 3},
        {deep, 5, "elements nested too deep", 3 * XMLNode::kMaxDepth},
        {"<a>" + Nested(XMLNode::kMaxDepth - 1).substr(0, 3 * (XMLNode::kMaxDepth - 1)) + "<!--c-->", 5,
         "elements nested too deep", 3 * XMLNode::kMaxDepth},
        // Failures without a message.
        {"no tag at all", 0, "no error occurs", 0},
        {"<a", 0, "no error occurs", 0},
        {"<a x='1", 0, "no error occurs", 0},
        {"<a x=1", 0, "no error occurs", 0},
        {"<a><b ", 0, "no error occurs", 0},
        {"<a></", 0, "no error occurs", 0},
        {"<!-- open", 0, "no error occurs", 0},
        {"<a><!-- open", 0, "no error occurs", 0},
        {"<a><![CDATA[ open", 0, "no error occurs", 0},
        {"<!DOCTYPE open", 0, "no error occurs", 0},
        {"<?xml open", 0, "no error occurs", 0},
        {"<?xml?><!-- prolog only -->", 0, "no error occurs", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        // A new document for each row, because a recorded error stays and would hide the next one.
        XMLDoc doc;
        EXPECT_FALSE(doc.CreateFromString(c.text.c_str()));
        EXPECT_TRUE(doc.IsEmpty());
        EXPECT_EQ(doc.Error(), c.code != 0);
        EXPECT_EQ(doc.GetParseInfo().errorCode, c.code);
        EXPECT_STREQ(doc.ErrorDesc(), c.message);
        if (c.code) {
            EXPECT_EQ(doc.GetParseInfo().errorPosition, c.text.c_str() + c.position);
        }
    }
}

TEST(XMLReader, TheFirstErrorStaysUntilClearError) {
    XMLDoc doc;
    EXPECT_FALSE(doc.CreateFromString("<a/x>"));
    // On its own this input gives code 4, but the error already recorded wins.
    EXPECT_FALSE(doc.CreateFromString("<a x>"));
    EXPECT_STREQ(doc.ErrorDesc(), "Element must be closed.");
    EXPECT_EQ(doc.GetParseInfo().errorCode, 2u);

    // A later successful parse keeps it, and the document refuses to be written.
    EXPECT_TRUE(doc.CreateFromString("<ok/>"));
    EXPECT_TRUE(doc.Error());
    String out("untouched");
    EXPECT_FALSE(doc.ToString(out));
    EXPECT_STREQ(out.GetBuffer(), "untouched");
    doc.Empty();
    EXPECT_TRUE(doc.Error());

    doc.ClearError();
    EXPECT_FALSE(doc.Error());
    EXPECT_EQ(doc.GetParseInfo().errorCode, 0u);
    EXPECT_STREQ(doc.ErrorDesc(), "no error occurs");
    EXPECT_FALSE(doc.CreateFromString("<a x>"));
    EXPECT_STREQ(doc.ErrorDesc(), "attribute has error ");
    EXPECT_EQ(doc.GetParseInfo().errorCode, 4u);

    // Null or empty text changes nothing, the tree included.
    doc.ClearError();
    ASSERT_TRUE(doc.CreateFromString("<keep/>"));
    EXPECT_FALSE(doc.CreateFromString(nullptr));
    EXPECT_FALSE(doc.CreateFromString(""));
    EXPECT_EQ(Dump(doc), "(keep)");

    // An attribute fault inside a processing instruction is recorded, yet the parse goes on.
    doc.ClearError();
    // The call returns true although an error is recorded, so the result and Error() have to be
    // looked at separately.
    EXPECT_TRUE(doc.CreateFromString("<?xml version?><a/>"));
    EXPECT_STREQ(doc.ErrorDesc(), "attribute has error ");
    EXPECT_NE(doc.GetRootElement(), nullptr);
}

// Text before a child gives the element a value, and a node with a value takes no children, so
// <a>t<b/></a> loses b. In <a><b/>t</a> the child is there first and both stay.
TEST(XMLReader, HowTextLandsInTheTree) {
    // A processing instruction inside an element lands in the document ahead of the unfinished
    // root. Reading ends with the first root, so <a/><b/> keeps only a, though a comment directly
    // behind the root is still taken.
    const struct {
        // Entities are decoded once: &amp;lt; becomes &lt; and is not decoded again, while &#65;
        // and &nbsp; stay as written. An unquoted value takes in the slash, so <a x=1/> still
        // needs its end tag.
        const char* text;
        const char* tree;
    } cases[] = {
        {"junk<a/>", "(a)"},
        {"<a>  </a>", "(a)"},
        {"<a>t<b/></a>", "(a='t')"},
        {"<a><b/>t</a>", "(a='t'(b))"},
        {"<a>\r\n\tx y \r\n</a>", "(a='x y ')"},
        {"<a><![CDATA[\t<q>\n]]></a>", "(a(#CDATA/4='<q>'))"},
        {"<!doctype html><a/>", "(#DOCTYPE/5=' html' a)"},
        {"<![cdata[x]]><a/>", "(#CDATA/4='x' a)"},
        {"<a><?pi x='1'?><b/></a>", "(pi/2{x='1'} a(b))"},
        {"<a><b/> <?pi?> </a>", "(pi/2 a(b))"},
        {"<a/><b/>", "(a)"},
        {"<?xml version=\"1.0\"?>\n<!-- c -->\n<a/>\n<!--after-->", "(xml/2{version='1.0'} #COMMENT/3=' c ' a #COMMENT/3='after')"},
        {"<a><!--x--><b/><!--y--></a>", "(a(#COMMENT/3='x' b #COMMENT/3='y'))"},
        {"<a x />", "(a{x=''})"},
        {"<a x=1/></a>", "(a{x='1/'})"},
        {"<a\tx = \"1\"\ny='2'/>", "(a{x='1',y='2'})"},
        {"<a x=\"it's\" y='say \"hi\"'/>", "(a{x='it's',y='say \"hi\"'})"},
        {"<a x=\"q\\\"r\"/>", "(a{x='q\\\"r'})"},
        {"<a>x\\<y</a>", "(a='x\\<y')"},
        {"<a x='&lt;&amp;&gt;&quot;&apos;'>&amp;lt;&#65;&nbsp;</a>", "(a='&lt;&#65;&nbsp;'{x='<&>\"''})"},
        {"<a><b>1</b><b>2</b></a>", "(a(b='1' b='2'))"},
        {"<a ></a >", "(a)"},
        {"<a><!--c--></a><b/>", "(a(#COMMENT/3='c'))"},
    };
    for (const auto& c : cases) {
        bool ok = false;
        EXPECT_EQ(Read(c.text, &ok), c.tree) << c.text;
        EXPECT_TRUE(ok) << c.text;
    }
}

TEST(XMLReader, OptionsChangeTheReading) {
    XMLDoc doc;
    // Without this option only tabs and line ends are cut from the ends of a text; with it spaces
    // go as well, here the one behind "x y" and those around 1.
    doc.GetParseInfo().trimSpaces = true;
    ASSERT_TRUE(doc.CreateFromString("<a x='  1 '>\r\n\tx y \r\n</a>"));
    EXPECT_EQ(Dump(doc), "(a='x y'{x='1'})");

    // The options belong to the document and hold from one parse to the next, so trimSpaces has to
    // be put back, and decodeEntities stays off for the rest of the test.
    doc.GetParseInfo().trimSpaces = false;
    doc.GetParseInfo().decodeEntities = false;
    ASSERT_TRUE(doc.CreateFromString("<a>&amp;</a>"));
    EXPECT_EQ(Dump(doc), "(a='&amp;')");

    doc.GetParseInfo().lenientEndTags = true;
    // Without lenientEndTags the same text is error code 3.
    ASSERT_TRUE(doc.CreateFromString("<a></b>"));
    EXPECT_EQ(Dump(doc), "(a)");
    ASSERT_TRUE(doc.CreateFromString("<a><c></b>t</c></a>"));
    // Text after a skipped end tag is passed over by the next item.
    EXPECT_EQ(Dump(doc), "(a(c))");
    EXPECT_FALSE(doc.Error());
}

TEST(XMLReader, ParseWithItsOwnInfo) {
    XMLDoc doc;
    ParseInfo info;
    // With an info of its own, Parse records the fault there and leaves the document's error state
    // alone.
    EXPECT_EQ(doc.Parse("<a/x>", &info), nullptr);
    EXPECT_TRUE(info.hasError);
    EXPECT_STREQ(info.errorText.GetBuffer(), "Element must be closed.");
    EXPECT_FALSE(doc.Error());

    const char* text = "<a/>  <b/>";
    doc.Empty();
    // Four characters of <a/> and two spaces make 6; <b/> is left for the caller.
    EXPECT_EQ(doc.Parse(text, &info), text + 6);  // after the root and the white space behind it
}

TEST(XMLReader, NestingUpToTheLimitIsRead) {
    const std::string text = Nested(XMLNode::kMaxDepth);
    XMLDoc doc;
    ASSERT_TRUE(doc.CreateFromString(text.c_str()));
    uint32_t depth = 0;
    // Follows the first child down from the document, which is not counted itself: a lone <a/>
    // would give 1.
    for (const XMLNode* n = &doc; n->GetChildCount(); n = n->GetChildAt(0)) ++depth;
    EXPECT_EQ(depth, XMLNode::kMaxDepth);
}

namespace {
int g_progressCalls = 0;
void CountProgress() { ++g_progressCalls; }
}  // namespace

TEST(XMLReader, ReportsProgress) {
    XMLDoc doc;
    doc.SetProgressCallback(CountProgress);
    const char* text = "<a><b/><c/></a>";
    g_progressCalls = 0;
    ASSERT_TRUE(doc.CreateFromString(text));
    EXPECT_GE(g_progressCalls, 2);
    // Both sizes count characters: 3 + 4 + 4 + 4 for <a>, <b/>, <c/> and </a>.
    EXPECT_EQ(doc.GetTotalSize(), 15u);
    EXPECT_EQ(doc.GetDone(), 15u);
}

namespace {
// Raised here from the progress callback, on the parsing thread itself, so the parse stops at the
// same place in each run.
std::atomic<bool> g_stop{false};
void StopAtTheThirdStep() {
    if (++g_progressCalls == 3) g_stop = true;
}
}  // namespace

// Another thread may end a long parse: the reader stops at the next element, as after an error.
TEST(XMLReader, AParseEndsAtTheNextElementOnceItsStopFlagIsRaised) {
    std::string text = "<a>";
    for (int i = 0; i < 1000; ++i) text += "<b/>";
    text += "</a>";
    XMLDoc doc;
    doc.GetParseInfo().stop = &g_stop;
    doc.SetProgressCallback(StopAtTheThirdStep);
    g_stop = false;
    g_progressCalls = 0;
    EXPECT_FALSE(doc.CreateFromString(text.c_str()));
    // The flag raised in the third report ends the parse before a fourth, although the text holds
    // 1001 elements.
    EXPECT_EQ(g_progressCalls, 3);
    EXPECT_STREQ(doc.ErrorDesc(), "parse stopped");
    EXPECT_TRUE(doc.IsEmpty());

    doc.ClearError();
    doc.SetProgressCallback(nullptr);
    // The document still points to the flag, so a flag left raised would end this parse too.
    g_stop = false;
    ASSERT_TRUE(doc.CreateFromString(text.c_str()));
    EXPECT_EQ(doc.GetRootElement()->GetChildCount(), 1000u);
}

// A scanner returns a pointer into the text it was given, at the terminating zero if nothing is
// found. The last argument of XMLFindChar and XMLFindText is the escape character, 0 for none.
TEST(XMLText, Scanners) {
    // The characters are ab\<c<d. Without an escape the < at 3 is found; with the backslash as
    // escape that one is passed over and the < at 5 is found.
    const char* t = "ab\\<c<d";
    EXPECT_EQ(XMLFindChar(t, '<', 0), t + 3);
    EXPECT_EQ(XMLFindChar(t, '<', '\\'), t + 5);
    // The text ends in the escape character; the scan must stop at the terminating zero, index 2,
    // and not step over it.
    const char* e = "x\\";
    EXPECT_EQ(XMLFindChar(e, '<', '\\'), e + 2);
    EXPECT_EQ(XMLFindChar(nullptr, '<', 0), nullptr);
    EXPECT_EQ(XMLSkipWhitespace(nullptr), nullptr);
    const char* ws = " \t\r\n\v\fx";
    EXPECT_EQ(XMLSkipWhitespace(ws), ws + 6);
    const char* any = "abc def";
    EXPECT_EQ(XMLFindAnyOf(any, " ="), any + 3);
    EXPECT_EQ(*XMLFindAnyOf("abc", " ="), '\0');

    // Case-insensitive; an escape is passed over, both before and inside a match.
    const char* c = "x -- \\-->";
    EXPECT_EQ(XMLFindText(c, "-->", 3, 0), c + 6);
    EXPECT_EQ(XMLFindText(c, "-->", 3, '\\'), c + 6);
    const char* inside = "-\\->";
    EXPECT_EQ(XMLFindText(inside, "-->", 3, '\\'), inside);
    EXPECT_EQ(*XMLFindText(inside, "-->", 3, 0), '\0');
    const char* upper = "<!DocType x>";
    EXPECT_EQ(XMLFindText(upper, "doctype", 7, 0), upper + 2);
    EXPECT_EQ(XMLCompare(upper, "<!doctype", 9), 0);
    // The text ends after five of the nine characters to compare, which counts as different.
    EXPECT_NE(XMLCompare("<!doc", "<!doctype", 9), 0);
    EXPECT_NE(XMLCompare(nullptr, "<", 1), 0);

    String out("old");
    // Twelve characters. The false form strips tabs and line ends only and leaves the outer
    // spaces; the true form strips those too.
    const char* r = "\t\r\n  x y  \n\t";
    XMLCopyRange(r, r + 12, out, false);
    EXPECT_STREQ(out.GetBuffer(), "  x y  ");
    XMLCopyRange(r, r + 12, out, true);
    EXPECT_STREQ(out.GetBuffer(), "x y");
    // This range is two spaces: a text of spaces only comes out empty even without trimming, just
    // as <a>  </a> has no value.
    XMLCopyRange(r + 3, r + 5, out, false);
    EXPECT_EQ(out.GetStoredLength(), 0u);
    XMLCopyRange(r + 5, r + 3, out, false);
    EXPECT_EQ(out.GetStoredLength(), 0u);
}
