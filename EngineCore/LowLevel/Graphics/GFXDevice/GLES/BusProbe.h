#pragma once
// Asks a D-Bus bus whether it answers before SDL's video start connects to it (the session bus, the system
// bus, the input method's bus): libdbus waits for ever for a bus that takes the connection and never answers
// its authentication, and SDL's start with it. The probe connects to the bus that a D-Bus address names (its
// first address, a Unix socket by its path or abstract name), sends the EXTERNAL authentication libdbus would
// send and reads the bus's first line, waiting a bounded time. Stateless.

#include <cstddef>

namespace EngineCore {
namespace BusProbe {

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

/// The address of the system bus: DBUS_SYSTEM_BUS_ADDRESS, or the system's own place for it.
const char* SystemBusAddress();
/// The address of the input method's bus (IBus's daemon, which SDL's start connects to once the session bus
/// answered) into out: IBUS_ADDRESS when set, otherwise the one the daemon wrote into the file it keeps for the
/// display (CONFIG/ibus/bus/MACHINE-HOST-DISPLAY, CONFIG being XDG_CONFIG_HOME or ~/.config). False, out
/// empty, when none is found.
bool InputMethodAddress(char* out, size_t size);

}  // namespace BusProbe
}  // namespace EngineCore
