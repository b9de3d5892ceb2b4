/*
 * Loads, saves and edits a material whose four map slots are plain Resource pointers, so the kind
 * bits in Flags act as the type tag that makes the casts in the getters valid. The map setters all
 * go through SetMap, which changes pointer, reference count and kind bits together. Load and Save
 * both walk kMapNames, and the names in a file carry no tag of their own: the stored Flags decide
 * which are there. Load therefore reads Flags first, fills the slots through the table and then
 * reads the modifier records, choosing steps by file version; Save writes one layout, that of
 * kVersion.
 */
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"

#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderMap.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/GFXTextureClip.h"
#include "EngineCore/LowLevel/Movie/MOVMovie.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

namespace EngineCore {

namespace {

constexpr int kCategoryLoadSave = 3;

// Material colours are stored as the bytes red, green, blue, alpha.
GFXColor ReadColor(File& file) {
    GFXColor color;
    file.ReadColorRGBA(color);
    return color;
}

void WriteColor(File& file, GFXColor color) { file.WriteColorRGBA(color); }

// Versions 1 to 11 keep opacity and specular power as floats from 0 to 1.
uint8_t UnitToByte(float v) {
    // Written as a negated test so that NaN, which fails every comparison, also becomes 0 and does
    // not reach the cast.
    if (!(v > 0.0f)) return 0;
    if (v >= 1.0f) return 255;
    // The cast drops the fraction: 0.5 gives 127.5 and is kept as 127.
    return static_cast<uint8_t>(v * 255.0f);
}

// Null passes through, so callers can hand over a slot pointer without testing it.
GFXTexture* FirstFrame(const GFXTextureClip* clip) { return clip ? clip->GetTexture(0) : nullptr; }

// The map names of the file, in their order: the flag that says a name is there, the flags of the same
// slot that say another of its names is there instead, the kind the name is looked up as, and the setter.
struct MapName {
    uint32_t present;
    uint32_t instead;
    uint32_t type;
    void (*set)(GFXMaterial&, Resource*);
};

// The lambda captures nothing and so converts to the plain function pointer in MapName::set. It
// casts the Resource back to the class its setter takes, so the type and the Class of one row must
// name the same kind.
#define MAP_SETTER(setter, Class) [](GFXMaterial& m, Resource* r) { m.setter(static_cast<Class*>(r)); }
// Row order is part of the file format: Load reads names and Save writes them in this order. A row
// that is added or moved must be matched in the slots array of Save and in kFirstPerPixelName.
const MapName kMapNames[] = {
    {GFXMaterial::kFlagEffectMap0Texture,
     GFXMaterial::kFlagEffectMap0TextureClip | GFXMaterial::kFlagEffectMap0RenderMap | GFXMaterial::kFlagEffectMap0Movie,
     Resource::kTexture, MAP_SETTER(SetEffectMap0Texture, GFXTexture)},
    {GFXMaterial::kFlagEffectMap0TextureClip, 0, Resource::kTextureClip, MAP_SETTER(SetEffectMap0TextureClip, GFXTextureClip)},
    {GFXMaterial::kFlagEffectMap0RenderMap, 0, Resource::kRenderMap, MAP_SETTER(SetEffectMap0RenderMap, GFXRenderMap)},
    {GFXMaterial::kFlagEffectMap0Movie, 0, Resource::kMovie, MAP_SETTER(SetEffectMap0Movie, MOVMovie)},
    {GFXMaterial::kFlagEffectMap1Texture, GFXMaterial::kFlagEffectMap1TextureClip | GFXMaterial::kFlagEffectMap1RenderMap,
     Resource::kTexture, MAP_SETTER(SetEffectMap1Texture, GFXTexture)},
    {GFXMaterial::kFlagEffectMap1TextureClip, 0, Resource::kTextureClip, MAP_SETTER(SetEffectMap1TextureClip, GFXTextureClip)},
    {GFXMaterial::kFlagEffectMap1RenderMap, 0, Resource::kRenderMap, MAP_SETTER(SetEffectMap1RenderMap, GFXRenderMap)},
    {GFXMaterial::kFlagNormalMapTexture, GFXMaterial::kFlagNormalMapTextureClip, Resource::kTexture,
     MAP_SETTER(SetNormalMapTexture, GFXTexture)},
    {GFXMaterial::kFlagNormalMapTextureClip, 0, Resource::kTextureClip, MAP_SETTER(SetNormalMapTextureClip, GFXTextureClip)},
    {GFXMaterial::kFlagSpecularMapTexture, GFXMaterial::kFlagSpecularMapTextureClip, Resource::kTexture,
     MAP_SETTER(SetSpecularMapTexture, GFXTexture)},
    {GFXMaterial::kFlagSpecularMapTextureClip, 0, Resource::kTextureClip,
     MAP_SETTER(SetSpecularMapTextureClip, GFXTextureClip)},
};
#undef MAP_SETTER
// Rows 0 to 3 belong to effect map 0 and rows 4 to 6 to effect map 1, so the normal map rows start
// at index 7.
constexpr uint32_t kFirstPerPixelName = 7;  // normal and specular map names follow the effect maps

// With flags 0x00020001 both the texture and the texture clip bit of effect map 0 are set: the
// texture row is refused by its instead mask, the clip row is accepted, and the file holds one
// name for the slot. Load and Save share this test; if they differed, names would be read into the
// wrong rows.
bool NamePresent(const MapName& entry, uint32_t flags) {
    return (flags & entry.present) != 0 && (flags & entry.instead) == 0;
}

// Each text needs exactly one %s, because Load passes it to ErrorF as the format with the map name
// as the only argument.
const char* MissingText(uint32_t type) {
    switch (type) {
    case Resource::kTextureClip: return "Could not load texture clip : '%s'";
    case Resource::kRenderMap: return "Could not load render map : '%s'";
    case Resource::kMovie: return "Could not load movie : '%s'";
    default: return "Could not load texture : '%s'";
    }
}

}  // namespace

GFXMaterial::GFXMaterial()
    : Resource(kMaterial), Flags(kFlagDepthWrite), Reserved(1), AddressingMode(0), FilteringMode(1),
      EffectMapBlendMode(1), SortPriority(127), DepthBias(0), SpecularPower(128), Opacity(255), OpacityThreshold(0),
      Emissive(0x000000FFu), Ambient(0x3F3F3FFFu), Diffuse(0x7F7F7FFFu), Specular(0x000000FFu),
      ProgramColor(0x00000000u), EffectMap1Intensity(1.0f), ReservedFloat1(1.0f), ReservedFloat2(1.0f),
      ReservedFloat3(1.0f), ReservedFloat4(1.0f), ReservedByte(0) {
    // SetFlags acts on the resource's own state flags, which are separate from the Flags member
    // that holds the drawing bits and goes into the file.
    SetFlags(kSavable);
}

GFXMaterial::~GFXMaterial() {
    // A null texture empties a slot whatever kind it holds, since SetMap releases the object and
    // clears all kind bits of the slot.
    SetEffectMap0Texture(nullptr);
    SetEffectMap1Texture(nullptr);
    SetNormalMapTexture(nullptr);
    SetSpecularMapTexture(nullptr);
    if (m_effectMap0Modifier) Memory::Free(m_effectMap0Modifier, true);
    if (m_effectMap1Modifier) Memory::Free(m_effectMap1Modifier, true);
    Flags &= ~(kFlagEffectMap0Modifier | kFlagEffectMap1Modifier);
}

bool GFXMaterial::Create(Resource*& out) {
    GFXMaterial* material = nullptr;
    if (!Memory::Alloc(material, true, __FILE__, __LINE__, MemoryTag::None)) {
        Log::Warning(0, "Not enougth memory to allocate material");
        out = nullptr;
        return false;
    }
    out = material;
    return true;
}

// kinds is the mask of all kind bits of the slot, kind the single bit of the new object. The slot
// takes a reference of its own, so a caller that holds one must still release it, as Load does. A
// null object leaves the slot empty with every bit of kinds clear.
void GFXMaterial::SetMap(Resource*& slot, uint32_t kinds, uint32_t kind, Resource* object) {
    if (slot && (Flags & kinds & ~kind) != 0) {
        // The slot holds an object of another kind.
        slot->Release();
        slot = nullptr;
    }
    // Setting the object already held under the same kind changes nothing. Without this return the
    // Release below could drop the last reference and destroy the object before AddRef is reached.
    if (object && slot == object && (Flags & kind)) return;
    if (slot) slot->Release();
    slot = object;
    // All kind bits of the slot are cleared before one is set, so at most one remains; the getters
    // pick their cast by it.
    Flags &= ~kinds;
    if (object) {
        object->AddRef();
        Flags |= kind;
    }
}

void GFXMaterial::SetEffectMap0Texture(GFXTexture* t) { SetMap(m_effectMap0, kEffectMap0Kinds, kFlagEffectMap0Texture, t); }
void GFXMaterial::SetEffectMap0TextureClip(GFXTextureClip* c) {
    SetMap(m_effectMap0, kEffectMap0Kinds, kFlagEffectMap0TextureClip, c);
}
void GFXMaterial::SetEffectMap0RenderMap(GFXRenderMap* m) {
    SetMap(m_effectMap0, kEffectMap0Kinds, kFlagEffectMap0RenderMap, m);
}
void GFXMaterial::SetEffectMap0Movie(MOVMovie* m) { SetMap(m_effectMap0, kEffectMap0Kinds, kFlagEffectMap0Movie, m); }
void GFXMaterial::SetEffectMap1Texture(GFXTexture* t) { SetMap(m_effectMap1, kEffectMap1Kinds, kFlagEffectMap1Texture, t); }
void GFXMaterial::SetEffectMap1TextureClip(GFXTextureClip* c) {
    SetMap(m_effectMap1, kEffectMap1Kinds, kFlagEffectMap1TextureClip, c);
}
void GFXMaterial::SetEffectMap1RenderMap(GFXRenderMap* m) {
    SetMap(m_effectMap1, kEffectMap1Kinds, kFlagEffectMap1RenderMap, m);
}
void GFXMaterial::SetNormalMapTexture(GFXTexture* t) { SetMap(m_normalMap, kNormalMapKinds, kFlagNormalMapTexture, t); }
void GFXMaterial::SetNormalMapTextureClip(GFXTextureClip* c) {
    SetMap(m_normalMap, kNormalMapKinds, kFlagNormalMapTextureClip, c);
}
void GFXMaterial::SetSpecularMapTexture(GFXTexture* t) {
    SetMap(m_specularMap, kSpecularMapKinds, kFlagSpecularMapTexture, t);
}
void GFXMaterial::SetSpecularMapTextureClip(GFXTextureClip* c) {
    SetMap(m_specularMap, kSpecularMapKinds, kFlagSpecularMapTextureClip, c);
}

// The texture bit must be the slot's only kind bit, which matches the file rule that any other
// kind of effect map 0 overrides it.
GFXTexture* GFXMaterial::GetEffectMap0AsTexture() const {
    return (Flags & kEffectMap0Kinds) == kFlagEffectMap0Texture ? static_cast<GFXTexture*>(m_effectMap0) : nullptr;
}
GFXTextureClip* GFXMaterial::GetEffectMap0AsTextureClip() const {
    return (Flags & kFlagEffectMap0TextureClip) ? static_cast<GFXTextureClip*>(m_effectMap0) : nullptr;
}
GFXRenderMap* GFXMaterial::GetEffectMap0AsRenderMap() const {
    return (Flags & kFlagEffectMap0RenderMap) ? static_cast<GFXRenderMap*>(m_effectMap0) : nullptr;
}
MOVMovie* GFXMaterial::GetEffectMap0AsMovie() const {
    return (Flags & kFlagEffectMap0Movie) ? static_cast<MOVMovie*>(m_effectMap0) : nullptr;
}
GFXTexture* GFXMaterial::GetEffectMap1AsTexture() const {
    return (Flags & kEffectMap1Kinds) == kFlagEffectMap1Texture ? static_cast<GFXTexture*>(m_effectMap1) : nullptr;
}
GFXTextureClip* GFXMaterial::GetEffectMap1AsTextureClip() const {
    return (Flags & kFlagEffectMap1TextureClip) ? static_cast<GFXTextureClip*>(m_effectMap1) : nullptr;
}
GFXRenderMap* GFXMaterial::GetEffectMap1AsRenderMap() const {
    return (Flags & kFlagEffectMap1RenderMap) ? static_cast<GFXRenderMap*>(m_effectMap1) : nullptr;
}

// Each typed getter returns null when its bit is clear, so the first one that yields an object
// decides, and the plain texture is left for last. A matching object that has no texture to give
// ends the search too.
GFXTexture* GFXMaterial::GetEffectMap0Texture() const {
    if (GFXRenderMap* map = GetEffectMap0AsRenderMap()) return map->GetTexture();
    if (GFXTextureClip* clip = GetEffectMap0AsTextureClip()) return FirstFrame(clip);
    if (MOVMovie* movie = GetEffectMap0AsMovie()) return movie->GetTexture();
    return GetEffectMap0AsTexture();
}

GFXTexture* GFXMaterial::GetEffectMap1Texture() const {
    if (GFXRenderMap* map = GetEffectMap1AsRenderMap()) return map->GetTexture();
    if (GFXTextureClip* clip = GetEffectMap1AsTextureClip()) return FirstFrame(clip);
    return GetEffectMap1AsTexture();
}

GFXTexture* GFXMaterial::GetNormalMapTexture() const {
    // The clip bit is tested first and so wins over the texture bit, as in NamePresent.
    if (Flags & kFlagNormalMapTextureClip) return FirstFrame(static_cast<GFXTextureClip*>(m_normalMap));
    return (Flags & kFlagNormalMapTexture) ? static_cast<GFXTexture*>(m_normalMap) : nullptr;
}

GFXTexture* GFXMaterial::GetSpecularMapTexture() const {
    if (Flags & kFlagSpecularMapTextureClip) return FirstFrame(static_cast<GFXTextureClip*>(m_specularMap));
    return (Flags & kFlagSpecularMapTexture) ? static_cast<GFXTexture*>(m_specularMap) : nullptr;
}

// An existing record is kept with its values and Flags is not touched. The flag is set only after
// a successful allocation, so a failure leaves Flags as it was.
bool GFXMaterial::CreateModifier(TextureMappingModifier*& modifier, uint32_t flag) {
    if (modifier) return true;
    if (!Memory::Alloc(modifier, true, __FILE__, __LINE__, MemoryTag::None)) return false;
    Flags |= flag;
    return true;
}

bool GFXMaterial::CreateEffectMap0TextureMappingModifier() {
    return CreateModifier(m_effectMap0Modifier, kFlagEffectMap0Modifier);
}

bool GFXMaterial::CreateEffectMap1TextureMappingModifier() {
    return CreateModifier(m_effectMap1Modifier, kFlagEffectMap1Modifier);
}

bool GFXMaterial::SearchReferencedResources(Type filter, Array<ResourceRef, 0>& references, bool onlyModified,
                                            bool recursiveFlag) const {
    bool added = false;
    for (Resource* object : {m_effectMap0, m_effectMap1, m_normalMap, m_specularMap}) {
        if (!object) continue;
        const Type type = object->GetType();
        if ((filter == kAnyType || filter == type) && (!onlyModified || object->IsModified())) {
            // Using |= rather than a short-circuit || keeps the calls running after something has
            // been added; otherwise later references would be skipped.
            added |= references.AddIfNotPresent(ResourceRef(static_cast<uint8_t>(type), object->GetName()));
        }
        // This test stands apart from the filter above because a clip can fail it while its
        // contents pass: an unmodified clip may hold a modified texture, or the filter may ask for
        // textures only.
        if (type == kTextureClip || type == kRenderMap || type == kMovie) {
            added |= object->SearchReferencedResources(filter, references, onlyModified, recursiveFlag);
        }
    }
    return added;
}

bool GFXMaterial::Load() {
    File file;
    uint8_t version = 0;
    // A header that cannot be read returns here, before any slot or field has been changed.
    if (!OpenForLoad(file, version, kVersion)) return false;
    // A reload starts from empty slots and no modifiers.
    SetEffectMap0Texture(nullptr);
    SetEffectMap1Texture(nullptr);
    SetNormalMapTexture(nullptr);
    SetSpecularMapTexture(nullptr);
    if (m_effectMap0Modifier) Memory::Free(m_effectMap0Modifier, true);
    if (m_effectMap1Modifier) Memory::Free(m_effectMap1Modifier, true);

    if (version <= 5) {
        uint32_t legacy = 0;
        // Files up to version 5 have a 32-bit value at this place. It is read only to move past
        // it, and blend mode 1 is used instead.
        file >> legacy;
        EffectMapBlendMode = 1;
    } else {
        file >> EffectMapBlendMode;
        // For versions 6 and 7 a stored 0 thus becomes mode 1.
        if (version <= 7) EffectMapBlendMode = static_cast<uint8_t>(EffectMapBlendMode + 1);  // stored one lower
    }
    if (version >= 14) file >> EffectMap1Intensity >> ReservedFloat1 >> ReservedFloat2 >> ReservedFloat3;
    // Up to version 18 the stored intensity counts only with blend mode 5. For other modes it is
    // still read where present, to keep the file position right, and then replaced by 1.
    if (version <= 18 && EffectMapBlendMode != 5) EffectMap1Intensity = 1.0f;
    uint32_t stored = 0;
    file >> stored;
    // The modifier flags are set again when their records are read.
    Flags = stored & ~(kFlagEffectMap0Modifier | kFlagEffectMap1Modifier);
    Emissive = ReadColor(file);
    Ambient = ReadColor(file);
    Diffuse = ReadColor(file);
    Specular = ReadColor(file);
    if (version >= 12) {
        file >> SpecularPower >> Opacity;
    } else {
        float power = 0.0f, opacity = 0.0f;
        file >> power >> opacity;
        SpecularPower = UnitToByte(power);
        Opacity = UnitToByte(opacity);
    }
    // These tests follow the order of the fields in the file, not of the versions: the version 17
    // byte comes before the version 16 float. A field the file lacks keeps its present value,
    // which in a new material is the constructor's.
    if (version >= 11) file >> SortPriority;
    if (version >= 12) file >> DepthBias;
    if (version >= 15) file >> OpacityThreshold;
    if (version >= 17) file >> ReservedByte;
    if (version >= 16) file >> ReservedFloat4;
    if (version >= 4) file >> AddressingMode >> FilteringMode;

    Kernel* kernel = Kernel::GetInstance();
    GFXDevice* device = kernel->GetGraphicDevice();
    // In kernel mode 0 the normal and specular maps are loaded even without a device; in other
    // modes a device with fragment program support is needed.
    const bool perPixel = kernel->GetMode() == 0 || (device && device->GetCaps().FragmentProgramSupport);
    ResourceFactory* factory = kernel->GetResourceFactory();
    for (uint32_t i = 0; i < sizeof(kMapNames) / sizeof(kMapNames[0]); ++i) {
        const MapName& entry = kMapNames[i];
        if (!NamePresent(entry, stored)) continue;
        String name;
        file >> name;
        if (i >= kFirstPerPixelName && !perPixel) {
            // The name has already been read, so the next one starts at the right place. Setting
            // null clears the kind bit that came in with Flags, so the empty slot does not claim
            // to hold a map.
            entry.set(*this, nullptr);
            continue;
        }
        String fullName = kernel->GetCurrentPack();
        fullName += name;
        Resource* object = factory ? factory->GetResource(entry.type, fullName) : nullptr;
        entry.set(*this, object);
        if (object) {
            // The setter took its own reference, so the one obtained from GetResource is given
            // back.
            object->Release();
        } else {
            Log::ErrorF(kCategoryLoadSave, MissingText(entry.type), name.GetLength() ? name.GetBuffer() : "");
        }
    }
    // Files before version 7 hold no modifier records, so modifier bits found in them are simply
    // dropped.
    if (version >= 7) {
        // A modifier that cannot be allocated is skipped: its record is read into a scratch one.
        TextureMappingModifier scratch;
        // The test is on stored because both bits were masked out of Flags above. They return only
        // through a successful allocation.
        if (stored & kFlagEffectMap0Modifier) {
            ReadModifier(file, version, CreateEffectMap0TextureMappingModifier() ? *m_effectMap0Modifier : scratch);
        }
        if (stored & kFlagEffectMap1Modifier) {
            ReadModifier(file, version, CreateEffectMap1TextureMappingModifier() ? *m_effectMap1Modifier : scratch);
        }
        if (version >= 18) ProgramColor = ReadColor(file);
    }
    // Materials up to version 11 write depth whatever their stored bit says.
    if (version <= 11) Flags |= kFlagDepthWrite;
    // The reads above are not checked one by one; failure is asked for once here, before the file
    // is closed. A truncated file leaves the fields and maps set so far in place and kModified
    // unchanged.
    const bool truncated = file.HasFailed();
    file.Close();
    if (truncated) {
        Log::ErrorF(kCategoryLoadSave, "Material file '%s' ends before its data", GetName().GetBuffer());
        return false;
    }
    ClearFlags(kModified);
    return true;
}

bool GFXMaterial::Save() {
    File file;
    if (!OpenForSave(file, kVersion)) return false;
    file << EffectMapBlendMode << EffectMap1Intensity << ReservedFloat1 << ReservedFloat2 << ReservedFloat3;
    file << Flags;
    WriteColor(file, Emissive);
    WriteColor(file, Ambient);
    WriteColor(file, Diffuse);
    WriteColor(file, Specular);
    file << SpecularPower << Opacity << SortPriority << DepthBias << OpacityThreshold << ReservedByte;
    file << ReservedFloat4 << AddressingMode << FilteringMode;
    // Runs parallel to kMapNames, one entry per row, so that index i gives the slot whose name row
    // i describes.
    Resource* const slots[] = {m_effectMap0, m_effectMap0, m_effectMap0, m_effectMap0, m_effectMap1, m_effectMap1,
                               m_effectMap1, m_normalMap, m_normalMap, m_specularMap, m_specularMap};
    for (uint32_t i = 0; i < sizeof(kMapNames) / sizeof(kMapNames[0]); ++i) {
        if (!NamePresent(kMapNames[i], Flags)) continue;
        // A kind bit over an empty slot still gets an empty name, because the reader goes by the
        // bits and would otherwise take the following data as this name.
        file << (slots[i] ? slots[i]->GetName() : String());
    }
    // The reader expects a record exactly where the flag is set.
    const TextureMappingModifier defaults;
    if (Flags & kFlagEffectMap0Modifier) WriteModifier(file, m_effectMap0Modifier ? *m_effectMap0Modifier : defaults);
    if (Flags & kFlagEffectMap1Modifier) WriteModifier(file, m_effectMap1Modifier ? *m_effectMap1Modifier : defaults);
    WriteColor(file, ProgramColor);
    // kModified is cleared only after the close succeeds, so a failed save does not mark the
    // material as stored.
    if (!file.Close()) return false;
    ClearFlags(kModified);
    return true;
}

// Versions 7 and 8 have neither byte and version 9 has only the first; a missing one keeps the
// value already in the record, 0 in a fresh one. The channels come with the offsets first, unlike
// their order in the struct.
void GFXMaterial::ReadModifier(File& file, uint8_t version, TextureMappingModifier& modifier) {
    if (version >= 9) file >> modifier.TexCoordGenMode;
    if (version >= 10) file >> modifier.AnimatedChannels;
    file.ReadMappingChannel(modifier.OffsetU);
    file.ReadMappingChannel(modifier.OffsetV);
    file.ReadMappingChannel(modifier.ScaleU);
    file.ReadMappingChannel(modifier.ScaleV);
    file.ReadMappingChannel(modifier.Rotation);
}

// Must keep the field order of ReadModifier. Both bytes are written unconditionally, which fits
// the layout from version 10 on.
void GFXMaterial::WriteModifier(File& file, const TextureMappingModifier& modifier) {
    file << modifier.TexCoordGenMode << modifier.AnimatedChannels;
    file.WriteMappingChannel(modifier.OffsetU);
    file.WriteMappingChannel(modifier.OffsetV);
    file.WriteMappingChannel(modifier.ScaleU);
    file.WriteMappingChannel(modifier.ScaleV);
    file.WriteMappingChannel(modifier.Rotation);
}

}  // namespace EngineCore
