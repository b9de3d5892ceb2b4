#include "LUA50Differential.h"

#include "EngineCore/HighLevel/AI/AIBaseLibrary.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/Scripting/Script.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "support/FileTesting.h"
#include "support/LUA50CollectorProgramGenerator.h"
#include "support/LUA50ProgramGenerator.h"
#include "support/LUA50Testing.h"
#include "support/LogCapture.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

extern char** environ;

namespace TestSupport {

namespace {

// The kind of a generated program's section header "== <n> <kind>", "" for any other line.
std::string SectionKind(const std::string& line) {
    if (line.rfind("== ", 0) != 0) return "";
    size_t end = 3;
    while (end < line.size() && line[end] >= '0' && line[end] <= '9') ++end;
    if (end == 3 || end + 1 >= line.size() || line[end] != ' ') return "";
    return line.substr(end + 1);
}

// The lines one side printed, and whether it stopped on an error after them.
struct Trace {
    const std::vector<std::string>& lines;
    bool stopped;

    // Whether line is where a section starts, or past the lines: a section's lines end there.
    bool AtBoundary(size_t line) const { return line >= lines.size() || !SectionKind(lines[line]).empty(); }
    // Whether this side's line and the other's otherLine read the same. Past its lines, a side that
    // stopped shows "(stopped)", one that ended shows nothing.
    bool Same(size_t line, const Trace& other, size_t otherLine) const {
        if (line < lines.size() && otherLine < other.lines.size()) return lines[line] == other.lines[otherLine];
        return line >= lines.size() && otherLine >= other.lines.size() && stopped == other.stopped;
    }
};

// Compares the two sides line by line (see LUA50Outcome): true when they agree; otherwise the first
// difference that counts, at line e of expected and line a of actual, in section. Differences inside a
// listed section add its kind to listed, and each side resumes at its next section header.
bool Compare(const Trace& expected, const Trace& actual, size_t& e, size_t& a, std::string& section,
             std::vector<std::string>& listed) {
    std::string common;  // the kind of the section both sides are in
    e = a = 0;
    for (;;) {
        const bool ended = e >= expected.lines.size() && a >= actual.lines.size();
        if (expected.Same(e, actual, a)) {
            if (ended) return true;
            const std::string kind = SectionKind(expected.lines[e]);
            if (!kind.empty()) common = kind;
            ++e;
            ++a;
            continue;
        }
        const bool boundary = expected.AtBoundary(e) && actual.AtBoundary(a);
        if (!boundary && IsListedDifference(common)) {
            if (std::find(listed.begin(), listed.end(), common) == listed.end()) listed.push_back(common);
            while (!expected.AtBoundary(e)) ++e;
            while (!actual.AtBoundary(a)) ++a;
            continue;
        }
        // Between sections, the difference is the section that one side starts (Lua 5.0's first).
        section = common;
        if (boundary && e < expected.lines.size()) section = SectionKind(expected.lines[e]);
        else if (boundary && a < actual.lines.size()) section = SectionKind(actual.lines[a]);
        return false;
    }
}

// The files of a chunk of name in a layout.
std::string ChunkBase(const std::string& folder, const std::string& name, const LUA50Tools& tools, bool strip) {
    return folder + "/" + name + "." + tools.GetLayout() + (strip ? "s" : "");
}

}  // namespace

LUA50Tools::LUA50Tools(const std::string& layout, const std::vector<std::string>& command,
                       const std::vector<std::string>& runner)
    : m_layout(layout), m_command(command), m_runner(runner) {}

LUA50Tools::~LUA50Tools() { Stop(); }

std::unique_ptr<LUA50Tools> LUA50Tools::Open(const std::string& layout, std::string& reason) {
    std::string interpreter;
    if (layout == "64") interpreter = LUA50_INTERPRETER;
#ifdef LUA50_32_INTERPRETER
    if (layout == "32") interpreter = LUA50_32_INTERPRETER;
#endif
    if (interpreter.empty()) {
        reason = "the " + layout + "-bit tools were not built" +
                 (layout == "32" ? " (configure with -DPLAYER_LUA50_32=ON, with gcc-multilib)" : "");
        return nullptr;
    }
    std::unique_ptr<LUA50Tools> tools(new LUA50Tools(layout, {interpreter, "--batch"}, {}));
    int error = 0;
    if (tools->Start(error)) return tools;
    if (error != ENOEXEC) {
        reason = "the " + layout + "-bit interpreter does not start: " + std::strerror(error);
        return nullptr;
    }
    // The kernel refuses 32-bit programs: run them through the emulator.
    tools.reset(new LUA50Tools(layout, {interpreter, "--batch"}, {"qemu-i386-static"}));
    if (tools->Start(error)) return tools;
    reason = "this kernel refuses 32-bit programs and qemu-i386-static (Debian's qemu-user-static) does not run: " +
             std::string(std::strerror(error));
    return nullptr;
}

bool LUA50Tools::Start(int& startError) {
    // A crashed process's pipe must not end this one.
    signal(SIGPIPE, SIG_IGN);
    int requests[2], answers[2];
    if (pipe2(requests, O_CLOEXEC) != 0) return (startError = errno), false;
    if (pipe2(answers, O_CLOEXEC) != 0) {
        startError = errno;
        close(requests[0]);
        close(requests[1]);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, requests[0], 0);
    posix_spawn_file_actions_adddup2(&actions, answers[1], 1);
    std::vector<std::string> argv = m_runner;
    argv.insert(argv.end(), m_command.begin(), m_command.end());
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    startError = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(requests[0]);
    close(answers[1]);
    if (startError != 0) {
        close(requests[1]);
        close(answers[0]);
        return false;
    }
    m_pid = pid;
    m_requests = fdopen(requests[1], "w");
    m_answers = fdopen(answers[0], "r");
    // The first answer shows that it runs.
    std::string message;
    if (m_requests && m_answers && Ask("hello", message) == 1) return true;
    startError = ENOEXEC;
    Stop();
    return false;
}

void LUA50Tools::Stop() {
    if (m_requests) std::fclose(m_requests);
    if (m_answers) std::fclose(m_answers);
    m_requests = m_answers = nullptr;
    if (m_pid > 0) {
        int status = 0;
        while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    m_pid = -1;
}

int LUA50Tools::Ask(const std::string& command, std::string& message) {
    int error = 0;
    if (m_pid < 0 && !Start(error)) {
        message = "the tools do not start again: " + std::string(std::strerror(error));
        return -1;
    }
    char* line = nullptr;
    size_t size = 0;
    const bool sent = std::fprintf(m_requests, "%s\n", command.c_str()) > 0 && std::fflush(m_requests) == 0;
    const ssize_t length = sent ? getline(&line, &size, m_answers) : -1;
    std::string answer = length > 0 ? std::string(line, static_cast<size_t>(length)) : std::string();
    std::free(line);
    if (answer.size() < 2 || answer[1] != '\t') {
        message = "Lua 5.0's tools ended (a crash)";
        Stop();
        return -1;
    }
    message = answer.substr(2, answer.size() - 2 - (answer.back() == '\n' ? 1 : 0));
    return answer[0] == '0' ? 0 : 1;
}

bool LUA50Tools::Compile(const std::string& source, const std::string& chunk, bool strip, std::string& message) {
    return Ask("compile\t" + std::string(strip ? "1" : "0") + "\t" + source + "\t" + chunk, message) == 0;
}

int LUA50Tools::Run(const std::string& chunk, const std::string& output, const std::string& errors,
                    std::string& message) {
    return Ask("run\t" + chunk + "\t" + output + "\t" + errors, message);
}

LUA50Differential::LUA50Differential(EngineCore::AIScriptHost* host, const std::string& folder)
    : m_host(host), m_folder(folder) {
    std::filesystem::create_directories(folder);
}

bool LUA50Differential::RunInEngine(const std::string& chunkPath, const std::string& scriptName, std::string& printed,
                                    std::string& failure) {
    using namespace EngineCore;
    LUA50Printed().clear();
    LogCapture log;
    if (!m_host->Reset()) {
        failure = "the game's Lua state could not be made";
        return false;
    }
    ResourceFactory* factory = Kernel::GetInstance()->GetResourceFactory();
    auto* script =
        static_cast<Script*>(factory->CreateNamedResource(Resource::kScript, String(scriptName.c_str()), false));
    auto* model = static_cast<AIModel*>(factory->CreateNamedResource(Resource::kAIModel, String("Hero"), false));
    const bool loaded = script && model && script->LoadByteCode(String(chunkPath.c_str()));
    if (!loaded) failure = !script || !model ? "the script's resources could not be made" : "the chunk could not be read";
    // The game state's own print writes the lines.
    AIBaseLibrary::SetPrintOutput(&LUA50PrintLine);
    const bool ran = loaded && m_host->LoadScript(script, model);
    AIBaseLibrary::SetPrintOutput(nullptr);
    if (script) script->Release();
    if (model) model->Release();
    printed = LUA50Printed();
    for (const LogCapture::Line& line : log.Lines())
        if (line.level == 'E') failure += (failure.empty() ? "" : " / ") + line.text;
    return ran;
}

LUA50Outcome LUA50Differential::Check(const std::string& name, const std::string& sourcePath, LUA50Tools& tools,
                                      bool strip) {
    LUA50Outcome outcome;
    const std::string base = ChunkBase(m_folder, name, tools, strip);
    const std::string chunk = base + ".lub", printedPath = base + ".out", errorsPath = base + ".err";
    const std::string what = "program " + sourcePath + ", chunk " + chunk + " (" + tools.GetLayout() + "-bit" +
                             (strip ? ", stripped" : "") + "): ";

    std::string message;
    if (!tools.Compile(sourcePath, chunk, strip, message)) {
        outcome.section = "compiler";
        outcome.report = what + "Lua 5.0's compiler refused it: " + message;
        return outcome;
    }
    const int status = tools.Run(chunk, printedPath, errorsPath, message);
    const std::vector<std::string> expected = FileTesting::Lines(FileTesting::ReadText(printedPath));

    std::string printed, failure;
    const bool ran = RunInEngine(chunk, "Hero_Handler_" + name + "_" + tools.GetLayout() + (strip ? "s" : ""), printed,
                                 failure);
    const std::vector<std::string> actual = FileTesting::Lines(printed);
    if (status < 0) {
        // Nothing tells what Lua 5.0 would have printed: a crash of the reference is no agreement.
        std::ofstream(base + ".player.txt", std::ios::binary) << printed;
        outcome.section = "crash";
        outcome.report = what + "Lua 5.0's interpreter crashed on it: " + message + " (after " +
                         std::to_string(expected.size()) + " lines; the player printed " +
                         std::to_string(actual.size()) + (ran ? "" : " and stopped: " + failure) + ")";
        return outcome;
    }

    size_t e = 0, a = 0;
    outcome.agreed = Compare({expected, status != 0}, {actual, !ran}, e, a, outcome.section, outcome.listed);
    if (outcome.agreed) return outcome;
    std::ofstream(base + ".player.txt", std::ios::binary) << printed;
    if (!ran && printed.empty() && failure.find("Unable to load buffer") != std::string::npos) outcome.section = "load";
    auto lineOf = [](const std::vector<std::string>& lines, size_t line, bool stopped) {
        return line < lines.size() ? lines[line] : line == lines.size() && stopped ? "(stopped)" : "(nothing more)";
    };
    outcome.report = what + "line " + std::to_string(e + 1) + " differs" +
                     (a != e ? " (the player's line " + std::to_string(a + 1) + ")" : "") +
                     "\n  Lua 5.0 printed: " + lineOf(expected, e, status != 0) +
                     "\n  the player printed: " + lineOf(actual, a, !ran);
    if (status != 0) outcome.report += "\n  Lua 5.0 stopped: " + message;
    if (!ran) outcome.report += "\n  the player stopped: " + failure;
    return outcome;
}

LUA50Outcome LUA50Differential::CheckSeed(uint64_t seed, LUA50Tools& tools, bool strip,
                                          std::string& programPath) {
    const std::string name = SeedName(seed, false);
    programPath = m_folder + "/" + name + ".lua";
    std::ofstream(programPath, std::ios::binary) << GenerateLUA50Program(seed);
    return Check(name, programPath, tools, strip);
}

LUA50Outcome LUA50Differential::CheckCollectorSeed(uint64_t seed, LUA50Tools& tools, bool strip,
                                                   std::string& programPath) {
    const std::string name = SeedName(seed, true);
    programPath = m_folder + "/" + name + ".lua";
    std::ofstream(programPath, std::ios::binary) << GenerateLUA50CollectorProgram(seed);
    return Check(name, programPath, tools, strip);
}

std::string LUA50Differential::SeedName(uint64_t seed, bool collector) {
    return (collector ? "collector-seed-" : "seed-") + std::to_string(seed);
}

std::string KnownDifference(const LUA50Outcome& outcome, const std::string& programPath) {
    if (outcome.section.rfind("known-", 0) == 0) return outcome.section;
    if (outcome.section != "load" || outcome.report.find("more than 250 registers needed") == std::string::npos)
        return "";
    const std::string program = FileTesting::ReadText(programPath);
    for (const char* kind : {"known-registers-and-constants", "known-loop-variables-after-locals"})
        if (program.find(kind) != std::string::npos) return kind;
    return "";
}

bool IsListedDifference(const std::string& known) {
    // docs/LUA50.md, "Differences that stay", which 5.1's virtual machine makes: it passes the operand as
    // __unm's second argument, a left-hand number to __concat as it is, calls a callable table (or fails to
    // call another value) as an arithmetic, __unm or __concat metamethod, follows 99 __index or __newindex
    // tables, counts a resume as a C call, keeps a vararg function's extra arguments below its frame, runs a
    // generic loop on copies above its variables and writes a numeric loop's counter over the body's first
    // local; and a finalizer runs in a thread of its own.
    static const char* const kListed[] = {"known-unm-arguments",         "known-concat-number-operand",
                                          "known-callable-metamethod",   "known-metatable-chain-depth",
                                          "known-coroutine-c-calls",     "known-finalizer-thread",
                                          "known-vararg-extras",         "known-generic-loop-registers",
                                          "known-numeric-loop-counter"};
    for (const char* listed : kListed)
        if (known == listed) return true;
    return false;
}

void LUA50Differential::Forget(const std::string& name, const LUA50Tools& tools) const {
    for (bool strip : {false, true}) {
        const std::string base = ChunkBase(m_folder, name, tools, strip);
        for (const char* suffix : {".lub", ".out", ".err", ".player.txt"}) std::remove((base + suffix).c_str());
    }
}

}  // namespace TestSupport
