// demo-scene-files CONTENT_FOLDER: writes the demo's scene and HUD files (DemoSceneFiles), as the engine's own
// writers make them, into the demo's content folder. The checkout keeps them in demo/ so that every copy of
// the folder builds the same game; run this after changing those writers, and commit what changed (the
// game builder's tests compare the committed files with what the writers make).

#include "tools/DemoBuilder/DemoBuilder.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: demo-scene-files CONTENT_FOLDER\n", stderr);
        return 2;
    }
    DemoTools::PackFiles files;
    std::string error;
    if (!DemoTools::DemoSceneFiles(files, error)) {
        std::fprintf(stderr, "demo-scene-files: %s\n", error.c_str());
        return 1;
    }
    for (const auto& [name, bytes] : files) {
        const std::filesystem::path path = std::filesystem::path(argv[1]) / name;
        std::error_code ignored;
        std::filesystem::create_directories(path.parent_path(), ignored);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out) {
            std::fprintf(stderr, "demo-scene-files: cannot write %s\n", path.c_str());
            return 1;
        }
        std::printf("demo-scene-files: wrote %s (%zu bytes)\n", path.c_str(), bytes.size());
    }
    return 0;
}
