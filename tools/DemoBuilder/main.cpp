// oru-build OUT_FOLDER [CONTENT_FOLDER [GAME_NAME]]: writes the game of CONTENT_FOLDER (the project's
// demo/ folder by default) as "OruStartup.kvk" and "OruMain.kvk" into OUT_FOLDER, the game file named
// GAME_NAME ("Demo" by default). The AI models come from the script names (see DemoBuilder.h).

#include "tools/DemoBuilder/DemoBuilder.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

const char kUsage[] =
    "usage: oru-build OUT_FOLDER [CONTENT_FOLDER [GAME_NAME]]\n"
    "       oru-build --help\n"
    "Writes OUT_FOLDER/OruStartup.kvk and OUT_FOLDER/OruMain.kvk (the folder is made when missing): every\n"
    "file of CONTENT_FOLDER (default: the project's demo folder), an AI model for each <Model> named by the\n"
    "scripts in Resources/Scripts:\n"
    "  <Model>_Handler_<handler>.lub, <Model>_State_<state>_onEnter.lub (onLoop, onLeave),\n"
    "  <Model>_Function_<function>.lub\n"
    "and the game file Games/GAME_NAME.gam (default: Demo) whose user AI models are all of them. The project's\n"
    "demo folder also gets the demo scene (DemoScene), written by the engine. Scripts are Lua 5.1 source\n"
    "text: one that does not compile is named with Lua's message and line, and nothing is written.\n"
    "Exit status: 0 when the packs were written, 1 when they could not be, 2 for a bad command line.\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc < 2 || argc > 4 || argv[1][0] == '-') {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const std::string out = argv[1];
    const std::string content = argc > 2 ? argv[2] : PLAYER_DEMO_DIR;
    const std::string game = argc > 3 ? argv[3] : "Demo";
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
    // The project's own demo folder also gets the demo scene.
    DemoTools::PackFiles sceneFiles;
    std::vector<std::string> scenes;
    std::error_code ignored;
    if (std::filesystem::equivalent(content, PLAYER_DEMO_DIR, ignored)) {
        std::string error;
        if (!DemoTools::DemoSceneFiles(sceneFiles, error)) {
            std::fprintf(stderr, "oru-build: %s\n", error.c_str());
            return 1;
        }
        scenes.push_back("DemoScene");
    }
    std::vector<std::string> skipped;
    for (const char* name : {"OruStartup.kvk", "OruMain.kvk"}) {
        std::string error;
        if (!DemoTools::BuildGamePack(content, out + "/" + name, game, skipped, error, sceneFiles, scenes)) {
            std::fprintf(stderr, "oru-build: %s\n", error.c_str());
            return 1;
        }
        std::printf("oru-build: wrote %s/%s\n", out.c_str(), name);
    }
    for (const std::string& script : skipped)
        std::fprintf(stderr, "oru-build: %s names no model's handler, state or function: packed, unused\n",
                     script.c_str());
    return 0;
}
