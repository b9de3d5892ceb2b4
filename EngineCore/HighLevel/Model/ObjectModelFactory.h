#pragma once
// The kernel's registry of object models: it keeps every loaded model in creation order, shares a model
// by name and loads it from its file on first demand. The list holds no reference: a model leaves it
// when its last reference goes. Destroying the factory does not release the models.

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/String.h"

#include <cstdint>

namespace EngineCore {

class ObjectModel;

class ObjectModelFactory {
public:
    ObjectModelFactory();
    ~ObjectModelFactory();
    ObjectModelFactory(const ObjectModelFactory&) = delete;
    ObjectModelFactory& operator=(const ObjectModelFactory&) = delete;

    /// The model of that name with a new reference, loaded when needed; null for an empty name, or
    /// (logging "Cannot load object model '%s'") when it cannot be had.
    ObjectModel* GetObjectModel(const String& name);
    /// Loads the model of that name from "<folder>/Models/<file>.mdo" under the base path and registers
    /// it; null when the file cannot be opened.
    ObjectModel* LoadObjectModel(const String& name);
    /// A new registered model with a default object of typeMask; null when memory runs out.
    ObjectModel* CreateObjectModel(uint32_t typeMask);
    /// Takes model out of the list (the others keep their order).
    void RemoveObjectModel(ObjectModel* model);
    uint32_t GetObjectModelCount() const { return m_models.GetCount(); }
    /// Writes the list of models to the log.
    void Dump() const;
    /// The folder of model files below a pack folder: "Models/".
    const String& GetFolderName() const { return m_folderName; }

private:
    Array<ObjectModel*, 0> m_models;
    String m_folderName;
};

}  // namespace EngineCore
