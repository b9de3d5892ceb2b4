/*
 * Carries out the sound device's requests on a pool of OpenAL sources and a table of stream slots,
 * all held in one global state. A channel is an index into the sources; a stream handle is its
 * slot plus one, and a stream plays on the source with its slot's index. Sounds take a free source
 * from index 8 upwards and play one whole buffer, while streams circulate a ring of small buffers
 * that the per-frame update unqueues, refills and queues again. Nothing here locks the global
 * state, so callers must serialise their calls, and initialisation has to succeed before sources
 * exist.
 */
#include "EngineCore/LowLevel/Sound/SNDDriverOpenAL.h"

#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/Vector3.h"
#include "EngineCore/LowLevel/Movie/MOVMovie.h"
#include "EngineCore/LowLevel/Sound/OpenALDevices.h"
#include "EngineCore/LowLevel/Sound/OGGMemoryDecoder.h"
#include "EngineCore/LowLevel/Sound/SNDAudioBuffer.h"
#include "EngineCore/LowLevel/Sound/SNDCapture.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"
#include "EngineCore/LowLevel/Sound/SNDMusic.h"
#include "EngineCore/LowLevel/Sound/SNDSound.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alut.h>

#include <atomic>
#include <climits>
#include <cstring>

namespace EngineCore {

namespace {

// Sources below this index are left to the streams, so a burst of sounds cannot take a channel
// that music needs.
constexpr uint32_t kFirstSoundSource = 8;
// 16384 bytes are 4096 stereo frames, about 0.09 seconds at 44100 Hz.
constexpr uint32_t kMusicRefillBytes = 0x4000;
// Limits the decoding done for one stream in one frame; a drained ring fills up over several
// frames.
constexpr uint32_t kRefillsPerFrame = 2;
// One thirty-second of normal speed, five octaves down. It keeps the pitch above zero, as OpenAL
// requires.
constexpr float kMinPitch = 0.03125f;
// At or below this rolloff a sound counts as not placed in the world and follows the listener.
constexpr float kRelativeRolloff = 1e-6f;

// One open stream slot. Its sound comes from the record when set, else from the movie when set, else
// from the decoder.
struct ALStream {
    // Neither this pointer nor the movie is owned: closing the slot frees the stream record alone.
    // Their owner must remove the stream before deleting them, because the update reads through
    // them.
    SNDAudioBuffer* bufferRecord = nullptr;
    MOVMovie* movie = nullptr;
    OGGMemoryDecoder decoder;
    ALuint buffers[kOpenALStreamBufferCount] = {};
    // Ring index of the next buffer to fill. It moves on after a successful fill, so a buffer that
    // got no data is tried again.
    uint32_t nextBuffer = 0;
    // Source the stream is bound to, or -1 while it is not playing; the update passes over unbound
    // streams.
    int32_t source = -1;
    int32_t queued = 0;
    // Set while the channel is paused by a caller, so the refill does not take the pause for an underrun.
    bool paused = false;
};

struct DriverState {
    ALuint sources[kOpenALSourceCount] = {};
    // Number of sources really made, which may be less than the array holds. Channel checks and
    // loops use this count, so entries past it are not touched.
    uint32_t sourceCount = 0;
    // Where the next search for a free sound source begins; it stays at or above
    // kFirstSoundSource.
    uint32_t searchStart = kFirstSoundSource;
    ALStream* streams[kOpenALStreamSlotCount] = {};
    ALCdevice* device = nullptr;
    ALCcontext* context = nullptr;
};

DriverState g_driver;

// With a source count of 0, as before initialisation and after shutdown, every channel is invalid
// and the channel functions do nothing.
bool IsValidChannel(int32_t channel) { return channel >= 0 && static_cast<uint32_t>(channel) < g_driver.sourceCount; }

// The stream of a handle, or null for 0, a handle past the slots or a free slot.
ALStream* StreamOfHandle(uint32_t handle) {
    if (handle == 0 || handle > kOpenALStreamSlotCount) return nullptr;
    return g_driver.streams[handle - 1];
}

// The slot found also decides which source the stream will play on.
int32_t FirstFreeSlot() {
    for (uint32_t i = 0; i < kOpenALStreamSlotCount; ++i)
        if (!g_driver.streams[i]) return static_cast<int32_t>(i);
    return -1;
}

// Every count other than 1 is treated as stereo, so callers must rule out larger counts
// themselves.
ALenum FormatOf(uint32_t channels) { return channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16; }

// alGetString may answer null, which must not reach a %s format.
const char* OrUnknown(const char* text) { return text ? text : "Unknown"; }

// A new stream record in its slot with its ring of buffers; null when memory runs out.
ALStream* OpenSlot(uint32_t slot) {
    ALStream* stream = nullptr;
    if (!Memory::Alloc(stream, true, __FILE__, __LINE__, MemoryTag::None)) return nullptr;
    alGenBuffers(kOpenALStreamBufferCount, stream->buffers);
    g_driver.streams[slot] = stream;
    return stream;
}

// Fills one AL buffer of the stream; false when there was nothing to put in it.
bool UpdateStreamBuffer(ALStream& stream, ALuint buffer) {
    if (SNDAudioBuffer* record = stream.bufferRecord) {
        bool filled = false;
        // Another thread may fill this buffer, so the lock covers the size, the upload and the
        // removal together.
        record->Lock();
        Buffer& bytes = record->GetData();
        const uint32_t channels = record->GetChannels();
        if (!bytes.IsEmpty() && channels >= 1 && channels <= 2 && record->GetRate() != 0) {
            // Whole frames only: a partial frame stays for the next refill instead of failing the upload.
            const uint32_t frame = 2 * channels;
            // Stereo frames have 4 bytes: of 1027 bytes, 1024 are uploaded and 3 stay.
            const uint32_t size = bytes.GetDataSize() / frame * frame;
            if (size != 0) {
                alBufferData(buffer, FormatOf(channels), bytes.GetData(), static_cast<ALsizei>(size),
                             static_cast<ALsizei>(record->GetRate()));
                // alBufferData has copied the bytes, so they can be removed at once.
                bytes.RemoveLeft(size);
                filled = true;
            }
        }
        record->Unlock();
        return filled;
    }
    if (MOVMovie* movie = stream.movie) {
        // A movie whose sound is not ready counts as having nothing to play, and the refill asks
        // again later.
        if (!movie->IsAudioReady()) return false;
        bool filled = false;
        movie->LockAudio();
        const uint32_t count = movie->GetAudioSampleCount();
        if (count != 0) {
            const uint32_t channels = movie->GetAudioChannels();
            if (channels > 2) {
                Log::Error(0, "Too many audio channels (1 or 2 supported)");
            } else if (channels != 0 && movie->GetAudioRate() != 0 && count <= 0x3FFFFFFF) {
                // The limit on count keeps the byte size within a signed 32-bit value: 0x3FFFFFFF
                // samples are 0x7FFFFFFE bytes.
                alBufferData(buffer, FormatOf(channels), movie->GetAudioSamples(), static_cast<ALsizei>(count * 2),
                             static_cast<ALsizei>(movie->GetAudioRate()));
                movie->ClearAudio();
                filled = true;
            }
        }
        movie->UnlockAudio();
        return filled;
    }
    uint8_t block[kMusicRefillBytes];
    // A short read means the end was reached. What was read is still uploaded, and the rewind
    // above the next fill's data makes that fill start at the beginning.
    const int32_t n = stream.decoder.ReadPCM(block, kMusicRefillBytes);
    // The end of the data: back to the start, so music loops without a gap.
    if (n < static_cast<int32_t>(kMusicRefillBytes)) stream.decoder.Rewind();
    if (n <= 0) return false;
    const uint32_t channels = stream.decoder.GetChannels();
    const uint32_t frame = 2 * (channels == 1 ? 1 : 2);
    const uint32_t size = static_cast<uint32_t>(n) / frame * frame;
    if (size == 0) return false;
    alBufferData(buffer, FormatOf(channels), block, static_cast<ALsizei>(size),
                 static_cast<ALsizei>(stream.decoder.GetRate()));
    return true;
}

// The top byte is widened to unsigned before the shift, since shifting a value of 0x80 or more by
// 24 would overflow an int. The bytes 10 00 00 00 (hex) read as 16.
uint32_t ReadLE32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
uint32_t ReadBE32(const uint8_t* p) { return (static_cast<uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3]; }

// ALUT reads a file image without checking its lengths against what the image holds, so the structure it
// walks is checked here first: the RIFF chunks up to the data chunk (a format chunk of at least 16 bytes,
// every chunk inside the image, even lengths), or the AU header with its data inside the image. Other
// magics go to ALUT, which refuses them after reading the first 4 bytes.
bool IsWellFormedSoundImage(const uint8_t* data, uint32_t size) {
    // Too short even for the magic, which the comparisons below read.
    if (size < 4) return false;
    if (std::memcmp(data, "RIFF", 4) == 0) {
        if (size < 12 || std::memcmp(data + 8, "WAVE", 4) != 0) return false;
        bool format = false;
        // The subtraction cannot wrap: at starts at 12 with size at least 12, and each step ends
        // inside the image. In a common WAV the format chunk sits at 12 with length 16, so the
        // next chunk is looked for at 36.
        for (uint32_t at = 12; size - at >= 8;) {
            const uint32_t length = ReadLE32(data + at + 4);
            const uint32_t body = at + 8;
            // Compared with the bytes that remain instead of adding to body, because a huge length
            // could overflow the sum.
            if (length > size - body) return false;
            // The walk ends at the data chunk, which is accepted if a format chunk came before it.
            // The even-length rule below does not apply to it.
            if (std::memcmp(data + at, "data", 4) == 0) return format;
            if (std::memcmp(data + at, "fmt ", 4) == 0) {
                if (length < 16) return false;
                format = true;
            }
            if (length & 1) return false;
            at = body + length;
        }
        return false;
    }
    if (std::memcmp(data, ".snd", 4) == 0) {
        if (size < 24) return false;
        const uint32_t offset = ReadBE32(data + 4);
        const uint32_t length = ReadBE32(data + 8);
        // The header takes 24 bytes, so data cannot start earlier. A length of 0xFFFFFFFF is
        // refused like any other that runs past the image.
        return offset >= 24 && offset <= size && length <= size - offset;
    }
    return true;
}

// The order matters. Stopping the channel takes the ring off the source, since OpenAL refuses to
// delete buffers still in use. It finds the stream through the slot table, so the slot is cleared
// last.
void CloseSlot(uint32_t slot) {
    ALStream* stream = g_driver.streams[slot];
    if (!stream) return;
    if (stream->source >= 0) OpenAL_StopChannel(stream->source);
    alDeleteBuffers(kOpenALStreamBufferCount, stream->buffers);
    stream->decoder.Close();
    Memory::Free(stream, true);
    g_driver.streams[slot] = nullptr;
}

}  // namespace

// Answers true at once when the device is already initialised. On failure the output is closed and
// its pointers are nulled, so a later call starts afresh.
bool OpenAL_Init(SNDDevice& device) {
    if (device.IsInitialized()) return true;
    // There is no audio session to set up on this platform. The device and its context are opened within a
    // bound (an output that never answers leaves the player silent, said once), and so are the default
    // devices' names that the log gives (OpenAL lists the devices for them, which may ask a sound server
    // again); ALUT, which makes the samples from file images, uses them.
    OpenALDevices::DefaultNames names;
    const bool opened = OpenALDevices::OpenOutput(g_driver.device, g_driver.context) &&
                        OpenALDevices::AskDefaultNames(names, g_driver.device, g_driver.context);
    if (!opened || !alutInitWithoutContext(nullptr, nullptr)) {
        OpenALDevices::CloseOutput(g_driver.device, g_driver.context);
        g_driver.device = nullptr;
        g_driver.context = nullptr;
        // Each pack the client loads tries again: the player runs silent, and says so once.
        static std::atomic<bool> s_told{false};
        if (!OpenALDevices::HasStalled() && !s_told.exchange(true)) Log::Error(0, "OpenAL could not be initialized.");
        return false;
    }
    // Discards any earlier error, so the source loop below does not take it for its own.
    alGetError();
    // EnableCapture and the spectrum analyser refuse to work until this is set.
    device.SetCaptureSupported(true);

    Log::Message(0, "--------------------------------------------");
    Log::MessageF(0, "SND Driver Vendor : %s", OrUnknown(alGetString(AL_VENDOR)));
    Log::MessageF(0, "SND Driver : %s", OrUnknown(alGetString(AL_RENDERER)));
    Log::MessageF(0, "SND Driver Version : %s", OrUnknown(alGetString(AL_VERSION)));
    Log::MessageF(0, "SND Output default specifier : %s", OrUnknown(names.Output()));
    Log::MessageF(0, "SND Capture default specifier : %s", OrUnknown(names.Capture()));
    Log::Message(0, "--------------------------------------------");

    g_driver.searchStart = kFirstSoundSource;
    for (ALStream*& stream : g_driver.streams) stream = nullptr;
    g_driver.sourceCount = 0;
    for (uint32_t i = 0; i < kOpenALSourceCount; ++i) {
        // Sources are made one at a time so that a refusal keeps those before it: if the 25th
        // fails, channels 0 to 23 work and initialisation still succeeds.
        alGenSources(1, &g_driver.sources[i]);
        const ALenum error = alGetError();
        if (error != AL_NO_ERROR) {
            OpenAL_ReportError(error);
            break;
        }
        ++g_driver.sourceCount;
    }
    return true;
}

// Tears down from the users to what they use: streams, sources, ALUT, then the context. Each step
// still needs the current context, so that goes last.
bool OpenAL_Shutdown(SNDDevice&) {
    // Streams still open are closed here: their records would otherwise outlive the context.
    for (uint32_t slot = 0; slot < kOpenALStreamSlotCount; ++slot) CloseSlot(slot);
    for (uint32_t i = 0; i < g_driver.sourceCount; ++i) OpenAL_StopChannel(static_cast<int32_t>(i));
    for (uint32_t i = 0; i < g_driver.sourceCount; ++i)
        if (alIsSource(g_driver.sources[i])) alDeleteSources(1, &g_driver.sources[i]);
    g_driver.sourceCount = 0;
    // ALUT refuses to exit while an AL error is pending, and would then refuse every later init.
    alGetError();
    alcGetError(alcGetContextsDevice(alcGetCurrentContext()));
    if (!alutExit()) OpenAL_ReportError(alutGetError());
    OpenALDevices::CloseOutput(g_driver.device, g_driver.context);
    g_driver.device = nullptr;
    g_driver.context = nullptr;
    return true;
}

void OpenAL_Update(SNDDevice& device, const Vector3& position, const Vector3& forward, const Vector3& up) {
    alListener3f(AL_POSITION, position.x, position.y, position.z);
    // OpenAL expects the forward vector followed by the up vector in one array.
    const ALfloat orientation[6] = {forward.x, forward.y, forward.z, up.x, up.y, up.z};
    alListenerfv(AL_ORIENTATION, orientation);

    for (ALStream* stream : g_driver.streams) {
        if (!stream || !IsValidChannel(stream->source)) continue;
        const ALuint source = g_driver.sources[stream->source];
        ALint processed = 0;
        alGetSourcei(source, AL_BUFFERS_PROCESSED, &processed);
        if (processed > 0) {
            ALuint done[kOpenALStreamBufferCount];
            // Keeps the count within the array that receives the buffer names.
            if (processed > static_cast<ALint>(kOpenALStreamBufferCount)) processed = kOpenALStreamBufferCount;
            // The names are not needed: buffers come back in the order they were queued, which is
            // the ring's order, so nextBuffer already points at the oldest free one.
            alSourceUnqueueBuffers(source, processed, done);
        }
        ALint queued = 0;
        alGetSourcei(source, AL_BUFFERS_QUEUED, &queued);
        if (queued < static_cast<ALint>(kOpenALStreamBufferCount)) {
            // As many tries as buffers are free, but at most two: one free buffer gives one try,
            // three give two.
            uint32_t tries = kOpenALStreamBufferCount - static_cast<uint32_t>(queued);
            if (tries > kRefillsPerFrame) tries = kRefillsPerFrame;
            for (uint32_t i = 0; i < tries; ++i) {
                ALuint buffer = stream->buffers[stream->nextBuffer];
                if (!UpdateStreamBuffer(*stream, buffer)) continue;
                alSourceQueueBuffers(source, 1, &buffer);
                stream->nextBuffer = (stream->nextBuffer + 1) % kOpenALStreamBufferCount;
            }
        }
        // Read again because the refill changed it: a source is not started with an empty queue.
        alGetSourcei(source, AL_BUFFERS_QUEUED, &queued);
        ALint looping = AL_FALSE, state = AL_INITIAL;
        alGetSourcei(source, AL_LOOPING, &looping);
        alGetSourcei(source, AL_SOURCE_STATE, &state);
        // A paused movie pauses its sound; otherwise first start of a movie or buffer stream, and restart
        // after an underrun.
        if (stream->movie && stream->movie->HasMovieFlag(MOVMovie::kPaused)) {
            // Once the movie's pause flag is gone, the source is no longer playing but still has
            // its queue, so the other branch resumes it.
            if (state == AL_PLAYING) alSourcePause(source);
        } else if (!stream->paused && !looping && state != AL_PLAYING && queued > 0) {
            // Reached by music too, after an underrun: OpenAL stops a source whose queue has run
            // dry, and new buffers alone do not restart it.
            alSourcePlay(source);
        }
        stream->queued = queued;
    }
    // Comes after the refills and once per update: captured sound reaches the device's recording
    // and analysis here.
    SNDCapture::HandOff(device);
}

// Takes the first free source at or after the search start, going back to index 8 once if the end
// is reached. When all are busy it answers -1; no playing sound is cut off. The unnamed parameter
// is the priority, which is not used.
int32_t OpenAL_PlaySound(const SNDSound& sound, float gain, bool loop, float, const Vector3* position, float rolloff,
                         float referenceDistance, float startOffset) {
    auto isFree = [](uint32_t i) {
        const ALuint source = g_driver.sources[i];
        if (!alIsSource(source)) return false;
        // Preset to playing, so a source whose state cannot be read counts as busy. A paused
        // source is not free either, as its sound may be resumed.
        ALint looping = AL_FALSE, state = AL_PLAYING;
        alGetSourcei(source, AL_LOOPING, &looping);
        alGetSourcei(source, AL_SOURCE_STATE, &state);
        return !looping && (state == AL_INITIAL || state == AL_STOPPED);
    };
    uint32_t i = g_driver.searchStart;
    while (i < g_driver.sourceCount && !isFree(i)) ++i;
    if (i >= g_driver.sourceCount && g_driver.searchStart > kFirstSoundSource) {
        i = kFirstSoundSource;
        while (i < g_driver.sourceCount && !isFree(i)) ++i;
    }
    if (i >= g_driver.sourceCount) return -1;
    // The search restarts at the source just taken, which is skipped while it plays.
    g_driver.searchStart = i + 1 < g_driver.sourceCount ? i : kFirstSoundSource;

    const ALuint source = g_driver.sources[i];
    const Vector3 at = position ? *position : Vector3(0.0f, 0.0f, 0.0f);
    // A reused source keeps the settings of its previous sound, so every property that a channel
    // call can change is set again, pitch included.
    alSource3f(source, AL_POSITION, at.x, at.y, at.z);
    // The rolloff factor alone decides this; a missing position merely becomes the origin.
    alSourcei(source, AL_SOURCE_RELATIVE, rolloff <= kRelativeRolloff ? AL_TRUE : AL_FALSE);
    alSourcef(source, AL_ROLLOFF_FACTOR, rolloff);
    alSourcef(source, AL_REFERENCE_DISTANCE, referenceDistance);
    alSourcei(source, AL_BUFFER, static_cast<ALint>(sound.GetSample()));
    alSourcei(source, AL_LOOPING, loop ? AL_TRUE : AL_FALSE);
    alSourcef(source, AL_GAIN, gain);
    alSourcef(source, AL_PITCH, 1.0f);
    // Set after the buffer, because the offset refers to the buffer the source holds.
    alSourcef(source, AL_SEC_OFFSET, startOffset);
    alSourcePlay(source);
    return static_cast<int32_t>(i);
}

// Handle 3 means slot 2, source 2 and channel 2. The ring is filled before the start, so playback
// does not wait for the next update. Decoding goes on from the decoder's present place;
// OpenAL_StopChannel is what returns it to the beginning.
int32_t OpenAL_PlayMusic(const SNDMusic& music, float gain) {
    const uint32_t handle = music.GetStream();
    ALStream* stream = StreamOfHandle(handle);
    if (!stream || !IsValidChannel(static_cast<int32_t>(handle - 1))) return -1;
    const int32_t slot = static_cast<int32_t>(handle - 1);
    const ALuint source = g_driver.sources[slot];
    // A source still holding this stream's queue lets it go first, so the ring's buffers can be refilled.
    alSourceStop(source);
    alSourcei(source, AL_BUFFER, 0);
    stream->source = slot;
    stream->nextBuffer = 0;
    stream->queued = 0;
    stream->paused = false;
    for (uint32_t i = 0; i < kOpenALStreamBufferCount; ++i) {
        // Stops at the first buffer that gets no data, so the filled ones are an unbroken run from
        // index 0.
        if (!UpdateStreamBuffer(*stream, stream->buffers[stream->nextBuffer])) break;
        stream->nextBuffer = (stream->nextBuffer + 1) % kOpenALStreamBufferCount;
        ++stream->queued;
    }
    alSourcei(source, AL_SOURCE_RELATIVE, AL_TRUE);
    alSourcef(source, AL_ROLLOFF_FACTOR, 0.0f);
    alSourcei(source, AL_BUFFER, 0);
    // Source looping would repeat the queued buffers; music loops by rewinding its decoder
    // instead.
    alSourcei(source, AL_LOOPING, AL_FALSE);
    // The fill began at index 0, so the first queued entries of the array are exactly the filled
    // ones. After a full ring nextBuffer is back at 0, the buffer that will come free first.
    if (stream->queued > 0) alSourceQueueBuffers(source, stream->queued, stream->buffers);
    alSourcef(source, AL_GAIN, gain);
    alSourcef(source, AL_PITCH, 1.0f);
    alSourcePlay(source);
    return slot;
}

namespace {

// A movie or buffer stream: its slot attached to its source from the start, at gain 1.0.
bool AddSourceStream(SNDAudioBuffer* record, MOVMovie* movie) {
    const int32_t slot = FirstFreeSlot();
    // A free slot is of use just when the source with the same index was really made.
    if (slot < 0 || !IsValidChannel(slot)) return false;
    ALStream* stream = OpenSlot(static_cast<uint32_t>(slot));
    if (!stream) return false;
    stream->bufferRecord = record;
    stream->movie = movie;
    stream->source = slot;
    const ALuint source = g_driver.sources[slot];
    alSourcei(source, AL_SOURCE_RELATIVE, AL_TRUE);
    alSourcef(source, AL_ROLLOFF_FACTOR, 0.0f);
    alSourcei(source, AL_BUFFER, 0);
    alSourcei(source, AL_LOOPING, AL_FALSE);
    // Movie and voice streams play at gain 1.0: the master volumes do not apply to them.
    alSourcef(source, AL_GAIN, 1.0f);
    alSourcef(source, AL_PITCH, 1.0f);
    // The source starts for real in OpenAL_Update once buffers are queued.
    alSourcePlay(source);
    alSourcePause(source);
    return true;
}

// Closes the first slot whose sound comes from that record or movie.
void CloseSourceStream(const SNDAudioBuffer* record, const MOVMovie* movie) {
    for (uint32_t slot = 0; slot < kOpenALStreamSlotCount; ++slot) {
        const ALStream* stream = g_driver.streams[slot];
        // Callers pass one of the two as null. The null tests keep that one from matching slots
        // whose own pointer is null.
        if (stream && ((record && stream->bufferRecord == record) || (movie && stream->movie == movie))) {
            CloseSlot(slot);
            return;
        }
    }
}

}  // namespace

// Opens the slot without taking any data; the first update after the buffer holds whole frames
// starts the sound.
bool OpenAL_AddBufferStream(SNDAudioBuffer* record) { return record && AddSourceStream(record, nullptr); }

bool OpenAL_AddMovieStream(MOVMovie* movie) {
    // A movie without a sound track needs no stream.
    if (!movie || movie->GetAudioChannels() == 0) return false;
    return AddSourceStream(nullptr, movie);
}

void OpenAL_RemoveMovieStream(MOVMovie* movie) {
    if (movie) CloseSourceStream(nullptr, movie);
}

void OpenAL_RemoveBufferStream(SNDAudioBuffer* record) {
    if (record) CloseSourceStream(record, nullptr);
}

// A looping source counts as playing even while paused, so such a channel answers true here and in
// OpenAL_IsChannelPaused.
bool OpenAL_IsChannelPlaying(int32_t channel) {
    if (!IsValidChannel(channel)) return false;
    ALint looping = AL_FALSE, state = AL_INITIAL;
    alGetSourcei(g_driver.sources[channel], AL_LOOPING, &looping);
    alGetSourcei(g_driver.sources[channel], AL_SOURCE_STATE, &state);
    return looping || state == AL_PLAYING;
}

bool OpenAL_IsChannelPaused(int32_t channel) {
    if (!IsValidChannel(channel)) return false;
    ALint state = AL_INITIAL;
    alGetSourcei(g_driver.sources[channel], AL_SOURCE_STATE, &state);
    return state == AL_PAUSED;
}

// Measured in bytes of the source's buffer: offset 44100 of 176400 gives 0.25. A channel that is
// not playing, or has no buffer, answers 0.
float OpenAL_GetChannelPlaybackProgress(int32_t channel) {
    if (!OpenAL_IsChannelPlaying(channel)) return 0.0f;
    const ALuint source = g_driver.sources[channel];
    ALint buffer = 0, offset = 0, size = 0;
    alGetSourcei(source, AL_BUFFER, &buffer);
    alGetSourcei(source, AL_BYTE_OFFSET, &offset);
    if (buffer == 0) return 0.0f;
    alGetBufferi(static_cast<ALuint>(buffer), AL_SIZE, &size);
    if (size <= 0) return 0.0f;
    const float fraction = static_cast<float>(offset) / static_cast<float>(size);
    return fraction < 0.0f ? 0.0f : (fraction > 1.0f ? 1.0f : fraction);
}

void OpenAL_SetChannelPlaybackProgress(int32_t channel, float fraction) {
    if (!OpenAL_IsChannelPlaying(channel)) return;
    const ALuint source = g_driver.sources[channel];
    ALint buffer = 0, size = 0;
    alGetSourcei(source, AL_BUFFER, &buffer);
    if (buffer == 0) return;
    alGetBufferi(static_cast<ALuint>(buffer), AL_SIZE, &size);
    const float wanted = static_cast<float>(size) * fraction;
    // Limited while still a float, before the cast: with 1000 bytes, 0.5 gives 500, a negative
    // fraction 0 and anything from 1 upwards 1000.
    const ALint offset = wanted <= 0.0f ? 0 : (wanted >= static_cast<float>(size) ? size : static_cast<ALint>(wanted));
    alSourcei(source, AL_BYTE_OFFSET, offset);
}

// The flag goes to the stream bound to this channel, if there is one; without it the next update
// would restart the source. Resuming goes on where a paused source stood, but a source that is
// already playing starts over.
void OpenAL_PauseChannel(int32_t channel, bool pause) {
    if (!IsValidChannel(channel)) return;
    for (ALStream* stream : g_driver.streams)
        if (stream && stream->source == channel) stream->paused = pause;
    if (pause) alSourcePause(g_driver.sources[channel]);
    else alSourcePlay(g_driver.sources[channel]);
}

// Leaves the channel free for reuse and unbinds its stream. A music stream then drops out of the
// update until OpenAL_PlayMusic binds it again.
void OpenAL_StopChannel(int32_t channel) {
    if (!IsValidChannel(channel)) return;
    // A reference, so that a source made anew below replaces the old name in the table.
    ALuint& source = g_driver.sources[channel];
    if (alIsSource(source)) {
        // A looping source counts as busy in the search for a free one and as playing in
        // OpenAL_IsChannelPlaying, so the flag must go as well.
        alSourcei(source, AL_LOOPING, AL_FALSE);
        alSourceStop(source);
        alSourceRewind(source);
        ALint queued = 0;
        alGetSourcei(source, AL_BUFFERS_QUEUED, &queued);
        // A new source in its place drops the queue.
        if (queued > 0) {
            alDeleteSources(1, &source);
            alGenSources(1, &source);
        }
    }
    for (ALStream* stream : g_driver.streams) {
        if (!stream || stream->source != channel) continue;
        // The ring starts over with the next play, and the rewind makes music begin from its
        // start.
        stream->source = -1;
        stream->nextBuffer = 0;
        stream->queued = 0;
        stream->paused = false;
        stream->decoder.Rewind();
    }
}

void OpenAL_StopAllChannels() {
    for (uint32_t i = 0; i < g_driver.sourceCount; ++i) OpenAL_StopChannel(static_cast<int32_t>(i));
}

void OpenAL_SetChannelGain(int32_t channel, float gain) {
    if (IsValidChannel(channel)) alSourcef(g_driver.sources[channel], AL_GAIN, gain);
}

// A pitch of 0 or less becomes 0.03125 instead of an OpenAL error.
void OpenAL_SetChannelPitch(int32_t channel, float pitch) {
    if (IsValidChannel(channel)) alSourcef(g_driver.sources[channel], AL_PITCH, pitch < kMinPitch ? kMinPitch : pitch);
}

void OpenAL_SetChannelLooping(int32_t channel, bool loop) {
    if (IsValidChannel(channel)) alSourcei(g_driver.sources[channel], AL_LOOPING, loop ? AL_TRUE : AL_FALSE);
}

void OpenAL_SetChannelPosition(int32_t channel, const Vector3& position) {
    if (IsValidChannel(channel)) alSource3f(g_driver.sources[channel], AL_POSITION, position.x, position.y, position.z);
}

// The handle is the name of an OpenAL buffer. Raw PCM is uploaded directly; a file image is
// checked for its structure first and then parsed by ALUT. On each failure the handle is 0 and the
// reason is reported, except for missing or empty data.
bool OpenAL_SampleCreate(uint32_t& handle, const void* data, uint32_t size, bool raw, uint32_t channels, uint32_t rate) {
    handle = 0;
    if (!data || size == 0) return false;
    // OpenAL takes sizes as signed integers, so a larger one would turn negative.
    if (size > static_cast<uint32_t>(INT_MAX)) {
        OpenAL_ReportError(AL_INVALID_VALUE);
        return false;
    }
    // An old error would be blamed on the upload below, and ALUT refuses to work while one is
    // pending.
    alGetError();
    if (raw) {
        ALuint buffer = 0;
        alGenBuffers(1, &buffer);
        if (alIsBuffer(buffer)) {
            alBufferData(buffer, FormatOf(channels), data, static_cast<ALsizei>(size), static_cast<ALsizei>(rate));
            const ALenum error = alGetError();
            // A refused upload leaves an empty buffer: it is not a sample.
            if (error != AL_NO_ERROR) {
                alDeleteBuffers(1, &buffer);
                OpenAL_ReportError(error);
                return false;
            }
            handle = buffer;
        }
        if (handle == 0) OpenAL_ReportError(alGetError());
        return handle != 0;
    }
    if (!IsWellFormedSoundImage(static_cast<const uint8_t*>(data), size)) {
        OpenAL_ReportError(ALUT_ERROR_CORRUPT_OR_TRUNCATED_DATA);
        return false;
    }
    handle = alutCreateBufferFromFileImage(data, static_cast<ALsizei>(size));
    if (handle == 0) OpenAL_ReportError(alutGetError());
    return handle != 0;
}

// OpenAL refuses to delete a buffer that a source still holds. One sample may be on several
// channels, so all sources are searched, and each is stopped before its buffer is taken away.
void OpenAL_SampleFree(uint32_t handle) {
    if (handle == 0 || !alIsBuffer(handle)) return;
    for (uint32_t i = 0; i < g_driver.sourceCount; ++i) {
        const ALuint source = g_driver.sources[i];
        ALint buffer = 0;
        alGetSourcei(source, AL_BUFFER, &buffer);
        if (static_cast<uint32_t>(buffer) != handle) continue;
        alSourceStop(source);
        alSourcei(source, AL_BUFFER, 0);
    }
    const ALuint buffer = handle;
    alDeleteBuffers(1, &buffer);
}

// Bytes divided by bytes per second: 176400 bytes of 16-bit stereo at 44100 Hz last 1 second. An
// attribute of zero, as in a buffer without data, answers 0 instead of dividing by it.
float OpenAL_SampleGetLength(uint32_t handle) {
    if (handle == 0 || !alIsBuffer(handle)) return 0.0f;
    ALint size = 0, bits = 0, channels = 0, frequency = 0;
    alGetBufferi(handle, AL_SIZE, &size);
    alGetBufferi(handle, AL_BITS, &bits);
    alGetBufferi(handle, AL_CHANNELS, &channels);
    alGetBufferi(handle, AL_FREQUENCY, &frequency);
    if (size <= 0 || bits <= 0 || channels <= 0 || frequency <= 0) return 0.0f;
    return static_cast<float>(size) / (static_cast<float>(bits / 8) * static_cast<float>(channels) * static_cast<float>(frequency));
}

// Opens a slot for music without playing it; the source is bound by OpenAL_PlayMusic. The data
// must begin with the Ogg page magic.
bool OpenAL_StreamOpen(uint32_t& handle, const void* data, uint32_t size) {
    handle = 0;
    if (!data || size < 4 || std::memcmp(data, "OggS", 4) != 0) return false;
    const int32_t slot = FirstFreeSlot();
    if (slot < 0) return false;
    ALStream* stream = nullptr;
    if (!Memory::Alloc(stream, true, __FILE__, __LINE__, MemoryTag::None)) return false;
    // The decoder is opened before the buffers are made, so a refusal has just the record to free.
    if (!stream->decoder.Open(data, size)) {
        Memory::Free(stream, true);
        return false;
    }
    alGenBuffers(kOpenALStreamBufferCount, stream->buffers);
    stream->source = -1;
    g_driver.streams[slot] = stream;
    // Counted from 1, because 0 means no stream.
    handle = static_cast<uint32_t>(slot) + 1;
    return true;
}

void OpenAL_StreamClose(uint32_t handle) {
    // The lookup refuses 0 first, so the subtraction cannot wrap.
    if (StreamOfHandle(handle)) CloseSlot(handle - 1);
}

float OpenAL_StreamGetLength(uint32_t handle) {
    ALStream* stream = StreamOfHandle(handle);
    return stream ? stream->decoder.GetLength() : 0.0f;
}

float OpenAL_StreamGetCursor(uint32_t handle) {
    ALStream* stream = StreamOfHandle(handle);
    return stream ? stream->decoder.GetCursor() : 0.0f;
}

// Takes OpenAL and ALUT codes in one switch, which works because their number ranges do not
// overlap. A code without a text is logged as its number.
void OpenAL_ReportError(int32_t code) {
    const char* text = nullptr;
    switch (code) {
        case 512: text = "SND Driver Error : ALUT ran out of memory."; break;
        case 515: text = "SND Driver Error : ALUT has not been initialised."; break;
        case 516: text = "SND Driver Error : There is no current AL context."; break;
        case 517: text = "SND Driver Error : There was already an AL error on entry to alutCreateBufferFromFileImage."; break;
        case 518: text = "SND Driver Error : There was already an ALC error on entry to alutCreateBufferFromFileImage."; break;
        case 524: text = "SND Driver Error : There was an error generating an AL buffer."; break;
        case 525: text = "SND Driver Error : There was an error passing buffer data to AL."; break;
        case 527: text = "SND Driver Error : Unsupported file type."; break;
        case 528: text = "SND Driver Error : Unsupported mode within an otherwise usable file type."; break;
        case 529: text = "SND Driver Error : The sound data was corrupt or truncated."; break;
        case AL_INVALID_NAME: text = "SND Driver Error : AL_INVALID_NAME"; break;
        case AL_INVALID_ENUM: text = "SND Driver Error : AL_INVALID_ENUM"; break;
        case AL_INVALID_VALUE: text = "SND Driver Error : AL_INVALID_VALUE"; break;
        case AL_INVALID_OPERATION: text = "SND Driver Error : AL_INVALID_OPERATION"; break;
        case AL_OUT_OF_MEMORY: text = "SND Driver Error : AL_OUT_OF_MEMORY"; break;
        default: break;
    }
    if (text) Log::Error(1, text);
    else Log::ErrorF(1, "SND Driver Error : %d", code);
}

// Answers 0 for an invalid channel, which is not the name of any source.
uint32_t OpenAL_GetSourceName(int32_t channel) { return IsValidChannel(channel) ? g_driver.sources[channel] : 0; }

uint32_t OpenAL_GetSourceCount() { return g_driver.sourceCount; }

}  // namespace EngineCore
