#include "EngineCore/LowLevel/Core/File.h"

#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Compression.h"
#include "EngineCore/LowLevel/Core/FileManager.h"
#include "EngineCore/LowLevel/Core/FileUtils.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/Quaternion.h"
#include "EngineCore/LowLevel/Core/Vector2.h"
#include "EngineCore/LowLevel/Core/Vector3.h"
#include "EngineCore/LowLevel/Core/WaveFunction.h"
#include "EngineCore/LowLevel/Graphics/GFXColor.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace EngineCore {

File::OpenCallback File::s_openCallback = nullptr;
void* File::s_openUserData = nullptr;
File::CloseCallback File::s_closeCallback = nullptr;
void* File::s_closeUserData = nullptr;

namespace {

FileManager* GetFileManager() { return Kernel::GetInstance()->GetFileManager(); }

}  // namespace

File::File() { m_mutex.Init(); }

File::~File() {
    Close();
    m_mutex.Destroy();
}

void File::SetOpenCallback(OpenCallback callback, void* userData) {
    s_openCallback = callback;
    s_openUserData = userData;
}

void File::SetCloseCallback(CloseCallback callback, void* userData) {
    s_closeCallback = callback;
    s_closeUserData = userData;
}

bool File::Lock(bool lock) {
    if (lock) {
        m_mutex.Lock();
        return true;
    }
    m_mutex.Unlock();
    // The consumer may have made room in a streaming buffer: the FileManager thread tops it up.
    if (m_registered && IsStreaming()) {
        if (FileManager* manager = GetFileManager()) manager->Wake();
    }
    return true;
}

void File::SetStreamFlags(uint8_t flags, bool on) {
    if (on) m_streamFlags.fetch_or(flags, std::memory_order_acq_rel);
    else m_streamFlags.fetch_and(static_cast<uint8_t>(~flags), std::memory_order_acq_rel);
}

void File::RegisterPending() {
    FileManager* manager = GetFileManager();
    if (!manager) {
        // Streaming needs the FileManager: without one the first window is all there is.
        SetStreamFlags(kMoreToFetch, false);
        return;
    }
    m_streamOffset += m_buffer.GetDataSize();
    m_registered = true;
    manager->AddPendingFile(this);
}

bool File::OpenForRead(const char* name, bool binary, const char* separators, bool skipLeadingSeparators,
                       char** packName, bool streamed) {
    if (m_opened && IsStreaming()) return true;
    if (m_opened) Close();

    m_readMode = true;
    m_binary = binary;
    m_separators = separators;
    m_skipLeadingSeparators = skipLeadingSeparators;
    m_openedThroughHook = false;
    m_failed = false;
    m_cursor = 0;
    m_streamOffset = 0;
    m_lastByte = 0;
    m_name = name;
    m_requestedName = name;
    m_streamFlags.store(0, std::memory_order_release);

    Kernel* kernel = Kernel::GetInstance();
    FileManager* manager = kernel->GetFileManager();
    const uint32_t limit = streamed ? kStreamWindow : 0;
    bool fromMemory = false;
    bool heldByPack = false;
    if (manager) {
        if (manager->ReadCachedFile(m_name, this, streamed ? m_streamOffset : 0, limit)) {
            m_opened = true;
            m_fileSize = m_buffer.GetDataSize();
        } else if (manager->ResolvePackPath(m_name, this, &m_fileSize, packName, streamed ? m_streamOffset : 0,
                                            limit, &heldByPack)) {
            m_opened = true;
            // Only an entry larger than its first window has more to fetch (whole reads of packs up to
            // version 4 deliver everything at once).
            if (streamed && m_buffer.GetDataSize() == kStreamWindow && m_fileSize > kStreamWindow) {
                SetStreamFlags(kMoreToFetch | kSourcePack, true);
                RegisterPending();
            }
        }
        fromMemory = m_opened;
    }
    // A pack that holds the name answers for it: an entry it could not read (its line said why) is never
    // taken from the hook or the disk instead.
    if (heldByPack) return false;
    bool refused = false;
    if (!m_opened && s_openCallback) m_openedThroughHook = OpenFromHook(streamed, refused);
    if (refused) return false;
    if (!m_opened) OpenFromDisk(m_name, streamed);

    const String& basePath = kernel->GetBasePath();
    if (!m_opened && !basePath.IsEmpty()) {
        const uint32_t at = m_name.Find(basePath.GetBuffer());
        if (at == String::kNotFound) {
            if (FileUtils::StaysInsideFolder(m_name)) OpenFromDisk(basePath + m_name, streamed);
        } else {
            // Drop leading folders one at a time: /b/Games/Sub/x.gam tries /b/Sub/x.gam, then /b/x.gam.
            String rest = m_name.Mid(at + basePath.GetLength(), String::kNotFound);
            for (uint32_t slash = rest.Find("/"); !m_opened && slash != String::kNotFound; slash = rest.Find("/")) {
                rest = rest.Mid(slash + 1, String::kNotFound);
                if (FileUtils::StaysInsideFolder(rest)) OpenFromDisk(basePath + rest, streamed);
            }
        }
    }

    if (m_openedThroughHook) return true;
    // Only complete content goes to the cache: a streaming file holds just its first window.
    if (m_opened && !fromMemory && manager && kernel->GetMode() == 1 && !IsStreaming())
        manager->AddCachedFile(m_name, m_buffer.GetDataSize(), m_buffer.GetData());
    return m_opened;
}

bool File::OpenFromHook(bool streamed, bool& refused) {
    float progress = streamed ? 0.0f : 1.0f;
    Lock(true);
    bool opened = s_openCallback(&m_name, this, &progress, &m_streamOffset, &m_fileSize, s_openUserData);
    if (opened) {
        // More comes while the source still arrives (a stream that the hook holds has all come at 1).
        SetStreamFlags(kMoreToFetch, streamed && progress < 1.0f);
        if (progress > 0.0f) {
            if (m_name == m_requestedName) {
                SetStreamFlags(kSourceHook, true);
            } else {
                // The hook named a local file that holds the content: a plain open reads all of it (a file
                // larger than a stream's window is not cut), a streamed one its first window. A whole read
                // is judged by its size first, as one from the disk is. A file that is there and cannot be
                // read is refused, said once: no other source stands for it.
                const uint32_t limit = streamed ? kStreamWindow : 0;
                FileManager* manager = GetFileManager();
                bool read = manager && manager->ReadCachedFile(m_name, this, m_streamOffset, limit);
                if (!read) {
                    read = streamed ? m_buffer.LoadFromFile(m_name.GetBuffer(), m_streamOffset, limit)
                                    : m_buffer.LoadWholeFile(m_name.GetBuffer(), m_streamOffset, kMaxWholeFileSize - 1);
                    const int error = errno;
                    refused = !read && !FileUtils::IsMissing(error);
                    if (refused) TellUnreadable(m_name, error);
                }
                if (read) {
                    SetStreamFlags(kSourceHook | kSourceDisk, true);
                    if (m_buffer.GetDataSize() == kStreamWindow) SetStreamFlags(kMoreToFetch, streamed);
                }
                // A streamed open waits for a file still to come.
                opened = read || (IsStreaming() && !refused);
            }
        }
        if (!opened) SetStreamFlags(kMoreToFetch, false);
        m_opened = opened;
        if (opened && IsStreaming()) RegisterPending();
    }
    Lock(false);
    return m_opened;
}

void File::TellUnreadable(const String& path, int error) {
    if (error == EFBIG) Log::ErrorF(3, "File '%s' is too large to be read (256 MiB or more)", path.GetBuffer());
    else if (error == 0) Log::ErrorF(3, "File '%s' cannot be read: its source is gone", path.GetBuffer());
    else Log::ErrorF(3, "File '%s' cannot be read: %s", path.GetBuffer(), FileUtils::Reason(error));
}

bool File::OpenFromDisk(const String& path, bool streamed) {
    // A file that is there and cannot be opened or read whole (an I/O error, no descriptor left, no right to
    // read it, a read that ends before its size) is said, and not read: only a missing file is passed over.
    if (!streamed) {
        // Judged by its size before it is read: a file too large for any resource is not read at all.
        if (!m_buffer.LoadWholeFile(path.GetBuffer(), 0, kMaxWholeFileSize - 1)) {
            const int error = errno;
            if (!FileUtils::IsMissing(error)) TellUnreadable(path, error);
            return false;
        }
        m_fileSize = m_buffer.GetDataSize();
    } else {
        // The stream's size is measured, or it does not open: never a stream of no bytes.
        if (!m_buffer.LoadFromFile(path.GetBuffer(), m_streamOffset, kStreamWindow) ||
            !FileUtils::GetFileSize(path, m_fileSize)) {
            const int error = errno;
            m_buffer.Empty(false);
            if (!FileUtils::IsMissing(error)) TellUnreadable(path, error);
            return false;
        }
        SetStreamFlags(kSourceDisk, true);
        SetStreamFlags(kMoreToFetch, m_buffer.GetDataSize() == kStreamWindow);
    }
    // The FileManager thread reopens a streaming file by its name: set it before registering.
    if (&path != &m_name) m_name = path;
    m_opened = true;
    if (IsStreaming()) RegisterPending();
    return true;
}

bool File::OpenForWrite(const char* name, bool binary, uint32_t reserve, const Memory::RefusalWatch* named) {
    if (m_opened) Close();
    m_binary = binary;
    m_readMode = false;
    m_failed = false;
    m_lastByte = 0;
    m_cursor = 0;
    const Memory::RefusalWatch naming;
    m_name = name;
    m_nameCut = naming.Refused() || (named && named->Refused());
    // Fall back to smaller reservations: the amount, then 1/2, 1/4, ... down to 1/128 of it. A reservation
    // refused cuts nothing: the watch over the writing starts after them.
    for (int attempt = 0; attempt < 8 && reserve != 0; ++attempt, reserve /= 2) {
        if (m_buffer.Reserve(reserve)) break;
    }
    m_writeWatch = Memory::RefusalWatch();
    m_opened = true;
    return true;
}

bool File::Close() {
    if (!m_opened) return true;
    FileManager* manager = GetFileManager();
    // Withdraw the file even when the worker already dropped it: this waits until no visit of the
    // pending list is inside this file any more.
    SetStreamFlags(kMoreToFetch, false);
    if (m_registered && manager) manager->RemovePendingFile(this);
    m_registered = false;

    Lock(true);
    bool written = true;
    if (!m_readMode) {
        // Replaced whole, never rewritten in place: a save that fails (a full disk) keeps the file saved
        // before. A name or bytes that the heap may have cut short (a block refused while they were made:
        // many writers drop what does not fit and go on) are never written.
        const bool cut = m_nameCut || m_writeWatch.Refused();
        written = !cut && FileUtils::WriteFileReplacing(m_name, m_buffer);
        if (cut) errno = ENOMEM;
        if (!written) {
            const int reason = errno;
            Log::ErrorF(3, "Could not write file '%s'", m_name.GetBuffer());
            errno = reason;
        } else if (manager && Kernel::GetInstance()->GetMode() == 1) {
            // Only bytes that reached the disk are cached as that file.
            manager->AddCachedFile(m_name, m_buffer.GetDataSize(), m_buffer.GetData());
        }
    }
    m_buffer.Empty(true);
    if (m_openedThroughHook && s_closeCallback) s_closeCallback(&m_name, s_closeUserData);
    m_openedThroughHook = false;
    m_opened = false;
    m_chunks.RemoveAll(true);
    Lock(false);
    return written;
}

// ---- bytes at the cursor ----

uint32_t File::BytesLeft() const {
    const uint32_t size = m_buffer.GetDataSize();
    return m_cursor < size ? size - m_cursor : 0;
}

bool File::TakeBytes(void* destination, uint32_t count) {
    if (count <= BytesLeft()) {
        if (count) std::memcpy(destination, m_buffer.GetData() + m_cursor, count);
        m_cursor += count;
        return true;
    }
    std::memset(destination, 0, count);
    m_failed = true;
    if (m_cursor < m_buffer.GetDataSize()) m_cursor = m_buffer.GetDataSize();
    return false;
}

void File::PutBytes(const void* source, uint32_t count) {
    if (count == 0) return;
    if (m_buffer.WriteData(count, source, m_cursor)) m_cursor += count;
}

void File::PutU32(uint32_t value) {
    uint8_t bytes[4];
    WriteLittle32(bytes, value);
    PutBytes(bytes, 4);
}

uint32_t File::TakeU32() {
    uint8_t bytes[4];
    TakeBytes(bytes, 4);
    return ReadLittle32(bytes);
}

void File::WriteText(const char* text) { PutBytes(text, static_cast<uint32_t>(std::strlen(text))); }

void File::ReadToken(String& token) {
    token.Empty();
    const uint32_t size = m_buffer.GetDataSize();
    const uint8_t* data = m_buffer.GetData();
    auto isSeparator = [&](uint8_t c) { return c != 0 && m_separators.Contains(static_cast<char>(c)); };
    if (m_skipLeadingSeparators)
        while (m_cursor < size && isSeparator(data[m_cursor])) ++m_cursor;
    const uint32_t start = m_cursor < size ? m_cursor : size;
    while (m_cursor < size && !isSeparator(data[m_cursor])) ++m_cursor;
    const uint32_t end = m_cursor < size ? m_cursor : size;
    if (end > start) token.AppendCharacters(end - start, reinterpret_cast<const char*>(data + start));
    if (m_cursor < size) ++m_cursor;  // the separator that ended the token
}

// ---- typed writes ----

File& File::operator<<(unsigned char value) {
    PutBytes(&value, 1);
    return *this;
}

File& File::operator<<(char value) {
    PutBytes(&value, 1);
    return *this;
}

File& File::operator<<(unsigned short value) {
    if (!m_binary) return *this << static_cast<uint32_t>(value);
    const uint8_t bytes[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
    PutBytes(bytes, 2);
    return *this;
}

File& File::operator<<(short value) {
    if (!m_binary) return *this << static_cast<int32_t>(value);
    return *this << static_cast<unsigned short>(value);
}

File& File::operator<<(uint32_t value) {
    if (!m_binary) {
        char text[16];
        std::snprintf(text, sizeof(text), "%u", value);
        WriteText(text);
        return *this;
    }
    PutU32(value);
    return *this;
}

File& File::operator<<(int32_t value) {
    if (!m_binary) {
        char text[16];
        std::snprintf(text, sizeof(text), "%d", value);
        WriteText(text);
        return *this;
    }
    return *this << static_cast<uint32_t>(value);
}

File& File::operator<<(float value) {
    if (!m_binary) {
        char text[64];
        std::snprintf(text, sizeof(text), "%.3f", static_cast<double>(value));
        WriteText(text);
        return *this;
    }
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    return *this << bits;
}

File& File::operator<<(const String& value) {
    if (m_binary) PutU32(value.GetLength());
    PutBytes(value.GetBuffer(), value.GetLength());
    return *this;
}

File& File::operator<<(const Vector2& value) {
    const float parts[] = {value.x, value.y};
    WriteFloats(parts, 2);
    return *this;
}

File& File::operator<<(const Vector3& value) {
    const float parts[] = {value.x, value.y, value.z};
    WriteFloats(parts, 3);
    return *this;
}

File& File::operator<<(const Quaternion& value) {
    const float parts[] = {value.x, value.y, value.z, value.w};
    WriteFloats(parts, 4);
    return *this;
}

File& File::operator<<(const GFXColor& value) {
    if (!m_binary) return *this << value.Value;
    for (int i = 0; i < 4; ++i) *this << static_cast<unsigned char>(value.Value >> (8 * i));
    return *this;
}

void File::WriteColorRGBA(const GFXColor& value) {
    *this << value.GetR8() << value.GetG8() << value.GetB8() << value.GetA8();
}

void File::WriteMappingChannel(const WaveFunction& channel) {
    *this << channel.kind << channel.reserved0 << static_cast<unsigned short>(channel.reserved1) << channel.base
          << channel.amplitude << channel.phase << channel.frequency;
}

void File::WriteFloats(const float* values, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        if (i > 0 && !m_binary) WriteText(" ");
        *this << values[i];
    }
}

// ---- typed reads ----

File& File::operator>>(unsigned char& value) {
    if (!m_binary && BytesLeft() == 0) {
        value = 255;
    } else {
        TakeBytes(&value, 1);
    }
    m_lastByte = value;
    return *this;
}

File& File::operator>>(char& value) {
    unsigned char byte;
    *this >> byte;
    value = static_cast<char>(byte);
    return *this;
}

File& File::operator>>(unsigned short& value) {
    if (!m_binary) {
        uint32_t wide;
        *this >> wide;
        value = static_cast<unsigned short>(wide);
        return *this;
    }
    uint8_t bytes[2];
    TakeBytes(bytes, 2);
    value = ReadLittle16(bytes);
    return *this;
}

File& File::operator>>(short& value) {
    if (!m_binary) {
        int32_t wide;
        *this >> wide;
        value = static_cast<short>(wide);
        return *this;
    }
    unsigned short bits;
    *this >> bits;
    value = static_cast<short>(bits);
    return *this;
}

File& File::operator>>(uint32_t& value) {
    if (!m_binary) {
        String token;
        ReadToken(token);
        value = static_cast<uint32_t>(std::strtoul(token.GetBuffer(), nullptr, 10));
        return *this;
    }
    value = TakeU32();
    return *this;
}

File& File::operator>>(int32_t& value) {
    if (!m_binary) {
        String token;
        ReadToken(token);
        value = static_cast<int32_t>(std::strtol(token.GetBuffer(), nullptr, 10));
        return *this;
    }
    uint32_t bits;
    *this >> bits;
    value = static_cast<int32_t>(bits);
    return *this;
}

File& File::operator>>(float& value) {
    if (!m_binary) {
        String token;
        ReadToken(token);
        value = std::strtof(token.GetBuffer(), nullptr);
        return *this;
    }
    uint32_t bits;
    *this >> bits;
    std::memcpy(&value, &bits, 4);
    return *this;
}

File& File::operator>>(String& value) {
    value.Empty();
    if (!m_binary) {
        if (m_separators.IsEmpty() && !m_skipLeadingSeparators) {
            // The whole rest of the data: how scripts are stored.
            const uint32_t left = BytesLeft();
            if (left) value.AppendCharacters(left, reinterpret_cast<const char*>(m_buffer.GetData() + m_cursor));
            m_cursor += left;
        } else {
            ReadToken(value);
        }
        return *this;
    }
    const uint32_t count = TakeU32();
    if (count > BytesLeft()) {
        m_failed = true;
        m_cursor = m_buffer.GetDataSize();
        return *this;
    }
    if (count) value.AppendCharacters(count, reinterpret_cast<const char*>(m_buffer.GetData() + m_cursor));
    m_cursor += count;
    return *this;
}

File& File::operator>>(Vector2& value) { return *this >> value.x >> value.y; }

File& File::operator>>(Vector3& value) { return *this >> value.x >> value.y >> value.z; }

File& File::operator>>(Quaternion& value) { return *this >> value.x >> value.y >> value.z >> value.w; }

void File::ReadColorRGBA(GFXColor& value) {
    unsigned char c[4] = {0, 0, 0, 0};
    *this >> c[0] >> c[1] >> c[2] >> c[3];
    value.Value = (uint32_t{c[0]} << 24) | (uint32_t{c[1]} << 16) | (uint32_t{c[2]} << 8) | c[3];
}

File& File::operator>>(GFXColor& value) {
    uint32_t packed = 0;
    for (int i = 0; i < 4; ++i) {
        unsigned char byte = 0;
        *this >> byte;
        packed |= static_cast<uint32_t>(byte) << (8 * i);
    }
    value.Value = packed;
    return *this;
}

void File::ReadMappingChannel(WaveFunction& channel) {
    unsigned short reserved = 0;
    *this >> channel.kind >> channel.reserved0 >> reserved >> channel.base >> channel.amplitude >> channel.phase >>
        channel.frequency;
    channel.reserved1 = reserved;
}

// ---- raw bytes ----

void File::WriteData(const void* source, uint32_t elementSize, uint32_t count) {
    if (!source || elementSize == 0 || count == 0) return;
    const uint64_t total = uint64_t(elementSize) * count;
    if (total > 0xFFFFFFFFu) {
        m_failed = true;
        return;
    }
    PutBytes(source, static_cast<uint32_t>(total));
}

void File::ReadData(void* destination, uint32_t elementSize, uint32_t count) {
    if (!destination || elementSize == 0 || count == 0) return;
    const uint64_t total = uint64_t(elementSize) * count;
    const uint32_t left = BytesLeft();
    const uint32_t copied = total < left ? static_cast<uint32_t>(total) : left;
    if (copied) std::memcpy(destination, m_buffer.GetData() + m_cursor, copied);
    m_cursor += copied;
    if (copied < total) {
        std::memset(static_cast<uint8_t*>(destination) + copied, 0, static_cast<size_t>(total - copied));
        m_failed = true;
    }
}

// ---- chunks ----

bool File::BeginWriteChunk() {
    m_chunks.Add(Chunk{m_cursor, 0});
    PutU32(0);
    return true;
}

bool File::EndWriteChunk() {
    if (m_chunks.IsEmpty()) return true;
    const Chunk chunk = m_chunks.GetLast();
    const uint32_t size = m_cursor - chunk.start - 4;
    m_cursor = chunk.start;
    PutU32(size);
    const uint64_t end = uint64_t(m_cursor) + size;
    m_cursor = end < m_buffer.GetDataSize() ? static_cast<uint32_t>(end) : m_buffer.GetDataSize();
    m_chunks.RemoveLast();
    return true;
}

bool File::BeginReadChunk() {
    const uint32_t start = m_cursor;
    const bool failedBefore = m_failed;
    uint32_t size = TakeU32();
    const bool cutByData = m_failed && !failedBefore;
    // A chunk lies within the chunk around it (whose reader may have gone past its end).
    uint32_t room = BytesLeft();
    if (!m_chunks.IsEmpty()) {
        const Chunk& outer = m_chunks.GetLast();
        const uint64_t outerEnd = uint64_t(outer.start) + 4 + outer.size;
        room = outerEnd > m_cursor ? static_cast<uint32_t>(std::min<uint64_t>(room, outerEnd - m_cursor)) : 0;
    }
    Chunk chunk{start, size, failedBefore, cutByData};
    if (size > room) {
        // A size that points past its room ends the chunk there.
        chunk.size = room;
        chunk.cutByData = chunk.cutByData || size > BytesLeft();
        m_failed = true;
    }
    m_chunks.Add(chunk);
    return true;
}

bool File::EndReadChunk() {
    if (m_chunks.IsEmpty()) return true;
    const Chunk chunk = m_chunks.GetLast();
    const uint64_t end = uint64_t(chunk.start) + 4 + chunk.size;
    const uint32_t size = m_buffer.GetDataSize();
    m_cursor = end < size ? static_cast<uint32_t>(end) : size;
    // What failed inside a whole chunk does not fail the chunks around it.
    m_failed = chunk.failedBefore || chunk.cutByData;
    m_chunks.RemoveLast();
    return true;
}

uint32_t File::GetCurrentChunkSize() const { return m_chunks.IsEmpty() ? 0 : m_chunks.GetLast().size; }

uint32_t File::GetChunkBytesLeft() const {
    uint64_t end = m_buffer.GetDataSize();
    if (!m_chunks.IsEmpty()) end = std::min<uint64_t>(end, uint64_t(m_chunks.GetLast().start) + 4 + m_chunks.GetLast().size);
    return end > m_cursor ? static_cast<uint32_t>(end - m_cursor) : 0;
}

// ---- compressed blocks ----

void File::WriteCompressedData(const void* source, uint32_t elementSize, uint32_t count) {
    const uint64_t n = uint64_t(elementSize) * count;
    const uint64_t room = n + n / 1000 + 32;
    uint32_t compressed = 0;
    void* block = nullptr;
    if (source && room <= 0xFFFFFFFFu) block = Memory::TryAllocBlock(static_cast<uint32_t>(room), 0, __FILE__, __LINE__);
    if (block) {
        compressed = static_cast<uint32_t>(room);
        if (!Compression::CompressZLib(source, static_cast<uint32_t>(n), block, &compressed)) compressed = 0;
    }
    PutU32(compressed);
    if (compressed) PutBytes(block, compressed);
    if (block) Memory::FreeBlock(block, static_cast<uint32_t>(room));
}

void File::ReadCompressedData(void* destination, uint32_t elementSize, uint32_t count) {
    const uint32_t n = TakeU32();
    if (n == 0) return;
    if (n > BytesLeft()) {
        m_failed = true;
        m_cursor = m_buffer.GetDataSize();
        return;
    }
    const uint64_t capacity = uint64_t(elementSize) * count;
    uint32_t produced = capacity > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(capacity);
    if (destination && produced) Compression::DecompressZLib(m_buffer.GetData() + m_cursor, n, destination, &produced);
    m_cursor += n;
}

}  // namespace EngineCore
