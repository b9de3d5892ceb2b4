#pragma once
// The text scanners of the XML reader. Positions are pointers into a NUL-terminated text; "the end" is the
// position of its NUL. Every scanner gives null for a null position and never passes the end.

#include <cstdint>

namespace EngineCore {

class String;

/// The first character that is not white space (space, tab, LF, VT, FF, CR), or the end.
const char* XMLSkipWhitespace(const char* p);
/// The first c, or the end. With an escape character (0 = none), the character after an escape is
/// passed over unseen; the escape is tested before c.
const char* XMLFindChar(const char* p, char c, char escape);
/// The first character that is in set, or the end.
const char* XMLFindAnyOf(const char* p, const char* set);
/// The first position where n characters match pattern without regard to letter case, or the end. An
/// escape (0 = none) that is not itself escaped is passed over without being compared, both as the start
/// of a match and inside one.
const char* XMLFindText(const char* p, const char* pattern, uint32_t n, char escape);
/// 0 when the first n characters at p match pattern without regard to letter case, otherwise non-zero.
/// A null position never matches.
int XMLCompare(const char* p, const char* pattern, uint32_t n);
/// True when the text is empty or made only of space, tab, CR and LF.
bool XMLIsBlank(const String& text);
/// out = the text of [begin, end) with tab, CR and LF removed at both ends; a text of spaces only gives
/// the empty String; with trimSpaces, spaces at both ends go too. Empty when end is not after begin.
void XMLCopyRange(const char* begin, const char* end, String& out, bool trimSpaces);

}  // namespace EngineCore
