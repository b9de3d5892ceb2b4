// oru-build OUT_FOLDER [CONTENT_FOLDER [GAME_NAME]]: writes the game of CONTENT_FOLDER (the demo's content
// folder by default) as "OruStartup.kvk" and "OruMain.kvk" into OUT_FOLDER, the game file named GAME_NAME
// ("Demo" by default). The AI models come from the script names (see DemoBuilder.h).

#include "ClientCore/Engine/ClientVersion.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/System/ExecutableFolder.h"
#include "tools/DemoBuilder/DemoBuilder.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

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

int BadCommandLine(const std::string& problem) {
    std::fprintf(stderr, "oru-build: %s\nTry 'oru-build --help' for the options.\n", problem.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> operands;
    bool help = false, version = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            help = true;
        } else if (arg == "--version") {
            version = true;
        } else if (!arg.empty() && arg[0] == '-') {
            return BadCommandLine("unknown option '" + arg + "'");
        } else if (operands.size() < 3) {
            operands.push_back(arg);
        } else {
            return BadCommandLine("too many arguments: '" + arg + "' (at most OUT_FOLDER, CONTENT_FOLDER and GAME_NAME)");
        }
    }
    if (help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (version) {
        std::printf("oru-build (Oru player) %s\n", ClientCore::kClientVersion);
        return 0;
    }
    if (operands.empty()) return BadCommandLine("no output folder given");
    // The demo's content folder, found from this executable so that a moved installation finds its own:
    // an installed copy's lies in the share folder beside its bin folder (PLAYER_SHARE_FROM_BIN), the build
    // tree's is the checkout's demo folder (PLAYER_DEMO_FROM_BUILD_TREE, relative to the build's tools
    // folder). When neither is there, the installed place, for the message.
    const std::filesystem::path demo =
        EngineCore::ExecutableFolder::Find(argv[0], {PLAYER_SHARE_FROM_BIN "/demo", PLAYER_DEMO_FROM_BUILD_TREE}, "")
            .GetBuffer();
    const std::string out = operands[0];
    const std::string content = operands.size() > 1 ? operands[1] : demo.string();
    const std::string game = operands.size() > 2 ? operands[2] : "Demo";
    // A script that does not compile would leave its model out of the game at run time: nothing is written.
    std::vector<std::string> scriptErrors;
    if (!DemoTools::CheckScripts(content, scriptErrors)) {
        for (const std::string& line : scriptErrors) std::fprintf(stderr, "oru-build: %s\n", line.c_str());
        return 1;
    }
    std::error_code made;
    std::filesystem::create_directories(out, made);
    if (!std::filesystem::is_directory(out)) {
        std::fprintf(stderr, "oru-build: %s: the output folder cannot be made: %s\n", out.c_str(),
                     made ? made.message().c_str() : "not a folder");
        return 1;
    }
    // The demo's own folder also gets the demo scene.
    DemoTools::PackFiles sceneFiles;
    std::vector<std::string> scenes;
    std::error_code ignored;
    if (std::filesystem::equivalent(content, demo, ignored)) {
        std::string error;
        if (!DemoTools::DemoSceneFiles(sceneFiles, error)) {
            std::fprintf(stderr, "oru-build: %s\n", error.c_str());
            return 1;
        }
        scenes.push_back("DemoScene");
    }
    // The two packs hold the same game: it is built once and copied.
    std::vector<std::string> notes;
    std::string error;
    const std::string startupPack = out + "/OruStartup.kvk", mainPack = out + "/OruMain.kvk";
    if (!DemoTools::BuildGamePack(content, startupPack, game, notes, error, sceneFiles, scenes)) {
        std::fprintf(stderr, "oru-build: %s\n", error.c_str());
        return 1;
    }
    std::printf("oru-build: wrote %s\n", startupPack.c_str());
    std::error_code copied;
    std::filesystem::copy_file(startupPack, mainPack, std::filesystem::copy_options::overwrite_existing, copied);
    if (copied) {
        std::fprintf(stderr, "oru-build: cannot write %s: %s\n", mainPack.c_str(), copied.message().c_str());
        return 1;
    }
    std::printf("oru-build: wrote %s\n", mainPack.c_str());
    for (const std::string& note : notes) std::fprintf(stderr, "oru-build: %s\n", note.c_str());
    return 0;
}
