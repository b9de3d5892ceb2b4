#pragma once
// The one place where resources are made, found and tracked; the kernel owns exactly one. GetResource
// answers the resource already in memory or loads it from its file; CreateTemporaryResource makes a
// procedural one. The factory holds no reference on what it registers: a resource lives while its holders
// keep references, and its destructor unregisters it (so the next GetResource of a released name loads the
// file again). Only the pending list, of loads that finish in the background, holds references.
//
// The factory also holds the per-type folders and extensions from which resources build their paths, and
// maps extensions to types. Every per-type table has 25 entries, indexed by the type number; entry 0 and
// the entries of types 6 and 7 stay empty. Everything runs on the engine thread; nothing locks.

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/StringHashTable.h"
#include "EngineCore/LowLevel/Resource/Resource.h"

#include <cstdint>

namespace EngineCore {

class ResourceFactory {
public:
    /// A class's create operation: allocates and constructs an empty resource, stores it or null in out
    /// (logging its own out-of-memory message) and answers whether it made one.
    using CreateFunction = bool (*)(Resource*& out);
    /// Told (type, name, user data) after a successful load / when a named resource is destroyed.
    using ResourceHook = void (*)(uint32_t type, const String& name, void* userData);

    /// Most extensions a type has.
    static constexpr uint32_t kMaxExtensions = 8;

    /// Empty tables and lists; the root, type folders, extensions and unknown entries filled in.
    ResourceFactory();
    /// Frees the tables and lists; releases and destroys no resource.
    ~ResourceFactory();
    ResourceFactory(const ResourceFactory&) = delete;
    ResourceFactory& operator=(const ResourceFactory&) = delete;

    /// Installs the create operation of a type (1 to 24, not 6 or 7); null removes it.
    void SetCreateFunction(uint32_t type, CreateFunction create);

    /// A new empty resource of the type, or null ("Cannot allocate memory for a resource").
    Resource* CreateResource(uint32_t type);
    /// A new resource under name with the Named flag, registered when registerIt; null for a bad name.
    Resource* CreateNamedResource(uint32_t type, const String& name, bool registerIt);
    /// Creates, loads and registers the resource; the caller owns its single reference. Null on failure.
    Resource* LoadResource(uint32_t type, const String& name);
    /// The resource of that type and name, found or loaded, with one reference for the caller; null on failure.
    Resource* GetResource(uint32_t type, const String& name);
    /// The registered or temporary resource of that type and name, or null; adds no reference.
    Resource* FindResource(uint32_t type, const String& name);
    /// A new resource named "Temporary resource" whose one reference belongs to the caller, or null.
    Resource* CreateTemporaryResource(uint32_t type);
    /// The resource under destinationName, copied from sourceName, with one reference; null when it cannot.
    Resource* CopyResource(uint32_t type, const String& sourceName, const String& destinationName);

    /// Tracks a load that finishes later (once per resource), holding a reference until it finishes.
    void AddPendingResource(Resource* resource);
    /// Polls every pending resource, releasing those that finished (the others keep their order); answers
    /// how many are left.
    uint32_t UpdatePendingResources();
    /// Asks every pending resource's background load to end soon (Resource::AbandonDeferredLoad).
    void AbandonPendingResources();
    uint32_t GetPendingResourceCount() const { return m_pendingResources.GetCount(); }
    /// Temporary resources of a type alive now.
    uint32_t GetTemporaryResourceCount(uint32_t type) const {
        return IsKnownType(type) ? m_temporaryResources[type].GetCount() : 0;
    }

    /// Called by ~Resource: takes a named resource out of its type's table / a temporary out of its list.
    void RemoveNamedResource(Resource* resource);
    void RemoveTemporaryResource(Resource* resource);

    /// The type of a three-letter extension (case-sensitive), 0 when unknown.
    uint32_t GetTypeFromExtension(const String& extension) const;
    /// The shutdown banner.
    void Dump() const;

    /// "Resources/".
    const String& GetRootFolder() const { return m_rootFolder; }
    /// The type's folder ("Textures/", ...); "Unknown/" for a type outside 1..24, logging "Unknown resource type".
    const String& GetTypeFolder(uint32_t type) const;
    /// The type's first extension ("tga", ...); "xxx" for a type outside 1..24, logging as above.
    const String& GetTypeExtension(uint32_t type) const;
    /// base path + folderPrefix + "Resources/" + type folder + file + "." + extension (the type's first
    /// extension when null).
    String BuildResourcePath(uint32_t type, const String& folderPrefix, const String& file,
                             const char* extension) const;

    /// The hook slots; nothing in the engine fills them.
    void SetResourceLoadedHook(ResourceHook hook, void* userData);
    void SetResourceRemovedHook(ResourceHook hook, void* userData);

    /// The name check of GetResource: refuses (logging "Bad resource file name") an empty name, a '.' after
    /// the first character, and a name that would leave the data folder.
    static bool CheckName(const String& name);

private:
    static bool IsKnownType(uint32_t type) { return type >= 1 && type < Resource::kTypeCount; }

    Array<Resource*, 0> m_temporaryResources[Resource::kTypeCount];
    StringHashTable<Resource*, 0> m_namedResources[Resource::kTypeCount];
    Array<Resource*, 0> m_pendingResources;
    String m_rootFolder;
    String m_typeFolders[Resource::kTypeCount];
    uint32_t m_typeExtensionCounts[Resource::kTypeCount] = {};
    String m_typeExtensions[Resource::kTypeCount][kMaxExtensions];
    String m_unknownFolder;
    String m_unknownExtension;
    CreateFunction m_createFunctions[Resource::kTypeCount] = {};
    ResourceHook m_resourceLoadedHook = nullptr;
    void* m_resourceLoadedHookUserData = nullptr;
    ResourceHook m_resourceRemovedHook = nullptr;
    void* m_resourceRemovedHookUserData = nullptr;
};

}  // namespace EngineCore
