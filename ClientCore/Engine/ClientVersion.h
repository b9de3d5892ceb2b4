#pragma once
// The player's version: the client records it in the configuration file and the log, and each of the
// project's programs (the player, the game builder, the pack writer) tells it with --version.

namespace ClientCore {

constexpr const char kClientVersion[] = "2.1.4.5";

}  // namespace ClientCore
