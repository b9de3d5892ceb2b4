/*
 * Makes test sounds as PCM, WAV or Ogg Vorbis bytes and measures sound that was played into a wave
 * file. UseWaveOutput has to run before the audio device opens, because it passes the output
 * settings through a configuration file and an environment variable. ReadCapture then turns the
 * wave file into a Capture. Frequency and Power both narrow a channel to its audible stretch
 * before measuring, so silence around the sound does not count.
 */
#include "SoundTesting.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace SoundTesting {

namespace {

// Low byte first, as RIFF wants it whatever the host's byte order: 0x1234 goes out as 34 12. Bits
// above the sixteenth are dropped, which PutU32 relies on for its upper half.
void PutU16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    PutU16(out, v & 0xFFFF);
    PutU16(out, v >> 16);
}
uint32_t GetU16(const uint8_t* p) { return p[0] | (p[1] << 8); }
uint32_t GetU32(const uint8_t* p) { return GetU16(p) | (GetU16(p + 2) << 16); }

// A file that cannot be opened gives an empty vector, which ReadCapture then rejects by its size
// check.
std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

// The process id keeps test processes that run at the same time out of each other's files. The
// name is made once, so the returned reference stays valid and the configuration and the reader
// agree on it.
const std::string& CapturePath() {
    static const std::string path = "/tmp/sound_capture_" + std::to_string(getpid()) + ".wav";
    return path;
}

const std::string& ConfPath() {
    static const std::string path = "/tmp/sound_capture_" + std::to_string(getpid()) + ".conf";
    return path;
}

void RemoveCaptureFiles() {
    std::remove(ConfPath().c_str());
    std::remove(CapturePath().c_str());
}

void UseWaveOutput() {
    static bool done = false;
    if (done) return;
    done = true;
    const std::string& conf = ConfPath();
    // The files of this process go when it ends (both names are made first, so they outlive the handler).
    CapturePath();
    std::atexit(&RemoveCaptureFiles);
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the variable below names it.
    std::ofstream(conf) << "[general]\ndrivers=wave\nchannels=stereo\nsample-type=int16\nfrequency=44100\n"
                           "hrtf=false\n[wave]\nfile=" << CapturePath() << "\n";
    setenv("ALSOFT_CONF", conf.c_str(), 1);
}

std::vector<int16_t> Tone(double frequency, double seconds, uint32_t rate, int16_t amplitude) {
    // The length is cut to whole frames: 0.5 seconds at 44100 Hz gives 22050 samples.
    std::vector<int16_t> samples(static_cast<size_t>(seconds * rate));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(amplitude * std::sin(2.0 * M_PI * frequency * static_cast<double>(i) / rate));
    return samples;
}

std::vector<int16_t> Interleave(const std::vector<int16_t>& left, const std::vector<int16_t>& right) {
    std::vector<int16_t> out;
    // Stops at the shorter channel, so samples beyond it are dropped and the result holds only
    // whole frames.
    for (size_t i = 0; i < left.size() && i < right.size(); ++i) {
        out.push_back(left[i]);
        out.push_back(right[i]);
    }
    return out;
}

std::vector<uint8_t> WavImage(const std::vector<int16_t>& samples, uint32_t channels, uint32_t rate) {
    std::vector<uint8_t> out;
    const uint32_t dataSize = static_cast<uint32_t>(samples.size() * 2);
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    // The RIFF size leaves out its own 8-byte header: 4 bytes for WAVE, 24 for the fmt chunk and 8
    // for the data header make 36. Four samples give a dataSize of 8 and so 44 here, in an image
    // of 52 bytes.
    PutU32(out, 36 + dataSize);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    PutU32(out, 16);
    PutU16(out, 1);
    PutU16(out, channels);
    PutU32(out, rate);
    // Bytes per second, then bytes per frame below: 44100 Hz stereo gives 176400 and 4.
    PutU32(out, rate * channels * 2);
    PutU16(out, channels * 2);
    PutU16(out, 16);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    PutU32(out, dataSize);
    for (int16_t s : samples) PutU16(out, static_cast<uint16_t>(s));
    return out;
}

std::vector<uint8_t> OggVorbis(const std::vector<int16_t>& samples, uint32_t channels, uint32_t rate) {
    static int serial = 0;
    // The counter gives each call its own pair of files, and the process id separates test
    // processes.
    const std::string base = "/tmp/sound_ogg_" + std::to_string(getpid()) + "_" + std::to_string(serial++);
    WriteFile(base + ".wav", WavImage(samples, channels, rate));
    const std::string command = "oggenc -Q -q 4 -o '" + base + ".ogg' '" + base + ".wav'";
    std::vector<uint8_t> bytes;
    // Bytes are read only when the encoder exits with 0. Otherwise the result stays empty, and
    // both files are still removed.
    if (std::system(command.c_str()) == 0) bytes = ReadAll(base + ".ogg");
    std::remove((base + ".wav").c_str());
    std::remove((base + ".ogg").c_str());
    return bytes;
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool ReadCapture(const std::string& path, Capture& capture) {
    // Clears what an earlier read left, so a failed read cannot pass old samples on.
    capture = Capture();
    const std::vector<uint8_t> bytes = ReadAll(path);
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
        return false;
    uint32_t format = 0, bits = 0;
    // Chunks start after the 12-byte RIFF header. The walk needs fmt before data, since a data
    // chunk met first finds format still 0 and fails.
    size_t at = 12;
    while (at + 8 <= bytes.size()) {
        const uint32_t size = GetU32(&bytes[at + 4]);
        const size_t body = at + 8;
        if (std::memcmp(&bytes[at], "fmt ", 4) == 0 && body + 16 <= bytes.size()) {
            format = GetU16(&bytes[body]);
            capture.channels = GetU16(&bytes[body + 2]);
            capture.rate = GetU32(&bytes[body + 4]);
            bits = GetU16(&bytes[body + 14]);
            // The extensible format keeps the real sample format in the first two bytes of its
            // subformat field, 24 bytes into the chunk.
            if (format == 0xFFFE && body + 26 <= bytes.size()) format = GetU16(&bytes[body + 24]);
        } else if (std::memcmp(&bytes[at], "data", 4) == 0) {
            // The size of a file still open may not be written yet: take what is there.
            const size_t end = std::min(bytes.size(), size == 0 ? bytes.size() : body + size);
            if (format == 1 && bits == 16) {
                // The bound on i + 1 drops an odd byte at the end, as a file cut short may have.
                for (size_t i = body; i + 1 < end; i += 2)
                    capture.samples.push_back(static_cast<int16_t>(GetU16(&bytes[i])));
            } else if (format == 3 && bits == 32) {
                for (size_t i = body; i + 3 < end; i += 4) {
                    float f;
                    const uint32_t u = GetU32(&bytes[i]);
                    std::memcpy(&f, &u, 4);
                    // Clamped before scaling, so that samples beyond full scale do not wrap round
                    // in 16 bits: 1.5 becomes 32767 and -1.5 becomes -32767.
                    capture.samples.push_back(static_cast<int16_t>(std::lround(std::fmax(-1.0f, std::fmin(1.0f, f)) * 32767)));
                }
            } else {
                return false;
            }
            return capture.channels != 0;
        }
        // Chunks are padded to an even length that their size does not count: a 5-byte chunk at 12
        // puts the next one at 12 + 8 + 5 + 1 = 26.
        at = body + size + (size & 1);
    }
    return false;
}

int Capture::Peak(uint32_t channel) const {
    int peak = 0;
    // Widened to int first, because the magnitude of -32768 does not fit in 16 bits.
    for (size_t i = channel; i < samples.size(); i += channels) peak = std::max(peak, std::abs(int(samples[i])));
    return peak;
}

void Capture::Audible(uint32_t channel, int threshold, size_t& first, size_t& last) const {
    first = last = 0;
    bool found = false;
    for (size_t frame = 0; frame * channels + channel < samples.size(); ++frame) {
        // Quiet frames between loud ones are skipped without ending the stretch, so gaps lie
        // inside first to last. A sample equal to the threshold counts as quiet.
        if (std::abs(int(samples[frame * channels + channel])) <= threshold) continue;
        if (!found) first = frame;
        found = true;
        last = frame;
    }
}

double Capture::AudibleSeconds(uint32_t channel, int threshold) const {
    size_t first = 0, last = 0;
    Audible(channel, threshold, first, last);
    return rate ? static_cast<double>(last - first) / rate : 0.0;
}

double Capture::Frequency(uint32_t channel) const {
    size_t first = 0, last = 0;
    // A quarter of the peak follows the loudness of the capture: a peak of 12000 counts frames
    // above 3000. A silent channel has no frame above 0, so first and last stay equal and the
    // result is 0.
    Audible(channel, Peak(channel) / 4, first, last);
    if (last <= first || rate == 0) return 0.0;
    size_t crossings = 0;
    size_t firstCrossing = 0, lastCrossing = 0;
    for (size_t frame = first + 1; frame <= last; ++frame) {
        const int a = samples[(frame - 1) * channels + channel];
        const int b = samples[frame * channels + channel];
        if ((a < 0) != (b < 0)) {
            if (crossings == 0) firstCrossing = frame;
            lastCrossing = frame;
            ++crossings;
        }
    }
    // Three crossings span one whole period, the least that is measured.
    if (crossings < 3) return 0.0;
    // Neighbouring crossings are half a period apart, so 11 crossings span 5 periods. Over 500
    // frames at 44100 Hz that is 5 * 44100 / 500 = 441 Hz.
    return (crossings - 1) / 2.0 * rate / static_cast<double>(lastCrossing - firstCrossing);
}

double Capture::Power(uint32_t channel, double frequency) const {
    size_t first = 0, last = 0;
    Audible(channel, Peak(channel) / 4, first, last);
    return PowerIn(channel, frequency, first, last);
}

double Capture::PowerIn(uint32_t channel, double frequency, size_t first, size_t last) const {
    if (channels == 0) return 0.0;
    // Callers may pass a last frame beyond the end: 200 stereo samples hold 100 frames, so last
    // becomes at most 99.
    last = std::min(last, samples.size() / channels - 1);
    if (last <= first || rate == 0) return 0.0;
    const double coefficient = 2.0 * std::cos(2.0 * M_PI * frequency / rate);
    double previous = 0.0, beforePrevious = 0.0;
    for (size_t frame = first; frame <= last; ++frame) {
        // The Goertzel recurrence needs only the two latest values, which together give the energy
        // at this one frequency after the loop.
        const double value = samples[frame * channels + channel] + coefficient * previous - beforePrevious;
        beforePrevious = previous;
        previous = value;
    }
    // Divided by the number of frames, both ends included. A steady tone still scores higher over
    // a longer range, so compare ranges of similar length.
    return (previous * previous + beforePrevious * beforePrevious - coefficient * previous * beforePrevious) /
           static_cast<double>(last - first + 1);
}

}  // namespace SoundTesting
