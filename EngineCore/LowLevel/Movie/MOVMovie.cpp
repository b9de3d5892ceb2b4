/*
 * Plays a movie resource through one of two back ends, chosen by m_backEnd, and shows it on a
 * dynamic texture. An opened back end gives the picture size, CreateFrameTexture makes the texture
 * and a frame buffer in memory, and the movie is then registered with the player and the sound
 * device. A picture passes from DecodeFrame to ConvertFrame to GetTexture, handed on by the atomic
 * flags m_frameDecoded and m_frameConverted. Work that was put off, such as a rewind or another
 * try at opening while data arrives, is done in GetTexture, so it must be called regularly.
 * Opening, rewinding and colour key changes hold m_decoderMutex.
 */
#include "EngineCore/LowLevel/Movie/MOVMovie.h"

#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/FileUtils.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Movie/MOVFFmpegBackEnd.h"
#include "EngineCore/LowLevel/Movie/MOVPlayer.h"
#include "EngineCore/LowLevel/Movie/MOVTheoraBackEnd.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"

#include <strings.h>

#include <cstring>
#include <new>

namespace EngineCore {

namespace {

constexpr int kLogCategory = 3;

MOVPlayer* Player() { return Kernel::GetInstance()->GetMoviePlayer(); }
SNDDevice* SoundDevice() { return Kernel::GetInstance()->GetSoundDevice(); }

}  // namespace

// A constructor cannot report failure, so a back end that could not be allocated stays null and
// Create turns that into a failed creation.
MOVMovie::MOVMovie() : Resource(kMovie) {
    m_audioMutex.Init();
    m_decoderMutex.Init();
    if (!Memory::Alloc(m_theora, true, __FILE__, __LINE__, MemoryTag::None)) m_theora = nullptr;
    if (!Memory::Alloc(m_ffmpeg, true, __FILE__, __LINE__, MemoryTag::None)) m_ffmpeg = nullptr;
}

MOVMovie::~MOVMovie() {
    // The player and the sound device must let go of the movie before its parts are taken down.
    // The back ends close next, while the members they are handed through *this are still alive.
    Unregister();
    if (m_theora) {
        m_theora->Close(*this);
        Memory::Free(m_theora, true);
    }
    if (m_ffmpeg) {
        m_ffmpeg->Close(*this);
        Memory::Free(m_ffmpeg, true);
    }
    FreeFrameBuffer();
    ReleaseTexture();
    m_source.Close();
    m_externalPath.Empty();
    m_decoderMutex.Destroy();
    m_audioMutex.Destroy();
    m_audioSamples.RemoveAll(true);
}

// The object is built in a raw block, so a half-built movie is destroyed by an explicit destructor
// call before its block is freed. On failure out is set to null.
bool MOVMovie::Create(Resource*& out) {
    void* block = Memory::AllocBlock(sizeof(MOVMovie), MemoryTag::None, __FILE__, __LINE__);
    MOVMovie* movie = block ? new (block) MOVMovie() : nullptr;
    if (movie && (!movie->m_theora || !movie->m_ffmpeg)) {
        movie->~MOVMovie();
        Memory::FreeBlock(block, sizeof(MOVMovie));
        movie = nullptr;
    }
    out = movie;
    if (!out) Log::Warning(0, "Not enougth memory to allocate movie");
    return out != nullptr;
}

void MOVMovie::Unregister() {
    if (SNDDevice* device = SoundDevice()) device->RemoveMovie(this);
    if (MOVPlayer* player = Player()) player->RemoveMovie(this);
}

// ---- opening ----

bool MOVMovie::OpenBackEnd() {
    // An empty external path means the movie lives in its own resource file, which the back ends
    // are told by a null path.
    const char* path = m_externalPath.IsEmpty() ? nullptr : m_externalPath.GetBuffer();
    if (!OpenCurrentBackEnd(path)) return false;
    return CreateFrameTexture();
}

bool MOVMovie::OpenCurrentBackEnd(const char* path) {
    if (m_backEnd == kBackEndTheora) return m_theora && m_theora->Open(*this, path);
    if (m_backEnd == kBackEndFFmpeg) return m_ffmpeg && m_ffmpeg->Open(*this, path);
    return false;
}

void MOVMovie::CloseBackEnd() {
    if (m_backEnd == kBackEndTheora && m_theora) m_theora->Close(*this);
    if (m_backEnd == kBackEndFFmpeg && m_ffmpeg) m_ffmpeg->Close(*this);
}

// Back ends open their source here. A file kept open from an earlier try that still waits for data
// is used on, so repeated tries do not start it over.
bool MOVMovie::OpenSource(const char* path) {
    if (HasMovieFlag(kWaitingForData) && m_source.IsOpened()) return true;
    return path ? m_source.OpenForRead(path, true, " ", true, nullptr, true) : OpenFileForLoad(m_source, 1, nullptr);
}

// Expects m_decoderMutex held and m_backEnd still naming the old back end, since CloseBackEnd goes
// by it. Clearing kWaitingForData makes the next OpenSource open afresh.
void MOVMovie::CloseForOpen() {
    if (m_backEnd != kBackEndNone) {
        Unregister();
        CloseBackEnd();
    }
    ClearMovieFlags(kWaitingForData | kFailed);
    m_source.Close();
}

void MOVMovie::FailWhileWaiting() {
    Log::ErrorF(kLogCategory, "Error while opening movie '%s'",
                m_externalPath.IsEmpty() ? GetName().GetBuffer() : m_externalPath.GetBuffer());
    Unregister();
    // Without a back end GetTexture does not try to open the movie again, so the error is logged
    // once.
    m_backEnd = kBackEndNone;
    SetMovieFlags(kFailed | kPaused);
}

// A movie from its own resource file uses the Theora back end. The external path is emptied so
// that a later Rewind opens the same resource again and not a file from an earlier OpenFile.
bool MOVMovie::Load() {
    ScopedLock lock(m_decoderMutex);
    CloseForOpen();
    m_externalPath.Empty();
    m_backEnd = kBackEndTheora;
    if (!m_theora || !m_theora->Open(*this, nullptr)) {
        m_backEnd = kBackEndNone;
        Log::ErrorF(kLogCategory, "Error while opening movie '%s'", GetName().GetBuffer());
        return false;
    }
    if (!CreateFrameTexture()) return false;
    ClearFlags(kModified);
    return true;
}

// Nothing is written; the movie just no longer counts as modified.
bool MOVMovie::Save() {
    ClearFlags(kModified);
    return true;
}

bool MOVMovie::OpenFile(const String& path) {
    // The path names a file under the base folder, placed there as every name a game gives: never out of it
    // by its text nor through a link on the way or at the file. What is not there on disk may be the pack's.
    String place, at;
    const int refused = FileUtils::PlaceInFolder(Kernel::GetInstance()->GetBasePath(), path, true, nullptr, place, at);
    if (refused == FileUtils::kOutsideFolder) {
        Log::ErrorF(kLogCategory, "Error while opening movie '%s'", path.GetBuffer());
        return false;
    }
    if (refused == FileUtils::kSymbolicLink) {
        Log::ErrorF(kLogCategory, "Error while opening movie '%s' : '%s' is a symbolic link", path.GetBuffer(),
                    at.GetBuffer());
        return false;
    }
    // Any result other than the two refusals goes on, a file missing on disk included. The
    // resolved place is what gets opened, while the path as given serves for the extension and the
    // log.
    return OpenResolvedFile(place, path);
}

// Only three-letter extensions are recognised: in "intro.mp4", 9 characters long, the dot is
// looked for at 5 and "mp4" starts at 6. A null name counts as empty and gives kBackEndNone.
int32_t MOVMovie::BackEndForFileName(const char* name) {
    const size_t length = name ? std::strlen(name) : 0;
    if (length < 4 || name[length - 4] != '.') return kBackEndNone;
    const char* extension = name + length - 3;
    if (MOVFFmpegBackEnd::HandlesExtension(extension)) return kBackEndFFmpeg;
    return strcasecmp(extension, "ogg") == 0 ? kBackEndTheora : kBackEndNone;
}

// The name is judged before anything is closed, so a refused extension leaves a movie that is
// already open untouched.
bool MOVMovie::OpenResolvedFile(const String& resolved, const String& path) {
    const uint32_t length = path.GetLength();
    if (length < 4 || path[length - 4] != '.') return false;
    const int32_t backEnd = BackEndForFileName(path.GetBuffer());
    if (backEnd == kBackEndNone) {
        Log::ErrorF(kLogCategory, "Error while opening movie '%s' : unsupported file extension.", path.GetBuffer());
        return false;
    }
    ScopedLock lock(m_decoderMutex);
    // Must come before m_backEnd changes, or the wrong back end would be closed.
    CloseForOpen();
    m_backEnd = backEnd;
    // Kept for as long as the movie is open, because Rewind and the tries while waiting open the
    // file again by this path.
    m_externalPath = resolved;
    if (!OpenCurrentBackEnd(m_externalPath.GetBuffer())) {
        m_backEnd = kBackEndNone;
        Log::ErrorF(kLogCategory, "Error while opening movie '%s'", path.GetBuffer());
        return false;
    }
    return CreateFrameTexture();
}

MOVMovie* MOVMovie::CreateFromExternalFile(const String& path) {
    ResourceFactory* factory = Kernel::GetInstance()->GetResourceFactory();
    if (!factory) return nullptr;
    Resource* resource = factory->CreateTemporaryResource(kMovie);
    if (!resource) return nullptr;
    MOVMovie* movie = static_cast<MOVMovie*>(resource);
    if (movie->OpenFile(path)) return movie;
    // The temporary resource is given back when opening fails; on success the caller gets it.
    movie->Release();
    return nullptr;
}

// The path is opened as it stands, without being placed under the base folder, and also serves as
// the name in the log.
MOVMovie* MOVMovie::CreateFromHostFile(const String& fullPath) {
    ResourceFactory* factory = Kernel::GetInstance()->GetResourceFactory();
    if (!factory) return nullptr;
    Resource* resource = factory->CreateTemporaryResource(kMovie);
    if (!resource) return nullptr;
    MOVMovie* movie = static_cast<MOVMovie*>(resource);
    if (movie->OpenResolvedFile(fullPath, fullPath)) return movie;
    movie->Release();
    return nullptr;
}

// Looks the movie up by the current pack's prefix plus the name, where the two functions above
// create a temporary resource.
MOVMovie* MOVMovie::GetFromCurrentPack(const String& name) {
    Kernel* kernel = Kernel::GetInstance();
    ResourceFactory* factory = kernel->GetResourceFactory();
    if (!factory) return nullptr;
    return static_cast<MOVMovie*>(factory->GetResource(kMovie, kernel->GetCurrentPack() + name));
}

// ---- play state ----

bool MOVMovie::Play() {
    ClearMovieFlags(kPaused);
    return true;
}

void MOVMovie::Pause() { SetMovieFlags(kPaused); }

// Only marks the rewind; the next GetTexture carries it out. A Play before that leaves the mark in
// place, so the movie still starts from the beginning.
void MOVMovie::Stop() { SetMovieFlags(kPaused | kRewindPending); }

// ---- the picture ----

uint16_t MOVMovie::TextureSide(uint16_t side) {
    // A power of two has a single bit set, so it shares none with the number below it; those
    // sides, 0 and 1 are kept. Others go up to the next power from 4 on: 3 gives 4, 480 gives 512,
    // 640 gives 1024.
    if (side <= 1 || (side & (side - 1)) == 0) return side;
    uint32_t power = 4;
    while (power < side) power <<= 1;
    return static_cast<uint16_t>(power);
}

void MOVMovie::FreeFrameBuffer() {
    if (m_frameBuffer) Memory::FreeBlock(m_frameBuffer, m_frameBufferSize);
    m_frameBuffer = nullptr;
    m_frameBufferSize = 0;
    // With the buffer gone there is no converted picture left to upload.
    m_frameConverted.store(false, std::memory_order_release);
}

void MOVMovie::ReleaseTexture() {
    if (m_texture) m_texture->Release();
    m_texture = nullptr;
}

bool MOVMovie::CreateFrameTexture() {
    // No picture size yet is not a failure: the movie stays without texture and unregistered, and
    // GetTexture comes back here through OpenBackEnd while it waits for data.
    if (m_videoWidth == 0 || m_videoHeight == 0) return true;
    const uint16_t width = TextureSide(m_videoWidth), height = TextureSide(m_videoHeight);
    ReleaseTexture();
    FreeFrameBuffer();
    ResourceFactory* factory = Kernel::GetInstance()->GetResourceFactory();
    Resource* resource = factory ? factory->CreateTemporaryResource(kTexture) : nullptr;
    if (!resource) return false;
    m_texture = static_cast<GFXTexture*>(resource);
    if (!m_texture->CreateRGBA(width, height, GFXTexture::kUsageDynamic, 0, nullptr, 3, false) ||
        m_texture->GetBytesPerPixel() < 3) {
        ReleaseTexture();
        return false;
    }
    m_textureWidth = width;
    m_textureHeight = height;
    // Taken from the texture as it was made, since its format decides how pictures are converted
    // and how large the buffer is: 640 x 480 at 4 bytes needs 1024 x 512 x 4 = 2097152 bytes.
    m_bytesPerPixel = m_texture->GetBytesPerPixel();
    m_textureFormat = m_texture->PixelFormat;
    const uint32_t size = uint32_t(width) * height * m_bytesPerPixel;
    m_frameBuffer = static_cast<uint8_t*>(Memory::TryAllocBlock(size, MemoryTag::None, __FILE__, __LINE__));
    if (!m_frameBuffer) {
        ReleaseTexture();
        return false;
    }
    m_frameBufferSize = size;
    ClearFrameBuffer();
    // Registered last, when texture and buffer are complete, because the player's thread may work
    // on the movie from then on.
    if (MOVPlayer* player = Player()) player->AddMovie(this);
    if (SNDDevice* device = SoundDevice()) device->AddMovie(this);
    return true;
}

// Fills the buffer with black and shows it. With four bytes per pixel the alpha bytes at 3, 7, 11
// and so on are set to 255, or the black would be transparent.
void MOVMovie::ClearFrameBuffer() {
    if (!m_frameBuffer || !m_texture) return;
    std::memset(m_frameBuffer, 0, m_frameBufferSize);
    if (m_bytesPerPixel == 4)
        for (uint32_t at = 3; at < m_frameBufferSize; at += 4) m_frameBuffer[at] = 255;
    m_texture->UpdateImage(m_frameBuffer, 0, 0, m_textureWidth, m_textureHeight);
}

void MOVMovie::SetTransparentColor(uint32_t colour) {
    // The player thread converts pictures with the key under the decoder's lock: a key changed meanwhile
    // would change halfway through a picture.
    ScopedLock lock(m_decoderMutex);
    m_colourKey = colour;
    SetMovieFlags(kColourKey);
}

void MOVMovie::ClearTransparentColor() {
    ScopedLock lock(m_decoderMutex);
    ClearMovieFlags(kColourKey);
    // Makes the whole buffer opaque again, so no transparency from the key stays in it. The
    // texture shows this with its next upload.
    if (m_frameBuffer && m_bytesPerPixel == 4)
        for (uint32_t at = 3; at < m_frameBufferSize; at += 4) m_frameBuffer[at] = 255;
}

void MOVMovie::UploadFrame() {
    if (m_texture && m_frameBuffer) m_texture->UpdateImage(m_frameBuffer, 0, 0, m_textureWidth, m_textureHeight);
    // Gives the buffer back to ConvertFrame, which does not write into it while this flag is set;
    // it may only be cleared after the upload.
    m_frameConverted.store(false, std::memory_order_release);
    m_lastUploadTime = GetClock();
}

// Starts over by closing the back end and opening it again, not by seeking. Texture and frame
// buffer are kept. A movie still waiting for data has nothing to go back over, so only the mark is
// removed.
void MOVMovie::Rewind() {
    if (HasMovieFlag(kWaitingForData)) {
        ClearMovieFlags(kRewindPending);
        return;
    }
    m_decoderMutex.Lock();
    m_clock.store(0.0f, std::memory_order_release);
    m_lastUploadTime = 0.0f;
    m_audioLead = 0.0f;
    m_frameRate.store(0.0f, std::memory_order_release);
    m_frameInterval = 0.0f;
    m_frameDecoded.store(false, std::memory_order_release);
    m_frameConverted.store(false, std::memory_order_release);
    m_leadFrames = 0;
    if (m_backEnd != kBackEndNone) {
        // The sound device lets go before the back end closes and gets the movie back only once it
        // is open again.
        if (SNDDevice* device = SoundDevice()) device->RemoveMovie(this);
        CloseBackEnd();
        const char* path = m_externalPath.IsEmpty() ? nullptr : m_externalPath.GetBuffer();
        if (OpenCurrentBackEnd(path)) {
            // A stopped movie shows black, while one that plays on keeps its old picture until the
            // first new one arrives.
            if (HasMovieFlag(kPaused)) ClearFrameBuffer();
            if (MOVPlayer* player = Player()) player->AddMovie(this);
            if (SNDDevice* device = SoundDevice()) device->AddMovie(this);
        }
    }
    m_decoderMutex.Unlock();
    ClearMovieFlags(kRewindPending);
}

// Does the work that was put off and then uploads a picture that is due. A pending rewind goes
// first and also applies to a paused movie; a paused movie does not retry opening.
GFXTexture* MOVMovie::GetTexture() {
    const uint32_t flags = GetMovieFlags();
    if (flags & kRewindPending) {
        Rewind();
    } else if (!(flags & kPaused) && (flags & kWaitingForData) && m_backEnd != kBackEndNone) {
        ScopedLock lock(m_decoderMutex);
        // A failure with kWaitingForData still set means the data has not all come, and the next
        // call tries again. Without the flag the failure is final.
        if (!OpenBackEnd() && !HasMovieFlag(kWaitingForData)) FailWhileWaiting();
    }
    if (m_frameConverted.load(std::memory_order_acquire)) {
        // While the movie plays, a picture waits until the last one has been up for its interval:
        // with 0.04 s and an upload at 1.00, clock 1.03 is too early and 1.05 uploads. Paused or
        // buffering it goes up at once, since the clock cannot be relied on to reach the next
        // interval.
        if (HasMovieFlag(kPaused) || HasMovieFlag(kBuffering) || GetClock() - m_lastUploadTime >= m_frameInterval)
            UploadFrame();
    }
    return m_texture;
}

// ---- back-end dispatch ----

float MOVMovie::GetPlaybackCursor() const {
    if (m_backEnd == kBackEndFFmpeg && m_ffmpeg) return m_ffmpeg->GetPlaybackCursor();
    return m_backEnd == kBackEndTheora && m_theora ? m_theora->GetPlaybackCursor() : 0.0f;
}

float MOVMovie::GetPlaybackProgress() const {
    if (m_backEnd == kBackEndFFmpeg && m_ffmpeg) return m_ffmpeg->GetPlaybackProgress();
    return m_backEnd == kBackEndTheora && m_theora ? m_theora->GetPlaybackProgress(const_cast<MOVMovie&>(*this)) : 0.0f;
}

float MOVMovie::GetBufferingProgress() const {
    if (m_backEnd == kBackEndFFmpeg && m_ffmpeg) return m_ffmpeg->GetBufferingProgress(*this);
    return m_backEnd == kBackEndTheora && m_theora ? m_theora->GetBufferingProgress(const_cast<MOVMovie&>(*this)) : 0.0f;
}

bool MOVMovie::DecodeAudio() {
    if (m_backEnd == kBackEndFFmpeg) return m_ffmpeg && m_ffmpeg->DecodeAudio(*this);
    return m_backEnd == kBackEndTheora && m_theora && m_theora->DecodeAudio(*this);
}

bool MOVMovie::DecodeFrame() {
    const bool decoded = m_backEnd == kBackEndFFmpeg ? m_ffmpeg && m_ffmpeg->DecodeFrame(*this)
                                                     : m_backEnd == kBackEndTheora && m_theora && m_theora->DecodeFrame(*this);
    // Stored on failure as well, so a picture from an earlier call is not taken for a new one. The
    // release pairs with the acquire in ConvertFrame.
    m_frameDecoded.store(decoded, std::memory_order_release);
    return decoded;
}

// While a converted picture still waits for its upload, the buffer must not be overwritten: the
// newly decoded picture is then dropped, with false returned and m_frameConverted left set.
bool MOVMovie::ConvertFrame() {
    bool converted = false;
    if (m_frameDecoded.load(std::memory_order_acquire) && !m_frameConverted.load(std::memory_order_acquire)) {
        if (m_backEnd == kBackEndTheora && m_theora) converted = m_theora->ConvertFrame(*this);
        if (m_backEnd == kBackEndFFmpeg && m_ffmpeg) converted = m_ffmpeg->ConvertFrame(*this);
        m_frameConverted.store(converted, std::memory_order_release);
    }
    m_frameDecoded.store(false, std::memory_order_release);
    return converted;
}

void MOVMovie::EndBufferingWhenReady() {
    if (m_backEnd != kBackEndTheora || !m_theora) return;
    const float cursor = m_theora->GetPlaybackCursor();
    // Buffering ends when the decoded position has caught up with the clock and more than half is
    // buffered: cursor 12.1 at clock 12.0 with progress 0.6 ends it, with 0.5 it goes on. The
    // audio time is set before the flag is cleared, so sound resumes at the picture's position.
    if (cursor >= GetClock() && GetBufferingProgress() > 0.5f) {
        m_theora->SetAudioTime(cursor);
        ClearMovieFlags(kBuffering);
    }
}

bool MOVMovie::IsAudioReady() const {
    if (m_backEnd == kBackEndFFmpeg) return m_ffmpeg && m_ffmpeg->IsAudioReady();
    return m_backEnd == kBackEndTheora && m_theora && m_theora->IsAudioReady();
}

// A movie with no back end chosen also reaches the Theora object here; the samples are emptied
// directly only when no back end object can do it.
void MOVMovie::ClearAudio() {
    if (m_backEnd == kBackEndFFmpeg && m_ffmpeg) m_ffmpeg->ClearAudio(*this);
    else if (m_theora) m_theora->ClearAudio(*this);
    else m_audioSamples.RemoveAll(false);
}

// Zero means there is no sound to play, whether the movie has none or no back end is open.
uint32_t MOVMovie::GetAudioChannels() const {
    if (m_backEnd == kBackEndFFmpeg) return m_ffmpeg ? m_ffmpeg->GetAudioChannels() : 0;
    return m_backEnd == kBackEndTheora && m_theora ? m_theora->GetAudioChannels() : 0;
}

uint32_t MOVMovie::GetAudioRate() const {
    if (m_backEnd == kBackEndFFmpeg) return m_ffmpeg ? m_ffmpeg->GetAudioRate() : 0;
    return m_backEnd == kBackEndTheora && m_theora ? m_theora->GetAudioRate() : 0;
}

}  // namespace EngineCore
