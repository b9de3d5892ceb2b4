/*
 * Feeds in-memory input to the engine as if it were a file, and starts the kernel, graphics and
 * sound at most once per process. A Serve object puts the bytes in g_served, and OpenHook,
 * installed by StartKernel, hands them to a file open whose name has the right suffix. The helpers
 * built on this load resources, round-trip scenes, play movies and run objects for a few frames.
 * Clean-up hangs on exit handlers, which run in reverse order of registration, so the order in
 * which the start functions register them matters.
 */
#include "FuzzHarness.h"

#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES/GLESHeadlessContext.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystem.h"
#include "EngineCore/LowLevel/Graphics/GFXPolygonTrail.h"
#include "EngineCore/LowLevel/Movie/MOVMovie.h"
#include "EngineCore/LowLevel/Resource/Resource.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

using namespace EngineCore;

namespace Fuzz {
namespace {

// The bytes and suffix are borrowed and must outlive the Serve that set them. A null suffix
// matches any name, and active tells an empty input from no input.
struct Served {
    const uint8_t* data = nullptr;
    size_t size = 0;
    const char* suffix = nullptr;
    uint32_t opens = 0;
    bool active = false;
};
// There is one slot: a second Serve replaces the first, and the end of either clears it, so their
// lifetimes must not overlap.
Served g_served;

bool EndsWith(const char* text, const char* suffix) {
    const size_t n = std::strlen(text), m = std::strlen(suffix);
    // The length test comes first so that the pointer can't fall before the text: "Scene1.scn"
    // against ".scn" compares from index 6.
    return n >= m && std::strcmp(text + n - m, suffix) == 0;
}

bool OpenHook(String* name, File* file, float* progress, uint32_t*, uint32_t* fileSize, void*) {
    if (!g_served.active || !name || !name->GetBuffer()) return false;
    if (g_served.suffix && !EndsWith(name->GetBuffer(), g_served.suffix)) return false;
    // Counted before the data is added, so an open that then fails still shows in Opens(). An
    // empty input skips AddData and succeeds with size 0.
    ++g_served.opens;
    if (g_served.size && !file->GetBuffer().AddData(static_cast<uint32_t>(g_served.size), g_served.data))
        return false;
    *fileSize = static_cast<uint32_t>(g_served.size);
    *progress = 1.0f;
    return true;
}

void ToStderr(char level, int category, const char* text) { std::fprintf(stderr, "%c %d %s\n", level, category, text); }

void StopKernel() { Kernel::GetInstance()->Shutdown(); }

// The bytes of the scene file written under the base folder (then emptied), empty when none.
std::vector<uint8_t> TakeSavedScene() {
    std::vector<uint8_t> bytes;
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(ScratchFolder() + "base", error)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".scn") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        // assign replaces earlier bytes, so with several scene files the last one visited is
        // returned.
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Empties the folder so that a later call can't pick up this scene. That removes base/Scenes
    // too, which SceneRoundTrip creates again before each save.
    std::filesystem::remove_all(ScratchFolder() + "base", error);
    std::filesystem::create_directories(ScratchFolder() + "base", error);
    return bytes;
}

void RunFrames(Scene* scene, uint32_t frames) {
    for (uint32_t i = 0; i < frames; ++i) scene->Update(1.0f / 30.0f);
}

}  // namespace

// The process id keeps parallel runs apart. The result ends in a slash, and callers append names
// to it directly.
const std::string& ScratchFolder() {
    // Never destroyed: the exit handler that removes the folder runs after static destructors.
    static const std::string* folder = [] {
        const std::string path =
            (std::filesystem::temp_directory_path() / ("oru-fuzz-" + std::to_string(getpid()))).string();
        std::filesystem::create_directories(path + "/base");
        std::atexit([] { std::filesystem::remove_all(ScratchFolder()); });
        return new std::string(path + "/");
    }();
    return *folder;
}

// The first call fixes the mode and later ones return at once, so a caller that needs a particular
// mode must come before StartGraphics, StartSound or LoadServed, which use the default.
void StartKernel(uint32_t mode) {
    static bool started = false;
    if (started) return;
    started = true;
    if (std::getenv("FUZZ_LOG")) {
        Log::SetErrorCallback([](int c, const char* t) { ToStderr('E', c, t); });
        Log::SetMessageCallback([](int c, const char* t) { ToStderr('M', c, t); });
        Log::SetWarningCallback([](int c, const char* t) { ToStderr('W', c, t); });
    }
    Kernel* kernel = Kernel::GetInstance();
    if (!kernel->Init(mode)) {
        std::fprintf(stderr, "fuzz: the kernel does not start\n");
        std::abort();
    }
    kernel->SetBasePath(String((ScratchFolder() + "base/").c_str()));
    File::SetOpenCallback(&OpenHook, nullptr);
    // Registered after ScratchFolder() has registered its own handler, so the kernel shuts down
    // before its base folder is removed.
    std::atexit(&StopKernel);
}

bool StartGraphics() {
    // -1 means not tried, 0 failed, 1 ready. It is set to 0 before the steps that can fail, so a
    // failure is remembered and not retried.
    static int state = -1;
    if (state >= 0) return state == 1;
    StartKernel();
    // Mesa reads its driver choice from the environment, so both variables must be set before the
    // context is created.
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    setenv("GALLIUM_DRIVER", "llvmpipe", 1);
    // Kept loaded, so what Mesa keeps for the process stays under names the leak suppressions know.
    dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
    static GLESHeadlessContext context;
    state = 0;
    if (!context.Create(320, 480)) return false;
    GFXDevice* device = Kernel::GetInstance()->GetGraphicDevice();
    if (!device || device->Init(0, 0, 320, 480, 0, 1, 0, 0, 0, 0, 0) != 1) return false;
    // Registered after StopKernel, so the device shuts down while the kernel and the context still
    // exist.
    std::atexit([] {
        Kernel::GetInstance()->GetGraphicDevice()->Shutdown();
        context.Destroy();
    });
    state = 1;
    return true;
}

bool StartSound() {
    static int state = -1;
    if (state >= 0) return state == 1;
    const std::string conf = ScratchFolder() + "alsoft.conf";
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // device starts. OpenAL Soft's null driver needs no sound hardware.
    std::ofstream(conf) << "[general]\ndrivers=null\n";
    setenv("ALSOFT_CONF", conf.c_str(), 1);
    StartKernel();
    SNDDevice* device = Kernel::GetInstance()->GetSoundDevice();
    state = device && device->Init() ? 1 : 0;
    return state == 1;
}

Serve::Serve(const uint8_t* data, size_t size, const char* suffix) {
    g_served = Served{data, size, suffix, 0, true};
}

Serve::~Serve() { g_served = Served{}; }

uint32_t Serve::Opens() const { return g_served.opens; }

// The counter is shared by all prefixes ("fuzz1", then "Scene2"), so a lookup by name doesn't find
// something made for an earlier input.
String FreshName(const char* prefix) {
    static uint32_t counter = 0;
    return String((std::string(prefix) + std::to_string(++counter)).c_str());
}

Resource* LoadResource(uint32_t type, const String& name) {
    return Kernel::GetInstance()->GetResourceFactory()->GetResource(type, name);
}

Resource* LoadServed(uint32_t type, const char* suffix, const uint8_t* data, size_t size) {
    StartKernel();
    Serve serve(data, size, suffix);
    Resource* resource = LoadResource(type, FreshName("fuzz"));
    // Must run while serve is alive, since a pending load may open its file only now.
    FinishPendingLoads();
    return resource;
}

// Plays at most 12 steps of 0.1 s, 1.2 s of movie time, stopping early when it is paused or the
// decoder can't be locked. The texture is fetched after the unlock. The caller's reference is
// given up here.
void PlayAndRelease(MOVMovie* movie) {
    if (!movie) return;
    for (int pass = 0; pass < 12 && !movie->HasMovieFlag(MOVMovie::kPaused); ++pass) {
        if (!movie->TryLockDecoder()) break;
        movie->AdvanceClock(0.1f);
        movie->DecodeAudio();
        movie->DecodeFrame();
        movie->ConvertFrame();
        movie->UnlockDecoder();
        movie->GetTexture();
    }
    movie->Release();
}

void FinishPendingLoads() {
    ResourceFactory* factory = Kernel::GetInstance()->GetResourceFactory();
    // Ends when nothing is pending, or after 2000 waits of 1 ms, so a load that never finishes
    // can't hang the run.
    for (int i = 0; i < 2000 && factory->UpdatePendingResources() > 0; ++i) usleep(1000);
}

// Checks that a scene which loads and saves also loads again from its saved bytes with the same
// object count; otherwise it traps, which the fuzzer reports as a crash.
void SceneRoundTrip(const uint8_t* data, size_t size) {
    Scene* scene = Kernel::GetInstance()->GetSceneFactory()->GetScene(FreshName("Scene"));
    if (!scene) return;
    bool loaded;
    {
        // The inner block ends this Serve before the save and before the second Serve takes the
        // slot.
        Serve serve(data, size, ".scn");
        loaded = scene->Load();
    }
    std::error_code error;
    std::filesystem::create_directories(ScratchFolder() + "base/Scenes", error);
    if (loaded && scene->Save()) {
        const std::vector<uint8_t> saved = TakeSavedScene();
        const uint32_t objects = scene->GetObjectCount();
        scene->Unload();
        // Declared after saved, so it is destroyed first and never points at freed bytes.
        Serve serve(saved.data(), saved.size(), ".scn");
        if (!scene->Load() || scene->GetObjectCount() != objects) __builtin_trap();
    }
    if (loaded) RunFrames(scene, 4);
    scene->Release();
}

const char* const kSfxTrail = "FuzzTrail";
const char* const kSfxSparks = "FuzzSparks";
const char* const kSfxBlob = "FuzzBlob";

namespace {
Resource* g_sfxResources[3] = {};
}  // namespace

void MakeSfxResources() {
    Resource** made = g_sfxResources;
    // The slots are filled after all three exist, so the first one stands for the set.
    if (made[0]) return;
    ResourceFactory* factory = Kernel::GetInstance()->GetResourceFactory();
    auto* trail = static_cast<GFXPolygonTrail*>(factory->CreateNamedResource(Resource::kPolygonTrail, String(kSfxTrail), true));
    auto* sparks = static_cast<GFXParticleSystem*>(factory->CreateNamedResource(Resource::kParticleSystem, String(kSfxSparks), true));
    auto* blob = static_cast<GFXParticleSystem*>(factory->CreateNamedResource(Resource::kParticleSystem, String(kSfxBlob), true));
    if (!trail || !sparks || !blob) std::abort();
    trail->Flags = GFXPolygonTrail::kFlagAutoStart;
    trail->MaxPoints = 8;
    trail->Interval = 0.02f;
    sparks->Flags = GFXParticleSystem::kFlagAutoStart;
    sparks->MaxParticles = 32;
    blob->Flags = GFXParticleSystem::kFlagAutoStart | GFXParticleSystem::kFlagSurface | GFXParticleSystem::kFlagMainThread;
    blob->MaxParticles = 8;
    made[0] = trail;
    made[1] = sparks;
    made[2] = blob;
    // Before the kernel stops (handlers run in reverse order of registration).
    static bool registered = false;
    // Registered once, even if the resources are dropped and made again.
    if (!registered) std::atexit(&DropSfxResources);
    registered = true;
}

void DropSfxResources() {
    for (Resource*& r : g_sfxResources) {
        if (r) r->Release();
        // Clearing the slot makes a second call harmless, such as the exit handler after an
        // explicit drop, and lets MakeSfxResources build a new set.
        r = nullptr;
    }
}

void RunInScene(Object* object, uint32_t frames) {
    Scene* scene = Kernel::GetInstance()->GetSceneFactory()->GetScene(FreshName("Stage"));
    if (!scene) return;
    // The object is taken out before the scene is released, and is not released here.
    if (scene->AddObject(object)) {
        RunFrames(scene, frames);
        scene->RemoveObject(object);
    }
    scene->Release();
}

// Replaces an earlier file of the same name. The stream closes on return, so the caller can open
// the path at once.
std::string WriteScratch(const uint8_t* data, size_t size, const char* name) {
    const std::string path = ScratchFolder() + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return path;
}

}  // namespace Fuzz
