/*
 * Checks HTML and URL encoding and decoding of single-byte text, in which bytes from 0x80 up stand
 * for characters of their own. Small wrappers turn std::string into the engine's String and back,
 * so results compare by content. Two tables, the encoded bytes and the named references, drive the
 * exhaustive tests; hand-picked cases then pin down spaces, ampersands, case and cut-off escapes.
 * A last test runs repeatable pseudo-random texts through both round trips.
 */
#include "EngineCore/LowLevel/Core/String.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace EngineCore;

namespace {

// These four wrappers pass c_str(), so a text ends at its first NUL. The result is copied into a
// std::string before the temporary String that owns the buffer is destroyed.
std::string EncodeHTML(const std::string& s) { return String(s.c_str()).EncodeHTML().GetBuffer(); }
std::string DecodeHTML(const std::string& s) { return String(s.c_str()).DecodeHTML().GetBuffer(); }
std::string EncodeURL(const std::string& s) { return String(s.c_str()).EncodeURL().GetBuffer(); }
std::string DecodeURL(const std::string& s) { return String(s.c_str()).DecodeURL().GetBuffer(); }

// A text and what a conversion makes of it.
struct TextCase {
    const char* in;
    const char* out;
};

std::string Byte(unsigned c) { return std::string(1, static_cast<char>(c)); }

// The bytes that HTML encoding replaces, with the code of their numeric reference.
std::vector<std::pair<unsigned, unsigned>> EncodedBytes() {
    // The bytes listed singly are the ASCII ones and the two whose code differs from the byte,
    // such as 0x80 with 8364. In the ranges below, byte and code are equal. That makes 5 + 71 = 76
    // entries, the count the first test asserts.
    std::vector<std::pair<unsigned, unsigned>> bytes = {{0x22, 34}, {0x3C, 60}, {0x3E, 62}, {0x80, 8364}, {0x96, 8211}};
    const unsigned ranges[][2] = {{0xA1, 0xA3}, {0xA5, 0xA5}, {0xA7, 0xA7}, {0xA9, 0xA9}, {0xAB, 0xAB},
                                  {0xAE, 0xAE}, {0xB1, 0xB1}, {0xB5, 0xB7}, {0xBB, 0xBB}, {0xBF, 0xCF},
                                  {0xD1, 0xD6}, {0xD8, 0xDC}, {0xDF, 0xEF}, {0xF1, 0xFC}, {0xFF, 0xFF}};
    for (const auto& r : ranges)
        for (unsigned c = r[0]; c <= r[1]; ++c) bytes.push_back({c, c});
    return bytes;
}

// The named references by byte.
const struct {
    // Holds the 76 encoded bytes plus two that the encoder's list lacks: 0x26 for amp and 0x20 for
    // nbsp, which decodes to a plain space and not to 0xA0.
    unsigned byte;
    const char* name;
} kNames[] = {
    {0x20, "nbsp"},   {0x22, "quot"},   {0x26, "amp"},    {0x3C, "lt"},     {0x3E, "gt"},     {0x80, "euro"},
    {0x96, "mdash"},  {0xA1, "iexcl"},  {0xA2, "cent"},   {0xA3, "pound"},  {0xA5, "yen"},    {0xA7, "sect"},
    {0xA9, "copy"},   {0xAB, "laquo"},  {0xAE, "reg"},    {0xB1, "plusmn"}, {0xB5, "micro"},  {0xB6, "para"},
    {0xB7, "middot"}, {0xBB, "raquo"},  {0xBF, "iquest"}, {0xC0, "Agrave"}, {0xC1, "Aacute"}, {0xC2, "Acirc"},
    {0xC3, "Atilde"}, {0xC4, "Auml"},   {0xC5, "Aring"},  {0xC6, "AElig"},  {0xC7, "Ccedil"}, {0xC8, "Egrave"},
    {0xC9, "Eacute"}, {0xCA, "Ecirc"},  {0xCB, "Euml"},   {0xCC, "Igrave"}, {0xCD, "Iacute"}, {0xCE, "Icirc"},
    {0xCF, "Iuml"},   {0xD1, "Ntilde"}, {0xD2, "Ograve"}, {0xD3, "Oacute"}, {0xD4, "Ocirc"},  {0xD5, "Otilde"},
    {0xD6, "Ouml"},   {0xD8, "Oslash"}, {0xD9, "Ugrave"}, {0xDA, "Uacute"}, {0xDB, "Ucirc"},  {0xDC, "Uuml"},
    {0xDF, "szlig"},  {0xE0, "agrave"}, {0xE1, "aacute"}, {0xE2, "acirc"},  {0xE3, "atilde"}, {0xE4, "auml"},
    {0xE5, "aring"},  {0xE6, "aelig"},  {0xE7, "ccedil"}, {0xE8, "egrave"}, {0xE9, "eacute"}, {0xEA, "ecirc"},
    {0xEB, "euml"},   {0xEC, "igrave"}, {0xED, "iacute"}, {0xEE, "icirc"},  {0xEF, "iuml"},   {0xF1, "ntilde"},
    {0xF2, "ograve"}, {0xF3, "oacute"}, {0xF4, "ocirc"},  {0xF5, "otilde"}, {0xF6, "ouml"},   {0xF7, "divide"},
    {0xF8, "oslash"}, {0xF9, "ugrave"}, {0xFA, "uacute"}, {0xFB, "ucirc"},  {0xFC, "uuml"},   {0xFF, "yuml"},
};

}  // namespace

TEST(StringEncodings, EveryHTMLByteEncodesAndDecodesBack) {
    const auto bytes = EncodedBytes();
    ASSERT_EQ(bytes.size(), 76u);
    for (const auto& b : bytes) {
        const std::string reference = "&#" + std::to_string(b.second) + ";";
        EXPECT_EQ(EncodeHTML(Byte(b.first)), reference) << b.first;
        EXPECT_EQ(DecodeHTML(reference), Byte(b.first)) << reference;
        // Neighbours on both sides show that the reference is replaced where it stands and that
        // the text after it is kept.
        EXPECT_EQ(DecodeHTML(EncodeHTML("x" + Byte(b.first) + "y")), "x" + Byte(b.first) + "y");
    }
}

TEST(StringEncodings, EveryDecodingEntryGivesItsByte) {
    // 77 numeric references (the encoded bytes and the ampersand) and 78 names.
    std::vector<std::pair<std::string, unsigned>> entries;
    for (const auto& b : EncodedBytes()) entries.push_back({"&#" + std::to_string(b.second) + ";", b.first});
    entries.push_back({"&#38;", '&'});
    for (const auto& n : kNames) entries.push_back({std::string("&") + n.name + ";", n.byte});
    // 76 encoded bytes + 1 ampersand + 78 names = 155; a row lost from either table stops the test
    // here.
    ASSERT_EQ(entries.size(), 155u);
    for (const auto& e : entries) {
        EXPECT_EQ(DecodeHTML(e.first), Byte(e.second)) << e.first;
        // The same reference again, now away from the start and end of the text; the bare angle
        // brackets must pass through the decoder untouched.
        EXPECT_EQ(DecodeHTML("<" + e.first + ">"), "<" + Byte(e.second) + ">") << e.first;
    }
}

TEST(StringEncodings, HTMLCases) {
    // In a run of spaces every second one becomes &#160;, so four give plain, reference, plain,
    // reference. An ampersand is replaced when '#' follows it, which keeps a literal "&#" from
    // reading as a reference later; the one in "b & c" stays. Bytes outside the table, such as
    // 0xA0 and 0xD7, pass unchanged.
    const TextCase encodeCases[] = {
        {"a<b & c", "a&#60;b & c"},
        {"caf\xE9", "caf&#233;"},
        {"\x80", "&#8364;"},
        {"a  b", "a &#160;b"},
        {"a   b", "a &#160; b"},
        {"a    b", "a &#160; &#160;b"},
        {" x", " x"},
        {"&#", "&#38;#"},
        {"\xA0\xA4\xD7\xF0\xFD\xFE\x81\x9F'&;#=", "\xA0\xA4\xD7\xF0\xFD\xFE\x81\x9F'&;#="},
        {"", ""},
    };
    for (const auto& c : encodeCases) EXPECT_EQ(EncodeHTML(c.in), c.out) << c.in;

    // Decoding is a single pass: "&amp;lt;" gives "&lt;" and is not read again. Names are
    // case-sensitive and numbers must match digit for digit, so "&LT;" and "&#038;" stay. "&#160;"
    // stays too, although the encoder writes it for spaces. In "&#2330;" the match is "&#233", the
    // following '0' is swallowed as its terminator, and the ';' is left over.
    const TextCase decodeCases[] = {
        {"&lt;p&gt; is a tag", "<p> is a tag"},
        {"caf&eacute;!!!!", "caf\xE9!!!!"},
        {"x&nbsp;yz", "x yz"},
        {"&#160;", "&#160;"},
        {"&amp;lt;", "&lt;"},
        {"&amp;amp;", "&amp;"},
        {"& no semicolon in reach ;", "& no semicolon in reach ;"},
        {"&xyz;", "&xyz;"},
        {"&LT;", "&LT;"},
        {"&#038;", "&#038;"},
        // A reference that ends the text is decoded: the ';' window stops at the end.
        {"a&lt;", "a<"},
        {"&gt;", ">"},
        {"&", "&"},
        {"x&;", "x&;"},
        // The character after a name is its terminator, whatever it is; only Icirc needs the ';'.
        {"&lt!;", "<;"},
        {"&eacute!!;", "&eacute!!;"},
        {"&#2330;", "\xE9;"},
        {"&Icirc!;", "&Icirc!;"},
        {"&Icirc;", "\xCE"},
        {"", ""},
    };
    for (const auto& c : decodeCases) EXPECT_EQ(DecodeHTML(c.in), c.out) << c.in;

    // Named references come back as numeric ones.
    EXPECT_EQ(EncodeHTML(DecodeHTML("caf&eacute; &euro;")), "caf&#233; &#8364;");
}

TEST(StringEncodings, URLCases) {
    // Paired by index with escapes below: 15 characters, the array's closing NUL not being one of
    // the loop's.
    const char characters[] = " &?{}|\\/^~[]`%+";
    const char* escapes[] = {"%20", "%26", "%3F", "%7B", "%7D", "%7C", "%5C", "%2F",
                             "%5E", "%7E", "%5B", "%5D", "%60", "%25", "%2B"};
    for (int i = 0; i < 15; ++i) {
        EXPECT_EQ(EncodeURL(Byte(static_cast<unsigned char>(characters[i]))), escapes[i]);
        EXPECT_EQ(DecodeURL(std::string("x") + escapes[i] + "y"), "x" + Byte(static_cast<unsigned char>(characters[i])) + "y");
    }
    const struct {
        const char* in;
        const char* out;
        // Picks the direction: true runs in through EncodeURL, false through DecodeURL. The
        // decoding rows show that lower-case hex ("%2f"), escapes of characters the encoder leaves
        // alone ("%41") and cut-off escapes ("%2") stay as they are, and that "%2520" is undone
        // just once, to "%20".
        bool encode;
    } cases[] = {
        {"a b/c", "a%20b%2Fc", true},
        {"100%", "100%25", true},
        {"\xE9\x80#=:", "\xE9\x80#=:", true},
        {"", "", true},
        {"a%20b", "a b", false},
        {"a%2fb", "a%2fb", false},
        {"%2520", "%20", false},
        {"%41%3D", "%41%3D", false},
        {"ab%2", "ab%2", false},
        {"ab%", "ab%", false},
        {"%20", " ", false},
        {"", "", false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.encode ? EncodeURL(c.in) : DecodeURL(c.in), c.out) << c.in;
}

TEST(StringEncodings, RandomTextsSurviveARoundTrip) {
    // URL escapes always undo; HTML ones too for texts without '&' and spaces (whose encodings are one-way).
    uint32_t seed = 99;
    for (int n = 0; n < 500; ++n) {
        std::string text, htmlText;
        // Lengths cycle from 0 to 22, so empty texts come up again and again.
        const int length = n % 23;
        for (int i = 0; i < length; ++i) {
            seed = seed * 1664525u + 1013904223u;
            // The top byte of the seed is mapped to 1..255 (both 0 and 255 give 1). A NUL is never
            // produced, as it would cut the text short in the wrappers.
            const char c = static_cast<char>(1 + (seed >> 24) % 255);
            text += c;
            // With '&' kept, a text that happened to hold "&lt;" would pass the encoder unchanged
            // and come back as "<"; with spaces kept, a double one would come back as "&#160;".
            if (c != '&' && c != ' ') htmlText += c;
        }
        ASSERT_EQ(DecodeURL(EncodeURL(text)), text);
        ASSERT_EQ(DecodeHTML(EncodeHTML(htmlText)), htmlText);
        DecodeHTML(text);  // any text decodes without harm
    }
}
