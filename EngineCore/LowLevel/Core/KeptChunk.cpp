/*
 * Moves an uninterpreted chunk between a File and a byte buffer, replacing whatever was held
 * before.
 */
#include "EngineCore/LowLevel/Core/KeptChunk.h"

#include "EngineCore/LowLevel/Core/File.h"

namespace EngineCore {

bool KeptChunk::Read(File& file) {
    m_bytes.Empty(true);
    if (!file.BeginReadChunk()) return false;
    // The chunk's size is already cut to the bytes the file holds.
    const uint32_t size = file.GetCurrentChunkSize();
    // An empty chunk counts as kept without allocating; otherwise the buffer must have its full
    // size before ReadData fills it.
    bool kept = size == 0 || (m_bytes.SetAllocSize(size) && m_bytes.SetDataSize(size));
    if (kept && size != 0) file.ReadData(m_bytes.GetData(), 1, size);
    if (!kept) m_bytes.Empty(true);
    // Runs after a failed allocation too, so the chunk opened above is closed on both paths.
    file.EndReadChunk();
    return kept;
}

void KeptChunk::Write(File& file) const {
    if (!file.BeginWriteChunk()) return;
    file.WriteData(m_bytes.GetData(), 1, m_bytes.GetDataSize());
    file.EndWriteChunk();
}

bool KeptChunk::CopyFrom(const KeptChunk& other) {
    if (&other == this) return true;
    if (other.IsEmpty()) {
        m_bytes.Empty(true);
        return true;
    }
    m_bytes = other.m_bytes;
    // The assignment's outcome is judged by size: a shorter result means the copy failed.
    return m_bytes.GetDataSize() == other.m_bytes.GetDataSize();
}

}  // namespace EngineCore
