#pragma once
// Asks an X display whether it answers before SDL's X11 start-up connects to it: Xlib waits for ever for a
// server that accepts the connection and never answers (a dead forwarded display looks so), and says no
// more than SDL's "x11 not available" of a server that refuses the connection. The probe connects as Xlib
// does (the local socket, or TCP for a host), sends the connection set-up with the authorisation Xlib would
// send (the MIT-MAGIC-COOKIE-1 of the user's authority file) and reads the server's first answer, waiting
// a bounded time, the look-up of a host's name included (a host that no name server answers is silent). An authority file that is no regular file (a FIFO, on which the probe's reading and
// Xlib's would wait for ever) makes the display unusable before anything is asked. Stateless.

namespace EngineCore {
namespace X11DisplayProbe {

enum class Answer {
    kAccepted,  ///< the server accepted the set-up
    kRefused,   ///< the server answered and refused it (reason: its words)
    kSilent,    ///< the connection was made and nothing came back in time
    kStopped,   ///< the caller's stop question ended the wait
    kUnusableAuthority,  ///< the authority file (XAUTHORITY, or ~/.Xauthority) is there and no regular file
    kUnreachable,  ///< no connection can be made from here at all (reason: the system's, "Too many open files")
    kUnknown,   ///< no verdict: the display could not be reached, or is named in a form this probe leaves to
                ///< Xlib, or wants an authorisation other than MIT-MAGIC-COOKIE-1
};

struct Result {
    Answer answer = Answer::kUnknown;
    /// A refusing server's own words, such as "Authorization required, but no ...", printable: a byte outside
    /// printable ASCII (a terminal's escape sequence) is written "\xHH". For kUnreachable, the system's
    /// reason.
    char reason[160] = "";
};

/// Asks the display named (DISPLAY's form: ":N", "unix:N" or "host:N", with an optional ".screen"), waiting
/// at most seconds for the connection and its answer and asking stop (when not null) every 50 ms.
Result Ask(const char* display, double seconds, bool (*stop)());

}  // namespace X11DisplayProbe
}  // namespace EngineCore
