#pragma once
// The differential test of the Lua 5.0 loader: a Lua 5.0 program is compiled by Lua 5.0's compiler, the
// chunk runs on Lua 5.0's interpreter, and the same chunk runs through the engine's loader in a game's Lua
// state (the path a model's script takes: Script::LoadByteCode, AIScriptHost::LoadScript) with `print`
// captured. The two outputs are compared line by line.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace EngineCore {
class AIScriptHost;
}

namespace TestSupport {

/// Lua 5.0's compiler and interpreter of one chunk layout: one `lua50 --batch` process, started when made
/// and ended when destroyed, started again after a crash.
class LUA50Tools {
public:
    /// The tools of layout "64" (built beside the test) or "32" (the handset's: built with PLAYER_LUA50_32 and
    /// run natively or through qemu-i386-static); null, with the reason, when they are not there or do not run.
    static std::unique_ptr<LUA50Tools> Open(const std::string& layout, std::string& reason);
    ~LUA50Tools();
    LUA50Tools(const LUA50Tools&) = delete;
    LUA50Tools& operator=(const LUA50Tools&) = delete;

    /// Compiles source into chunk (stripped of its debug information when strip); false with Lua 5.0's message.
    bool Compile(const std::string& source, const std::string& chunk, bool strip, std::string& message);
    /// Runs chunk with its output into the file output and Lua 5.0's message, if any, into the file errors: 0
    /// when it ran, 1 when it stopped on an error, -1 when the tools ended (message says so).
    int Run(const std::string& chunk, const std::string& output, const std::string& errors, std::string& message);

    const std::string& GetLayout() const { return m_layout; }
    /// Whether the tools run through an emulator.
    bool IsEmulated() const { return !m_runner.empty(); }

private:
    LUA50Tools(const std::string& layout, const std::vector<std::string>& command, const std::vector<std::string>& runner);
    bool Start(int& startError);
    void Stop();
    // Sends a command line; the answer's status (-1 when the process ended) and its message.
    int Ask(const std::string& command, std::string& message);

    std::string m_layout;
    std::vector<std::string> m_command;
    std::vector<std::string> m_runner;
    int m_pid = -1;
    FILE* m_requests = nullptr;
    FILE* m_answers = nullptr;
};

/// What one comparison found. The outputs agree when they are equal line by line, apart from the lines
/// inside a section whose difference docs/LUA50.md lists (between the section's header and the next one):
/// there the comparison resumes at the next header of each output, and the section's kind goes into
/// listed. Everything else counts: another section's lines, the headers, where a program stops.
struct LUA50Outcome {
    bool agreed = false;
    /// The kinds of the listed sections in which the outputs differed, each once ("known-unm-arguments").
    std::vector<std::string> listed;
    /// On a disagreement: where and what (the first differing line outside the listed sections, or why
    /// nothing could be compared).
    std::string report;
    /// On a disagreement: the kind of the generated program's section holding that line ("numeric-for",
    /// "known-unpack-n", ...), "compiler" when Lua 5.0's compiler refused the program, "crash" when Lua
    /// 5.0's interpreter ended while it ran the chunk, "load" when the engine refused the chunk, "" when
    /// unknown.
    std::string section;
};

/// The known difference a disagreement shows, "" for none: the kind of the "known-" section where it
/// appeared, or, for a chunk the engine refused because it needs more than 250 registers, the kind of the
/// program's section that needs them.
std::string KnownDifference(const LUA50Outcome& outcome, const std::string& programPath);

/// Whether docs/LUA50.md lists that known difference among those that stay (a comparison tolerates its
/// section's lines); the other known differences are mended, and a disagreement in their sections is a
/// fault again.
bool IsListedDifference(const std::string& known);

class LUA50Differential {
public:
    /// Compares in host's game state; programs, chunks and outputs go into folder (made when missing).
    LUA50Differential(EngineCore::AIScriptHost* host, const std::string& folder);

    /// Compiles the source at sourcePath (stripped of debug information when strip) with tools, runs it on
    /// both sides and compares. name names the chunk's files in the folder and the engine's script.
    LUA50Outcome Check(const std::string& name, const std::string& sourcePath, LUA50Tools& tools, bool strip);

    /// Writes the generated program of seed as "seed-<seed>.lua" in the folder and checks it; its path in
    /// programPath.
    LUA50Outcome CheckSeed(uint64_t seed, LUA50Tools& tools, bool strip, std::string& programPath);
    /// The same for the collector's generated program of seed (GenerateLUA50CollectorProgram), written as
    /// "collector-seed-<seed>.lua".
    LUA50Outcome CheckCollectorSeed(uint64_t seed, LUA50Tools& tools, bool strip, std::string& programPath);
    /// The name of a seed's program and chunks: "seed-<seed>", or "collector-seed-<seed>".
    static std::string SeedName(uint64_t seed, bool collector);

    /// Removes the files Check made for name.
    void Forget(const std::string& name, const LUA50Tools& tools) const;

    const std::string& GetFolder() const { return m_folder; }
    /// Compares in another game's state from now on.
    void SetHost(EngineCore::AIScriptHost* host) { m_host = host; }

private:
    bool RunInEngine(const std::string& chunkPath, const std::string& scriptName, std::string& printed,
                     std::string& failure);

    EngineCore::AIScriptHost* m_host;
    std::string m_folder;
};

}  // namespace TestSupport
