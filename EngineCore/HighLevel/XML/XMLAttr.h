#pragma once
// One attribute of an XML node: a name and a value. Created with Create and owned by the node whose list
// holds it; names may repeat within a node.

#include "EngineCore/LowLevel/Core/String.h"

namespace EngineCore {

struct DisplayOptions;
class XMLTextSink;

class XMLAttr {
public:
    /// Allocates (memory tag 0) and constructs an attribute with both texts (null = empty); null when the
    /// allocation fails, the copies of its texts included.
    static XMLAttr* Create(const char* name, const char* value);
    /// Destroys an attribute made by Create and returns its block.
    static void Destroy(XMLAttr* attribute);

    String& GetName() { return m_name; }
    const String& GetName() const { return m_name; }
    String& GetValue() { return m_value; }
    const String& GetValue() const { return m_value; }

    /// The text of the attribute followed by one space: name="value" (the value encoded when the options
    /// say so; an empty value is always written as ""). Empty when name and value are both empty.
    /// Null options write with the default quote and without encoding.
    String Write(const DisplayOptions* options) const;
    /// The same text, into a sink (the writer of the whole tree).
    void WriteTo(XMLTextSink& sink, const DisplayOptions& options) const;

private:
    String m_name;
    String m_value;
};

}  // namespace EngineCore
