#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/HighLevel/AI/Handle.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "support/ScriptPackageFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace EngineCore;

namespace {

struct Case {
    const char* expression;
    const char* expected;  // ScriptValue::Describe of the first result
};

// A call and its results as Results describes them, or null where the call fails.
struct CallCase {
    const char* call;
    const char* results;
};

class StringPackage : public TestSupport::ScriptPackageFixture {
protected:
    void ExpectAll(const std::vector<Case>& cases) {
        for (const Case& c : cases) EXPECT_EQ(Value(c.expression).Describe(), c.expected) << c.expression;
    }
    // Each call gives its results, or fails with a message holding failure.
    void ExpectResultsOrFailure(const std::vector<CallCase>& cases, const char* failure) {
        for (const CallCase& c : cases) {
            if (c.results) {
                EXPECT_EQ(Results(c.call), c.results) << c.call;
                continue;
            }
            EXPECT_FALSE(Run(c.call)) << c.call;
            EXPECT_NE(lastError.find(failure), std::string::npos) << c.call << ": " << lastError;
        }
    }
};

TEST_F(StringPackage, TestsAndMeasures) {
    ExpectAll({
        {"string.isEmpty(nil)", "true"},
        {"string.isEmpty('')", "true"},
        {"string.isEmpty('0')", "false"},
        {"string.isEmpty(0)", "false"},
        {"string.getLength('abc')", "3"},
        {"string.getLength(nil)", "0"},
        {"string.getLength('ab\\0cd')", "2"},  // texts stop at their first NUL
        {"string.getLength(12.5)", "4"},
        {"string.crc32('')", "0"},
        {"string.crc32(nil)", "0"},
        {"string.crc32('123456789')", "3421780262"},  // 0xCBF43926, unsigned
        {"string.md5(nil) == string.md5('')", "true"},
        {"string.md5('abc')", "'900150983cd24fb0d6963f7d28e17f72'"},
        {"string.compare('a', 'a')", "0"},
        {"string.compare('a', 'b') < 0", "true"},
        {"string.compare('b', 'a') > 0", "true"},
        {"string.compare(nil, 'a')", "0"},
    });
}

TEST_F(StringPackage, SearchesAndReplaces) {
    ExpectAll({
        {"string.contains('hello', 'ell')", "true"},
        {"string.contains('hello', 'hello world')", "false"},
        {"string.contains('hello', nil)", "true"},
        {"string.contains('hello', 'hello')", "true"},
        {"string.contains('hello', 'world')", "false"},
        {"string.contains('hello', '')", "true"},
        {"string.contains(nil, '')", "false"},
        {"string.replace('foo boo', 'o', '0')", "'f00 b00'"},
        {"string.replace('abc', '', 'X')", "'abc'"},
        {"string.replace('xab', 'ab', 'X')", "'xX'"},
        // A match that begins inside a failed attempt is not found: the system keeps that.
        {"string.replace('aab', 'ab', 'X')", "'aab'"},
        {"string.replace('abab', 'ab', nil)", "''"},
        {"string.replace('aXbXc', 'X', 'long')", "'alongblongc'"},
        {"string.replace('ab', 'abc', 'X')", "'ab'"},  // the text ends inside the attempt
        {"string.replace(nil, 'a', 'b')", "''"},
    });
}

TEST_F(StringPackage, ConvertsNumbersAndCutsSubStrings) {
    ExpectAll({
        {"string.toNumber('0x1F')", "31"},
        {"string.toNumber('0X1F')", "nil"},  // only a lower-case x reads as hexadecimal
        {"string.toNumber('0xFFFFFFFFFF')", "4294967295"},
        {"string.toNumber('0xFFFFFFFF')", "4294967295"},
        {"string.toNumber('12.5')", "12.5"},
        {"string.toNumber('1e3')", "1000"},
        {"string.toNumber('0.1')", "0.10000000149011612"},
        {"string.toNumber('-2')", "-2"},
        {"string.toNumber('12abc')", "nil"},
        {"string.toNumber('')", "nil"},
        {"string.toNumber(nil)", "nil"},
        {"string.getSubString('abcdef', 1, 3)", "'bcd'"},
        {"string.getSubString('abcdef', -2, 5)", "'ef'"},
        {"string.getSubString('abcdef', 4, 10)", "'ef'"},
        {"string.getSubString('abcdef', 0, 0)", "''"},
        {"string.getSubString('abc', -1, 1)", "'c'"},
        {"string.getSubString('abc', -10, 2)", "'ab'"},
        {"string.getSubString('abc', 5, 2)", "''"},
        {"string.getSubString('abc', 1.9, 1.9)", "'b'"},
        {"string.getSubString('abc', 0, -1)", "''"},
        {"string.getSubString(nil, 0, 3)", "''"},
        {"string.getSubString('abc', 0/0, 1/0)", "'abc'"},
    });
}

TEST_F(StringPackage, ReversesAndEscapes) {
    ExpectAll({
        {"string.reverse('abc')", "'cba'"},
        {"string.reverse(nil)", "''"},
        {"string.reverse('')", "''"},
        {"string.encodeURL('a b&c')", "'a%20b%26c'"},
        {"string.decodeURL('a%20b%26c')", "'a b&c'"},
        {"string.decodeURL('a+b')", "'a+b'"},
        {"string.decodeURL('%2f')", "'%2f'"},
        {"string.decodeURL('%2525')", "'%25'"},
        {"string.encodeURL(nil)", "''"},
        {"string.encodeHTML('<a>')", "'&#60;a&#62;'"},
        {"string.decodeHTML('&#60;a&#62;')", "'<a>'"},
    });
    // Texts longer than any fixed buffer are reversed whole.
    const std::string text(5000, 'a');
    ASSERT_TRUE(Run("long = string.rep('a', 4999) .. 'b'"));
    EXPECT_EQ(Text("string.reverse(long)"), "b" + text.substr(1));
}

TEST_F(StringPackage, LuaLibraryEntriesWorkWithoutAStringMetatable) {
    ExpectAll({
        {"string.format('%d-%s', 3, 'x')", "'3-x'"},
        {"string.upper('abc')", "'ABC'"},
        {"string.lower('ABC')", "'abc'"},
        {"string.len('abc')", "3"},
        {"string.sub('abcdef', 2, 3)", "'bc'"},
        {"string.char(65, 66)", "'AB'"},
        {"string.rep('ab', 2)", "'abab'"},
        {"string.byte('A')", "65"},
        {"type(string.dump(function() end))", "'string'"},
        {"string.find('hello', 'l')", "3"},
        {"string.gsub('hello', 'l', 'L')", "'heLLo'"},
        {"getmetatable('x')", "nil"},
    });
    ASSERT_TRUE(Run("n = 0 for w in string.gfind('a b c', '%a') do n = n + 1 end"));
    EXPECT_EQ(Number("n"), 3.0);
    // Strings have no metatable in the game's state, so method calls on them fail.
    EXPECT_FALSE(Run("return ('x'):upper()"));
}

TEST_F(StringPackage, LuaLibraryEntriesKeepLua50sBehaviour) {
    EXPECT_EQ(Results("string.gsub('a-b-c', '%w', function(c) if c ~= 'b' then return c .. c end end)"),
              "'aa--cc',3");  // 5.1 would keep the b
    EXPECT_EQ(Results("string.gsub('x=1', '%d', function() return false end)"), "'x=',1");
    EXPECT_EQ(Results("string.gsub('ab', '%w', function() return {} end)"), "'',2");
    EXPECT_EQ(Results("string.gsub('ab', '%w', function(c) return 7 end)"), "'77',2");
    EXPECT_EQ(Results("string.gsub('abc', '(b)', '<%1>')"), "'a<b>c',1");
    EXPECT_EQ(Results("string.byte('ABC', 1, 3)"), "65");  // one code: 5.0 has no end position
    EXPECT_EQ(Results("string.byte('ABC', 9)"), "");
    EXPECT_FALSE(Run("string.gsub('ab', 'a', { a = 'x' })"));
    EXPECT_NE(lastError.find("string or function expected"), std::string::npos) << lastError;
}

// Where Lua 5.0 reads an int (rep's count, char's codes, gsub's limit, format's %c, %d and %i), a number past
// the int range, an infinity or NaN is INT_MIN, as its C cast gives on a PC; %o, %u, %x and %X take 32 bits.
// The positions of sub, byte and find were 64-bit longs there, as in 5.1. (Lua 5.1 wraps ints modulo 2^32
// and formats 64 bits.) Each row is what Lua 5.0 printed.
TEST_F(StringPackage, IntegerArgumentsPastTheIntRangeConvertAsLua50DoesOnAPC) {
    const struct { const char* call; const char* results; } cases[] = {
        {"string.len(string.rep('ab', 4294967298))", "0"},
        {"string.rep('x', -4294967294)", "''"},
        {"string.rep('x', 0/0)", "''"},
        {"string.rep('x', 1/0)", "''"},
        {"string.rep('ab', 2.9)", "'abab'"},
        {"string.rep('ab', '2')", "'abab'"},
        {"string.char(65.7, '66', 67)", "'ABC'"},
        {"string.gsub('aaa', 'a', 'b', 4294967297)", "'aaa',0"},
        {"string.gsub('aaa', 'a', 'b', 2.5)", "'bba',2"},
        {"string.gsub('aaa', 'a', 'b', -1)", "'aaa',0"},
        {"string.format('%d', 2^40)", "'-2147483648'"},
        {"string.format('%d %i', 4294967301, -1e300)", "'-2147483648 -2147483648'"},
        {"string.format('%d', 0/0)", "'-2147483648'"},
        {"string.format('%5.3d|%+d|%d', 2^31, 1e10, -2147483648.5)", "'-2147483648|-2147483648|-2147483648'"},
        {"string.format('%d|%d|%d', 2147483647.9, 2147483648, -2147483649)", "'2147483647|-2147483648|-2147483648'"},
        {"string.format('%u|%u|%u', 2^63 - 1024, -2^63 + 1024, 2^32 - 0.5)", "'4294966272|1024|4294967295'"},
        {"string.format('%x %X %o %u', 2^32 + 5, -1, 1e20, -2.5)", "'5 FFFFFFFF 0 4294967294'"},
        {"string.format('%x %x %x %x %x', 2^63, -2^63, 0/0, 2^31, -1/0)", "'0 0 0 80000000 0'"},
        {"string.format('%5.2x|%o', 4294967297, -8)", "'   01|37777777770'"},
        {"string.format('%c%c|%-4c|', 4294967361, 321, 4294967362)", "'A||'"},
        {"string.format('%s %d %q %d', 4294967297, 4294967297, 'a', '4294967297')",
         "'4294967297 -2147483648 \"a\" -2147483648'"},
        {"string.byte('abc', 4294967298)", ""},
        {"string.byte('abc', -4294967295)", ""},
        {"string.byte('abc', 1e300)", ""},
        {"string.sub('hello', 4294967298)", "''"},
        {"string.sub('hello', 2, 4294967298)", "'ello'"},
        {"string.sub('hello', -4294967296, 2)", "'he'"},
        {"string.sub('hello', 0/0, 1/0)", "''"},
        {"string.find('hello', 'l', 4294967298)", "nil"},
        {"string.find('hello', 'l', -4294967298)", "3,3"},
        {"string.find('hello', 'l', 0/0)", "3,3"},
    };
    for (const auto& c : cases) EXPECT_EQ(Results(c.call), c.results) << c.call;
    const struct { const char* call; const char* message; } refused[] = {
        {"string.char(4294967361)", "bad argument #1 to 'char' (invalid value)"},
        {"string.char(65, 4294967362, 67)", "bad argument #2 to 'char' (invalid value)"},
        {"string.char(0/0)", "bad argument #1 to 'char' (invalid value)"},
    };
    for (const auto& c : refused) {
        EXPECT_FALSE(Run(c.call)) << c.call;
        EXPECT_NE(lastError.find(c.message), std::string::npos) << c.call << ": " << lastError;
    }
}

// Lua 5.1 makes 1e10 copies 1,410,065,408 (modulo 2^32) and builds them, over a gigabyte; Lua 5.0 makes no
// copy at once. Blocks past 16 MB are refused here, so building them fails instead of taking the machine.
bool RefuseLargeBlocks(uint32_t size) { return size <= (16u << 20); }

TEST_F(StringPackage, RepOfACountPastTheIntRangeBuildsNothing) {
    Memory::SetAllocHook(RefuseLargeBlocks);
    const std::string repeated = Results("string.rep('x', 1e10)");
    Memory::SetAllocHook(nullptr);
    EXPECT_EQ(repeated, "''");
}

TEST_F(StringPackage, QuotedFormatLeavesACarriageReturnAsItIs) {
    ExpectAll({
        {R"(string.format('%q', 'a\rb') == '"a\rb"')", "true"},
        {R"(string.format('%q', 'a\0b\n"\\') == '"a\\000b\\\n\\"\\\\"')", "true"},
        {R"(string.format('%d %q %5.1f %%q %-3q|', 7, 'x', 2.25, 'y') == '7 "x"   2.2 %q "y"|')", "true"},
        {R"(string.format('%q', 12) == '"12"')", "true"},
        {R"(string.format('q=%s', 'v'))", "'q=v'"},
        {R"(string.format('Equip %d', 3))", "'Equip 3'"},
        {R"(string.format('%%q %d', 3))", "'%q 3'"},
        {R"(string.format('%%%q', 'x') == '%"x"')", "true"},
        // Lua 5.0 takes flags given again, as the C library does (5.1 refuses six or more).
        {R"(string.format('%------q|%------5d|%-+ #0-+ #0 5d', 'x', 7, 7) == '"x"|7    |+7   ')", "true"},
    });
    // Only a %q item takes the quoting path, whose working copy costs memory on every call: texts that
    // merely hold a q (or "%%q") format as 5.1 formats them, allocating nothing once the result exists.
    for (const char* format : {"'Equip %d', 3", "'%%q %d', 3", "'q'"}) {
        const std::string loop = "local f = string.format collectgarbage('stop') local before = collectgarbage('count') "
                                 "for i = 1, 1000 do f(" + std::string(format) + ") end "
                                 "local grown = collectgarbage('count') - before collectgarbage('restart') return grown";
        EXPECT_LT(Number("(function() " + loop + " end)()"), 1.0) << format;
    }
    // What 5.1's format refuses stays refused, and so does an item too long for 5.0's.
    const struct { const char* call; const char* message; } refused[] = {
        {"string.format('%q')", "bad argument #2 to 'format' (no value)"},
        {"string.format('%q', {})", "bad argument #2 to 'format' (string expected, got table)"},
        {"string.format('%123q', 'x')", "invalid format (width or precision too long)"},
        {"string.format('%-------------------q', 'x')", "invalid format (too long)"},
        {"string.format('%------123d', 7)", "invalid format (width or precision too long)"},
        {"string.format('%q%y', 'x', 1)", "invalid option '%y' to 'format'"},
    };
    for (const auto& c : refused) {
        EXPECT_FALSE(Run(c.call)) << c.call;
        EXPECT_NE(lastError.find(c.message), std::string::npos) << c.call << ": " << lastError;
    }
}

TEST_F(StringPackage, GsubNamingACaptureThePatternLacksFailsOnceItReplaces) {
    ExpectResultsOrFailure({
        {"string.gsub('hello', '(l)(l)', '%2%1')", "'hello',1"},
        {"string.gsub('a.b', '%.', '%1')", nullptr},
        {"string.gsub('a]b', '[]]', '%1')", nullptr},
        {"string.gsub('a(b', '[^(]', '%1')", nullptr},
        {"string.gsub('ab', '%f[%w]%w', '%0')", nullptr},
        {"string.gsub('ab', '%f[(]', '%1')", "'ab',0"},
        {"string.gsub('ab', 'a', 5)", "'5b',1"},
        {"string.gsub('ab', 'a', '%%1')", "'%1b',1"},
        {"string.gsub('ab', '', '%1', 0)", "'ab',0"},
        {"string.gsub('ab(', 'b\\0(', '%1')", nullptr},  // the pattern ends at its zero byte
    }, "invalid capture index");
}

// A ')' that closes no capture is an error once the matcher reaches it, whatever the replacement is: the
// pattern's characters before it must match first.
TEST_F(StringPackage, GsubMeetingACloseOfNoCaptureFails) {
    ExpectResultsOrFailure({
        {"string.gsub('x)', 'x)', function(m) return '<' .. m .. '>' end)", nullptr},
        {"string.gsub('', ')', function(m) return '<' .. m .. '>' end)", nullptr},
        {"string.gsub('ax)', 'x)', function(m) return '<' .. m .. '>' end)", nullptr},
        {"string.gsub('abc', 'x)', function(m) return '<' .. m .. '>' end)", "'abc',0"},
        {"string.gsub('x)', 'x)', function(m) return '<' .. m .. '>' end, 0)", "'x)',0"},
        {"string.gsub('x)', 'x)', 'y')", nullptr},
        {"string.gsub('', ')', 'y')", nullptr},
        {"string.gsub('abc', 'x)', 'y')", "'abc',0"},
        {"string.find('x)', 'x)')", "1,2"},
    }, "invalid pattern capture");
}

// A match nests at most 5,000 pattern items deep (a matched `?` item nests the rest of the pattern, and so does
// every repetition and capture): one within the bound matches as in Lua 5.0, a deeper one fails with an error
// the script can catch, in find, gsub and gfind alike, where Lua 5.0 ran out of C stack and crashed.
TEST_F(StringPackage, APatternNestedPastTheBoundFailsWithAnErrorTheScriptCanCatch) {
    ExpectResultsOrFailure({
        {"string.find(string.rep('a', 4999), string.rep('a?', 4999))", "1,4999"},
        {"select(2, string.gsub(string.rep('a', 4999), string.rep('a?', 4999), 'x'))", "2"},  // and the empty end
        {"string.find('', string.rep('a?', 100000))", "1,0"},  // nothing matched, nothing nested
        {"string.find(string.rep('a', 5000), string.rep('a?', 5000))", nullptr},
        {"string.find(string.rep('a', 1000000), string.rep('a?', 1000000))", nullptr},
        {"string.gsub(string.rep('a', 5000), string.rep('a*', 5000), 'x')", nullptr},
        {"string.gfind(string.rep('a', 5000), string.rep('a-', 5000) .. 'b')()", nullptr},
    }, "pattern too complex");
    // The message gives the place of the call, as every error of the string functions.
    EXPECT_NE(Text("select(2, pcall(function() return string.find(string.rep('a', 6000), string.rep('a?', 6000)) end))")
                  .find(":1: pattern too complex"),
              std::string::npos);
    // A malformed pattern fails once the matcher reaches the fault, with Lua 5.1's message.
    ExpectResultsOrFailure({{"string.find('b', 'a%')", "nil"}, {"string.find('a', 'a%')", nullptr}},
                           "malformed pattern (ends with '%')");
}

// rep builds its result in one block or fails at once: past the longest string a game's state holds (32 MiB),
// with Lua's memory error, which the script can catch.
TEST_F(StringPackage, RepPastTheLongestStringFailsAtOnce) {
    ExpectResultsOrFailure({
        {"string.len(string.rep('abc', 11000000))", "33000000"},
        {"string.rep('abc', 3) .. string.rep('', 2000000000)", "'abcabcabc'"},
        {"string.rep('abc', 12000000)", nullptr},
        {"string.rep(string.rep('x', 1000), 2000000000)", nullptr},
    }, "not enough memory");
}

TEST_F(StringPackage, ExplodeAppendsTheNonEmptyPieces) {
    AIVariable table;
    AIVariable hashtable;
    table.SetType(AIVariable::kTypeTable);
    hashtable.SetType(AIVariable::kTypeHashTable);
    SetHandle("t", Handle::kAITable, table.GetTableValue());
    SetHandle("wrong", Handle::kAIHashTable, hashtable.GetHashTableValue());
    ASSERT_TRUE(Run("table.add(t, 'kept')"));
    ExpectAll({
        {"string.explode('a,,b,c', t, ',')", "true"},
        {"string.explode(',x,', t, ',')", "true"},
        {"string.explode('1::2', t, '::')", "true"},
        {"string.explode('abc', t, ',')", "false"},
        {"string.explode('', t, ',')", "false"},
        {"string.explode('a,b', t, '')", "false"},
        {"string.explode('a,b', t, nil)", "false"},
        {"string.explode('a,b', wrong, ',')", "false"},
        {"string.explode('a,b', 1, ',')", "false"},
    });
    std::string pieces;
    for (uint32_t i = 0; i < table.GetTableValue()->GetCount(); ++i)
        pieces += std::string(i ? "|" : "") + table.GetTableValue()->GetAt(i).GetStringValue().GetBuffer();
    EXPECT_EQ(pieces, "kept|a|b|c|x|1|2");
    table.SetType(AIVariable::kTypeNil);
    hashtable.SetType(AIVariable::kTypeNil);
}

}  // namespace
