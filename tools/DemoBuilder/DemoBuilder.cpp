#include "tools/DemoBuilder/DemoBuilder.h"

#include <lua5.1/lauxlib.h>
#include <lua5.1/lua.h>

#include "EngineCore/HighLevel/AI/AIHandler.h"
#include "EngineCore/HighLevel/Animation/AnimBank.h"
#include "EngineCore/HighLevel/Animation/AnimChannel.h"
#include "EngineCore/HighLevel/Animation/AnimClip.h"
#include "EngineCore/HighLevel/Animation/AnimController.h"
#include "EngineCore/HighLevel/Animation/AnimTrack.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/Dynamics/DYNController.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectLightAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectSfxAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/HighLevel/Terrain/Terrain.h"
#include "EngineCore/External/LUA/LUA50Translator.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "EngineCore/LowLevel/Core/FileUtils.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshGenerator.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystem.h"
#include "EngineCore/LowLevel/Graphics/GFXSkeleton.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Movie/MOVMovie.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "tools/PackWriter/PackWriter.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace DemoTools {

namespace {

void U32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void Str(std::vector<uint8_t>& out, const std::string& s) {
    U32(out, static_cast<uint32_t>(s.size()));
    out.insert(out.end(), s.begin(), s.end());
}

}  // namespace

std::vector<uint8_t> GameFile(const std::vector<std::string>& userModels, const std::vector<std::string>& scenes) {
    std::vector<uint8_t> out;
    Str(out, "RbX");
    out.push_back(11);
    U32(out, static_cast<uint32_t>(userModels.size()));
    for (const std::string& model : userModels) Str(out, model);
    Str(out, "");
    Str(out, "");
    U32(out, static_cast<uint32_t>(scenes.size()));
    for (const std::string& scene : scenes) {
        Str(out, scene);
        U32(out, 0);  // scene flags
    }
    U32(out, 0);  // resource references
    U32(out, 0);  // file references
    U32(out, 4);  // initial environment chunk: its count
    U32(out, 0);
    U32(out, 2);  // string list chunk: reserved byte and count
    out.insert(out.end(), {0, 0});
    U32(out, 0);  // network id
    return out;
}

std::vector<uint8_t> GameFile(const std::string& userModel, const std::vector<std::string>& scenes) {
    return GameFile(std::vector<std::string>{userModel}, scenes);
}

bool AddScriptName(const std::string& scriptName, GameContent& content) {
    struct Form {
        const char* marker;
        std::set<std::string> ModelContent::*names;
    };
    static const Form kForms[] = {{"_Handler_", &ModelContent::handlers},
                                  {"_State_", &ModelContent::states},
                                  {"_Function_", &ModelContent::functions}};
    // The first marker decides: a model's name may hold underscores, a handler's too.
    size_t at = std::string::npos;
    const Form* form = nullptr;
    for (const Form& f : kForms) {
        const size_t found = scriptName.find(f.marker);
        if (found != std::string::npos && (at == std::string::npos || found < at)) {
            at = found;
            form = &f;
        }
    }
    if (!form || at == 0) return false;
    const std::string model = scriptName.substr(0, at);
    std::string name = scriptName.substr(at + std::strlen(form->marker));
    std::string callback;
    if (form->names == &ModelContent::states) {
        const size_t last = name.rfind('_');
        if (last == std::string::npos) return false;
        callback = name.substr(last + 1);
        if (callback != "onEnter" && callback != "onLoop" && callback != "onLeave") return false;
        name = name.substr(0, last);
    }
    if (name.empty() || model.find('/') != std::string::npos) return false;
    ModelContent& parts = content.models[model];
    (parts.*(form->names)).insert(name);
    if (!callback.empty()) parts.stateCallbacks[name].insert(callback);
    return true;
}

namespace {

// A script's chunk, to compile as the player's script host does.
struct CompileRequest {
    const char* chunk;
    size_t length;
    bool translated;  // the translation of Lua 5.0 byte code, which only the Lua 5.0 loader loads
};

// Compiles the chunk without running it; on failure Lua's message is the error. Loading a translation
// allocates, so it runs inside a protected call, as in the player.
int CompileBody(lua_State* L) {
    const CompileRequest* request = static_cast<const CompileRequest*>(lua_touserdata(L, 1));
    // Lua names the chunk "?" in its messages; the caller puts the file's path in its place.
    const int status = request->translated
                           ? EngineCore::LUA50Translator::Load(L, request->chunk, request->length, "=?")
                           : luaL_loadbuffer(L, request->chunk, request->length, "=?");
    return status == 0 ? 0 : lua_error(L);
}

}  // namespace

namespace {

// Whether a pack entry is a file directly in folder (given with its final '/') whose name ends with
// extension: the stem, its name without the extension, is set.
bool FileIn(const std::string& entry, const std::string& folder, const std::string& extension, std::string& stem) {
    if (entry.size() <= folder.size() + extension.size() || entry.compare(0, folder.size(), folder) != 0 ||
        entry.compare(entry.size() - extension.size(), extension.size(), extension) != 0)
        return false;
    stem = entry.substr(folder.size(), entry.size() - folder.size() - extension.size());
    return stem.find('/') == std::string::npos;
}

const std::string kScripts = "Resources/Scripts/";

// Whether a pack entry is a script that the player loads for a model: "Resources/Scripts/<name>.lub", the
// only folder and extension it looks in (a model named "folder/Model" has its scripts in
// "folder/Resources/Scripts", which no name from a content folder's scripts gives).
bool ScriptEntry(const std::string& entry, std::string& name) { return FileIn(entry, kScripts, ".lub", name); }

}  // namespace

bool CheckScripts(PackTools::PackWriter& writer, std::vector<std::string>& errors) {
    std::string name, unread;
    // The bytes checked are the bytes packed: a script saved meanwhile changes neither.
    if (!writer.ReadNow([&name](const std::string& entry) { return ScriptEntry(entry, name); }, &unread)) {
        errors.push_back(unread);
        return false;
    }
    lua_State* lua = luaL_newstate();
    if (!lua) {
        errors.push_back("no Lua state to check the scripts with");
        return false;
    }
    const size_t before = errors.size();
    for (const PackTools::PackEntry& entry : writer.GetEntries()) {
        if (!ScriptEntry(entry.name, name)) continue;
        const std::string file = entry.path.empty() ? entry.name : entry.path;
        const std::vector<uint8_t>& bytes = entry.data;
        if (bytes.size() > 0xFFFFFFFFu) {
            errors.push_back(file + ": too large for a script");
            continue;
        }
        const uint32_t size = static_cast<uint32_t>(bytes.size());
        CompileRequest request = {reinterpret_cast<const char*>(bytes.data()), size, false};
        // Byte code loads only as the player's Lua 5.0 loader translates it; anything else binary is refused
        // there, Lua 5.1 byte code included.
        EngineCore::Buffer translation;
        if (EngineCore::LUA50Translator::IsBinaryChunk(request.chunk, size)) {
            EngineCore::String reason;
            if (!EngineCore::LUA50Translator::Translate(bytes.data(), size, translation, reason)) {
                errors.push_back(file + ": " + reason.GetBuffer());
                continue;
            }
            request = {reinterpret_cast<const char*>(translation.GetData()), translation.GetDataSize(), true};
        }
        if (lua_cpcall(lua, CompileBody, &request) != 0) {
            const char* message = lua_tostring(lua, -1);
            std::string line = message ? message : "cannot be compiled";
            if (line.compare(0, 2, "?:") == 0) line.erase(0, 1);
            else line = ": " + line;
            errors.push_back(file + line);
        }
        lua_settop(lua, 0);
    }
    lua_close(lua);
    return errors.size() == before;
}

void ScanContent(const std::vector<std::string>& names, GameContent& content) {
    std::string stem;
    for (const std::string& name : names) {
        if (ScriptEntry(name, stem)) {
            // The player loads a script by its name as a resource's, which holds no dot but a leading one.
            if (stem.find('.', 1) != std::string::npos) content.dotted.push_back(stem + ".lub");
            else if (!AddScriptName(stem, content)) content.unnamed.push_back(stem + ".lub");
        } else if (name.compare(0, kScripts.size(), kScripts) == 0) {
            content.unused.push_back(name.substr(kScripts.size()));
        } else if (FileIn(name, "Scenes/", ".scn", stem)) {
            // The game file lists them: a script enters a scene by its name.
            content.scenes.push_back(stem);
        }
    }
}

namespace {

namespace fs = std::filesystem;
using namespace EngineCore;

}  // namespace

namespace {

// The names in folder but "." and "..", read whole and the folder closed again before they are used, so
// that a walk holds one descriptor at a time: one held for each level of folders fails when descriptors run
// short (ulimit -n), which is no reason to leave a scratch folder behind. 0, or the reason they cannot be read.
int NamesIn(const std::string& folder, std::vector<std::string>& names) {
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(opendir(folder.c_str()), closedir);
    if (!listing) return errno;
    errno = 0;
    for (const dirent* entry; (entry = readdir(listing.get())) != nullptr; errno = 0)
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) names.push_back(entry->d_name);
    return errno;
}

// Reads the regular files below folder (links not followed) into files, named by their path below it after
// prefix, in name order. 0, or the reason one of them cannot be read.
int ReadFilesBelow(const std::string& folder, const std::string& prefix, PackFiles& files) {
    std::vector<std::string> names;
    if (const int failure = NamesIn(folder, names)) return failure;
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string path = folder + "/" + name;
        struct stat info {};
        if (lstat(path.c_str(), &info) != 0) return errno;
        if (S_ISDIR(info.st_mode)) {
            if (const int failure = ReadFilesBelow(path, prefix + name + "/", files)) return failure;
        } else if (S_ISREG(info.st_mode)) {
            std::vector<uint8_t> bytes;
            std::string unread;
            if (!PackTools::ReadWholeFile(path, bytes, unread)) return errno ? errno : EIO;
            files.emplace_back(prefix + name, std::move(bytes));
        }
    }
    return 0;
}

// A scratch folder that goes with its owner, also when memory runs out on the way. Its name is had before the
// folder is made (mkdtemp), so that no folder is ever made that nothing removes.
struct ScratchFolder {
    std::string path;
    bool removed = true;  // until it is made
    // Made: it goes with the program too when memory runs out in the engine (PackTools::EndOutOfMemory).
    void Made() {
        removed = false;
        PackTools::TemporaryFiles::HoldFolder(path.c_str());
    }
    // 0, or the reason it stays.
    int Remove() {
        removed = true;
        PackTools::TemporaryFiles::HoldFolder(nullptr);
        return PackTools::RemoveFolder(path.c_str());
    }
    ~ScratchFolder() {
        if (!removed) Remove();
    }
};

// The engine running on a scratch folder, stopped whatever happens (memory that runs out while it runs
// included).
struct ScratchEngine {
    explicit ScratchEngine(Kernel* kernel) : kernel(kernel) { kernel->Init(1); }
    ~ScratchEngine() {
        kernel->SetBasePath(String(""));
        kernel->Shutdown();
    }
    ScratchEngine(const ScratchEngine&) = delete;
    ScratchEngine& operator=(const ScratchEngine&) = delete;
    Kernel* kernel;
};

}  // namespace

bool ScratchEngineFiles(const char* what, const std::function<bool(const std::filesystem::path&)>& write,
                        PackFiles& files, std::string& error) {
    Kernel* kernel = Kernel::GetInstance();
    if (kernel->IsInitialized()) {
        error = "the engine is already running";
        return false;
    }
    // A stop waits until the scratch folder is gone (its work takes a moment).
    PackTools::TemporaryFiles::StopsHeldBack held;
    // A folder of this run's own (mkdtemp), never one that another program or an earlier run made.
    const char* temporary = std::getenv("TMPDIR");
    const std::string base = temporary && *temporary ? temporary : "/tmp";
    ScratchFolder scratch{base + "/oru-demo-XXXXXX"};
    if (!mkdtemp(&scratch.path[0])) {
        error = std::string(what) + " could not be written: no scratch folder can be made in " + base + ": " +
                FileUtils::Reason(errno);
        return false;
    }
    scratch.Made();
    const std::string& made = scratch.path;
    bool written = false;
    int unwritten = 0;
    {
        const ScratchEngine engine(kernel);
        // A base path that the heap cut short would have the engine write where the program runs from.
        const Memory::RefusalWatch naming;
        kernel->SetBasePath(String((made + "/").c_str()));
        errno = 0;
        const bool named = !naming.Refused();
        written = named && write(made);
        unwritten = written ? 0 : named ? errno : ENOMEM;
    }
    PackFiles found;
    const int unread = written ? ReadFilesBelow(made, "", found) : 0;
    const int left = scratch.Remove();
    // A folder that is gone is not named: the reason is what tells.
    const std::string stays = left ? "the scratch folder " + made + " cannot be removed: " + FileUtils::Reason(left) : "";
    if (!written || unread || found.empty()) {
        const std::string reason = unwritten ? FileUtils::Reason(unwritten)
                                   : unread  ? std::string("they cannot be read back: ") + FileUtils::Reason(unread)
                                             : std::string();
        error = std::string(what) + " could not be written" + (reason.empty() ? "" : ": " + reason) +
                (stays.empty() ? "" : "; " + stays);
        return false;
    }
    if (!stays.empty()) {
        error = std::string(what) + ": " + stays;
        return false;
    }
    files.insert(files.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
    return true;
}

bool MakeScratchFolders(const std::filesystem::path& scratch, std::initializer_list<const char*> folders) {
    for (const char* folder : folders) {
        std::error_code failure;
        std::filesystem::create_directories(scratch / folder, failure);
        if (!failure) continue;
        errno = failure.value();
        return false;
    }
    return true;
}

bool WriteScratchFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (file < 0) return false;
    const bool whole = PackTools::WriteAll(file, bytes.data(), bytes.size());
    const int reason = errno;
    if (close(file) != 0 && whole) return false;
    errno = reason;
    return whole;
}

namespace {

// A 64 x 64 true-colour TGA of orange and cream squares of 8 texels.
std::vector<uint8_t> CheckerTGA() {
    std::vector<uint8_t> t = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 64, 0, 64, 0, 24, 0};
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const bool odd = ((x / 8) + (y / 8)) % 2;
            t.insert(t.end(), odd ? std::initializer_list<uint8_t>{40, 140, 240} : std::initializer_list<uint8_t>{200, 235, 250});
        }
    return t;
}

// The model files as the engine writes them, by model name.
bool ModelFiles(const GameContent& content, std::map<std::string, std::vector<uint8_t>>& out, std::string& error) {
    PackFiles files;
    const bool written = ScratchEngineFiles("the models", [&](const fs::path& scratch) {
        ResourceFactory* resources = Kernel::GetInstance()->GetResourceFactory();
        if (!MakeScratchFolders(scratch, {"Resources/AIModels"}) || !resources) return false;
        for (const auto& [name, parts] : content.models) {
            // A model that the heap left short (a name emptied, a handler, state or function missing) is no
            // model of the scripts: nothing of it is written.
            const Memory::RefusalWatch watch;
            auto* model = static_cast<AIModel*>(resources->CreateNamedResource(Resource::kAIModel, String(name.c_str()), false));
            if (!model) {
                errno = watch.Refused() ? ENOMEM : errno;
                return false;
            }
            bool whole = true;
            for (const std::string& handler : parts.handlers) {
                const String key(handler.c_str());
                AIHandler* added = model->GetHandlers().AddEmpty(key) ? model->GetHandlers().Get(key) : nullptr;
                whole = whole && added;
                if (added && AIModel::IsCustomHandlerName(key)) added->flags = AIHandler::kFlagCustom;
            }
            for (const std::string& state : parts.states) whole = model->GetStates().AddEmpty(String(state.c_str())) && whole;
            for (const std::string& function : parts.functions)
                whole = model->GetFunctions().AddEmpty(String(function.c_str())) && whole;
            whole = whole && !watch.Refused();
            errno = 0;
            const bool saved = whole && model->Save();
            // The system's reason of a save that failed is the one to tell.
            const int reason = whole ? errno : ENOMEM;
            model->Release();
            errno = reason;
            if (!saved) return false;
        }
        return true;
    }, files, error);
    if (!written) return false;
    for (const auto& [path, bytes] : files) out[fs::path(path).stem().string()] = bytes;
    for (const auto& [name, parts] : content.models) {
        if (out[name].empty()) {
            error = "the model " + name + " could not be written";
            return false;
        }
    }
    return true;
}

// One box of the character, bound wholly to one bone slot of its joint map.
struct CharacterPart {
    Vector3 size, centre;
    uint8_t slot;
};

// The joints of the demo character ("hips" with the two shoulders) and its clip "DemoWalk": the body
// turns once about y while the arms swing back and forth, 60 key frames (a second at the default speed).
bool SaveCharacterAnimation(ResourceFactory* resources, GFXSkeleton* rig, AnimBank* bank) {
    rig->AddJoint("hips", GFXSkeleton::kNoParent, Vector3(), Quaternion());
    rig->AddJoint("armL", CRC32::Compute("hips"), Vector3(-0.45f, 1.15f, 0), Quaternion());
    rig->AddJoint("armR", CRC32::Compute("hips"), Vector3(0.45f, 1.15f, 0), Quaternion());
    rig->ComputeBindPose();
    auto* clip = static_cast<AnimClip*>(resources->CreateNamedResource(Resource::kAnimClip, String("DemoWalk"), true));
    if (!clip) return false;
    auto rotations = [&](const char* joint, const Vector3& axis, std::initializer_list<std::pair<uint32_t, float>> keys) {
        if (!clip->AddChannel(CRC32::Compute(joint), String(joint))) return false;
        std::vector<uint8_t> bytes;
        for (const auto& key : keys) {
            Quaternion q;
            q.SetAxisAngle(axis, key.second * 0.017453292f);
            const uint32_t time = key.first;
            const float v[4] = {q.x, q.y, q.z, q.w};
            bytes.insert(bytes.end(), reinterpret_cast<const uint8_t*>(&time), reinterpret_cast<const uint8_t*>(&time) + 4);
            bytes.insert(bytes.end(), reinterpret_cast<const uint8_t*>(v), reinterpret_cast<const uint8_t*>(v) + 16);
        }
        AnimTrack* track = clip->GetChannel(CRC32::Compute(joint))->AddTrack(AnimChannel::kTrackRotation);
        if (!track) return false;
        track->SetKeys(AnimTrack::kKindQuaternion, bytes.data(), static_cast<uint32_t>(bytes.size()));
        return true;
    };
    bool ok = rotations("hips", Vector3(0, 1, 0), {{0, 0}, {20, 120}, {40, 240}, {60, 360}}) &&
              rotations("armL", Vector3(1, 0, 0), {{0, 40}, {30, -40}, {60, 40}}) &&
              rotations("armR", Vector3(1, 0, 0), {{0, -40}, {30, 40}, {60, -40}});
    clip->ComputeKeyFrameRange();
    bank->SetClip(0, clip);
    ok = ok && rig->Save() && clip->Save() && bank->Save();
    clip->Release();
    return ok;
}

// The demo character's mesh: boxes for the body and head on the hips and one for each arm on its shoulder,
// skinned (format 2) to rig.
bool SaveCharacterMesh(ResourceFactory* resources, GFXMesh* mesh, GFXSkeleton* rig) {
    const CharacterPart parts[] = {{Vector3(0.6f, 1.2f, 0.4f), Vector3(0, 0.6f, 0), 0},
                                   {Vector3(0.4f, 0.4f, 0.4f), Vector3(0, 1.45f, 0), 0},
                                   {Vector3(0.2f, 0.8f, 0.2f), Vector3(-0.45f, 0.8f, 0), 1},
                                   {Vector3(0.2f, 0.8f, 0.2f), Vector3(0.45f, 0.8f, 0), 2}};
    std::vector<uint8_t> vertices;  // format 2, 40 bytes each
    auto* scratch = static_cast<GFXMesh*>(resources->CreateResource(Resource::kMesh));
    if (!scratch) return false;
    bool ok = true;
    for (const CharacterPart& part : parts) {
        GFXMeshSubset* box = scratch->CreateSubset();
        ok = ok && box && GFXMeshGenerator::GetInstance().CreateBox(box, part.size, part.centre);
        GFXVertexBuffer* from = ok ? box->VertexBuffer : nullptr;
        if (!from || from->Format != 1 || !from->Lock(1, 0, 0, 0)) {
            ok = false;
            break;
        }
        // Unindexed vertices, one per index when the box has indices.
        const uint32_t count = box->IndexBuffer ? box->IndexBuffer->IndexCount : from->VertexCount;
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t v = i;
            if (GFXIndexBuffer* ib = box->IndexBuffer) {
                const uint8_t* at = ib->Data + i * ib->IndexSize;
                v = ib->IndexSize == 2 ? uint32_t(at[0] | at[1] << 8) : uint32_t(at[0] | at[1] << 8 | at[2] << 16 | uint32_t(at[3]) << 24);
            }
            const uint8_t* in = from->LockedData + v * from->Stride;
            vertices.insert(vertices.end(), in, in + 32);
            const uint8_t skin[8] = {255, 0, 0, 0, part.slot, 0, 0, 0};
            vertices.insert(vertices.end(), skin, skin + 8);
        }
        from->Unlock();
    }
    scratch->Release();
    GFXMeshSubset* subset = ok ? mesh->CreateSubset() : nullptr;
    GFXVertexBuffer* skinned = nullptr;
    ok = subset && GFXVertexBuffer::Create(2, 0, static_cast<uint32_t>(vertices.size() / 40), skinned) &&
         skinned->Lock(2, 0, 0, 0);
    if (ok) {
        std::memcpy(skinned->LockedData, vertices.data(), vertices.size());
        skinned->Unlock();
        skinned->ComputeMaxSkinInfluences();
        subset->SetVertexBuffer(skinned);
        ok = subset->CreateIdentityIndexBuffer();
        if (ok) subset->IndexBuffer->ReduceTo16Bit();
        for (const char* joint : {"hips", "armL", "armR"}) ok = ok && subset->AddJointMapEntry(CRC32::Compute(joint));
        mesh->SetSkeleton(rig);
        mesh->ComputeBoundingVolumes();
        ok = ok && mesh->Save();
    }
    if (skinned) skinned->Release();
    return ok;
}

}  // namespace

namespace {

// Rolling ground below the demo's floor: a 4 x 4 grid of 16-unit chunks of 9 samples a side around the
// origin, green, with collision geoms, its quadtree built here and saved with the scene.
bool AddDemoTerrain(Scene& scene) {
    Terrain* terrain = scene.CreateTerrain();
    if (!terrain) return false;
    const float size = 16.0f;
    const uint8_t n = 9;
    for (uint32_t row = 0; row < 4; ++row) {
        for (uint32_t column = 0; column < 4; ++column) {
            uint32_t index = 0;
            if (!terrain->AddChunk(index)) return false;
            TerrainChunk& chunk = terrain->Chunks[index];
            if (!chunk.HeightField.Resize(n) || !chunk.Object) return false;
            const float x0 = -32.0f + size * column, z0 = -32.0f + size * row;
            float low = 1e30f, high = -1e30f;
            for (uint32_t ix = 0; ix < n; ++ix) {
                for (uint32_t iz = 0; iz < n; ++iz) {
                    const float x = x0 + size * ix / (n - 1), z = z0 + size * iz / (n - 1);
                    const float h = -2.5f + 0.8f * std::sin(x * 0.2f) * std::cos(z * 0.15f);
                    chunk.HeightField.SetHeight(iz, ix, h);
                    low = std::min(low, h);
                    high = std::max(high, h);
                }
            }
            chunk.HeightField.Spacing = 2;
            chunk.HeightField.ComputeNormals(false);
            chunk.BoundsMin = Vector3(x0, low, z0);
            chunk.BoundsMax = Vector3(x0 + size, high, z0 + size);
            chunk.Object->GetTransform().SetTranslation(Vector3(x0 + size / 2, 0, z0 + size / 2), kGlobalSpace);
            chunk.Object->Update(true);
        }
    }
    terrain->MeshResolution = 16;
    terrain->EmissiveColor = 0x2E6B2AFFu;
    terrain->AmbientColor = 0x404040FFu;
    terrain->DiffuseColor = 0x808080FFu;
    terrain->SpecularColor = 0x000000FFu;
    terrain->Flags = Terrain::kFlagCollision;
    terrain->RecomputeBounds();
    return terrain->ChunkTree.Build(terrain);
}

}  // namespace

Object* AddSceneObject(Scene& scene, uint32_t type, const Vector3& at) {
    ObjectFactory* objects = Kernel::GetInstance()->GetObjectFactory();
    Object* o = objects ? objects->CreateObject(type, 0) : nullptr;
    if (!o) return nullptr;
    o->SetFlags(Object::kFlagVisible, true);
    o->GetTransform().SetTranslation(at, kGlobalSpace);
    scene.AddObject(o);
    o->Release();
    return o;
}

bool DemoSceneFiles(PackFiles& files, std::string& error) {
    return ScratchEngineFiles("the demo scene", [](const fs::path& scratch) {
        if (!MakeScratchFolders(scratch, {"Resources/Meshes", "Resources/Materials", "Resources/Textures",
                                          "Resources/Particles", "Scenes", "Resources/Skeletons",
                                          "Resources/AnimClips", "Resources/AnimBanks"}) ||
            !WriteScratchFile(scratch / "Resources/Textures/DemoChecker.tga", CheckerTGA()))
            return false;
        Kernel* kernel = Kernel::GetInstance();
        ResourceFactory* resources = kernel->GetResourceFactory();
        SceneFactory* scenes = kernel->GetSceneFactory();
        ObjectFactory* objects = kernel->GetObjectFactory();
        if (!resources || !scenes || !objects) return false;
        auto* box = static_cast<GFXMesh*>(resources->CreateNamedResource(Resource::kMesh, String("DemoBox"), true));
        auto* ball = static_cast<GFXMesh*>(resources->CreateNamedResource(Resource::kMesh, String("DemoBall"), true));
        auto* slab = static_cast<GFXMesh*>(resources->CreateNamedResource(Resource::kMesh, String("DemoSlab"), true));
        auto* checker = resources->CreateNamedResource(Resource::kTexture, String("DemoChecker"), true);
        auto* floor = static_cast<GFXMaterial*>(resources->CreateNamedResource(Resource::kMaterial, String("DemoFloor"), true));
        auto* lit = static_cast<GFXMaterial*>(resources->CreateNamedResource(Resource::kMaterial, String("DemoLit"), true));
        auto* sparks = static_cast<GFXParticleSystem*>(
            resources->CreateNamedResource(Resource::kParticleSystem, String("DemoSparks"), true));
        auto* character = static_cast<GFXMesh*>(resources->CreateNamedResource(Resource::kMesh, String("DemoCharacter"), true));
        auto* rig = static_cast<GFXSkeleton*>(resources->CreateNamedResource(Resource::kSkeleton, String("DemoRig"), true));
        auto* walk = static_cast<AnimBank*>(resources->CreateNamedResource(Resource::kAnimBank, String("DemoCharacter"), true));
        auto* skin = static_cast<GFXMaterial*>(resources->CreateNamedResource(Resource::kMaterial, String("DemoSkin"), true));
        bool ok = box && ball && slab && checker && floor && lit && sparks && character && rig && walk && skin;
        Scene* scene = ok ? scenes->GetScene(ConstString("DemoScene")) : nullptr;
        ok = ok && scene;
        if (ok) {
            GFXMeshGenerator& generator = GFXMeshGenerator::GetInstance();
            ok = generator.CreateBox(box->CreateSubset(), Vector3(2, 2, 2), Vector3(0, 0, 0)) &&
                 generator.CreateSphere(ball->CreateSubset(), Vector3(0, 0, 0), 1.0f, 24) &&
                 generator.CreateBox(slab->CreateSubset(), Vector3(6, 0.5f, 6), Vector3(0, 0, 0));
            // Unlit and textured: 2 x (emissive 0x80 + ambient) x texel shows the texture as it is.
            floor->Emissive = 0x808080FFu;
            floor->Ambient = 0x000000FFu;
            floor->SetEffectMap0Texture(static_cast<GFXTexture*>(checker));
            // Lit by the scene's light, with a little of the checker.
            lit->Emissive = 0x202020FFu;
            lit->Ambient = 0x404040FFu;
            lit->Diffuse = 0xFFFFFFFFu;
            lit->Flags |= GFXMaterial::kFlagDynamicLighting;
            lit->SetEffectMap0Texture(static_cast<GFXTexture*>(checker));
            // Sparks rising gently in front of the box, in the default fire colours (yellow, red, dark grey, then
            // gone), added to the picture; they stay within a unit or two of it.
            sparks->Flags = GFXParticleSystem::kFlagAutoStart | GFXParticleSystem::kFlagAdditive;
            sparks->MaxParticles = 64;
            sparks->EmissionRate = 100;
            sparks->Speed = 12;
            sparks->Gravity = -16;
            sparks->Life = 16;
            sparks->Drag = 8;
            sparks->Sizes[0] = 0.12f;
            sparks->Sizes[1] = 0.2f;
            sparks->Sizes[2] = 0.15f;
            // The character: lit, magenta, apart from the orange floor and the green ground.
            skin->Emissive = 0x200818FFu;
            skin->Ambient = 0x404040FFu;
            skin->Diffuse = 0xA02080FFu;
            skin->Flags |= GFXMaterial::kFlagDynamicLighting;
            ok = ok && box->Save() && ball->Save() && slab->Save() && floor->Save() && lit->Save() && sparks->Save() &&
                 skin->Save() && SaveCharacterAnimation(resources, rig, walk) &&
                 SaveCharacterMesh(resources, character, rig);
        }
        if (ok) {
            scene->GetSettings().backgroundColor = 0x203048FFu;
            scene->GetSettings().ambientColor = 0x606060FFu;
            auto add = [&](uint32_t type, const Vector3& at) { return AddSceneObject(*scene, type, at); };
            auto shape = [&](GFXMesh* mesh, GFXMaterial* material, const Vector3& at, const Vector3& scale,
                             uint32_t kinds = Object::kTypeShape) {
                Object* o = add(kinds, at);
                if (!o) return o;
                o->GetTransform().scale = scale;
                o->GetTransform().MarkDirty(Transform::kHasScale);
                auto* attributes = static_cast<ObjectShapeAttributes*>(o->GetAttributes(Object::kTypeShape));
                if (attributes && attributes->CreateMeshInstance(mesh)) attributes->GetMeshInstance()->SetSubsetMaterial(0, material);
                return o;
            };
            Object* camera = add(Object::kTypeCamera, Vector3(0, 2.5f, 9));
            if (camera) {
                camera->GetTransform().LookAt(Vector3(0, 0, 0), Vector3(0, 1, 0), 1.0f);
                scene->SetActiveCamera(camera);
            }
            // The floor is a collider (its collision mesh takes a uniform scale, so its mesh has its size):
            // the ball that the game drops from Lua lands on it.
            shape(slab, floor, Vector3(0, -1.5f, 0), Vector3(1, 1, 1), Object::kTypeShape | Object::kTypeCollider);
            // The box that the game turns from Lua each frame.
            if (Object* turning = shape(box, lit, Vector3(-1.5f, 0.5f, 0), Vector3(0.8f, 0.8f, 0.8f)))
                scene->SetObjectTag(String("DemoBox"), turning->GetID());
            // The ball carries a sphere body that stays still until the game enables its dynamics.
            if (Object* dropped = shape(ball, lit, Vector3(1.5f, 3.0f, 0), Vector3(1, 1, 1))) {
                scene->SetObjectTag(String("DemoBall"), dropped->GetID());
                if (dropped->CreateDYNController()) dropped->GetDYNController()->CreateSphereBody(1.0f);
            }
            // The animated character in front, its clip looping from the bank's first clip.
            Object* walker = shape(character, skin, Vector3(0, -1.25f, 1.5f), Vector3(1.2f, 1.2f, 1.2f));
            if (walker && walker->CreateAnimController()) walker->GetAnimController()->SetBank(walk);
            if (Object* light = add(Object::kTypeLight, Vector3(0, 4, 4))) {
                auto* l = static_cast<ObjectLightAttributes*>(light->GetAttributes(Object::kTypeLight));
                l->kind = ObjectLightAttributes::kKindDirectional;
                l->flags = ObjectLightAttributes::kFlagDynamic | ObjectLightAttributes::kFlagActive;
                l->colour = 0xFFF0D0FFu;
                light->GetTransform().LookAt(Vector3(0, 0, 0), Vector3(0, 1, 0), 1.0f);
            }
            if (Object* fire = add(Object::kTypeSfx, Vector3(-1.5f, -1.0f, 1.2f))) {
                auto* sfx = static_cast<ObjectSfxAttributes*>(fire->GetAttributes(Object::kTypeSfx));
                ok = ok && sfx && sfx->AddParticleSystem(sparks);
            }
            ok = ok && AddDemoTerrain(*scene) && scene->Save() && WriteDemoHUD(scratch);
        }
        if (scene) scene->Release();
        for (Resource* r : {static_cast<Resource*>(box), static_cast<Resource*>(ball), static_cast<Resource*>(slab), checker,
                            static_cast<Resource*>(floor), static_cast<Resource*>(lit), static_cast<Resource*>(sparks),
                            static_cast<Resource*>(character), static_cast<Resource*>(rig), static_cast<Resource*>(walk),
                            static_cast<Resource*>(skin)})
            if (r) r->Release();
        return ok;
    }, files, error);
}

namespace {

// The pack entry of a model's file.
std::string ModelEntry(const std::string& model) { return "Resources/AIModels/" + model + ".aim"; }

// Packs an empty script for each callback a state's scripts do not define: the player cannot leave a state
// without onLeave (the change fails on the missing function), and a game made from a folder should not
// stick in a state for want of an empty script. One note per state names what was added.
bool AddEmptyStateCallbacks(const GameContent& content, PackTools::PackWriter& writer,
                            std::vector<std::string>& notes, std::string& error) {
    for (const auto& [model, parts] : content.models) {
        for (const auto& [state, defined] : parts.stateCallbacks) {
            std::string added;
            size_t count = 0;
            for (const char* callback : {"onEnter", "onLoop", "onLeave"}) {
                if (defined.count(callback)) continue;
                const std::string function = state + "_" + callback;
                const std::string text = "function " + model + "." + function + " ( )\nend\n";
                const std::string entry = "Resources/Scripts/" + model + "_State_" + function + ".lub";
                if (!writer.AddEntry(entry, std::vector<uint8_t>(text.begin(), text.end()))) {
                    error = "cannot add " + entry;
                    return false;
                }
                added += (count++ ? " or " : "") + std::string(callback);
            }
            if (count == 0) continue;
            notes.push_back(model + "'s state " + state + " has no " + added +
                            (count == 1 ? ": an empty one is packed" : ": empty ones are packed"));
        }
    }
    return true;
}

}  // namespace

bool PrepareGamePack(const std::string& contentFolder, const std::string& gameName, PackTools::PackWriter& writer,
                     std::vector<std::string>& notes, std::string& error, const PackFiles& extraFiles,
                     const std::vector<std::string>& scenes, const PackTools::FileSet* leaveOut) {
    const std::string scripts = (fs::path(contentFolder) / "Resources/Scripts").string();
    DIR* listing = opendir(scripts.c_str());
    if (!listing) {
        error = "no scripts folder " + scripts + ": " + FileUtils::Reason(errno);
        return false;
    }
    closedir(listing);
    // The player reads movie files as streams, a window at a time: they are stored raw.
    const auto streamed = [](const std::string& name) {
        return EngineCore::MOVMovie::BackEndForFileName(name.c_str()) != EngineCore::MOVMovie::kBackEndNone;
    };
    const size_t before = writer.GetEntries().size();
    if (!writer.AddFolder(contentFolder, streamed, leaveOut, &error)) return false;
    // The models, the scenes and the notes come from the files packed, as the walk found them: a file made or
    // removed meanwhile changes all of them or none.
    std::vector<std::string> contentFiles;
    for (size_t i = before; i < writer.GetEntries().size(); ++i) contentFiles.push_back(writer.GetEntries()[i].name);
    GameContent content;
    ScanContent(contentFiles, content);
    notes.clear();
    for (const std::string& script : content.unnamed)
        notes.push_back(script + " names no model's handler, state or function: packed, unused");
    for (const std::string& file : content.unused)
        notes.push_back(file + " is not a script the player runs (it runs Resources/Scripts/<name>.lub): packed, unused");
    for (const std::string& script : content.dotted)
        notes.push_back(script + " is not a script the player runs (a resource's name holds no dot but a leading "
                                 "one): packed, unused");
    if (content.models.empty()) {
        error = "no AI model in " + contentFolder + "/Resources/Scripts (scripts are named <Model>_Handler_<name>.lub)";
        return false;
    }
    // The models written here declare no variables: a model file of the folder's own is how a game brings
    // them, so it takes the place of the one the scripts would give (a pack holds one entry of a name).
    GameContent written = content;
    for (const auto& [name, parts] : content.models) {
        const std::string file = ModelEntry(name);
        if (std::find(contentFiles.begin(), contentFiles.end(), file) == contentFiles.end()) continue;
        written.models.erase(name);
        notes.push_back(file + " is the folder's own: packed in place of the model file written from " + name +
                        "'s scripts");
    }
    std::map<std::string, std::vector<uint8_t>> models;
    if (!written.models.empty() && !ModelFiles(written, models, error)) return false;
    if (!AddEmptyStateCallbacks(content, writer, notes, error)) return false;
    std::vector<std::string> userModels;
    for (const auto& [name, parts] : content.models) userModels.push_back(name);
    for (const auto& [name, bytes] : models) {
        if (!writer.AddEntry(ModelEntry(name), bytes)) {
            error = "cannot add the model " + name;
            return false;
        }
    }
    for (const auto& file : extraFiles) {
        if (!writer.AddEntry(file.first, file.second)) {
            error = "cannot add " + file.first;
            return false;
        }
    }
    std::vector<std::string> listed = content.scenes;
    for (const std::string& scene : scenes)
        if (std::find(listed.begin(), listed.end(), scene) == listed.end()) listed.push_back(scene);
    if (!writer.AddEntry("Games/" + gameName + ".gam", GameFile(userModels, listed))) {
        error = "cannot add the game file of " + gameName;
        return false;
    }
    return true;
}

bool BuildGamePackBytes(const std::string& contentFolder, const std::string& gameName, std::vector<uint8_t>& pack,
                        std::vector<std::string>& notes, std::string& error, const PackFiles& extraFiles,
                        const std::vector<std::string>& scenes, const PackTools::FileSet* leaveOut) {
    PackTools::PackWriter writer;
    return PrepareGamePack(contentFolder, gameName, writer, notes, error, extraFiles, scenes, leaveOut) &&
           writer.Build(pack, &error);
}

bool BuildGamePack(const std::string& contentFolder, const std::string& packPath, const std::string& gameName,
                   std::vector<std::string>& notes, std::string& error, const PackFiles& extraFiles,
                   const std::vector<std::string>& scenes) {
    std::vector<uint8_t> pack;
    return BuildGamePackBytes(contentFolder, gameName, pack, notes, error, extraFiles, scenes) &&
           WritePack(packPath, pack, error);
}

bool BuildDemoPack(const std::string& contentFolder, const std::string& packPath, std::string& error) {
    std::vector<std::string> notes;
    return BuildGamePack(contentFolder, packPath, "Demo", notes, error);
}

namespace {

// A new file in its place: the index of its path, where the earlier file it took the place of is (null when
// there was none), and, once a failure has undone what it could, the reason it could not be undone (0 when
// it was).
struct Placed {
    size_t index;
    const std::string* aside;
    int stays;
};

// "a", "a and b", "a, b and c".
std::string JoinedWithAnd(const std::vector<std::string>& items) {
    std::string joined;
    for (size_t i = 0; i < items.size(); ++i)
        joined += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
    return joined;
}

// Undoes the places taken, the last first: each earlier file takes its name back (the new one goes), each new
// one that had none before is removed. An earlier file that cannot take its name back stays where it is,
// taken off removed (the names the clean-up removes), never removed. Nothing here takes memory, so nothing
// stops it half-way.
void PutBack(std::vector<Placed>& placed, const std::vector<std::string>& targets, std::vector<std::string>& removed) {
    for (size_t j = placed.size(); j-- > 0;) {
        Placed& done = placed[j];
        const char* target = targets[done.index].c_str();
        if (done.aside ? std::rename(done.aside->c_str(), target) == 0 : unlink(target) == 0) continue;
        done.stays = errno;
        if (!done.aside) continue;
        removed.erase(std::remove(removed.begin(), removed.end(), *done.aside), removed.end());
        PackTools::TemporaryFiles::Release(*done.aside, false);
    }
}

// What PutBack left, for the line of a failure: each pack that stays the new one, with where its earlier one
// is kept, then the others that are the earlier ones ("" when every pack is back).
std::string LeftNew(const std::vector<Placed>& placed, const std::vector<std::string>& temporaries,
                    const std::vector<std::string>& targets, const std::vector<std::string>& paths) {
    std::string told;
    std::vector<bool> isNew(paths.size(), false);
    for (const Placed& done : placed) {
        if (!done.stays) continue;
        isNew[done.index] = true;
        const std::string reason = FileUtils::Reason(done.stays);
        told += "; " + paths[done.index] + " is the new pack: " +
                (done.aside ? "the earlier one could not be put back (" + reason + ") and is kept as " + *done.aside
                            : "there was none before, and it could not be removed (" + reason + ")");
    }
    if (told.empty()) return told;
    std::vector<std::string> earlier;
    for (size_t k = 0; k < paths.size(); ++k) {
        // Unless it is surely not there, the earlier pack is there still.
        struct stat there {};
        if (!temporaries[k].empty() && !isNew[k] && EngineCore::FileUtils::Examine(targets[k].c_str(), there, false) != ENOENT)
            earlier.push_back(paths[k]);
    }
    if (!earlier.empty())
        told += "; " + JoinedWithAnd(earlier) + (earlier.size() == 1 ? " is the earlier pack" : " are the earlier packs");
    return told;
}

// Puts each temporaries[i] in the place of targets[i] (paths[i] with its links followed), all or none, but
// those whose temporary is "" (written in place). An earlier file exchanges names with the new one
// (renameat2), so that it can take its name back when a later one fails, and the temporary name holds it
// until the clean-up removes it (removed lists the names it removes); where there was none, the new file is
// renamed and removed again. A file system that cannot exchange names (NFS, FAT) has the earlier file
// renamed aside to "<target>.earlier" first, then the new one into its place. What cannot be undone is told
// in error's line, which says which packs are new and where their earlier ones are kept: an earlier pack is
// never removed before every new one has its place.
bool PutInPlace(const std::vector<std::string>& temporaries, const std::vector<std::string>& targets,
                const std::vector<std::string>& paths, std::vector<std::string>& removed, std::string& error) {
    // What the way back needs is had before the first name changes: memory that ran out on the way would
    // leave earlier packs under names that the clean-up removes.
    std::vector<std::string> spares;
    for (const std::string& target : targets) spares.push_back(target + ".earlier");
    std::vector<Placed> placed;
    placed.reserve(targets.size());
    removed.reserve(removed.size() + targets.size());
    for (size_t i = 0; i < targets.size(); ++i) {
        if (temporaries[i].empty()) continue;
        const char* from = temporaries[i].c_str();
        const char* to = targets[i].c_str();
        if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_EXCHANGE) == 0) {
            placed.push_back({i, &temporaries[i], 0});
            continue;
        }
        int failure = errno;
        int stranded = 0;  // the reason an earlier file put aside could not take its name back
        if (failure == ENOENT && std::rename(from, to) == 0) {
            placed.push_back({i, nullptr, 0});
            continue;
        }
        if (failure == EINVAL) {
            const char* spare = spares[i].c_str();
            const bool aside = std::rename(to, spare) == 0;
            if (!aside && errno != ENOENT) {
                failure = errno;  // the earlier file stays where it is
            } else if (std::rename(from, to) == 0) {
                placed.push_back({i, aside ? &spares[i] : nullptr, 0});
                if (aside) removed.push_back(spares[i]);
                continue;
            } else {
                failure = errno;
                if (aside && std::rename(spare, to) != 0) stranded = errno;
            }
        }
        PutBack(placed, targets, removed);
        error = "cannot write " + paths[i] + ": " + FileUtils::Reason(failure);
        if (stranded)
            error += "; " + paths[i] + " is missing: the earlier one could not be put back (" + FileUtils::Reason(stranded) +
                     ") and is kept as " + spares[i];
        error += LeftNew(placed, temporaries, targets, paths);
        return false;
    }
    return true;
}

// Fills a new file's descriptor with a pack; false with the line that says why (naming path) in error.
using PackContent = std::function<bool(int descriptor, const std::string& path, std::string& error)>;

// Closes the descriptors it holds and removes the files it names (made by TemporaryFiles::Create) when it
// goes, also when memory runs out on the way.
struct Cleanup {
    std::vector<std::string> files;
    std::vector<int> descriptors;
    ~Cleanup() {
        for (int descriptor : descriptors)
            if (descriptor >= 0) close(descriptor);
        for (const std::string& file : files) PackTools::TemporaryFiles::Release(file, true);
    }
};

// Copies the whole file at source into the descriptor; false with errno set, and unread set when it is
// source that could not be read (a read that gives no more before the file's end is such a failure: the copy
// would be a cut pack).
bool CopyInto(const std::string& source, int descriptor, bool& unread) {
    Cleanup cleanup;
    unread = true;
    const int from = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (from < 0) return false;
    cleanup.descriptors.push_back(from);
    std::vector<uint8_t> block(65536);
    uint64_t copied = 0;
    for (;;) {
        const ssize_t n = read(from, block.data(), block.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        // The end, once the size measured now says so: a measure that fails is no end.
        struct stat now {};
        if (n == 0 && fstat(from, &now) != 0) return false;
        if (n == 0 && copied < static_cast<uint64_t>(now.st_size)) {
            errno = EngineCore::FileUtils::kEndedEarly;
            return false;
        }
        if (n == 0) return true;
        if (!PackTools::WriteAll(descriptor, block.data(), static_cast<size_t>(n))) {
            unread = false;
            return false;
        }
        copied += static_cast<uint64_t>(n);
    }
}

// Writes a pack into an open descriptor: a copy of source when there is one, else content.
bool Fill(int descriptor, const std::string& path, const std::string& source, const PackContent& content,
          std::string& error) {
    if (source.empty()) return content(descriptor, path, error);
    bool unread = false;
    if (CopyInto(source, descriptor, unread)) return true;
    const std::string reason = EngineCore::FileUtils::Reason(errno ? errno : EIO);
    error = "cannot write " + path + ": " + (unread ? "its copy of " + source + " cannot be read: " + reason : reason);
    return false;
}

// Writes every pack of paths with content, all or none (see WritePacks).
bool WritePacksOf(const std::vector<std::string>& paths, const PackContent& content, std::string& error) {
    // Links are followed to the packs they lead to; a folder in a pack's place would refuse only the
    // rename, once the packs before it are in place.
    std::vector<PackTools::OutputPlace> places(paths.size());
    for (size_t i = 0; i < paths.size(); ++i)
        if (!PackTools::FindOutputPlace(paths[i], places[i], error)) return false;
    std::vector<std::string> temporaries(paths.size()), targets(paths.size());
    Cleanup cleanup;
    // Room first: memory that runs out later leaves no file or descriptor unknown to the clean-up.
    cleanup.files.reserve(paths.size());
    cleanup.descriptors.reserve(2 * paths.size());
    std::string source;  // the first whole new file: the others are copies of it
    auto fail = [&](const std::string& path) {
        error = "cannot write " + path + ": " + FileUtils::Reason(errno ? errno : EIO);
        return false;
    };
    for (size_t i = 0; i < paths.size(); ++i) {
        targets[i] = places[i].target;
        if (places[i].direct) continue;
        // The new file's name goes straight to the clean-up (its room is had): once the file is there, it
        // is removed whatever memory does after.
        cleanup.files.emplace_back();
        const int file = PackTools::TemporaryFiles::Create(targets[i], cleanup.files.back());
        if (file < 0) {
            cleanup.files.pop_back();
            return fail(paths[i]);
        }
        cleanup.descriptors.push_back(file);
        temporaries[i] = cleanup.files.back();
        if (!Fill(file, paths[i], source, content, error)) return false;
        // On the disk before it takes the pack's name, so a crash never leaves a pack cut short under it.
        cleanup.descriptors.back() = -1;
        const bool synced = fsync(file) == 0;
        const int reason = errno;
        if (close(file) != 0 || !synced) {
            errno = synced ? errno : reason;
            return fail(paths[i]);
        }
        if (source.empty()) source = temporaries[i];
    }
    // A character device, a FIFO or the standard output takes the pack as it comes: there is nothing there
    // to keep.
    for (size_t i = 0; i < paths.size(); ++i) {
        if (!places[i].direct) continue;
        const int file = PackTools::OpenInPlace(places[i]);
        if (file < 0) return fail(paths[i]);
        cleanup.descriptors.push_back(file);
        if (!Fill(file, paths[i], source, content, error)) return false;
        cleanup.descriptors.back() = -1;
        if (close(file) != 0) return fail(paths[i]);
    }
    // The packs of another build into the same folders take their places before or after these, never
    // between them: the folders hold one build's packs.
    PackTools::FoldersHeld folders;
    std::vector<std::string> placed;
    size_t first = paths.size();
    for (size_t i = paths.size(); i-- > 0;) {
        if (places[i].direct) continue;
        placed.push_back(targets[i]);
        first = i;
    }
    if (!folders.Hold(placed)) return fail(paths[first]);
    // Each temporary name now holds an earlier pack, a new one that was not put in place, or nothing: the
    // clean-up removes them, but an earlier pack that could not be put back. A stop waits until every pack
    // has its place, or every earlier one is back (or kept).
    PackTools::TemporaryFiles::StopsHeldBack held;
    return PutInPlace(temporaries, targets, paths, cleanup.files, error);
}

}  // namespace

bool WritePacks(const std::vector<std::string>& paths, const std::vector<uint8_t>& bytes, std::string& error) {
    return WritePacksOf(paths, [&bytes](int descriptor, const std::string& path, std::string& reason) {
        if (PackTools::WriteAll(descriptor, bytes.data(), bytes.size())) return true;
        reason = "cannot write " + path + ": " + FileUtils::Reason(errno);
        return false;
    }, error);
}

bool WritePacks(const std::vector<std::string>& paths, const PackTools::PackWriter& writer, std::string& error) {
    return WritePacksOf(paths, [&writer](int descriptor, const std::string& path, std::string& reason) {
        return writer.WriteTo(descriptor, path, &reason);
    }, error);
}

bool WritePack(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error) {
    return WritePacks({path}, bytes, error);
}

}  // namespace DemoTools
