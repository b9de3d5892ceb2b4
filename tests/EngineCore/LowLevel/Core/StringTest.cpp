/*
 * Pins down the engine's String: what it stores, when it allocates, and how it compares, searches,
 * edits and parses. The stored length counts the closing NUL, so "hello" has 6, while a String
 * made from null or "" has 0 and no block. Many tests save the buffer pointer or the allocator's
 * byte count first, then check that a block was reused, sized exactly or given back. The last two
 * make the allocator refuse requests through a hook, which has to be removed again before other
 * code allocates.
 */
#include "EngineCore/LowLevel/Core/String.h"

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Memory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <thread>

using namespace EngineCore;

namespace {

// Size of the block behind a String (its count word), 0 when it has none.
uint32_t BlockSize(const String& s) { return s.GetStoredLength() ? Memory::GetArrayCount(s.GetBuffer()) : 0; }

// Serves both as the result of a failed search and as the end argument that means up to the end of
// the text.
const uint32_t NF = String::kNotFound;

}  // namespace

TEST(String, NullAndEmptyTextsHaveNoBuffer) {
    const uint32_t before = Memory::GetAllocatedBytes();
    for (const char* text : {static_cast<const char*>(nullptr), ""}) {
        String s(text);
        EXPECT_EQ(s.GetStoredLength(), 0u);
        EXPECT_EQ(s.GetLength(), 0u);
        // Without a block GetBuffer still gives a readable empty text, so callers need no null
        // check.
        EXPECT_STREQ(s.GetBuffer(), "");
        EXPECT_TRUE(s.IsEmpty());
        EXPECT_EQ(Memory::GetAllocatedBytes(), before);
    }
}

// A view of "" points at the caller's NUL and counts it, giving 1 where an empty String has 0.
// Both are empty and equal to "", yet the two Strings differ from each other, because equality
// between Strings looks at the stored length.
TEST(String, ConstStringOfEmptyTextHasStoredLengthOne) {
    const uint32_t before = Memory::GetAllocatedBytes();
    ConstString view("");
    ConstString copy(view);
    for (const ConstString* v : {&view, &copy}) {
        const String& s = *v;
        EXPECT_EQ(s.GetStoredLength(), 1u);
        EXPECT_TRUE(s.IsEmpty());
        EXPECT_TRUE(s == "");
        EXPECT_TRUE(s == nullptr);
        EXPECT_FALSE(s == String());
        EXPECT_TRUE(s != String());
    }
    EXPECT_EQ(ConstString(nullptr).Get().GetStoredLength(), 0u);
    EXPECT_EQ(ConstString(nullptr).Get(), String());
    // Copying a view of "" into a String keeps stored length 1.
    String owned(view.Get());
    EXPECT_EQ(owned.GetStoredLength(), 1u);
    // Even this text of stored length 1 owns a block; Empty has to give it back for the count
    // below to match.
    owned.Empty();
    EXPECT_EQ(Memory::GetAllocatedBytes(), before);
}

TEST(String, ConstStringReadsTheCallersTextWithoutAllocating) {
    const uint32_t before = Memory::GetAllocatedBytes();
    const char text[] = "hello";
    ConstString view(text);
    // The same pointer, not a copy: the caller's text has to outlive the view.
    EXPECT_EQ(view.GetBuffer(), text);
    EXPECT_EQ(view.Get().GetStoredLength(), 6u);
    EXPECT_TRUE(view.Get() == String("hello"));
    EXPECT_EQ(Memory::GetAllocatedBytes(), before);
}

TEST(String, AppendingAllocatesExactBlocks) {
    String s("x");
    const char* block = s.GetBuffer();
    // Six appends that add nothing: an empty literal, stored lengths 0 and 1, a null pointer, a
    // count of 0, and a text whose first byte is NUL. None may touch the block.
    s += "";
    s += String();
    s += ConstString("").Get();
    s.AppendCharacters(3, nullptr);
    s.AppendCharacters(0, "abc");
    s.AppendCharacters(2, "\0bc");
    EXPECT_EQ(s.GetBuffer(), block);
    s += "ab";
    EXPECT_STREQ(s.GetBuffer(), "xab");
    EXPECT_EQ(s.GetStoredLength(), 4u);
    // Three characters and the NUL: appending leaves no spare room, so a further append needs a
    // new block.
    EXPECT_EQ(BlockSize(s), 4u);
    s += 'c';
    s += String("de");
    // Takes two characters of "fgh"; 8 characters and the NUL make the block of 9 checked below.
    s.AppendCharacters(2, "fgh");
    EXPECT_STREQ(s.GetBuffer(), "xabcdefg");
    EXPECT_EQ(BlockSize(s), 9u);
    // The source is the very buffer being outgrown, so it must stay readable until it has been
    // copied.
    s += s;
    EXPECT_STREQ(s.GetBuffer(), "xabcdefgxabcdefg");
    String e;
    e += 'q';
    EXPECT_EQ(e.GetStoredLength(), 2u);
    EXPECT_STREQ((String("a") + 'b' + "cd" + String("e")).GetBuffer(), "abcde");
}

TEST(String, AssignmentReusesABlockOfTheSameLength) {
    const uint32_t before = Memory::GetAllocatedBytes();
    {
        String s("abc");
        const char* block = s.GetBuffer();
        // Both texts have stored length 4, so the bytes are overwritten where they are and
        // pointers into the buffer remain usable.
        s = "xyz";
        EXPECT_EQ(s.GetBuffer(), block);
        s = String("pqr");
        EXPECT_EQ(s.GetBuffer(), block);
        EXPECT_STREQ(s.GetBuffer(), "pqr");
        s = "longer";
        EXPECT_EQ(BlockSize(s), 7u);
        // Source and target overlap and the stored length falls from 7 to 5, so the old block may
        // not go before "nger" has been copied out of it.
        s = s.GetBuffer() + 2;  // a text inside its own block
        EXPECT_STREQ(s.GetBuffer(), "nger");
        s = "";
        EXPECT_EQ(s.GetStoredLength(), 0u);
        s = String("x");
        s = s;
        EXPECT_STREQ(s.GetBuffer(), "x");
    }
    EXPECT_EQ(Memory::GetAllocatedBytes(), before);
}

TEST(String, NumberConstructors) {
    struct Case { uint32_t value; uint8_t base; const char* text; };
    // Bases 1 and 17 lie just outside the range and give an empty String. The 32 binary digits are
    // the longest result and need more than the usual block.
    const Case cases[] = {
        {0, 10, "0"}, {255, 16, "ff"}, {0xFFFFFFFFu, 10, "4294967295"}, {0xDEADBEEFu, 16, "deadbeef"},
        {5, 2, "101"}, {0xFFFFFFFFu, 2, "11111111111111111111111111111111"}, {7, 1, ""}, {7, 17, ""},
    };
    for (const Case& c : cases) {
        String s(c.value, c.base);
        EXPECT_STREQ(s.GetBuffer(), c.text) << c.value << " base " << int(c.base);
        if (!s.IsEmpty()) {
            EXPECT_GE(BlockSize(s), 11u);
        }
    }
    // 11 bytes hold the ten digits of 4294967295 and the NUL; a short number such as 12 gets the
    // same block.
    EXPECT_EQ(BlockSize(String(12u, 10)), 11u);
    String f(1.5f);
    EXPECT_STREQ(f.GetBuffer(), "1.500000");
    EXPECT_EQ(f.GetStoredLength(), 9u);
    // Floats get a fixed block of 30, whatever their length: here 8 characters and the NUL use 9
    // of it. 1e30 would print as 31 digits, a point and 6 decimals, 38 characters in all, so it is
    // cut to the 29 that fit.
    EXPECT_EQ(BlockSize(f), 30u);
    // Too long for 29 characters: cut, never overflowing.
    EXPECT_EQ(String(1e30f).GetLength(), 29u);
}

TEST(String, FormatCutsLongResultsAndEmptiesOnEmpty) {
    String s("x");
    s.Format("%s-%u", "a", 12u);
    EXPECT_STREQ(s.GetBuffer(), "a-12");
    s.Format("%s", "");
    // An empty result leaves stored length 0, as with a String made from "", and not the 1 of a
    // view.
    EXPECT_EQ(s.GetStoredLength(), 0u);
    std::string big(5000, 'z');
    s.Format("%s", big.c_str());
    // 2047 characters and the NUL fill 2048 bytes; the remainder of the 5000 is dropped without an
    // error.
    EXPECT_EQ(s.GetLength(), 2047u);
}

TEST(String, FormatBufferIsPerThread) {
    auto work = [](char tag, bool* ok) {
        String s;
        // The expected text, such as "a17a", is built without Format. With one buffer for both
        // threads, the other's tag or number would sooner or later show up in it.
        for (int i = 0; i < 2000; ++i) {
            s.Format("%c%d%c", tag, i, tag);
            if (s != String(std::string(1, tag).append(std::to_string(i)).append(1, tag).c_str())) *ok = false;
        }
    };
    bool ok1 = true, ok2 = true;
    std::thread a(work, 'a', &ok1), b(work, 'b', &ok2);
    a.join();
    b.join();
    // Read after both joins, so the threads' writes to the flags are finished.
    EXPECT_TRUE(ok1);
    EXPECT_TRUE(ok2);
}

TEST(String, EqualityAndOrder) {
    // CompareFast puts the shorter stored length first and looks at the bytes only when lengths
    // are equal, so "zz" comes before "aaa". Its order suits lookups, not alphabetical lists.
    EXPECT_LT(String("zz").CompareFast(String("aaa")), 0);
    EXPECT_GT(String("aaa").CompareFast(String("zz")), 0);
    EXPECT_EQ(String().CompareFast(String()), 0);
    EXPECT_EQ(String().CompareFast(ConstString("")), -1);
    EXPECT_EQ(ConstString("").Get().CompareFast(ConstString("")), 0);
    EXPECT_EQ(String("abc").CompareFast(String("abd")), -1);
    EXPECT_EQ(String("\xe9").CompareFast(String("a")), 1);  // bytes taken as unsigned
    // Every byte of the stored length counts, a NUL read from a file included.
    String nulB("a"), nulC("a");
    // The stored bytes are a, b, NUL, b and the closing NUL. The two Strings differ only after the
    // inner NUL, where a strcmp would already have called them equal.
    nulB.AppendCharacters(3, "b\0b");
    nulC.AppendCharacters(3, "b\0c");
    EXPECT_EQ(nulB.CompareFast(nulC), -1);
    EXPECT_EQ(nulC.CompareFast(nulB), 1);
    EXPECT_FALSE(nulB == nulC);
    EXPECT_TRUE(nulB == String(nulB));
    // With false, Compare ignores case and goes alphabetically, a prefix coming first: "ab" before
    // "ABC".
    EXPECT_EQ(String("abc").Compare(String("ABD"), false), -1);
    EXPECT_EQ(String("abc").Compare(String("ABC"), false), 0);
    EXPECT_EQ(String("ab").Compare(String("ABC"), false), -1);
    EXPECT_EQ(String("\xe9").Compare(String("a"), false), -1);  // signed: high bytes before ASCII
    EXPECT_LT(String("abc").Compare(String("abd"), true), 0);
    EXPECT_GT(String("b").Compare(String(), true), 0);
    EXPECT_TRUE(String("abc") == "abc");
    EXPECT_FALSE(String("abc") == "ab");
    EXPECT_FALSE(String("abc") == nullptr);
    EXPECT_TRUE(String() == "");
    EXPECT_TRUE(String() == String());
    EXPECT_TRUE(String("a") != String("b"));
}

TEST(String, SameBytesSeesADifferenceAtEveryPositionOfEveryLength) {
    // Lengths across the byte, half-word and word paths; the compared bytes start unaligned.
    char a[40], b[40];
    for (uint32_t length = 0; length <= 33; ++length) {
        // Refilled for each length, because the check past the end leaves a '#' behind in b. The
        // letters repeat a to z, so '#' differs from whatever it replaces. The highest index
        // written is 1 + 33 = 34, inside the 40 bytes.
        for (uint32_t i = 0; i < sizeof a; ++i) a[i] = b[i] = static_cast<char>('a' + i % 26);
        EXPECT_TRUE(SameBytes(a + 1, b + 1, length)) << length;
        for (uint32_t at = 0; at < length; ++at) {
            b[1 + at] = '#';
            EXPECT_FALSE(SameBytes(a + 1, b + 1, length)) << length << " " << at;
            // Undone at once, so that exactly one byte differs in each check.
            b[1 + at] = a[1 + at];
        }
        // Bytes beyond the length do not count.
        b[1 + length] = '#';
        EXPECT_TRUE(SameBytes(a + 1, b + 1, length)) << length;
    }
}

TEST(String, PrefixAndSuffix) {
    EXPECT_TRUE(String().BeginsWith(String()));
    // Stored lengths are 0 and 1 here, so a suffix test on those alone would fail; the characters
    // have to decide.
    EXPECT_TRUE(String().EndsWith(ConstString("")));
    EXPECT_TRUE(String("abc").BeginsWith(ConstString("ab")));
    EXPECT_FALSE(String("abc").BeginsWith(ConstString("abcd")));
    EXPECT_TRUE(String("abc").EndsWith(ConstString("bc")));
    EXPECT_FALSE(String("abc").EndsWith(ConstString("ab")));
}

TEST(String, Searches) {
    // first is what Find should return and last what FindLast should, for the same arguments. The
    // end is exclusive: in "banana" from 2 to 5 the match at 3 covers 3 and 4 and just fits, while
    // the one at 1 lies before the start.
    struct Case { const char* text; const char* what; uint32_t start, end; bool cs, whole; uint32_t first, last; };
    const Case cases[] = {
        {"banana", "an", 0, NF, true, false, 1, 3},
        {"banana", "AN", 0, NF, false, false, 1, 3},
        {"banana", "AN", 0, NF, true, false, NF, NF},
        {"banana", "an", 0, 7, true, false, NF, NF},   // end beyond the characters
        {"banana", "an", 2, 5, true, false, 3, 3},
        {"banana", "an", 4, 5, true, false, NF, NF},   // needle longer than the range
        {"banana", "an", 5, 3, true, false, NF, NF},   // end before start
        {"banana", "", 0, NF, true, false, NF, NF},
        {"banana", nullptr, 0, NF, true, false, NF, NF},
        {"", "a", 0, NF, true, false, NF, NF},
        {"cat concat", "cat", 0, NF, true, true, 0, 0},
        {"cat cats", "cat", 0, 7, true, true, 0, 4},    // right side not checked at the end position
        {"cat cats", "cat", 0, NF, true, true, 0, 0},
        {"xcat", "cat", 1, NF, true, true, NF, NF},     // left side checked before the start
    };
    for (const Case& c : cases) {
        String s(c.text);
        EXPECT_EQ(s.Find(c.what, c.start, c.end, c.cs, c.whole), c.first) << c.text << " / " << (c.what ? c.what : "null");
        EXPECT_EQ(s.FindLast(c.what, c.start, c.end, c.cs, c.whole), c.last) << c.text << " / " << (c.what ? c.what : "null");
    }
    String b("banana");
    EXPECT_EQ(b.FindFirstOf("xyz"), NF);
    EXPECT_EQ(b.FindFirstOf("nx"), 2u);
    // The search starts at 3, past the n at 2, and ignores case, so it reports the n at 4.
    EXPECT_EQ(b.FindFirstOf("N", 3, NF, false), 4u);
    EXPECT_EQ(b.FindFirstOf("b", 0, 0), NF);
    EXPECT_TRUE(b.Contains('n'));
    // The closing NUL is not part of the searched text.
    EXPECT_FALSE(b.Contains('\0'));
    EXPECT_FALSE(String().Contains('a'));
}

TEST(String, Wildcards) {
    // position is where in the text matching starts, and the pattern must use up everything from
    // there to the end. A star may stand for nothing ("a*" matches "a") or must stretch: in
    // "abcbc" it takes "bc" so that the final "bc" can match. An empty text fails even "*", though
    // position 3 of "abc" accepts "***". The long row of a's would take a matcher that retries
    // every split for every star an enormous time.
    struct Case { const char* text; const char* pattern; uint32_t position; bool cs; bool match; };
    const Case cases[] = {
        {"a.xml", "*.xml", 0, true, true},
        {"a.XML", "*.xml", 0, true, false},
        {"a.XML", "*.xml", 0, false, true},
        {"a", "a*", 0, true, true},
        {"", "*", 0, true, false},
        {"abc", "", 0, true, false},
        {"abc", nullptr, 0, true, false},
        {"abc", "abc", 0, true, true},
        {"abc", "ab", 0, true, false},
        {"abc", "abcd", 0, true, false},
        {"abc", "***", 3, true, true},
        {"abc", "*x", 3, true, false},
        {"abc", "c", 2, true, true},
        {"abc", "a*b*c", 0, true, true},
        {"abcbc", "a*bc", 0, true, true},
        {"abcbd", "a*bc", 0, true, false},
        {"mississippi", "m*iss*ppi", 0, true, true},
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "*a*a*a*a*a*a*a*a*a*a*b", 0, true, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(String(c.text).MatchWildcard(c.pattern, c.position, c.cs), c.match)
            << c.text << " ~ " << (c.pattern ? c.pattern : "null") << " @" << c.position;
}

TEST(String, EditingInPlace) {
    String s("abcd");
    const char* block = s.GetBuffer();
    // Removing moves the tail down within the same block, so the stored length shrinks to 3 while
    // the buffer pointer stays valid.
    s.Remove(1, 2);
    EXPECT_STREQ(s.GetBuffer(), "ad");
    EXPECT_EQ(s.GetStoredLength(), 3u);
    EXPECT_EQ(s.GetBuffer(), block);
    s.Remove(1, 5);  // cut at the end
    EXPECT_STREQ(s.GetBuffer(), "a");
    String t("abc");
    t.Insert(ConstString("XY"), 1);
    EXPECT_STREQ(t.GetBuffer(), "aXYbc");
    EXPECT_EQ(BlockSize(t), 6u);
    t.Insert(String(), 0);
    // Position 5 is the end of "aXYbc", so inserting the String into itself there doubles it; the
    // source has to survive the change of block.
    t.Insert(t, 5);
    EXPECT_STREQ(t.GetBuffer(), "aXYbcaXYbc");
    String e;
    e.Insert(ConstString("q"), 0);
    EXPECT_STREQ(e.GetBuffer(), "q");
    EXPECT_STREQ(String("a.b.c").Replace('.', '/').GetBuffer(), "a/b/c");
}

TEST(String, Trimming) {
    String spaces("   ");
    spaces.TrimRight(" ");
    EXPECT_EQ(spaces.GetStoredLength(), 0u);
    String s("  x ");
    // Trimming changes s itself and returns it, which allows chaining; the next line goes on from
    // "x ".
    EXPECT_STREQ(s.TrimLeft(" \t").GetBuffer(), "x ");
    EXPECT_STREQ(s.TrimRight(" ").GetBuffer(), "x");
    // Unlike Remove, trimming that cuts something ends with an exactly sized block: one character
    // and the NUL.
    EXPECT_EQ(BlockSize(s), 2u);
    String tabs("\t\t");
    EXPECT_EQ(tabs.TrimLeft(" \t").GetStoredLength(), 0u);
    String keep("ab");
    const char* block = keep.GetBuffer();
    // No character to cut, a null set and an empty set: nothing changes, so the block is kept.
    keep.TrimLeft("x").TrimRight(nullptr).TrimLeft("");
    EXPECT_EQ(keep.GetBuffer(), block);
}

TEST(String, SubstringsAndPaths) {
    String abc("abc");
    EXPECT_STREQ(abc.Left(2).GetBuffer(), "ab");
    EXPECT_STREQ(abc.Mid(1, 1).GetBuffer(), "b");
    EXPECT_STREQ(abc.Right(2).GetBuffer(), "bc");
    EXPECT_EQ(abc.Left(0).GetStoredLength(), 0u);
    EXPECT_EQ(String().Right(0).GetStoredLength(), 0u);
    // A count past the end is cut to what is there.
    EXPECT_STREQ(abc.Mid(1, 99).GetBuffer(), "bc");

    String path("a/b/c.txt");
    // The first flag drops the closing slash. The second decides what a text without a slash
    // gives: the whole text when false, an empty String when true.
    EXPECT_STREQ(path.GetDirectory(false, false).GetBuffer(), "a/b/");
    EXPECT_STREQ(path.GetDirectory(true, false).GetBuffer(), "a/b");
    EXPECT_STREQ(String("file").GetDirectory(false, false).GetBuffer(), "file");
    EXPECT_EQ(String("file").GetDirectory(false, true).GetStoredLength(), 0u);

    String dir("untouched"), file("untouched");
    EXPECT_TRUE(path.SplitPath(dir, file, false));
    EXPECT_STREQ(dir.GetBuffer(), "a/b/");
    EXPECT_STREQ(file.GetBuffer(), "c.txt");
    // With the flag set the slash is dropped from the directory, so a file at the root gets an
    // empty one.
    EXPECT_TRUE(String("/x").SplitPath(dir, file, true));
    EXPECT_EQ(dir.GetStoredLength(), 0u);
    EXPECT_STREQ(file.GetBuffer(), "x");
    // Refilled because the calls above succeeded; without a slash SplitPath returns false and must
    // write to neither output.
    dir = "untouched";
    file = "untouched";
    EXPECT_FALSE(String("file").SplitPath(dir, file, false));
    EXPECT_STREQ(dir.GetBuffer(), "untouched");
    EXPECT_STREQ(file.GetBuffer(), "untouched");
}

TEST(String, ToFloat) {
    // Parsing is lenient in places: "1.2.3" gives 1 + 0.2 + 0.3 = 1.5, and a trailing sign or bare
    // 'e' is ignored. A sign between digits, a letter or a leading space fails. An exponent too
    // large for 32 bits must end in infinity rather than wrap round.
    struct Case { const char* text; bool ok; float value; };
    const Case cases[] = {
        {"-1.5e2", true, -150.0f}, {"2.5E-1", true, 0.25f}, {"1.2.3", true, 1.5f}, {"42", true, 42.0f},
        {"+3", true, 3.0f},        {"3+", true, 3.0f},       {"-0.5", true, -0.5f}, {"1e", true, 1.0f},
        {"5-3", false, 0.0f},      {"12a", false, 0.0f},     {"", false, 0.0f},     {" 1", false, 0.0f},
        {"1e99999999999", true, INFINITY},
    };
    for (const Case& c : cases) {
        // A marker value: on failure the output has to keep it.
        float v = 123.0f;
        EXPECT_EQ(String(c.text).ToFloat(&v), c.ok) << c.text;
        if (c.ok) EXPECT_FLOAT_EQ(v, c.value) << c.text;
        else EXPECT_EQ(v, 123.0f) << c.text;
    }
    EXPECT_TRUE(String("5-3").ToFloat(nullptr));  // only the characters are checked
    EXPECT_FALSE(String("12a").ToFloat(nullptr));
}

TEST(String, ToBoolean) {
    struct Case { const char* text; bool ok; bool value; };
    const Case cases[] = {{"true", true, true}, {"false", true, false}, {"True", false, false}, {"", false, false},
                          {"true ", false, false}};
    for (const Case& c : cases) {
        // Starting from true, "false" has to write its result, and a rejected text has to leave
        // the value alone.
        bool v = true;
        EXPECT_EQ(String(c.text).ToBoolean(&v), c.ok) << c.text;
        if (c.ok) EXPECT_EQ(v, c.value) << c.text;
        else EXPECT_TRUE(v) << c.text;
    }
    EXPECT_TRUE(String("false").ToBoolean(nullptr));
}

TEST(String, ArrayOfStringsFreesEveryRemovedText) {
    const uint32_t before = Memory::GetAllocatedBytes();
    {
        Array<String> names;
        for (const char* n : {"one", "two", "three", "four", "five"}) names.Add(String(n));
        // Takes out "two" and "three"; their blocks must be freed and "four" moves down to index
        // 1.
        names.RemoveAt(1, 2);
        EXPECT_STREQ(names[1].GetBuffer(), "four");
        Array<String> copy;
        copy = names;
        // Appending the array to itself reads elements while the storage grows: one, four, five
        // becomes six entries, ending in "five" again.
        copy.Append(copy);
        EXPECT_EQ(copy.GetCount(), 6u);
        EXPECT_STREQ(copy[5].GetBuffer(), "five");
    }
    EXPECT_EQ(Memory::GetAllocatedBytes(), before);
}

// A String's blocks are the engine's own: one that the heap refuses once comes once the reserve went, and
// the text is whole. A text whose length outside input sets is copied with TryAssign: refused, the String
// keeps what it held.
namespace {
// Counts requests since the last reset; the caller sets it to 0 before installing the hook, or
// nothing is refused.
uint32_t g_asked = 0;
bool RefuseTheFirst(uint32_t) { return ++g_asked != 1; }
}  // namespace

TEST(String, ABlockTheHeapRefusesOnceStillComesWhole) {
    // Carried from row to row: the appends build on "12" from the number row, so the order of the
    // rows matters.
    String kept("abc");
    const struct {
        const char* what;
        std::function<void()> make;
    } rows[] = {
        {"a copy", [&] { kept = String("xyz"); }},
        {"a number", [&] { kept = String(12u, 10); }},
        {"an append", [&] { kept += "def"; }},
        {"a character", [&] { kept += 'g'; }},
    };
    const char* const texts[] = {"xyz", "12", "12def", "12defg"};
    for (size_t i = 0; i < 4; ++i) {
        // Held anew for each row, since the refusal in the row before used it up.
        Memory::HoldReserve();
        g_asked = 0;
        Memory::SetAllocHook(RefuseTheFirst);
        // The hook is in place just around this call, so the refused request is one that the
        // String operation itself makes.
        rows[i].make();
        Memory::SetAllocHook(nullptr);
        EXPECT_STREQ(kept.GetBuffer(), texts[i]) << rows[i].what;
    }
}

TEST(String, TryAssignThatTheHeapRefusesKeepsTheText) {
    String kept("abc");
    // Created before the refusal, which it must be there to notice.
    const Memory::RefusalWatch watch;
    // Refuses every request, so a retry cannot help either and TryAssign has to report failure.
    Memory::SetAllocHook([](uint32_t) { return false; });
    // 13 is the number of characters, without the NUL.
    EXPECT_FALSE(kept.TryAssign("a longer text", 13));
    Memory::SetAllocHook(nullptr);
    EXPECT_STREQ(kept.GetBuffer(), "abc");
    EXPECT_TRUE(watch.Refused());
    // The failed call left the String usable: the same assignment succeeds once the hook is gone.
    EXPECT_TRUE(kept.TryAssign("a longer text", 13));
    EXPECT_STREQ(kept.GetBuffer(), "a longer text");
}
