/*
 * Holds text in a block it owns, with a stored length that counts the closing NUL; 0 means no
 * text. Most changes that alter the length build a new block, fill it, and pass it to Adopt, which
 * frees the old one last, so a source may lie inside the text being changed. Searches give an
 * index or kNotFound and share SearchRange and MatchAt. The Try forms report a refused allocation
 * and keep the old text.
 */
#include "EngineCore/LowLevel/Core/String.h"

#include "EngineCore/LowLevel/Core/Memory.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace EngineCore {

namespace {

// Folds ASCII letters alone, whatever the locale; bytes from 0x80 up stay as they are, so accented
// letters match by exact bytes even when case is ignored.
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
bool SameChar(char a, char b, bool caseSensitive) { return caseSensitive ? a == b : Upper(a) == Upper(b); }
bool IsLetterOrDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsNumberCharacter(char c) { return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-'; }

// Lengths of texts handed in from outside are cut where a stored length could no longer hold them.
uint32_t TextLength(const char* text) {
    const size_t n = std::strlen(text);
    return n < 0xFFFFFFF0u ? static_cast<uint32_t>(n) : 0xFFFFFFF0u;
}

uint32_t Min(uint32_t a, uint32_t b) { return a < b ? a : b; }

// Whether c is one of the characters of set (the set's NUL does not count).
bool InSet(const char* set, char c) { return c != '\0' && std::strchr(set, c) != nullptr; }

}  // namespace

// count includes the closing NUL, which the caller must write itself.
char* String::AllocText(uint32_t count) {
    char* block = nullptr;
    Memory::AllocArray(block, count, false, __FILE__, __LINE__, MemoryTag::Strings);
    return block;
}

// Takes over block and frees the current one, so whatever is still needed from the old text must
// be copied before this call. A null block leaves the text empty.
void String::Adopt(char* block, uint32_t length) {
    if (m_buffer) Memory::FreeArray(m_buffer, false);
    m_buffer = block;
    m_length = block ? length : 0;
}

void String::Empty() {
    if (m_buffer) Memory::FreeArray(m_buffer, false);
    m_length = 0;
}

// Borrows text without copying it, so the characters must outlive the view. A view is for reading:
// Adopt and Empty would hand the borrowed characters to the allocator.
String::String(ViewOf, const char* text)
    : m_length(text ? TextLength(text) + 1 : 0), m_buffer(const_cast<char*>(text)) {}

String::String(const char* text) { *this = text; }

String::String(const String& other) { *this = other; }

String::String(uint32_t value, uint8_t base) {
    if (base < 2 || base > 16) return;
    // Digits are written least significant first into a local array, then stored reversed.
    char digits[32];
    uint32_t n = 0;
    // The loop runs at least once, so 0 gives "0". For 26 in base 16 it writes 'a' then '1',
    // stored as "1a". Base 2 needs at most 32 digits, the size of the array.
    do {
        digits[n++] = "0123456789abcdef"[value % base];
        value /= base;
    } while (value != 0);
    // Room for at least ten digits and the NUL, enough for 4294967295. The stored length still
    // counts just the digits written plus the NUL.
    char* block = AllocText(n + 1 > 11 ? n + 1 : 11);
    if (!block) return;
    for (uint32_t i = 0; i < n; ++i) block[i] = digits[n - 1 - i];
    block[n] = '\0';
    Adopt(block, n + 1);
}

String::String(float value) {
    char text[30];
    // Six decimals: 1.5 gives "1.500000" with a stored length of 9. snprintf cuts longer texts to
    // 29 characters and a NUL, so n + 1 fits the 30-byte block.
    std::snprintf(text, sizeof(text), "%f", static_cast<double>(value));
    const uint32_t n = TextLength(text);
    char* block = AllocText(30);
    if (!block) return;
    std::memcpy(block, text, n + 1);
    Adopt(block, n + 1);
}

void String::AssignBytes(const char* text, uint32_t count) {
    if (count == 0) {
        Empty();
        return;
    }
    // Same length: the block is reused and its NUL is already in place.
    if (m_length == count + 1) {
        std::memmove(m_buffer, text, count);  // text may lie in this very block
        return;
    }
    // The new block is filled before the old one goes, so text may lie in the old block.
    char* block = AllocText(count + 1);
    if (block) {
        std::memcpy(block, text, count);
        block[count] = '\0';
    }
    // When the allocation failed, this still drops the old text and leaves the String empty.
    Adopt(block, count + 1);
}

bool String::TryAssign(const char* text, uint32_t count) {
    // An empty text or one of the same length needs no new block and goes to AssignBytes.
    // Otherwise a refusal returns before Adopt, so the old text survives.
    if (count != 0 && m_length != count + 1) {
        // A text whose length outside input sets: the heap may refuse it.
        char* block = nullptr;
        // The largest count is turned away first because count + 1 would wrap to 0.
        if (count >= 0xFFFFFFFFu ||
            !Memory::TryAllocArray(block, count + 1, false, __FILE__, __LINE__, MemoryTag::Strings))
            return false;
        std::memcpy(block, text, count);
        block[count] = '\0';
        Adopt(block, count + 1);
        return true;
    }
    AssignBytes(text, count);
    return true;
}

String& String::operator=(const char* text) {
    AssignBytes(text ? text : "", text ? TextLength(text) : 0);
    return *this;
}

String& String::operator=(const String& other) {
    if (&other == this) return *this;
    // Equal stored lengths mean the block already fits, and the copy includes the NUL. Two texts
    // of length 0 have nothing to copy.
    if (other.m_length == m_length) {
        if (m_length) std::memcpy(m_buffer, other.m_buffer, m_length);
        return *this;
    }
    if (other.m_length == 0) {
        Empty();
        return *this;
    }
    char* block = AllocText(other.m_length);
    if (block) std::memcpy(block, other.m_buffer, other.m_length);
    Adopt(block, other.m_length);
    return *this;
}

String& String::Format(const char* format, ...) {
    // One buffer per thread: workers format their own texts at the same time as the main thread.
    thread_local char buffer[kFormatBufferSize];
    va_list args;
    va_start(args, format);
    // The whole text is formatted before the assignment touches this String, so an argument may
    // point into its own characters. Output beyond the buffer is cut, and a formatting error gives
    // an empty text.
    const int n = std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    if (n < 0) buffer[0] = '\0';
    return *this = buffer;
}

void String::AppendCharacters(uint32_t count, const char* source) { (void)AppendBytes(count, source, false); }

bool String::TryAppendCharacters(uint32_t count, const char* source) { return AppendBytes(count, source, true); }

bool String::AppendBytes(uint32_t count, const char* source, bool fallible) {
    // Nothing to append counts as success. Only the first character is checked for NUL; after that
    // exactly count bytes are copied, so source must hold that many.
    if (!source || count == 0 || source[0] == '\0') return true;
    // An absent text still needs one byte for the NUL, hence the 1. "ab" has stored length 3, and
    // adding 2 characters gives 5. The sum is 64-bit so that it cannot wrap before the limit is
    // checked.
    const uint64_t length = static_cast<uint64_t>(m_length ? m_length : 1) + count;
    if (length > 0xFFFFFFF0u) return false;
    char* block = nullptr;
    if (fallible) {
        if (!Memory::TryAllocArray(block, static_cast<uint32_t>(length), false, __FILE__, __LINE__, MemoryTag::Strings))
            return false;
    } else {
        block = AllocText(static_cast<uint32_t>(length));
    }
    const uint32_t old = GetLength();
    if (old) std::memcpy(block, m_buffer, old);
    std::memcpy(block + old, source, count);
    block[length - 1] = '\0';
    // Last on purpose: source may lie in the old block, as when a text is appended to itself.
    Adopt(block, static_cast<uint32_t>(length));
    return true;
}

String& String::operator+=(const String& other) {
    if (other.m_length >= 2) AppendCharacters(other.m_length - 1, other.m_buffer);
    return *this;
}

String& String::operator+=(const char* text) { return *this += ConstString(text).Get(); }

String& String::operator+=(char c) {
    // Appends c even when it is the NUL, as the one-character form always grows the text by one.
    const uint32_t old = GetLength();
    char* block = AllocText(old + 2);
    if (!block) return *this;
    if (old) std::memcpy(block, m_buffer, old);
    block[old] = c;
    block[old + 1] = '\0';
    Adopt(block, old + 2);
    return *this;
}

String String::operator+(char c) const {
    String result(*this);
    result += c;
    return result;
}

String String::operator+(const char* text) const {
    String result(*this);
    result += text;
    return result;
}

String String::operator+(const String& other) const {
    String result(*this);
    result += other;
    return result;
}

void String::Insert(const String& other, uint32_t position) {
    if (other.m_length < 2) return;
    const uint32_t old = GetLength();
    const uint32_t added = other.m_length - 1;
    // A position past the end appends. Inserting "XY" into "abcd" at 2 copies "ab", "XY" and "cd"
    // into a block of 4 + 2 + 1 bytes. The old block stays until Adopt, so other may be this
    // String.
    position = Min(position, old);
    const uint64_t length = static_cast<uint64_t>(old) + added + 1;
    if (length > 0xFFFFFFF0u) return;
    char* block = AllocText(static_cast<uint32_t>(length));
    if (!block) return;
    if (position) std::memcpy(block, m_buffer, position);
    std::memcpy(block + position, other.m_buffer, added);
    if (old > position) std::memcpy(block + position + added, m_buffer + position, old - position);
    block[length - 1] = '\0';
    Adopt(block, static_cast<uint32_t>(length));
}

void String::Remove(uint32_t position, uint32_t count) {
    const uint32_t n = GetLength();
    if (position >= n || count == 0) return;
    // Clamped by subtraction, since position + count could overflow.
    count = Min(count, n - position);
    // The extra 1 moves the NUL too. Removing 2 characters at 1 from "abcdef" shifts "def" and its
    // NUL, 4 bytes, giving "adef" with stored length 5. The block keeps its size, and removing
    // everything leaves a stored length of 1.
    std::memmove(m_buffer + position, m_buffer + position + count, n - position - count + 1);
    m_length -= count;
}

String& String::Replace(char from, char to) {
    // Written as i + 1 so that a stored length of 0 cannot wrap; the closing NUL is not visited.
    for (uint32_t i = 0; i + 1 < m_length; ++i)
        if (m_buffer[i] == from) m_buffer[i] = to;
    return *this;
}

String& String::TrimLeft(const char* set) {
    if (IsEmpty() || !set || !set[0]) return *this;
    const uint32_t n = GetLength();
    uint32_t skip = 0;
    while (skip < n && InSet(set, m_buffer[skip])) ++skip;
    if (skip == 0) return *this;
    if (skip == n) {
        Empty();
        return *this;
    }
    // The source lies in this block. As skip is above 0 the length changes, so AssignBytes fills a
    // new block before freeing this one.
    AssignBytes(m_buffer + skip, n - skip);
    return *this;
}

String& String::TrimRight(const char* set) {
    if (IsEmpty() || !set || !set[0]) return *this;
    uint32_t keep = GetLength();
    while (keep > 0 && InSet(set, m_buffer[keep - 1])) --keep;
    if (keep == GetLength()) return *this;
    AssignBytes(m_buffer, keep);
    return *this;
}

int String::Compare(const String& other, bool caseSensitive) const {
    // strcmp orders bytes as unsigned, unlike the loop below, so the two modes can place bytes
    // from 0x80 up differently. A sorted list must be searched with the mode it was sorted with.
    if (caseSensitive) return std::strcmp(GetBuffer(), other.GetBuffer());
    const uint32_t a = GetLength(), b = other.GetLength();
    const uint32_t common = Min(a, b);
    for (uint32_t i = 0; i < common; ++i) {
        // Signed on purpose: bytes from 0x80 up order before the ASCII bytes.
        const int8_t x = static_cast<int8_t>(Upper(m_buffer[i]));
        const int8_t y = static_cast<int8_t>(Upper(other.m_buffer[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    // With an equal common part the shorter text comes first: "ab" before "abc".
    return a == b ? 0 : (a < b ? -1 : 1);
}

bool String::BeginsWith(const String& prefix) const {
    const uint32_t m = prefix.GetLength();
    if (m == 0) return true;
    if (m > GetLength()) return false;
    return std::memcmp(m_buffer, prefix.m_buffer, m) == 0;
}

bool String::EndsWith(const String& suffix) const {
    const uint32_t m = suffix.GetLength();
    if (m == 0) return true;
    if (m > GetLength()) return false;
    return std::memcmp(m_buffer + GetLength() - m, suffix.m_buffer, m) == 0;
}

namespace {

// Checks common to the searches; on success end is the resolved end position.
bool SearchRange(const String& text, const char* what, uint32_t start, uint32_t& end) {
    if (!what || !what[0] || text.IsEmpty()) return false;
    if (end == String::kNotFound) end = text.GetLength();
    // start may equal the length, which leaves an empty range rather than an invalid one.
    return start < text.GetStoredLength() && end <= text.GetLength() && end >= start;
}

// Whether needle (m characters) matches at p, including the whole-word rule against [.., end).
bool MatchAt(const char* text, uint32_t p, uint32_t end, const char* needle, uint32_t m, bool caseSensitive,
             bool wholeWord) {
    for (uint32_t k = 0; k < m; ++k)
        if (!SameChar(text[p + k], needle[k], caseSensitive)) return false;
    if (!wholeWord) return true;
    // The left neighbour is checked even before the search start, but the right one only inside
    // the range: "cat" is a whole word in "cats" when end is 3. Just ASCII letters and digits join
    // words, so it is also one in "my_cat".
    if (p > 0 && IsLetterOrDigit(text[p - 1])) return false;
    if (p < end - m && IsLetterOrDigit(text[p + m])) return false;
    return true;
}

}  // namespace

uint32_t String::Find(const char* needle, uint32_t start, uint32_t end, bool caseSensitive, bool wholeWord) const {
    if (!SearchRange(*this, needle, start, end)) return kNotFound;
    const uint32_t m = TextLength(needle);
    // Keeps end - m below from wrapping. A match must lie wholly inside the range.
    if (m > end - start) return kNotFound;
    for (uint32_t p = start; p <= end - m; ++p)
        if (MatchAt(m_buffer, p, end, needle, m, caseSensitive, wholeWord)) return p;
    return kNotFound;
}

uint32_t String::FindLast(const char* needle, uint32_t start, uint32_t end, bool caseSensitive,
                          bool wholeWord) const {
    if (!SearchRange(*this, needle, start, end)) return kNotFound;
    const uint32_t m = TextLength(needle);
    if (m > end - start) return kNotFound;
    // The test comes before the decrement, so p runs from end - m down to start, and a start of 0
    // ends the loop without needing a negative p.
    for (uint32_t p = end - m + 1; p-- > start;)
        if (MatchAt(m_buffer, p, end, needle, m, caseSensitive, wholeWord)) return p;
    return kNotFound;
}

uint32_t String::FindFirstOf(const char* set, uint32_t start, uint32_t end, bool caseSensitive) const {
    if (!SearchRange(*this, set, start, end) || end == start) return kNotFound;
    for (uint32_t p = start; p < end; ++p)
        for (const char* s = set; *s; ++s)
            if (SameChar(m_buffer[p], *s, caseSensitive)) return p;
    return kNotFound;
}

bool String::Contains(char c) const {
    for (uint32_t i = 0; i + 1 < m_length; ++i)
        if (m_buffer[i] == c) return true;
    return false;
}

bool String::MatchWildcard(const char* pattern, uint32_t position, bool caseSensitive) const {
    // An empty text matches nothing, not even "*".
    if (!pattern || !pattern[0] || IsEmpty()) return false;
    const uint32_t n = GetLength();
    // Matching begins at position but must reach the end of the text.
    uint32_t p = Min(position, n);
    // Greedy matching with one remembered star: the same answers as trying every run for each '*',
    // without the exponential cost of nested backtracking on patterns such as "*a*a*a*b".
    const char* star = nullptr;
    uint32_t starText = 0;
    const char* c = pattern;
    while (p < n) {
        if (*c == '*') {
            while (*c == '*') ++c;
            if (!*c) return true;
            star = c;
            starText = p;
        } else if (*c && SameChar(*c, m_buffer[p], caseSensitive)) {
            ++c;
            ++p;
        } else if (star) {
            // Mismatch after a star: the star swallows one more character and the rest of the
            // pattern is tried again. "*b" on "abb" first matches the middle 'b', runs out of
            // pattern, comes back here and then matches the last one.
            c = star;
            p = ++starText;
        } else {
            return false;
        }
    }
    while (*c == '*') ++c;
    return *c == '\0';
}

String String::Left(uint32_t n) const {
    String result;
    result.AppendCharacters(Min(n, GetLength()), m_buffer);
    return result;
}

String String::Mid(uint32_t position, uint32_t n) const {
    String result;
    const uint32_t length = GetLength();
    if (position < length) result.AppendCharacters(Min(n, length - position), m_buffer + position);
    return result;
}

String String::Right(uint32_t n) const {
    if (IsEmpty()) return String();
    // The tail already ends in this text's NUL, so it can be read as a plain C string.
    return String(m_buffer + GetLength() - Min(n, GetLength()));
}

String String::GetDirectory(bool dropSlash, bool emptyWhenNone) const {
    const uint32_t p = FindLast("/");
    if (p == kNotFound) return emptyWhenNone ? String() : String(*this);
    // "a/b/c.txt" gives "a/b/", or "a/b" with dropSlash. "/c" with dropSlash gives an empty text.
    return Left(dropSlash ? p : p + 1);
}

bool String::SplitPath(String& directory, String& file, bool dropSlash) const {
    const uint32_t p = FindLast("/");
    // Without a slash both outputs keep their old contents.
    if (p == kNotFound) return false;
    // Built before assigning, so that this String may also be one of the outputs.
    String dir = Left(dropSlash ? p : p + 1);
    String name = Mid(p + 1, GetLength() - p - 1);
    directory = dir;
    file = name;
    return true;
}

bool String::ToFloat(float* value) const {
    if (IsEmpty()) return false;
    const uint32_t n = GetLength();
    // With no output this checks just the character set, not the order, so "1-2" passes here but
    // fails in the parse below.
    if (!value) {
        for (uint32_t i = 0; i < n; ++i)
            if (!IsNumberCharacter(m_buffer[i])) return false;
        return true;
    }
    // Whole digits multiply v by step, 10; after a '.' step shrinks tenfold per digit and weights
    // it. "12.5" goes 1, 12, 12.5. Digits after 'e' build the exponent instead, so "1.5e-3" ends
    // as 1.5 * 10^-3. A failed parse leaves *value untouched.
    float v = 0.0f, step = 10.0f;
    int32_t exponent = 0;
    bool fraction = false, exponentMode = false, negative = false, negativeExponent = false;
    for (uint32_t i = 0; i < n; ++i) {
        const char c = m_buffer[i];
        if (c == '+') continue;
        if (c == '-') {
            if (exponentMode) negativeExponent = true;
            else if (v != 0.0f) return false;
            else negative = true;
        } else if (c == '.') {
            // A second '.' starts the fraction again: "1.2.3" reads as 1.5.
            fraction = true;
            step = 1.0f;
        } else if (c >= '0' && c <= '9') {
            const int d = c - '0';
            // The exponent saturates: any value this large already gives 0 or infinity.
            if (exponentMode) exponent = exponent > 100000 ? exponent : exponent * 10 + d;
            else if (fraction) {
                step = step * 0.1f;
                v = v + step * static_cast<float>(d);
            } else v = v * step + static_cast<float>(d);
        } else if (c == 'e' || c == 'E') {
            exponentMode = true;
            step = 1.0f;
            exponent = exponent > 100000 ? exponent : exponent * 10;
        } else {
            return false;
        }
    }
    if (exponentMode) v = v * static_cast<float>(std::pow(10.0, negativeExponent ? -exponent : exponent));
    *value = negative ? -v : v;
    return true;
}

bool String::ToBoolean(bool* value) const {
    bool parsed;
    // The match is exact, so "True" and "1" are refused and *value stays unchanged.
    if (*this == "true") parsed = true;
    else if (*this == "false") parsed = false;
    else return false;
    if (value) *value = parsed;
    return true;
}

bool operator==(const String& a, const char* text) {
    // A null pointer and "" both equal an empty text.
    if (a.IsEmpty()) return !text || !text[0];
    if (!text) return false;
    // Stored lengths count the NUL, hence the 1. Comparing lengths first avoids most character
    // comparisons and tells apart texts with a NUL inside.
    return a.GetStoredLength() == TextLength(text) + 1 && std::strcmp(a.GetBuffer(), text) == 0;
}

bool operator!=(const String& a, const char* text) { return !(a == text); }

}  // namespace EngineCore
