// The game builder's command line (see RunBuilderCli in DemoBuilder.h).

#include "ClientCore/Engine/ClientVersion.h"
#include "tools/DemoBuilder/DemoBuilder.h"

#include <filesystem>
#include <string>
#include <vector>

namespace DemoTools {

namespace {

const char kUsage[] =
    "usage: oru-build OUT_FOLDER [CONTENT_FOLDER [GAME_NAME]]\n"
    "       oru-build --help | --version\n"
    "Writes OUT_FOLDER/OruStartup.kvk and OUT_FOLDER/OruMain.kvk (the folder is made when missing): every\n"
    "file of CONTENT_FOLDER (default: the demo's content folder, which an installed copy keeps in\n"
    "<prefix>/share/OruPlayer/demo), an AI model for each <Model> named by the scripts in Resources/Scripts:\n"
    "  <Model>_Handler_<handler>.lub, <Model>_State_<state>_onEnter.lub (onLoop, onLeave),\n"
    "  <Model>_Function_<function>.lub\n"
    "and the game file Games/GAME_NAME.gam (default: Demo) whose user AI models are all of them. The demo's\n"
    "folder also gets the demo scene (DemoScene), written by the engine. A state gets an empty script for\n"
    "each of onEnter, onLoop and onLeave that it lacks (a state without onLeave could not be left), said in\n"
    "one line per state. Scripts are Lua 5.1 source text: one that does not compile is named with Lua's\n"
    "message and line, and nothing is written.\n"
    "Exit status: 0 when the packs were written, 1 when they could not be, 2 for a bad command line.\n";

int BadCommandLine(std::string* err, const std::string& problem) {
    *err += "oru-build: " + problem + "\nTry 'oru-build --help' for the options.\n";
    return 2;
}

}  // namespace

int RunBuilderCli(int argc, const char* const* argv, const std::string& demoFolder, std::string* out,
                  std::string* err) {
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
        return 0;
    }
    if (version) {
        *out += std::string("oru-build (Oru player) ") + ClientCore::kClientVersion + "\n";
        return 0;
    }
    if (operands.empty()) return BadCommandLine(err, "no output folder given");
    const std::filesystem::path demo = demoFolder;
    const std::string outFolder = operands[0];
    const std::string content = operands.size() > 1 ? operands[1] : demo.string();
    const std::string game = operands.size() > 2 ? operands[2] : "Demo";
    // A script that does not compile would leave its model out of the game at run time: nothing is written.
    std::vector<std::string> scriptErrors;
    if (!CheckScripts(content, scriptErrors)) {
        for (const std::string& line : scriptErrors) *err += "oru-build: " + line + "\n";
        return 1;
    }
    std::error_code made;
    std::filesystem::create_directories(outFolder, made);
    if (!std::filesystem::is_directory(outFolder)) {
        *err += "oru-build: " + outFolder + ": the output folder cannot be made: " +
                (made ? made.message() : std::string("not a folder")) + "\n";
        return 1;
    }
    // The demo's own folder also gets the demo scene.
    PackFiles sceneFiles;
    std::vector<std::string> scenes;
    std::error_code ignored;
    if (std::filesystem::equivalent(content, demo, ignored)) {
        std::string error;
        if (!DemoSceneFiles(sceneFiles, error)) {
            *err += "oru-build: " + error + "\n";
            return 1;
        }
        scenes.push_back("DemoScene");
    }
    // The two packs hold the same game: it is built once and copied.
    std::vector<std::string> notes;
    std::string error;
    const std::string startupPack = outFolder + "/OruStartup.kvk", mainPack = outFolder + "/OruMain.kvk";
    if (!BuildGamePack(content, startupPack, game, notes, error, sceneFiles, scenes)) {
        *err += "oru-build: " + error + "\n";
        return 1;
    }
    *out += "oru-build: wrote " + startupPack + "\n";
    std::error_code copied;
    std::filesystem::copy_file(startupPack, mainPack, std::filesystem::copy_options::overwrite_existing, copied);
    if (copied) {
        *err += "oru-build: cannot write " + mainPack + ": " + copied.message() + "\n";
        return 1;
    }
    *out += "oru-build: wrote " + mainPack + "\n";
    for (const std::string& note : notes) *err += "oru-build: " + note + "\n";
    return 0;
}

}  // namespace DemoTools
