// The HTML and URL escapes of String.

#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/LongWork.h"
#include "EngineCore/LowLevel/Core/Memory.h"

#include <cstring>

namespace EngineCore {

namespace {

bool IsAsciiLetterOrDigit(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The code of the numeric reference that EncodeHTML writes for byte c, or 0 when c is not encoded. The 76
// bytes: the double quote, '<', '>', the euro sign (0x80) and the en dash (0x96), and the Latin-1 letters
// and signs below; the others among 0xA0 to 0xFF stay as they are.
uint32_t HTMLCode(unsigned char c) {
    switch (c) {
        case 0x22: case 0x3C: case 0x3E: return c;
        case 0x80: return 8364;
        case 0x96: return 8211;
        case 0xA1: case 0xA2: case 0xA3: case 0xA5: case 0xA7: case 0xA9: case 0xAB: case 0xAE: case 0xB1:
        case 0xB5: case 0xB6: case 0xB7: case 0xBB: case 0xFF:
            return c;
        default: break;
    }
    const bool inRanges = (c >= 0xBF && c <= 0xCF) || (c >= 0xD1 && c <= 0xD6) || (c >= 0xD8 && c <= 0xDC) ||
                          (c >= 0xDF && c <= 0xEF) || (c >= 0xF1 && c <= 0xFC);
    return inRanges ? c : 0;
}

// The byte of a numeric reference code: every code EncodeHTML writes, and 38 for the ampersand.
bool ByteOfCode(uint32_t code, unsigned char& byte) {
    if (code == 38) byte = '&';
    else if (code == 8364) byte = 0x80;
    else if (code == 8211) byte = 0x96;
    else if (code < 256 && HTMLCode(static_cast<unsigned char>(code)) == code) byte = static_cast<unsigned char>(code);
    else return false;
    return true;
}

// The named references, each giving one byte. nbsp gives a plain space and mdash stands for 0x96.
struct NamedReference {
    const char* name;
    unsigned char byte;
};
const NamedReference kNamedReferences[] = {
    {"quot", 0x22}, {"amp", 0x26}, {"lt", 0x3C}, {"gt", 0x3E}, {"euro", 0x80}, {"mdash", 0x96}, {"nbsp", 0x20},
    {"iexcl", 0xA1}, {"cent", 0xA2}, {"pound", 0xA3}, {"yen", 0xA5}, {"sect", 0xA7}, {"copy", 0xA9},
    {"laquo", 0xAB}, {"reg", 0xAE}, {"plusmn", 0xB1}, {"micro", 0xB5}, {"para", 0xB6}, {"middot", 0xB7},
    {"raquo", 0xBB}, {"iquest", 0xBF}, {"szlig", 0xDF}, {"divide", 0xF7}, {"AElig", 0xC6}, {"Aacute", 0xC1},
    {"Acirc", 0xC2}, {"Agrave", 0xC0}, {"Aring", 0xC5}, {"Atilde", 0xC3}, {"Auml", 0xC4}, {"Ccedil", 0xC7},
    {"Eacute", 0xC9}, {"Ecirc", 0xCA}, {"Egrave", 0xC8}, {"Euml", 0xCB}, {"Iacute", 0xCD}, {"Icirc", 0xCE},
    {"Igrave", 0xCC}, {"Iuml", 0xCF}, {"Ntilde", 0xD1}, {"Oacute", 0xD3}, {"Ocirc", 0xD4}, {"Ograve", 0xD2},
    {"Oslash", 0xD8}, {"Otilde", 0xD5}, {"Ouml", 0xD6}, {"Uacute", 0xDA}, {"Ucirc", 0xDB}, {"Ugrave", 0xD9},
    {"Uuml", 0xDC}, {"aacute", 0xE1}, {"acirc", 0xE2}, {"aelig", 0xE6}, {"agrave", 0xE0}, {"aring", 0xE5},
    {"atilde", 0xE3}, {"auml", 0xE4}, {"ccedil", 0xE7}, {"eacute", 0xE9}, {"ecirc", 0xEA}, {"egrave", 0xE8},
    {"euml", 0xEB}, {"iacute", 0xED}, {"icirc", 0xEE}, {"igrave", 0xEC}, {"iuml", 0xEF}, {"ntilde", 0xF1},
    {"oacute", 0xF3}, {"ocirc", 0xF4}, {"ograve", 0xF2}, {"oslash", 0xF8}, {"otilde", 0xF5}, {"ouml", 0xF6},
    {"uacute", 0xFA}, {"ucirc", 0xFB}, {"ugrave", 0xF9}, {"uuml", 0xFC}, {"yuml", 0xFF},
};

// Matches a reference at text (the characters after the '&'): on success, length is the number of characters
// of the name or of '#' and the digits, without the terminator that follows them.
bool MatchReference(const char* text, uint32_t& length, unsigned char& byte) {
    if (text[0] == '#') {
        // The digits of a code, no leading zero; no code is a prefix of another, so the first hit is the one.
        uint32_t code = 0;
        for (uint32_t n = 1; n <= 4 && text[n] >= '0' && text[n] <= '9' && text[1] != '0'; ++n) {
            code = code * 10 + static_cast<uint32_t>(text[n] - '0');
            if (ByteOfCode(code, byte)) {
                length = n + 1;
                return true;
            }
        }
        return false;
    }
    for (const NamedReference& reference : kNamedReferences) {
        const size_t n = std::strlen(reference.name);
        if (std::strncmp(text, reference.name, n) != 0) continue;
        // The terminator is not looked at, except after Icirc, which is recognised only before a ';'.
        if (std::strcmp(reference.name, "Icirc") == 0 && text[n] != ';') continue;
        length = static_cast<uint32_t>(n);
        byte = reference.byte;
        return true;
    }
    return false;
}

// The 15 URL characters; the escape of each is '%' and the two upper-case hex digits of its byte.
const char kURLCharacters[] = " &?{}|\\/^~[]`%+";
const char kHexDigits[] = "0123456789ABCDEF";

struct URLCharacters {
    bool is[256] = {};
    URLCharacters() {
        for (const char* c = kURLCharacters; *c; ++c) is[static_cast<unsigned char>(*c)] = true;
    }
};
const URLCharacters kURL;

bool IsURLCharacter(char c) { return kURL.is[static_cast<unsigned char>(c)]; }

// "&#" code ";" into out (room for 12 bytes); its length.
uint32_t WriteReference(char* out, uint32_t code) {
    char digits[10];
    uint32_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + code % 10);
        code /= 10;
    } while (code);
    uint32_t length = 0;
    out[length++] = '&';
    out[length++] = '#';
    while (n) out[length++] = digits[--n];
    out[length++] = ';';
    return length;
}

// Input bytes a pass reads between two steps of the work it belongs to (LongWork), and whether it goes on
// at byte i.
constexpr uint32_t kBytesBetweenSteps = 16 * 1024;
bool GoesOn(uint32_t i) { return (i % kBytesBetweenSteps) != 0 || LongWork::StepBytes(kBytesBetweenSteps); }

// Where a rewrite puts its result: Add counts the bytes (no block yet), then writes them into the block.
class Output {
public:
    explicit Output(char* block) : m_block(block) {}
    void Add(const char* bytes, uint32_t count) {
        if (m_block) std::memcpy(m_block + m_size, bytes, count);
        m_size += count;
    }
    void Add(char c) { Add(&c, 1); }
    uint64_t GetSize() const { return m_size; }

private:
    char* m_block;
    uint64_t m_size = 0;
};

// Each escape rewrites the text in one pass over it, made twice: once to count the result, once to write it
// into a block of that size, which the text then copies. The result is the same as replacing each escape in
// place and going on after it, which took a copy of the whole text per escape. When no block can be had the
// text stays as it was. A pass counts its bytes among the steps of the work it runs in (LongWork): one that
// must end there leaves the text as it was.
template <typename Pass>
String& Rewrite(String& text, const Pass& pass) {
    Output count(nullptr);
    if (!pass(count) || !pass.changes || count.GetSize() >= 0xFFFFFFF0u) return text;
    const uint32_t size = static_cast<uint32_t>(count.GetSize());
    char* block = nullptr;
    if (!Memory::TryAllocArray(block, size + 1, false, __FILE__, __LINE__, MemoryTag::Strings)) return text;
    Output write(block);
    if (!pass(write)) {
        Memory::FreeArray(block, false);
        return text;
    }
    block[size] = '\0';
    text = block;
    Memory::FreeArray(block, false);
    return text;
}

}  // namespace

String& String::EncodeHTML() {
    // A space after a space (of the result: a reference ends a run) becomes a non-breaking space; an
    // ampersand before '#' is escaped; the listed bytes become numeric references.
    struct {
        const String& text;
        mutable bool changes = false;
        bool operator()(Output& out) const {
            const char* in = text.GetBuffer();
            const uint32_t n = text.GetLength();
            char last = '\0';
            for (uint32_t i = 0; i < n; ++i) {
                if (!GoesOn(i)) return false;
                const unsigned char c = static_cast<unsigned char>(in[i]);
                uint32_t code = 0;
                if (c == ' ') code = i > 0 && last == ' ' ? 160 : 0;
                else if (c == '&') code = in[i + 1] == '#' ? 38 : 0;
                else if (!IsAsciiLetterOrDigit(c)) code = HTMLCode(c);
                if (code == 0) {
                    out.Add(in[i]);
                    last = in[i];
                    continue;
                }
                // Nothing in the reference is escaped again: its '#', digits and ';' are never escaped.
                char reference[12];
                out.Add(reference, WriteReference(reference, code));
                last = ';';
                changes = true;
            }
            return true;
        }
    } pass{*this};
    return Rewrite(*this, pass);
}

String& String::DecodeHTML() {
    struct {
        const String& text;
        mutable bool changes = false;
        bool operator()(Output& out) const {
            const char* in = text.GetBuffer();
            const uint32_t n = text.GetLength();
            uint32_t done = 0;  // what is before it is in the result
            uint32_t counted = 0;  // the bytes counted among the steps
            while (done < n) {
                if (done - counted >= kBytesBetweenSteps) {
                    if (!LongWork::StepBytes(done - counted)) return false;
                    counted = done;
                }
                const void* found = std::memchr(in + done, '&', n - done);
                if (!found) break;
                const uint32_t ampersand = static_cast<uint32_t>(static_cast<const char*>(found) - in);
                const uint32_t name = ampersand + 1;
                out.Add(in + done, ampersand - done);
                done = name;
                // The ';' must stand among the seven characters after the '&'. The window is cut at the end of
                // the text, so a reference at the very end ("a&lt;") is decoded too.
                const uint32_t windowEnd = ampersand + 8 < n ? ampersand + 8 : n;
                uint32_t length = 0;
                unsigned char byte = 0;
                if (name >= windowEnd || !std::memchr(in + name, ';', windowEnd - name) ||
                    !MatchReference(in + name, length, byte)) {
                    out.Add('&');
                    continue;
                }
                // The '&', the name and the character after it (which the ';' in the window keeps inside the
                // text) become the byte; the search goes on after it: "&amp;lt;" gives "&lt;".
                out.Add(static_cast<char>(byte));
                changes = true;
                done = name + length + 1;
            }
            out.Add(in + done, n - done);
            return true;
        }
    } pass{*this};
    return Rewrite(*this, pass);
}

String& String::EncodeURL() {
    struct {
        const String& text;
        mutable bool changes = false;
        bool operator()(Output& out) const {
            const char* in = text.GetBuffer();
            for (uint32_t i = 0, n = text.GetLength(); i < n; ++i) {
                if (!GoesOn(i)) return false;
                if (!IsURLCharacter(in[i])) {
                    out.Add(in[i]);
                    continue;
                }
                const unsigned char c = static_cast<unsigned char>(in[i]);
                const char escape[3] = {'%', kHexDigits[c >> 4], kHexDigits[c & 15]};
                out.Add(escape, 3);
                changes = true;
            }
            return true;
        }
    } pass{*this};
    return Rewrite(*this, pass);
}

String& String::DecodeURL() {
    struct {
        const String& text;
        mutable bool changes = false;
        bool operator()(Output& out) const {
            const char* in = text.GetBuffer();
            const uint32_t n = text.GetLength();
            for (uint32_t i = 0; i < n; ++i) {
                if (!GoesOn(i)) return false;
                const char* high = i + 2 < n && in[i] == '%' ? std::strchr(kHexDigits, in[i + 1]) : nullptr;
                const char* low = high ? std::strchr(kHexDigits, in[i + 2]) : nullptr;
                // Only the escapes of the 15 characters, upper-case digits only ("%2f" stays).
                const char c =
                    low && *high && *low ? static_cast<char>((high - kHexDigits) * 16 + (low - kHexDigits)) : '\0';
                if (!IsURLCharacter(c)) {
                    out.Add(in[i]);
                    continue;
                }
                // Go on after the character: a '%' made from "%25" is not decoded again.
                out.Add(c);
                changes = true;
                i += 2;
            }
            return true;
        }
    } pass{*this};
    return Rewrite(*this, pass);
}

}  // namespace EngineCore
