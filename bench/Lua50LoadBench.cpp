// Loading Lua 5.0 byte code, once per script at model registration: LUA50Translator::Translate of the 20
// compiled test programs (the handset's 32-bit chunks) alone, and followed by lua_load of the translation,
// each against luaL_loadbuffer of the same programs' source text on Lua 5.1. Throughput counts the bytes of
// 5.0 byte code on both sides, so the pairs compare the cost per kilobyte of byte code.

#include "BenchPairs.h"

#include "EngineCore/External/LUA/LUA50Translator.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "tests/support/LUA50Testing.h"

#include <lua5.1/lauxlib.h>
#include <lua5.1/lua.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace EngineCore;

namespace {

struct Program {
    std::string chunk;   // 5.0 byte code
    std::string source;  // the same program's text
};

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "benchmark set-up failed: cannot read %s\n", path.c_str());
        std::exit(1);
    }
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

const std::vector<Program>& Programs() {
    static std::vector<Program> programs = [] {
        const std::string data = TestSupport::LUA50Data();
        std::vector<Program> read;
        for (const char* name : TestSupport::kLUA50Programs) {
            // The stripped chunks are re-encodings without a source of their own; the source of registers_wide
            // passes Lua 5.1's limit of 200 locals (its generic loop has one hidden variable more than 5.0's).
            if (std::string(name).find("_stripped") != std::string::npos || std::string(name) == "registers_wide")
                continue;
            read.push_back({ReadFile(data + "chunks/" + name + ".32.lub"), ReadFile(data + "tests/" + name + ".lua")});
        }
        return read;
    }();
    return programs;
}

int64_t ByteCodeSize() {
    int64_t total = 0;
    for (const Program& program : Programs()) total += static_cast<int64_t>(program.chunk.size());
    return total;
}

void Translate(const Program& program, Buffer& out) {
    String reason;
    if (!LUA50Translator::Translate(reinterpret_cast<const uint8_t*>(program.chunk.data()),
                                    static_cast<uint32_t>(program.chunk.size()), out, reason)) {
        std::fprintf(stderr, "benchmark set-up failed: %s\n", reason.GetBuffer());
        std::exit(1);
    }
}

// Loads source text, or a translation as the engine loads it.
void Load(lua_State* L, const char* bytes, size_t size, bool translated) {
    const int status = translated ? LUA50Translator::Load(L, bytes, size, "=program")
                                  : luaL_loadbuffer(L, bytes, size, "=program");
    if (status != 0) {
        std::fprintf(stderr, "benchmark set-up failed: %s\n", lua_tostring(L, -1));
        std::exit(1);
    }
    lua_pop(L, 1);
}

void EngineTranslate(benchmark::State& state) {
    Buffer out;
    for (auto _ : state) {
        for (const Program& program : Programs()) {
            Translate(program, out);
            benchmark::DoNotOptimize(out.GetData());
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * ByteCodeSize());
}

void EngineLoad(benchmark::State& state) {
    lua_State* L = luaL_newstate();
    Buffer out;
    for (auto _ : state) {
        for (const Program& program : Programs()) {
            Translate(program, out);
            Load(L, reinterpret_cast<const char*>(out.GetData()), out.GetDataSize(), true);
        }
    }
    lua_close(L);
    state.SetBytesProcessed(int64_t(state.iterations()) * ByteCodeSize());
}

void BaselineCompile(benchmark::State& state) {
    lua_State* L = luaL_newstate();
    for (auto _ : state)
        for (const Program& program : Programs()) Load(L, program.source.data(), program.source.size(), false);
    lua_close(L);
    state.SetBytesProcessed(int64_t(state.iterations()) * ByteCodeSize());
}

const bool registered = [] {
    // Loading byte code should cost no more than compiling its source: throughput at least the baseline's.
    Bench::AddPair("lua50_translate", 1.0, true, EngineTranslate, BaselineCompile);
    Bench::AddPair("lua50_load", 1.0, true, EngineLoad, BaselineCompile);
    return true;
}();

}  // namespace
