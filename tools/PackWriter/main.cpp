// oru-pack: builds a ".kvk" pack from folders and files (see PackWriter.h).
#include "tools/PackWriter/PackWriter.h"

#include <string>

namespace {

// Before any other code of the program, its static initialisers included: memory that runs out ends it with
// one line, never an abort.
struct OutOfMemoryRule {
    OutOfMemoryRule() { PackTools::TakeOverOutOfMemory(); }
};
__attribute__((init_priority(101))) const OutOfMemoryRule kOutOfMemoryRule;

int Pack(int argc, char** argv) {
    std::string out, err, outName;
    const int code = PackTools::RunPackWriterCli(argc, argv, &out, &err, &outName);
    return PackTools::EndProgram("oru-pack", code, out, outName, err);
}

}  // namespace

int main(int argc, char** argv) { return PackTools::RunTool("oru-pack", argc, argv, &Pack); }
