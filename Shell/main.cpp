// The player's process entry: reads the command line and runs the shell.

#include "Shell/ConsoleOutput.h"
#include "Shell/ShellDataFolder.h"
#include "Shell/ShellHost.h"
#include "Shell/ShellSignals.h"

#include "EngineCore/LowLevel/Core/BoundedCall.h"
#include "EngineCore/LowLevel/Core/FileUtils.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/System/ExecutableFolder.h"
#include "EngineCore/LowLevel/System/StandardStreams.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

namespace {

// Before anything else: a stop signal during the start-up then ends the run once the start-up can stop,
// instead of killing the process half-way. The executable's .preinit_array runs right after the dynamic
// loader has placed the libraries and before any of their own start-up code, which for the player's
// many libraries takes a good part of a second on a busy machine.
void TakeOverSignalsAtLoad(int, char**, char**) { Shell::TakeOverSignals(); }
__attribute__((section(".preinit_array"), used)) void (*const kTakeOverSignals)(int, char**, char**) =
    &TakeOverSignalsAtLoad;

// Set once main runs: the console can say the last line.
std::atomic<bool> g_inMain{false};

// Memory that runs out for a block of the player's own (the heap refused it again once the reserve went)
// ends the run at once: one line, status 1, no shutdown, so that nothing is written from a value the heap cut
// and what was saved before stays as it was. Before main (a static initialiser) the console is not there yet:
// the line goes straight to the standard error.
void EndOutOfMemory() {
    if (!g_inMain.load()) EngineCore::Memory::DefaultEndOfMemory();
    Shell::ConsoleOutput::WriteLastErrorLine(
        "oru-player: Cannot allocate memory: the player ends now without its shutdown: the configuration and the "
        "game's data are not saved (what was saved before stays as it was)");
    Shell::ConsoleOutput::AwaitFinishers(nullptr);
    _exit(Shell::kExitCannotRun);
}

// Before any other code of the player, its static initialisers included: the out-of-memory rule holds for the
// C++ library's blocks and the engine's alike.
struct OutOfMemoryRule {
    OutOfMemoryRule() {
        EngineCore::Memory::SetEndOfMemory(&EndOutOfMemory);
        EngineCore::Memory::InstallNewHandler();
    }
};
__attribute__((init_priority(101))) const OutOfMemoryRule kOutOfMemoryRule;

// A line of its own on the standard error, written whole in one go: a file that takes only a part of it (a
// full disk, a file-size limit) keeps none. Nothing is left to tell its own failure to.
void WriteToStandardError(const std::string& text) {
    const EngineCore::FileUtils::Piece piece = {text.data(), text.size()};
    (void)EngineCore::FileUtils::WriteWhole(STDERR_FILENO, &piece, 1);
}

// The usage or the version on the standard output; false, after one line on the standard error with the
// system's reason, when it could not be written whole (a full disk, /dev/full): a file then keeps no part.
bool WriteToStandardOutput(const std::string& text) {
    const EngineCore::FileUtils::Piece piece = {text.data(), text.size()};
    if (EngineCore::FileUtils::WriteWhole(STDOUT_FILENO, &piece, 1)) return true;
    WriteToStandardError(std::string("oru-player: the standard output cannot be written: ") + std::strerror(errno) +
                         "\n");
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    EngineCore::StandardStreams::OpenClosedOnes();
    g_inMain.store(true);
    Shell::ShellSettings settings;
    // The application folder: the packs lie beside the executable (the build tree), or, in an installed
    // copy, in the share folder beside its bin folder (PLAYER_SHARE_FROM_BIN), found from the executable so
    // that the installation can move. Without packs in either, the executable's folder, which the message
    // names.
    settings.applicationFolder =
        EngineCore::ExecutableFolder::Find(argv[0], {"", PLAYER_SHARE_FROM_BIN}, "OruStartup.kvk").GetBuffer();
    settings.dataFolder = Shell::DefaultDataFolder();
    std::string error;
    if (!Shell::ParseCommandLine(argc, argv, settings, error)) {
        WriteToStandardError("oru-player: " + error + "\nTry 'oru-player --help' for the options.\n");
        return Shell::kExitBadArguments;
    }
    if (settings.help) return WriteToStandardOutput(Shell::Usage()) ? Shell::kExitRan : Shell::kExitCannotRun;
    if (settings.version)
        return WriteToStandardOutput(Shell::VersionLine() + "\n") ? Shell::kExitRan : Shell::kExitCannotRun;
    if (settings.dataFolder.empty()) {
        WriteToStandardError("oru-player: no data folder: HOME is unset or empty and the password database gives "
                             "user " +
                             std::to_string(getuid()) + " no home folder to use; give one with --data DIR\n");
        return Shell::kExitCannotRun;
    }
    const int status = Shell::RunShell(settings);
    // The run is over (its data saved, its data folder free): as the first process of a PID namespace the
    // process still waits for what writes its last lines, until a stop signal says not to.
    Shell::ConsoleOutput::AwaitFinishers(&Shell::StopSignalCame);
    // A device that never answered is still waited for by the helper that called its library, which may hold
    // the library's locks: the libraries' exit handlers would wait for them. Everything is saved by now.
    if (EngineCore::BoundedCall::GetHelpersLeftBehind() > 0) _exit(status);
    return status;
}
