/*
 * Holds the settings of a particle emitter as a resource and moves them between memory and a
 * versioned binary file. Load accepts older versions by reading only the fields they contain and
 * deriving or keeping the rest, while Save writes just the newest layout. The texture is stored by
 * name and fetched through the resource factory on loading; the system holds a counted reference
 * to it until it is replaced or the system is destroyed.
 */
#include "EngineCore/LowLevel/Graphics/GFXParticleSystem.h"

#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

namespace EngineCore {

namespace {
constexpr int kCategoryLoadSave = 3;

// The shape parameters that files of versions 1 and 2 imply by emitter kind.
void SetKindDefaults(GFXParticleSystem& s) {
    // Only the listed kinds change anything, and only the entries named here; the others,
    // ShapeParameters[2] among them, keep the values they had.
    switch (s.EmitterKind) {
    case GFXParticleSystem::kEmitterCone: s.ShapeParameters[0] = 0.392699f; break;
    case GFXParticleSystem::kEmitterDisc:
        s.ShapeParameters[0] = -1.5707964f;
        s.ShapeParameters[1] = 50.0f;
        break;
    case GFXParticleSystem::kEmitterRing:
        s.ShapeParameters[0] = -1.5707964f;
        s.ShapeParameters[1] = 7.0f;
        break;
    case GFXParticleSystem::kEmitterSphere:
        s.ShapeParameters[0] = -1.0f;
        s.ShapeParameters[1] = 10.0f;
        break;
    default: break;
    }
}
}  // namespace

GFXParticleSystem::GFXParticleSystem() : Resource(kParticleSystem) { SetFlags(kSavable); }

// Setting null gives back the reference held on the texture.
GFXParticleSystem::~GFXParticleSystem() { SetTexture(nullptr); }

bool GFXParticleSystem::Create(Resource*& out) {
    GFXParticleSystem* system = nullptr;
    if (!Memory::Alloc(system, true, __FILE__, __LINE__, MemoryTag::None)) {
        Log::Warning(0, "Not enougth memory to allocate particle system");
        out = nullptr;
        return false;
    }
    out = system;
    return true;
}

void GFXParticleSystem::SetTexture(GFXTexture* texture) {
    ReplaceReference(m_texture, texture);
}

bool GFXParticleSystem::Load() {
    File file;
    uint8_t version = 0;
    if (!OpenForLoad(file, version, kVersion)) return false;
    uint8_t drag = 0, gravity = 0;
    file >> Flags >> EmitterKind;
    // EmitterKind has to be read before this point, because the defaults for older files depend on
    // it.
    if (version >= 3) {
        file >> ShapeParameters[0] >> ShapeParameters[1] >> ShapeParameters[2];
    } else {
        SetKindDefaults(*this);
    }
    file >> MaxParticles >> InitialFill >> EmissionRate >> Speed >> SpeedVariance >> Life >> LifeVariance >> gravity >>
        GravityVariance >> drag >> Key2 >> Key3;
    // The file stores these two as unsigned bytes, and the cast restores the sign: 246 becomes
    // -10. Save casts the other way.
    Gravity = static_cast<int8_t>(gravity);
    Drag = static_cast<int8_t>(drag);
    for (GFXColor& c : Colors) file >> c;
    for (float& s : Sizes) file >> s;
    String name;
    file >> name;
    // Later versions only append fields, so the tests build on one another: a version 4 file
    // supplies SizeFactor, while the fields from Reserved to DrawingOrder keep their present
    // values.
    if (version >= 4) file >> SizeFactor;
    if (version >= 5) file >> Reserved >> RotationSpeed >> SpinVariance;
    if (version >= 6) file >> DrawingOrder;
    if (file.HasFailed()) Log::ErrorF(kCategoryLoadSave, "Bad particle system file '%s'", GetName().GetBuffer());
    // The surface's field costs every particle once per grid sample (32768 of them) at every step.
    if ((Flags & kFlagSurface) && MaxParticles > kMaxSurfaceParticles) {
        Log::WarningF(kCategoryLoadSave, "Particle system '%s' builds a surface: its %u particles are capped at %u",
                      GetName().GetBuffer(), static_cast<unsigned>(MaxParticles), static_cast<unsigned>(kMaxSurfaceParticles));
        // The cap changes the setting itself, so a later Save writes the reduced count.
        MaxParticles = kMaxSurfaceParticles;
    }
    if (!name.IsEmpty()) {
        Kernel* kernel = Kernel::GetInstance();
        ResourceFactory* factory = kernel->GetResourceFactory();
        auto* texture = static_cast<GFXTexture*>(factory ? factory->GetResource(kTexture, kernel->GetCurrentPack() + name)
                                                         : nullptr);
        if (!texture) Log::Error(kCategoryLoadSave, "Could not load texture");
        // Must come before the Release below, so that the texture already has the system's
        // reference when the factory's is given up. A failed lookup passes null and drops any
        // texture held before.
        SetTexture(texture);
        if (texture) texture->Release();  // the factory's reference: the system keeps its own
    }
    // Version 1 systems are always made to start by themselves, whatever their stored flags say.
    if (version == 1) Flags |= kFlagAutoStart;
    file.Close();
    ClearFlags(kModified);
    return true;
}

bool GFXParticleSystem::Save() {
    File file;
    if (!OpenForSave(file, kVersion)) return false;
    // The order and widths have to mirror what Load reads for the newest version; a new field
    // belongs at the end, with a higher kVersion and its own version test in Load.
    file << Flags << EmitterKind << ShapeParameters[0] << ShapeParameters[1] << ShapeParameters[2];
    file << MaxParticles << InitialFill << EmissionRate << Speed << SpeedVariance << Life << LifeVariance
         << static_cast<uint8_t>(Gravity) << GravityVariance << static_cast<uint8_t>(Drag) << Key2 << Key3;
    for (const GFXColor& c : Colors) file << c;
    for (float s : Sizes) file << s;
    // Without a texture an empty name is written, which keeps the layout the same and makes Load
    // skip the lookup.
    file << (m_texture ? m_texture->GetName() : String());
    file << SizeFactor << Reserved << RotationSpeed << SpinVariance << DrawingOrder;
    // A failed close leaves kModified set, so the system still counts as having unsaved changes.
    if (!file.Close()) return false;
    ClearFlags(kModified);
    return true;
}

// Returns true only when the list has grown, whether by the texture or by something the texture
// refers to.
bool GFXParticleSystem::SearchReferencedResources(Type filter, Array<ResourceRef, 0>& references, bool onlyModified,
                                                  bool recursiveFlag) const {
    if (!m_texture) return false;
    bool added = false;
    if ((filter == kTexture || filter == kAnyType) && (!onlyModified || m_texture->IsModified()))
        added = references.AddIfNotPresent(ResourceRef(kTexture, m_texture->GetName()));
    // Called even when the texture itself was filtered out, as its own references may still match.
    // The result goes into a variable because writing the call after || would skip it whenever the
    // texture had been added.
    const bool textureAdded = m_texture->SearchReferencedResources(filter, references, onlyModified, recursiveFlag);
    return added || textureAdded;
}

}  // namespace EngineCore
