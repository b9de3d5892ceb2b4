#pragma once
// A reference to a resource by type and name, as a resource lists what it refers to. Lists of them are
// filled with Array::AddIfNotPresent, so two references are equal when type and name agree.

#include "EngineCore/LowLevel/Core/String.h"

#include <cstdint>

namespace EngineCore {

class ResourceRef {
public:
    ResourceRef() = default;
    ResourceRef(uint8_t type, const String& name) : m_type(type), m_name(name) {}
    ResourceRef& operator=(const ResourceRef& other) {
        m_type = other.m_type;
        m_name = other.m_name;
        return *this;
    }

    uint8_t GetType() const { return m_type; }
    const String& GetName() const { return m_name; }

    bool operator==(const ResourceRef& other) const { return m_type == other.m_type && m_name == other.m_name; }

private:
    uint8_t m_type = 0;
    String m_name;
};

}  // namespace EngineCore
