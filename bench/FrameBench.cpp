// The frame pairs: a game whose scene holds 200 cubes, played through the client's entry points (a
// Client_Frame per frame, no pacing) on a 320 x 480 headless OpenGL ES 1.1 context, against a bare OpenGL
// ES 1.1 program that issues the same draws (the engine's cube geometry, camera and world matrices and
// material colours) into the same context. Each frame ends with glFinish on both sides, so the time is the
// whole frame's, drawing included, on the wall clock. Both sides also report their GL calls per draw,
// counted over one frame through the driver's entry-point table (the bare program calls through the same
// table). Variants: one unlit material for every cube; a material a cube, lit by one directional light.
//
// With --idle-seconds=N the program then runs a game that shows only a static HUD, paced at 120 frames a
// second like the shell, and prints the voluntary context switches each thread of the process made over
// N seconds (/proc/self/task/<tid>/status): the engine's worker threads should make at most a handful.

#include "BenchPairs.h"
#include "GLCallCounter.h"

#include <GLES/gl.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "ClientCore/Engine/ClientEngine.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectLightAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES/GFXDeviceGLES.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES/GLESFunctions.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES/GLESHeadlessContext.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshGenerator.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "Shell/ClientEntryPoints.h"
#include "tools/DemoBuilder/DemoBuilder.h"

namespace {

namespace fs = std::filesystem;
using namespace EngineCore;

constexpr int kColumns = 10, kRows = 20;
constexpr int kCubes = kColumns * kRows;
constexpr uint16_t kWidth = 320, kHeight = 480;
const char* const kCallsPerDraw = "gl_calls_per_draw";

struct Variant {
    const char* name;
    bool materialEach;  // a material a cube (lit) rather than one unlit material
};
const Variant kVariants[2] = {{"frame_200_cubes_one_material", false}, {"frame_200_cubes_material_each_lit", true}};

void WriteText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// The scene "BenchScene": a camera looking at a grid of cubes, each in its own (lit) material or all in
// one unlit material, and in the lit variant a directional light.
bool FrameSceneFiles(const Variant& variant, DemoTools::PackFiles& files, std::string& error) {
    return DemoTools::ScratchEngineFiles("the frame scene", [&variant](const fs::path& scratch) {
        fs::create_directories(scratch / "Resources/Meshes");
        fs::create_directories(scratch / "Resources/Materials");
        fs::create_directories(scratch / "Scenes");
        Kernel* kernel = Kernel::GetInstance();
        ResourceFactory* resources = kernel->GetResourceFactory();
        auto* cube = static_cast<GFXMesh*>(resources->CreateNamedResource(Resource::kMesh, String("BenchCube"), true));
        Scene* scene = kernel->GetSceneFactory()->GetScene(ConstString("BenchScene"));
        bool ok = cube && scene && GFXMeshGenerator::GetInstance().CreateBox(cube->CreateSubset(), Vector3(0.5f, 0.5f, 0.5f), Vector3()) &&
                  cube->Save();
        std::vector<GFXMaterial*> materials;
        for (int i = 0; ok && i < (variant.materialEach ? kCubes : 1); ++i) {
            const std::string name = variant.materialEach ? "BenchLit" + std::to_string(i) : std::string("BenchUnlit");
            auto* m = static_cast<GFXMaterial*>(resources->CreateNamedResource(Resource::kMaterial, String(name.c_str()), true));
            if (!m) {
                ok = false;
                break;
            }
            materials.push_back(m);
            if (variant.materialEach) {
                m->Emissive = 0x101010FFu;
                m->Ambient = 0x404040FFu;
                m->Diffuse = GFXColor(static_cast<uint32_t>(0x40 + i % 8 * 24) << 24 | static_cast<uint32_t>(0x40 + i / 8 % 5 * 40) << 16 |
                                      static_cast<uint32_t>(0xC0 - i % 5 * 30) << 8 | 0xFFu);
                m->Flags |= GFXMaterial::kFlagDynamicLighting;
            } else {
                m->Emissive = 0x60A040FFu;
                m->Ambient = 0x000000FFu;
            }
            ok = m->Save();
        }
        if (ok) {
            scene->GetSettings().backgroundColor = 0x102030FFu;
            scene->GetSettings().ambientColor = 0x404040FFu;
            auto add = [&](uint32_t type, const Vector3& at) { return DemoTools::AddSceneObject(*scene, type, at); };
            Object* camera = add(Object::kTypeCamera, Vector3(0, 0, 16));
            ok = camera != nullptr;
            if (camera) {
                camera->GetTransform().LookAt(Vector3(0, 0, 0), Vector3(0, 1, 0), 1.0f);
                scene->SetActiveCamera(camera);
            }
            for (int i = 0; ok && i < kCubes; ++i) {
                // A grid that fills the view: 10 columns over x -4..4, 20 rows over y -6..6.
                const Vector3 at(-4.0f + 8.0f / (kColumns - 1) * static_cast<float>(i % kColumns),
                                 -6.0f + 12.0f / (kRows - 1) * static_cast<float>(i / kColumns), 0.0f);
                Object* o = add(Object::kTypeShape, at);
                auto* shape = o ? static_cast<ObjectShapeAttributes*>(o->GetAttributes(Object::kTypeShape)) : nullptr;
                ok = shape && shape->CreateMeshInstance(cube);
                if (ok) shape->GetMeshInstance()->SetSubsetMaterial(0, materials[variant.materialEach ? i : 0]);
            }
            if (ok && variant.materialEach) {
                Object* light = add(Object::kTypeLight, Vector3(2, 4, 8));
                auto* l = light ? static_cast<ObjectLightAttributes*>(light->GetAttributes(Object::kTypeLight)) : nullptr;
                ok = l != nullptr;
                if (l) {
                    l->kind = ObjectLightAttributes::kKindDirectional;
                    l->flags = ObjectLightAttributes::kFlagDynamic | ObjectLightAttributes::kFlagActive;
                    l->colour = 0xFFFFFFFFu;
                    light->GetTransform().LookAt(Vector3(0, 0, 0), Vector3(0, 1, 0), 1.0f);
                }
            }
            ok = ok && scene->Save();
        }
        if (scene) scene->Release();
        for (GFXMaterial* m : materials) m->Release();
        if (cube) cube->Release();
        return ok;
    }, files, error);
}

// The pack of a game "Bench" whose user model enters scene (if any) without the minimum frame time, and
// shows the demo's HUD when hud is set.
bool BuildPack(const fs::path& folder, const std::string& scene, bool hud, const DemoTools::PackFiles& extra,
               const fs::path& pack, std::string& error) {
    const fs::path content = folder / "content";
    std::string script = "function Bench.onInit ( )\n    application.setMinFrameTime ( 0 )\n";
    if (!scene.empty()) script += "    application.setCurrentUserScene ( \"" + scene + "\" )\n";
    if (hud) script += "    hud.newTemplateInstance ( application.getCurrentUser ( ), \"DemoHUD\", \"idle\" )\n";
    script += "end\n";
    WriteText(content / "Resources/Scripts/Bench_Handler_onInit.lub", script);
    std::vector<std::string> skipped;
    return DemoTools::BuildGamePack(content.string(), pack.string(), "Bench", skipped, error, extra,
                                    scene.empty() ? std::vector<std::string>{} : std::vector<std::string>{scene});
}

void Quiet(int, const char*) {}

// The one client of the process with the game of a pack, on the bench's context.
class Client {
public:
    static Client& Get() {
        static Client client;
        return client;
    }

    // Makes the context and the folder on first use; false when either cannot be made.
    bool Prepare() {
        if (m_prepared) return m_context.IsCreated();
        m_prepared = true;
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        setenv("GALLIUM_DRIVER", "llvmpipe", 1);
        setenv("ALSOFT_DRIVERS", "null", 0);  // the games are silent: no sound device is looked for
        char pattern[] = "/tmp/player_frame_bench_XXXXXX";
        if (!mkdtemp(pattern)) return false;
        m_folder = pattern;
        Bench::AtTearDown([] {
            Client& client = Client::Get();
            client.Close();
            std::error_code ignored;
            fs::remove_all(client.m_folder, ignored);
        });
        return m_context.Create(kWidth, kHeight);
    }
    const fs::path& Folder() const { return m_folder; }

    // Runs the pack's game (ending the one that runs another), up to its first frames; false on failure.
    bool Run(const fs::path& pack, bool wantScene) {
        if (m_pack == pack && m_running) return true;
        Close();
        m_context.MakeCurrent();
        if (!Client_Create((m_folder / "data").c_str())) return false;
        Client_SetLogCallbacks(Quiet, Quiet, Quiet);
        // As the shell sets the client up.
        Client_SetViewportRotation(1);
        Client_SetViewport(0, 0, 0, kWidth, kHeight);
        Client_SetFullscreen(true);
        Client_SetClientType(1);
        Client_SetStartupPacks(("file://" + pack.string()).c_str(), nullptr, nullptr);
        m_running = true;
        m_pack = pack;
        for (int i = 0; i < 300; ++i) {
            Client_Frame();
            if (!wantScene || Scene()) break;
        }
        for (int i = 0; i < 10; ++i) Client_Frame();
        return !wantScene || Scene();
    }
    void Close() {
        if (!m_running) return;
        m_context.MakeCurrent();
        Client_Destroy();
        Client_SetLogCallbacks(nullptr, nullptr, nullptr);
        m_running = false;
        m_pack.clear();
    }
    EngineCore::Scene* Scene() const {
        ClientCore::ClientEngine* engine = Shell::GetClientEngine();
        Game* game = engine ? engine->GetGame() : nullptr;
        return game ? game->GetCurrentPlayerScene() : nullptr;
    }

private:
    GLESHeadlessContext m_context;
    bool m_prepared = false;
    bool m_running = false;
    fs::path m_folder, m_pack;
};

// What the bare program draws, taken from the engine's scene once it runs: the cube's vertices and
// indices, the camera's matrices, each cube's world matrix and colour, and the light.
struct BareScene {
    std::vector<uint8_t> vertices, indices;
    uint32_t stride = 0, indexCount = 0;
    int32_t normalOffset = -1;
    float projection[16], view[16];
    std::vector<Matrix44> worlds;
    std::vector<GFXColor> colors;
    GLfixed lightPosition[4] = {0, 0, 0x10000, 0};
    GFXColor background = 0u, emissive = 0u, ambient = 0u;
    GLuint buffers[2] = {0, 0};

    bool Take(EngineCore::Scene& scene) {
        const Scene::ObjectSet& shapes = scene.GetFastAccessTable(Scene::kTableShapes);
        worlds.clear();
        colors.clear();
        for (uint32_t i = 0; i < shapes.GetCount(); ++i) {
            Object* o = shapes.GetAt(i);
            auto* shape = static_cast<ObjectShapeAttributes*>(o->GetAttributes(Object::kTypeShape));
            GFXMeshInstance* instance = shape ? shape->GetMeshInstance() : nullptr;
            GFXMeshSubset* subset = instance && instance->GetMesh() ? instance->GetMesh()->GetSubset(0) : nullptr;
            GFXMaterial* material = instance ? instance->GetSubsetMaterial(0) : nullptr;
            if (!subset || !material || !subset->VertexBuffer || !subset->IndexBuffer) return false;
            if (vertices.empty()) {
                const GFXVertexBuffer& vb = *subset->VertexBuffer;
                const GFXIndexBuffer& ib = *subset->IndexBuffer;
                if (!vb.Data || !ib.Data || ib.IndexSize != 2) return false;
                stride = vb.Stride;
                normalOffset = vb.AttributeOffsets[GFXVertexBuffer::kNormal];
                vertices.assign(vb.Data, vb.Data + static_cast<size_t>(vb.VertexCount) * vb.Stride);
                indexCount = ib.IndexCount;
                indices.assign(ib.Data, ib.Data + static_cast<size_t>(ib.IndexCount) * 2);
                emissive = material->Emissive;
                ambient = material->Ambient;
            }
            worlds.push_back(o->GetTransform().globalMatrix);
            colors.push_back(material->Flags & GFXMaterial::kFlagDynamicLighting ? material->Diffuse : material->Emissive);
        }
        Object* camera = scene.GetActiveCamera();
        auto* lens = camera ? static_cast<ObjectCameraAttributes*>(camera->GetAttributes(Object::kTypeCamera)) : nullptr;
        if (!lens) return false;
        std::memcpy(projection, lens->projectionMatrix.m, sizeof(projection));
        std::memcpy(view, lens->viewMatrix.m, sizeof(view));
        background = scene.GetSettings().backgroundColor;
        const Scene::ObjectSet& lights = scene.GetFastAccessTable(Scene::kTableLights);
        if (lights.GetCount()) {
            const Vector3 z = lights.GetAt(0)->GetTransform().GetZAxis(kGlobalSpace);  // the light shines along -Z
            lightPosition[0] = GFXDeviceGLES::ToFixed(z.x);
            lightPosition[1] = GFXDeviceGLES::ToFixed(z.y);
            lightPosition[2] = GFXDeviceGLES::ToFixed(z.z);
        }
        return !worlds.empty();
    }
};

void FixedColor(GFXColor c, GLfixed out[4]) {
    out[0] = GFXDeviceGLES::ColorToFixed(c.GetR8());
    out[1] = GFXDeviceGLES::ColorToFixed(c.GetG8());
    out[2] = GFXDeviceGLES::ColorToFixed(c.GetB8());
    out[3] = GFXDeviceGLES::ColorToFixed(c.GetA8());
}

// The bare program's set-up, as a program would make it once: its buffers, arrays and fixed states. The
// engine ran on the same context before, so every state it may have left is set here.
void BareSetUp(BareScene& s, const Variant& variant) {
    const GLESFunctions& gl = GLESFunctions::Get();
    if (!s.buffers[0]) {
        gl.GenBuffers(2, s.buffers);
        gl.BindBuffer(GL_ARRAY_BUFFER, s.buffers[0]);
        gl.BufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(s.vertices.size()), s.vertices.data(), GL_STATIC_DRAW);
        gl.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, s.buffers[1]);
        gl.BufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(s.indices.size()), s.indices.data(), GL_STATIC_DRAW);
    }
    for (GLenum unit = 0; unit < 8; ++unit) {
        gl.ActiveTexture(GL_TEXTURE0 + unit);
        gl.Disable(GL_TEXTURE_2D);
        gl.ClientActiveTexture(GL_TEXTURE0 + unit);
        gl.DisableClientState(GL_TEXTURE_COORD_ARRAY);
    }
    gl.ActiveTexture(GL_TEXTURE0);
    for (GLenum cap : {GL_BLEND, GL_ALPHA_TEST, GL_FOG, GL_CULL_FACE, GL_COLOR_MATERIAL, GL_NORMALIZE, GL_POLYGON_OFFSET_FILL})
        gl.Disable(cap);
    gl.Enable(GL_DEPTH_TEST);
    gl.DepthFunc(GL_LEQUAL);
    gl.DepthMask(GL_TRUE);
    gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    gl.ShadeModel(GL_FLAT);
    gl.Viewport(0, 0, kWidth, kHeight);
    GLfixed color[4];
    FixedColor(s.background, color);
    gl.ClearColorx(color[0], color[1], color[2], color[3]);
    gl.BindBuffer(GL_ARRAY_BUFFER, s.buffers[0]);
    gl.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, s.buffers[1]);
    gl.VertexPointer(3, GL_FLOAT, static_cast<GLsizei>(s.stride), nullptr);
    gl.EnableClientState(GL_VERTEX_ARRAY);
    gl.NormalPointer(GL_FLOAT, static_cast<GLsizei>(s.stride), reinterpret_cast<const void*>(static_cast<uintptr_t>(s.normalOffset)));
    if (s.normalOffset >= 0) gl.EnableClientState(GL_NORMAL_ARRAY);
    gl.DisableClientState(GL_COLOR_ARRAY);
    if (variant.materialEach) {
        gl.Enable(GL_LIGHTING);
        gl.Enable(GL_LIGHT0);
        for (GLenum light = GL_LIGHT1; light <= GL_LIGHT7; ++light) gl.Disable(light);
        const GLfixed white[4] = {0x10000, 0x10000, 0x10000, 0x10000}, black[4] = {0, 0, 0, 0x10000};
        gl.Lightxv(GL_LIGHT0, GL_DIFFUSE, white);
        gl.Lightxv(GL_LIGHT0, GL_AMBIENT, black);
        gl.LightModelxv(GL_LIGHT_MODEL_AMBIENT, white);
        FixedColor(s.emissive, color);
        gl.Materialxv(GL_FRONT_AND_BACK, GL_EMISSION, color);
        FixedColor(s.ambient, color);
        gl.Materialxv(GL_FRONT_AND_BACK, GL_AMBIENT, color);
    } else {
        gl.Disable(GL_LIGHTING);
        gl.Color4ub(s.colors[0].GetR8(), s.colors[0].GetG8(), s.colors[0].GetB8(), 255);
    }
}

// One frame of the bare program: clear, camera, light, then per cube its colour (a material each) and its
// matrices, and the draw.
void BareFrame(const BareScene& s, const Variant& variant) {
    const GLESFunctions& gl = GLESFunctions::Get();
    gl.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    gl.MatrixMode(GL_PROJECTION);
    gl.LoadMatrixf(s.projection);
    gl.MatrixMode(GL_MODELVIEW);
    if (variant.materialEach) {
        gl.LoadMatrixf(s.view);
        gl.Lightxv(GL_LIGHT0, GL_POSITION, s.lightPosition);
    }
    GLfixed color[4];
    for (size_t i = 0; i < s.worlds.size(); ++i) {
        if (variant.materialEach) {
            FixedColor(s.colors[i], color);
            gl.Materialxv(GL_FRONT_AND_BACK, GL_DIFFUSE, color);
        }
        gl.LoadMatrixf(s.view);
        gl.MultMatrixf(s.worlds[i].m);
        gl.DrawElements(GL_TRIANGLES, static_cast<GLsizei>(s.indexCount), GL_UNSIGNED_SHORT, nullptr);
    }
}

// The variant's pack (made once) and its game running in the client; the bare scene taken from it.
struct VariantState {
    fs::path pack;
    BareScene bare;
    bool built = false, failed = false;
};

VariantState* Start(const Variant& variant, benchmark::State& state) {
    static std::map<const Variant*, VariantState> states;
    VariantState& v = states[&variant];
    Client& client = Client::Get();
    if (v.failed || !client.Prepare()) {
        state.SkipWithError("the headless context or the pack could not be made");
        return nullptr;
    }
    if (!v.built) {
        client.Close();  // the scene is written by an engine of its own
        std::string error;
        DemoTools::PackFiles files;
        v.pack = client.Folder() / (std::string(variant.name) + ".kvk");
        v.built = true;
        if (!FrameSceneFiles(variant, files, error) ||
            !BuildPack(client.Folder() / variant.name, "BenchScene", false, files, v.pack, error)) {
            std::fprintf(stderr, "%s: %s\n", variant.name, error.c_str());
            v.failed = true;
            state.SkipWithError("the pack could not be made");
            return nullptr;
        }
    }
    if (!client.Run(v.pack, true) || !v.bare.Take(*client.Scene())) {
        v.failed = true;
        state.SkipWithError("the game did not show its scene");
        return nullptr;
    }
    return &v;
}

void EngineSide(benchmark::State& state, const Variant& variant) {
    if (!Start(variant, state)) return;
    // The bare program drew on the context since: the device sends everything again.
    Kernel::GetInstance()->GetGraphicDevice()->InvalidateAPIStateCache();
    Client_Frame();
    glFinish();
    Bench::GLCallCounter counter;
    counter.Start();
    Client_Frame();
    counter.Stop();
    glFinish();
    for (auto _ : state) {
        Client_Frame();
        glFinish();
    }
    state.counters[kCallsPerDraw] = counter.CallsPerDraw();
}

void BareSide(benchmark::State& state, const Variant& variant) {
    VariantState* v = Start(variant, state);
    if (!v) return;
    BareSetUp(v->bare, variant);
    BareFrame(v->bare, variant);
    glFinish();
    Bench::GLCallCounter counter;
    counter.Start();
    BareFrame(v->bare, variant);
    counter.Stop();
    glFinish();
    for (auto _ : state) {
        BareFrame(v->bare, variant);
        glFinish();
    }
    state.counters[kCallsPerDraw] = counter.CallsPerDraw();
}

void EngineOneMaterial(benchmark::State& state) { EngineSide(state, kVariants[0]); }
void BareOneMaterial(benchmark::State& state) { BareSide(state, kVariants[0]); }
void EngineMaterialEach(benchmark::State& state) { EngineSide(state, kVariants[1]); }
void BareMaterialEach(benchmark::State& state) { BareSide(state, kVariants[1]); }

// ---- idle threads ----

struct TaskSample {
    std::string name;
    uint64_t voluntary = 0;
    std::string waits;  // where the thread sleeps (wchan): a futex wait, or a timer for a polling sleep
};

std::map<int, TaskSample> SampleTasks() {
    std::map<int, TaskSample> tasks;
    for (const auto& entry : fs::directory_iterator("/proc/self/task")) {
        const int tid = std::atoi(entry.path().filename().c_str());
        std::ifstream status(entry.path() / "status");
        TaskSample sample;
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("Name:", 0) == 0) sample.name = line.substr(line.find_first_not_of(" \t", 5));
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) sample.voluntary = std::strtoull(line.c_str() + 24, nullptr, 10);
        }
        std::ifstream(entry.path() / "wchan") >> sample.waits;
        tasks[tid] = sample;
    }
    return tasks;
}

void IdleThreads(const std::string& value) {
    const double seconds = std::atof(value.c_str());
    Client& client = Client::Get();
    if (seconds <= 0.0 || !client.Prepare()) {
        std::fprintf(stderr, "idle threads: nothing measured\n");
        return;
    }
    const fs::path pack = client.Folder() / "idle.kvk";
    client.Close();  // the HUD is written by an engine of its own
    DemoTools::PackFiles files;
    std::string error;
    const bool built = DemoTools::ScratchEngineFiles("the HUD", [](const fs::path& scratch) { return DemoTools::WriteDemoHUD(scratch); },
                                                     files, error) &&
                       BuildPack(client.Folder() / "idle", "", true, files, pack, error);
    // The threads that are there before the client starts are the GL and sound libraries' and the engine
    // threads of the games played before (ended by now); those that come with the client are its own.
    const std::map<int, TaskSample> beforeClient = SampleTasks();
    if (!built || !client.Run(pack, false)) {
        std::fprintf(stderr, "idle threads: the HUD game did not start: %s\n", error.c_str());
        return;
    }
    for (int i = 0; i < 60; ++i) Client_Frame();
    const int self = static_cast<int>(::getpid());
    const std::map<int, TaskSample> before = SampleTasks();
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    Clock::time_point next = Clock::now();
    uint32_t frames = 0;
    while (Clock::now() < end) {
        Client_Frame();
        ++frames;
        next += std::chrono::microseconds(8333);
        std::this_thread::sleep_until(next);
    }
    const std::map<int, TaskSample> after = SampleTasks();
    std::printf("\nidle threads: voluntary context switches over %.1f s of a static HUD (%u frames at 120 Hz), and where\n"
                "each thread sleeps now\n", seconds, frames);
    for (const auto& [tid, sample] : after) {
        const auto old = before.find(tid);
        if (old == before.end()) continue;
        const char* role = tid == self                 ? "  (main thread: frames and pacing)"
                           : beforeClient.count(tid) == 0 ? "  (started with the client)"
                                                          : "";
        std::printf("  %-7d %-16s %8llu  %-24s%s\n", tid, sample.name.c_str(),
                    static_cast<unsigned long long>(sample.voluntary - old->second.voluntary), sample.waits.c_str(), role);
    }
    client.Close();
}

const bool kRegistered = [] {
    for (int i = 0; i < 2; ++i) {
        Bench::Pair pair;
        pair.name = kVariants[i].name;
        // One material: at most 1.1 times the bare program's frame; a material each, lit: at most 1.0.
        pair.maxRatio = i == 0 ? 1.1 : 1.0;
        pair.throughput = false;
        pair.realTime = true;
        pair.counter = kCallsPerDraw;
        pair.counterMaxRatio = 2.0;
        Bench::AddPair(pair, i == 0 ? EngineOneMaterial : EngineMaterialEach, i == 0 ? BareOneMaterial : BareMaterialEach);
    }
    Bench::AddReport("idle-seconds", IdleThreads);
    return true;
}();

}  // namespace
