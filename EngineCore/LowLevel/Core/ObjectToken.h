#pragma once
// Process-wide object tokens: small numbers that stand for a live engine object wherever a 4-byte field
// of a record, a name or a log line would otherwise carry the object's address (message arguments, HUD
// command arguments, temporary file names). A token is never reused within a run and 0 means "none".
// The registry maps a token to (kind, object); the object drops its entry when it is destroyed, so a
// token that outlives its object, or one asked for as the wrong kind, resolves to null.
//
// Objects keep their own token (0 until first asked for) and call Release in their destructor. The
// registry is guarded by one mutex, so any thread may resolve a token; it allocates through the engine
// allocator with tag 0, and its storage is freed at the kernel's shutdown once no token is live.

#include <cstdint>

namespace EngineCore {

class ObjectToken {
public:
    /// Kinds of objects that carry tokens.
    enum Kind : uint32_t {
        kKindObject = 1,
        kKindHUDComponent = 2,
        kKindHUDAction = 3,
        kKindHUDTimer = 4,
        kKindGamePlayer = 5,
        kKindOther = 15,
    };

    /// The token of object: token itself when it is not 0, otherwise a new token registered as (kind,
    /// object) and stored into token. 0 for a null object, when the registry cannot grow or when every
    /// token of the run has been given out.
    static uint32_t Acquire(uint32_t& token, uint32_t kind, void* object);
    /// Drops the entry of token (nothing for 0 or an unknown token) and sets token to 0.
    static void Release(uint32_t& token);
    /// The object registered under token when it is of kind; null otherwise.
    static void* Resolve(uint32_t token, uint32_t kind);
    /// Number of live entries (for tests and leak checks).
    static uint32_t GetLiveCount();
    /// Frees the registry's storage when no entry is left (the kernel's shutdown calls it); the next
    /// token makes it again, and tokens keep growing. False, with everything kept, while any object still
    /// holds a token.
    static bool Shutdown();
};

}  // namespace EngineCore
