#pragma once
// The serialisation stream of every stored format: an in-memory byte stream over a Buffer with a cursor.
// Opened for reading, it fills the buffer from the first source that has the name (the FileManager's
// cache, the registered packs newest first, the client's open hook, the disk, the disk under the kernel's
// base path); opened for writing, it collects the bytes and writes them out in one piece at Close.
// A streamed open loads a first window of 0x80000 bytes and lets the FileManager thread append the rest
// while the consumer, holding Lock(true), takes bytes from the front.
//
// Binary values are little-endian, assembled byte by byte. Reads never leave the data: a value, count,
// chunk or block that runs past the end reads zeros, sets the failure flag (HasFailed) and leaves the
// cursor at the end, so a reader's loop still ends. The owner creates and destroys the File; destruction
// closes it.

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/Mutex.h"
#include "EngineCore/LowLevel/Core/String.h"

#include <atomic>
#include <cstdint>

namespace EngineCore {

struct GFXColor;
struct Quaternion;
struct Vector2;
struct Vector3;
struct WaveFunction;

class File {
public:
    /// A chunk being written or read: where its size field lies and how many content bytes follow it.
    /// Reading, also whether the stream had failed before the chunk and whether the data cut the chunk.
    struct Chunk {
        uint32_t start;
        uint32_t size;
        bool failedBefore = false;
        bool cutByData = false;
    };

    /// The client's open hook: serves name into the file (appending bytes, or renaming the file to a local
    /// file that holds them), reports the fraction available through progress; true when it serves it.
    using OpenCallback = bool (*)(String* name, File* file, float* progress, uint32_t* offset, uint32_t* fileSize,
                                  void* userData);
    /// The client's close hook: told the name of a file that the open hook served, when it is closed.
    using CloseCallback = void (*)(String* name, void* userData);

    /// Stream flags.
    static constexpr uint8_t kMoreToFetch = 0x01;  ///< registered with the FileManager as a pending request
    static constexpr uint8_t kSourcePack = 0x02;
    static constexpr uint8_t kSourceDisk = 0x04;   ///< a disk file (possibly named by the open hook)
    static constexpr uint8_t kSourceHook = 0x08;
    /// The source could not be read to its end (a read failed, or the hook's source went away): the bytes
    /// that came are all there is, and they are not the whole file. The log said why.
    static constexpr uint8_t kReadFailed = 0x10;
    /// Bytes of the first window of a streamed open, and the buffer a streamed file keeps.
    static constexpr uint32_t kStreamWindow = 0x80000;
    /// A disk file opened whole must be smaller than this, as a pack's entry must (PakFile::kMaxEntrySize).
    static constexpr uint32_t kMaxWholeFileSize = 0x10000000;

    File();
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    /// Opens name for reading (see the class comment for the sources). packName, when not null, receives
    /// a copy of the serving pack's friendly name (free it with Memory::FreeArray). A file that is still
    /// streaming stays as it is and answers true. False when no source has the file.
    [[nodiscard]]
    bool OpenForRead(const char* name, bool binary, const char* separators, bool skipLeadingSeparators,
                     char** packName = nullptr, bool streamed = false);
    /// Opens name for writing; reserve (when not 0) is reserved up front, halving on failure. Always true.
    /// named, when given, is the watch of the work that made name: a block refused to it since then, as to
    /// the writing itself (see Close), means a name or bytes cut short.
    bool OpenForWrite(const char* name, bool binary, uint32_t reserve = 0, const Memory::RefusalWatch* named = nullptr);
    /// Writes a file opened for writing to disk (FileUtils::WriteFileReplacing: a failed write leaves the
    /// file there as it was), withdraws a streaming file, frees the buffer. False only when the bytes of a
    /// file opened for writing could not be written out, or when the heap refused a block to this thread
    /// while its name was made or its bytes written (one of them may be cut short: nothing is written,
    /// errno ENOMEM).
    bool Close();

    Buffer& GetBuffer() { return m_buffer; }
    const Buffer& GetBuffer() const { return m_buffer; }
    /// Takes (true) or gives back (false) the mutex that guards a streaming file's buffer. Returns true.
    bool Lock(bool lock);

    /// The current name (after any pack or hook renaming) and the name the open asked for.
    const String& GetName() const { return m_name; }
    const String& GetRequestedName() const { return m_requestedName; }
    bool IsOpened() const { return m_opened; }
    /// Whether the FileManager still appends to this file.
    bool IsStreaming() const { return (m_streamFlags.load(std::memory_order_acquire) & kMoreToFetch) != 0; }
    uint8_t GetStreamFlags() const { return m_streamFlags.load(std::memory_order_acquire); }
    /// Size of the whole source as far as known.
    uint32_t GetFileSize() const { return m_fileSize; }
    uint32_t GetCursor() const { return m_cursor; }
    void SetCursor(uint32_t cursor) { m_cursor = cursor; }
    /// True once a read ran past the end of the data (see the class comment); cleared by every open.
    bool HasFailed() const { return m_failed; }

    /// Typed writes at the cursor (binary: little-endian images; text: decimal text, floats "%.3f").
    File& operator<<(unsigned char value);
    File& operator<<(char value);
    File& operator<<(unsigned short value);
    File& operator<<(short value);
    File& operator<<(uint32_t value);
    File& operator<<(int32_t value);
    File& operator<<(float value);
    /// Binary: a u32 character count, then the characters. Text: the characters only.
    File& operator<<(const String& value);
    /// Two, three or four floats in member order (text: separated by one ' ').
    File& operator<<(const Vector2& value);
    File& operator<<(const Vector3& value);
    File& operator<<(const Quaternion& value);
    /// Binary: the packed 0xRRGGBBAA little-endian (alpha, blue, green, red), one byte write each. Text:
    /// the packed value as one u32.
    File& operator<<(const GFXColor& value);
    /// A colour stored as its bytes red, green, blue, alpha (the formats whose colours are not the packed
    /// value above).
    void WriteColorRGBA(const GFXColor& value);
    /// A texture-mapping channel: kind and reserved byte, reserved u16, then base, amplitude, phase and
    /// frequency (20 bytes in binary).
    void WriteMappingChannel(const WaveFunction& channel);

    /// Typed reads at the cursor. In text mode a byte read at the end answers 255 and does not move.
    File& operator>>(unsigned char& value);
    File& operator>>(char& value);
    File& operator>>(unsigned short& value);
    File& operator>>(short& value);
    File& operator>>(uint32_t& value);
    File& operator>>(int32_t& value);
    File& operator>>(float& value);
    File& operator>>(String& value);
    File& operator>>(Vector2& value);
    File& operator>>(Vector3& value);
    File& operator>>(Quaternion& value);
    /// Four byte reads, lowest byte of the packed value first.
    File& operator>>(GFXColor& value);
    /// Four byte reads: red, green, blue, alpha.
    void ReadColorRGBA(GFXColor& value);
    /// Two byte reads, one u16 read and four float reads.
    void ReadMappingChannel(WaveFunction& channel);

    /// Raw bytes: element size x count bytes. Nothing happens for a null pointer, size or count.
    void WriteData(const void* source, uint32_t elementSize, uint32_t count);
    /// Copies what is left of the asked bytes; a shortfall is zero-filled and sets the failure flag.
    void ReadData(void* destination, uint32_t elementSize, uint32_t count);

    /// Size-prefixed chunks: a u32 content size, then the content. Chunks nest.
    bool BeginWriteChunk();
    bool EndWriteChunk();
    /// Reads a chunk's size. A size that runs past the enclosing chunk (or the data) is cut to it and sets
    /// the failure flag.
    bool BeginReadChunk();
    /// Moves the cursor to the end of the innermost chunk however much of it was read. A failure inside the
    /// chunk stays inside it: the flag goes back to what it was before the chunk, unless the data itself
    /// ended within the chunk.
    bool EndReadChunk();
    uint32_t GetCurrentChunkSize() const;
    /// Bytes from the cursor to the end of the innermost chunk being read (to the end of the data when
    /// no chunk is open); 0 once the cursor is past it.
    uint32_t GetChunkBytesLeft() const;

    /// A u32 length n, then n bytes of a zlib stream (n = 0: nothing could be compressed).
    void WriteCompressedData(const void* source, uint32_t elementSize, uint32_t count);
    /// Inflates a block into element size x count bytes; a stored length of 0 leaves them as they were.
    void ReadCompressedData(void* destination, uint32_t elementSize, uint32_t count);

    /// Install the client's hooks (before any file is opened).
    static void SetOpenCallback(OpenCallback callback, void* userData);
    static void SetCloseCallback(CloseCallback callback, void* userData);

private:
    friend class FileManager;

    // Disk source: loads path (whole, or a first window when streamed); on success the name becomes path.
    bool OpenFromDisk(const String& path, bool streamed);
    // The open hook source (step c of an open). refused: the hook named a local file that cannot be read
    // (said in the log), so no other source stands in for it.
    bool OpenFromHook(bool streamed, bool& refused);
    // The log's line for a file whose read failed (error: errno; 0 when its source went away).
    static void TellUnreadable(const String& path, int error);
    // Sets or clears flags in the stream flags.
    void SetStreamFlags(uint8_t flags, bool on);
    // Registers a streaming file with the kernel's FileManager (clears more-to-fetch when there is none).
    void RegisterPending();
    // Copies count bytes from the cursor; false (zeros, failure flag, cursor at the end) when they run past.
    bool TakeBytes(void* destination, uint32_t count);
    void PutBytes(const void* source, uint32_t count);
    // Little-endian u32 in either mode (chunk sizes, block lengths, string counts).
    void PutU32(uint32_t value);
    uint32_t TakeU32();
    // Text mode: the next token (see the separators), consuming the separator that ends it.
    void ReadToken(String& token);
    void WriteText(const char* text);
    void WriteFloats(const float* values, uint32_t count);
    uint32_t BytesLeft() const;

    static OpenCallback s_openCallback;
    static void* s_openUserData;
    static CloseCallback s_closeCallback;
    static void* s_closeUserData;

    Buffer m_buffer;
    String m_name;
    String m_requestedName;
    uint32_t m_cursor = 0;
    uint32_t m_streamOffset = 0;
    uint32_t m_fileSize = 0;
    bool m_binary = false;
    bool m_opened = false;
    bool m_openedThroughHook = false;
    bool m_readMode = false;
    bool m_skipLeadingSeparators = true;
    bool m_failed = false;
    // Writing: a block was refused while the name was made, and the watch over the writing since the open.
    bool m_nameCut = false;
    Memory::RefusalWatch m_writeWatch;
    std::atomic<bool> m_registered{false};  // handed to the FileManager since the last open
    uint8_t m_lastByte = 0;
    String m_separators;
    Array<Chunk> m_chunks;
    Mutex m_mutex;
    std::atomic<uint8_t> m_streamFlags{0};
};

}  // namespace EngineCore
