#include "EngineCore/HighLevel/XML/XMLAttr.h"

#include "EngineCore/HighLevel/XML/XMLOptions.h"
#include "EngineCore/HighLevel/XML/XMLTextSink.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/ObjectWatch.h"

#include <cstring>

namespace EngineCore {

XMLAttr* XMLAttr::Create(const char* name, const char* value) {
    XMLAttr* attribute = nullptr;
    if (!Memory::Alloc(attribute, true, __FILE__, __LINE__, MemoryTag::None)) return nullptr;
    // An attribute whose texts cannot be copied is not made: it would stand for another one.
    if (!attribute->m_name.TryAssign(name ? name : "", name ? static_cast<uint32_t>(std::strlen(name)) : 0) ||
        !attribute->m_value.TryAssign(value ? value : "", value ? static_cast<uint32_t>(std::strlen(value)) : 0)) {
        Destroy(attribute);
        return nullptr;
    }
    return attribute;
}

void XMLAttr::Destroy(XMLAttr* attribute) {
    ObjectWatch::Gone(attribute);
    Memory::Free(attribute, true);
}

void XMLAttr::WriteTo(XMLTextSink& sink, const DisplayOptions& options) const {
    if (m_name.IsEmpty() && m_value.IsEmpty()) return;
    sink.Put(m_name);
    sink.Put('=');
    // The value is empty after encoding exactly when it was empty before.
    if (m_value.IsEmpty()) {
        // Always the double quote, whatever the options' quote is.
        sink.Put("\"\" ");
        return;
    }
    sink.Put(options.quote);
    sink.PutEncoded(m_value, options.encodeEntities ? options.entityTable : nullptr);
    sink.Put(options.quote);
    sink.Put(' ');
}

String XMLAttr::Write(const DisplayOptions* options) const {
    DisplayOptions plain;
    plain.encodeEntities = false;
    const DisplayOptions& o = options ? *options : plain;
    return XMLTextSink::Build([&](XMLTextSink& sink) { WriteTo(sink, o); });
}

}  // namespace EngineCore
