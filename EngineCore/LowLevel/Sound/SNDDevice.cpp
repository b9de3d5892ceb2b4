/*
 * Puts one mutex and one driver check in front of the OpenAL driver, so that game code and the
 * converter's worker can both call it. A call takes the device mutex, asks UsesOpenAL and
 * forwards, or gives a neutral answer (-1, false or 0) when that driver is not in use. Voice
 * streams go to the converter instead, which calls back for its buffer streams; hence its methods
 * are called here with the device mutex free. Init and Shutdown switch the driver under that
 * mutex. The two Ogg helpers at the end work on the caller's memory alone and take no lock.
 */
#include "EngineCore/LowLevel/Sound/SNDDevice.h"

#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Sound/OGGMemoryDecoder.h"
#include "EngineCore/LowLevel/Sound/SNDCapture.h"
#include "EngineCore/LowLevel/Sound/SNDDriverOpenAL.h"
#include "EngineCore/LowLevel/Sound/SNDMusic.h"
#include "EngineCore/LowLevel/Sound/SNDSound.h"
#include "EngineCore/LowLevel/Sound/SNDStream.h"

#include <cstring>

namespace EngineCore {

namespace {

// Size of the piece DecodeOgg keeps on its stack, 32768 bytes, so a thread that calls it needs
// that much stack to spare.
constexpr uint32_t kDecodeBlockSize = 0x8000;

// "OggS" is the mark that opens an Ogg page. The size is tested first, so shorter data is never
// read past its end.
bool IsOggData(const void* data, uint32_t size) { return data && size >= 4 && std::memcmp(data, "OggS", 4) == 0; }

}  // namespace

// The converter is built before the mutexes are ready; its constructor merely keeps the reference
// to this device and does not call it.
SNDDevice::SNDDevice() : m_converter(*this) {
    m_deviceMutex.Init();
    m_recordMutex.Init();
}

// The mutexes go last: the converter's worker locks the device mutex when it removes its mix
// buffer, and Stop has to wait for that.
SNDDevice::~SNDDevice() {
    if (m_initialised) Shutdown();
    // The converter's thread may still leave the device's stream table on its way out: it ends first.
    m_converter.Stop();
    m_encodedBuffer.Empty(true);
    m_recordBuffer.Empty(true);
    m_recordMutex.Destroy();
    m_deviceMutex.Destroy();
}

bool SNDDevice::Init() {
    // A worker may be adding or removing its buffer stream: it sees the device before or after, whole.
    ScopedLock lock(m_deviceMutex);
    switch (m_driverKind) {
        case kDriverOpenAL: m_initialised = OpenAL_Init(*this); break;
        // The silent kind counts as initialised with no driver opened, so the volume setters, for
        // instance, take effect there too.
        case kDriverSilent: m_initialised = true; break;
        default: m_initialised = false; break;
    }
    return m_initialised;
}

bool SNDDevice::Shutdown() {
    // Shutting down a device that was never initialised, or a second time, succeeds and does
    // nothing.
    if (!m_initialised) return true;
    EnableSpectrumAnalyzer(false);
    if (m_recording) StopRecording();
    // Capture ends before the driver does and before the mutex is taken, since stopping a source
    // may wait for its thread.
    if (m_driverKind == kDriverOpenAL) SNDCapture::Enable(*this, false);
    {
        // Once the driver is down, a worker's later stream requests find the device uninitialised.
        ScopedLock lock(m_deviceMutex);
        if (m_driverKind == kDriverOpenAL) OpenAL_Shutdown(*this);
        m_initialised = false;
    }
    // Done after the mutex is released, because RemoveStream can come back through
    // RemoveBufferStream, which locks it. The stream must leave the list before its memory is
    // freed: the list holds a bare pointer that the next pass would follow.
    if (m_diffusionStream) {
        m_converter.RemoveStream(m_diffusionStream);
        Memory::Free(m_diffusionStream, true);
    }
    return true;
}

void SNDDevice::StopAllChannels() {
    StopRecording();
    {
        ScopedLock lock(m_deviceMutex);
        if (!UsesOpenAL()) return;
        OpenAL_StopAllChannels();
    }
    SNDCapture::Enable(*this, false);
}

bool SNDDevice::AddStream(SNDStream* stream) {
    // Called with the device mutex free: the converter may open a device stream for this stream,
    // or wait for an ending worker that needs the mutex to finish.
    m_converter.AddStream(stream);
    return true;
}

void SNDDevice::RemoveStream(SNDStream* stream) { m_converter.RemoveStream(stream); }

void SNDDevice::Update(const Vector3& position, const Vector3& forward, const Vector3& up) {
    // The listener and the count are kept up to date even when there is no driver to pass them to.
    m_listenerPosition = position;
    m_listenerFront = forward;
    m_listenerUp = up;
    ++m_updateCount;
    ScopedLock lock(m_deviceMutex);
    if (!UsesOpenAL()) return;
    OpenAL_Update(*this, position, forward, up);
}

// Every driver operation below runs under the device mutex: the converter thread opens and closes its
// buffer streams (and with them stream slots and the sources of those slots) whenever it starts and ends,
// so no channel, sample or stream of the driver is read or changed outside the mutex.

int32_t SNDDevice::PlaySound(const SNDSound* sound, float volume, bool loop, float priority, const Vector3* position,
                             float rolloffFactor, float referenceDistance, float startOffset) {
    if (!sound) return -1;
    ScopedLock lock(m_deviceMutex);
    if (!UsesOpenAL()) return -1;
    // The driver gets the product of the caller's volume and the sound volume: 0.5 at a sound
    // volume of 0.8 plays at 0.4. SetSoundVolume itself just stores the factor.
    return OpenAL_PlaySound(*sound, volume * m_soundVolume, loop, priority, position, rolloffFactor, referenceDistance,
                            startOffset);
}

int32_t SNDDevice::PlayMusic(const SNDMusic* music, float volume) {
    if (!music) return -1;
    ScopedLock lock(m_deviceMutex);
    if (!UsesOpenAL()) return -1;
    // Music is scaled by its own factor, apart from the one for sounds.
    return OpenAL_PlayMusic(*music, volume * m_musicVolume);
}

// Also reached from the converter's worker, for its mix buffer. The converter records the answer
// for a stream that plays on its own, so after a false it has nothing to remove later.
bool SNDDevice::AddBufferStream(SNDAudioBuffer* buffer) {
    ScopedLock lock(m_deviceMutex);
    return UsesOpenAL() && OpenAL_AddBufferStream(buffer);
}

void SNDDevice::RemoveBufferStream(SNDAudioBuffer* buffer) {
    ScopedLock lock(m_deviceMutex);
    if (UsesOpenAL()) OpenAL_RemoveBufferStream(buffer);
}

bool SNDDevice::AddMovie(MOVMovie* movie) {
    if (!movie) return false;
    ScopedLock lock(m_deviceMutex);
    return UsesOpenAL() && OpenAL_AddMovieStream(movie);
}

void SNDDevice::RemoveMovie(MOVMovie* movie) {
    if (!movie) return;
    ScopedLock lock(m_deviceMutex);
    if (UsesOpenAL()) OpenAL_RemoveMovieStream(movie);
}

// False can mean a channel that is not playing or no driver at all; the query does not tell them
// apart.
bool SNDDevice::IsChannelPlaying(int32_t channel) {
    ScopedLock lock(m_deviceMutex);
    return UsesOpenAL() && OpenAL_IsChannelPlaying(channel);
}

bool SNDDevice::IsChannelPaused(int32_t channel) {
    ScopedLock lock(m_deviceMutex);
    return UsesOpenAL() && OpenAL_IsChannelPaused(channel);
}

float SNDDevice::GetChannelPlaybackProgress(int32_t channel) {
    ScopedLock lock(m_deviceMutex);
    // Without the driver the progress reads as 0, the same as at the very start.
    return UsesOpenAL() ? OpenAL_GetChannelPlaybackProgress(channel) : 0.0f;
}

void SNDDevice::SetChannelPlaybackProgress(int32_t channel, float fraction) {
    ScopedLock lock(m_deviceMutex);
    if (UsesOpenAL()) OpenAL_SetChannelPlaybackProgress(channel, fraction);
}

void SNDDevice::PauseChannel(int32_t channel, bool pause) {
    ScopedLock lock(m_deviceMutex);
    if (UsesOpenAL()) OpenAL_PauseChannel(channel, pause);
}

void SNDDevice::StopChannel(int32_t channel) {
    ScopedLock lock(m_deviceMutex);
    if (UsesOpenAL()) OpenAL_StopChannel(channel);
}

// The driver call is the same as for sounds and differs just in the factor, so the caller must
// know which kind of channel it holds: a music channel set through SetSoundChannelVolume would
// follow the sound volume.
void SNDDevice::SetMusicChannelVolume(int32_t channel, float volume) {
    ScopedLock lock(m_deviceMutex);
    if (UsesOpenAL()) OpenAL_SetChannelGain(channel, volume * m_musicVolume);
}

void SNDDevice::SetSoundChannelVolume(int32_t channel, float volume) {
    ScopedLock lock(m_deviceMutex);
    if (UsesOpenAL()) OpenAL_SetChannelGain(channel, volume * m_soundVolume);
}

void SNDDevice::SetChannelPitch(int32_t channel, float pitch) {
    ScopedLock lock(m_deviceMutex);
    if (UsesOpenAL()) OpenAL_SetChannelPitch(channel, pitch);
}

void SNDDevice::SetChannelLooping(int32_t channel, bool loop) {
    ScopedLock lock(m_deviceMutex);
    if (UsesOpenAL()) OpenAL_SetChannelLooping(channel, loop);
}

void SNDDevice::SetChannelPosition(int32_t channel, const Vector3* position) {
    if (!position) return;
    ScopedLock lock(m_deviceMutex);
    if (UsesOpenAL()) OpenAL_SetChannelPosition(channel, *position);
}

bool SNDDevice::CreateSample(uint32_t& handle, const void* data, uint32_t size, bool raw, uint32_t channels,
                             uint32_t rate) {
    // Cleared before anything can fail, so a caller without a driver gets 0 and not a handle left
    // from earlier.
    handle = 0;
    ScopedLock lock(m_deviceMutex);
    return UsesOpenAL() && OpenAL_SampleCreate(handle, data, size, raw, channels, rate);
}

void SNDDevice::FreeSample(uint32_t handle) {
    ScopedLock lock(m_deviceMutex);
    // After the driver is shut down this does nothing, so owners may give their handles back late.
    if (UsesOpenAL()) OpenAL_SampleFree(handle);
}

float SNDDevice::GetSampleLength(uint32_t handle) {
    ScopedLock lock(m_deviceMutex);
    return UsesOpenAL() ? OpenAL_SampleGetLength(handle) : 0.0f;
}

bool SNDDevice::OpenStream(uint32_t& handle, const void* data, uint32_t size) {
    // As in CreateSample, a refusal for want of a driver leaves 0 in the handle.
    handle = 0;
    ScopedLock lock(m_deviceMutex);
    return UsesOpenAL() && OpenAL_StreamOpen(handle, data, size);
}

void SNDDevice::CloseStream(uint32_t handle) {
    ScopedLock lock(m_deviceMutex);
    if (UsesOpenAL()) OpenAL_StreamClose(handle);
}

float SNDDevice::GetStreamLength(uint32_t handle) {
    ScopedLock lock(m_deviceMutex);
    return UsesOpenAL() ? OpenAL_StreamGetLength(handle) : 0.0f;
}

float SNDDevice::GetStreamCursor(uint32_t handle) {
    ScopedLock lock(m_deviceMutex);
    return UsesOpenAL() ? OpenAL_StreamGetCursor(handle) : 0.0f;
}

void SNDDevice::SetMusicVolume(float volume) {
    // Ignored until Init has succeeded: a volume set earlier is lost and must be set again. Values
    // outside 0 to 1 are brought to the nearer end, so 1.5 is stored as 1.
    if (m_initialised) m_musicVolume = Clamp01(volume);
}

void SNDDevice::SetSoundVolume(float volume) {
    if (m_initialised) m_soundVolume = Clamp01(volume);
}

bool SNDDevice::GetOggInfo(const void* data, uint32_t size, OggInfo& info) {
    // Reset first, so that a failure leaves default values and nothing from an earlier call.
    info = OggInfo();
    if (!IsOggData(data, size)) return false;
    OGGMemoryDecoder decoder;
    if (!decoder.Open(data, size)) return false;
    info.channels = decoder.GetChannels();
    info.rate = decoder.GetRate();
    info.length = decoder.GetLength();
    const int32_t pcmSize = decoder.GetPCMSize();
    // A size of zero or below becomes 0; cast directly, a negative one would turn into a huge
    // unsigned count.
    info.pcmSize = pcmSize > 0 ? static_cast<uint32_t>(pcmSize) : 0;
    decoder.Close();
    return true;
}

bool SNDDevice::DecodeOgg(const void* data, uint32_t size, uint32_t capacity, void* block, uint32_t& decoded,
                          bool& truncated) {
    // Both results are set before the checks. When the answer is false, truncated tells the cases
    // apart: true means that the block was too small, false that the data was not Ogg or did not
    // open.
    decoded = 0;
    truncated = false;
    if (!IsOggData(data, size)) return false;
    OGGMemoryDecoder decoder;
    if (!decoder.Open(data, size)) return false;
    uint8_t piece[kDecodeBlockSize];
    for (;;) {
        const int32_t n = decoder.ReadPCM(piece, kDecodeBlockSize);
        // Zero and negative results both end the loop, which also keeps a negative count away from
        // the copy below.
        if (n < 1) break;
        // A piece that does not fit is dropped; decoding goes on to the end.
        if (static_cast<uint64_t>(decoded) + static_cast<uint32_t>(n) > capacity) {
            truncated = true;
            continue;
        }
        std::memcpy(static_cast<uint8_t*>(block) + decoded, piece, static_cast<uint32_t>(n));
        decoded += static_cast<uint32_t>(n);
    }
    decoder.Close();
    return !truncated;
}

}  // namespace EngineCore
