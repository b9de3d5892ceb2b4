#pragma once
// Asks the session bus whether it answers before SDL's video start connects to it (for the input method):
// libdbus waits for ever for a bus that takes the connection and never answers its authentication, and
// SDL's start with it. The probe connects to the bus that DBUS_SESSION_BUS_ADDRESS names (its first
// address, a Unix socket by its path or abstract name), sends the EXTERNAL authentication libdbus would send
// and reads the bus's first line, waiting a bounded time. Stateless.

namespace EngineCore {
namespace SessionBusProbe {

enum class Answer {
    kAnswered,  ///< the bus answered (whatever it said: libdbus goes on from there by itself)
    kSilent,    ///< the connection was made and nothing came back in time
    kStopped,   ///< the caller's stop question ended the wait
    kUnknown,   ///< no verdict: no bus named, an address of another kind, or nothing to connect to (libdbus
                ///< fails at once there)
};

/// Asks the bus of address (DBUS_SESSION_BUS_ADDRESS's form, may be null), waiting at most seconds for the
/// connection and its answer and asking stop (when not null) every 50 ms.
Answer Ask(const char* address, double seconds, bool (*stop)());

}  // namespace SessionBusProbe
}  // namespace EngineCore
