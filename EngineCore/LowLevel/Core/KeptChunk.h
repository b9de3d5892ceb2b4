#pragma once
// The content of a stored chunk that its reader does not interpret, kept byte for byte so that a save
// writes it back unchanged. The owner decides when a chunk is kept; a real reader, once one exists, takes
// the chunk instead and the kept bytes stay empty.

#include "EngineCore/LowLevel/Core/Buffer.h"

#include <cstdint>

namespace EngineCore {

class File;

class KeptChunk {
public:
    KeptChunk() = default;
    KeptChunk(const KeptChunk&) = delete;
    KeptChunk& operator=(const KeptChunk&) = delete;

    /// Opens the chunk at the cursor, keeps its content and closes it (the cursor ends after the chunk
    /// whatever happens). False, with nothing kept, when its bytes cannot be held.
    bool Read(File& file);
    /// Writes the kept content as a chunk of its own (an empty chunk when nothing is kept).
    void Write(File& file) const;
    /// Becomes a copy of other; false (unchanged) when the bytes cannot be held.
    bool CopyFrom(const KeptChunk& other);
    void Clear() { m_bytes.Empty(true); }
    bool IsEmpty() const { return m_bytes.IsEmpty(); }
    uint32_t GetSize() const { return m_bytes.GetDataSize(); }
    const uint8_t* GetBytes() const { return m_bytes.GetData(); }

private:
    Buffer m_bytes;
};

}  // namespace EngineCore
