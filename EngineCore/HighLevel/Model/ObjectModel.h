#pragma once
// An object model: a named default object from which the object factory makes copies. Reference
// counted; the last release destroys the model and releases its default object.

#include "EngineCore/LowLevel/Core/RefCounter.h"
#include "EngineCore/LowLevel/Core/String.h"

namespace EngineCore {

class Object;

class ObjectModel : public RefCounter {
public:
    /// A model of that name without a default object.
    explicit ObjectModel(const String& name);
    ~ObjectModel() override;

    const String& GetName() const { return m_name; }
    /// The default object (owned: the model holds one reference), or null.
    const Object* GetDefaultObject() const { return m_defaultObject; }
    Object* GetDefaultObject() { return m_defaultObject; }
    /// Replaces the default object, taking a reference on the new one.
    void SetDefaultObject(Object* object);

private:
    String m_name;
    Object* m_defaultObject = nullptr;
};

}  // namespace EngineCore
