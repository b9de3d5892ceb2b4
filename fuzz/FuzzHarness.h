#pragma once
// What every fuzz target shares: the kernel started once per process, the input served to the readers in
// memory through the file stream's open hook, a scratch file for the readers that only read the disk, and
// a cursor that splits an input into a few choices and a payload.
//
// A target defines LLVMFuzzerTestOneInput and calls these; the replay driver (Replay.cpp) or libFuzzer
// calls the target. Logging is silent unless FUZZ_LOG is set in the environment (then every line goes to
// stderr), so a finding can be read with its log.

#include "EngineCore/LowLevel/Core/String.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace EngineCore {
class MOVMovie;
class Object;
class Resource;
}

namespace Fuzz {

/// Starts the kernel in mode (0 edition, 1 play) on first use; later calls answer at once. The kernel's
/// base path is an empty folder, so a name the hook does not serve is not found.
void StartKernel(uint32_t mode = 1);
/// A headless OpenGL ES device set up once (Mesa's software rasteriser); false when there is none.
bool StartGraphics();
/// The sound device on OpenAL Soft's null output, set up once; false when it cannot open.
bool StartSound();

/// Serves the bytes to every open whose name ends with suffix (every open when null) while it lives. The
/// bytes are copied at each open, so a reader may open its file several times.
class Serve {
public:
    Serve(const uint8_t* data, size_t size, const char* suffix = nullptr);
    ~Serve();
    Serve(const Serve&) = delete;
    Serve& operator=(const Serve&) = delete;
    /// How many opens the hook answered.
    uint32_t Opens() const;
};

/// A resource name not used before in this process ("<prefix>N"), so each input loads afresh.
EngineCore::String FreshName(const char* prefix);
/// Loads name as a resource of the type through the factory; the caller releases it. Null when it fails.
EngineCore::Resource* LoadResource(uint32_t type, const EngineCore::String& name);
/// Serves the bytes as the file of a new resource of the type (opens of names ending with suffix), loads
/// it through the factory and finishes a load that completes in the background. The caller releases it.
EngineCore::Resource* LoadServed(uint32_t type, const char* suffix, const uint8_t* data, size_t size);
/// Lets the loads that finish in the background finish (bounded: about two seconds at most).
void FinishPendingLoads();
/// Writes the bytes to a scratch file of this process (one per name) and answers its path.
std::string WriteScratch(const uint8_t* data, size_t size, const char* name);
/// The scratch folder of this process (ends with '/').
const std::string& ScratchFolder();

/// Plays a movie for a few steps of 0.1 s as the movie player thread would (sound, picture, conversion),
/// drawing its texture after each, until it pauses at its end; then releases it.
void PlayAndRelease(EngineCore::MOVMovie* movie);

/// Loads the bytes as a scene file in the kernel's mode (started by the caller); a scene that loads is
/// saved, and what it saved must load again with the same objects (a trap when it does not); the scene
/// loaded last then runs a few frames.
void SceneRoundTrip(const uint8_t* data, size_t size);

/// Names of the sfx resources that fuzzed objects may use: a polygon trail, a particle system and a
/// particle system with a blob surface.
extern const char* const kSfxTrail;
extern const char* const kSfxSparks;
extern const char* const kSfxBlob;
/// Makes and registers the sfx resources above once per process (the kernel started first); they live
/// until DropSfxResources, which runs before the kernel stops at exit.
void MakeSfxResources();
void DropSfxResources();
/// Puts object into a new scene, runs frames of a 30th of a second, takes the object out and drops the
/// scene.
void RunInScene(EngineCore::Object* object, uint32_t frames);

/// Takes choice bytes from the front of an input; the rest is the payload.
class Input {
public:
    Input(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    /// The next byte (0 once the input is used up).
    uint8_t Byte() {
        if (m_size == 0) return 0;
        --m_size;
        return *m_data++;
    }
    const uint8_t* Data() const { return m_data; }
    size_t Size() const { return m_size; }

private:
    const uint8_t* m_data;
    size_t m_size;
};

}  // namespace Fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
