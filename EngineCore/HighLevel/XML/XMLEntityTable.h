#pragma once
// The character entities of XML text: the five predefined ones, tried in the order & " ' < >. The writer
// encodes element text and attribute values through a table, the reader decodes them; no other reference
// ("&#65;", "&nbsp;") is known. The table points at constant data and owns nothing.

#include <cstdint>

namespace EngineCore {

class String;

class XMLEntityTable {
public:
    /// One entity: the character, its entity text (NUL-terminated in a fixed field) and that text's length.
    struct Entry {
        char character;
        char text[11];
        uint32_t length;
    };

    /// The five predefined entities.
    XMLEntityTable();

    /// out = in with each character of the table replaced by its entity text. in and out may be one String.
    void Encode(const String& in, String& out) const;
    /// out = in with each complete entity text replaced by its character, scanning once from the start
    /// (so "&amp;lt;" gives "&lt;"). in and out may be one String.
    void Decode(const String& in, String& out) const;

    /// The first entry for character c, or null.
    const Entry* Find(char c) const;
    /// The process-wide table of the five entities that the default options point at.
    static const XMLEntityTable& GetDefault();

    const Entry* entries;
    uint32_t count;
};

}  // namespace EngineCore
