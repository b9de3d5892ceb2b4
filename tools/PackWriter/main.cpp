// oru-pack: builds a ".kvk" pack from folders and files (see PackWriter.h).
#include "EngineCore/LowLevel/System/StandardStreams.h"
#include "tools/PackWriter/PackWriter.h"

#include <cstdio>

int main(int argc, char** argv) {
    EngineCore::StandardStreams::OpenClosedOnes();
    std::string out, err;
    const int code = PackTools::RunPackWriterCli(argc, argv, &out, &err);
    std::fputs(out.c_str(), stdout);
    std::fputs(err.c_str(), stderr);
    return code;
}
