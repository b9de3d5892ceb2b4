/*
 * Checks the vertex and index buffers by driving them through creation, locking, loading, saving
 * and conversion, then comparing their public fields and saved bytes with expected values. Blocks
 * travel through a scratch file: a test fills one with bytes for Load, or lets Save write into a
 * fresh one and reads the bytes back. A block has two forms: the marked one starts with four 0xFF
 * bytes and a version byte, the older one starts directly with the count, and saving yields the
 * marked form. Refusals are judged by the return value, the captured log lines and the emptied
 * buffer. A buffer made by Create is handed back with Release at the end of its test.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "support/GLESTestContext.h"

using EngineCore::File;
using EngineCore::GFXIndexBuffer;
using EngineCore::GFXVertexBuffer;
using TestSupport::LogCapture;
using Bytes = std::vector<uint8_t>;

namespace {

// A File whose buffer holds given bytes (or collects what is written), backed by a scratch path that is
// removed again.
class ScratchFile {
public:
    // The process id keeps parallel test runs apart and the static counter keeps several scratch
    // files within one run apart, so two live objects don't share a path.
    ScratchFile() {
        static int serial = 0;
        mPath = (std::filesystem::temp_directory_path() /
                 ("gfxbuffer_" + std::to_string(getpid()) + "_" + std::to_string(serial++) + ".bin"))
                    .string();
        mFile.OpenForWrite(mPath.c_str(), true);
    }
    // Delegates to the default constructor for the path and the open file, then moves the cursor
    // back to 0, because writing leaves it behind the last byte and Load reads from the cursor.
    explicit ScratchFile(const Bytes& bytes) : ScratchFile() {
        mFile.WriteData(bytes.data(), 1, static_cast<uint32_t>(bytes.size()));
        mFile.SetCursor(0);
    }
    // Closes before removing, so the file is no longer open when its path disappears.
    ~ScratchFile() {
        mFile.Close();
        std::filesystem::remove(mPath);
    }
    File& Get() { return mFile; }
    // Copies the bytes out of the File's memory buffer rather than reading the path again, so the
    // result stays valid after the scratch file is gone.
    Bytes Written() const {
        const uint8_t* data = mFile.GetBuffer().GetData();
        return Bytes(data, data + mFile.GetBuffer().GetDataSize());
    }

private:
    std::string mPath;
    File mFile;
};

// Uses EXPECT, so a failed save is reported but still returns whatever was written, and the
// caller's comparison then shows how far it got.
Bytes SaveIndices(GFXIndexBuffer& buffer) {
    ScratchFile file;
    EXPECT_TRUE(buffer.Save(file.Get()));
    return file.Written();
}

Bytes SaveVertices(GFXVertexBuffer& buffer) {
    ScratchFile file;
    EXPECT_TRUE(buffer.Save(file.Get()));
    return file.Written();
}

// Returns a filled buffer that the caller must Release. The list must not be empty, since locking
// an empty buffer is refused. Usage 0 makes a static buffer, whose index range is worked out on
// Unlock; usage 1 makes a dynamic one.
GFXIndexBuffer* MakeIndices(uint8_t size, uint8_t usage, const std::vector<uint32_t>& indices) {
    GFXIndexBuffer* buffer = nullptr;
    EXPECT_TRUE(GFXIndexBuffer::Create(size, usage, static_cast<uint32_t>(indices.size()), buffer));
    EXPECT_TRUE(buffer->Lock(2, 0, 0, 0));
    for (size_t i = 0; i < indices.size(); ++i) {
        // Writes the low byte first: 0x10009 with size 4 becomes 09 00 01 00, and with size 2 the
        // upper half would be dropped.
        for (uint8_t b = 0; b < size; ++b) buffer->LockedData[i * size + b] = static_cast<uint8_t>(indices[i] >> (8 * b));
    }
    buffer->Unlock();
    return buffer;
}

// Pins the vertex layout of each format. An offset of -1 marks an attribute the format lacks.
// Saved blocks carry a stride and format and raw vertex bytes, so changing a row here changes how
// existing data is read.
TEST(GFXVertexBuffer, FormatsHaveTheirStridesAndOffsets) {
    struct Row {
        uint8_t format, stride;
        int8_t offsets[9];
    };
    // The last two rows, 0 and 15, lie outside the known formats: creation still succeeds, but
    // with stride 0 and no attributes.
    const Row rows[] = {
        {1, 32, {0, 12, 24, -1, -1, -1, -1, -1, -1}},  {2, 40, {0, 12, 24, -1, -1, -1, 32, 36, -1}},
        {3, 4, {-1, -1, -1, -1, -1, 0, -1, -1, -1}},    {4, 16, {-1, -1, -1, -1, -1, -1, -1, -1, 0}},
        {5, 16, {0, -1, -1, -1, -1, 12, -1, -1, -1}},   {6, 24, {0, -1, 16, -1, -1, 12, -1, -1, -1}},
        {7, 8, {-1, -1, 0, -1, -1, -1, -1, -1, -1}},    {8, 44, {0, 12, 28, 36, -1, 24, -1, -1, -1}},
        {9, 40, {0, 12, 24, 32, -1, -1, -1, -1, -1}},   {10, 48, {0, 12, 24, 32, -1, -1, 40, 44, -1}},
        {11, 52, {0, 12, 28, 36, 44, 24, -1, -1, -1}},  {12, 44, {0, 12, 28, -1, -1, 24, 36, 40, -1}},
        {13, 52, {0, 12, 28, 36, -1, 24, 44, 48, -1}},  {14, 60, {0, 12, 28, 36, 44, 24, 52, 56, -1}},
        {0, 0, {-1, -1, -1, -1, -1, -1, -1, -1, -1}},   {15, 0, {-1, -1, -1, -1, -1, -1, -1, -1, -1}},
    };
    for (const Row& row : rows) {
        GFXVertexBuffer* buffer = nullptr;
        EXPECT_TRUE(GFXVertexBuffer::Create(row.format, 1, 3, buffer));
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(buffer->Stride, row.stride) << int(row.format);
        EXPECT_EQ(std::memcmp(buffer->AttributeOffsets, row.offsets, 9), 0) << int(row.format);
        EXPECT_EQ(buffer->DrawnVertexCount, 3u);
        buffer->Release();
    }
}

// Lock takes a mode, a first vertex and a vertex count, and turns them into bytes with the stride.
// A count of 0 means the whole buffer, here 10 vertices x 32 bytes = 320.
TEST(GFXVertexBuffer, LockCoversTheAskedRangeAndRefusesOthers) {
    GFXVertexBuffer* buffer = nullptr;
    ASSERT_TRUE(GFXVertexBuffer::Create(1, 0, 10, buffer));
    ASSERT_TRUE(buffer->Lock(2, 0, 0, 0));
    EXPECT_EQ(buffer->LockOffset, 0u);
    EXPECT_EQ(buffer->LockSize, 320u);
    EXPECT_EQ(buffer->LockedData, buffer->Data);
    buffer->Unlock();
    EXPECT_EQ(buffer->LockedData, nullptr);
    EXPECT_EQ(buffer->LockMode, 0);
    // From vertex 4 for 2 vertices: offset 4 x 32 = 128 and size 2 x 32 = 64.
    ASSERT_TRUE(buffer->Lock(3, 4, 2, 1));
    EXPECT_EQ(buffer->LockOffset, 128u);
    EXPECT_EQ(buffer->LockSize, 64u);
    buffer->Unlock();
    LogCapture log;
    // 8 + 3 = 11 is more than the 10 vertices held.
    EXPECT_FALSE(buffer->Lock(2, 8, 3, 0));   // past the end
    EXPECT_FALSE(buffer->Lock(2, 5, 0, 0));   // "all" from an offset would run past the end
    // In 32 bits 0xFFFFFFFF + 2 wraps round to 1, which would look like a valid end, so the range
    // check has to withstand the overflow.
    EXPECT_FALSE(buffer->Lock(2, 0xFFFFFFFFu, 2, 0));
    EXPECT_EQ(buffer->LockedData, nullptr);
    EXPECT_EQ(log.Lines().size(), 3u);
    buffer->Release();

    GFXVertexBuffer* empty = nullptr;
    ASSERT_TRUE(GFXVertexBuffer::Create(1, 0, 0, empty));
    log.Clear();
    EXPECT_FALSE(empty->Lock(2, 0, 0, 0));
    EXPECT_EQ(log.Count('E', "Locking an empty vertex buffer"), 1u);
    EXPECT_EQ(log.Lines()[0].category, 1);
    ScratchFile file;
    // Save reads through a lock, so an empty buffer can't be saved. It fails before the header is
    // written, which is why the file stays empty.
    EXPECT_FALSE(empty->Save(file.Get()));
    EXPECT_EQ(log.Count('E', "Could not lock vertex buffer data while attempting to save it"), 1u);
    EXPECT_TRUE(file.Written().empty());
    empty->Release();
}

TEST(GFXVertexBuffer, BlockRoundTripsByteExactlyAndTheOlderFormLoadsTheSame) {
    GFXVertexBuffer* buffer = nullptr;
    ASSERT_TRUE(GFXVertexBuffer::Create(7, 0, 2, buffer));
    const float uv[4] = {0.25f, 0.5f, 1.0f, -2.0f};
    std::memcpy(buffer->Data, uv, sizeof(uv));
    const Bytes saved = SaveVertices(*buffer);
    // Marker, version 1, the count 2 as four little-endian bytes, stride 8 and format 7. The 2 x 8
    // = 16 data bytes follow.
    Bytes expected = {0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x02, 0x00, 0x00, 0x00, 0x08, 0x07};
    expected.insert(expected.end(), reinterpret_cast<const uint8_t*>(uv), reinterpret_cast<const uint8_t*>(uv) + 16);
    EXPECT_EQ(saved, expected);

    GFXVertexBuffer* loaded = nullptr;
    // Starts as an empty buffer of another format, so count, stride and format must all come from
    // the block.
    ASSERT_TRUE(GFXVertexBuffer::Create(1, 0, 0, loaded));
    {
        ScratchFile file(saved);
        ASSERT_TRUE(loaded->Load(file.Get()));
    }
    EXPECT_EQ(SaveVertices(*loaded), saved);
    // The older form: no marker, no version; it is saved again in the marked form.
    Bytes legacy(saved.begin() + 5, saved.end());
    {
        ScratchFile file(legacy);
        ASSERT_TRUE(loaded->Load(file.Get()));
    }
    EXPECT_EQ(loaded->Format, 7);
    EXPECT_EQ(loaded->VertexCount, 2u);
    EXPECT_EQ(loaded->DrawnVertexCount, 2u);
    EXPECT_EQ(SaveVertices(*loaded), saved);
    // Any version byte after the marker loads like version 1.
    Bytes version7 = saved;
    // Byte 4 is the version, directly behind the four marker bytes.
    version7[4] = 7;
    {
        ScratchFile file(version7);
        ASSERT_TRUE(loaded->Load(file.Get()));
    }
    EXPECT_EQ(SaveVertices(*loaded), saved);
    buffer->Release();
    loaded->Release();
}

// In the older form a stride of 4 decides the format: the stored format byte 9 is dropped in
// favour of 3, the format that holds a colour alone. The block has 2 vertices x 4 bytes, so
// Data[7] is its last byte.
TEST(GFXVertexBuffer, OlderFormWithStrideFourIsAColourStream) {
    const Bytes legacy = {0x02, 0, 0, 0, 0x04, 0x09, 1, 2, 3, 4, 5, 6, 7, 8};
    GFXVertexBuffer* buffer = nullptr;
    ASSERT_TRUE(GFXVertexBuffer::Create(1, 0, 0, buffer));
    ScratchFile file(legacy);
    ASSERT_TRUE(buffer->Load(file.Get()));
    EXPECT_EQ(buffer->Format, 3);
    EXPECT_EQ(buffer->Stride, 4);
    EXPECT_EQ(buffer->AttributeOffsets[GFXVertexBuffer::kColor], 0);
    EXPECT_EQ(buffer->Data[7], 8);
    buffer->Release();
}

TEST(GFXVertexBuffer, HostileBlocksAreRefusedWithALogLine) {
    struct Row {
        const char* what;
        Bytes block;
    };
    // Each row breaks one rule. Count 2 x stride 32 needs 64 bytes but 3 follow; 0x7FFFFFFF x 32
    // overflows 32 bits; format 1 needs a stride of 32, so 8 is refused although its 8 data bytes
    // are all there.
    const Row rows[] = {
        {"truncated header", {0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x02}},
        {"data shorter than count x stride", {0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x02, 0, 0, 0, 0x20, 0x01, 1, 2, 3}},
        {"huge count", {0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0xFF, 0xFF, 0xFF, 0x7F, 0x20, 0x01}},
        {"stride too small for its format", {0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x01, 0, 0, 0, 0x08, 0x01, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"stride zero", {0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x01, 0, 0, 0, 0x00, 0x03}},
        {"empty", {}},
    };
    for (const Row& row : rows) {
        GFXVertexBuffer* buffer = nullptr;
        // The buffer holds 4 vertices beforehand, so the checks below prove that a refused load
        // also drops the old contents instead of leaving them half replaced.
        ASSERT_TRUE(GFXVertexBuffer::Create(1, 0, 4, buffer));
        LogCapture log;
        {
            ScratchFile file(row.block);
            EXPECT_FALSE(buffer->Load(file.Get())) << row.what;
        }
        EXPECT_FALSE(log.Lines().empty()) << row.what;
        EXPECT_EQ(buffer->VertexCount, 0u) << row.what;
        EXPECT_EQ(buffer->Data, nullptr) << row.what;
        buffer->Release();
    }
}

// Shrinking from 6 to 4 vertices of 4 bytes keeps the first 16 bytes. Growing back to 6 must give
// zeros in bytes 16 to 23, not the values 17 to 24 that stood there before. Resizing to 0 succeeds
// and leaves no data.
TEST(GFXVertexBuffer, ResizeKeepsTheFirstVertices) {
    GFXVertexBuffer* buffer = nullptr;
    ASSERT_TRUE(GFXVertexBuffer::Create(3, 0, 6, buffer));
    for (uint8_t i = 0; i < 24; ++i) buffer->Data[i] = static_cast<uint8_t>(i + 1);
    ASSERT_TRUE(buffer->Resize(4));
    EXPECT_EQ(buffer->VertexCount, 4u);
    EXPECT_EQ(buffer->DrawnVertexCount, 4u);
    for (uint8_t i = 0; i < 16; ++i) EXPECT_EQ(buffer->Data[i], i + 1);
    ASSERT_TRUE(buffer->Resize(6));
    for (uint8_t i = 0; i < 16; ++i) EXPECT_EQ(buffer->Data[i], i + 1);
    for (uint8_t i = 16; i < 24; ++i) EXPECT_EQ(buffer->Data[i], 0);
    ASSERT_TRUE(buffer->Resize(0));
    EXPECT_EQ(buffer->VertexCount, 0u);
    EXPECT_EQ(buffer->Data, nullptr);
    buffer->Release();
}

TEST(GFXVertexBuffer, SkinInfluencesFixedPointAndColourAnalysis) {
    GFXVertexBuffer* skinned = nullptr;
    ASSERT_TRUE(GFXVertexBuffer::Create(2, 0, 2, skinned));
    // Format 2 has a stride of 40 with the weights at offset 32. Vertex 0 has two weights that
    // aren't zero, 200 and 55, and vertex 1 has one, so the largest number per vertex is 2.
    skinned->Data[32] = 200;
    skinned->Data[33] = 55;
    skinned->Data[40 + 32] = 255;
    skinned->ComputeMaxSkinInfluences();
    EXPECT_EQ(skinned->MaxSkinInfluences, 2);
    skinned->Release();

    GFXVertexBuffer* plain = nullptr;
    ASSERT_TRUE(GFXVertexBuffer::Create(1, 0, 1, plain));
    plain->ComputeMaxSkinInfluences();
    // A format without weights reports 4.
    EXPECT_EQ(plain->MaxSkinInfluences, 4);
    const float values[8] = {1.0f, -0.5f, 2.0f, 0, 0, 1, 0.25f, 0.75f};
    std::memcpy(plain->Data, values, sizeof(values));
    // Converts the floats in place to 16.16 fixed point, value x 65536: 1.0 gives 0x10000, -0.5
    // gives -0x8000 and 0.25 gives 0x4000. The flag records the state; without it a second call
    // would take the converted words for floats. These values are exact in 16 fraction bits, so
    // converting back restores them byte for byte.
    plain->ConvertFixedPoint(true);
    plain->ConvertFixedPoint(true);  // a second call converts nothing
    int32_t fixed[8];
    std::memcpy(fixed, plain->Data, sizeof(fixed));
    EXPECT_EQ(fixed[0], 0x10000);
    EXPECT_EQ(fixed[1], -0x8000);
    EXPECT_EQ(fixed[6], 0x4000);
    EXPECT_NE(plain->Flags & GFXVertexBuffer::kFlagFixedPoint, 0);
    plain->ConvertFixedPoint(false);
    EXPECT_EQ(std::memcmp(plain->Data, values, sizeof(values)), 0);
    plain->Release();

    GFXVertexBuffer* colours = nullptr;
    ASSERT_TRUE(GFXVertexBuffer::Create(8, 0, 2, colours));
    colours->ConvertFixedPoint(true);  // format 8 converts no words but keeps the flag
    EXPECT_NE(colours->Flags & GFXVertexBuffer::kFlagFixedPoint, 0);
    // Both start as true, so the false results below show that the call sets them.
    bool hasColor = true, translucent = true;
    colours->Data[24] = 0xFF;  // alpha byte of the little-endian word... the first byte in memory
    colours->Data[44 + 24] = 0xFF;
    colours->AnalyseVertexColors(hasColor, translucent);
    EXPECT_FALSE(hasColor);
    EXPECT_FALSE(translucent);
    // A colour byte other than alpha in the second vertex is enough to report colour, while both
    // alphas are still 0xFF and so nothing is translucent.
    colours->Data[44 + 25] = 0x10;
    colours->AnalyseVertexColors(hasColor, translucent);
    EXPECT_TRUE(hasColor);
    EXPECT_FALSE(translucent);
    colours->Release();
}

// An index block has a single size byte between the count and the data, where a vertex block has
// stride and format. Here that is count 3, size 2 and then 6 data bytes.
TEST(GFXIndexBuffer, BlockIsTheMarkedFormByteForByte) {
    GFXIndexBuffer* buffer = MakeIndices(2, 0, {0, 1, 2});
    EXPECT_EQ(SaveIndices(*buffer),
              (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x03, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x01, 0x00, 0x02, 0x00}));
    buffer->Release();
}

TEST(GFXIndexBuffer, OlderBlockLoadsToTheSameBuffer) {
    // The indices are 7, 3 and 0x10009, the last stored as 9, 0, 1, 0. It needs more than 16 bits,
    // so a load that handled only two bytes per index would show up in MaxIndex.
    const Bytes marked = {0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x03, 0, 0, 0, 0x04, 7, 0, 0, 0, 3, 0, 0, 0, 9, 0, 1, 0};
    const Bytes legacy(marked.begin() + 5, marked.end());
    for (const Bytes& block : {marked, legacy}) {
        GFXIndexBuffer* buffer = nullptr;
        ASSERT_TRUE(GFXIndexBuffer::Create(buffer));
        {
            ScratchFile file(block);
            ASSERT_TRUE(buffer->Load(file.Get()));
        }
        EXPECT_EQ(buffer->IndexCount, 3u);
        EXPECT_EQ(buffer->DrawCount, 3u);
        EXPECT_EQ(buffer->IndexSize, 4);
        EXPECT_EQ(buffer->MinIndex, 3u);
        EXPECT_EQ(buffer->MaxIndex, 0x10009u);
        EXPECT_EQ(SaveIndices(*buffer), marked);
        buffer->Release();
    }
}

TEST(GFXIndexBuffer, HostileBlocksAreRefusedWithALogLine) {
    struct Row {
        const char* what;
        Bytes block;
    };
    // Three indices of 2 bytes need 6 bytes but 3 follow; 0x7FFFFFFF x 4 overflows 32 bits; the
    // size 3 is refused although its 3 data bytes are present, since an index has 2 or 4 bytes.
    const Row rows[] = {
        {"truncated", {0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x03}},
        {"short data", {0x03, 0, 0, 0, 0x02, 1, 0, 2}},
        {"huge count", {0xFF, 0xFF, 0xFF, 0x7F, 0x04}},
        {"odd index size", {0x01, 0, 0, 0, 0x03, 1, 2, 3}},
    };
    for (const Row& row : rows) {
        GFXIndexBuffer* buffer = MakeIndices(2, 0, {1, 2});
        LogCapture log;
        {
            ScratchFile file(row.block);
            EXPECT_FALSE(buffer->Load(file.Get())) << row.what;
        }
        EXPECT_FALSE(log.Lines().empty()) << row.what;
        EXPECT_EQ(buffer->IndexCount, 0u) << row.what;
        EXPECT_EQ(buffer->Data, nullptr) << row.what;
        buffer->Release();
    }
    // A block of 0 indices is an empty buffer and loads.
    GFXIndexBuffer* buffer = nullptr;
    // Loading and saving differ for an empty buffer: a count of 0 loads, but Save fails because
    // its lock is refused, and it logs both the lock's error and its own.
    ASSERT_TRUE(GFXIndexBuffer::Create(buffer));
    ScratchFile file(Bytes{0, 0, 0, 0, 2});
    EXPECT_TRUE(buffer->Load(file.Get()));
    EXPECT_EQ(buffer->IndexCount, 0u);
    LogCapture log;
    ScratchFile out;
    EXPECT_FALSE(buffer->Save(out.Get()));
    EXPECT_EQ(log.Count('E', "Locking an empty index buffer"), 1u);
    EXPECT_EQ(log.Count('E', "Could not lock index buffer data while attempting to save it"), 1u);
    EXPECT_TRUE(out.Written().empty());
    buffer->Release();
}

// The range comes from a scan on Unlock after a write lock on a static buffer. A dynamic buffer
// skips the scan and keeps the widest range, 0 to 0xFFFFFFFF, which holds for whatever indices are
// written.
TEST(GFXIndexBuffer, UnlockRecomputesTheRangeOfStaticBuffersOnly) {
    GFXIndexBuffer* stat = MakeIndices(2, 0, {7, 3, 9});
    EXPECT_EQ(stat->MinIndex, 3u);
    EXPECT_EQ(stat->MaxIndex, 9u);
    // A read lock changes nothing.
    ASSERT_TRUE(stat->Lock(1, 0, 0, 0));
    // The smallest index is now 1, yet MinIndex stays 3, which shows that unlocking a read lock
    // doesn't scan.
    stat->LockedData[0] = 1;
    stat->Unlock();
    EXPECT_EQ(stat->MinIndex, 3u);
    stat->Release();
    GFXIndexBuffer* dynamic = MakeIndices(2, 1, {7, 3, 9});
    EXPECT_EQ(dynamic->MinIndex, 0u);
    EXPECT_EQ(dynamic->MaxIndex, 0xFFFFFFFFu);
    dynamic->Release();
}

// 65535 is the largest index that fits into 16 bits; a single 65536 leaves the whole buffer at 4
// bytes per index.
TEST(GFXIndexBuffer, ReduceTo16BitOnlyWhenEveryIndexFits) {
    GFXIndexBuffer* fits = MakeIndices(4, 0, {0, 65535, 12});
    // Set below the index count of 3 to show that the reduction carries the draw count over
    // instead of resetting it.
    fits->DrawCount = 2;
    fits->ReduceTo16Bit();
    EXPECT_EQ(fits->IndexSize, 2);
    EXPECT_EQ(fits->IndexCount, 3u);
    EXPECT_EQ(fits->DrawCount, 2u);
    EXPECT_EQ(SaveIndices(*fits), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 1, 3, 0, 0, 0, 2, 0, 0, 0xFF, 0xFF, 12, 0}));
    EXPECT_EQ(fits->MaxIndex, 65535u);
    fits->Release();
    GFXIndexBuffer* tooBig = MakeIndices(4, 0, {0, 65536});
    tooBig->ReduceTo16Bit();
    EXPECT_EQ(tooBig->IndexSize, 4);
    tooBig->Release();
    // Taken before the empty buffer is created and compared after its release, so memory left
    // behind by reducing nothing would show.
    const uint32_t before = EngineCore::Memory::GetAllocatedBytes();
    GFXIndexBuffer* empty = nullptr;
    ASSERT_TRUE(GFXIndexBuffer::Create(empty));
    empty->ReduceTo16Bit();
    EXPECT_EQ(empty->IndexSize, 4);
    empty->Release();
    EXPECT_EQ(EngineCore::Memory::GetAllocatedBytes(), before);
}

}  // namespace

// The fixed seed repeats the same 3000 blocks on each run, so a failing round can be reproduced.
TEST(GFXBuffers, RandomBlocksLoadOnlyWhatTheDataHolds) {
    // Random bytes behind each header form: whatever loads holds exactly count x stride bytes read from the
    // block, and everything else is refused; nothing reads outside the data.
    std::mt19937 rng(4242);
    for (int round = 0; round < 3000; ++round) {
        // Sizes run from 0 to 47 bytes, so empty blocks and cut headers occur as well.
        Bytes block(rng() % 48);
        for (auto& b : block) b = static_cast<uint8_t>(rng());
        if (block.size() >= 5 && rng() % 2) {
            std::memset(block.data(), 0xFF, 4);  // the marked form
            block[4] = 1;
        }
        if (block.size() >= 9 && rng() % 2) {
            // A count that may fit.
            const size_t at = block[0] == 0xFF ? 5 : 0;
            // A random 32-bit count would nearly always ask for more than 47 bytes and be refused.
            // This one is 0 to 7, so some blocks get past the size check. In the marked form the
            // count takes bytes 5 to 8, which is why at least 9 bytes are required.
            block[at] = static_cast<uint8_t>(rng() % 8);
            block[at + 1] = block[at + 2] = block[at + 3] = 0;
        }
        {
            GFXVertexBuffer* buffer = nullptr;
            ASSERT_TRUE(GFXVertexBuffer::Create(1, 0, 2, buffer));
            LogCapture log;
            ScratchFile file(block);
            if (buffer->Load(file.Get()) && buffer->VertexCount != 0) {
                ASSERT_NE(buffer->Data, nullptr);
                // The stride may exceed what the format needs, but must not be smaller, or
                // attributes would reach into the next vertex.
                ASSERT_GE(buffer->Stride, GFXVertexBuffer::GetFormatStride(buffer->Format));
                // Multiplied in 64 bits, so that an oversized count can't wrap round and pass this
                // check.
                ASSERT_LE(uint64_t(buffer->VertexCount) * buffer->Stride, block.size());
                ASSERT_LE(file.Get().GetCursor(), block.size());
            }
            buffer->Release();
        }
        {
            GFXIndexBuffer* buffer = nullptr;
            ASSERT_TRUE(GFXIndexBuffer::Create(buffer));
            LogCapture log;
            ScratchFile file(block);
            if (buffer->Load(file.Get()) && buffer->IndexCount != 0) {
                ASSERT_NE(buffer->Data, nullptr);
                ASSERT_TRUE(buffer->IndexSize == 2 || buffer->IndexSize == 4);
                ASSERT_LE(uint64_t(buffer->IndexCount) * buffer->IndexSize, block.size());
                // At least one index was loaded here, so a proper scan leaves the smallest no
                // greater than the largest.
                ASSERT_LE(buffer->MinIndex, buffer->MaxIndex);
            }
            buffer->Release();
        }
    }
}
