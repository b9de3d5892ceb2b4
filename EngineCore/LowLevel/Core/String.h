#pragma once
// The engine's one text type: an owned, NUL-terminated 8-bit text with its stored length. The stored length
// counts the terminating NUL, so 0 means "no buffer at all" and 1 means "a buffer holding only the NUL";
// both are empty, yet they are not equal. Every change of length reallocates an exact block (tag "Strings"):
// no spare capacity, no sharing, every copy owns its own block.
//
// ConstString is a non-owning view of a C text that is read wherever a constant String is expected,
// without allocating. A view of "" has stored length 1.
//
// Positions and counts are character indices; 0xFFFFFFFF means "not found" and, as an end position,
// "the end of the text". Case-insensitive operations upper-case the ASCII letters only.
// Its blocks are the engine's own (Memory::AllocBlock): a String never comes back cut or empty for want of
// memory. A text whose length outside input sets (a script's, a file's) is copied with TryAssign, which
// the heap may refuse.

#include <cstdint>
#include <cstring>

namespace EngineCore {

class ConstString;

class String {
public:
    /// Position answered by the searches when nothing is found; as an end position, the end of the text.
    static constexpr uint32_t kNotFound = 0xFFFFFFFFu;
    /// Size of the per-thread buffer of Format: longer results are cut to 2047 characters.
    static constexpr uint32_t kFormatBufferSize = 2048;

    /// The empty String (stored length 0, no buffer).
    String() = default;
    /// A copy of text; null or "" gives the empty String.
    String(const char* text);
    /// Starts empty, then assigns other.
    String(const String& other);
    /// The digits of value in base (2 to 16), lower-case, most significant first; 0 gives "0".
    /// A base outside 2 to 16 gives the empty String.
    String(uint32_t value, uint8_t base);
    /// The text that "%f" gives for value ("1.500000" for 1.5), cut to 29 characters.
    explicit String(float value);
    ~String() { Empty(); }

    /// Releases the block: stored length 0, no buffer.
    void Empty();
    /// Exchanges the texts of this String and other, blocks and all: nothing is copied or allocated.
    void Swap(String& other) {
        const uint32_t length = m_length;
        char* buffer = m_buffer;
        m_length = other.m_length;
        m_buffer = other.m_buffer;
        other.m_length = length;
        other.m_buffer = buffer;
    }
    /// Number of characters (the NUL not counted).
    uint32_t GetLength() const { return m_length ? m_length - 1 : 0; }
    /// The stored length: characters plus the NUL, or 0 for a String without a buffer.
    uint32_t GetStoredLength() const { return m_length; }
    /// True when there is no character (stored length 0 or 1).
    bool IsEmpty() const { return m_length < 2; }
    /// The characters with their NUL; "" when there is no buffer. Never null; valid until the next change.
    const char* GetBuffer() const { return m_buffer ? m_buffer : ""; }
    /// Character i, where i may be at most GetLength() (the NUL).
    char GetAt(uint32_t i) const { return m_buffer[i]; }
    char operator[](uint32_t i) const { return m_buffer[i]; }

    /// Copies text (null or "" empties); reuses the block when the stored lengths agree.
    String& operator=(const char* text);
    /// Copies other, keeping the stored length (a String of stored length 1 gives stored length 1).
    String& operator=(const String& other);
    /// Copies the count bytes at text (none of them a NUL; 0 empties) as the whole text, a text whose length
    /// outside input sets. False, with the String as it was, when the heap refuses the block: nothing held
    /// before is lost.
    bool TryAssign(const char* text, uint32_t count);
    /// Replaces the text by the printf rules, cut to 2047 characters; an empty result empties the String.
    String& Format(const char* format, ...) __attribute__((format(printf, 2, 3)));

    /// Appends other's characters (nothing when other has none).
    String& operator+=(const String& other);
    /// Appends a C text (nothing for null or "").
    String& operator+=(const char* text);
    /// Appends one character.
    String& operator+=(char c);
    /// Appends exactly count bytes of source (nothing when source is null or starts with a NUL, or count is 0).
    void AppendCharacters(uint32_t count, const char* source);
    /// AppendCharacters for bytes whose count outside input sets (a file's, a peer's): false, with the String
    /// as it was, when the heap refuses the block (or the text would pass the longest String).
    [[nodiscard]] bool TryAppendCharacters(uint32_t count, const char* source);
    /// A copy of this String followed by the argument.
    String operator+(char c) const;
    String operator+(const char* text) const;
    String operator+(const String& other) const;
    /// Inserts other's characters before position (position at most GetLength()).
    void Insert(const String& other, uint32_t position);

    /// Removes count characters at position, in place (a run passing the end is cut at the end).
    void Remove(uint32_t position, uint32_t count);
    /// Replaces every occurrence of from by to, in place.
    String& Replace(char from, char to);
    /// Remove the leading / trailing run of characters found in set; all of them gives stored length 0.
    String& TrimLeft(const char* set);
    String& TrimRight(const char* set);

    /// The order of the keyed tables: by stored length first, then bytes (so "zz" < "aaa"); -1, 0 or +1.
    int CompareFast(const String& other) const {
        if (m_length != other.m_length) return m_length < other.m_length ? -1 : 1;
        if (m_length < 2) return 0;
        const int c = std::memcmp(m_buffer, other.m_buffer, m_length - 1);
        return (c > 0) - (c < 0);
    }
    /// Case-sensitive: the strcmp order of the texts. Otherwise: ASCII upper-cased, bytes compared as signed
    /// 8-bit values over the common prefix, then the shorter text first. Negative, zero or positive.
    int Compare(const String& other, bool caseSensitive) const;
    /// Byte-wise prefix / suffix test; true for an affix without characters.
    bool BeginsWith(const String& prefix) const;
    bool EndsWith(const String& suffix) const;

    /// First / last occurrence of needle lying wholly within [start, end), or kNotFound. With wholeWord, a
    /// match next to a letter or digit is skipped (the right side is not checked at the end position).
    uint32_t Find(const char* needle, uint32_t start = 0, uint32_t end = kNotFound, bool caseSensitive = true,
                  bool wholeWord = false) const;
    uint32_t FindLast(const char* needle, uint32_t start = 0, uint32_t end = kNotFound, bool caseSensitive = true,
                      bool wholeWord = false) const;
    /// First position in [start, end) whose character is in set, or kNotFound.
    uint32_t FindFirstOf(const char* set, uint32_t start = 0, uint32_t end = kNotFound,
                         bool caseSensitive = true) const;
    /// True when one of the characters equals c.
    bool Contains(char c) const;
    /// True when the text from position to its end matches pattern, where '*' matches any run.
    /// No pattern matches an empty String, and an empty pattern matches nothing.
    bool MatchWildcard(const char* pattern, uint32_t position = 0, bool caseSensitive = true) const;

    /// The first n characters / n characters from position / the last n characters (cut at the end).
    String Left(uint32_t n) const;
    String Mid(uint32_t position, uint32_t n) const;
    String Right(uint32_t n) const;
    /// The path before its last '/', with that '/' unless dropSlash. Without any '/': the empty String when
    /// emptyWhenNone, else a copy of the whole text.
    String GetDirectory(bool dropSlash, bool emptyWhenNone) const;
    /// Splits at the last '/': directory (with the '/' unless dropSlash) and file. False, with both outputs
    /// untouched, when there is no '/'.
    bool SplitPath(String& directory, String& file, bool dropSlash) const;

    /// Parses a decimal number with an optional exponent; with a null value only the characters are checked.
    /// False (value untouched) for an empty text or a character other than digits, '.', 'e', 'E', '+', '-'.
    bool ToFloat(float* value) const;
    /// True for exactly "true" or "false"; value (when not null) then receives it.
    bool ToBoolean(bool* value) const;

    /// HTML and URL escapes, in place (texts are Windows-1252 bytes; each covers a fixed set of characters
    /// and leaves the rest alone). EncodeHTML writes numeric references ("&#233;"); DecodeHTML reads the
    /// numeric and named references of the same set ("&nbsp;" gives a plain space) and never decodes a result
    /// again; EncodeURL and DecodeURL handle 15 characters with upper-case escapes ("%2F"), decoding once.
    String& EncodeHTML();
    String& DecodeHTML();
    String& EncodeURL();
    String& DecodeURL();

private:
    friend class ConstString;
    struct ViewOf {};
    // A view of text that owns nothing (used by ConstString only).
    String(ViewOf, const char* text);
    // Allocates an exact block of count bytes; null when the heap refuses.
    static char* AllocText(uint32_t count);
    // Takes block (holding a text of stored length length) in place of the current one.
    void Adopt(char* block, uint32_t length);
    // Assigns count bytes of text (no NUL among them) as the whole text.
    void AssignBytes(const char* text, uint32_t count);
    // Appends count bytes of source with a fallible block when fallible; false when it could not.
    bool AppendBytes(uint32_t count, const char* source, bool fallible);

    uint32_t m_length = 0;
    char* m_buffer = nullptr;
};

/// Equality: same stored length and, from stored length 2 on, the same bytes (so 0 and 1 differ).
inline bool operator==(const String& a, const String& b) {
    const uint32_t length = a.GetStoredLength();
    return length == b.GetStoredLength() &&
           (length < 2 || std::memcmp(a.GetBuffer(), b.GetBuffer(), length - 1) == 0);
}
inline bool operator!=(const String& a, const String& b) { return !(a == b); }
/// Whether the count bytes at a and b are the same, read a word at a time (for short known lengths, where
/// a call of memcmp would cost more than the comparison).
inline bool SameBytes(const char* a, const char* b, uint32_t count) {
    uint64_t x = 0, y = 0;
    if (count >= 8) {
        // Words, the last one overlapping the one before.
        for (; count > 8; a += 8, b += 8, count -= 8) {
            std::memcpy(&x, a, 8);
            std::memcpy(&y, b, 8);
            if (x != y) return false;
        }
        std::memcpy(&x, a + count - 8, 8);
        std::memcpy(&y, b + count - 8, 8);
        return x == y;
    }
    if (count >= 4) {
        uint32_t u = 0, v = 0, w = 0, z = 0;
        std::memcpy(&u, a, 4);
        std::memcpy(&v, b, 4);
        std::memcpy(&w, a + count - 4, 4);
        std::memcpy(&z, b + count - 4, 4);
        return u == v && w == z;
    }
    for (; count > 0; ++a, ++b, --count)
        if (*a != *b) return false;
    return true;
}
/// Equality with a C text: an empty String equals only null or ""; otherwise the same bytes.
bool operator==(const String& a, const char* text);
bool operator!=(const String& a, const char* text);

/// A non-owning view of a C text, read as a constant String. Never allocates; must not outlive the text.
/// A null text gives stored length 0; "" gives stored length 1 (empty, but not equal to String()).
class ConstString {
public:
    ConstString(const char* text) : m_view(String::ViewOf{}, text) {}
    ConstString(const ConstString& other) : m_view(String::ViewOf{}, nullptr) { *this = other; }
    ConstString& operator=(const ConstString& other) {
        m_view.m_length = other.m_view.m_length;
        m_view.m_buffer = other.m_view.m_buffer;
        return *this;
    }
    ~ConstString() {
        // The text belongs to the caller: detach it before the String destructor runs.
        m_view.m_length = 0;
        m_view.m_buffer = nullptr;
    }

    operator const String&() const { return m_view; }
    const String& Get() const { return m_view; }
    const char* GetBuffer() const { return m_view.GetBuffer(); }
    uint32_t GetLength() const { return m_view.GetLength(); }
    bool IsEmpty() const { return m_view.IsEmpty(); }

private:
    String m_view;
};

}  // namespace EngineCore
