#include "LUA50Differential.h"

#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/Scripting/Script.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "support/LUA50ProgramGenerator.h"
#include "support/LogCapture.h"

#include <lua5.1/lauxlib.h>
#include <lua5.1/lua.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

extern char** environ;

namespace TestSupport {

namespace {

// A tool that runs longer than this (CPU seconds) is stopped: no generated program needs a second.
constexpr rlim_t kToolSeconds = 60;

// Runs argv (searched in PATH) with its standard output and error into files. The exit status (128 + the
// signal when a signal ended it), or -1 with startError set when it could not start.
int Spawn(const std::vector<std::string>& argv, const std::string& outPath, const std::string& errPath,
          int& startError) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    startError = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (startError != 0) return -1;
    const struct rlimit limit = {kToolSeconds, kToolSeconds};
    prlimit(pid, RLIMIT_CPU, &limit, nullptr);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

// What `print` wrote, as Lua 5.0's print writes it: tostring of each argument, tabs between, a newline.
std::string g_printed;

int PrintToBuffer(lua_State* L) {
    const int count = lua_gettop(L);
    lua_getglobal(L, "tostring");
    for (int i = 1; i <= count; ++i) {
        lua_pushvalue(L, -1);
        lua_pushvalue(L, i);
        lua_call(L, 1, 1);
        const char* text = lua_tostring(L, -1);
        if (!text) return luaL_error(L, "'tostring' must return a string to 'print'");
        if (i > 1) g_printed += '\t';
        g_printed += text;  // up to a zero byte, as the C library's fputs writes it
        lua_pop(L, 1);
    }
    g_printed += '\n';
    return 0;
}

// The files of a chunk of name in a layout.
std::string ChunkBase(const std::string& folder, const std::string& name, const LUA50Tools& tools, bool strip) {
    return folder + "/" + name + "." + tools.layout + (strip ? "s" : "");
}

}  // namespace

LUA50Tools NativeLUA50Tools() { return {"64", LUA50_COMPILER, LUA50_INTERPRETER, {}}; }

bool HandsetLUA50Tools(LUA50Tools& tools, std::string& reason) {
#ifdef LUA50_32_INTERPRETER
    tools = {"32", LUA50_32_COMPILER, LUA50_32_INTERPRETER, {}};
    // Without arguments the interpreter prints its usage and ends with status 2.
    const std::string scratch = std::filesystem::temp_directory_path().string() + "/lua50-probe";
    int error = 0;
    if (Spawn({tools.interpreter}, scratch, scratch, error) == 2) return true;
    if (error != ENOEXEC) {
        reason = "the 32-bit interpreter does not start: " + std::string(std::strerror(error));
        return false;
    }
    // The kernel refuses 32-bit programs: run them through the emulator.
    tools.runner = {"qemu-i386-static"};
    if (Spawn({"qemu-i386-static", tools.interpreter}, scratch, scratch, error) == 2) return true;
    reason = "this kernel refuses 32-bit programs and qemu-i386-static is not there (Debian's qemu-user-static)";
    return false;
#else
    (void)tools;
    reason = "the 32-bit tools were not built (configure with -DPLAYER_LUA50_32=ON and gcc-multilib)";
    return false;
#endif
}

LUA50Differential::LUA50Differential(EngineCore::AIScriptHost* host, const std::string& folder)
    : m_host(host), m_folder(folder) {
    std::filesystem::create_directories(folder);
}

bool LUA50Differential::RunInEngine(const std::string& chunkPath, const std::string& scriptName, std::string& printed,
                                    std::string& failure) {
    using namespace EngineCore;
    g_printed.clear();
    LogCapture log;
    if (!m_host->Reset()) {
        failure = "the game's Lua state could not be made";
        return false;
    }
    lua_register(m_host->GetLuaState(), "print", PrintToBuffer);
    ResourceFactory* factory = Kernel::GetInstance()->GetResourceFactory();
    auto* script =
        static_cast<Script*>(factory->CreateNamedResource(Resource::kScript, String(scriptName.c_str()), false));
    auto* model = static_cast<AIModel*>(factory->CreateNamedResource(Resource::kAIModel, String("Hero"), false));
    const bool loaded = script && model && script->LoadByteCode(String(chunkPath.c_str()));
    const bool ran = loaded && m_host->LoadScript(script, model);
    if (script) script->Release();
    if (model) model->Release();
    printed = g_printed;
    for (const LogCapture::Line& line : log.Lines())
        if (line.level == 'E') failure += (failure.empty() ? "" : " / ") + line.text;
    return ran;
}

LUA50Outcome LUA50Differential::Check(const std::string& name, const std::string& sourcePath, const LUA50Tools& tools,
                                      bool strip) {
    LUA50Outcome outcome;
    const std::string base = ChunkBase(m_folder, name, tools, strip);
    const std::string chunk = base + ".lub", printedPath = base + ".out", errorsPath = base + ".err";
    const std::string what = "program " + sourcePath + ", chunk " + chunk + " (" + tools.layout + "-bit" +
                             (strip ? ", stripped" : "") + "): ";

    std::vector<std::string> compile = tools.runner;
    compile.push_back(tools.compiler);
    if (strip) compile.push_back("-s");
    for (const char* arg : {"-o", chunk.c_str(), sourcePath.c_str()}) compile.push_back(arg);
    int error = 0;
    if (Spawn(compile, printedPath, errorsPath, error) != 0) {
        outcome.section = "compiler";
        outcome.report = what + "Lua 5.0's compiler refused it: " +
                         (error ? std::string(std::strerror(error)) : ReadFile(errorsPath));
        return outcome;
    }

    std::vector<std::string> run = tools.runner;
    run.push_back(tools.interpreter);
    run.push_back(chunk);
    const int status = Spawn(run, printedPath, errorsPath, error);
    std::vector<std::string> expected = SplitLines(ReadFile(printedPath));
    if (status != 0) expected.push_back("(stopped)");

    std::string printed, failure;
    const bool ran = RunInEngine(chunk, "Hero_Handler_" + name + "_" + tools.layout + (strip ? "s" : ""), printed,
                                 failure);
    std::vector<std::string> actual = SplitLines(printed);
    if (!ran) actual.push_back("(stopped)");

    size_t line = 0;
    while (line < expected.size() && line < actual.size() && expected[line] == actual[line]) ++line;
    if (line == expected.size() && line == actual.size()) {
        outcome.agreed = true;
        return outcome;
    }
    std::ofstream(base + ".player.txt", std::ios::binary) << printed;
    for (size_t i = 0; i <= line && i < expected.size(); ++i)
        if (expected[i].rfind("== ", 0) == 0) {
            const size_t space = expected[i].find(' ', 3);
            outcome.section = space == std::string::npos ? "" : expected[i].substr(space + 1);
        }
    if (!ran && printed.empty() && failure.find("Unable to load buffer") != std::string::npos) outcome.section = "load";
    outcome.report = what + "line " + std::to_string(line + 1) + " differs\n  Lua 5.0 printed: " +
                     (line < expected.size() ? expected[line] : "(nothing more)") + "\n  the player printed: " +
                     (line < actual.size() ? actual[line] : "(nothing more)");
    if (status != 0) outcome.report += "\n  Lua 5.0 stopped: " + ReadFile(errorsPath);
    if (!ran) outcome.report += "\n  the player stopped: " + failure;
    return outcome;
}

LUA50Outcome LUA50Differential::CheckSeed(uint64_t seed, const LUA50Tools& tools, bool strip,
                                          std::string& programPath) {
    const std::string name = "seed-" + std::to_string(seed);
    programPath = m_folder + "/" + name + ".lua";
    std::ofstream(programPath, std::ios::binary) << GenerateLUA50Program(seed);
    return Check(name, programPath, tools, strip);
}

std::string KnownDifference(const LUA50Outcome& outcome, const std::string& programPath) {
    if (outcome.section.rfind("known-", 0) == 0) return outcome.section;
    if (outcome.section != "load" || outcome.report.find("more than 250 registers needed") == std::string::npos)
        return "";
    const std::string program = ReadFile(programPath);
    for (const char* kind : {"known-registers-and-constants", "known-loop-variables-after-locals"})
        if (program.find(kind) != std::string::npos) return kind;
    return "";
}

void LUA50Differential::Forget(const std::string& name, const LUA50Tools& tools) const {
    for (bool strip : {false, true}) {
        const std::string base = ChunkBase(m_folder, name, tools, strip);
        for (const char* suffix : {".lub", ".out", ".err", ".player.txt"}) std::remove((base + suffix).c_str());
    }
}

}  // namespace TestSupport
