#pragma once
// Builds the project's own demo game as a pack: the game file "Games/Demo.gam" (user AI model "Demo", no
// scenes), the model "Demo" with its handlers onInit, onEnterFrame and onTick, written by the engine's own
// model writer, and the handlers' Lua text from the demo folder. The engine's kernel must not be
// initialised when it is called (it starts and stops it to write the model).

#include <cstdint>
#include <string>
#include <vector>

namespace DemoTools {

/// A version-11 game file whose one user AI model is userModel: no scenes, no references, an empty
/// initial environment and string list, network id 0.
std::vector<uint8_t> GameFile(const std::string& userModel);

/// Writes the demo pack to packPath, taking the scripts from scriptsFolder (the folder that holds
/// "Resources/Scripts"). False with a message in error on failure.
bool BuildDemoPack(const std::string& scriptsFolder, const std::string& packPath, std::string& error);

}  // namespace DemoTools
