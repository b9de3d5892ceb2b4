#pragma once
// Stored animation content for tests, built byte by byte.

#include "EngineCore/LowLevel/Core/CRC32.h"
#include "support/LittleEndianBytes.h"

namespace TestSupport {

/// An animation clip file whose "Body" channel translates from (0, 0, 0) at key 0 to (x, 0, 0) at key 30.
inline Bytes MoveClip(float x) {
    Bytes keys;
    keys.u32(0).f32(0).f32(0).f32(0).u32(30).f32(x).f32(0).f32(0);
    Bytes track;
    track.u8(1).u32(static_cast<uint32_t>(keys.s.size()));
    track.s += keys.s;
    Bytes clip = Bytes().str("RbX").u8(4).u32(1).u32(EngineCore::CRC32::Compute(4, "Body")).str("Body");
    return clip.chunk(Bytes().u32(1).u32(1).chunk(track));
}

}  // namespace TestSupport
