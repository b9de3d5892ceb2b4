#pragma once
// What the texture tests share: a kernel in a chosen mode over a private data folder with its own graphics
// device initialised on the headless GL context, writers for the texture file forms, and a full-screen
// draw of one texture with pixel read-back.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <GLES/gl.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXFont.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "support/GLESTestContext.h"

namespace TextureTesting {

using namespace EngineCore;
using Bytes = std::vector<uint8_t>;

inline void PutU32(Bytes& b, size_t at, uint32_t v) {
    if (b.size() < at + 4) b.resize(at + 4, 0);
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

/// Appends more to b. (Through resize and a copy: g++ 12 at -O2 warns of a copy out of bounds, wrongly,
/// where a vector's insert of a range lands at the end of a small fixed header.)
inline void Append(Bytes& b, const Bytes& more) {
    if (more.empty()) return;
    const size_t at = b.size();
    b.resize(at + more.size());
    std::memcpy(b.data() + at, more.data(), more.size());
}

/// Resource files written field by field, independently of the readers and writers under test: the
/// common header ("RbX" and the version), then little-endian values. Self is the file kind's own builder,
/// so that its calls chain.
template <typename Self> struct FileBytes {
    Bytes b;
    explicit FileBytes(uint8_t version) : b{3, 0, 0, 0, 'R', 'b', 'X', version} {}
    Self& U8(uint8_t v) {
        b.push_back(v);
        return static_cast<Self&>(*this);
    }
    Self& U16(uint16_t v) { return U8(static_cast<uint8_t>(v)).U8(static_cast<uint8_t>(v >> 8)); }
    Self& U32(uint32_t v) {
        PutU32(b, b.size(), v);
        return static_cast<Self&>(*this);
    }
    Self& F32(float f) {
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        return U32(bits);
    }
    Self& V3(float x, float y, float z) { return F32(x).F32(y).F32(z); }
    Self& Str(const std::string& s) {
        U32(static_cast<uint32_t>(s.size()));
        b.insert(b.end(), s.begin(), s.end());
        return static_cast<Self&>(*this);
    }
};

inline Bytes ReadData(const std::string& name) {
    std::ifstream in(std::string(PLAYER_TEST_DATA_DIR) + "/textures/" + name, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

/// A DDS file: the header of the given kind (fourCC "DXT1"/"DXT3"/"DXT5", or "" with bit count 24/32)
/// and the data.
inline Bytes MakeDDS(uint32_t width, uint32_t height, const char* fourCC, uint32_t bits, uint32_t mips,
                     uint32_t linearSize, const Bytes& data, const char* magic = "DDS ") {
    Bytes file(128, 0);
    for (int i = 0; i < 4; ++i) file[i] = static_cast<uint8_t>(magic[i]);
    PutU32(file, 4, 124);
    PutU32(file, 12, height);
    PutU32(file, 16, width);
    PutU32(file, 20, linearSize);
    PutU32(file, 28, mips);
    PutU32(file, 76, 32);
    if (fourCC[0]) {
        PutU32(file, 80, 0x4);
        for (int i = 0; i < 4; ++i) file[84 + i] = static_cast<uint8_t>(fourCC[i]);
    } else {
        PutU32(file, 80, bits == 32 ? 0x41 : 0x40);
        PutU32(file, 88, bits);
    }
    Append(file, data);
    return file;
}

/// The same file with the magic "DDZ " and its data deflated.
inline Bytes ToDDZ(const Bytes& dds) {
    Bytes out(dds.begin(), dds.begin() + 128);
    out[0] = 'D', out[1] = 'D', out[2] = 'Z', out[3] = ' ';
    uLongf size = compressBound(static_cast<uLong>(dds.size() - 128));
    Bytes packed(size);
    compress2(packed.data(), &size, dds.data() + 128, static_cast<uLong>(dds.size() - 128), 9);
    out.insert(out.end(), packed.begin(), packed.begin() + static_cast<long>(size));
    return out;
}

/// A legacy PVR file.
inline Bytes MakePVR(uint32_t width, uint32_t height, uint32_t mips, uint32_t pixelType, uint32_t alphaMask,
                     const Bytes& data, uint32_t dataSize) {
    Bytes file(52, 0);
    PutU32(file, 0, 52);
    PutU32(file, 4, height);
    PutU32(file, 8, width);
    PutU32(file, 12, mips);
    PutU32(file, 16, 0x8000 | pixelType);
    PutU32(file, 20, dataSize);
    PutU32(file, 40, alphaMask);
    file[44] = 'P', file[45] = 'V', file[46] = 'R', file[47] = '!';
    PutU32(file, 48, 1);
    Append(file, data);
    return file;
}

/// PVRTC blocks all holding opaque colours A (5,5,4 bits) and B (5,5,5) and one modulation word.
inline Bytes PVRBlocks(uint32_t count, uint32_t modulation, uint32_t colorA, uint32_t colorB) {
    Bytes data;
    for (uint32_t i = 0; i < count; ++i) {
        PutU32(data, i * 8, modulation);
        PutU32(data, i * 8 + 4, ((0x8000u | colorB) << 16) | 0x8000u | colorA);
    }
    return data;
}

/// Stands in for a device's depth textures (GFXTexture::SetDepthTextureMaker; OpenGL ES 1.1 has none): a colour
/// image of the size asked for, which a frame can be copied into.
inline bool ColourDepthStandIn(GFXTexture& texture, uint16_t width, uint16_t height, uint8_t) {
    return texture.CreateRGBA(width, height, GFXTexture::kUsageRenderMap, 0, nullptr, 3, false);
}

class TextureFixture : public TestSupport::GLESHeadlessTest {
protected:
    explicit TextureFixture(uint32_t mode = 1) : mMode(mode) {}

    void SetUp() override {
        GLESHeadlessTest::SetUp();
        if (HasFatalFailure()) return;
        char folder[] = "/tmp/texturetestXXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        mBase = std::string(folder) + "/";
        Kernel* kernel = Kernel::GetInstance();
        ASSERT_TRUE(kernel->Init(mMode));
        kernel->SetBasePath(String(mBase.c_str()));
        mFactory = kernel->GetResourceFactory();
        mDevice = kernel->GetGraphicDevice();
        TestSupport::LogCapture quiet;
        ASSERT_EQ(mDevice->Init(0, 0, kWidth, kHeight, 0, 1, 0, 0, 0, 0, 0), 1);
    }

    void TearDown() override {
        Kernel::GetInstance()->Shutdown();
        if (!mBase.empty()) std::filesystem::remove_all(mBase);
        GLESHeadlessTest::TearDown();
    }

    /// Writes a file under base path + relative, making the folders.
    std::string Write(const std::string& relative, const Bytes& bytes) {
        const std::string path = mBase + relative;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    std::string WriteTexture(const std::string& file, const Bytes& bytes) {
        return Write("Resources/Textures/" + file, bytes);
    }

    /// The texture through the factory (found or loaded), with one reference for the test; null on failure.
    GFXTexture* Get(const char* name) {
        return static_cast<GFXTexture*>(mFactory->GetResource(Resource::kTexture, String(name)));
    }
    /// A fresh texture outside the factory, for the readers.
    GFXTexture* Fresh() {
        GFXTexture* texture = nullptr;
        EXPECT_TRUE(GFXTexture::Create(texture));
        return texture;
    }
    /// Polls the factory's pending list until it is empty (the decoders end on their own). Bounded.
    bool FinishPending() {
        for (int i = 0; i < 20000; ++i) {
            if (mFactory->UpdatePendingResources() == 0) return true;
            usleep(500);
        }
        return false;
    }

    /// Draws the texture over the whole framebuffer (nearest texels, no lighting or blending), texture
    /// coordinate (0, 0) at the bottom left.
    void Draw(uint32_t texture) {
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
        glViewport(0, 0, kWidth, kHeight);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        for (GLenum mode : {GL_PROJECTION, GL_MODELVIEW, GL_TEXTURE}) {
            glMatrixMode(mode);
            glLoadIdentity();
        }
        for (GLenum cap : {GL_LIGHTING, GL_DEPTH_TEST, GL_BLEND, GL_CULL_FACE, GL_ALPHA_TEST, GL_FOG}) glDisable(cap);
        for (GLenum unit = 1; unit < 8; ++unit) {
            glActiveTexture(GL_TEXTURE0 + unit);
            glDisable(GL_TEXTURE_2D);
            glClientActiveTexture(GL_TEXTURE0 + unit);
            glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        }
        glActiveTexture(GL_TEXTURE0);
        glClientActiveTexture(GL_TEXTURE0);
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
        glDisableClientState(GL_COLOR_ARRAY);
        glDisableClientState(GL_NORMAL_ARRAY);
        const GLfloat positions[] = {-1, -1, 1, -1, -1, 1, 1, 1};
        const GLfloat uvs[] = {0, 0, 1, 0, 0, 1, 1, 1};
        glEnableClientState(GL_VERTEX_ARRAY);
        glVertexPointer(2, GL_FLOAT, 0, positions);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glTexCoordPointer(2, GL_FLOAT, 0, uvs);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        glFinish();
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        glDisableClientState(GL_VERTEX_ARRAY);
    }
    /// The pixel drawn at texture coordinate (u, v) by Draw.
    TestSupport::Pixel Probe(float u, float v) {
        return ReadPixel(static_cast<int32_t>(u * kWidth), static_cast<int32_t>(v * kHeight));
    }
    static bool Near(const TestSupport::Pixel& p, int r, int g, int b, int tolerance = 8) {
        auto near = [&](int got, int want) { return got >= want - tolerance && got <= want + tolerance; };
        return near(p.r, r) && near(p.g, g) && near(p.b, b);
    }

    uint32_t mMode;
    std::string mBase;
    ResourceFactory* mFactory = nullptr;
    GFXDevice* mDevice = nullptr;
};

/// A font whose 256 x 256 texture holds opaque white cells for the listed characters and transparent
/// cells for every other one; each character is widthByte / 255 of a cell wide. Null when it cannot be made.
inline GFXFont* MakeBlockFont(std::initializer_list<uint8_t> solid, uint8_t widthByte = 204) {
    GFXFont* font = nullptr;
    if (!GFXFont::Create(1, font)) return nullptr;
    std::memset(font->Widths, widthByte, sizeof(font->Widths));
    std::vector<uint8_t> pixels(256 * 256 * 4, 0);
    for (uint8_t c : solid) {
        // Row r of the grid is drawn from the top of the image, which is the last rows of the upload.
        const uint32_t column = c & 15u, row = c >> 4;
        for (uint32_t y = (15 - row) * 16; y < (16 - row) * 16; ++y)
            for (uint32_t x = column * 16; x < column * 16 + 16; ++x) std::memset(&pixels[(y * 256 + x) * 4], 0xFF, 4);
    }
    GFXTexture* texture = nullptr;
    if (GFXTexture::Create(texture) &&
        texture->CreateRGBA(256, 256, GFXTexture::kUsagePixels, 0, pixels.data(), 3, false)) {
        font->SetTexture(texture);
    }
    if (texture) texture->Release();
    return font;
}

}  // namespace TextureTesting
