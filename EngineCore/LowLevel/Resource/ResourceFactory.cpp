/*
 * Makes resources through one create function per type, finds them again by name and builds their
 * file paths. GetResource is the main route: it checks the name, looks for a live resource, and
 * otherwise lets LoadResource create, load and register one. The per-type tables and lists store
 * plain pointers without taking a reference; a resource leaves them when its destructor calls
 * RemoveNamedResource or RemoveTemporaryResource. The pending list is different: it holds one
 * reference per entry until the background load has finished.
 */
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

#include "EngineCore/HighLevel/HUD/HUDCursor.h"
#include "EngineCore/HighLevel/HUD/HUDTemplate.h"
#include "EngineCore/HighLevel/Sound/SoundBank.h"
#include "EngineCore/HighLevel/Terrain/TerrainHeightMap.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/FileUtils.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Graphics/GFXFont.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystem.h"
#include "EngineCore/LowLevel/Graphics/GFXPixelMap.h"
#include "EngineCore/LowLevel/Graphics/GFXPolygonTrail.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXSkeleton.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderMap.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/GFXTextureClip.h"
#include "EngineCore/LowLevel/Graphics/GFXTextureCube.h"
#include "EngineCore/LowLevel/Movie/MOVMovie.h"
#include "EngineCore/LowLevel/Sound/SNDMusic.h"
#include "EngineCore/LowLevel/Sound/SNDSound.h"

namespace EngineCore {

namespace {

// Folder and extensions of each type, in type order; the first extension is the one paths are built with.
struct TypeEntry {
    uint32_t type;
    const char* folder;
    // Slots without an extension are null, which is how the constructor finds the end of a short
    // list: {"msh"} leaves three null slots, while the textures fill all four.
    const char* extensions[4];
};

const TypeEntry kTypeTable[] = {
    {Resource::kTexture, "Textures/", {"tga", "jpg", "dds", "ddz"}},
    {Resource::kMesh, "Meshes/", {"msh"}},
    {Resource::kMaterial, "Materials/", {"mat"}},
    {Resource::kFont, "Fonts/", {"fnt"}},
    {Resource::kScript, "Scripts/", {"lua", "lub"}},
    {Resource::kAIModel, "AIModels/", {"aim"}},
    {Resource::kAnimClip, "AnimClips/", {"ani"}},
    {Resource::kAnimBank, "AnimBanks/", {"anb"}},
    {Resource::kSkeleton, "Skeletons/", {"ske"}},
    {Resource::kSound, "Sounds/", {"snd"}},
    {Resource::kMusic, "Musics/", {"mus"}},
    {Resource::kParticleSystem, "Particles/", {"par"}},
    {Resource::kHUDCursor, "Cursors/", {"cur"}},
    {Resource::kMovie, "Movies/", {"ogg"}},
    {Resource::kTextureClip, "TextureClips/", {"txc"}},
    {Resource::kSoundBank, "SoundBanks/", {"snb"}},
    {Resource::kHUDTemplate, "HUD/", {"hud"}},
    {Resource::kPolygonTrail, "Trails/", {"tra"}},
    {Resource::kTextureCube, "TextureCubes/", {"tcm"}},
    {Resource::kRenderMap, "RenderMaps/", {"rmp"}},
    {Resource::kHeightMap, "HeightMaps/", {"hmp"}},
    {Resource::kPixelMap, "PixelMaps/", {"pmp"}},
};

const char kTemporaryName[] = "Temporary resource";

}  // namespace

ResourceFactory::ResourceFactory() {
    m_rootFolder = "Resources/";
    m_unknownFolder = "Unknown/";
    m_unknownExtension = "xxx";
    // This loop must run before the SetCreateFunction calls below, which ignore a type whose
    // extension count is still 0.
    for (const TypeEntry& entry : kTypeTable) {
        m_typeFolders[entry.type] = entry.folder;
        for (const char* extension : entry.extensions) {
            if (!extension) break;
            // The count serves as the next free slot: for textures "tga" goes to slot 0 and "ddz"
            // to slot 3, leaving a count of 4. Slot 0 is the one GetTypeExtension returns, so the
            // order within a table row matters.
            m_typeExtensions[entry.type][m_typeExtensionCounts[entry.type]++] = extension;
        }
    }
    // The resource classes install their create operations here as they are added to the engine.
    SetCreateFunction(Resource::kSound, &SNDSound::Create);
    SetCreateFunction(Resource::kMusic, &SNDMusic::Create);
    SetCreateFunction(Resource::kSoundBank, &SoundBank::Create);
    SetCreateFunction(Resource::kTexture, &GFXTexture::Create);
    SetCreateFunction(Resource::kTextureClip, &GFXTextureClip::Create);
    SetCreateFunction(Resource::kTextureCube, &GFXTextureCube::Create);
    SetCreateFunction(Resource::kFont, &GFXFont::Create);
    SetCreateFunction(Resource::kPixelMap, &GFXPixelMap::Create);
    SetCreateFunction(Resource::kHUDCursor, &HUDCursor::Create);
    SetCreateFunction(Resource::kHUDTemplate, &HUDTemplate::Create);
    SetCreateFunction(Resource::kMesh, &GFXMesh::Create);
    SetCreateFunction(Resource::kSkeleton, &GFXSkeleton::Create);
    SetCreateFunction(Resource::kMaterial, &GFXMaterial::Create);
    SetCreateFunction(Resource::kRenderMap, &GFXRenderMap::Create);
    SetCreateFunction(Resource::kMovie, &MOVMovie::Create);
    SetCreateFunction(Resource::kParticleSystem, &GFXParticleSystem::Create);
    SetCreateFunction(Resource::kPolygonTrail, &GFXPolygonTrail::Create);
    SetCreateFunction(Resource::kHeightMap, &TerrainHeightMap::Create);
}

ResourceFactory::~ResourceFactory() = default;

// A type needs a row in kTypeTable before it can have a create function; otherwise the call does
// nothing and logs nothing. A second call for the same type replaces the first function.
void ResourceFactory::SetCreateFunction(uint32_t type, CreateFunction create) {
    if (IsKnownType(type) && m_typeExtensionCounts[type] != 0) m_createFunctions[type] = create;
}

bool ResourceFactory::CheckName(const String& name) {
    // A name may begin with '.' (".Logo"), but carries no extension of its own.
    const uint32_t dot = name.Find(".");
    // Only a dot at position 0 is let through. "Title.tga" has its dot at 5 and is refused, and so
    // is "v1.2/Title" with its dot at 2, because the folder part is tested too.
    if (name.IsEmpty() || (dot != String::kNotFound && dot > 0) || !FileUtils::StaysInsideFolder(name)) {
        Log::Error(3, "Bad resource file name");
        return false;
    }
    return true;
}

// The create function delivers the object through its reference argument and reports success
// separately, so a false answer resets the pointer. An unknown type, a type without a function and
// a refused creation all end in null with the same log line. The caller owns the single reference
// of a new resource.
Resource* ResourceFactory::CreateResource(uint32_t type) {
    Resource* resource = nullptr;
    if (IsKnownType(type) && m_createFunctions[type] && !m_createFunctions[type](resource)) resource = nullptr;
    if (!resource) Log::Error(0, "Cannot allocate memory for a resource");
    return resource;
}

Resource* ResourceFactory::CreateNamedResource(uint32_t type, const String& name, bool registerIt) {
    if (!CheckName(name)) return nullptr;
    Resource* resource = CreateResource(type);
    if (!resource) return nullptr;
    resource->m_name = name;
    // The flag is set before anything can fail, so releasing the resource at any later moment
    // sends its destructor to RemoveNamedResource and not to the temporary list.
    resource->SetFlags(Resource::kNamed);
    // The type is a valid index here, since CreateResource gives an object only for a known one.
    // The table takes no reference, so being registered does not keep a resource alive.
    if (registerIt) m_namedResources[type].Add(resource->m_name, resource);
    return resource;
}

Resource* ResourceFactory::LoadResource(uint32_t type, const String& name) {
    if (type == Resource::kTypeNone) {
        Log::Error(3, "Could not load resource : unknown file extension");
        return nullptr;
    }
    // Registration is held back until Load has succeeded, so FindResource cannot hand out a
    // resource that is half loaded or failed.
    Resource* resource = CreateNamedResource(type, name, false);
    if (!resource) return nullptr;
    if (!resource->Load()) {
        // This drops the only reference the factory made, and the destructor then runs
        // RemoveNamedResource. The removed hook can therefore be called for a resource that the
        // loaded hook was never told about.
        resource->Release();
        return nullptr;
    }
    resource->SetFlags(Resource::kLoaded);
    m_namedResources[type].Add(resource->m_name, resource);
    // Called after registration, so the hook can already find the resource by its name.
    if (m_resourceLoadedHook) m_resourceLoadedHook(type, name, m_resourceLoadedHookUserData);
    return resource;
}

// A non-null answer carries one reference that the caller must release, whether the resource was
// found or loaded. The first call for a name loads it with a count of 1, a second call finds it
// and raises the count to 2, and two releases then destroy it.
Resource* ResourceFactory::GetResource(uint32_t type, const String& name) {
    if (!CheckName(name)) return nullptr;
    if (Resource* found = FindResource(type, name)) {
        found->AddRef();
        return found;
    }
    if (Resource* loaded = LoadResource(type, name)) return loaded;
    Log::ErrorF(3, "Cannot load Resource '%s'", name.GetBuffer());
    return nullptr;
}

// The pointer is only borrowed: no reference is added, so a caller that keeps it must call AddRef,
// as GetResource does.
Resource* ResourceFactory::FindResource(uint32_t type, const String& name) {
    if (type >= Resource::kTypeCount) return nullptr;
    if (Resource** named = m_namedResources[type].Get(name)) return *named;
    // Temporaries are all named alike; only those of the requested type can answer.
    const Array<Resource*, 0>& temporaries = m_temporaryResources[type];
    for (uint32_t i = 0; i < temporaries.GetCount(); ++i) {
        if (temporaries[i]->GetName() == name) return temporaries[i];
    }
    return nullptr;
}

// The kNamed flag stays clear, which is what later sends the destructor to
// RemoveTemporaryResource. The list takes no reference, so the caller's is the only one.
Resource* ResourceFactory::CreateTemporaryResource(uint32_t type) {
    Resource* resource = CreateResource(type);
    if (!resource) return nullptr;
    resource->m_name = kTemporaryName;
    if (m_temporaryResources[type].Add(resource) == Array<Resource*, 0>::kInvalidIndex) {
        // Not listed, it could never be found; give it back rather than hand out a stray.
        resource->Release();
        return nullptr;
    }
    return resource;
}

Resource* ResourceFactory::CopyResource(uint32_t type, const String& sourceName, const String& destinationName) {
    if (sourceName == destinationName) return nullptr;
    // An AI model is first asked to copy itself. If it cannot be loaded or CopyAs answers false,
    // the plain file copy below is tried instead.
    if (type == Resource::kAIModel) {
        if (Resource* source = GetResource(type, sourceName)) {
            const bool copied = source->CopyAs(destinationName);
            source->Release();
            if (copied) return GetResource(type, destinationName);
        }
    }
    // The copy below works on raw paths and does not pass through CheckName, so both names are
    // tested here before a path is built from them.
    if (!FileUtils::StaysInsideFolder(sourceName) || !FileUtils::StaysInsideFolder(destinationName)) {
        Log::Error(3, "Bad resource file name");
        return nullptr;
    }
    const String empty;
    // A null extension selects the type's first one, so copying texture "A" to "B" copies
    // Textures/A.tga and leaves files with the other texture extensions alone.
    const String sourcePath = BuildResourcePath(type, empty, sourceName, nullptr);
    const String destinationPath = BuildResourcePath(type, empty, destinationName, nullptr);
    if (!FileUtils::CopyFile(sourcePath, destinationPath)) return nullptr;
    return GetResource(type, destinationName);
}

void ResourceFactory::AddPendingResource(Resource* resource) {
    if (!resource) return;
    uint32_t index;
    // A resource is listed once however often it is added, which keeps its one AddRef here matched
    // by the one Release in UpdatePendingResources.
    if (m_pendingResources.Search(resource, index)) return;
    if (m_pendingResources.Add(resource) != Array<Resource*, 0>::kInvalidIndex) resource->AddRef();
}

uint32_t ResourceFactory::UpdatePendingResources() {
    uint32_t i = 0;
    // The index advances only past entries that stay. With A, B, C listed and B finished, A is
    // kept at 0, B is removed from 1, C moves into slot 1 and is examined next, and the answer is
    // 2.
    while (i < m_pendingResources.GetCount()) {
        Resource* resource = m_pendingResources[i];
        if (!resource->FinishDeferredLoad()) {
            ++i;
            continue;
        }
        uint32_t index;
        // The position is looked up again because FinishDeferredLoad is virtual and may run code
        // that changes the list, after which i need not point at this resource.
        if (m_pendingResources.Search(resource, index)) m_pendingResources.RemoveAt(index, 1);
        // Releasing comes after the removal because this may be the last reference, and the list
        // must not keep a pointer to a destroyed resource.
        resource->Release();
    }
    return m_pendingResources.GetCount();
}

// This only passes on the request: the entries and their references stay. UpdatePendingResources
// must still be called until it answers 0 for the list to empty.
void ResourceFactory::AbandonPendingResources() {
    for (uint32_t i = 0; i < m_pendingResources.GetCount(); ++i) m_pendingResources[i]->AbandonDeferredLoad();
}

void ResourceFactory::RemoveNamedResource(Resource* resource) {
    const uint32_t type = resource->GetType();
    if (type >= Resource::kTypeCount) return;
    // Only the resource registered under the name leaves: a failed or duplicate load of the same name must
    // not unregister the one that is in use.
    StringHashTable<Resource*, 0>& table = m_namedResources[type];
    uint32_t index;
    if (table.SearchIndex(resource->GetName(), index) && table.GetAt(index) == resource) table.RemoveAt(index);
    // The entry has left the table by now, so a lookup from the hook does not find the dying
    // resource. The name belongs to that resource, so a hook that needs it later must copy it.
    if (m_resourceRemovedHook) m_resourceRemovedHook(type, resource->GetName(), m_resourceRemovedHookUserData);
}

void ResourceFactory::RemoveTemporaryResource(Resource* resource) {
    const uint32_t type = resource->GetType();
    if (type >= Resource::kTypeCount) return;
    uint32_t index;
    // The search is by pointer because temporaries share one name and could not be told apart by
    // it.
    if (m_temporaryResources[type].Search(resource, index)) m_temporaryResources[type].RemoveAt(index, 1);
}

uint32_t ResourceFactory::GetTypeFromExtension(const String& extension) const {
    if (extension.GetLength() != 3) {
        Log::ErrorF(3, "Invalid file extension ( '%s' )", extension.GetBuffer());
        return Resource::kTypeNone;
    }
    // The scan starts at 1 because 0 is kTypeNone, the failure answer. "dds" matches slot 2 of
    // type 1 and gives kTexture; an extension that matches nothing gives kTypeNone, which
    // LoadResource refuses.
    for (uint32_t type = 1; type < Resource::kTypeCount; ++type) {
        for (uint32_t i = 0; i < m_typeExtensionCounts[type]; ++i) {
            if (m_typeExtensions[type][i] == extension) return type;
        }
    }
    return Resource::kTypeNone;
}

void ResourceFactory::Dump() const {
    const char rule[] = "==========================";
    Log::Message(0, rule);
    Log::Message(0, "Dumping Resource Factory :");
    Log::Message(0, rule);
    Log::Message(0, rule);
}

// The fallback is a member, not a local, so the returned reference stays valid. For an unknown
// type BuildResourcePath thus still gives a complete path, through "Resources/Unknown/".
const String& ResourceFactory::GetTypeFolder(uint32_t type) const {
    if (IsKnownType(type)) return m_typeFolders[type];
    Log::Error(0, "Unknown resource type");
    return m_unknownFolder;
}

const String& ResourceFactory::GetTypeExtension(uint32_t type) const {
    if (IsKnownType(type)) return m_typeExtensions[type][0];
    Log::Error(0, "Unknown resource type");
    return m_unknownExtension;
}

// The parts are joined without adding separators, so the base path and a non-empty folderPrefix
// must bring their own trailing slash. "menus/" and "Title" for a texture give the base path
// followed by "menus/Resources/Textures/Title.tga". An explicit extension such as "edf" is given
// without its dot.
String ResourceFactory::BuildResourcePath(uint32_t type, const String& folderPrefix, const String& file,
                                          const char* extension) const {
    String path = Kernel::GetInstance()->GetBasePath();
    path += folderPrefix;
    path += m_rootFolder;
    path += GetTypeFolder(type);
    path += file;
    path += '.';
    if (extension) path += extension;
    else path += GetTypeExtension(type);
    return path;
}

// There is one slot, so a new hook replaces the previous one, and null switches the call off. The
// pointer in userData is kept as given and must stay valid while the hook is set.
void ResourceFactory::SetResourceLoadedHook(ResourceHook hook, void* userData) {
    m_resourceLoadedHook = hook;
    m_resourceLoadedHookUserData = userData;
}

// This hook is called from the destructors of named resources, so userData must outlive the last
// of them, or the hook must be set to null first.
void ResourceFactory::SetResourceRemovedHook(ResourceHook hook, void* userData) {
    m_resourceRemovedHook = hook;
    m_resourceRemovedHookUserData = userData;
}

}  // namespace EngineCore
