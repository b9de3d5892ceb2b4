#pragma once
// Base of every object a game loads by name from a resource file (textures, meshes, AI models, sounds, HUD
// templates, ...): the type number, the name, the state flags, the edition data of edition mode, the header
// variant, and the rule that turns a name into a file path. Resources are made, registered, found and
// released through the ResourceFactory; a resource is shared by reference (AddRef / Release) and its
// destructor takes it out of the factory's table or list.
//
// Most resource files begin with the common header: the String "RbX", "RbI" or "RbP" (a u32 count 3, then
// the letters) and a version byte. OpenForLoad and OpenForSave read and write it; the variant read is kept,
// so a resource saves again with the magic it was loaded with.

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/RefCounter.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Resource/ResourceRef.h"

#include <cstdint>

namespace EngineCore {

class EditionData;
class File;

class Resource : public RefCounter {
public:
    /// Resource type numbers. 6 and 7 name no class; kAnyType stands for every type in reference searches.
    enum Type : uint32_t {
        kTypeNone = 0,
        kTexture = 1,
        kMesh = 2,
        kMaterial = 3,
        kFont = 4,
        kScript = 5,
        kAIModel = 8,
        kAnimClip = 9,
        kAnimBank = 10,
        kSkeleton = 11,
        kSound = 12,
        kMusic = 13,
        kParticleSystem = 14,
        kHUDCursor = 15,
        kMovie = 16,
        kTextureClip = 17,
        kSoundBank = 18,
        kHUDTemplate = 19,
        kPolygonTrail = 20,
        kTextureCube = 21,
        kRenderMap = 22,
        kHeightMap = 23,
        kPixelMap = 24,
        kTypeCount = 25,  ///< size of every per-type table (entries 0 to 24)
        kAnyType = 0x7FFFFFFF
    };

    /// State flags.
    static constexpr uint32_t kLoaded = 0x01;    ///< the factory loaded it from its file
    static constexpr uint32_t kSavable = 0x02;   ///< the resource may write its file
    static constexpr uint32_t kModified = 0x04;  ///< changed since it was last loaded or saved
    static constexpr uint32_t kNamed = 0x08;     ///< created by the factory under a name

    /// Header variants (the magic of the common header).
    static constexpr uint8_t kHeaderRbP = 1;
    static constexpr uint8_t kHeaderRbI = 2;
    static constexpr uint8_t kHeaderRbX = 3;

    /// Reference count 1, no name, no flags; edition data only in kernel mode 0; the kernel's header variant.
    explicit Resource(Type type);
    /// Leaves the factory's table (named) or list (temporary), then frees the edition data and the name.
    ~Resource() override;

    Resource(const Resource&) = delete;
    Resource& operator=(const Resource&) = delete;

    /// Whether the resource changed since it was last loaded or saved.
    virtual bool IsModified() const { return (m_flags & kModified) != 0; }
    /// Appends a reference for each resource this one refers to whose type matches filter (kAnyType: all),
    /// only the modified ones when onlyModified; true when it added one. The base refers to nothing.
    virtual bool SearchReferencedResources(Type filter, Array<ResourceRef, 0>& references, bool onlyModified,
                                           bool recursiveFlag) const;
    /// Bytes held in graphics memory.
    virtual uint32_t GetDeviceMemorySize() const { return 0; }
    /// Bytes held in main memory.
    virtual uint32_t GetSystemMemorySize() const { return 32; }
    /// Reads the resource's file (the name is set); true on success.
    virtual bool Load() = 0;
    /// Writes the resource's file; true on success.
    [[nodiscard]] virtual bool Save() = 0;
    /// For a load that finishes in the background: false while the data is still being prepared, then
    /// completes the load and answers true.
    virtual bool FinishDeferredLoad() { return true; }
    /// For a load that finishes in the background: asks it to end soon, as a failed one (the run ends).
    virtual void AbandonDeferredLoad() {}
    /// Copies the resource's files under newName; only classes that can copy themselves answer true.
    [[nodiscard]] virtual bool CopyAs(const String& newName);

    Type GetType() const { return m_type; }
    const String& GetName() const { return m_name; }
    uint32_t GetFlags() const { return m_flags; }
    bool HasFlags(uint32_t flags) const { return (m_flags & flags) == flags; }
    void SetFlags(uint32_t flags) { m_flags |= flags; }
    void ClearFlags(uint32_t flags) { m_flags &= ~flags; }
    uint8_t GetHeaderKind() const { return m_headerKind; }
    /// The edition data (kernel mode 0 only), or null.
    EditionData* GetEditionData() const { return m_editionData; }

    /// Opens the resource's file for reading: base path + the name's folder part + "Resources/" + type folder
    /// + file part + "." + extension (the type's first extension when null). An empty file fails silently.
    bool OpenFileForLoad(File& file, uint8_t binary, const char* extension);
    /// Opens the resource's file for writing: base path + "Resources/" + type folder + name + "." + first
    /// extension. Fails for a resource that is not savable.
    [[nodiscard]] bool OpenFileForSave(File& file, uint8_t binary);
    /// Opens the file for reading and checks the common header; version receives the stored version byte.
    /// A newer version than currentVersion is logged and the load goes on.
    bool OpenForLoad(File& file, uint8_t& version, uint8_t currentVersion);
    /// Opens the file for writing and writes the common header with this resource's variant and version.
    [[nodiscard]] bool OpenForSave(File& file, uint8_t version);
    /// Reads / writes the ".edf" edition file beside the resource; false without edition data. Saving an
    /// empty set deletes the file instead.
    bool LoadEditionData();
    [[nodiscard]] bool SaveEditionData();

    /// The magic of a header variant: 1 "RbP", 2 "RbI", anything else "RbX".
    static const char* GetHeaderMagic(uint8_t headerKind);

protected:
    /// Names a resource made outside the factory (never one that is registered under its name).
    void SetName(const String& name) { m_name = name; }

    /// Receives each resource of an indexed list; the list's reference is released after the call.
    using IndexedResourceSink = void (*)(Resource* owner, uint32_t index, Resource* resource);
    /// Reads the indexed list of a bank file after its header: a u32 count, then per entry (from version 2
    /// on) its u32 index and the resource name, loaded from the current pack. A count the file cannot hold
    /// is logged with countError ("%s" the bank's name, "%u" the count) and answers false.
    bool LoadIndexedResources(File& file, uint8_t version, Type kind, const char* countError,
                              IndexedResourceSink sink);

private:
    friend class ResourceFactory;

    // Whether the name stays inside the data folder (FileUtils::StaysInsideFolder), logging "Bad resource file name" when it is not.
    bool HasSafeName() const;

    Type m_type;
    String m_name;
    uint32_t m_flags = 0;
    EditionData* m_editionData = nullptr;
    uint8_t m_headerKind;
};

}  // namespace EngineCore
