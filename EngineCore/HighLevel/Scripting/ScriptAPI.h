#pragma once
// The registry of script packages that every game's Lua host registers into its state. It lists the
// packages in the order they were added and does not own them: its destructor frees only the list.

#include "EngineCore/LowLevel/Core/Array.h"

#include <cstdint>

namespace EngineCore {

class ScriptAPIPackage;

class ScriptAPI {
public:
    ScriptAPI() = default;
    virtual ~ScriptAPI() = default;
    ScriptAPI(const ScriptAPI&) = delete;
    ScriptAPI& operator=(const ScriptAPI&) = delete;

    /// Appends package; false, with the list unchanged, when the same object is already listed (or the
    /// list cannot grow).
    bool AddPackage(ScriptAPIPackage* package);
    uint32_t GetPackageCount() const { return m_packages.GetCount(); }
    ScriptAPIPackage* GetPackageAt(uint32_t index) const { return m_packages[index]; }

private:
    Array<ScriptAPIPackage*> m_packages;
};

}  // namespace EngineCore
