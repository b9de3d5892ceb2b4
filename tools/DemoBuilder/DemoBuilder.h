#pragma once
// Builds a game pack from a content folder. Every file of the folder goes into the pack under its path in
// the folder, compressed, but movie files (".ogg", ".mp4", ".m4v"), which the player reads as streams: they
// are stored raw. The AI models are found by the names of their Lua scripts in "Resources/Scripts":
//
//   <Model>_Handler_<handler>.lub                    a handler of the AI model <Model>
//   <Model>_State_<state>_onEnter.lub (onLoop, onLeave)  a state's scripts
//   <Model>_Function_<function>.lub                  a function
//
// Each model found is written by the engine's own model writer as "Resources/AIModels/<Model>.aim" with those
// handlers (handlers that are no engine event marked custom), states and functions, but no variables: a model
// file of the folder's own under that name (a game's way to bring its variables) is packed in its place, and
// reported. The game file "Games/<game>.gam" names every model found as a user AI model, in name order, and
// every scene of the folder ("Scenes/<scene>.scn"), in name order. A state that lacks some of its three
// scripts gets an empty one for each in the pack, and is reported: the player cannot leave a state that
// defines no onLeave. A script whose name follows none of the forms, and any other file below
// "Resources/Scripts" (a ".lua" file, a ".LUB", one in a folder below it), which the player never runs, is
// reported and left out of every model (it still goes into the pack). The engine's kernel must not be initialised when it is called (it starts and
// stops it to write the models).
//
// The demo game ("Demo") is such a folder (demo/ in the checkout): besides its scripts it holds the files of
// its scene, "DemoScene", and its HUD, written once by the engine's own writers (DemoSceneFiles; the program
// demo-scene-files writes them again): a camera, a directional light, a textured floor over a rolling
// terrain, a lit box, a lit ball, sparks and a skinned character whose animation bank turns it and swings
// its arms; and the HUD template "DemoHUD" (a title label and a button whose action "pressed" the game's
// script completes) with the bitmap font "DemoFont".

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace EngineCore {
class Object;
class Scene;
struct Vector3;
}  // namespace EngineCore

namespace PackTools {
class FileSet;
class PackWriter;
}  // namespace PackTools

namespace DemoTools {

/// The bytes of pack entries, by their path in the pack.
using PackFiles = std::vector<std::pair<std::string, std::vector<uint8_t>>>;

/// What one AI model's script names give it.
struct ModelContent {
    std::set<std::string> handlers;
    std::set<std::string> states;
    std::set<std::string> functions;
    /// By state: the callbacks its scripts define ("onEnter", "onLoop", "onLeave").
    std::map<std::string, std::set<std::string>> stateCallbacks;
};

/// The models found in a content folder, by name, the script names that follow no form, the other files
/// below its scripts folder, and the scenes.
struct GameContent {
    std::map<std::string, ModelContent> models;
    /// Scripts ("Notes.lub") whose names follow no form.
    std::vector<std::string> unnamed;
    /// Files below "Resources/Scripts/" that the player runs as no script, by their path below it
    /// ("Hero_Handler_onHit.lua", "extra/Hero_Handler_onHit.lub").
    std::vector<std::string> unused;
    /// Scripts whose names hold a dot after their first character ("Hero_Handler_onHit.old.lub"): the player
    /// refuses such a resource name, so no model runs them.
    std::vector<std::string> dotted;
    /// The names of the folder's "Scenes/<name>.scn", in name order.
    std::vector<std::string> scenes;
};

/// A version-11 game file whose user AI models are userModels, listing scenes: no references, an empty
/// initial environment and string list, network id 0.
std::vector<uint8_t> GameFile(const std::vector<std::string>& userModels, const std::vector<std::string>& scenes = {});
std::vector<uint8_t> GameFile(const std::string& userModel, const std::vector<std::string>& scenes = {});

/// Starts the engine on a scratch data folder, runs write there (it gets the folder), stops the engine and
/// hands back every file written, by its path in the folder, in name order. False, with a message naming
/// what ("the models could not be written: No space left on device"), when write fails (the system's
/// reason is errno as write leaves it, when set), when the files cannot be read back or nothing was
/// written, or when the engine is already running. The scratch folder is removed whatever happens, a
/// descriptor at a time (so also when they run short); one that cannot be is named in the message with
/// the reason, and fails the call.
bool ScratchEngineFiles(const char* what, const std::function<bool(const std::filesystem::path&)>& write,
                        PackFiles& files, std::string& error);
/// Makes each of folders, with the folders above it, in scratch; false with errno set when one cannot be.
[[nodiscard]] bool MakeScratchFolders(const std::filesystem::path& scratch, std::initializer_list<const char*> folders);
/// Writes bytes as the whole file at path; false with errno set when it cannot.
[[nodiscard]] bool WriteScratchFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

/// Adds a visible object of the given type mask to the scene at a global position, through the running
/// engine's object factory; the scene holds it. Null when it cannot be made.
EngineCore::Object* AddSceneObject(EngineCore::Scene& scene, uint32_t type, const EngineCore::Vector3& at);

/// The files of the demo scene (scene file, meshes, materials, texture) and of its HUD (template, font and
/// font texture) by their path in the pack.
[[nodiscard]] bool DemoSceneFiles(PackFiles& files, std::string& error);
/// Writes the demo HUD's files under scratch, the base folder of the running engine; false on failure.
[[nodiscard]] bool WriteDemoHUD(const std::filesystem::path& scratch);

/// Reads one script name (the file name without ".lub") into content; false when it follows no form.
bool AddScriptName(const std::string& scriptName, GameContent& content);
/// What the names of a content folder's files (as pack entries) give: the models of its scripts,
/// "Resources/Scripts/<name>.lub", the files below "Resources/Scripts/" that are no such script (or whose names
/// the player refuses), and its scenes, "Scenes/<name>.scn".
void ScanContent(const std::vector<std::string>& names, GameContent& content);

/// Checks every script among writer's entries ("Resources/Scripts/<name>.lub") as the player's script host
/// loads it, compiling without running, on the very bytes that the pack will hold: their files are read
/// whole first (PackTools::PackWriter::ReadNow), so a script saved meanwhile is neither checked nor packed.
/// Lua source text is compiled; byte code must be Lua 5.0 byte code that the player's loader accepts, and
/// its translation is compiled. Each script that the player would refuse adds a line to errors: its path
/// and Lua's message with the line ("path:3: '=' expected near 'x'"), or the loader's reason ("path: Lua 5.1
/// byte code is refused: ..."); a script that cannot be read adds the reason. False when one would be
/// refused. The game builder refuses such a folder; BuildGamePack itself packs what it is given (tests make
/// broken games).
bool CheckScripts(PackTools::PackWriter& writer, std::vector<std::string>& errors);

/// The bytes of the game pack of contentFolder with the game file "Games/<gameName>.gam". False with a
/// message in error on failure (no model found included). What the user is to be told comes back in
/// notes, one line each: a script whose name follows no form ("Notes.lub names no model's handler, state
/// or function: packed, unused"), another file below the scripts folder ("Hero_Handler_onHit.lua is not a
/// script the player runs (it runs Resources/Scripts/<name>.lub): packed, unused"), a model file of the folder's own packed in place of the one written
/// ("Resources/AIModels/Hero.aim is the folder's own: packed in place of the model file written from
/// Hero's scripts"), then a state given empty callbacks ("Door's state Open has no onLeave: an empty one is
/// packed").
/// extraFiles go into the pack beside the content, the game file lists scenes after the folder's own, and
/// the files that leaveOut holds stay out. The folder is walked as PackWriter::AddFolder walks it (links
/// followed, a loop refused); a file that cannot be read is named in error with the system's reason.
[[nodiscard]]
bool BuildGamePackBytes(const std::string& contentFolder, const std::string& gameName, std::vector<uint8_t>& pack,
                        std::vector<std::string>& notes, std::string& error, const PackFiles& extraFiles = {},
                        const std::vector<std::string>& scenes = {}, const PackTools::FileSet* leaveOut = nullptr);
/// Adds the entries of the game pack of contentFolder to writer, as BuildGamePackBytes lays them out: the
/// content's files are read when the pack is written, a block at a time.
[[nodiscard]]
bool PrepareGamePack(const std::string& contentFolder, const std::string& gameName, PackTools::PackWriter& writer,
                     std::vector<std::string>& notes, std::string& error, const PackFiles& extraFiles = {},
                     const std::vector<std::string>& scenes = {}, const PackTools::FileSet* leaveOut = nullptr);
/// BuildGamePackBytes, written to packPath (WritePack).
[[nodiscard]]
bool BuildGamePack(const std::string& contentFolder, const std::string& packPath, const std::string& gameName,
                   std::vector<std::string>& notes, std::string& error, const PackFiles& extraFiles = {},
                   const std::vector<std::string>& scenes = {});

/// BuildGamePack of the game "Demo".
[[nodiscard]] bool BuildDemoPack(const std::string& contentFolder, const std::string& packPath, std::string& error);

/// Writes bytes as the file at each of paths, all or none: each into a new file of this run's own beside its
/// place (path with its links followed: PackTools::TemporaryFiles::Create), and once every one is whole,
/// each put in its place, so a link keeps leading where it did; the folders are held meanwhile
/// (PackTools::FoldersHeld), so that the files of another run into them take their places before or after
/// these, never among them. After any failure every path holds its earlier file (or none, as before): a new file
/// taking an earlier one's place exchanges names with it (on a file system that cannot, the earlier one is
/// renamed to path + ".earlier" first), and the earlier one takes its name back when a later one fails. One
/// that cannot is never removed: the line says which paths hold the new file and where their earlier ones
/// are kept. A character device, a FIFO or the standard output in a path's place is written in place
/// (PackTools::OpenInPlace). The new files are held for removal at a stop (PackTools::TemporaryFiles),
/// which waits while they change places. False, with "cannot write <path>: <the system's reason>" in error
/// (and what could not be put back), when it cannot.
[[nodiscard]]
bool WritePacks(const std::vector<std::string>& paths, const std::vector<uint8_t>& bytes, std::string& error);
/// WritePacks of the pack that writer lays out, written once a block at a time and copied for the others.
[[nodiscard]]
bool WritePacks(const std::vector<std::string>& paths, const PackTools::PackWriter& writer, std::string& error);
/// WritePacks of one path.
[[nodiscard]] bool WritePack(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error);

/// The command-line program: oru-build OUT_FOLDER [CONTENT_FOLDER [GAME_NAME]] (or --help, --version),
/// building demoFolder when no content folder is given. Returns the process exit code: 0 when the packs
/// were written, 1 when they could not be, 2 for a bad command line; what it says goes to out and err
/// (all to err when a pack goes to the standard output: PackTools::IsStandardOutput). outName, when given,
/// receives what out holds for PackTools::EndProgram ("the usage", "the version", "the report that
/// OUT/OruStartup.kvk and OUT/OruMain.kvk were written").
int RunBuilderCli(int argc, const char* const* argv, const std::string& demoFolder, std::string* out,
                  std::string* err, std::string* outName = nullptr);

}  // namespace DemoTools
