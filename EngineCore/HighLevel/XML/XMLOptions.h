#pragma once
// The option records of the XML reader and writer. ParseInfo says how text is read and holds the error
// state of a parse (the first error wins and stays until XMLDoc::ClearError). DisplayOptions says how a
// tree is written. A default-constructed record holds the defaults and points at the process-wide entity
// table; writers that need no special layout use a fresh DisplayOptions of their own.

#include "EngineCore/HighLevel/XML/XMLEntityTable.h"
#include "EngineCore/LowLevel/Core/String.h"

#include <atomic>
#include <cstdint>
#include <cstring>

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
    /// The most children the elements of one name keep: the children after them are read and dropped at
    /// once, counted in dropped (from the start of each parse), so that a huge list costs neither memory
    /// nor time beyond its reading. Elements of other names keep up to XMLNode::kMaxChildren.
    struct ChildLimit {
        const char* name = nullptr;
        uint32_t most = 0;
        uint32_t dropped = 0;
    };
    static constexpr uint32_t kMaxChildLimits = 8;
    ChildLimit childLimits[kMaxChildLimits];
    uint32_t childLimitCount = 0;

    /// Limits the children of the elements named name (false when the table is full).
    bool LimitChildren(const char* name, uint32_t most) {
        if (childLimitCount == kMaxChildLimits) return false;
        childLimits[childLimitCount++] = ChildLimit{name, most, 0};
        return true;
    }
    /// The limit of the elements named name, or null.
    ChildLimit* FindChildLimit(const String& name) {
        for (uint32_t i = 0; i < childLimitCount; ++i) {
            if (name == childLimits[i].name) return &childLimits[i];
        }
        return nullptr;
    }
    /// Children dropped by the limit of name in the last parse (0 without a limit).
    uint32_t GetDroppedChildren(const char* name) const {
        for (uint32_t i = 0; i < childLimitCount; ++i) {
            if (childLimits[i].name && name && std::strcmp(childLimits[i].name, name) == 0) return childLimits[i].dropped;
        }
        return 0;
    }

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
