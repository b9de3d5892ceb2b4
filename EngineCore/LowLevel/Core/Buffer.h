#pragma once
// Buffer: the engine's growable byte array (file contents, pack entries, network frames, queues). It owns
// at most one counted block of tag 0. Reserve, loading and assignment size the block exactly; so do
// appends to a block below kExactGrowthLimit bytes, while a larger block that appends outgrow grows by half
// again (or to the size asked for, when that is more), so that filling it piece by piece costs linear time.
// The used bytes run from the start of the block; bytes past them have unspecified content. Its bytes are
// sized by what it holds (a file, a frame, a text a script made), so every growth is a fallible one
// (Memory::TryAllocArray): it answers false when the heap refuses, and the buffer stays as it was.
//
// CommandBuffer: a Buffer with a read cursor, from which little-endian fields are read back one at a time.
// Its data comes from outside (network frames, queued records): a read that would pass the used bytes
// gives 0 (an empty text for Read_string), sets a read-error flag the owner can test, and leaves the
// cursor at the end, so that reading loops still end. Writes never move the cursor.

#include <cstdint>
#include <cstdio>

namespace EngineCore {

class Buffer {
public:
    /// Offset answered by FindData when the pattern is absent.
    static constexpr uint32_t kNotFound = 0xFFFFFFFFu;
    /// Block size from which appends grow the block geometrically rather than exactly.
    static constexpr uint32_t kExactGrowthLimit = 4096;

    Buffer() = default;
    ~Buffer() { Empty(true); }
    Buffer(const Buffer&) = delete;
    /// Afterwards this buffer holds exactly a copy of other's used bytes (its block exactly that size when
    /// the used sizes differ). On a failed allocation it is unchanged.
    Buffer& operator=(const Buffer& other);

    /// Used size 0; with release the block goes back too.
    void Empty(bool release);
    /// data + offset when offset is below the used size, else the start of the block (null when none).
    uint8_t* GetData(uint32_t offset = 0) { return offset < m_dataSize ? m_data + offset : m_data; }
    const uint8_t* GetData(uint32_t offset = 0) const { return offset < m_dataSize ? m_data + offset : m_data; }
    uint32_t GetDataSize() const { return m_dataSize; }
    uint32_t GetAllocSize() const { return m_allocSize; }
    bool IsEmpty() const { return m_dataSize == 0; }
    /// Sets the used size without touching the block; false (nothing changed) beyond the block's size.
    bool SetDataSize(uint32_t size);
    /// Reallocates the block to exactly size bytes, keeping the used bytes that fit; 0 releases it.
    /// On failure logs "Not enough memory to allocate buffer (N bytes requested)" and changes nothing.
    bool SetAllocSize(uint32_t size);

    /// Grows the block to exactly size when it is smaller.
    bool Reserve(uint32_t size);
    /// Appends count bytes of source (a null source only extends the used size); the block grows as the
    /// header says.
    bool AddData(uint32_t count, const void* source);
    /// Inserts count bytes of source before position; false for a null source with a count, or a position
    /// past the used size.
    bool InsertData(uint32_t count, const void* source, uint32_t position);
    /// Opens a gap of count bytes (unspecified content) before position; false past the used size.
    bool InsertEmptyData(uint32_t count, uint32_t position);
    /// Writes count bytes of source over those at position, raising the used size when they run past it
    /// (a position past the used size leaves the bytes in between unspecified).
    bool WriteData(uint32_t count, const void* source, uint32_t position);

    /// Drops the first count bytes (clamped to the used size); the block keeps its size.
    void RemoveLeft(uint32_t count);
    /// First offset at or after start where the count bytes of pattern lie within the used bytes.
    uint32_t FindData(uint32_t count, const void* pattern, uint32_t start) const;
    /// XORs min(length, used size - start) bytes from start with key[(i + keyOffset) % keyLength].
    void XorData(uint32_t keyLength, const uint8_t* key, uint32_t start, uint32_t length, uint32_t keyOffset);

    /// Writes the used bytes to a file opened "wb"; true exactly when all of them were written.
    [[nodiscard]] bool SaveToFile(const char* path) const;
    /// Replaces the contents by the file's bytes from offset: all of the rest when size is 0 or larger
    /// than the rest, else size bytes, the rest measured by the file's size before it is read. False for a
    /// null file or an offset beyond the file's size, and when a read fails (the buffer then empty, errno
    /// saying why): a read that ends before those bytes came is such a failure (FileUtils::kEndedEarly).
    [[nodiscard]] bool LoadFromFile(std::FILE* file, uint32_t offset, uint32_t size);
    /// The same from a path opened "rb".
    [[nodiscard]] bool LoadFromFile(const char* path, uint32_t offset, uint32_t size);
    /// Appends at most count of the file's bytes from offset (the block grows to hold them), as far as its
    /// size measured now goes; ended tells that the size ended before count. False when a read fails,
    /// also one that ends before the size (FileUtils::kEndedEarly): nothing is added, errno says why.
    [[nodiscard]] bool AppendFromFile(std::FILE* file, uint32_t offset, uint32_t count, bool& ended);
    /// Replaces the contents by all of the file's bytes from offset when they are at most limit. A longer
    /// file is not read: false with errno EFBIG ("File too large"), the buffer emptied. Other failures as
    /// LoadFromFile (errno from the open).
    [[nodiscard]] bool LoadWholeFile(const char* path, uint32_t offset, uint32_t limit);
    /// LoadWholeFile of a file open as file (a stream the caller closes).
    [[nodiscard]] bool LoadWholeFile(std::FILE* file, uint32_t offset, uint32_t limit);

private:
    // Room for at least size bytes: exactly size, or with the geometric step of appends unless exact.
    bool MakeRoom(uint64_t size, bool exact);
    // Reads up to amount bytes of the descriptor from offset into the block after the used bytes (the room
    // is there); done counts them, fewer when the system gives no more. False when a read fails (errno says
    // why).
    bool ReadAt(int descriptor, uint32_t offset, uint32_t amount, uint32_t& done);

    uint32_t m_allocSize = 0;
    uint32_t m_dataSize = 0;
    uint8_t* m_data = nullptr;
};

class CommandBuffer : public Buffer {
public:
    CommandBuffer() = default;

    void SetReadCursorPosition(uint32_t offset) { m_readCursor = offset; }
    uint32_t GetReadCursorPosition() const { return m_readCursor; }
    /// True once a read has run past the used bytes (or met a text without its NUL); stays set until
    /// ClearReadError.
    bool HasReadError() const { return m_readError; }
    void ClearReadError() { m_readError = false; }

    /// Little-endian fields at the cursor; the cursor advances by their width.
    uint8_t Read_uint8();
    int8_t Read_int8();
    uint16_t Read_uint16();
    int16_t Read_int16();
    uint32_t Read_uint32();
    int32_t Read_int32();
    float Read_float();
    /// A u32 count n, then n bytes holding a text with its NUL: the address of that text inside the block
    /// (no copy). "" for a count of 0, and "" with the read-error flag for a text without its NUL at the
    /// end of its n bytes.
    const char* Read_string();

    /// Writes the low byte / the four bytes (lowest first) of value at position, as WriteData does.
    bool Write_int8(uint32_t position, uint32_t value);
    bool Write_int32(uint32_t position, uint32_t value);

private:
    // Copies the next n bytes into out and advances; past the end: zeros, error flag, cursor at the end.
    bool Take(uint32_t n, uint8_t* out);

    uint32_t m_readCursor = 0;
    bool m_readError = false;
};

/// Copy 2 / 4 bytes between addresses of any alignment.
void memcpy16(void* destination, const void* source);
void memcpy32(void* destination, const void* source);

/// Little-endian values assembled from (or split into) bytes at any alignment, whatever the host's order.
inline uint16_t ReadLittle16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t ReadLittle32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
inline void WriteLittle32(uint8_t* p, uint32_t value) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace EngineCore
