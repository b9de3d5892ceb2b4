#pragma once
// Asks a Wayland display whether it answers before SDL's Wayland start-up connects to it: libwayland waits
// for ever for a compositor that accepts the connection and never answers, and SDL's driver fails inside
// itself on one that closes the connection at once or speaks another protocol. The probe connects to the
// socket libwayland would use (WAYLAND_DISPLAY, a name under XDG_RUNTIME_DIR or an absolute path), sends
// the display's sync request and reads the first answer, waiting a bounded time. Stateless.

namespace EngineCore {
namespace WaylandDisplayProbe {

enum class Answer {
    kAccepted,  ///< the compositor answered the sync
    kRefused,   ///< the connection was closed, or answered with an error or bytes that are not Wayland's
    kSilent,    ///< the connection was made and nothing came back in time
    kStopped,   ///< the caller's stop question ended the wait
    kUnreachable,  ///< no connection can be made from here at all (reason: the system's, "Too many open files")
    kUnknown,   ///< no verdict: no socket to reach (left to libwayland, which fails at once), or the display
                ///< is handed over as a descriptor (WAYLAND_SOCKET)
};

struct Result {
    Answer answer = Answer::kUnknown;
    char reason[160] = "";  ///< why a refusal counts as one, such as "it closed the connection"; for
                            ///< kUnreachable, the system's reason
};

/// Asks the display named (WAYLAND_DISPLAY's form) with the runtime folder (XDG_RUNTIME_DIR, may be null),
/// waiting at most seconds for the connection and its answer and asking stop (when not null) every 50 ms.
Result Ask(const char* display, const char* runtimeFolder, double seconds, bool (*stop)());

}  // namespace WaylandDisplayProbe
}  // namespace EngineCore
