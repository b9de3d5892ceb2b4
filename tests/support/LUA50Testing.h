#pragma once
// Lua 5.0 byte code in tests: the programs the Lua 5.0 compiler compiled (tests/data/lua50), and chunks
// written here for the shapes none of them has (handler scripts of a game, hostile or unusual code). A
// written function is described field by field; the writer lays it out as Lua 5.0 does (header, then the
// main function and its children recursively).

#include <lua5.1/lauxlib.h>
#include <lua5.1/lua.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <zlib.h>

namespace TestSupport {

/// The folder of the Lua 5.0 test set (ends with '/'): chunks/, expected/, damaged/ and the sources in tests/.
inline std::string LUA50Data() { return std::string(PLAYER_TEST_DATA_DIR) + "/lua50/"; }

/// What LUA50Print and LUA50PrintLine wrote since it was last cleared.
inline std::string& LUA50Printed() {
    static std::string printed;
    return printed;
}

/// A Lua `print` that writes into LUA50Printed() what Lua 5.0's print writes: tostring of each argument,
/// tabs between, a newline.
inline int LUA50Print(lua_State* L) {
    const int count = lua_gettop(L);
    lua_getglobal(L, "tostring");
    for (int i = 1; i <= count; ++i) {
        lua_pushvalue(L, -1);
        lua_pushvalue(L, i);
        lua_call(L, 1, 1);
        const char* text = lua_tostring(L, -1);
        if (!text) return luaL_error(L, "'tostring' must return a string to 'print'");
        if (i > 1) LUA50Printed() += '\t';
        LUA50Printed() += text;  // up to a zero byte, as the C library's fputs writes it
        lua_pop(L, 1);
    }
    LUA50Printed() += '\n';
    return 0;
}

/// A print output for a game's state (AIBaseLibrary::SetPrintOutput): the engine's own print writes its
/// lines into LUA50Printed().
inline void LUA50PrintLine(const char* line) {
    LUA50Printed() += line;
    LUA50Printed() += '\n';
}

/// The compiled programs: chunks/<name>.32.lub and .64.lub print expected/<name>.txt.
constexpr const char* kLUA50Programs[] = {
    "ai_model",    "arith_rk",       "closures",     "closures_stripped",    "concat",         "coroutines",
    "generic_for", "locals_globals", "logic",        "many_constants",       "metatables",     "methods",
    "numeric_for", "pcall_error",    "recursion",    "pcall_error_stripped", "registers_high", "returns_tailcalls",
    "setlist_open", "strings",       "tables_setlist", "varargs",       "generic_for_env",      "registers_wide",
    "library50",   "constants_loops", "registers_full", "registers_full_stripped", "registers_dead",
    "registers_dead_stripped", "loop_errors",    "loop_errors_stripped"};

/// The large programs, one function each, kept compressed: chunks/<name>.32.lub.gz and .64.lub.gz print
/// expected/<name>.txt (their sources, tests/<name>.lua.gz, are written by tests/large.sh).
constexpr const char* kLUA50LargePrograms[] = {"large_lists_200", "large_lists_2000", "large_lists_8200",
                                               "large_far_loop"};

/// The bytes of a file that gzip compressed; empty when it cannot be read.
inline std::string ReadGzipFile(const std::string& path) {
    std::string bytes;
    gzFile file = gzopen(path.c_str(), "rb");
    if (!file) return bytes;
    char block[1 << 16];
    int read = 0;
    while ((read = gzread(file, block, sizeof block)) > 0) bytes.append(block, static_cast<size_t>(read));
    if (read < 0) bytes.clear();
    gzclose(file);
    return bytes;
}

/// A 5.0 instruction from its fields (5.0 positions: OP 0-5, C 6-14, B 15-23, A 24-31).
inline uint32_t Op50(uint32_t op, uint32_t a, uint32_t b = 0, uint32_t c = 0) {
    return op | c << 6 | b << 15 | a << 24;
}
inline uint32_t OpBx50(uint32_t op, uint32_t a, uint32_t bx) { return op | bx << 6 | a << 24; }
inline uint32_t OpSBx50(uint32_t op, uint32_t a, int32_t sbx) {
    return OpBx50(op, a, static_cast<uint32_t>(sbx + 131071));
}
/// An RK operand naming constant k.
inline uint32_t K50(uint32_t k) { return 250 + k; }

/// The 5.0 opcodes the tests write.
enum Op50Code : uint32_t {
    kMove50 = 0, kLoadK50 = 1, kLoadBool50 = 2, kLoadNil50 = 3, kGetUpval50 = 4, kGetGlobal50 = 5, kGetTable50 = 6,
    kSetGlobal50 = 7, kSetUpval50 = 8, kSetTable50 = 9, kNewTable50 = 10, kSelf50 = 11, kAdd50 = 12, kSub50 = 13,
    kJmp50 = 20, kEq50 = 21, kCall50 = 25, kReturn50 = 27, kForLoop50 = 28, kClosure50 = 34
};

struct LUA50Function {
    struct Constant {
        uint8_t tag;  // 0 nil, 3 number, 4 string
        double number;
        std::string text;
    };
    std::string source;  // empty: no string (the parent's)
    int32_t lineDefined = 0;
    uint8_t upvalues = 0;
    uint8_t parameters = 0;
    uint8_t vararg = 0;
    uint8_t maxStack = 2;
    struct Local {
        std::string name;
        int32_t startPc;  // in scope from this instruction
        int32_t endPc;    // up to this one, excluded
    };
    std::vector<int32_t> lines;
    std::vector<Local> locals;  // the n-th local in scope at an instruction is held by register n - 1
    std::vector<Constant> constants;
    std::vector<LUA50Function> children;
    std::vector<uint32_t> code;

    LUA50Function& Number(double value) {
        constants.push_back({3, value, ""});
        return *this;
    }
    LUA50Function& Text(const std::string& value) {
        constants.push_back({4, 0.0, value});
        return *this;
    }
};

/// Sizes and byte order of a chunk's header: 4-byte int, size_t and instructions, doubles, little-endian
/// unless changed.
struct LUA50Layout {
    uint32_t intSize = 4;
    uint32_t sizeSize = 4;
    uint32_t instructionSize = 4;
    uint32_t numberSize = 8;  // 8: doubles, 4: floats
    bool bigEndian = false;
};

/// The chunk of main in layout.
inline std::string WriteLUA50Chunk(const LUA50Function& main, const LUA50Layout& layout = LUA50Layout()) {
    struct Writer {
        LUA50Layout layout;
        std::string out;
        void Put(uint64_t v, uint32_t width) {
            for (uint32_t i = 0; i < width; ++i) {
                const uint32_t shift = 8 * (layout.bigEndian ? width - 1 - i : i);
                out += static_cast<char>((v >> shift) & 0xFF);
            }
        }
        void Int(int64_t v) { Put(static_cast<uint64_t>(v), layout.intSize); }
        void Number(double v) {
            uint64_t bits = 0;
            if (layout.numberSize == 8) {
                std::memcpy(&bits, &v, 8);
            } else {
                const float narrow = static_cast<float>(v);
                uint32_t half = 0;
                std::memcpy(&half, &narrow, 4);
                bits = half;
            }
            Put(bits, layout.numberSize);
        }
        void Str(const std::string& s, bool present) {
            if (!present) return Put(0, layout.sizeSize);
            Put(s.size() + 1, layout.sizeSize);
            out += s;
            out += '\0';
        }
        void Function(const LUA50Function& f) {
            Str(f.source, !f.source.empty());
            Int(f.lineDefined);
            out += static_cast<char>(f.upvalues);
            out += static_cast<char>(f.parameters);
            out += static_cast<char>(f.vararg);
            out += static_cast<char>(f.maxStack);
            Int(static_cast<int64_t>(f.lines.size()));
            for (int32_t line : f.lines) Int(line);
            Int(static_cast<int64_t>(f.locals.size()));
            for (const auto& local : f.locals) {
                Str(local.name, true);
                Int(local.startPc);
                Int(local.endPc);
            }
            Int(0);  // upvalue names
            Int(static_cast<int64_t>(f.constants.size()));
            for (const auto& k : f.constants) {
                out += static_cast<char>(k.tag);
                if (k.tag == 3) Number(k.number);
                if (k.tag == 4) Str(k.text, true);
            }
            Int(static_cast<int64_t>(f.children.size()));
            for (const auto& child : f.children) Function(child);
            Int(static_cast<int64_t>(f.code.size()));
            for (uint32_t i : f.code) Put(i, layout.instructionSize);
        }
    } w;
    w.layout = layout;
    w.out = "\x1bLua\x50";
    w.out += static_cast<char>(layout.bigEndian ? 0 : 1);
    for (uint32_t size : {layout.intSize, layout.sizeSize, layout.instructionSize, 6u, 8u, 9u, 9u, layout.numberSize})
        w.out += static_cast<char>(size);
    w.Number(31415926.535897932);
    w.Function(main);
    return w.out;
}

/// A handler script as the 5.0 compiler writes `function <model>.<handler> ( ) log.message ( "<text>" ) end`.
inline std::string LUA50LogHandler(const std::string& model, const std::string& handler, const std::string& text) {
    LUA50Function body;
    body.lineDefined = 1;
    body.maxStack = 2;
    body.Text("log").Text("message").Text(text);
    body.code = {OpBx50(kGetGlobal50, 0, 0), Op50(kGetTable50, 0, 0, K50(1)), OpBx50(kLoadK50, 1, 2),
                 Op50(kCall50, 0, 2, 1), Op50(kReturn50, 0, 1)};
    body.lines = {1, 1, 1, 1, 1};
    LUA50Function main;
    main.source = "@" + model + "_Handler_" + handler + ".lua";
    main.maxStack = 2;
    main.Text(model).Text(handler);
    main.children.push_back(body);
    main.code = {OpBx50(kGetGlobal50, 0, 0), OpBx50(kClosure50, 1, 0), Op50(kSetTable50, 0, K50(1), 1),
                 Op50(kReturn50, 0, 1)};
    main.lines = {1, 1, 1, 1};
    return WriteLUA50Chunk(main);
}

}  // namespace TestSupport
