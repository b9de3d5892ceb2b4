#pragma once
// Helpers of the sound tests: real OpenAL Soft output captured to a wave file (ALSOFT_CONF with the wave
// driver, set before the first device opens; one file per test process), test sounds made here (PCM
// tones, WAV images, Ogg Vorbis files encoded by Debian's oggenc), and measures of captured sound.

#include <cstdint>
#include <string>
#include <vector>

namespace SoundTesting {

/// Points OpenAL Soft at a wave-file output (stereo, 16-bit, 44100 Hz) for this process. Call before
/// the first device opens; later calls do nothing.
void UseWaveOutput();
/// The wave file the output goes to (complete once the device has closed).
const std::string& CapturePath();

/// Mono 16-bit PCM of a sine tone.
std::vector<int16_t> Tone(double frequency, double seconds, uint32_t rate, int16_t amplitude = 12000);
/// Interleaves two channels of equal length.
std::vector<int16_t> Interleave(const std::vector<int16_t>& left, const std::vector<int16_t>& right);
/// A RIFF WAVE image of 16-bit PCM.
std::vector<uint8_t> WavImage(const std::vector<int16_t>& samples, uint32_t channels, uint32_t rate);
/// Ogg Vorbis bytes of 16-bit PCM, encoded by oggenc (empty when it failed).
std::vector<uint8_t> OggVorbis(const std::vector<int16_t>& samples, uint32_t channels, uint32_t rate);

/// A captured wave file: interleaved 16-bit frames.
struct Capture {
    uint32_t channels = 0;
    uint32_t rate = 0;
    std::vector<int16_t> samples;
    /// Largest magnitude of one channel.
    int Peak(uint32_t channel) const;
    /// Frames of one channel above a threshold, first to last (0, 0 when none).
    void Audible(uint32_t channel, int threshold, size_t& first, size_t& last) const;
    /// Seconds from the first to the last frame of one channel above a threshold.
    double AudibleSeconds(uint32_t channel, int threshold) const;
    /// Frequency of the tone on one channel, from the zero crossings of its audible part; 0 when silent.
    double Frequency(uint32_t channel) const;
    /// Energy at one frequency on one channel (Goertzel over the audible part); robust to gaps.
    double Power(uint32_t channel, double frequency) const;
    /// Energy at one frequency on one channel over the frames first to last.
    double PowerIn(uint32_t channel, double frequency, size_t first, size_t last) const;
};
/// Reads the wave file written by the wave driver; false when it is missing or not PCM / float.
bool ReadCapture(const std::string& path, Capture& capture);

/// Writes bytes to a path, making its folders.
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace SoundTesting
