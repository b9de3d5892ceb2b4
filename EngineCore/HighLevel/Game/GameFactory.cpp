/*
 * Finds or loads games by name and lists them as plain pointers. LoadGame gives the caller one
 * reference in both cases, and a new game joins the list only once its file has been read.
 * RemoveGame takes a dying game out again, and the loop in Clear depends on that to end.
 */
#include "EngineCore/HighLevel/Game/GameFactory.h"

#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/LowLevel/Core/Log.h"

namespace EngineCore {

namespace {
constexpr const char* kRule = "========================";

// Stored lengths equal and, above 1, the texts equal.
bool SameName(const String& a, const String& b) {
    if (a.GetStoredLength() != b.GetStoredLength()) return false;
    // The stored length counts the terminator, so 1 or less leaves no characters to compare.
    return a.GetStoredLength() <= 1 || a == b;
}
}  // namespace

GameFactory::GameFactory() : m_rootDirectory("Games/") {}

GameFactory::~GameFactory() { m_games.RemoveAll(true); }

Game* GameFactory::LoadGame(const String& name) {
    for (uint32_t i = 0; i < m_games.GetCount(); ++i) {
        if (m_games[i] && SameName(m_games[i]->GetName(), name)) {
            m_games[i]->AddRef();
            return m_games[i];
        }
    }
    Game* game = new Game;
    if (!game) return nullptr;
    // Load builds its path from the name and refuses an empty one, so the name comes first.
    game->SetName(name);
    if (!game->Load()) {
        game->Release();
        return nullptr;
    }
    if (m_games.Add(game) == Array<Game*>::kInvalidIndex) {
        game->Release();
        return nullptr;
    }
    return game;
}

void GameFactory::RemoveGame(Game* game) {
    uint32_t index;
    if (m_games.Search(game, index)) m_games.RemoveAt(index, 1);
}

void GameFactory::Dump() const {
    Log::Message(0, kRule);
    Log::Message(0, "Dumping Game Factory :");
    Log::Message(0, kRule);
    Log::MessageF(0, "Games (%d) :", static_cast<int>(m_games.GetCount()));
    for (uint32_t i = 0; i < m_games.GetCount(); ++i) {
        const Game* game = m_games[i];
        if (!game) continue;
        Log::MessageF(0, "    -> '%s' (%d)", game->GetName().IsEmpty() ? "Unknown" : game->GetName().GetBuffer(),
                      static_cast<int>(game->GetRefCount()));
    }
    Log::Message(0, kRule);
}

void GameFactory::Clear() {
    Dump();
    // A game with several references is released until its destruction takes it out of the list.
    while (m_games.GetCount() > 0) {
        Game* game = m_games[0];
        if (!game) {
            // A null entry has no destructor to take it out, so without this the loop would never
            // end.
            m_games.RemoveAt(0, 1);
            continue;
        }
        // With 3 references the game at index 0 takes three passes; then the next game moves up to
        // index 0.
        game->Release();
    }
    m_rootDirectory.Empty();
    m_games.RemoveAll(true);
}

}  // namespace EngineCore
