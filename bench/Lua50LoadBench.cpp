// Loading Lua 5.0 byte code, once per script at model registration: LUA50Translator::Translate of the
// compiled test programs (the handset's 32-bit chunks) alone, and followed by lua_load of the translation,
// each against luaL_loadbuffer of the same programs' source text on Lua 5.1. Throughput counts the bytes of
// 5.0 byte code on both sides, so the pairs compare the cost per kilobyte of byte code.
//
// Large functions: the compiled programs of 200, 2,000 and 8,200 constructors of 64 items in one function
// (chunks of 110 KB to 6.9 MB), in either layout, translated, loaded and run on Lua 5.1, against Lua 5.0's
// own interpreter (built with the benchmarks) loading and running the same program's chunk, in a process
// of its own that serves one run per request (`lua50 --batch`), timed on the wall clock.

#include "BenchPairs.h"

#include "EngineCore/External/LUA/LUA50Translator.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "tests/support/LUA50Testing.h"

#include <lua5.1/lauxlib.h>
#include <lua5.1/lua.h>
#include <lua5.1/lualib.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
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
        lua_State* L = luaL_newstate();
        for (const char* name : TestSupport::kLUA50Programs) {
            // The stripped chunks are compilations of another program's source. Some sources pass Lua 5.1's
            // limits (registers_wide its 200 locals, since its generic loop has one hidden variable more than
            // 5.0's; registers_full and registers_dead its 250 registers): only their byte code loads there.
            if (std::string(name).find("_stripped") != std::string::npos) continue;
            Program program = {ReadFile(data + "chunks/" + name + ".32.lub"), ReadFile(data + "tests/" + name + ".lua")};
            if (luaL_loadbuffer(L, program.source.data(), program.source.size(), name) != 0) {
                lua_pop(L, 1);
                continue;
            }
            lua_pop(L, 1);
            read.push_back(program);
        }
        lua_close(L);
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

// The large programs: chunks in both layouts, and the 64-bit one in a file for Lua 5.0's interpreter.
struct LargeProgram {
    std::string chunks[2];  // 32-bit, 64-bit
    std::string file;
};

const LargeProgram& Large(const char* name) {
    static std::deque<std::pair<std::string, LargeProgram>> programs;  // read once each, never moved
    for (const auto& program : programs)
        if (program.first == name) return program.second;
    LargeProgram read;
    const std::string data = TestSupport::LUA50Data() + "chunks/" + name;
    read.chunks[0] = TestSupport::ReadGzipFile(data + ".32.lub.gz");
    read.chunks[1] = TestSupport::ReadGzipFile(data + ".64.lub.gz");
    if (read.chunks[0].empty() || read.chunks[1].empty()) {
        std::fprintf(stderr, "benchmark set-up failed: cannot read %s\n", data.c_str());
        std::exit(1);
    }
    read.file = Bench::Engine() + name + ".64.lub";
    std::ofstream(read.file, std::ios::binary) << read.chunks[1];
    programs.emplace_back(name, read);
    return programs.back().second;
}

int DiscardPrint(lua_State*) { return 0; }

// Translates, loads and runs a chunk in a fresh state (print writes nothing), as a game registering it would.
void TranslateLoadRun(const std::string& chunk, Buffer& out) {
    String reason;
    if (!LUA50Translator::Translate(reinterpret_cast<const uint8_t*>(chunk.data()), static_cast<uint32_t>(chunk.size()),
                                    out, reason)) {
        std::fprintf(stderr, "benchmark set-up failed: %s\n", reason.GetBuffer());
        std::exit(1);
    }
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    lua_register(L, "print", DiscardPrint);
    if (LUA50Translator::Load(L, reinterpret_cast<const char*>(out.GetData()), out.GetDataSize(), "=large") != 0 ||
        lua_pcall(L, 0, 0, 0) != 0) {
        std::fprintf(stderr, "benchmark failed: %s\n", lua_tostring(L, -1));
        std::exit(1);
    }
    lua_close(L);
}

// Lua 5.0's interpreter in batch mode, started on first use and ended at tear-down.
class Lua50Interpreter {
public:
    static Lua50Interpreter& Get() {
        static Lua50Interpreter interpreter;
        return interpreter;
    }
    // Loads and runs the chunk in file, its output discarded.
    void Run(const std::string& file) {
        const std::string request = "run\t" + file + "\t/dev/null\t/dev/null\n";
        if (write(m_to, request.data(), request.size()) != static_cast<ssize_t>(request.size())) Fail("write");
        std::string answer;
        char c = 0;
        while (read(m_from, &c, 1) == 1 && c != '\n') answer += c;
        if (answer.compare(0, 2, "0\t") != 0) Fail(("the run failed: " + answer).c_str());
    }

private:
    Lua50Interpreter() {
        int to[2], from[2];
        if (pipe(to) != 0 || pipe(from) != 0) Fail("pipe");
        m_child = fork();
        if (m_child < 0) Fail("fork");
        if (m_child == 0) {
            dup2(to[0], 0);
            dup2(from[1], 1);
            close(to[1]);
            close(from[0]);
            execl(LUA50_INTERPRETER, LUA50_INTERPRETER, "--batch", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(to[0]);
        close(from[1]);
        m_to = to[1];
        m_from = from[0];
        Bench::AtTearDown([this] {
            close(m_to);
            close(m_from);
            waitpid(m_child, nullptr, 0);
        });
    }
    [[noreturn]] static void Fail(const char* what) {
        std::fprintf(stderr, "benchmark set-up failed: Lua 5.0's interpreter: %s\n", what);
        std::exit(1);
    }
    pid_t m_child = -1;
    int m_to = -1;
    int m_from = -1;
};

template <int kRows, int kLayout> void EngineLarge(benchmark::State& state) {
    const LargeProgram& program = Large(("large_lists_" + std::to_string(kRows)).c_str());
    Buffer out;
    for (auto _ : state) TranslateLoadRun(program.chunks[kLayout], out);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(program.chunks[kLayout].size()));
}

template <int kRows> void BaselineLarge(benchmark::State& state) {
    const LargeProgram& program = Large(("large_lists_" + std::to_string(kRows)).c_str());
    Lua50Interpreter& lua50 = Lua50Interpreter::Get();
    for (auto _ : state) lua50.Run(program.file);
}

const bool registered = [] {
    // Loading byte code should cost no more than compiling its source: throughput at least the baseline's.
    Bench::AddPair("lua50_translate", 1.0, true, EngineTranslate, BaselineCompile);
    Bench::AddPair("lua50_load", 1.0, true, EngineLoad, BaselineCompile);
    // A large function loads (and runs) in no more than a few times what Lua 5.0 takes to load and run it.
    const struct {
        const char* name;
        void (*engine)(benchmark::State&);
        void (*baseline)(benchmark::State&);
    } large[] = {
        {"lua50_large_200_32", EngineLarge<200, 0>, BaselineLarge<200>},
        {"lua50_large_200_64", EngineLarge<200, 1>, BaselineLarge<200>},
        {"lua50_large_2000_32", EngineLarge<2000, 0>, BaselineLarge<2000>},
        {"lua50_large_2000_64", EngineLarge<2000, 1>, BaselineLarge<2000>},
        {"lua50_large_8200_32", EngineLarge<8200, 0>, BaselineLarge<8200>},
        {"lua50_large_8200_64", EngineLarge<8200, 1>, BaselineLarge<8200>},
    };
    for (const auto& pair : large) {
        Bench::Pair timed;
        timed.name = pair.name;
        timed.maxRatio = 3.0;
        timed.throughput = false;
        timed.realTime = true;
        Bench::AddPair(timed, pair.engine, pair.baseline);
    }
    return true;
}();

}  // namespace
