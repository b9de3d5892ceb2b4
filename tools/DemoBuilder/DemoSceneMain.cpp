// demo-scene-files CONTENT_FOLDER: writes the demo's scene and HUD files (DemoSceneFiles), as the engine's own
// writers make them, into the demo's content folder. The checkout keeps them in demo/ so that every copy of
// the folder builds the same game; run this after changing those writers, and commit what changed (the
// game builder's tests compare the committed files with what the writers make).

#include "tools/DemoBuilder/DemoBuilder.h"
#include "tools/PackWriter/PackWriter.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

// Before any other code of the program, its static initialisers included: memory that runs out ends it with
// one line, never an abort.
struct OutOfMemoryRule {
    OutOfMemoryRule() { PackTools::TakeOverOutOfMemory(); }
};
__attribute__((init_priority(101))) const OutOfMemoryRule kOutOfMemoryRule;

// Its lines go out as the other tools' do (PackTools::EndProgram): each output takes them whole, a file that
// takes only a part of them keeps none, and a report that cannot be written fails the run.
int End(int code, const std::string& out, const std::string& err) {
    return PackTools::EndProgram("demo-scene-files", code, out, "the report of the files written", err);
}

int Write(int argc, char** argv) {
    if (argc != 2) return End(2, "", "usage: demo-scene-files CONTENT_FOLDER\n");
    DemoTools::PackFiles files;
    std::string error;
    if (!DemoTools::DemoSceneFiles(files, error)) return End(1, "", "demo-scene-files: " + error + "\n");
    std::string said;
    for (const auto& file : files) {
        const auto& bytes = file.second;
        const std::filesystem::path path = std::filesystem::path(argv[1]) / file.first;
        std::error_code ignored;
        std::filesystem::create_directories(path.parent_path(), ignored);
        // Each file is replaced whole: one that cannot be written keeps the committed one.
        const bool written = PackTools::WriteWholeFile(path.string(), [&](int descriptor, std::string& line) {
            if (PackTools::WriteAll(descriptor, bytes.data(), bytes.size())) return true;
            line = "cannot write " + path.string() + ": " + std::strerror(errno);
            return false;
        }, error);
        if (!written) return End(1, said, "demo-scene-files: " + error + "\n");
        said += "demo-scene-files: wrote " + path.string() + " (" + std::to_string(bytes.size()) + " bytes)\n";
    }
    return End(0, said, "");
}

}  // namespace

int main(int argc, char** argv) { return PackTools::RunTool("demo-scene-files", argc, argv, &Write); }
