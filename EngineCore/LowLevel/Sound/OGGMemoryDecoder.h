#pragma once
// Decodes an Ogg Vorbis stream held in memory to 16-bit signed little-endian PCM, through vorbisfile with
// read, seek, close and tell callbacks over the block. The data is not owned: it must stay alive and
// unchanged until Close. Sounds decode through a local one at load time; every music stream owns one.

#include <vorbis/vorbisfile.h>

#include <cstdint>

namespace EngineCore {

class OGGMemoryDecoder {
public:
    OGGMemoryDecoder() { Init(); }
    ~OGGMemoryDecoder() { Close(); }
    OGGMemoryDecoder(const OGGMemoryDecoder&) = delete;
    OGGMemoryDecoder& operator=(const OGGMemoryDecoder&) = delete;

    /// Clears the whole record (an open stream is forgotten, not closed).
    void Init();
    /// Opens the stream over (data, size); false when vorbisfile refuses it (the record is then closed).
    bool Open(const void* data, uint32_t size);
    /// Frees the decoder state and forgets the data; nothing for a closed record.
    void Close();
    bool IsOpen() const { return m_info != nullptr; }
    /// Back to sample 0; false when the stream cannot seek.
    bool Rewind();
    /// Decodes up to length bytes into block; the bytes written (fewer at the end of the stream), or -1
    /// when the last read met an error.
    int32_t ReadPCM(void* block, uint32_t length);

    uint32_t GetChannels() const;
    uint32_t GetRate() const;
    int32_t GetNominalBitrate() const;
    /// Bytes of the whole stream as 16-bit PCM; -1 without info, when not seekable or when the size does
    /// not fit 31 bits.
    int32_t GetPCMSize();
    /// Seconds of the whole stream / of the decoding position; 0 without info or when not seekable.
    float GetLength();
    float GetCursor();

    /// The callbacks over the memory block (the data source is the decoder record).
    static size_t ReadCallback(void* destination, size_t elementSize, size_t count, void* source);
    static int SeekCallback(void* source, ogg_int64_t offset, int whence);
    static int CloseCallback(void* source);
    static long TellCallback(void* source);

    /// Test access to the read position of the memory block.
    uint32_t GetPosition() const { return m_position; }
    void SetSource(const void* data, uint32_t size) {
        m_data = static_cast<const uint8_t*>(data);
        m_size = size;
        m_position = 0;
    }

private:
    OggVorbis_File m_file;
    const uint8_t* m_data;
    uint32_t m_size;
    uint32_t m_position;
    ov_callbacks m_callbacks;
    vorbis_info* m_info;
    vorbis_comment* m_comment;
};

}  // namespace EngineCore
