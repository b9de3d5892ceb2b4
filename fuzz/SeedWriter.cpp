// Writes the seed inputs of the fuzz targets that the engine's own writers make: fuzz_seeds OUT_DIR
// writes OUT_DIR/<target>/seed-<what>. fuzz/make-seeds runs it with the other seed makers.
#include "FuzzHarness.h"

#include "ClientCore/Cache/CacheEntry.h"
#include "ClientCore/Game/GameManager.h"
#include "ClientCore/Messaging/MessageBuilder.h"
#include "ClientCore/Network/NetworkManager.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/HUD/HUDElement.h"
#include "EngineCore/HighLevel/HUD/HUDTemplate.h"
#include "EngineCore/EditionLevel/Object/ObjectEditionData.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Dynamics/DYNController.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectSfxAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneEditionManager.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/HighLevel/Scene/SceneLightmapManager.h"
#include "EngineCore/HighLevel/Scene/SceneMusicManager.h"
#include "EngineCore/HighLevel/Scene/SceneNavigationManager.h"
#include "EngineCore/HighLevel/Scene/SceneSectorManager.h"
#include "EngineCore/HighLevel/Terrain/Terrain.h"
#include "EngineCore/HighLevel/Terrain/TerrainHeightMap.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/Compression.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystem.h"
#include "EngineCore/LowLevel/Graphics/GFXPolygonTrail.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "EngineCore/LowLevel/Graphics/GFXSkeleton.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "EngineCore/LowLevel/Resource/EditionData.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "EngineCore/LowLevel/Sound/SNDMusic.h"
#include "EngineCore/LowLevel/Graphics/TextureTesting.h"
#include "support/MovieTesting.h"
#include "support/SoundTesting.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace EngineCore;
using ClientCore::MessageBuilder;

namespace {

std::string g_out;

void Put(const std::string& target, const std::string& what, const void* data, size_t size) {
    std::filesystem::create_directories(g_out + target);
    std::ofstream out(g_out + target + "/seed-" + what, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}
void Put(const std::string& target, const std::string& what, const Buffer& bytes) {
    Put(target, what, bytes.GetData(), bytes.GetDataSize());
}
void Put(const std::string& target, const std::string& what, const std::vector<uint8_t>& bytes) {
    Put(target, what, bytes.data(), bytes.size());
}

void CompressionSeeds() {
    const std::string text = "a text that repeats, a text that repeats, a text that repeats.";
    std::vector<uint8_t> out(256);
    uint32_t size = static_cast<uint32_t>(out.size() - 1);
    if (!Compression::CompressZLib(text.data(), static_cast<uint32_t>(text.size()), out.data() + 1, &size)) return;
    out[0] = 0x03;  // zlib, room for 2 KiB and 1 byte
    out.resize(size + 1);
    Put("compression", "zlib", out);
}

void KVBINSeeds() {
    // One message record for user 9 (model "M", handler "onHit", one number argument), then a session
    // frame and a voice frame.
    CommandBuffer record;
    Buffer body;
    MessageBuilder::Buffer_Write_uint8(&body, 0x11);
    MessageBuilder::Buffer_Write_uint32(&body, 9);
    MessageBuilder::Buffer_Write_string(&body, "M");
    MessageBuilder::Buffer_Write_uint8(&body, 2);
    MessageBuilder::Buffer_Write_uint8(&body, 0x09);
    MessageBuilder::Buffer_Write_string(&body, "onHit");
    MessageBuilder::Buffer_Write_uint8(&body, 0x01);
    MessageBuilder::Buffer_Write_uint32(&body, 0x3F800000u);
    const uint16_t length = static_cast<uint16_t>(body.GetDataSize());
    record.AddData(2, &length);
    record.AddData(body.GetDataSize(), body.GetData());
    Buffer frames;
    const uint8_t cut = 7;
    frames.AddData(1, &cut);
    MessageBuilder::KVBIN_WriteMessageFrame(&record, 9, 0, &frames);
    MessageBuilder::KVBIN_WriteHeader(&frames, 'S', 0, 1, 256);
    Buffer voice;
    voice.AddData(8, "\x01\x02\x03\x04\x05\x06\x07\x08");
    Buffer voiceFrame;
    MessageBuilder::KVBIN_WriteStreamFrame(&voice, 3, 0, 1, &voiceFrame);
    frames.AddData(voiceFrame.GetDataSize(), voiceFrame.GetData());
    Put("kvbin", "frames", frames);

    // Message frames whose records go wrong part of the way: a good record, one of a kind that addresses
    // nothing, then a good one; a relay whose record is followed by zeros; a frame of zeros; then a good
    // frame, which is still read.
    Buffer bad;
    bad.AddData(record.GetDataSize(), record.GetData());
    bad.GetData()[2] = 0x40;
    Buffer payload;
    payload.AddData(record.GetDataSize(), record.GetData());
    payload.AddData(bad.GetDataSize(), bad.GetData());
    payload.AddData(record.GetDataSize(), record.GetData());
    Buffer broken;
    broken.AddData(1, &cut);
    MessageBuilder::KVBIN_WriteHeader(&broken, 'M', payload.GetDataSize(), 9, 0);
    broken.AddData(payload.GetDataSize(), payload.GetData());
    const std::vector<uint8_t> zeros(4096, 0);
    MessageBuilder::KVBIN_WriteHeader(&broken, 'B', record.GetDataSize() + 64, 9, 12);
    broken.AddData(record.GetDataSize(), record.GetData());
    broken.AddData(64, zeros.data());
    MessageBuilder::KVBIN_WriteHeader(&broken, 'M', static_cast<uint32_t>(zeros.size()), 9, 0);
    broken.AddData(static_cast<uint32_t>(zeros.size()), zeros.data());
    MessageBuilder::KVBIN_WriteHeader(&broken, 'M', record.GetDataSize(), 9, 0);
    broken.AddData(record.GetDataSize(), record.GetData());
    Put("kvbin", "malformed-records", broken);
}

void FloodSeeds() {
    // A flood of small valid frames of each kind a server floods with: Ping, a one-session Application
    // answer and a two-byte voice frame, over and over (cut byte first).
    Buffer flood;
    const uint8_t cut = 200;
    flood.AddData(1, &cut);
    for (uint32_t i = 0; i < 1024; ++i) {
        if (i % 3 == 0) {
            MessageBuilder::KVBIN_WriteHeader(&flood, 'S', 0, 0, 256);
        } else if (i % 3 == 1) {
            MessageBuilder::KVBIN_WriteHeader(&flood, 'S', 4 + 9 + 4, 0, 4);
            MessageBuilder::Buffer_Write_uint32(&flood, 1);
            MessageBuilder::Buffer_Write_string(&flood, "room");
            MessageBuilder::Buffer_Write_uint32(&flood, 3);
        } else {
            MessageBuilder::KVBIN_WriteHeader(&flood, 'N', 8 + 2, 9, 0);
            MessageBuilder::Buffer_Write_uint32(&flood, 2);
            MessageBuilder::Buffer_Write_uint32(&flood, 8000);
            flood.AddData(2, "hi");
        }
    }
    Put("kvbin", "flood", flood);

    // Joins of ever-new users, more than the client keeps, then a session list longer than it keeps.
    Buffer joins;
    for (uint32_t id = 1000; id < 1000 + ClientCore::GameManager::kMaxUsers + 50; ++id)
        MessageBuilder::KVBIN_WriteHeader(&joins, 'S', 0, id, 1);
    Put("session", "joins", joins);
    Buffer list;
    const uint32_t count = ClientCore::NetworkManager::kMaxSessions + 10;
    Buffer entries;
    MessageBuilder::Buffer_Write_uint32(&entries, count);
    for (uint32_t i = 0; i < count; ++i) {
        const std::string name = "s" + std::to_string(i);
        MessageBuilder::Buffer_Write_string(&entries, name.c_str());
        MessageBuilder::Buffer_Write_uint32(&entries, i);
    }
    MessageBuilder::KVBIN_WriteHeader(&list, 'S', entries.GetDataSize(), 0, 4);
    list.AddData(entries.GetDataSize(), entries.GetData());
    Put("session", "long-list", list);
}

// What hostile servers send: headers with ever-new lengths that no frame has, a byte out of the blue (an
// urgent byte taken in line) and half a frame before whole ones; unanswered Pongs, ever-new local users
// and users that join and leave with ever-new ids.
void HostileServerSeeds() {
    Buffer lengths;
    const uint8_t cut = 100;
    lengths.AddData(1, &cut);
    for (uint32_t i = 0; i < 512; ++i)
        MessageBuilder::KVBIN_WriteHeader(&lengths, 'S', (1u << 20) + 1 + i * 4099, 0, 0);
    MessageBuilder::KVBIN_WriteHeader(&lengths, 'S', 0, 0, 256);
    Put("kvbin", "bad-lengths", lengths);

    Buffer half;
    half.AddData(1, &cut);
    half.AddData(1, "!");
    MessageBuilder::KVBIN_WriteHeader(&half, 'S', 0, 0, 256);
    MessageBuilder::KVBIN_WriteHeader(&half, 'S', 4 + 8 + 4, 0, 4);
    MessageBuilder::Buffer_Write_uint32(&half, 1);
    half.AddData(6, "\x04\x00\x00\x00ol");  // the list is cut in its first name
    MessageBuilder::KVBIN_WriteHeader(&half, 'S', 4 + 8 + 4, 0, 4);
    MessageBuilder::Buffer_Write_uint32(&half, 1);
    MessageBuilder::Buffer_Write_string(&half, "new");
    MessageBuilder::Buffer_Write_uint32(&half, 2);
    Put("kvbin", "half-frame", half);

    Buffer pongs;
    for (uint32_t i = 0; i < 64; ++i) MessageBuilder::KVBIN_WriteHeader(&pongs, 'S', 0, 0, i % 8 == 7 ? 256 : 512);
    Put("session", "pongs", pongs);

    Buffer users;
    for (uint32_t id = 1; id < 200; ++id) {
        MessageBuilder::KVBIN_WriteHeader(&users, 'S', 4 + 8 + 4 + 5, 0, 4);
        MessageBuilder::Buffer_Write_uint32(&users, 1);
        MessageBuilder::Buffer_Write_string(&users, "room");
        MessageBuilder::Buffer_Write_uint32(&users, 3);
        MessageBuilder::Buffer_Write_uint8(&users, 'U');
        MessageBuilder::Buffer_Write_uint32(&users, id * 7919u);
    }
    Put("session", "local-users", users);

    // Session lists that rename the local user more times than the client keeps users, a few of them to
    // the id of a user that joined just before, some back to an id the local user had.
    Buffer renames;
    for (uint32_t i = 0; i < ClientCore::GameManager::kMaxUsers + 100; ++i) {
        uint32_t id = 20000 + i;
        if (i % 97 == 0) MessageBuilder::KVBIN_WriteHeader(&renames, 'S', 0, id, 1);
        else if (i % 101 == 0) id = 20000 + i / 2;
        MessageBuilder::KVBIN_WriteHeader(&renames, 'S', 4 + 5, 0, 4);
        MessageBuilder::Buffer_Write_uint32(&renames, 0);
        MessageBuilder::Buffer_Write_uint8(&renames, 'U');
        MessageBuilder::Buffer_Write_uint32(&renames, id);
    }
    Put("session", "local-renames", renames);

    Buffer comings;
    for (uint32_t id = 5000; id < 5000 + 2 * ClientCore::GameManager::kMaxUsers; ++id) {
        MessageBuilder::KVBIN_WriteHeader(&comings, 'S', 0, id, 1);
        MessageBuilder::KVBIN_WriteHeader(&comings, 'S', 0, id, 2);
    }
    Put("session", "join-leave", comings);
}

// The file a resource's Save wrote under the base folder, as a seed.
std::string g_base;

void PutFile(const std::string& target, const std::string& what, const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "fuzz_seeds: no %s for %s\n", path.c_str(), target.c_str());
        return;
    }
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Put(target, what, bytes);
}

Resource* Make(uint32_t type, const char* name) {
    Resource* resource =
        Kernel::GetInstance()->GetResourceFactory()->CreateNamedResource(type, String(name), false);
    if (resource) resource->SetFlags(Resource::kSavable);
    return resource;
}

// Saves the resource and takes its file as the target's seed.
void SaveAsSeed(Resource* resource, const std::string& target, const std::string& what, const char* folder,
                const char* extension) {
    if (!resource) return;
    std::filesystem::create_directories(g_base + "Resources/" + folder);
    if (resource->Save())
        PutFile(target, what, g_base + "Resources/" + folder + "/" + resource->GetName().GetBuffer() + "." + extension);
    resource->Release();
}

void EmptyResourceSeeds() {
    struct Row {
        uint32_t type;
        const char* target;
        const char* folder;
        const char* extension;
    };
    const Row rows[] = {
        {Resource::kMaterial, "material", "Materials", "mat"},
        {Resource::kTextureClip, "textureclip", "TextureClips", "txc"},
        {Resource::kTextureCube, "texturecube", "TextureCubes", "tcm"},
        {Resource::kRenderMap, "rendermap", "RenderMaps", "rmp"},
        {Resource::kPixelMap, "pixelmap", "PixelMaps", "pmp"},
        {Resource::kFont, "font", "Fonts", "fnt"},
        {Resource::kAnimClip, "animclip", "AnimClips", "ani"},
        {Resource::kAnimBank, "animbank", "AnimBanks", "anb"},
        {Resource::kSoundBank, "soundbank", "SoundBanks", "snb"},
        {Resource::kAIModel, "aimodel", "AIModels", "aim"},
        {Resource::kHUDTemplate, "hud", "HUD", "hud"},
        {Resource::kMesh, "mesh", "Meshes", "msh"},
        {Resource::kParticleSystem, "particlesystem", "Particles", "par"},
        {Resource::kPolygonTrail, "trail", "Trails", "tra"},
    };
    for (const Row& row : rows) SaveAsSeed(Make(row.type, (std::string("Empty") + row.target).c_str()), row.target, "empty", row.folder, row.extension);
}

void MeshSeeds() {
    // One subset of three coloured vertices and its index buffer.
    auto* mesh = static_cast<GFXMesh*>(Make(Resource::kMesh, "Triangle"));
    GFXMeshSubset* subset = mesh ? mesh->CreateSubset() : nullptr;
    GFXVertexBuffer* vertices = nullptr;
    if (!subset || !GFXVertexBuffer::Create(5, 0, 3, vertices) || !vertices->Lock(2, 0, 0, 0)) return;
    const float positions[3][3] = {{0, 0, 0}, {2, 0, 0}, {0, 1, 0}};
    for (int i = 0; i < 3; ++i) {
        std::memcpy(vertices->LockedData + i * 16, positions[i], 12);
        std::memset(vertices->LockedData + i * 16 + 12, 0x7F, 4);
    }
    vertices->Unlock();
    subset->SetVertexBuffer(vertices);
    vertices->Release();
    subset->CreateIdentityIndexBuffer();
    subset->IndexBuffer->ReduceTo16Bit();
    SaveAsSeed(mesh, "mesh", "triangle", "Meshes", "msh");
}

void SkeletonSeeds() {
    // A root, an arm and a hand, the arm turned a quarter about z.
    auto* skeleton = static_cast<GFXSkeleton*>(Make(Resource::kSkeleton, "Arm"));
    if (!skeleton) return;
    Quaternion quarter;
    quarter.SetAxisAngle(Vector3(0, 0, 1), 1.5707964f);
    skeleton->AddJoint("root", GFXSkeleton::kNoParent, Vector3(0, 1, 0), Quaternion());
    skeleton->AddJoint("arm", CRC32::Compute("root"), Vector3(1, 0, 0), quarter);
    skeleton->AddJoint("hand", CRC32::Compute("arm"), Vector3(0, 2, 0), Quaternion());
    SaveAsSeed(skeleton, "skeleton", "arm", "Skeletons", "ske");
}

void HUDSeeds() {
    auto* hud = static_cast<HUDTemplate*>(Make(Resource::kHUDTemplate, "Dialog"));
    if (!hud) return;
    HUDTemplate::ElementDesc* panel = hud->CreateElementDesc(String("panel"), HUDElement::kTypeContainer);
    panel->Flags = 0x03;
    panel->Size = Vector2(1.0f, 1.0f);
    panel->Opacity = 255;
    HUDTemplate::ElementDesc* ok = hud->CreateElementDesc(String("ok"), HUDElement::kTypeButton);
    ok->Parent = "panel";
    ok->Flags = 0x0B;
    ok->Size = Vector2(0.5f, 0.25f);
    ok->Text = "OK";
    ok->ButtonOnClickAction = "hide";
    HUDTemplate::ElementDesc* slider = hud->CreateElementDesc(String("s"), HUDElement::kTypeSlider);
    slider->SliderRangeMin = 10;
    slider->SliderRangeMax = 20;
    hud->CreateActionDesc(String("hide"))->Commands.Add(String("<4><4,5>panel<3,1>0"));
    HUDTemplate::ActionDesc* start = hud->CreateActionDesc(String("start"));
    start->Commands.Add(String("<13><1,3>500"));
    start->Commands.Add(String("<2><6,4>hide<3,1>0<2,5>hello<8,2>13<7,3>0.5"));
    HUDTemplate::TimerDesc* tick = hud->CreateTimerDesc(String("tick"));
    tick->Period = 1500;
    tick->Action = "hide";
    hud->SetInitialAction(String("start"));
    SaveAsSeed(hud, "hud", "dialog", "HUD", "hud");
}

// Trails and particle systems that once stopped or stalled the player: a trail of no points, one cut
// short after its header, and surface systems asking for 32768 particles (on the particle thread and on
// the main thread).
void SfxResourceSeeds() {
    auto* running = static_cast<GFXPolygonTrail*>(Make(Resource::kPolygonTrail, "Running"));
    running->Flags = GFXPolygonTrail::kFlagAutoStart;
    running->MaxPoints = 6;
    running->Interval = 0.02f;
    if (running->Save()) {
        std::ifstream in(g_base + "Resources/Trails/Running.tra", std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        Put("trail", "running", bytes);
        // The fields after the common header: flags to end width (31 bytes) and an empty texture name (4).
        bytes.resize(bytes.size() > 35 ? bytes.size() - 35 : 0);
        Put("trail", "cut-after-header", bytes);
    } else {
        std::fprintf(stderr, "fuzz_seeds: the trail Running could not be saved\n");
    }
    running->Release();
    auto* empty = static_cast<GFXPolygonTrail*>(Make(Resource::kPolygonTrail, "NoPoints"));
    empty->Flags = GFXPolygonTrail::kFlagAutoStart;
    empty->MaxPoints = 0;
    SaveAsSeed(empty, "trail", "no-points", "Trails", "tra");
    for (const bool mainThread : {false, true}) {
        auto* blob = static_cast<GFXParticleSystem*>(Make(Resource::kParticleSystem, mainThread ? "BlobMain" : "Blob"));
        blob->Flags = GFXParticleSystem::kFlagAutoStart | GFXParticleSystem::kFlagSurface |
                      (mainThread ? GFXParticleSystem::kFlagMainThread : 0);
        blob->MaxParticles = 32768;
        SaveAsSeed(blob, "particlesystem", mainThread ? "surface-32768-main-thread" : "surface-32768", "Particles", "par");
    }
}

// Objects that run in a scene: an sfx object with the harness's trail, sparks and blob surface, a box body
// and a navigation controller; and one whose box has a negative edge, which the physics library would stop
// the process on.
void SfxAndDynamicsObjectSeeds() {
    Fuzz::MakeSfxResources();
    ResourceFactory* resources = Kernel::GetInstance()->GetResourceFactory();
    ObjectFactory* objects = Kernel::GetInstance()->GetObjectFactory();
    const struct {
        const char* what;
        Vector3 box;
        bool sfx;
    } rows[] = {{"sfx-dynamics-navigation", Vector3(1, 2, 1), true}, {"negative-edge-box", Vector3(1, 1, -1), false}};
    for (const auto& row : rows) {
        Object* o = objects->CreateObject(row.sfx ? uint32_t{Object::kTypeSfx} : 0u, 0);
        if (row.sfx) {
            auto* sfx = static_cast<ObjectSfxAttributes*>(o->GetAttributes(Object::kTypeSfx));
            sfx->AddPolygonTrail(static_cast<GFXPolygonTrail*>(resources->FindResource(Resource::kPolygonTrail, String(Fuzz::kSfxTrail))));
            for (const char* name : {Fuzz::kSfxSparks, Fuzz::kSfxBlob})
                sfx->AddParticleSystem(static_cast<GFXParticleSystem*>(resources->FindResource(Resource::kParticleSystem, String(name))));
            o->CreateNAVController();
        }
        o->CreateDYNController();
        DYNController* dynamics = o->GetDYNController();
        dynamics->CreateBoxBody(row.box);
        dynamics->SetOption(DYNController::kOptionDynamics, true);
        dynamics->SetOption(DYNController::kOptionCollisions, true);
        File out;
        out.OpenForWrite((g_base + "object.bin").c_str(), true);
        const bool saved = o->Save(out);
        std::vector<uint8_t> bytes(out.GetBuffer().GetData(), out.GetBuffer().GetData() + out.GetBuffer().GetDataSize());
        out.Close();
        o->Release();
        if (!saved) {
            std::fprintf(stderr, "fuzz_seeds: the object %s could not be saved\n", row.what);
            continue;
        }
        // The script side makes every edge positive: a negative one is written into the stored block (body
        // kind 2, then the edges).
        if (row.box.z < 0.0f) {
            const uint8_t positive[13] = {2, 0, 0, 0x80, 0x3F, 0, 0, 0x80, 0x3F, 0, 0, 0x80, 0x3F};
            const auto at = std::search(bytes.begin(), bytes.end(), positive, positive + sizeof positive);
            if (at == bytes.end()) {
                std::fprintf(stderr, "fuzz_seeds: no box block in the object\n");
                continue;
            }
            at[12] = 0xBF;
        }
        Put("object", row.what, bytes);
    }
    Fuzz::DropSfxResources();
}

// A shape object showing the mesh with the material on its first subset, with lightmap UVs.
Object* MakeLightmappedShape(GFXMesh* mesh, GFXMaterial* material) {
    Object* o = Kernel::GetInstance()->GetObjectFactory()->CreateObject(Object::kTypeShape, 0);
    auto* shape = static_cast<ObjectShapeAttributes*>(o->GetAttributes(Object::kTypeShape));
    shape->CreateMeshInstance(mesh);
    shape->GetMeshInstance()->SetSubsetMaterial(0, material);
    GFXVertexBuffer* uvs = nullptr;
    if (GFXVertexBuffer::Create(7, 0, 4, uvs)) {
        shape->GetMeshInstance()->SetSubsetLightMapUVs(0, uvs);
        uvs->Release();
    }
    return o;
}

void SceneAndObjectSeeds() {
    ObjectFactory* objects = Kernel::GetInstance()->GetObjectFactory();
    SceneFactory* scenes = Kernel::GetInstance()->GetSceneFactory();
    Scene* scene = scenes->GetScene(String("Level"));
    Object* camera = objects->CreateObject(Object::kTypeCamera, 0);
    Object* light = objects->CreateObject(Object::kTypeLight, 0);
    Object* group = objects->CreateObject(Object::kTypeGroup, 0);
    for (Object* o : {camera, light, group}) {
        scene->AddObject(o);
        o->Release();
    }
    scene->SetActiveCamera(camera);
    scene->SetObjectTag(String("lamp"), light->GetID());
    // A navigation mesh of two regions (a 3 x 3 grid and a lone node) and an object walking on it.
    SceneNavigationManager* mesh = scene->GetNavigationManager();
    for (int x = 0; x < 3; ++x)
        for (int z = 0; z < 3; ++z) mesh->AddNode(Vector3(float(x), 0.0f, float(z)));
    mesh->AddNode(Vector3(9.0f, 0.0f, 0.0f));
    mesh->Build();
    light->CreateNAVController();
    std::filesystem::create_directories(g_base + "Scenes");
    if (scene->Save()) PutFile("scene", "level", g_base + "Scenes/Level.scn");
    for (Object* o : {camera, light, group}) {
        File out;
        const std::string path = g_base + "object.bin";
        out.OpenForWrite(path.c_str(), true);
        const bool saved = o->Save(out) && out.Close();
        if (saved) PutFile("object", "type" + std::to_string(o->GetTypeMask()), path);
        else std::fprintf(stderr, "fuzz_seeds: the object of type %u could not be saved\n", o->GetTypeMask());
    }
    scene->Release();
}

// A scene whose managers' chunks are not empty, as the kernel's mode writes it: two shapes with lightmaps
// (RGB and RGB565), a light, a music and sectors; the editor (mode 0) adds its images, two layers, a
// selection and its settings.
void ManagersSceneSeed(const std::string& target) {
    Kernel* kernel = Kernel::GetInstance();
    ResourceFactory* resources = kernel->GetResourceFactory();
    auto* mesh = static_cast<GFXMesh*>(resources->CreateNamedResource(Resource::kMesh, String("lit"), true));
    auto* material = static_cast<GFXMaterial*>(resources->CreateNamedResource(Resource::kMaterial, String("lm"), true));
    Resource* tune = resources->CreateNamedResource(Resource::kMusic, String("tune"), true);
    Scene* scene = kernel->GetSceneFactory()->GetScene(String("Managed"));
    if (!mesh || !material || !tune || !scene) return;
    mesh->CreateSubset();
    mesh->BoxMin = Vector3(-1, -1, -1);
    mesh->BoxMax = Vector3(1, 1, 1);
    material->SetVertexColors(true);  // a subset keeps lightmap UVs only when its material takes a lightmap
    material->SetVertexColorMode(2);
    Object* shapes[2] = {};
    for (Object*& o : shapes) {
        o = MakeLightmappedShape(mesh, material);
        scene->AddObject(o);
        o->Release();
    }
    shapes[1]->GetTransform().SetTranslation(Vector3(40, 0, 0), kGlobalSpace);
    Object* light = kernel->GetObjectFactory()->CreateObject(Object::kTypeLight, 0);
    scene->AddObject(light);
    light->Release();
    const uint8_t rgb[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const uint8_t rgb565[8] = {0x1F, 0x00, 0x00, 0xF8, 0xE0, 0x07, 0xFF, 0xFF};
    scene->GetLightmapManager()->SetLightmap(shapes[0]->GetID(), 0, 2, 2, rgb);
    scene->GetLightmapManager()->SetLightmap(shapes[1]->GetID(), 1, 2, 2, rgb565);
    scene->GetMusicManager()->AddMusic(static_cast<SNDMusic*>(tune));
    if (SceneEditionManager* edition = scene->GetEditionManager()) {
        uint16_t layer = 0;
        edition->AddLayer(layer);
        edition->AddLayer(layer);
        edition->SetObjectLayer(shapes[1], 1);
        shapes[0]->GetEditionData()->flags = ObjectEditionData::kFlagSelected;
        edition->GetSettings().settingF = 3.5f;
    }
    scene->RefreshAllObjects();
    scene->GetSectorManager()->Sectorize();
    std::filesystem::create_directories(g_base + "Scenes");
    if (scene->Save()) PutFile(target, "managers", g_base + "Scenes/Managed.scn");
    scene->Release();
    for (Resource* r : {static_cast<Resource*>(mesh), static_cast<Resource*>(material), tune}) r->Release();
}

void TerrainSeeds() {
    // A scene whose terrain is a 2 x 2 grid of 16-unit chunks of 5 samples a side rising along X, with
    // collision geoms, a billboard vegetation layer with two anchors on the first chunk and a material
    // layer masked on it; the scene's sectors are saved with it.
    Scene* scene = Kernel::GetInstance()->GetSceneFactory()->GetScene(String("Land"));
    Terrain* terrain = scene ? scene->CreateTerrain() : nullptr;
    if (!terrain) return;
    for (uint32_t row = 0; row < 2; ++row) {
        for (uint32_t column = 0; column < 2; ++column) {
            uint32_t index = 0;
            if (!terrain->AddChunk(index)) return;
            TerrainChunk& chunk = terrain->Chunks[index];
            if (!chunk.HeightField.Resize(5)) return;
            for (uint32_t ix = 0; ix < 5; ++ix)
                for (uint32_t iz = 0; iz < 5; ++iz) chunk.HeightField.SetHeight(iz, ix, 16.0f * column + 4.0f * ix);
            chunk.HeightField.Spacing = 4;
            chunk.HeightField.ComputeNormals(false);
            chunk.BoundsMin = Vector3(16.0f * column, 16.0f * column, 16.0f * row);
            chunk.BoundsMax = Vector3(16.0f * column + 16, 16.0f * column + 16, 16.0f * row + 16);
            chunk.Object->GetTransform().SetTranslation(Vector3(16.0f * column + 8, 0, 16.0f * row + 8), kGlobalSpace);
            chunk.Object->Update(true);
            chunk.TextureNames[0] = "ground";
        }
    }
    terrain->Flags = Terrain::kFlagCollision | Terrain::kFlagDynamicLights;
    terrain->AmbientColor = 0x11223344u;
    uint32_t layer = 0;
    if (terrain->AddVegetationLayer(layer) && terrain->Chunks[0].Vegetation.AddEmpty(layer)) {
        terrain->VegetationLayers[layer].ViewDistance = 50.0f;
        auto& anchors = terrain->Chunks[0].Vegetation.Get(layer)->Anchors;
        for (int i = 0; i < 2; ++i) {
            TerrainChunk::EntityAnchor& a = anchors[anchors.AddEmpty(1, true)];
            a.Position = Vector3(float(i), 1, 0);
            const int8_t axes[9] = {127, 0, 0, 0, 127, 0, 0, 0, 127};
            std::memcpy(a.Axes, axes, sizeof(axes));
            a.Color = 0x40C040FFu;
        }
    }
    uint32_t material = 0;
    if (terrain->AddMaterialLayer(material)) terrain->Chunks[0].Materials.AddEmpty(material);
    terrain->RecomputeBounds();
    terrain->ChunkTree.Build(terrain);
    scene->GetSectorManager()->Sectorize();
    std::filesystem::create_directories(g_base + "Scenes");
    if (scene->Save()) PutFile("scene", "terrain", g_base + "Scenes/Land.scn");
    scene->Release();

    // A height map of a few values.
    auto* map = static_cast<TerrainHeightMap*>(Make(Resource::kHeightMap, "Hills"));
    if (map) {
        for (float v : {0.0f, 1.5f, -2.25f, 8.0f}) map->Values.Add(v);
        map->Word0 = 2;
        map->Word1 = 2;
    }
    SaveAsSeed(map, "heightmap", "values", "HeightMaps", "hmp");
}

void GameSeeds() {
    // The game file as its reader takes it, version 11: user AI model, scene list, resources, variables.
    File f;
    const std::string path = g_base + "game.gam";
    f.OpenForWrite(path.c_str(), true);
    f << String("RbX") << static_cast<unsigned char>(11) << static_cast<uint32_t>(1) << String("")
      << String("") << String("");
    f << static_cast<uint32_t>(2) << String("Alpha") << static_cast<uint32_t>(3) << String("Beta")
      << static_cast<uint32_t>(9);
    f << static_cast<uint32_t>(2) << static_cast<unsigned char>(1) << String("Rock") << static_cast<unsigned char>(2)
      << String("Rock");
    f << static_cast<uint32_t>(1) << String("a.bin");
    f.BeginWriteChunk();
    f << static_cast<uint32_t>(2) << String("speed") << static_cast<unsigned char>(1) << 2.5f << String("name")
      << static_cast<unsigned char>(2) << String("x");
    f.EndWriteChunk();
    f.BeginWriteChunk();
    f << static_cast<unsigned char>(0xAB) << static_cast<unsigned char>(1) << String("one");
    f.EndWriteChunk();
    f << static_cast<uint32_t>(77);
    f.Close();
    PutFile("game", "v11", path);
}

void EditionSeeds() {
    EditionData data;
    EditionData::Entry* e = data.AddEntry(String("text"));
    e->SetKind(EditionData::Entry::kString);
    e->GetString() = "hello";
    e = data.AddEntry(String("n"));
    e->SetKind(EditionData::Entry::kFloat);
    e->GetFloat() = 1.5f;
    e = data.AddEntry(String("list"));
    e->SetKind(EditionData::Entry::kUInt32Array);
    e->GetUInt32Array().Add(7);
    e->GetUInt32Array().Add(9);
    e = data.AddEntry(String("names"));
    e->SetKind(EditionData::Entry::kStringArray);
    e->GetStringArray().Add(String("a"));
    const std::string path = g_base + "seed.edf";
    if (data.Save(String(path.c_str()))) PutFile("edition", "entries", path);
}

void CacheSeeds() {
    // A cache file: its header for uri, validators and length text, then body.
    const auto putEntry = [](const char* name, const char* uri, const char* lastModified, const char* etag,
                             const char* length, const char* body) {
        Buffer header;
        if (!ClientCore::CacheEntry::BuildHeader(345, String(uri), String(lastModified), String(etag),
                                                 String(length), header))
            return;
        header.AddData(static_cast<uint32_t>(std::strlen(body)), body);
        Put("cache", name, header);
    };
    putEntry("kvc2", "http://host/game/file.xml", "Sat, 12 Dec 2026 10:00:00 GMT", "\"e1\"", "5", "hello");
    // The header of a download whose answer announced 4 GiB - 1: its length never matches a file here.
    putEntry("huge", "http://host/big.kvk", "", "", "4294967295", "bytes");
    Put("cache", "sec2", "SEC2local bytes", 15);
    // A download whose answer gave no length: its header's length text, blanks while the bytes arrived,
    // holds the length written once they were all in.
    putEntry("lengthless", "http://host/game/chunked.xml", "", "\"c1\"", "         5", "hello");
    // The same header before its length was written: refused by the reader, never confirmed.
    putEntry("length-pending", "http://host/game/chunked.xml", "", "\"own\"", "          ", "hello");
}

void EnvironmentSeeds() {
    ClientCore::GameManager manager;
    ClientCore::NetworkManager network;
    Game* game = new Game;
    game->SetName(String("Seed"));
    manager.SetNetworkManager(&network);
    network.Init(Kernel::GetInstance(), &manager);
    manager.AttachGame(game, String("http://host/app.kvk"));
    if (GamePlayer* player = game->GetCurrentPlayer()) {
        player->FindOrAddEnvironmentVariable(String("score"))->SetNumberValue(12.5f);
        player->FindOrAddEnvironmentVariable(String("name"))->SetStringValue(String("ann"));
        if (manager.SaveEnvironment(player, String("Seed")))
            PutFile("environment", "player", std::string(manager.GetSaveFolder().GetBuffer()) + "/Seed.kvs");
        // Many variables, and texts with white space at their ends (written as character references).
        for (uint32_t i = 0; i < 5000; ++i) {
            String name("v");
            name += String(i, 10);
            player->FindOrAddEnvironmentVariable(name)->SetStringValue(String("\t value \r\n"));
        }
        if (manager.SaveEnvironment(player, String("Many")))
            PutFile("environment", "many-variables", std::string(manager.GetSaveFolder().GetBuffer()) + "/Many.kvs");
    }
    manager.AttachGame(nullptr, String(""));
    game->Release();
}

void MediaSeeds() {
    using TextureTesting::Bytes;
    // Textures: the choice byte picks the extension (0 DDZ, 1 DDS, 2 PVR, 3 JPEG, 4 TGA).
    const Bytes rgb(4 * 4 * 3, 0x80);
    Bytes dds = TextureTesting::MakeDDS(4, 4, "", 24, 1, 0, rgb);
    Bytes ddz = TextureTesting::ToDDZ(dds);
    ddz.insert(ddz.begin(), 0);
    Put("texture", "ddz", ddz);
    Bytes pvr = TextureTesting::MakePVR(8, 8, 0, 0x19, 0, TextureTesting::PVRBlocks(4, 0x55555555u, 0x1234, 0x4321), 32);
    pvr.insert(pvr.begin(), 2);
    Put("texture", "pvr", pvr);
    // Sounds and music.
    const std::vector<int16_t> tone = SoundTesting::Tone(440.0, 0.05, 8000);
    Put("sound", "wav", SoundTesting::WavImage(tone, 1, 8000));
    Put("sound", "ogg", SoundTesting::OggVorbis(tone, 1, 8000));
    std::vector<uint8_t> au = {'.', 's', 'n', 'd', 0, 0, 0, 24, 0, 0, 0, 16, 0, 0, 0, 3, 0, 0, 0x1F, 0x40, 0, 0, 0, 1};
    for (int i = 0; i < 8; ++i) au.insert(au.end(), {static_cast<uint8_t>(i * 16), 0});
    Put("sound", "au", au);
    Put("music", "ogg", SoundTesting::OggVorbis(SoundTesting::Tone(220.0, 0.3, 8000), 1, 8000));
    // Movies: three frames, with and without a sound track.
    MovieTesting::FrameColours colours = {{200, 100, 150}, {40, 120, 130}};
    MovieTesting::MovieSpec movie = MovieTesting::SolidMovie(3, colours);
    movie.width = movie.height = 16;
    Put("movie", "silent", MovieTesting::EncodeMovie(movie));
    movie.audioChannels = 1;
    movie.audioRate = 8000;
    Put("movie", "sound", MovieTesting::EncodeMovie(movie));
    // MPEG-4 movies (made by ffmpeg): three pictures, with and without an AAC sound track.
    MovieTesting::MP4Spec mp4;
    mp4.width = mp4.height = 16;
    mp4.colours = {0xC86496, 0x2878A0, 0x10E040};
    mp4.secondsEach = 0.1;
    Put("moviemp4", "silent", MovieTesting::EncodeMP4(mp4));
    // The start-up movie is read from its file: the same movies, and a file that holds none.
    Put("startupmovie", "silent", MovieTesting::EncodeMP4(mp4));
    Put("startupmovie", "no-movie", std::vector<uint8_t>(64, 0));
    mp4.toneHz = 440.0;
    Put("moviemp4", "sound", MovieTesting::EncodeMP4(mp4));
    Put("startupmovie", "sound", MovieTesting::EncodeMP4(mp4));
    // MP2 sound whose channels change mid-stream (MP2 streams joined): stereo to mono and back, mono to stereo.
    mp4.mp2Channels = {2, 1, 2};
    Put("moviemp4", "mp2-stereo-mono-stereo", MovieTesting::EncodeMP4(mp4));
    mp4.mp2Channels = {1, 2};
    Put("moviemp4", "mp2-mono-stereo", MovieTesting::EncodeMP4(mp4));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: fuzz_seeds OUT_DIR\n");
        return 2;
    }
    g_out = std::string(argv[1]) + "/";
    g_base = g_out + ".base/";
    std::filesystem::create_directories(g_base);
    Kernel::GetInstance()->Init(1);
    Kernel::GetInstance()->SetBasePath(String(g_base.c_str()));
    CompressionSeeds();
    KVBINSeeds();
    FloodSeeds();
    HostileServerSeeds();
    EmptyResourceSeeds();
    MeshSeeds();
    SkeletonSeeds();
    HUDSeeds();
    SceneAndObjectSeeds();
    SfxResourceSeeds();
    SfxAndDynamicsObjectSeeds();
    ManagersSceneSeed("scene");
    TerrainSeeds();
    GameSeeds();
    EditionSeeds();
    CacheSeeds();
    EnvironmentSeeds();
    MediaSeeds();
    Kernel::GetInstance()->Shutdown();
    // The editor's scene, in the editor's mode.
    Kernel::GetInstance()->Init(0);
    Kernel::GetInstance()->SetBasePath(String(g_base.c_str()));
    ManagersSceneSeed("editorscene");
    Kernel::GetInstance()->Shutdown();
    std::filesystem::remove_all(g_base);
    return 0;
}
