#pragma once
// Sets of flags held in one unsigned word of 8, 16 or 32 bits. Bit n is the value 1 << n; bit numbers at
// or above the word's width are ignored (Set changes nothing, Get answers false). Owners copy the flag
// word as a whole by assignment.

#include <cstdint>

namespace EngineCore {

template <typename Word> class BitFieldOf {
public:
    BitFieldOf() = default;
    BitFieldOf(Word bits) : m_bits(bits) {}

    /// Replaces the whole flag word (an assignment, not an OR).
    void SetBits(Word bits) { m_bits = bits; }
    /// The whole flag word.
    Word GetBits() const { return m_bits; }
    /// Sets or clears one bit.
    void Set(uint32_t bit, bool on) {
        if (bit >= kWidth) return;
        if (on) m_bits = static_cast<Word>(m_bits | (Word(1) << bit));
        else m_bits = static_cast<Word>(m_bits & ~(Word(1) << bit));
    }
    /// Whether one bit is set.
    bool Get(uint32_t bit) const { return bit < kWidth && (m_bits & (Word(1) << bit)) != 0; }

private:
    static constexpr uint32_t kWidth = sizeof(Word) * 8;
    Word m_bits = 0;
};

using BitField8 = BitFieldOf<uint8_t>;
using BitField16 = BitFieldOf<uint16_t>;
using BitField32 = BitFieldOf<uint32_t>;

}  // namespace EngineCore
