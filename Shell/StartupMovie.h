#pragma once
// The start-up movie: "Default.m4v" of the application folder, an MPEG-4 movie in an MP4 container, read
// from its file as it plays (judged from its first bytes, never read whole), played full screen (scaled to fill the 320 x 480 view, keeping its aspect) with its sound before the
// client runs its first frame. It owns its decoder, its GL texture and, while its sound plays, an OpenAL
// device and context of its own, all let go when it ends, before the engine opens its devices. It draws
// with the view's GL context current and leaves the GL state as it found it. Main thread only.

#include "EngineCore/LowLevel/Movie/MOVFFmpegDecoder.h"

#include <chrono>
#include <cstdio>
#include <cstdint>
#include <string>
#include <vector>

namespace Shell {

class StartupMovie {
public:
    StartupMovie() = default;
    ~StartupMovie() { Close(); }
    StartupMovie(const StartupMovie&) = delete;
    StartupMovie& operator=(const StartupMovie&) = delete;

    /// Opens the movie (its clock and its sound start with its first picture); false (with a line on the
    /// standard output naming it) when the file cannot be read, is no regular file (a FIFO, a device) or
    /// holds no movie that plays.
    [[nodiscard]] bool Open(const std::string& path);
    /// Once a tick, with the view's context current: draws the picture due now. True when a new picture
    /// was drawn (the caller presents it); false while the last one still shows or once the movie ended.
    bool Draw();
    /// Whether the movie has shown its last picture (or was never opened).
    bool HasEnded() const;
    /// Frees the decoder, the texture and the sound device.
    void Close();

private:
    /// Opens the file into m_file and m_fileSize: "" when it did, else why it did not.
    std::string OpenMovieFile(const std::string& path);
    void StartSound();
    void FeedSound(double until);
    void StopSound();
    double Elapsed() const;

    // The movie's file, read by the decoder as it plays.
    std::FILE* m_file = nullptr;
    std::string m_path;
    uint64_t m_fileSize = 0;
    EngineCore::MOVFFmpegDecoder m_decoder;
    std::vector<uint8_t> m_picture;
    uint32_t m_textureWidth = 0;
    uint32_t m_textureHeight = 0;
    uint32_t m_texture = 0;
    double m_shownUntil = -1.0;
    bool m_ended = true;
    bool m_started = false;
    std::chrono::steady_clock::time_point m_start;

    void* m_soundDevice = nullptr;
    void* m_soundContext = nullptr;
    uint32_t m_source = 0;
    std::vector<uint32_t> m_freeBuffers;
    std::vector<uint32_t> m_allBuffers;
};

}  // namespace Shell
