// oru-pack: builds a ".kvk" pack from folders and files (see PackWriter.h).
#include "EngineCore/LowLevel/System/StandardStreams.h"
#include "tools/PackWriter/PackWriter.h"

#include <csignal>
#include <string>

int main(int argc, char** argv) {
    EngineCore::StandardStreams::OpenClosedOnes();
    // A stop (Ctrl-C, a closed terminal, a reader gone) removes the new files being written first.
    PackTools::TemporaryFiles::RemoveOnStop();
    // Past a file-size limit (ulimit -f) a write fails and is told, and the new file is removed, instead
    // of the signal ending the program with a file cut short left behind.
    std::signal(SIGXFSZ, SIG_IGN);
    std::string out, err, outName;
    const int code = PackTools::RunPackWriterCli(argc, argv, &out, &err, &outName);
    return PackTools::EndProgram("oru-pack", code, out, outName, err);
}
