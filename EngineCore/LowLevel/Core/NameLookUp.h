#pragma once
// Looks a host name up without holding its caller. The system's look-up (getaddrinfo) waits for the name
// servers as long as they take (seconds per server that never answers) and nothing interrupts it, so it runs
// on a detached helper thread of its own; the owner looks at the answer when it likes, and lets go of a
// look-up it no longer wants at any time (a stop, another host): the helper then ends on its own once the
// system answers, and frees what it used. Nothing of the owner is touched by the helper.
//
// At most kMaxHelpers helpers run at once in the process: a look-up begun beyond them waits (kWaiting) until
// one has ended, so a caller that begins and drops look-ups of names that never answer cannot pile threads up.
// One thread at a time uses an object (its owner, or the worker the owner lends it to).

#include <cstdint>

struct addrinfo;

namespace EngineCore {

class NameLookUp {
public:
    enum class State {
        kNone,     ///< nothing begun (or let go)
        kWaiting,  ///< the system has not answered yet
        kFound,    ///< addresses found (GetAddresses)
        kFailed,   ///< the name is not known, or the name servers failed (GetError)
    };
    /// Most helpers that run at once in the process.
    static constexpr uint32_t kMaxHelpers = 16;

    NameLookUp() = default;
    /// Lets go of the look-up under way (Abandon).
    ~NameLookUp();
    NameLookUp(const NameLookUp&) = delete;
    NameLookUp& operator=(const NameLookUp&) = delete;

    /// Lets go of the look-up under way, then begins looking host up: the addresses of stream sockets of
    /// family (AF_INET, or AF_UNSPEC for any), with port in them (0 for none). False when there is no memory
    /// for it (nothing is under way then).
    bool Begin(const char* host, uint16_t port, int family);
    /// Where the look-up stands, never waiting; a helper that could not start before is started here.
    State Look();
    /// The addresses found, in the system's order, while Look answers kFound; null otherwise. They stay
    /// until the next Begin or Abandon.
    const addrinfo* GetAddresses() const;
    /// Why it failed, while Look answers kFailed: the system's reason ("Name or service not known",
    /// "Temporary failure in name resolution"), or why no helper could start.
    const char* DescribeFailure() const;
    /// Lets go of the look-up: a helper that runs ends on its own. Look answers kNone afterwards.
    void Abandon();
    /// A look-up was begun and not let go since.
    bool IsBegun() const { return m_shared != nullptr; }

    /// Helpers that run now, in the process (let-go ones included).
    static uint32_t GetRunningHelpers();

private:
    struct Shared;
    // Starts the helper of m_shared when the process has room for one; false when it has not yet.
    bool StartHelper();

    Shared* m_shared = nullptr;
};

}  // namespace EngineCore
