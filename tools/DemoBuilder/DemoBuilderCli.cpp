// The game builder's command line (see RunBuilderCli in DemoBuilder.h).

#include "ClientCore/Engine/ClientVersion.h"
#include "EngineCore/LowLevel/Core/FileUtils.h"
#include "tools/DemoBuilder/DemoBuilder.h"
#include "tools/PackWriter/PackWriter.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

namespace DemoTools {

namespace {

const char kUsage[] =
    "usage: oru-build OUT_FOLDER [CONTENT_FOLDER [GAME_NAME]]\n"
    "       oru-build --help | --version\n"
    "Writes OUT_FOLDER/OruStartup.kvk and OUT_FOLDER/OruMain.kvk (the folder is made when missing): every\n"
    "file of CONTENT_FOLDER (default: the demo's content folder, which an installed copy keeps in\n"
    "<prefix>/share/OruPlayer/demo) but the packs this program writes there, an AI model for each <Model>\n"
    "named by the scripts in Resources/Scripts:\n"
    "  <Model>_Handler_<handler>.lub, <Model>_State_<state>_onEnter.lub (onLoop, onLeave),\n"
    "  <Model>_Function_<function>.lub\n"
    "(written as Resources/AIModels/<Model>.aim, without variables: a file of that name in CONTENT_FOLDER,\n"
    "which may declare them, is packed in its place, said in one line), and the game file\n"
    "Games/GAME_NAME.gam (default: Demo) whose user AI models are all of them and whose scenes are the\n"
    "folder's Scenes/<scene>.scn. A state gets an empty script for each of onEnter, onLoop and onLeave that\n"
    "it lacks (a state without onLeave could not be left), said in one line per state.\n"
    "Scripts are Lua 5.1 source text or Lua 5.0 byte code, checked as the player loads them: one that it\n"
    "would refuse is named with the reason (Lua's message and line for source text), and nothing is written.\n"
    "Both packs are written to new files of this build's own first (their names, a dot, six letters and\n"
    "digits, \".tmp\") and put in place once both are whole, so a build that fails leaves both earlier packs\n"
    "as they were; when one that took its place cannot be put back, the line says which pack is new and where\n"
    "its earlier one is kept (an earlier pack is never removed). Two builds into one folder at once both write\n"
    "their packs: the one that puts its packs in place last leaves both of its own there. The models are\n"
    "written in a scratch folder under TMPDIR, removed again whatever happens.\n"
    "A pack whose place is a link replaces the file it leads to and the link stays; a character device or\n"
    "FIFO there is written in place; the standard output (a link to /dev/stdout) gets the pack where it\n"
    "stands, as cat writes it, and this program's lines go to the standard error. Two entry names with one\n"
    "CRC-32, the key a pack finds its entries by (the models MMnrRoaxWq and MvUMMcNnWk), stop the build.\n"
    "Links in CONTENT_FOLDER are followed, to folders too; a folder link that leads back into a folder\n"
    "holding it (a loop) stops the build. Folders may nest to any depth, and files of any size are packed a\n"
    "block at a time.\n"
    "Exit status: 0 when the packs were written and reported, 1 when they could not be (or their report could\n"
    "not be written), 2 for a bad command line.\n";

const char* const kPackNames[] = {"OruStartup.kvk", "OruMain.kvk"};

int BadCommandLine(std::string* err, const std::string& problem) {
    *err += "oru-build: " + problem + "\nTry 'oru-build --help' for the options.\n";
    return 2;
}

// Makes the output folder with the folders above it when missing. False, with the line that says why in
// error, when it cannot be made or is no folder.
bool MakeOutputFolder(const std::string& folder, std::string& error) {
    std::error_code made, examined;
    std::filesystem::create_directories(folder, made);
    if (std::filesystem::is_directory(folder, examined)) return true;
    const std::error_code reason = made ? made : examined;
    error = folder + ": the output folder cannot be made: " + (reason ? reason.message() : std::string("not a folder"));
    return false;
}

// The program, which throws only when memory runs out.
int Run(int argc, const char* const* argv, const std::string& demoFolder, std::string* out, std::string* err,
        std::string& outName) {
    std::vector<std::string> operands;
    bool help = false, version = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            help = true;
        } else if (arg == "--version") {
            version = true;
        } else if (!arg.empty() && arg[0] == '-') {
            return BadCommandLine(err, "unknown option '" + arg + "'");
        } else if (operands.size() < 3) {
            operands.push_back(arg);
        } else {
            return BadCommandLine(err, "too many arguments: '" + arg +
                                           "' (at most OUT_FOLDER, CONTENT_FOLDER and GAME_NAME)");
        }
    }
    if (help) {
        *out += kUsage;
        outName = "the usage";
        return 0;
    }
    if (version) {
        *out += std::string("oru-build (Oru player) ") + ClientCore::kClientVersion + "\n";
        outName = "the version";
        return 0;
    }
    if (operands.empty()) return BadCommandLine(err, "no output folder given");
    const std::string outFolder = operands[0];
    const std::string content = operands.size() > 1 ? operands[1] : demoFolder;
    const std::string game = operands.size() > 2 ? operands[2] : "Demo";
    // The player takes the game's name from its file's name in the pack, and loads no game without one.
    if (game.empty()) return BadCommandLine(err, "the game name is empty (the player loads no game from Games/.gam)");
    std::vector<std::string> packs;
    // The packs, the new files they are written through (which a killed build leaves) and the earlier packs
    // kept beside them stay out of the content when the output folder is the content folder or lies in it.
    PackTools::FileSet ownFiles;
    for (const char* name : kPackNames) {
        packs.push_back(outFolder + "/" + name);
        // A pack's place that cannot be examined may hold content: nothing is built.
        if (!ownFiles.AddWithTemporary(packs.back(), true)) {
            *err += "oru-build: cannot write " + packs.back() + ": " + EngineCore::FileUtils::Reason(errno) + "\n";
            return 1;
        }
    }
    // The two packs hold the same game: it is written once, a block at a time, and copied.
    PackTools::PackWriter writer;
    std::vector<std::string> notes;
    std::string error;
    if (!PrepareGamePack(content, game, writer, notes, error, {}, {}, &ownFiles)) {
        *err += "oru-build: " + error + "\n";
        return 1;
    }
    // A script that the player would refuse leaves its model out of the game at run time: nothing is written.
    std::vector<std::string> scriptErrors;
    if (!CheckScripts(writer, scriptErrors)) {
        for (const std::string& line : scriptErrors) *err += "oru-build: " + line + "\n";
        return 1;
    }
    // A reader finds only the first entry of a key: of two models whose names share a CRC-32, one would
    // never run.
    if (!writer.CheckNames(&error)) {
        *err += "oru-build: " + error + "\n";
        return 1;
    }
    // A pack sent to the standard output has it to itself (asked before a pack replaces a file there).
    bool packToStandardOutput = false;
    for (const std::string& path : packs) {
        int unknown = 0;
        packToStandardOutput = PackTools::IsStandardOutput(path, &unknown) || packToStandardOutput;
        if (unknown) {
            *err += "oru-build: cannot write " + path + ": " + EngineCore::FileUtils::Reason(unknown) + "\n";
            return 1;
        }
    }
    // What is said once the packs are written is made first: memory that runs out then finds both packs as
    // they were before.
    std::string report = packToStandardOutput ? *err : *out;
    for (const std::string& path : packs) report += "oru-build: wrote " + path + "\n";
    std::string noted = packToStandardOutput ? std::string() : *err;
    for (const std::string& note : notes) (packToStandardOutput ? report : noted) += "oru-build: " + note + "\n";
    std::string name = "the report that " + packs[0] + " and " + packs[1] + " were written";
    if (!MakeOutputFolder(outFolder, error) || !WritePacks(packs, writer, error)) {
        *err += "oru-build: " + error + "\n";
        return 1;
    }
    (packToStandardOutput ? *err : *out).swap(report);
    if (!packToStandardOutput) err->swap(noted);
    outName.swap(name);
    return 0;
}

}  // namespace

int RunBuilderCli(int argc, const char* const* argv, const std::string& demoFolder, std::string* out,
                  std::string* err, std::string* outName) {
    try {
        std::string unused;
        return Run(argc, argv, demoFolder, out, err, outName ? *outName : unused);
    } catch (const std::bad_alloc&) {
        // Content files are packed a block at a time, so only a very low limit (ulimit -v) ends here; the
        // new files have been removed on the way.
        *err += std::string("oru-build: the packs cannot be written: ") + std::strerror(ENOMEM) + "\n";
        return 1;
    }
}

}  // namespace DemoTools
