/*
 * Scans NUL-terminated text for the XML reader without allocating: the searches hand back pointers
 * into the caller's text, and a failed search gives the position of the NUL, so callers test the
 * character there. XMLCopyRange then turns a found range into a String. Letter case is folded for
 * ASCII letters alone, so other bytes must match exactly.
 */
#include "EngineCore/HighLevel/XML/XMLText.h"

#include "EngineCore/LowLevel/Core/String.h"

namespace EngineCore {

namespace {

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

char Upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

const char* XMLSkipWhitespace(const char* p) {
    if (!p) return nullptr;
    while (IsSpace(*p)) ++p;
    return p;
}

const char* XMLFindChar(const char* p, char c, char escape) {
    if (!p) return nullptr;
    while (*p) {
        // The escape and its successor are skipped as a pair: seeking '>' in "a\>b>" with escape
        // '\' gives offset 4, not 2.
        if (escape && *p == escape) {
            ++p;
            if (!*p) return p;
        } else if (*p == c) {
            return p;
        }
        ++p;
    }
    return p;
}

const char* XMLFindAnyOf(const char* p, const char* set) {
    if (!p) return nullptr;
    for (; *p; ++p) {
        for (const char* s = set; *s; ++s) {
            if (*p == *s) return p;
        }
    }
    return p;
}

const char* XMLFindText(const char* p, const char* pattern, uint32_t n, char escape) {
    if (!p) return nullptr;
    while (*p) {
        const char* start = p;
        bool escaped = false;
        if (escape && *start == escape) {
            ++start;
            if (!*start) return start;
            escaped = true;
        }
        const char* q = start;
        uint32_t k = 0;
        while (k < n && *q) {
            // An escape inside a match uses up no pattern character, so "-\->" matches "-->" at
            // offset 0.
            if (!escaped && escape && *q == escape) {
                ++q;
                escaped = true;
                continue;
            }
            if (Upper(*q) != Upper(pattern[k])) break;
            ++q;
            ++k;
            escaped = false;
        }
        if (k == n) return start;
        p = start + 1;
    }
    return p;
}

int XMLCompare(const char* p, const char* pattern, uint32_t n) {
    if (!p) return 1;
    for (uint32_t k = 0; k < n; ++k) {
        if (Upper(p[k]) != Upper(pattern[k])) return 1;
        // Equal NULs still count as a mismatch, which keeps the loop from reading past the end.
        if (!p[k]) return 1;
    }
    return 0;
}

bool XMLIsBlank(const String& text) {
    const char* p = text.GetBuffer();
    for (uint32_t i = 0, n = text.GetLength(); i < n; ++i) {
        if (p[i] != ' ' && p[i] != '\t' && p[i] != '\r' && p[i] != '\n') return false;
    }
    return true;
}

void XMLCopyRange(const char* begin, const char* end, String& out, bool trimSpaces) {
    out.Empty();
    if (!begin || !end || end <= begin) return;
    out.AppendCharacters(static_cast<uint32_t>(end - begin), begin);
    out.TrimRight("\t\r\n");
    out.TrimLeft("\t\r\n");
    const char* text = out.GetBuffer();
    // Runs after the line-break trim, so "\r\n  \r\n" is already two spaces here and becomes empty
    // even without trimSpaces.
    bool spacesOnly = true;
    for (uint32_t i = 0, n = out.GetLength(); i < n && spacesOnly; ++i) spacesOnly = text[i] == ' ';
    if (spacesOnly) {
        out.Empty();
        return;
    }
    if (trimSpaces) {
        out.TrimLeft(" ");
        out.TrimRight(" ");
    }
}

}  // namespace EngineCore
