/*
 * Stores, loads and copies an object's editor data as two nested blocks, each led by its own
 * version byte. Load reads only the fields that the stored version has, in the order Save wrote
 * them. The permissions and the layer index are copied between objects but not stored.
 */
#include "EngineCore/EditionLevel/Object/ObjectEditionData.h"

#include "EngineCore/LowLevel/Core/File.h"

namespace EngineCore {

ObjectEditionData::ObjectEditionData() : name("Unknown") { extra.Clear(); }

ObjectEditionData::~ObjectEditionData() { extra.Free(); }

bool ObjectEditionData::Save(File& file) const {
    file << kVersion << flags << name;
    return extra.Save(file);
}

bool ObjectEditionData::Load(File& file) {
    uint8_t version = 0;
    file >> version >> flags;
    // Version 1 ends after the flags, version 2 adds the name and version 3 the extra block.
    if (version >= 2) file >> name;
    if (version >= 3) extra.Load(file);
    return true;
}

bool ObjectEditionData::Copy(const ObjectEditionData& other) {
    if (&other == this) return true;
    permissions = other.permissions;
    // The three low flags stay behind: 0x9 arrives as 0x8.
    flags = other.flags & ~(kFlagSelected | kFlagState2 | kFlagState4);
    layerIndex = other.layerIndex;
    name = other.name;
    return extra.Copy(other.extra);
}

void ObjectEditionData::Extra::Clear() {
    value = 0;
    // Empties the list with false, where Free passes true.
    entries.RemoveAll(false);
    first = 0;
    second = 0;
}

// The list is stored with a one-byte count: only its first 255 entries are written.
bool ObjectEditionData::Extra::Save(File& file) const {
    const uint32_t count = entries.GetCount() < 255 ? entries.GetCount() : 255;
    file << kVersion << static_cast<uint8_t>(count);
    for (uint32_t i = 0; i < count; ++i) file << entries[i];
    file << value << first << second;
    return true;
}

bool ObjectEditionData::Extra::Load(File& file) {
    uint8_t version = 0;
    file >> version;
    if (version >= 2) {
        uint8_t count = 0;
        file >> count;
        // Stops at a failed read, so a cut-off file does not add the whole count.
        for (uint32_t i = 0; i < count && !file.HasFailed(); ++i) {
            uint16_t entry = 0;
            file >> entry;
            entries.Add(entry);
        }
    }
    if (version >= 3) file >> value >> first >> second;
    return true;
}

bool ObjectEditionData::Extra::Copy(const Extra& other) {
    entries.RemoveAll(false);
    for (uint32_t i = 0; i < other.entries.GetCount(); ++i) entries.Add(other.entries[i]);
    value = other.value;
    first = other.first;
    second = other.second;
    return true;
}

}  // namespace EngineCore
