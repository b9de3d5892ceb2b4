#include "EngineCore/LowLevel/Core/Buffer.h"

#include "EngineCore/LowLevel/Core/FileUtils.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace EngineCore {

void Buffer::Empty(bool release) {
    m_dataSize = 0;
    if (release && m_data) {
        Memory::FreeArray(m_data, false);
        m_allocSize = 0;
    }
}

bool Buffer::SetDataSize(uint32_t size) {
    if (size > m_allocSize) return false;
    m_dataSize = size;
    return true;
}

bool Buffer::SetAllocSize(uint32_t size) {
    if (size == m_allocSize) return true;
    uint8_t* block = nullptr;
    if (!Memory::TryAllocArray(block, size, false, __FILE__, __LINE__, MemoryTag::None)) {
        Log::ErrorF(0, "Not enough memory to allocate buffer (%u bytes requested)", size);
        return false;
    }
    if (m_dataSize > size) m_dataSize = size;
    if (m_dataSize) std::memcpy(block, m_data, m_dataSize);
    if (m_data) Memory::FreeArray(m_data, false);
    m_data = block;
    m_allocSize = size;
    return true;
}

bool Buffer::MakeRoom(uint64_t size, bool exact) {
    if (size <= m_allocSize) return true;
    if (size > 0xFFFFFFFFu) {
        Log::ErrorF(0, "Not enough memory to allocate buffer (%" PRIu64 " bytes requested)", size);
        return false;
    }
    // A large block that appends outgrow grows by half again at least: a long run of small appends (frames
    // read from a socket, records queued one by one) then copies each byte a bounded number of times
    // instead of once per append. Small blocks keep exact growth, and so does Reserve.
    uint64_t grown = size;
    if (!exact && m_allocSize >= kExactGrowthLimit) {
        const uint64_t half = static_cast<uint64_t>(m_allocSize) + m_allocSize / 2;
        if (half > grown) grown = half < 0xFFFFFFFFu ? half : 0xFFFFFFFFu;
    }
    return SetAllocSize(static_cast<uint32_t>(grown));
}

bool Buffer::Reserve(uint32_t size) { return size == 0 || MakeRoom(size, true); }

bool Buffer::AddData(uint32_t count, const void* source) {
    if (count == 0) return true;
    if (!MakeRoom(static_cast<uint64_t>(m_dataSize) + count, false)) return false;
    if (source) std::memcpy(m_data + m_dataSize, source, count);
    m_dataSize += count;
    return true;
}

bool Buffer::InsertData(uint32_t count, const void* source, uint32_t position) {
    if (!source) return count == 0;
    if (position == m_dataSize) return AddData(count, source);
    if (!InsertEmptyData(count, position)) return false;
    std::memcpy(m_data + position, source, count);
    return true;
}

bool Buffer::InsertEmptyData(uint32_t count, uint32_t position) {
    if (count == 0) return true;
    if (position > m_dataSize) return false;
    if (!MakeRoom(static_cast<uint64_t>(m_dataSize) + count, false)) return false;
    std::memmove(m_data + position + count, m_data + position, m_dataSize - position);
    m_dataSize += count;
    return true;
}

bool Buffer::WriteData(uint32_t count, const void* source, uint32_t position) {
    if (!source) return count == 0;
    if (position == m_dataSize) return AddData(count, source);
    const uint64_t end = static_cast<uint64_t>(position) + count;
    if (!MakeRoom(end, false)) return false;
    if (count) std::memcpy(m_data + position, source, count);
    if (end > m_dataSize) m_dataSize = static_cast<uint32_t>(end);
    return true;
}

Buffer& Buffer::operator=(const Buffer& other) {
    if (&other == this) return *this;
    if (other.m_dataSize != m_dataSize) {
        // The new block is made before the old one goes, so a failure leaves this buffer as it was.
        uint8_t* block = nullptr;
        if (!Memory::TryAllocArray(block, other.m_dataSize, false, __FILE__, __LINE__, MemoryTag::None)) {
            Log::ErrorF(0, "Not enough memory to allocate buffer (%u bytes requested)", other.m_dataSize);
            return *this;
        }
        if (m_data) Memory::FreeArray(m_data, false);
        m_data = block;
        m_allocSize = m_dataSize = other.m_dataSize;
    }
    if (m_dataSize) std::memcpy(m_data, other.m_data, m_dataSize);
    return *this;
}

void Buffer::RemoveLeft(uint32_t count) {
    if (count > m_dataSize) count = m_dataSize;
    if (count == 0) return;
    std::memmove(m_data, m_data + count, m_dataSize - count);
    m_dataSize -= count;
}

uint32_t Buffer::FindData(uint32_t count, const void* pattern, uint32_t start) const {
    if (!pattern || count == 0 || start >= m_dataSize || count > m_dataSize) return kNotFound;
    for (uint32_t p = start; p <= m_dataSize - count; ++p)
        if (std::memcmp(m_data + p, pattern, count) == 0) return p;
    return kNotFound;
}

void Buffer::XorData(uint32_t keyLength, const uint8_t* key, uint32_t start, uint32_t length, uint32_t keyOffset) {
    if (!key || keyLength == 0 || start >= m_dataSize) return;
    const uint32_t n = length < m_dataSize - start ? length : m_dataSize - start;
    uint8_t* data = m_data + start;
    uint32_t i = 0;
    uint32_t k = keyOffset % keyLength;  // key index of the next byte
    if (8 % keyLength == 0) {
        // The key repeats within 8 bytes: XOR a word at a time with the key laid out from the phase.
        uint8_t pattern[8];
        for (uint32_t j = 0; j < 8; ++j) pattern[j] = key[(k + j) % keyLength];
        uint64_t word;
        std::memcpy(&word, pattern, 8);
        for (; i + 8 <= n; i += 8) {
            uint64_t bytes;
            std::memcpy(&bytes, data + i, 8);
            bytes ^= word;
            std::memcpy(data + i, &bytes, 8);
        }
    }
    for (; i < n; ++i) {
        data[i] ^= key[k];
        if (++k == keyLength) k = 0;
    }
}

bool Buffer::SaveToFile(const char* path) const {
    if (!path) return false;
    std::FILE* file = FileUtils::OpenFile(path, "w");
    if (!file) return false;
    const size_t written = m_dataSize ? std::fwrite(m_data, 1, m_dataSize, file) : 0;
    // A failed close means buffered bytes never reached the file.
    const bool closed = std::fclose(file) == 0;
    return closed && written == m_dataSize;
}

bool Buffer::LoadFromFile(std::FILE* file, uint32_t offset, uint32_t size) {
    if (!file) return false;
    m_dataSize = 0;
    // A size that cannot be measured is a failed read, never an empty file.
    uint32_t fileSize = 0;
    if (!FileUtils::Measure(file, fileSize)) return false;
    if (offset > fileSize) {
        // The file ends before the bytes asked for begin.
        errno = FileUtils::kEndedEarly;
        return false;
    }
    const uint32_t rest = fileSize - offset;
    const uint32_t amount = (size != 0 && size < rest) ? size : rest;
    if (amount == 0) return true;
    if (!Reserve(amount)) {
        errno = ENOMEM;
        return false;
    }
    // The file's size was measured: fewer bytes than that is a failed read (the file cut meanwhile, a disk or
    // network file system that gave up), never the file. A failed read keeps nothing.
    uint32_t done = 0;
    const bool read = ReadAt(fileno(file), offset, amount, done);
    if (read && done < amount) errno = FileUtils::kEndedEarly;
    m_dataSize = read && done == amount ? done : 0;
    return read && done == amount;
}

bool Buffer::AppendFromFile(std::FILE* file, uint32_t offset, uint32_t count, bool& ended) {
    ended = false;
    if (!file) return false;
    if (count == 0) return true;
    // As far as the file's size goes, measured now: a file that grows (a download written to it) gives more
    // at a later call.
    uint32_t fileSize = 0;
    if (!FileUtils::Measure(file, fileSize)) return false;
    const uint32_t rest = offset < fileSize ? fileSize - offset : 0;
    const uint32_t amount = count < rest ? count : rest;
    if (uint64_t{m_dataSize} + amount > 0xFFFFFFFFu || !Reserve(m_dataSize + amount)) {
        errno = ENOMEM;
        return false;
    }
    uint32_t done = 0;
    if (!ReadAt(fileno(file), offset, amount, done)) return false;
    if (done < amount) {
        errno = FileUtils::kEndedEarly;
        return false;
    }
    m_dataSize += done;
    ended = amount < count;
    return true;
}

bool Buffer::ReadAt(int descriptor, uint32_t offset, uint32_t amount, uint32_t& done) {
    // Read from the descriptor at the offsets, so that a read the system fails (an I/O error) is told apart
    // from an end, which a stream's short read hides. The bytes go after the used ones.
    size_t got = 0;
    const int error = FileUtils::ReadFully(descriptor, offset, m_data + m_dataSize, amount, got);
    done = static_cast<uint32_t>(got);
    if (error) errno = error;
    return error == 0;
}

bool Buffer::LoadFromFile(const char* path, uint32_t offset, uint32_t size) {
    if (!path) return false;
    std::FILE* file = FileUtils::OpenFile(path, "r");
    if (!file) return false;
    const bool loaded = LoadFromFile(file, offset, size);
    std::fclose(file);
    return loaded;
}

bool Buffer::LoadWholeFile(const char* path, uint32_t offset, uint32_t limit) {
    if (!path) return false;
    std::FILE* file = FileUtils::OpenFile(path, "r");
    if (!file) return false;
    const bool loaded = LoadWholeFile(file, offset, limit);
    // The reason of a failure outlives the close.
    const int error = errno;
    std::fclose(file);
    errno = error;
    return loaded;
}

bool Buffer::LoadWholeFile(std::FILE* file, uint32_t offset, uint32_t limit) {
    if (!file) return false;
    // Judged by its size before anything is read (a size of 4 GiB or more reads as 0xFFFFFFFF); a file that
    // grows meanwhile gives no more than limit.
    uint32_t fileSize = 0;
    const bool measured = FileUtils::Measure(file, fileSize);
    const bool tooLarge = measured && fileSize > offset && fileSize - offset > limit;
    const bool loaded = measured && !tooLarge && LoadFromFile(file, offset, limit);
    if (tooLarge) {
        m_dataSize = 0;
        errno = EFBIG;
    }
    return loaded;
}

bool CommandBuffer::Take(uint32_t n, uint8_t* out) {
    const uint32_t used = GetDataSize();
    if (m_readCursor > used || used - m_readCursor < n) {
        std::memset(out, 0, n);
        m_readError = true;
        m_readCursor = used;
        return false;
    }
    // Byte by byte: the fields have no alignment and are little-endian whatever the host.
    for (uint32_t i = 0; i < n; ++i) out[i] = *GetData(m_readCursor + i);
    m_readCursor += n;
    return true;
}

uint8_t CommandBuffer::Read_uint8() {
    uint8_t b[1];
    Take(1, b);
    return b[0];
}

int8_t CommandBuffer::Read_int8() { return static_cast<int8_t>(Read_uint8()); }

uint16_t CommandBuffer::Read_uint16() {
    uint8_t b[2];
    Take(2, b);
    return ReadLittle16(b);
}

int16_t CommandBuffer::Read_int16() { return static_cast<int16_t>(Read_uint16()); }

uint32_t CommandBuffer::Read_uint32() {
    uint8_t b[4];
    Take(4, b);
    return ReadLittle32(b);
}

int32_t CommandBuffer::Read_int32() { return static_cast<int32_t>(Read_uint32()); }

float CommandBuffer::Read_float() {
    const uint32_t bits = Read_uint32();
    float value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

const char* CommandBuffer::Read_string() {
    uint8_t b[4];
    if (!Take(4, b)) return "";
    const uint32_t n = ReadLittle32(b);
    if (n == 0) return "";
    const uint32_t used = GetDataSize();
    if (m_readCursor > used || used - m_readCursor < n) {
        m_readError = true;
        m_readCursor = used;
        return "";
    }
    const char* text = reinterpret_cast<const char*>(GetData(m_readCursor));
    m_readCursor += n;
    if (text[n - 1] != '\0') {
        m_readError = true;
        return "";
    }
    return text;
}

bool CommandBuffer::Write_int8(uint32_t position, uint32_t value) {
    const uint8_t b = static_cast<uint8_t>(value);
    return WriteData(1, &b, position);
}

bool CommandBuffer::Write_int32(uint32_t position, uint32_t value) {
    uint8_t b[4];
    WriteLittle32(b, value);
    return WriteData(4, b, position);
}

void memcpy16(void* destination, const void* source) { std::memcpy(destination, source, 2); }
void memcpy32(void* destination, const void* source) { std::memcpy(destination, source, 4); }

}  // namespace EngineCore
