// demobuilder OUT_FOLDER [DEMO_FOLDER]: writes the demo game as "OruStartup.kvk" and "OruMain.kvk" into
// OUT_FOLDER, from the scripts of DEMO_FOLDER (the project's demo/ folder by default).

#include "tools/DemoBuilder/DemoBuilder.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: demobuilder OUT_FOLDER [DEMO_FOLDER]\n");
        return 2;
    }
    const std::string out = argv[1];
    const std::string demo = argc > 2 ? argv[2] : PLAYER_DEMO_DIR;
    for (const char* name : {"OruStartup.kvk", "OruMain.kvk"}) {
        std::string error;
        if (!DemoTools::BuildDemoPack(demo, out + "/" + name, error)) {
            std::fprintf(stderr, "demobuilder: %s\n", error.c_str());
            return 1;
        }
        std::printf("demobuilder: wrote %s/%s\n", out.c_str(), name);
    }
    return 0;
}
