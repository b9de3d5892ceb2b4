#pragma once
// Reads a GL texture back: OpenGL ES 1.1 cannot read textures, so the texture is attached to a scratch OES
// framebuffer object and its pixels are read from there (the bound framebuffer is restored afterwards).

#include <cstddef>
#include <cstdint>
#include <vector>

namespace TestSupport {

/// R, G, B, A bytes of level 0, rows bottom first; empty when the texture cannot be attached.
std::vector<uint8_t> ReadTexturePixels(uint32_t texture, int32_t width, int32_t height);

}  // namespace TestSupport
