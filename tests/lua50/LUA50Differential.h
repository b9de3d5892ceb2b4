#pragma once
// The differential test of the Lua 5.0 loader: a Lua 5.0 program is compiled by Lua 5.0's compiler, the
// chunk runs on Lua 5.0's interpreter, and the same chunk runs through the engine's loader in a game's Lua
// state (the path a model's script takes: Script::LoadByteCode, AIScriptHost::LoadScript) with `print`
// captured. The two outputs are compared line by line.

#include <cstdint>
#include <string>
#include <vector>

namespace EngineCore {
class AIScriptHost;
}

namespace TestSupport {

/// Lua 5.0's compiler and interpreter of one chunk layout.
struct LUA50Tools {
    std::string layout;               // "64" or "32"
    std::string compiler;             // luac50
    std::string interpreter;          // lua50
    std::vector<std::string> runner;  // a program that runs them (qemu-i386-static), or none
};

/// The tools of the 64-bit layout, built beside the test.
LUA50Tools NativeLUA50Tools();
/// The tools of the handset's 32-bit layout, when they were built (PLAYER_LUA50_32) and this machine can run
/// them, natively or through qemu-i386-static; false with the reason otherwise.
bool HandsetLUA50Tools(LUA50Tools& tools, std::string& reason);

/// What one comparison found.
struct LUA50Outcome {
    bool agreed = false;
    /// On a disagreement: where and what (the first differing line, or why nothing could be compared).
    std::string report;
    /// The kind of the generated program's section holding the first difference ("numeric-for",
    /// "known-unpack-n", ...), "compiler" when Lua 5.0's compiler refused the program, "load" when the
    /// engine refused the chunk, "" when unknown.
    std::string section;
};

/// The known difference a disagreement shows, "" for none: the kind of the "known-" section where it
/// appeared, or, for a chunk the engine refused because it needs more than 250 registers, the kind of the
/// program's section that needs them.
std::string KnownDifference(const LUA50Outcome& outcome, const std::string& programPath);

class LUA50Differential {
public:
    /// Compares in host's game state; programs, chunks and outputs go into folder (made when missing).
    LUA50Differential(EngineCore::AIScriptHost* host, const std::string& folder);

    /// Compiles the source at sourcePath (stripped of debug information when strip) with tools, runs it on
    /// both sides and compares. name names the chunk's files in the folder and the engine's script.
    LUA50Outcome Check(const std::string& name, const std::string& sourcePath, const LUA50Tools& tools, bool strip);

    /// Writes the generated program of seed as "seed-<seed>.lua" in the folder and checks it; its path in
    /// programPath.
    LUA50Outcome CheckSeed(uint64_t seed, const LUA50Tools& tools, bool strip, std::string& programPath);

    /// Removes the files Check made for name.
    void Forget(const std::string& name, const LUA50Tools& tools) const;

    const std::string& GetFolder() const { return m_folder; }

private:
    bool RunInEngine(const std::string& chunkPath, const std::string& scriptName, std::string& printed,
                     std::string& failure);

    EngineCore::AIScriptHost* m_host;
    std::string m_folder;
};

}  // namespace TestSupport
