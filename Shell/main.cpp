// The player's process entry: reads the command line and runs the shell.

#include "Shell/ShellHost.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

// The folder of the executable.
std::string ExecutableFolder(const char* argv0) {
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    std::string full = n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string(argv0);
    const size_t slash = full.rfind('/');
    return slash == std::string::npos ? std::string(".") : full.substr(0, slash);
}

// The application folder: the packs lie beside the executable (the build tree), or, in an installed copy,
// in the share folder beside its bin folder (PLAYER_SHARE_FROM_BIN), found from the executable so that the
// installation can move. Without packs in either, the executable's folder, which the message names.
std::string DefaultApplicationFolder(const std::string& executableFolder) {
    const std::filesystem::path installed =
        (std::filesystem::path(executableFolder) / PLAYER_SHARE_FROM_BIN).lexically_normal();
    std::error_code ignored;
    if (!std::filesystem::exists(executableFolder + "/OruStartup.kvk", ignored) &&
        std::filesystem::exists(installed / "OruStartup.kvk", ignored))
        return installed.string();
    return executableFolder;
}

}  // namespace

int main(int argc, char** argv) {
    Shell::ShellSettings settings;
    settings.applicationFolder = DefaultApplicationFolder(ExecutableFolder(argv[0]));
    settings.dataFolder = Shell::DefaultDataFolder();
    std::string error;
    if (!Shell::ParseCommandLine(argc, argv, settings, error)) {
        std::fprintf(stderr, "oru-player: %s\nTry 'oru-player --help' for the options.\n", error.c_str());
        return Shell::kExitBadArguments;
    }
    if (settings.help) {
        std::fputs(Shell::Usage(), stdout);
        return Shell::kExitRan;
    }
    if (settings.version) {
        std::printf("%s\n", Shell::VersionLine().c_str());
        return Shell::kExitRan;
    }
    return Shell::RunShell(settings);
}
