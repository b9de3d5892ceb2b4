// oru-build OUT_FOLDER [CONTENT_FOLDER [GAME_NAME]]: writes the game of CONTENT_FOLDER (the demo's content
// folder by default) as "OruStartup.kvk" and "OruMain.kvk" into OUT_FOLDER, the game file named GAME_NAME
// ("Demo" by default). The AI models come from the script names (see DemoBuilder.h).

#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/System/ExecutableFolder.h"
#include "tools/DemoBuilder/DemoBuilder.h"
#include "tools/PackWriter/PackWriter.h"

#include <string>

namespace {

// Before any other code of the program, its static initialisers included: memory that runs out ends it with
// one line, never an abort.
struct OutOfMemoryRule {
    OutOfMemoryRule() { PackTools::TakeOverOutOfMemory(); }
};
__attribute__((init_priority(101))) const OutOfMemoryRule kOutOfMemoryRule;

int Build(int argc, char** argv) {
    // The demo's content folder, found from this executable so that a moved installation finds its own:
    // an installed copy's lies in the share folder beside its bin folder (PLAYER_SHARE_FROM_BIN), the build
    // tree's is the checkout's demo folder (PLAYER_DEMO_FROM_BUILD_TREE, relative to the build's tools
    // folder). When neither is there, the installed place, for the message.
    const std::string demo =
        EngineCore::ExecutableFolder::Find(argv[0], {PLAYER_SHARE_FROM_BIN "/demo", PLAYER_DEMO_FROM_BUILD_TREE}, "")
            .GetBuffer();
    std::string out, err, outName;
    const int code = DemoTools::RunBuilderCli(argc, argv, demo, &out, &err, &outName);
    return PackTools::EndProgram("oru-build", code, out, outName, err);
}

}  // namespace

int main(int argc, char** argv) { return PackTools::RunTool("oru-build", argc, argv, &Build); }
