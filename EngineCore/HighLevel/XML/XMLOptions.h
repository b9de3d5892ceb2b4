#pragma once
// The option records of the XML reader and writer. ParseInfo says how text is read and holds the error
// state of a parse (the first error wins and stays until XMLDoc::ClearError). DisplayOptions says how a
// tree is written. A default-constructed record holds the defaults and points at the process-wide entity
// table; writers that need no special layout use a fresh DisplayOptions of their own.

#include "EngineCore/HighLevel/XML/XMLEntityTable.h"
#include "EngineCore/LowLevel/Core/String.h"

#include <atomic>
#include <cstdint>

namespace EngineCore {

/// How the writer lays out text.
struct DisplayOptions {
    /// Each node starts on a new line ("\r\n") indented by one tab per level.
    bool indent = true;
    /// Element text and attribute values are written through the entity table.
    bool encodeEntities = true;
    /// The quote around a non-empty attribute value.
    char quote = '"';
    const XMLEntityTable* entityTable = &XMLEntityTable::GetDefault();
    /// Current indentation level; a complete write leaves it as it found it.
    uint32_t depth = 0;
};

/// How the reader reads text, and the error state of a parse.
struct ParseInfo {
    /// Also strip leading and trailing spaces from element text and attribute values.
    bool trimSpaces = false;
    /// Element text and attribute values are decoded through the entity table.
    bool decodeEntities = true;
    const XMLEntityTable* entityTable = &XMLEntityTable::GetDefault();
    /// Escape character of the searches for "-->", "]]>", "?>" and the end of a DOCTYPE (0 = none).
    char escape = '\\';
    /// An end tag whose name does not match is skipped instead of failing the parse.
    bool lenientEndTags = false;
    /// When set, a flag that another thread may raise to end the parse (as failed) at the next element.
    const std::atomic<bool>* stop = nullptr;
    /// Most children an element keeps (0: no limit beyond XMLNode::kMaxChildren), for the elements named
    /// cappedName only when it is set: the children after them are read and dropped at once, counted in
    /// droppedChildren, so that a huge list costs neither memory nor time beyond its reading.
    uint32_t maxChildren = 0;
    const char* cappedName = nullptr;
    uint32_t droppedChildren = 0;

    /// Set by the first error of a parse; the other three fields describe that error.
    bool hasError = false;
    const char* errorPosition = nullptr;
    uint32_t errorCode = 0;
    String errorText;

    /// Records an error unless one is already recorded.
    void Record(uint32_t code, const char* message, const char* position) {
        if (hasError) return;
        hasError = true;
        errorPosition = position;
        errorCode = code;
        errorText = message;
    }
};

}  // namespace EngineCore
