/*
 * Checks the text that documents, elements and attributes are written as, first byte for byte on
 * small inputs and then by round trips. Rewrite parses a text and passes the document to Text,
 * which writes it. The round trips compare two written texts: a tree is written, read back and
 * written again, and both results must match. Grow builds the random trees from PlainText and
 * Name, which keep to characters that the reader gives back unchanged.
 */
#include "EngineCore/HighLevel/XML/XMLAttr.h"
#include "EngineCore/HighLevel/XML/XMLDoc.h"
#include "EngineCore/LowLevel/Core/Buffer.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

using namespace EngineCore;

namespace {

// The document's text with the default layout; "refused" when ToString says no.
std::string Text(const XMLDoc& doc) {
    String out;
    // A document with a recorded error is not written, so "refused" in a mismatch points to a
    // failed parse before it.
    if (!doc.ToString(out)) return "refused";
    return out.GetBuffer();
}

std::string Rewrite(const char* text) {
    XMLDoc doc;
    if (!doc.CreateFromString(text)) return std::string("failed: ") + doc.ErrorDesc();
    return Text(doc);
}

}  // namespace

TEST(XMLWriter, ExactBytes) {
    const struct {
        // The second row is the output of the first and must come out unchanged. An end tag gets
        // its own line only behind children, so <a>t</a> stays on one line.
        const char* in;
        const char* out;
    } cases[] = {
        {"<a><b/></a>", "\r\n\r\n<a>\r\n\t<b/>\r\n</a>"},
        {"\r\n\r\n<a>\r\n\t<b/>\r\n</a>", "\r\n\r\n<a>\r\n\t<b/>\r\n</a>"},
        {"<a>  </a>", "\r\n\r\n<a/>"},
        {"<a x />", "\r\n\r\n<a x=\"\" />"},
        {"<a x='1' y=\"2\">t</a>", "\r\n\r\n<a x=\"1\" y=\"2\" >t</a>"},
        {"<a><b/>t</a>", "\r\n\r\n<a>\r\n\t<b/>t\r\n</a>"},
        {"<a><b><c/></b></a>", "\r\n\r\n<a>\r\n\t<b>\r\n\t\t<c/>\r\n\t</b>\r\n</a>"},
        {"<a x='&lt;&amp;'>&quot;&apos;&gt;</a>", "\r\n\r\n<a x=\"&lt;&amp;\" >&quot;&apos;&gt;</a>"},
        {"<!doctype html><a/>", "\r\n\r\n<!DOCTYPE html>\r\n<a/>"},
        {"<?xml version='1.0'?><a><!--<&>--><![CDATA[<&>]]></a>",
         "\r\n\r\n<?xml version=\"1.0\" ?>\r\n<a>\r\n\t<!--<&>-->\r\n\t<![CDATA[<&>]]>\r\n</a>"},
        {"<a><?pi?></a>", "\r\n\r\n<?pi?>\r\n<a/>"},
    };
    for (const auto& c : cases) EXPECT_EQ(Rewrite(c.in), c.out) << c.in;
}

TEST(XMLWriter, OptionsAndSingleNodes) {
    XMLDoc doc;
    ASSERT_TRUE(doc.CreateFromString("<a x='&amp;'><b>&lt;</b></a>"));
    const XMLNode* a = doc.GetRootElement();

    DisplayOptions options;
    options.indent = false;
    options.quote = '\'';
    EXPECT_STREQ(a->Write(&options).GetBuffer(), "<a x='&amp;' ><b>&lt;</b></a>");
    options.encodeEntities = false;
    EXPECT_STREQ(a->Write(&options).GetBuffer(), "<a x='&' ><b><</b></a>");
    // Null is not the same as default options: it writes without indentation and without encoding,
    // while a default DisplayOptions does both.
    EXPECT_STREQ(a->Write(nullptr).GetBuffer(), "<a x=\"&\" ><b><</b></a>");

    // Depth is raised and lowered and left as found; a non-zero start indents the whole text.
    DisplayOptions indented;
    indented.depth = 1;
    EXPECT_STREQ(a->Write(&indented).GetBuffer(), "\r\n\t<a x=\"&amp;\" >\r\n\t\t<b>&lt;</b>\r\n\t</a>");
    EXPECT_EQ(indented.depth, 1u);
    const std::string first = Text(doc);
    EXPECT_EQ(Text(doc), first);

    // Attributes alone.
    XMLAttr* attr = a->GetAttributeAt(0);
    EXPECT_STREQ(attr->Write(&options).GetBuffer(), "x='&' ");
    // The attribute can be changed even though it came from a const element, so this edits doc
    // itself, and the texts compared below are written from the edited tree.
    attr->GetValue() = "";
    // An empty value gets double quotes although the options ask for single ones.
    EXPECT_STREQ(attr->Write(&options).GetBuffer(), "x=\"\" ");
    attr->GetName() = "";
    EXPECT_EQ(attr->Write(&options).GetStoredLength(), 0u);

    Buffer buffer;
    // Two bytes put in beforehand show that WriteToBuffer appends, and the size check shows that
    // it adds no terminating zero.
    ASSERT_TRUE(buffer.AddData(2, "<<"));
    ASSERT_TRUE(doc.WriteToBuffer(buffer));
    const std::string text = Text(doc);
    ASSERT_EQ(buffer.GetDataSize(), 2 + text.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.GetData()) + 2, text.size()), text);

    doc.ClearError();
    EXPECT_FALSE(doc.CreateFromString("<a/x>"));
    EXPECT_FALSE(doc.WriteToBuffer(buffer));
    EXPECT_EQ(buffer.GetDataSize(), 2 + text.size());
}

namespace {

// Texts that read back as they are written: no tab, CR or LF at the ends, not spaces only, no backslash.
std::string PlainText(std::mt19937& rng, bool allowEmpty) {
    static const char kChars[] = "abcXYZ019 _-.,;:!?&<>\"'=/#\t";
    std::string s;
    const size_t n = rng() % 12 + (allowEmpty ? 0 : 1);
    for (size_t i = 0; i < n; ++i) s += kChars[rng() % (sizeof(kChars) - 1)];
    // A leading space is replaced too, so that the text cannot consist of spaces only, which would
    // be read back as empty. A trailing space may stay, since the reader keeps it.
    if (!s.empty() && (s.front() == '\t' || s.front() == ' ')) s.front() = 'q';
    if (!s.empty() && s.back() == '\t') s.back() = 'q';
    return s;
}

std::string Name(std::mt19937& rng) {
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABC_0123456789.-:";
    // The first character is a letter or underscore, because an XML name may not start with a
    // digit, a dot or a hyphen.
    std::string s(1, "abcxyz_"[rng() % 7]);
    for (size_t n = rng() % 8; n; --n) s += kChars[rng() % (sizeof(kChars) - 1)];
    return s;
}

// Builds a random subtree; mixed is set when a node gets both children and text (which Copy does not keep).
void Grow(XMLNode* node, std::mt19937& rng, int depth, bool& mixed) {
    for (uint32_t n = rng() % 4; n; --n) {
        // Drawn in its own statement so that the value comes before the name in the random
        // sequence; between two arguments of one call the order is unspecified.
        const std::string value = PlainText(rng, true);
        node->AddAttribute(Name(rng).c_str(), value.c_str());
    }
    if (depth > 0) {
        for (uint32_t n = rng() % 4; n; --n) Grow(node->AppendChild(Name(rng).c_str(), nullptr), rng, depth - 1, mixed);
    }
    // The value has to come after the children: set earlier, it would make AppendChild return
    // null, and Grow would use that as a node.
    if (rng() % 2) {
        node->GetValue() = PlainText(rng, false).c_str();
        if (node->GetChildCount()) mixed = true;
    }
}

}  // namespace

TEST(XMLWriter, GeneratedTreesRoundTripByteForByte) {
    // The fixed seed lets a failing round be found again by its number.
    std::mt19937 rng(31337);
    for (int round = 0; round < 150; ++round) {
        XMLDoc doc;
        bool mixed = false;
        Grow(doc.AppendChild(Name(rng).c_str(), nullptr), rng, static_cast<int>(rng() % 6), mixed);
        const std::string first = Text(doc);

        XMLDoc back;
        ASSERT_TRUE(back.CreateFromString(first.c_str())) << first;
        ASSERT_EQ(Text(back), first) << "round " << round;

        if (!mixed) {
            XMLDoc copy;
            copy.Copy(&back);
            ASSERT_EQ(Text(copy), first) << "round " << round;
        }
    }
}

TEST(XMLWriter, TheDeepestTreeRoundTrips) {
    XMLDoc doc;
    XMLNode* node = &doc;
    for (uint32_t level = 1; level <= XMLNode::kMaxDepth; ++level) {
        node = node->AppendChild("n", nullptr);
        node->AddAttribute("level", String(level, 10).GetBuffer());
    }
    node->GetValue() = "bottom";
    // Added to the parent of the bottom node, so it lies at kMaxDepth too, the deepest place that
    // the reader accepts for a comment.
    XMLNode* comment = node->GetParent()->AppendChild("#COMMENT", "at the deepest level");
    ASSERT_NE(comment, nullptr);
    comment->SetKind(XMLNode::kComment);
    const std::string text = Text(doc);
    XMLDoc back;
    ASSERT_TRUE(back.CreateFromString(text.c_str())) << back.ErrorDesc();
    EXPECT_EQ(Text(back), text);
}
