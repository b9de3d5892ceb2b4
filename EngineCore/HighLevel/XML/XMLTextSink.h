#pragma once
// Where the XML writer puts its text. The writer runs twice over a tree: once into a counting sink to learn
// the exact size, then into a filling sink, so a document of any width is written with one allocation
// instead of one growing String per node. The bytes put count among the steps of the work the write runs in
// (LongWork): once that work must end, the sink takes nothing more, the writer stops at its next node and
// Build gives the empty text.

#include "EngineCore/HighLevel/XML/XMLEntityTable.h"
#include "EngineCore/LowLevel/Core/LongWork.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/String.h"

#include <cstdint>
#include <cstring>

namespace EngineCore {

class XMLTextSink {
public:
    /// A counting sink (out null) or one that fills out, which must hold the counted size.
    explicit XMLTextSink(char* out) : m_out(out) {}

    void Put(const char* text, uint32_t n) {
        if (m_ended) return;
        if (m_out && n) std::memcpy(m_out + m_size, text, n);
        m_size += n;
        if ((m_unstepped += n) >= kBytesBetweenSteps) Step();
    }
    void Put(const char* text) { Put(text, static_cast<uint32_t>(std::strlen(text))); }
    void Put(char c) { Put(&c, 1); }
    void Put(const String& text) { Put(text.GetBuffer(), text.GetLength()); }
    /// The text with each character of the table replaced by its entity; as it is when table is null.
    void PutEncoded(const String& text, const XMLEntityTable* table);
    void PutTabs(uint32_t n) {
        for (uint32_t i = 0; i < n; ++i) Put('\t');
    }
    uint64_t GetSize() const { return m_size; }
    /// Whether the work the write runs in must end: what was put is not the whole text.
    bool Ended() const { return m_ended; }

    /// The text that write (a callable taking an XMLTextSink&) produces, as a String; empty when it does
    /// not fit a String or its block cannot be allocated.
    template <typename Write> static String Build(Write&& write);

private:
    static constexpr uint32_t kBytesBetweenSteps = 16 * 1024;

    void Step() {
        m_ended = !LongWork::StepBytes(m_unstepped);
        m_unstepped = 0;
    }

    char* m_out;
    uint64_t m_size = 0;
    uint32_t m_unstepped = 0;
    bool m_ended = false;
};

inline void XMLTextSink::PutEncoded(const String& text, const XMLEntityTable* table) {
    if (!table) {
        Put(text);
        return;
    }
    const char* p = text.GetBuffer();
    for (uint32_t i = 0, n = text.GetLength(); i < n && !m_ended; ++i) {
        const XMLEntityTable::Entry* e = table->Find(p[i]);
        if (e) Put(e->text, e->length);
        else Put(p[i]);
    }
}

template <typename Write> String XMLTextSink::Build(Write&& write) {
    String out;
    XMLTextSink counter(nullptr);
    write(counter);
    if (counter.Ended() || counter.GetSize() == 0 || counter.GetSize() > 0xFFFFFFF0u) return out;
    const uint32_t size = static_cast<uint32_t>(counter.GetSize());
    char* block = static_cast<char*>(Memory::TryAllocBlock(size, MemoryTag::Strings, __FILE__, __LINE__));
    if (!block) return out;
    XMLTextSink filler(block);
    write(filler);
    // A text as long as the document: the heap may refuse its copy too.
    if (!filler.Ended() && !out.TryAssign(block, size)) out.Empty();
    Memory::FreeBlock(block, size);
    return out;
}

}  // namespace EngineCore
