#pragma once
// The kernel's registry of object models. This form has no model loader yet: every model asked for by
// name is reported as not loadable, which is what the game file reader and the cache paths need of it.

#include "EngineCore/LowLevel/Core/String.h"

#include <cstdint>

namespace EngineCore {

class ObjectModel;

class ObjectModelFactory {
public:
    ObjectModelFactory();
    ~ObjectModelFactory() = default;
    ObjectModelFactory(const ObjectModelFactory&) = delete;
    ObjectModelFactory& operator=(const ObjectModelFactory&) = delete;

    /// The model of that name with a new reference, loaded when needed; null (logging "Cannot load object
    /// model '%s'") when it cannot be had.
    ObjectModel* GetObjectModel(const String& name);
    /// Writes the list of models to the log.
    void Dump() const;
    /// The folder of model files below a pack folder: "Models/".
    const String& GetFolderName() const { return m_folderName; }

private:
    String m_folderName;
};

}  // namespace EngineCore
