#include "Shell/StartupMovie.h"

#include "EngineCore/LowLevel/Core/FileUtils.h"
#include "EngineCore/LowLevel/Sound/OpenALDevices.h"
#include "Shell/ConsoleOutput.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <GLES/gl.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace Shell {

namespace {

constexpr uint32_t kViewWidth = 320;
constexpr uint32_t kViewHeight = 480;
// Sound queued ahead of the clock, in buffers of a tenth of a second.
constexpr double kSoundAhead = 0.5;
constexpr uint32_t kSoundBuffers = 8;

uint32_t PowerOfTwo(uint32_t side) {
    uint32_t power = 1;
    while (power < side) power <<= 1;
    return power;
}

}  // namespace

bool StartupMovie::Open(const std::string& path) {
    Close();
    const std::string why = OpenMovieFile(path);
    if (!why.empty() || !m_decoder.OpenFile(fileno(m_file), m_fileSize)) {
        const int unread = m_decoder.GetReadError();
        ConsoleOutput::WriteLineF("%s: the movie cannot be played (%s), starting without it", path.c_str(),
                                  !why.empty() ? why.c_str()
                                  : unread     ? EngineCore::FileUtils::Reason(unread)
                                               : m_decoder.GetError());
        Close();
        return false;
    }
    m_path = path;
    m_textureWidth = PowerOfTwo(m_decoder.GetWidth());
    m_textureHeight = PowerOfTwo(m_decoder.GetHeight());
    m_picture.assign(static_cast<size_t>(m_textureWidth) * m_textureHeight * 4, 0);
    m_ended = false;
    m_started = false;
    m_shownUntil = -1.0;
    return true;
}

std::string StartupMovie::OpenMovieFile(const std::string& path) {
    // Opened as the player opens every file: without waiting, and read only when it is a regular file (a
    // FIFO would hold the start for ever, a device such as /dev/zero never end). The decoder reads what it
    // needs of it, from its header on, so a large file costs neither memory nor time before it is judged.
    m_file = EngineCore::FileUtils::OpenFile(path.c_str(), "rb");
    if (!m_file) return EngineCore::FileUtils::Reason(errno);
    struct stat info;
    if (fstat(fileno(m_file), &info) != 0) return std::strerror(errno);
    // The size it had when opened: a file that grows meanwhile is not followed.
    m_fileSize = info.st_size > 0 ? static_cast<uint64_t>(info.st_size) : 0;
    return m_fileSize == 0 ? "no data" : "";
}

double StartupMovie::Elapsed() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
}

bool StartupMovie::HasEnded() const { return m_ended; }

bool StartupMovie::Draw() {
    if (m_ended) return false;
    // The clock and the sound start with the first picture.
    if (!m_started) {
        m_started = true;
        m_start = std::chrono::steady_clock::now();
        StartSound();
    }
    const double now = Elapsed();
    FeedSound(now + kSoundAhead);
    if (now < m_shownUntil) return false;
    double end = 0.0;
    if (!m_decoder.NextPicture(now, end) ||
        !m_decoder.ConvertPicture(m_picture.data(), m_textureWidth, m_textureHeight, 4, false)) {
        // A read that failed on the way ends it where its bytes end, said: it is not the movie's end.
        if (const int unread = m_decoder.GetReadError())
            ConsoleOutput::WriteLineF("%s: the movie cannot be read to its end (%s), starting without the rest",
                                      m_path.c_str(), EngineCore::FileUtils::Reason(unread));
        m_ended = true;
        return false;
    }
    m_shownUntil = end;

    if (m_texture == 0) {
        GLuint texture = 0;
        glGenTextures(1, &texture);
        m_texture = texture;
        glBindTexture(GL_TEXTURE_2D, m_texture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, static_cast<GLsizei>(m_textureWidth), static_cast<GLsizei>(m_textureHeight),
                     0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    }
    glBindTexture(GL_TEXTURE_2D, m_texture);
    // The picture's rows lie bottom-up from the buffer's start, as GL reads them.
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(m_textureWidth), static_cast<GLsizei>(m_decoder.GetHeight()),
                    GL_RGBA, GL_UNSIGNED_BYTE, m_picture.data());

    // Filled: the picture covers the view, keeping its aspect, its overhang cut off.
    const float width = static_cast<float>(m_decoder.GetWidth()), height = static_cast<float>(m_decoder.GetHeight());
    const float scale = std::max(kViewWidth / width, kViewHeight / height);
    const float x = width * scale / kViewWidth, y = height * scale / kViewHeight;
    const float u = width / static_cast<float>(m_textureWidth), v = height / static_cast<float>(m_textureHeight);
    const GLfloat corners[8] = {-x, -y, x, -y, -x, y, x, y};
    const GLfloat uvs[8] = {0, 0, u, 0, 0, v, u, v};
    glViewport(0, 0, kViewWidth, kViewHeight);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glEnable(GL_TEXTURE_2D);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    // The arrays are in client memory: no buffer object the engine left bound may stand in for them.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glVertexPointer(2, GL_FLOAT, 0, corners);
    glTexCoordPointer(2, GL_FLOAT, 0, uvs);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    // The engine's device starts later from GL's own state: leave it so.
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, 0);
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    return true;
}

void StartupMovie::Close() {
    StopSound();
    if (m_texture != 0) {
        const GLuint texture = m_texture;
        glDeleteTextures(1, &texture);
        m_texture = 0;
    }
    m_decoder.Close();
    if (m_file) std::fclose(m_file);
    m_file = nullptr;
    m_fileSize = 0;
    m_picture.clear();
    m_picture.shrink_to_fit();
    m_ended = true;
}

// ---- sound ----

void StartupMovie::StartSound() {
    if (m_decoder.GetAudioChannels() == 0) return;
    // No sound output, or one that does not answer in time: the movie plays silent.
    ALCdevice* device = nullptr;
    ALCcontext* context = nullptr;
    if (!EngineCore::OpenALDevices::OpenOutput(device, context)) return;
    m_soundDevice = device;
    m_soundContext = context;
    ALuint source = 0;
    alGenSources(1, &source);
    m_source = source;
    m_allBuffers.assign(kSoundBuffers, 0);
    alGenBuffers(static_cast<ALsizei>(kSoundBuffers), m_allBuffers.data());
    m_freeBuffers = m_allBuffers;
    alSourcei(m_source, AL_SOURCE_RELATIVE, AL_TRUE);
}

void StartupMovie::FeedSound(double until) {
    if (!m_soundContext) return;
    ALint processed = 0;
    alGetSourcei(m_source, AL_BUFFERS_PROCESSED, &processed);
    while (processed-- > 0) {
        ALuint buffer = 0;
        alSourceUnqueueBuffers(m_source, 1, &buffer);
        m_freeBuffers.push_back(buffer);
    }
    m_decoder.DecodeSound(until);
    const uint32_t channels = m_decoder.GetAudioChannels(), rate = m_decoder.GetAudioRate();
    const uint32_t block = std::max(1u, rate / 10) * channels;
    while (!m_freeBuffers.empty() && m_decoder.GetSampleCount() > 0) {
        const uint32_t count = std::min(block, m_decoder.GetSampleCount());
        const ALuint buffer = m_freeBuffers.back();
        m_freeBuffers.pop_back();
        alBufferData(buffer, channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16, m_decoder.GetSamples(),
                     static_cast<ALsizei>(count * sizeof(int16_t)), static_cast<ALsizei>(rate));
        alSourceQueueBuffers(m_source, 1, &buffer);
        m_decoder.DropSamples(count);
    }
    ALint state = AL_STOPPED, queued = 0;
    alGetSourcei(m_source, AL_SOURCE_STATE, &state);
    alGetSourcei(m_source, AL_BUFFERS_QUEUED, &queued);
    if (state != AL_PLAYING && queued > 0) alSourcePlay(m_source);
}

void StartupMovie::StopSound() {
    if (!m_soundContext) return;
    alSourceStop(m_source);
    alSourcei(m_source, AL_BUFFER, 0);
    ALuint source = m_source;
    alDeleteSources(1, &source);
    alDeleteBuffers(static_cast<ALsizei>(m_allBuffers.size()), m_allBuffers.data());
    m_allBuffers.clear();
    m_freeBuffers.clear();
    m_source = 0;
    EngineCore::OpenALDevices::CloseOutput(static_cast<ALCdevice*>(m_soundDevice),
                                           static_cast<ALCcontext*>(m_soundContext));
    m_soundContext = nullptr;
    m_soundDevice = nullptr;
}

}  // namespace Shell
