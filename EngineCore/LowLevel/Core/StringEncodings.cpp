// The HTML and URL escapes of String.

#include "EngineCore/LowLevel/Core/String.h"

#include <cstdio>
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

bool IsURLCharacter(char c) { return c != '\0' && std::strchr(kURLCharacters, c) != nullptr; }

// Replaces count characters at position by replacement. The replacement goes in first, so a failed
// allocation leaves the text as it was; answers whether the text changed.
bool ReplaceRange(String& text, uint32_t position, uint32_t count, const char* replacement) {
    const uint32_t before = text.GetLength();
    text.Insert(String(replacement), position + count);
    if (text.GetLength() == before) return false;
    text.Remove(position, count);
    return true;
}

}  // namespace

String& String::EncodeHTML() {
    for (uint32_t i = 0; i < GetLength(); ++i) {
        const unsigned char c = static_cast<unsigned char>(m_buffer[i]);
        if (IsAsciiLetterOrDigit(c)) continue;
        char reference[16];
        if (c == ' ') {
            // The second space of a pair; the reference then ends the run, so only every other space changes.
            if (i == 0 || m_buffer[i - 1] != ' ') continue;
            std::strcpy(reference, "&#160;");
        } else if (c == '&') {
            if (m_buffer[i + 1] != '#') continue;
            std::strcpy(reference, "&#38;");
        } else {
            const uint32_t code = HTMLCode(c);
            if (code == 0) continue;
            std::snprintf(reference, sizeof(reference), "&#%u;", code);
        }
        // Go on inside the reference: its '#', digits and ';' are never replaced.
        ReplaceRange(*this, i, 1, reference);
    }
    return *this;
}

String& String::DecodeHTML() {
    uint32_t search = 0;
    while (search < GetLength()) {
        const uint32_t ampersand = FindFirstOf("&", search);
        if (ampersand == kNotFound) break;
        search = ampersand + 1;
        // The ';' must stand among the seven characters after the '&'. The window is cut at the end of the
        // text, so a reference at the very end ("a&lt;") is decoded too.
        uint32_t windowEnd = ampersand + 8;
        if (windowEnd > GetLength()) windowEnd = GetLength();
        if (search >= windowEnd || FindFirstOf(";", search, windowEnd) == kNotFound) continue;

        uint32_t length = 0;
        unsigned char byte = 0;
        if (!MatchReference(m_buffer + search, length, byte)) continue;
        // The ';' lies past the name, so the terminator is inside the text.
        const char replacement[2] = {static_cast<char>(byte), '\0'};
        ReplaceRange(*this, ampersand, 1 + length + 1, replacement);
        // The search goes on after the inserted byte: "&amp;lt;" gives "&lt;".
    }
    return *this;
}

String& String::EncodeURL() {
    for (uint32_t i = 0; i < GetLength(); ++i) {
        const unsigned char c = static_cast<unsigned char>(m_buffer[i]);
        if (!IsURLCharacter(static_cast<char>(c))) continue;
        char escape[4];
        std::snprintf(escape, sizeof(escape), "%%%02X", c);
        ReplaceRange(*this, i, 1, escape);
    }
    return *this;
}

String& String::DecodeURL() {
    static const char kHex[] = "0123456789ABCDEF";
    for (uint32_t i = 0; i + 2 < GetLength(); ++i) {
        if (m_buffer[i] != '%') continue;
        const char* high = std::strchr(kHex, m_buffer[i + 1]);
        const char* low = std::strchr(kHex, m_buffer[i + 2]);
        if (!high || !low || !*high || !*low) continue;
        const char c = static_cast<char>((high - kHex) * 16 + (low - kHex));
        // Only the escapes of the 15 characters, upper-case digits only ("%2f" stays).
        if (!IsURLCharacter(c)) continue;
        const char replacement[2] = {c, '\0'};
        // Go on after the character: a '%' made from "%25" is not decoded again.
        ReplaceRange(*this, i, 3, replacement);
    }
    return *this;
}

}  // namespace EngineCore
