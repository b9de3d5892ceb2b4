#include "tools/PackWriter/PackWriter.h"

#include "ClientCore/Engine/ClientVersion.h"
#include "EngineCore/LowLevel/Core/FileUtils.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>

namespace PackTools {

namespace {

const char kUsage[] =
    "usage: oru-pack -o OUT [-v VERSION] [-k KEY] [-s SUFFIX]... [-C ROOT] INPUT...\n"
    "       oru-pack --help | --version\n"
    "Writes a \".kvk\" pack of the inputs.\n"
    "  INPUT   a folder (every file below it, named relative to it; links are followed) or a file\n"
    "  -o      the pack file to write\n"
    "  -v      version byte, 0-255 (default 5)\n"
    "  -k      scramble key for versions 0 and 1, hexadecimal\n"
    "  -s      entries whose name ends with SUFFIX are streamable (version 5 and above)\n"
    "  -C      files given one by one are named relative to ROOT\n"
    "No two entries may have one name, nor two names one CRC-32 (the key a pack finds its entries by).\n"
    "The pack is written as a new file of this run's own, OUT.XXXXXX.tmp (six letters and digits), and renamed\n"
    "to OUT once whole: two runs writing OUT at once each write a whole pack, and OUT is the one renamed last.\n"
    "An input folder that holds OUT or its new files leaves them out. When OUT is a link, the file it leads to\n"
    "is replaced and the link stays; a character device or FIFO (/dev/null, a named pipe) is written in place.\n"
    "When OUT is the standard output (-o /dev/stdout), the pack goes where the output stands, as cat writes it\n"
    "(after what a file held with >>), and the line that reports it goes to the standard error.\n"
    "Exit status: 0 when the pack was written and reported, 1 when it could not be (or its report could not\n"
    "be written), 2 for a bad command line.\n";

bool ParseNumber(const char* text, int base, uint64_t max, uint64_t& value) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(text, &end, base);
    if (errno != 0 || end == text || *end != '\0' || v > max) return false;
    value = v;
    return true;
}

// A bad command line: one line saying what is wrong, and where to look.
int BadCommandLine(std::string* err, const std::string& problem) {
    *err += "oru-pack: " + problem + "\nTry 'oru-pack --help' for the options.\n";
    return 2;
}

bool EndsWithAny(const std::string& name, const std::vector<std::string>& suffixes) {
    for (const std::string& s : suffixes)
        if (name.size() >= s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0) return true;
    return false;
}

// The program, which throws only when memory runs out.
int Run(int argc, const char* const* argv, std::string& output, std::string* out, std::string* err,
        std::string& outName) {
    namespace fs = std::filesystem;
    PackOptions options;
    std::string root;
    std::vector<std::string> suffixes, inputs;
    bool help = false, version = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool takesValue = arg == "-o" || arg == "-v" || arg == "-k" || arg == "-s" || arg == "-C";
        if (takesValue && i + 1 >= argc) return BadCommandLine(err, arg + " needs a value");
        uint64_t number = 0;
        if (arg == "--help" || arg == "-h") {
            help = true;
        } else if (arg == "--version") {
            version = true;
        } else if (arg == "-o") {
            output = argv[++i];
        } else if (arg == "-v") {
            if (!ParseNumber(argv[++i], 0, 255, number))
                return BadCommandLine(err, std::string("-v takes a version byte, 0-255, not '") + argv[i] + "'");
            options.version = static_cast<uint8_t>(number);
        } else if (arg == "-k") {
            if (!ParseNumber(argv[++i], 16, 0xFFFFFFFFu, number))
                return BadCommandLine(err, std::string("-k takes a hexadecimal key, not '") + argv[i] + "'");
            options.key = static_cast<uint32_t>(number);
        } else if (arg == "-s") {
            suffixes.push_back(argv[++i]);
        } else if (arg == "-C") {
            root = argv[++i];
        } else if (!arg.empty() && arg[0] == '-') {
            return BadCommandLine(err, "unknown option '" + arg + "'");
        } else {
            inputs.push_back(arg);
        }
    }
    if (help) {
        *out += kUsage;
        outName = "the usage";
        return 0;
    }
    if (version) {
        *out += std::string("oru-pack (Oru player) ") + ClientCore::kClientVersion + "\n";
        outName = "the version";
        return 0;
    }
    if (output.empty()) return BadCommandLine(err, "no pack to write (-o OUT)");
    if (inputs.empty()) return BadCommandLine(err, "nothing to pack (INPUT...)");
    if (!suffixes.empty() && options.version < 5)
        return BadCommandLine(err, "streamable entries (-s) need version 5 or above");

    // What cannot be packed or written ends the run with one line.
    auto cannot = [err](const std::string& line) {
        *err += "oru-pack: " + line + "\n";
        return 1;
    };
    // The pack, and the file it is written through, stay out of an input folder that holds them; an ordinary
    // file in the pack's place there is an input, which the pack may not replace. A pack's place that cannot
    // be examined may be one of them: nothing is written.
    using EngineCore::FileUtils;
    FileSet ownFiles;
    if (!ownFiles.AddWithTemporary(output)) return cannot("cannot write " + output + ": " + FileUtils::Reason(errno));
    struct stat pack {};
    const int examined = FileUtils::Examine(output.c_str(), pack);
    if (examined && examined != ENOENT) return cannot("cannot write " + output + ": " + FileUtils::Reason(examined));
    const bool packExists = examined == 0;
    PackWriter writer(options);
    std::string error;
    for (const std::string& input : inputs) {
        // An input that is not there is told as such, before the question of its name in the pack.
        struct stat found {};
        if (const int reason = FileUtils::Examine(input.c_str(), found))
            return cannot("cannot read " + input + ": " + FileUtils::Reason(reason));
        if (packExists && found.st_dev == pack.st_dev && found.st_ino == pack.st_ino)
            return cannot("the pack to write, " + output + ", is one of the inputs");
        if (S_ISDIR(found.st_mode)) {
            const auto streamable = [&suffixes](const std::string& name) { return EndsWithAny(name, suffixes); };
            if (!writer.AddFolder(input, streamable, &ownFiles, &error)) return cannot(error);
            continue;
        }
        std::error_code ec;
        std::string name = root.empty() ? fs::path(input).generic_string()
                                         : fs::relative(input, root, ec).generic_string();
        if (ec || name.empty() || name[0] == '/' || name.rfind("..", 0) == 0)
            return cannot("cannot name " + input + " inside the pack (use -C ROOT)");
        if (!writer.AddFile(name, input, EndsWithAny(name, suffixes), &error)) return cannot(error);
    }
    // A reader finds only the first entry of a key: the others would be packed for nothing.
    if (!writer.CheckNames(&error)) return cannot(error);
    // A pack sent to the standard output has it to itself (asked before the pack replaces a file there).
    int unknown = 0;
    const bool packToStandardOutput = IsStandardOutput(output, &unknown);
    if (unknown) return cannot("cannot write " + output + ": " + FileUtils::Reason(unknown));
    // What is said once the pack is written is made first: memory that runs out then finds the pack as it
    // was before.
    const size_t count = writer.GetEntries().size();
    const std::string report =
        "wrote " + output + " (" + std::to_string(count) + (count == 1 ? " entry)" : " entries)");
    std::string said = packToStandardOutput ? *err + "oru-pack: " + report + "\n" : *out + report + "\n";
    std::string name = "the report that " + output + " was written";
    if (!writer.WriteToFile(output, &error)) return cannot(error);
    (packToStandardOutput ? *err : *out).swap(said);
    outName.swap(name);
    return 0;
}

}  // namespace

int RunPackWriterCli(int argc, const char* const* argv, std::string* out, std::string* err, std::string* outName) {
    std::string output, unused;
    try {
        return Run(argc, argv, output, out, err, outName ? *outName : unused);
    } catch (const std::bad_alloc&) {
        // Files are packed a block at a time, so only a very low limit (ulimit -v) ends here; the new file
        // has been removed on the way.
        *err += "oru-pack: " + (output.empty() ? std::string() : "cannot write " + output + ": ") +
                std::strerror(ENOMEM) + "\n";
        return 1;
    }
}

}  // namespace PackTools
