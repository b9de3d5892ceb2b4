#pragma once
// An object model: a named template of an object, one default object with its blocks, controllers and
// settings, stored in a model file ("mdo"). Objects made from it (ObjectFactory::CreateObjectFromModel)
// refer to it by name. Reference counted; the last release takes the model out of the kernel's model
// factory and releases the default object. The default object's model link points back here without
// holding a reference, and its id is always 0.

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/RefCounter.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Resource/ResourceRef.h"

#include <cstdint>

namespace EngineCore {

class File;
class Object;

class ObjectModel : public RefCounter {
public:
    /// Version byte of the model files written.
    static constexpr uint8_t kFileVersion = 5;

    /// A model of that name without a default object, with the kernel's current header kind.
    explicit ObjectModel(const String& name);
    /// Leaves the kernel's model factory and releases the default object.
    ~ObjectModel() override;

    const String& GetName() const { return m_name; }
    void SetName(const String& name) { m_name = name; }
    bool IsLoaded() const { return m_loaded != 0; }
    void SetLoaded(bool loaded) { m_loaded = loaded ? 1 : 0; }
    /// Which magic the file carries: 1 "RbP", 2 "RbI", 3 "RbX".
    uint8_t GetHeaderKind() const { return m_headerKind; }
    /// The two words the file stores and this model writes back unchanged.
    uint32_t GetValueA() const { return m_valueA; }
    uint32_t GetValueB() const { return m_valueB; }

    /// The default object (the model holds one reference), or null.
    const Object* GetDefaultObject() const { return m_defaultObject; }
    Object* GetDefaultObject() { return m_defaultObject; }
    /// Replaces the default object (a reference taken on the new one, which is linked to the model with
    /// id 0).
    void SetDefaultObject(Object* object);
    /// Makes a default object with the blocks of typeMask unless there is one; false when it cannot.
    bool CreateDefaultObject(uint32_t typeMask);

    /// The content chunk: one object chunk holding the default object.
    [[nodiscard]] bool SaveContent(File& file);
    bool LoadContent(File& file);
    /// Writes the model file under the kernel's base path ("Models/<name>.mdo").
    [[nodiscard]] bool Save();
    /// Reads a model file (the folder of the model's name is the current pack meanwhile).
    bool Load(File& file);

    bool SearchReferencedResources(uint32_t kind, Array<ResourceRef, 0>& references, bool onlyModified) const;
    bool SearchReferencedObjectModels(uint32_t type, Array<ObjectModel*, 0>& models) const;

private:
    bool LoadFromFile(File& file);

    uint8_t m_loaded = 0;
    uint8_t m_headerKind = 3;
    uint32_t m_valueA = 0;
    uint32_t m_valueB = 0;
    String m_name;
    Object* m_defaultObject = nullptr;
};

}  // namespace EngineCore
