#pragma once
// Driver kind 1 of the sound device, the one that makes sound: OpenAL through freealut. A fixed pool of 32
// sources (0 to 7 belong to the 8 stream slots, 8 to 31 play sounds), samples as AL buffers, and streams
// as rings of 64 queued AL buffers refilled every frame from Ogg Vorbis music in memory or from the
// SNDAudioBuffer of a producer. Its state exists once per process. The facade calls these only while it is
// initialised (except OpenAL_Init), and every one of them under its device mutex: the converter thread
// opens and closes buffer streams, which changes the stream table and remakes sources.
// A channel is a source index; a stream handle is a slot number + 1; 0 and -1 mean none.

#include <cstdint>

namespace EngineCore {

class MOVMovie;
class SNDAudioBuffer;
class SNDDevice;
class SNDSound;
class SNDMusic;
struct Vector3;

constexpr uint32_t kOpenALSourceCount = 32;
constexpr uint32_t kOpenALStreamSlotCount = 8;
constexpr uint32_t kOpenALStreamBufferCount = 64;

bool OpenAL_Init(SNDDevice& device);
bool OpenAL_Shutdown(SNDDevice& device);
void OpenAL_Update(SNDDevice& device, const Vector3& position, const Vector3& forward, const Vector3& up);
int32_t OpenAL_PlaySound(const SNDSound& sound, float gain, bool loop, float priority, const Vector3* position,
                         float rolloff, float referenceDistance, float startOffset);
int32_t OpenAL_PlayMusic(const SNDMusic& music, float gain);
bool OpenAL_AddBufferStream(SNDAudioBuffer* record);
void OpenAL_RemoveBufferStream(SNDAudioBuffer* record);
bool OpenAL_AddMovieStream(MOVMovie* movie);
void OpenAL_RemoveMovieStream(MOVMovie* movie);
bool OpenAL_IsChannelPlaying(int32_t channel);
bool OpenAL_IsChannelPaused(int32_t channel);
float OpenAL_GetChannelPlaybackProgress(int32_t channel);
void OpenAL_SetChannelPlaybackProgress(int32_t channel, float fraction);
void OpenAL_PauseChannel(int32_t channel, bool pause);
void OpenAL_StopChannel(int32_t channel);
void OpenAL_StopAllChannels();
void OpenAL_SetChannelGain(int32_t channel, float gain);
void OpenAL_SetChannelPitch(int32_t channel, float pitch);
void OpenAL_SetChannelLooping(int32_t channel, bool loop);
void OpenAL_SetChannelPosition(int32_t channel, const Vector3& position);
bool OpenAL_SampleCreate(uint32_t& handle, const void* data, uint32_t size, bool raw, uint32_t channels, uint32_t rate);
void OpenAL_SampleFree(uint32_t handle);
float OpenAL_SampleGetLength(uint32_t handle);
bool OpenAL_StreamOpen(uint32_t& handle, const void* data, uint32_t size);
void OpenAL_StreamClose(uint32_t handle);
float OpenAL_StreamGetLength(uint32_t handle);
float OpenAL_StreamGetCursor(uint32_t handle);
/// Logs an ALUT or AL error code in the driver's words.
void OpenAL_ReportError(int32_t code);

/// The AL source name of a channel, 0 for none (for tests and diagnostics, while no worker changes streams).
uint32_t OpenAL_GetSourceName(int32_t channel);
/// How many sources were made.
uint32_t OpenAL_GetSourceCount();

}  // namespace EngineCore
