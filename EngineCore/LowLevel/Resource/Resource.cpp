/*
 * Carries a resource from its name to an open, header-checked file and back. A load runs from
 * OpenForLoad into OpenFileForLoad, which refuses empty or unsafe names, asks the factory for the
 * path and opens it; OpenForSave and OpenFileForSave mirror this and also need the savable flag.
 * Edition data follows the same naming rule with its own extension. The kernel must exist before a
 * resource is constructed, because the constructor reads the mode and the header variant from it.
 */
#include "EngineCore/LowLevel/Resource/Resource.h"

#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/FileUtils.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Resource/EditionData.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

namespace EngineCore {

namespace {

// Writers reserve their whole output up front.
constexpr uint32_t kSaveReserve = 0x100000;

// Null is an accepted answer here: the callers test it, and the destructor then simply has nothing
// to leave.
ResourceFactory* GetFactory() { return Kernel::GetInstance()->GetResourceFactory(); }

}  // namespace

Resource::Resource(Type type) : m_type(type), m_headerKind(static_cast<uint8_t>(Kernel::GetInstance()->GetHeaderKind())) {
    if (Kernel::GetInstance()->GetMode() == 0) {
        // A failed allocation puts the pointer back to null, so the resource then behaves as one
        // made outside mode 0: LoadEditionData and SaveEditionData answer false.
        if (!Memory::Alloc(m_editionData, true, __FILE__, __LINE__, MemoryTag::None)) m_editionData = nullptr;
    }
}

Resource::~Resource() {
    // The derived part is already destroyed at this point, so the factory can rely only on base
    // members such as the type and the name, which stay valid until this body ends.
    if (ResourceFactory* factory = GetFactory()) {
        if (m_flags & kNamed) factory->RemoveNamedResource(this);
        else factory->RemoveTemporaryResource(this);
    }
    Memory::Free(m_editionData, true);
}

bool Resource::SearchReferencedResources(Type, Array<ResourceRef, 0>&, bool, bool) const { return false; }

bool Resource::CopyAs(const String&) { return false; }

const char* Resource::GetHeaderMagic(uint8_t headerKind) {
    switch (headerKind) {
    case kHeaderRbP: return "RbP";
    case kHeaderRbI: return "RbI";
    default: return "RbX";
    }
}

bool Resource::HasSafeName() const {
    if (FileUtils::StaysInsideFolder(m_name)) return true;
    Log::Error(3, "Bad resource file name");
    return false;
}

bool Resource::OpenFileForLoad(File& file, uint8_t binary, const char* extension) {
    if (m_name.IsEmpty()) {
        Log::Error(3, "Trying to load a resource file with an empty name");
        return false;
    }
    ResourceFactory* factory = GetFactory();
    if (!factory || !HasSafeName()) return false;
    // A folder prefix of the name comes before "Resources/": menus/Title opens menus/Resources/Textures/Title.
    String folder, fileName;
    m_name.SplitPath(folder, fileName, false);
    // When the split leaves no file part, the whole name takes its place, so the path has a file
    // name before its extension.
    const String path = factory->BuildResourcePath(m_type, folder, fileName.IsEmpty() ? m_name : fileName, extension);
    if (!file.OpenForRead(path.GetBuffer(), binary != 0, " ", true, nullptr, m_type == kMovie)) {
        Log::ErrorF(3, "Cannot open resource file '%s' for load", path.GetBuffer());
        return false;
    }
    // An empty file is no resource; a file still arriving (a movie streamed from the cache before its first
    // bytes) is, and its reader waits for its data.
    if (file.GetBuffer().GetDataSize() == 0 && !file.IsStreaming()) {
        file.Close();
        return false;
    }
    return true;
}

bool Resource::OpenFileForSave(File& file, uint8_t binary) {
    if (m_name.IsEmpty()) {
        Log::Error(3, "Trying to save a resource with no file name");
        return false;
    }
    if (!(m_flags & kSavable)) {
        Log::Error(3, "Trying to save a resource that cannot be saved");
        return false;
    }
    ResourceFactory* factory = GetFactory();
    if (!factory || !HasSafeName()) return false;
    // Started before the path is built and then handed to OpenForWrite, so the span it covers
    // includes the building of the path string.
    const Memory::RefusalWatch naming;
    const String path = factory->BuildResourcePath(m_type, String(), m_name, nullptr);
    return file.OpenForWrite(path.GetBuffer(), binary != 0, kSaveReserve, &naming);
}

bool Resource::LoadIndexedResources(File& file, uint8_t version, Type kind, const char* countError,
                                    IndexedResourceSink sink) {
    uint32_t count = 0;
    file >> count;
    // Every entry takes at least its name's length word (and its index from version 2 on).
    const uint32_t entrySize = version >= 2 ? 8 : 4;
    // The comparison keeps the unsigned subtraction from wrapping when the cursor is at or past
    // the end; left is then 0 and only a count of 0 passes.
    const uint32_t left = file.GetFileSize() > file.GetCursor() ? file.GetFileSize() - file.GetCursor() : 0;
    // Dividing avoids an overflow that multiplying would allow: 0x20000000 entries of 8 bytes
    // would wrap to 0 in 32 bits. With 100 bytes left in version 2, 100 / 8 gives 12, so a count
    // of 13 is refused.
    if (file.HasFailed() || count > left / entrySize) {
        Log::ErrorF(3, countError, GetName().GetBuffer(), count);
        return false;
    }
    ResourceFactory* factory = Kernel::GetInstance()->GetResourceFactory();
    const String& pack = Kernel::GetInstance()->GetCurrentPack();
    for (uint32_t i = 0; i < count && !file.HasFailed(); ++i) {
        uint32_t index = i;
        if (version >= 2) file >> index;
        String name;
        file >> name;
        // The index and the name are both consumed before an entry can be skipped, so the next one
        // starts at the right byte. A skipped entry gets no sink call, which leaves a gap at its
        // index.
        if (file.HasFailed() || name.IsEmpty() || !factory) continue;
        Resource* resource = factory->GetResource(kind, pack + name);
        if (!resource) continue;
        sink(this, index, resource);
        resource->Release();
    }
    return true;
}

bool Resource::OpenForLoad(File& file, uint8_t& version, uint8_t currentVersion) {
    if (!OpenFileForLoad(file, 1, nullptr)) return false;
    String magic;
    file >> magic;
    uint8_t kind = 0;
    if (magic.GetLength() == 3) {
        if (magic == "RbX") kind = kHeaderRbX;
        else if (magic == "RbI") kind = kHeaderRbI;
        else if (magic == "RbP") kind = kHeaderRbP;
    }
    // No variant has the number 0, so it can stand for an unknown magic. m_headerKind is assigned
    // only after this test, and a refused file leaves the earlier variant in place.
    if (kind == 0) {
        Log::ErrorF(3, "Trying to load resource file '%s' with a bad magic number", m_name.GetBuffer());
        return false;
    }
    m_headerKind = kind;
    unsigned char stored = 0;
    file >> stored;
    version = stored;
    if (version > currentVersion) {
        Log::ErrorF(3, "Trying to load file '%s' which has been saved in a more recent format...", m_name.GetBuffer());
    }
    return true;
}

bool Resource::OpenForSave(File& file, uint8_t version) {
    if (!OpenFileForSave(file, 1)) return false;
    file << String(GetHeaderMagic(m_headerKind));
    file << static_cast<unsigned char>(version);
    return true;
}

bool Resource::LoadEditionData() {
    ResourceFactory* factory = GetFactory();
    if (!m_editionData || !factory || !HasSafeName()) return false;
    return m_editionData->Load(factory->BuildResourcePath(m_type, String(), m_name, "edf"));
}

bool Resource::SaveEditionData() {
    ResourceFactory* factory = GetFactory();
    if (!m_editionData || !factory || !HasSafeName()) return false;
    const String path = factory->BuildResourcePath(m_type, String(), m_name, "edf");
    // An empty set must leave no file behind, or the next LoadEditionData would bring back entries
    // that were removed. Having nothing to delete also counts as success.
    if (m_editionData->GetEntryCount() != 0) return m_editionData->Save(path);
    if (FileUtils::FileExists(path)) FileUtils::DeleteFile(path);
    return true;
}

}  // namespace EngineCore
