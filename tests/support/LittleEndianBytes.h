#pragma once
// Stored-format bytes built field by field in little-endian order, for tests that write the files and
// chunks the engine reads.

#include <cstdint>
#include <cstring>
#include <string>

namespace TestSupport {

struct Bytes {
    std::string s;
    Bytes& u8(uint8_t v) { s.push_back(static_cast<char>(v)); return *this; }
    Bytes& u16(uint16_t v) { return u8(v & 0xFF).u8(v >> 8); }
    Bytes& u32(uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
    Bytes& f32(float v) {
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        return u32(bits);
    }
    /// A u32 character count, then the characters.
    Bytes& str(const std::string& v) {
        u32(static_cast<uint32_t>(v.size()));
        s += v;
        return *this;
    }
    /// A chunk: its u32 size, then its content.
    Bytes& chunk(const Bytes& content) {
        u32(static_cast<uint32_t>(content.s.size()));
        s += content.s;
        return *this;
    }
    Bytes& raw(const std::string& v) {
        s += v;
        return *this;
    }
};

}  // namespace TestSupport
