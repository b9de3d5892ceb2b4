/*
 * Translates text between raw characters and their entity forms, driven by one constant table of
 * five entries. Encode measures the result first and then fills a block of exactly that size,
 * while Decode takes a block as long as its input and may fill only part of it. Both build the
 * result apart from the two strings, because in and out may be the same String, and hand the block
 * to TakeText, which copies it into out and releases it.
 */
#include "EngineCore/HighLevel/XML/XMLEntityTable.h"

#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/String.h"

#include <cstring>

namespace EngineCore {

namespace {

const XMLEntityTable::Entry kEntities[] = {
    {'&', "&amp;", 5}, {'"', "&quot;", 6}, {'\'', "&apos;", 6}, {'<', "&lt;", 4}, {'>', "&gt;", 4},
};

// Replaces out's text by the first count bytes of block (out empty when the heap refuses its copy), then
// releases the block of blockSize bytes.
void TakeText(String& out, char* block, uint32_t count, uint32_t blockSize) {
    if (!out.TryAssign(block, count)) out.Empty();
    Memory::FreeBlock(block, blockSize);
}

}  // namespace

XMLEntityTable::XMLEntityTable() : entries(kEntities), count(5) {}

const XMLEntityTable& XMLEntityTable::GetDefault() {
    static const XMLEntityTable table;
    return table;
}

const XMLEntityTable::Entry* XMLEntityTable::Find(char c) const {
    for (uint32_t i = 0; i < count; ++i) {
        if (entries[i].character == c) return &entries[i];
    }
    return nullptr;
}

void XMLEntityTable::Encode(const String& in, String& out) const {
    const char* text = in.GetBuffer();
    const uint32_t n = in.GetLength();
    uint64_t size = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const Entry* e = Find(text[i]);
        size += e ? e->length : 1;
    }
    // Each entity text is longer than its one character, so size equals n only when nothing needs
    // replacing. For "a<b", n is 3 and size is 1 + 4 + 1 = 6.
    if (size == n || size > 0xFFFFFFF0u) {
        if (&out != &in) out = in;
        return;
    }
    char* block = static_cast<char*>(Memory::TryAllocBlock(static_cast<uint32_t>(size), MemoryTag::Strings, __FILE__, __LINE__));
    if (!block) return;
    char* to = block;
    for (uint32_t i = 0; i < n; ++i) {
        const Entry* e = Find(text[i]);
        if (e) {
            std::memcpy(to, e->text, e->length);
            to += e->length;
        } else {
            *to++ = text[i];
        }
    }
    TakeText(out, block, static_cast<uint32_t>(size), static_cast<uint32_t>(size));
}

void XMLEntityTable::Decode(const String& in, String& out) const {
    const char* text = in.GetBuffer();
    const uint32_t n = in.GetLength();
    if (!std::memchr(text, '&', n)) {
        if (&out != &in) out = in;
        return;
    }
    // Decoding never lengthens the text.
    char* block = static_cast<char*>(Memory::TryAllocBlock(n, MemoryTag::Strings, __FILE__, __LINE__));
    if (!block) return;
    uint32_t size = 0;
    for (uint32_t i = 0; i < n;) {
        const Entry* match = nullptr;
        if (text[i] == '&') {
            for (uint32_t k = 0; k < count && !match; ++k) {
                const Entry& e = entries[k];
                // The length test comes first so that memcmp stays inside the text: in "x&am" only
                // 3 bytes remain at the '&', and no entry is compared.
                if (e.length <= n - i && std::memcmp(text + i, e.text, e.length) == 0) match = &e;
            }
        }
        if (match) {
            block[size++] = match->character;
            i += match->length;
        } else {
            block[size++] = text[i++];
        }
    }
    // The block is released with n, the size it was allocated with, not the decoded size: "a&lt;b"
    // takes 6 bytes and yields 3.
    TakeText(out, block, size, n);
}

}  // namespace EngineCore
