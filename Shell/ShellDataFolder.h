#pragma once
// The player's data folder (the configuration, the log, the cache and the games' saved data): where it
// lies when --data names none, making it, the lock that keeps a second player out of it for the run
// ("OruPlayer.lock" there), and the problems with the files the user keeps there, said once per file on
// the standard error. Main thread, except that the log's problems may come from any thread.

#include <string>

namespace Shell {

/// The data folder when --data gives none: $XDG_DATA_HOME/oru-player, or ~/.local/share/oru-player
/// without an absolute XDG_DATA_HOME, ~ being the home folder that ChooseHomeFolder gives for HOME and the
/// user's entry in the password database; "" when there is none to use.
std::string DefaultDataFolder();
/// The home folder: HOME (null when unset) when it is not empty, else the user's home folder in the
/// password database (null when the user has no entry there) when it is an absolute path; "" when neither
/// can be used.
std::string ChooseHomeFolder(const char* home, const char* passwordHome);

/// Makes the data folder when it is missing; false, after one line on the standard error naming it and the
/// system's reason, when it cannot be made (a symbolic link loop and a path too long included) or written.
[[nodiscard]] bool MakeDataFolder(const std::string& folder);

/// The data folder held by this run: an exclusive lock on its "OruPlayer.lock", taken before the client
/// opens the log or the configuration. A second player on the folder would truncate this run's log and
/// write the same configuration. The lock goes with the descriptor: at the end of the run, or with the
/// process; the programs the player starts get no copy of it. A lock file that this user cannot write (one
/// that a run as root left) is locked all the same, through a read-only opening.
class DataFolderLock {
public:
    DataFolderLock() = default;
    DataFolderLock(const DataFolderLock&) = delete;
    DataFolderLock& operator=(const DataFolderLock&) = delete;
    ~DataFolderLock();
    /// False, after one line on the standard error, when another player holds the folder or it cannot be
    /// locked. The lock file of a player that holds it is opened, never changed.
    [[nodiscard]] bool Take(const std::string& folder);

private:
    int m_file = -1;
};

/// Problems with the files the user keeps (the log, the configuration, a game's saved data): one line
/// each on the standard error, naming the file, once per file and problem however often it recurs. Listens
/// for the life of the client; whether something the user keeps was not saved is known once the client's
/// shutdown has saved the configuration.
class FileProblems {
public:
    FileProblems();
    ~FileProblems();
    FileProblems(const FileProblems&) = delete;
    FileProblems& operator=(const FileProblems&) = delete;
    bool SomethingUnsaved() const;
};

}  // namespace Shell
