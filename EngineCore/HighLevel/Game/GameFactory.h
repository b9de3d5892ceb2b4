#pragma once
// The kernel's registry of loaded games, in load order: the order in which the kernel steps and draws
// them each frame. The list holds no reference: a game is listed while it exists and its destructor takes
// it out. Games are read from "Games/<name>.gam" below the kernel's base path.

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/String.h"

#include <cstdint>

namespace EngineCore {

class Game;

class GameFactory {
public:
    GameFactory();
    ~GameFactory();
    GameFactory(const GameFactory&) = delete;
    GameFactory& operator=(const GameFactory&) = delete;

    /// The game of that name, with a new reference for the caller: the listed one, or a new game read
    /// from its file (loaded, not running). Null when the file does not load or memory runs out.
    Game* LoadGame(const String& name);
    uint32_t GetGamesCount() const { return m_games.GetCount(); }
    Game* GetGameAt(uint32_t index) const { return m_games[index]; }
    /// Takes a game out of the list (its first occurrence); called by the game's destructor.
    void RemoveGame(Game* game);
    /// Writes the list of games to the log.
    void Dump() const;
    /// Dumps, then releases every listed game until it is destroyed, and frees the list.
    void Clear();
    /// The folder of game files below the base path: "Games/".
    const String& GetRootDirectory() const { return m_rootDirectory; }

private:
    Array<Game*> m_games;
    String m_rootDirectory;
};

}  // namespace EngineCore
