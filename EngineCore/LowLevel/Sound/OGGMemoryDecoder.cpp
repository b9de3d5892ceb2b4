/*
 * Lets vorbisfile decode from a memory block by standing in for a file: the decoder passes itself
 * as the data source, and the static callbacks move its read position over the caller's bytes.
 * Open binds the block and the callbacks, then keeps the info pointer that vorbisfile hands back.
 * That pointer doubles as the open marker: the decoding calls and queries test it, so on a closed
 * record they give up early instead of touching vorbisfile.
 */
#include "EngineCore/LowLevel/Sound/OGGMemoryDecoder.h"

#include <cstdio>
#include <cstring>

namespace EngineCore {

void OGGMemoryDecoder::Init() {
    std::memset(&m_file, 0, sizeof(m_file));
    m_data = nullptr;
    m_size = 0;
    m_position = 0;
    std::memset(&m_callbacks, 0, sizeof(m_callbacks));
    m_info = nullptr;
    m_comment = nullptr;
}

bool OGGMemoryDecoder::Open(const void* data, uint32_t size) {
    // Must come before SetSource, because Close ends in Init, which would wipe the new block and
    // callbacks.
    Close();
    SetSource(data, size);
    m_callbacks.read_func = &ReadCallback;
    m_callbacks.seek_func = &SeekCallback;
    m_callbacks.close_func = &CloseCallback;
    m_callbacks.tell_func = &TellCallback;
    if (!data || ov_open_callbacks(this, &m_file, nullptr, 0, m_callbacks) != 0) {
        // A failed open leaves nothing to clear in vorbisfile's record.
        Init();
        return false;
    }
    m_info = ov_info(&m_file, -1);
    m_comment = ov_comment(&m_file, -1);
    if (!m_info) {
        // Close would skip ov_clear here, since it goes by m_info, which is null; the opened state
        // is therefore freed directly.
        ov_clear(&m_file);
        Init();
        return false;
    }
    return true;
}

void OGGMemoryDecoder::Close() {
    if (m_info) ov_clear(&m_file);
    Init();
}

bool OGGMemoryDecoder::Rewind() {
    if (!m_info || !ov_seekable(&m_file)) return false;
    return ov_pcm_seek(&m_file, 0) >= 0;
}

int32_t OGGMemoryDecoder::ReadPCM(void* block, uint32_t length) {
    if (length == 0 || !m_info || !block) return 0;
    char* out = static_cast<char*>(block);
    uint32_t done = 0;
    long last = 0;
    int section = 0;
    // One ov_read may deliver far less than asked, so the loop goes on until the block is full,
    // the stream ends (0) or an error comes (negative). The arguments 0, 2, 1 ask for
    // little-endian, 16-bit, signed samples.
    while (done < length) {
        const uint32_t wanted = length - done;
        last = ov_read(&m_file, out + done, static_cast<int>(wanted > 0x40000000u ? 0x40000000u : wanted), 0, 2, 1,
                       &section);
        if (last <= 0) break;
        done += static_cast<uint32_t>(last);
    }
    return last < 0 ? -1 : static_cast<int32_t>(done);
}

uint32_t OGGMemoryDecoder::GetChannels() const {
    return m_info && m_info->channels > 0 ? static_cast<uint32_t>(m_info->channels) : 0;
}

uint32_t OGGMemoryDecoder::GetRate() const { return m_info && m_info->rate > 0 ? static_cast<uint32_t>(m_info->rate) : 0; }

int32_t OGGMemoryDecoder::GetNominalBitrate() const {
    return m_info ? static_cast<int32_t>(m_info->bitrate_nominal) : 0;
}

int32_t OGGMemoryDecoder::GetPCMSize() {
    if (!m_info || !ov_seekable(&m_file)) return -1;
    const ogg_int64_t samples = ov_pcm_total(&m_file, -1);
    if (samples < 0) return -1;
    // Granule positions come from the file: a size that does not fit 31 bits is refused, never wrapped.
    const long double bytes = static_cast<long double>(samples) * GetChannels() * 2;
    // With two channels a sample takes 4 bytes: 536870911 samples give 2147483644 and pass, one
    // more gives 2147483648 and is refused.
    if (bytes > 0x7FFFFFFF) return -1;
    return static_cast<int32_t>(bytes);
}

float OGGMemoryDecoder::GetLength() {
    if (!m_info || !ov_seekable(&m_file)) return 0.0f;
    const double seconds = ov_time_total(&m_file, -1);
    return seconds > 0.0 ? static_cast<float>(seconds) : 0.0f;
}

float OGGMemoryDecoder::GetCursor() {
    if (!m_info || !ov_seekable(&m_file)) return 0.0f;
    const double seconds = ov_time_tell(&m_file);
    return seconds > 0.0 ? static_cast<float>(seconds) : 0.0f;
}

size_t OGGMemoryDecoder::ReadCallback(void* destination, size_t elementSize, size_t count, void* source) {
    OGGMemoryDecoder* self = static_cast<OGGMemoryDecoder*>(source);
    const size_t left = self->m_size - self->m_position;
    size_t n = elementSize * count;
    if (count != 0 && n / count != elementSize) n = left;  // an overflowing request asks for everything
    // With 10 bytes left, a request for 64 copies 10; the next one returns 0, which vorbisfile
    // takes as the end of the data.
    if (n > left) n = left;
    if (n != 0) std::memcpy(destination, self->m_data + self->m_position, n);
    self->m_position += static_cast<uint32_t>(n);
    return n;
}

int OGGMemoryDecoder::SeekCallback(void* source, ogg_int64_t offset, int whence) {
    // Targets are clamped to 0..m_size, so the subtraction in ReadCallback cannot wrap: in a
    // 100-byte block, 20 forward from 90 lands on 100.
    OGGMemoryDecoder* self = static_cast<OGGMemoryDecoder*>(source);
    switch (whence) {
        case SEEK_SET:
            self->m_position = offset < 0 ? 0 : (offset > self->m_size ? self->m_size : static_cast<uint32_t>(offset));
            break;
        case SEEK_CUR: {
            const ogg_int64_t target = static_cast<ogg_int64_t>(self->m_position) + offset;
            self->m_position = target < 0 ? 0 : (target > self->m_size ? self->m_size : static_cast<uint32_t>(target));
            break;
        }
        case SEEK_END:
            self->m_position = self->m_size;
            break;
        default:
            break;
    }
    return 0;
}

// ov_clear calls this, but the block belongs to the caller, so there is nothing to release.
int OGGMemoryDecoder::CloseCallback(void*) { return 0; }

long OGGMemoryDecoder::TellCallback(void* source) { return static_cast<long>(static_cast<OGGMemoryDecoder*>(source)->m_position); }

}  // namespace EngineCore
