// The Lua 5.0 loader on its own: every damaged chunk refused with its reason, every prefix of a chunk
// refused, the same program giving the same translation whatever the chunk's layout, every translation
// loading on Lua 5.1, code that the compiled test programs do not have (limits changed through an
// upvalue, jumps into a loop, constants past the direct reach of 5.1's operands), and the large compiled
// programs: what they print, and what their translation allocates.

#include "EngineCore/External/LUA/LUA50Translator.h"

#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "support/FileTesting.h"
#include "support/LUA50Testing.h"

#include <gtest/gtest.h>

#include <lua5.1/lauxlib.h>
#include <lua5.1/lua.h>
#include <lua5.1/lualib.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace EngineCore;
using namespace TestSupport;

namespace {

std::string ReadFile(const std::string& path) {
    const std::vector<uint8_t> bytes = FileTesting::ReadBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

struct Result {
    bool translated;
    std::string chunk;   // the 5.1 chunk
    std::string reason;
};

Result Translate(const std::string& bytes) {
    Buffer out;
    String reason;
    const bool translated = LUA50Translator::Translate(reinterpret_cast<const uint8_t*>(bytes.data()),
                                                       static_cast<uint32_t>(bytes.size()), out, reason);
    return {translated, std::string(reinterpret_cast<const char*>(out.GetData()), out.GetDataSize()),
            reason.GetBuffer()};
}

// Runs a translation in a plain Lua 5.1 state with the base library; what it returned (tostring of each
// value, tab-separated), or "error: " and the message.
std::string RunInLua51(const std::string& chunk) {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    std::string result;
    if (LUA50Translator::Load(L, chunk.data(), chunk.size(), "=chunk") != 0 || lua_pcall(L, 0, LUA_MULTRET, 0) != 0) {
        result = std::string("error: ") + lua_tostring(L, -1);
    } else {
        for (int i = 1; i <= lua_gettop(L); ++i) {
            lua_checkstack(L, 2);  // past the few slots a C caller has, where a function returned many values
            lua_getglobal(L, "tostring");
            lua_pushvalue(L, i);
            lua_call(L, 1, 1);
            result += (i > 1 ? "\t" : "") + std::string(lua_tostring(L, -1));
            lua_pop(L, 1);
        }
    }
    lua_close(L);
    return result;
}

// Runs a translation in a Lua 5.1 state with the standard libraries, its print writing into LUA50Printed();
// what it printed, then "error: " and the message when it failed.
std::string PrintInLua51(const std::string& chunk) {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    lua_register(L, "print", LUA50Print);
    LUA50Printed().clear();
    if (LUA50Translator::Load(L, chunk.data(), chunk.size(), "=chunk") != 0 || lua_pcall(L, 0, 0, 0) != 0)
        LUA50Printed() += std::string("error: ") + lua_tostring(L, -1);
    lua_close(L);
    return LUA50Printed();
}

// The bytes and count of the allocations made while the hook is set.
uint64_t g_allocatedBytes = 0;
uint32_t g_allocations = 0;
bool CountAllocation(uint32_t size) {
    g_allocatedBytes += size;
    ++g_allocations;
    return true;
}

// A numeric loop `for i = 1, 3 do <body> end` at registers 0-2, its body given by the caller (at pc 5 on,
// the FORLOOP after it), returning the counter.
LUA50Function NumericLoop(const std::vector<uint32_t>& body, uint8_t maxStack = 5) {
    LUA50Function f;
    f.maxStack = maxStack;
    f.Number(1).Number(3);
    const int32_t size = static_cast<int32_t>(body.size());
    f.code = {OpBx50(kLoadK50, 0, 0), OpBx50(kLoadK50, 1, 1), OpBx50(kLoadK50, 2, 0), Op50(kSub50, 0, 0, 2),
              OpSBx50(kJmp50, 0, size)};
    f.code.insert(f.code.end(), body.begin(), body.end());
    f.code.push_back(OpSBx50(kForLoop50, 0, -size - 1));
    f.code.push_back(Op50(kReturn50, 0, 2));
    return f;
}

TEST(LUA50TranslatorTest, DamagedChunksAreRefusedWithTheirReason) {
    const struct {
        const char* file;
        const char* reason;
    } cases[] = {
        {"truncated", "bad Lua 5.0 byte code: a count larger than what is left of the chunk"},
        {"header_int_size", "bad Lua 5.0 byte code"},
        {"jump_out_of_range", "a jump out of the code (instruction 12 of the function of line 0)"},
        {"register_past_stack", "a register past the stack"},
        {"constant_past_table", "a constant past the constant table"},
        {"rk_constant_past_table", "an operand past the stack or the constant table"},
        {"opcode_out_of_range", "an opcode that does not exist"},
        {"upvalue_past_count", "an upvalue past the upvalue count"},
        {"huge_string_length", "a string longer than what is left of the chunk"},
        {"bad_constant_tag", "a constant of unknown type 1"},
        {"forloop_without_prep", "a numeric loop without its preparation"},
    };
    for (const auto& c : cases) {
        for (const char* layout : {".32.lub", ".64.lub"}) {
            const Result result = Translate(ReadFile(LUA50Data() + "damaged/" + c.file + layout));
            EXPECT_FALSE(result.translated) << c.file << layout;
            EXPECT_TRUE(result.chunk.empty()) << c.file << layout;
            EXPECT_NE(result.reason.find(c.reason), std::string::npos) << c.file << layout << ": " << result.reason;
        }
    }
}

TEST(LUA50TranslatorTest, OtherBinariesAreRefusedAsNotLua50) {
    const struct {
        std::string bytes;
        const char* reason;
    } cases[] = {
        {ReadFile(LUA50Data() + "damaged/lua51_format.lub"),
         "Lua 5.1 byte code is refused: only Lua 5.0 byte code is loaded"},
        {std::string("\x1bLua\x40", 5), "byte code of Lua version 4.0 is refused: only Lua 5.0 byte code is loaded"},
        {std::string("\x1bLub\x50", 5), "binary chunk that is not Lua byte code"},
        {std::string("\x1b", 1), "binary chunk that is not Lua byte code"},
        {std::string(), "binary chunk that is not Lua byte code"},
    };
    for (const auto& c : cases) {
        const Result result = Translate(c.bytes);
        EXPECT_FALSE(result.translated);
        EXPECT_EQ(result.reason, c.reason);
    }
}

TEST(LUA50TranslatorTest, AMainFunctionWithUpvaluesIsRefused) {
    // Lua 5.0 runs a chunk's main function without upvalues; the translation gives it one of its own.
    LUA50Function f;
    f.upvalues = 1;
    f.code = {Op50(kGetUpval50, 0, 0), Op50(kReturn50, 0, 2)};
    const Result result = Translate(WriteLUA50Chunk(f));
    EXPECT_FALSE(result.translated);
    EXPECT_EQ(result.reason, "bad Lua 5.0 byte code: a main function with upvalues");
}

TEST(LUA50TranslatorTest, EveryPrefixOfAChunkIsRefused) {
    for (const char* file : {"closures.32.lub", "generic_for.64.lub", "concat.32be.lub"}) {
        const std::string chunk = ReadFile(LUA50Data() + "chunks/" + file);
        ASSERT_TRUE(Translate(chunk).translated) << file;
        for (size_t size = 0; size < chunk.size(); ++size)
            ASSERT_FALSE(Translate(chunk.substr(0, size)).translated) << file << " cut to " << size;
    }
}

TEST(LUA50TranslatorTest, EveryLayoutOfAProgramGivesTheSameLua51Chunk) {
    lua_State* L = luaL_newstate();
    ASSERT_EQ(luaL_loadstring(L, "return 1"), 0);
    std::string native;
    lua_dump(L, [](lua_State*, const void* p, size_t n, void* out) {
        static_cast<std::string*>(out)->append(static_cast<const char*>(p), n);
        return 0;
    }, &native);
    lua_close(L);

    for (const char* program : kLUA50Programs) {
        const Result narrow = Translate(ReadFile(LUA50Data() + "chunks/" + program + ".32.lub"));
        const Result wide = Translate(ReadFile(LUA50Data() + "chunks/" + program + ".64.lub"));
        ASSERT_TRUE(narrow.translated) << program << ": " << narrow.reason;
        ASSERT_TRUE(wide.translated) << program << ": " << wide.reason;
        EXPECT_EQ(narrow.chunk, wide.chunk) << program;
        // Written in the running Lua's own layout, which its loader compares byte for byte.
        EXPECT_EQ(narrow.chunk.substr(0, 12), native.substr(0, 12)) << program;
    }
    EXPECT_EQ(Translate(ReadFile(LUA50Data() + "chunks/concat.32be.lub")).chunk,
              Translate(ReadFile(LUA50Data() + "chunks/concat.32.lub")).chunk);
}

TEST(LUA50TranslatorTest, HeaderLayoutsOtherThanTheCompilersOwnAreReadToo) {
    LUA50Function f;
    f.maxStack = 2;
    f.Number(0.5).Number(2.25);
    f.code = {Op50(kAdd50, 0, K50(0), K50(1)), Op50(kReturn50, 0, 2)};
    const std::string expected = RunInLua51(Translate(WriteLUA50Chunk(f)).chunk);
    EXPECT_EQ(expected, "2.75");
    for (const LUA50Layout layout : {LUA50Layout{8, 8, 8, 8, false}, LUA50Layout{4, 8, 4, 8, true},
                                     LUA50Layout{8, 4, 8, 4, true}, LUA50Layout{4, 4, 4, 4, false}}) {
        const Result result = Translate(WriteLUA50Chunk(f, layout));
        ASSERT_TRUE(result.translated) << result.reason;
        EXPECT_EQ(RunInLua51(result.chunk), expected);
    }
    // A number format whose test number reads otherwise (a word-swapped double) is refused.
    std::string swapped = WriteLUA50Chunk(f);
    swapped.replace(14, 8, std::string("\xE7\xF5\x7D\x41\xB6\x09\x93\x68", 8));
    EXPECT_EQ(Translate(swapped).reason, "bad Lua 5.0 byte code: unknown number format");
}

TEST(LUA50TranslatorTest, ALoopLimitChangedThroughAnUpvalueStopsWithAnError) {
    // The body calls a closure that captured the limit's register and stores a table there: 5.1's FORLOOP
    // would take the table for a number; the guard raises an error first.
    LUA50Function setter;
    setter.upvalues = 1;
    setter.code = {Op50(kNewTable50, 0), Op50(kSetUpval50, 0, 0), Op50(kReturn50, 0, 1)};
    LUA50Function f = NumericLoop({OpBx50(kClosure50, 3, 0), Op50(kMove50, 0, 1), Op50(kCall50, 3, 1, 1)});
    f.children.push_back(setter);
    const Result result = Translate(WriteLUA50Chunk(f));
    ASSERT_TRUE(result.translated) << result.reason;
    EXPECT_NE(RunInLua51(result.chunk).find("attempt to compare number with table"), std::string::npos);
}

TEST(LUA50TranslatorTest, LoopsChangedOrEnteredOtherThanThroughTheirPreparationAreRefused) {
    const struct {
        const char* name;
        LUA50Function function;
        const char* reason;
    } cases[] = {
        {"limit written in the body", NumericLoop({OpBx50(kLoadK50, 1, 0)}),
         "a numeric loop's limit or step written in its body (instruction 6"},
        {"call over the step", NumericLoop({Op50(kCall50, 2, 1, 1)}),
         "a numeric loop's limit or step written in its body (instruction 6"},
        {"counter written", NumericLoop({OpBx50(kLoadK50, 0, 1)}), nullptr},
    };
    for (const auto& c : cases) {
        const Result result = Translate(WriteLUA50Chunk(c.function));
        if (!c.reason) {
            ASSERT_TRUE(result.translated) << c.name << ": " << result.reason;
            // 5.0's counter is the loop variable: set to 3, the loop ends with it.
            EXPECT_EQ(RunInLua51(result.chunk), "3") << c.name;
            continue;
        }
        EXPECT_FALSE(result.translated) << c.name;
        EXPECT_NE(result.reason.find(c.reason), std::string::npos) << c.name << ": " << result.reason;
    }
    // A jump from before the loop into its body.
    LUA50Function into = NumericLoop({OpBx50(kLoadK50, 3, 0)});
    into.code.insert(into.code.begin(), OpSBx50(kJmp50, 0, 5));
    EXPECT_NE(Translate(WriteLUA50Chunk(into)).reason.find("a jump into a numeric loop"), std::string::npos);
}

TEST(LUA50TranslatorTest, ConstantsBeyondTheDirectReachOfLua51OperandsAreLoadedFirst) {
    // 262 constants all used as operands: 5.1 reaches 256 of them directly, the others through LOADK.
    LUA50Function f;
    f.maxStack = 2;
    f.code.push_back(OpBx50(kLoadK50, 0, 0));
    for (uint32_t k = 0; k < 262; ++k) {
        f.Number(k);
        if (k > 0) f.code.push_back(Op50(kAdd50, 0, K50(k), 0));
    }
    // A LOADBOOL skipping an instruction that became three (two LOADKs first) skips all three.
    f.code.push_back(Op50(kLoadBool50, 1, 1, 1));
    f.code.push_back(Op50(kAdd50, 1, K50(261), K50(260)));
    f.code.push_back(Op50(kReturn50, 0, 3));
    const Result result = Translate(WriteLUA50Chunk(f));
    ASSERT_TRUE(result.translated) << result.reason;
    EXPECT_EQ(RunInLua51(result.chunk), "34191\ttrue");
}

// A function of `frame` registers with 262 number constants, all reached through operands: 256 and up lie
// past 5.1's direct reach. R0 sums constants 1-255 and the other registers are nil; then come the
// instructions of last, and it returns its registers from `from` on: up to the return, those are live and
// the ones below are not read again. The first `locals` registers hold locals in scope throughout.
LUA50Function FullFrame(uint8_t frame, const std::vector<uint32_t>& last, uint32_t from = 0, uint32_t locals = 0) {
    LUA50Function f;
    f.maxStack = frame;
    f.code.push_back(Op50(kSub50, 0, K50(0), K50(0)));
    for (uint32_t k = 0; k < 262; ++k) {
        f.Number(k);
        if (k > 0 && k < 256) f.code.push_back(Op50(kAdd50, 0, 0, K50(k)));
    }
    f.code.push_back(Op50(kLoadNil50, 1, frame - 1u));
    f.code.insert(f.code.end(), last.begin(), last.end());
    f.code.push_back(Op50(kReturn50, from, frame - from + 1u));
    for (uint32_t r = 0; r < locals; ++r)
        f.locals.push_back({"l" + std::to_string(r), 0, static_cast<int32_t>(f.code.size())});
    return f;
}

TEST(LUA50TranslatorTest, AFunctionAtTheFullFrameTakesOnlyTheRegistersItsFarConstantsNeed) {
    // Every register is live up to the return. The last instructions before it reach constants past 5.1's
    // direct reach; a register the instruction frees (its own destination, when it does not read it) holds
    // one, the register above the frame another, and only a function that needs more than that is refused.
    const uint32_t add = Op50(kAdd50, 248, K50(256), K50(257));  // into 248, free: 249 holds the second
    const uint32_t compare = Op50(kEq50, 1, K50(256), K50(257));
    const uint32_t skipped = OpSBx50(kJmp50, 0, 0);
    const struct {
        const char* name;
        LUA50Function function;
        const char* end;  // how the values it returns end; nullptr: refused
    } cases[] = {
        {"two far constants added below the frame's end", FullFrame(249, {add}), "\t513"},
        {"a far constant added into the frame's last register", FullFrame(250, {Op50(kAdd50, 249, 0, K50(256))}),
         "\t32896"},
        {"a far method name in SELF's destination",
         FullFrame(250, {Op50(kNewTable50, 1), Op50(kSelf50, 248, 1, K50(261))}), "\tnil\ttable: "},
        {"two far constants compared above a frame of 248", FullFrame(248, {compare, skipped}), "\tnil"},
        {"one far constant stored under itself with every register live",
         FullFrame(249, {Op50(kNewTable50, 248), Op50(kSetTable50, 248, K50(256), K50(256))}), "\ttable: "},
        {"two far constants added into the frame's last register",
         FullFrame(250, {Op50(kAdd50, 249, K50(256), K50(257))}), nullptr},
        {"two far constants compared with every register live", FullFrame(249, {compare, skipped}), nullptr},
        {"two far constants stored with every register live",
         FullFrame(249, {Op50(kNewTable50, 248), Op50(kSetTable50, 248, K50(256), K50(257))}), nullptr},
    };
    for (const auto& c : cases) {
        const Result result = Translate(WriteLUA50Chunk(c.function));
        if (!c.end) {
            EXPECT_FALSE(result.translated) << c.name;
            EXPECT_NE(result.reason.find("more than 250 registers needed"), std::string::npos)
                << c.name << ": " << result.reason;
            continue;
        }
        ASSERT_TRUE(result.translated) << c.name << ": " << result.reason;
        const std::string values = RunInLua51(result.chunk);
        ASSERT_GT(values.size(), 40u) << c.name << ": " << values;
        EXPECT_EQ(values.compare(0, 6, "32640\t"), 0) << c.name << ": " << values.substr(0, 100);
        EXPECT_EQ(std::count(values.begin(), values.end(), '\t') + 1, c.function.maxStack) << c.name;
        const std::string end = values.substr(values.size() - 40);
        EXPECT_NE(end.find(c.end), std::string::npos) << c.name << ": " << end;
    }
}

TEST(LUA50TranslatorTest, ARegisterOfALocalNotReadAgainHoldsAFarConstantThatNoErrorNames) {
    // 200 locals in scope (registers 0-199); the 248 registers the function returns are live, the ones
    // below are not read again. A far constant takes the register of a local that is not read again where
    // no other is free, except one that an arithmetic error would name: Lua 5.1 would name the local where
    // 5.0 names no constant.
    const auto text = [](LUA50Function f, uint32_t k, const char* value) {
        f.constants[k] = {4, 0.0, value};
        return f;
    };
    // A table stores constant 257 under 256 into the last register, which then holds what it reads back.
    const auto store = [](uint32_t t) {
        return std::vector<uint32_t>{Op50(kNewTable50, t), Op50(kSetTable50, t, K50(256), K50(257)),
                                     Op50(kGetTable50, t, t, K50(256))};
    };
    std::string nils = "nil";
    for (int k = 1; k < 247; ++k) nils += "\tnil";
    const std::string noName = "error: ?:0: attempt to perform arithmetic on a string value";
    const struct {
        const char* name;
        LUA50Function function;
        std::string expected;  // the values it returns, tab-separated, or its error; "": refused
    } cases[] = {
        {"two far constants stored: in the dead local and above the frame", FullFrame(249, store(248), 1, 200),
         nils + "\t257"},
        {"two far constants stored in two dead locals", FullFrame(250, store(249), 2, 200), nils + "\t257"},
        {"two far constants compared: in the dead local and above the frame",
         FullFrame(249, {Op50(kEq50, 1, K50(256), K50(257)), OpSBx50(kJmp50, 0, 0)}, 1, 200), nils + "\tnil"},
        {"two far constants stored with every local live", FullFrame(249, store(248), 0, 200), ""},
        {"a number and a string added: the string in the destination, the number in the dead local",
         text(FullFrame(250, {Op50(kAdd50, 249, K50(256), K50(257))}, 1, 200), 257, "s"), noName},
        {"two strings added: one in the destination, one above the frame",
         text(text(FullFrame(249, {Op50(kAdd50, 248, K50(256), K50(257))}, 1, 200), 256, "s"), 257, "t"), noName},
        {"a string added into a local: above the frame, not in the local",
         text(FullFrame(249, {Op50(kAdd50, 0, K50(256), 5)}, 1, 200), 256, "s"), noName},
        {"two strings added where only the destination and the dead local are free",
         text(text(FullFrame(250, {Op50(kAdd50, 249, K50(256), K50(257))}, 1, 200), 256, "s"), 257, "t"), ""},
    };
    for (const auto& c : cases) {
        const Result result = Translate(WriteLUA50Chunk(c.function));
        if (c.expected.empty()) {
            EXPECT_FALSE(result.translated) << c.name;
            EXPECT_NE(result.reason.find("more than 250 registers needed"), std::string::npos)
                << c.name << ": " << result.reason;
            continue;
        }
        EXPECT_TRUE(result.translated) << c.name << ": " << result.reason;
        if (result.translated) {
            EXPECT_EQ(RunInLua51(result.chunk), c.expected) << c.name;
        }
    }
}

TEST(LUA50TranslatorTest, CompiledProgramsOfLargeFunctionsAndFailingLoopsPrintWhatLua50Printed) {
    // Each in both layouts: a function of 8,200 constructors of 64 items, whose list keys past each first
    // batch (32 per constructor) are one constant per distinct key; a loop whose body is 66,000 additions
    // of a constant past 5.1's direct reach, which fits 5.1's jumps only when that constant is within the
    // reach; loops whose start, limit, step or generator fails, with and without debug information.
    const struct {
        const char* program;
        bool compressed;
    } cases[] = {
        {"large_lists_8200", true},
        {"large_far_loop", true},
        {"loop_errors", false},
        {"loop_errors_stripped", false},
    };
    for (const auto& c : cases) {
        const std::string expected = ReadFile(LUA50Data() + "expected/" + c.program + ".txt");
        ASSERT_FALSE(expected.empty()) << c.program;
        for (const char* layout : {".32.lub", ".64.lub"}) {
            const std::string file = LUA50Data() + "chunks/" + c.program + layout;
            const std::string chunk = c.compressed ? ReadGzipFile(file + ".gz") : ReadFile(file);
            ASSERT_FALSE(chunk.empty()) << file;
            const Result result = Translate(chunk);
            EXPECT_TRUE(result.translated) << c.program << layout << ": " << result.reason;
            if (result.translated) {
                EXPECT_EQ(PrintInLua51(result.chunk), expected) << c.program << layout;
            }
        }
    }
}

TEST(LUA50TranslatorTest, AJumpThatLoadsOfFarConstantsTakePastTheReachOfLua51IsRefused) {
    // A jump over 131,000 additions naming the 262 constants an operand can reach: over additions of
    // each in turn, whichever 256 take 5.1's direct reach, the other 6 are each loaded before 500 of them
    // and the jump would span 134,000 instructions. Over additions of constant 261 (each other one named
    // once before), the constant named most takes the direct reach and the jump stays as long as in 5.0.
    const auto jumpOver = [](uint32_t (*named)(uint32_t)) {
        LUA50Function f;
        f.maxStack = 2;
        for (uint32_t k = 0; k < 262; ++k) f.Number(k + 0.5);
        f.code = {OpBx50(kLoadK50, 0, 0), OpSBx50(kJmp50, 0, 131000)};
        for (uint32_t n = 0; n < 131000; ++n) f.code.push_back(Op50(kAdd50, 0, 0, K50(named(n))));
        f.code.push_back(Op50(kReturn50, 0, 2));
        return f;
    };
    const Result evenly = Translate(WriteLUA50Chunk(jumpOver([](uint32_t n) { return n % 262; })));
    EXPECT_FALSE(evenly.translated);
    EXPECT_NE(evenly.reason.find("a jump too long for Lua 5.1"), std::string::npos) << evenly.reason;
    const Result once = Translate(WriteLUA50Chunk(jumpOver([](uint32_t n) { return n < 261 ? n : 261u; })));
    ASSERT_TRUE(once.translated) << once.reason;
    EXPECT_EQ(RunInLua51(once.chunk), "0.5");
}

TEST(LUA50TranslatorTest, TranslatingALargeFunctionAllocatesInProportionToItsChunk) {
    // Reading, checking and translating allocate in proportion to the chunk, in a few blocks per array: none
    // grows by small steps, copying itself again each time (which made 2,000 constructors allocate 948 MB
    // in 2,084 blocks for a chunk of 1.1 MB).
    for (const char* program : {"large_lists_2000", "large_lists_8200", "large_far_loop"}) {
        for (const char* layout : {".32.lub", ".64.lub"}) {
            const std::string chunk = ReadGzipFile(LUA50Data() + "chunks/" + program + layout + ".gz");
            ASSERT_FALSE(chunk.empty()) << program << layout;
            Buffer out;
            String reason;
            g_allocatedBytes = 0;
            g_allocations = 0;
            Memory::SetAllocHook(CountAllocation);
            const bool translated = LUA50Translator::Translate(reinterpret_cast<const uint8_t*>(chunk.data()),
                                                               static_cast<uint32_t>(chunk.size()), out, reason);
            Memory::SetAllocHook(nullptr);
            EXPECT_TRUE(translated) << program << layout << ": " << reason.GetBuffer();
            EXPECT_LE(g_allocatedBytes, 32u * chunk.size()) << program << layout;
            EXPECT_LE(g_allocations, 200u) << program << layout;
        }
    }
}

}  // namespace
