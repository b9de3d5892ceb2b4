#pragma once
// An engine object handed to Lua: the entry of a Lua host's per-call handle table. Lua sees only the
// entry's number, as a light userdata whose pointer value is the number; scripts compare it and pass it
// back, and the script packages turn it back into the object through the calling host's table. An entry
// whose object has been destroyed names no object (HandleTable::Forget).

#include <cstdint>

namespace EngineCore {

struct Handle {
    /// Handle kinds.
    enum Type : uint32_t {
        kAny = 0,  // no kind check when reading a handle
        kObject = 2,
        kUser = 3,
        kScene = 4,
        kHUDComponent = 5,
        kHUDAction = 6,
        kHUDTimer = 7,
        kAITable = 8,
        kServer = 9,
        kSession = 10,
        kAIHashTable = 11,
        kXMLDocument = 12,
        kXMLElement = 13,
        kXMLAttribute = 14,
        kPixelMap = 15,
    };

    uint32_t type = 0;
    /// The engine object; null once it has been destroyed.
    void* object = nullptr;
    /// The number of the table's previous handle of the same object, 0 for none.
    uint32_t previous = 0;
};

}  // namespace EngineCore
