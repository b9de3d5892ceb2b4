#pragma once
// A block of an attribute kind that this engine does not interpret (sfx, shape): its stored bytes are kept
// as they were read and written back unchanged, so that a load and a save lose nothing. The block
// remembers the object chunk version the bytes came from, because their layout follows that version.

#include "EngineCore/HighLevel/Object/ObjectAttributes.h"
#include "EngineCore/LowLevel/Core/KeptChunk.h"

namespace EngineCore {

class ObjectKeptAttributes : public ObjectAttributes {
public:
    ObjectKeptAttributes();

    /// Keeps the block's chunk whole.
    bool Load(File& file, uint8_t version) override;
    /// Writes the kept chunk back (an empty chunk when nothing was read).
    bool Save(File& file) override;
    /// Copies the kept bytes of source's block of the same kind.
    bool Copy(const Object& source) override;
    /// No box: the bytes are not interpreted.
    bool ComputeBoundingBox(BoundingBox& box) const override;

    const KeptChunk& GetKeptChunk() const { return m_chunk; }
    /// The object chunk version of the kept bytes (the current version when nothing was read).
    uint8_t GetKeptVersion() const { return m_version; }

private:
    KeptChunk m_chunk;
    uint8_t m_version;
};

}  // namespace EngineCore
