#pragma once
// Problems with the files that a user keeps (the log file, the configuration, a game's saved data), told
// to the host apart from the log: the log may be the very file that failed, and a quiet console shows no
// log line. A report names the file and what went wrong with it, with the system's reason; the host
// decides where it goes and whether it says a report twice. Without a host callback a report goes
// nowhere. Reports may come from any thread.

namespace EngineCore {
namespace FileReport {

/// Receives the file's path and what went wrong with it ("the configuration cannot be saved: No space
/// left on device"); unsaved is set when something that the user keeps could not be saved.
using Callback = void (*)(const char* path, const char* problem, bool unsaved);

/// Sets the host's callback; null removes it.
void SetCallback(Callback callback);
/// Tells the host that path met problem for the system's reason error (an errno value, or
/// one of FileUtils' own, such as kEndedEarly), which follows it.
void Failure(const char* path, const char* problem, int error, bool unsaved);
/// Tells the host of a problem with path that is no system failure; nothing was lost by it.
void Notice(const char* path, const char* problem);
/// Tells the host that what the user keeps at path was not saved, for a reason that is no system failure
/// (problem says it whole: "the game's saved data cannot be written: its name leaves its folder").
void Unsaved(const char* path, const char* problem);

}  // namespace FileReport
}  // namespace EngineCore
