// The stored form of an object: an 8-byte header, then the body (settings, transform, model name, the
// edition chunk, the controller blocks and the attribute blocks, each a chunk of its own).

#include "EngineCore/EditionLevel/Object/ObjectEditionData.h"
#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/Animation/AnimController.h"
#include "EngineCore/HighLevel/Dynamics/DYNController.h"
#include "EngineCore/HighLevel/Model/ObjectModel.h"
#include "EngineCore/HighLevel/Model/ObjectModelFactory.h"
#include "EngineCore/HighLevel/Navigation/NAVController.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes.h"
#include "EngineCore/HighLevel/Sound/SoundController.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"

namespace EngineCore {

namespace {

// Kind numbers of the oldest chunks, mapped to type masks.
uint32_t MaskOfKindNumber(uint32_t kind) {
    // Kind 2 becomes the shape bit 0x10, for example. Kind 4 gives an object without blocks, and a
    // number not listed passes through unchanged as a mask.
    switch (kind) {
    case 1: return Object::kTypeCamera;
    case 2: return Object::kTypeShape;
    case 3: return Object::kTypeGroup;
    case 4: return 0;
    case 5: return Object::kTypeLight;
    case 6: return Object::kTypeSfx;
    case 7: return Object::kTypeSensor;
    default: return kind;
    }
}

}  // namespace

bool Object::ReadChunkHeader(File& file, ChunkHeader& header) {
    // Four bytes of mask, one of version, one and two reserved: the order and widths must match
    // what Save writes first.
    file >> header.typeMask >> header.version >> header.reserved8 >> header.reserved16;
    if (header.version <= 7) header.typeMask = MaskOfKindNumber(header.typeMask);
    return true;
}

bool Object::Load(File& file) {
    ChunkHeader header;
    ReadChunkHeader(file, header);
    // The old blocks go and the header's are made before the body is read, since LoadContent fills
    // blocks but does not create them. The mask is passed on as well, so that a block that could
    // not be made is still known to have a chunk.
    RemoveAttributes(kTypeAll);
    AddAttributes(header.typeMask);
    return LoadContent(file, header.version, header.typeMask);
}

// For a caller that already has the version: the object's present mask stands for the stored one,
// so its blocks must already match the body.
bool Object::LoadContent(File& file, uint8_t version) { return LoadContent(file, version, m_typeMask); }

// Reads the body in the order Save writes it. Fields outside the chunks have no size of their own,
// so one read too many or too few shifts everything after it; each version test below must match
// what that version stored.
bool Object::LoadContent(File& file, uint8_t version, uint32_t storedMask) {
    // The controllers are made anew further down from the stored flags, so none of the old ones
    // survives the load.
    DestroyControllers(kFlagHasAIController | kFlagHasAnimController | kFlagHasNAVController |
                       kFlagHasDYNController | kFlagHasSoundController);
    uint32_t flags = 0;
    file >> m_id >> flags;
    // Up to version 16 a string stands here and is read only to get past it. Versions 17 to 20
    // store nothing here, and the distances keep their present values.
    if (version <= 16) {
        String discarded;
        file >> discarded;
    } else if (version == 21) {
        file >> m_activationDistance;
    } else if (version >= 22 && version <= 25) {
        file >> m_activationDistance >> m_fadeNear;
        // These versions store no far distance, so it is set 5 units past the near one: near 10
        // gives far 15.
        m_fadeFar = m_fadeNear + 5.0f;
    } else if (version >= 26) {
        file >> m_activationDistance >> m_fadeNear >> m_fadeFar >> m_fadeTime;
        // Keeps near at or below far, which the fade between them relies on: near 20 with far 10
        // gives far 25.
        if (m_fadeNear > m_fadeFar) m_fadeFar = m_fadeNear + 5.0f;
    }
    if (version >= 10) {
        file >> m_transform.flags;
        // Both bits describe the run-time state of the object that was saved, not of this one.
        m_transform.flags &= ~(Transform::kHasParent | Transform::kDirty);
    }
    // Up to version 19 the two translation bits are not taken from the file but follow the inherit
    // bits: an object that inherits rotation also has its translation turned by the parent, one
    // that does not has that bit cleared, and likewise for scale.
    if (version <= 19) {
        uint32_t& t = m_transform.flags;
        t = (t & Transform::kInheritRotation) ? (t | Transform::kTranslationThroughRotation)
                                              : (t & ~Transform::kTranslationThroughRotation);
        t = (t & Transform::kInheritScale) ? (t | Transform::kTranslationThroughScale)
                                           : (t & ~Transform::kTranslationThroughScale);
        t |= Transform::kDirty;
    }
    // A parent link is never stored: the object keeps (or, when attached, restores) its own.
    if (m_parent && (m_flags & kFlagAttachedToParent)) m_transform.flags |= Transform::kHasParent;
    file >> m_transform.translation >> m_transform.rotation >> m_transform.scale;
    if (version >= 35) file >> m_transform.shear;

    String modelName;
    file >> modelName;
    // An empty name leaves the object's model alone. A name that cannot be resolved sets a null
    // model.
    if (!modelName.IsEmpty()) {
        ObjectModelFactory* models = Kernel::GetInstance()->GetObjectModelFactory();
        ObjectModel* model =
            models ? models->GetObjectModel(Kernel::GetInstance()->GetCurrentPack() + modelName) : nullptr;
        SetModel(model);
        // Gives back the reference from the lookup, so it must come after SetModel.
        if (model) model->Release();
    }
    // The flags replace the object's own, but the attachment to a parent is a run-time link.
    m_flags = (flags & ~kFlagAttachedToParent) | (m_flags & kFlagAttachedToParent);
    // Comes after the new flags are in place, since descendants derive state from this object.
    LineageChanged();

    // Edition data is kept only by the editor; the player skips its chunk.
    if (file.BeginReadChunk()) {
        // A chunk with nothing in it leaves the edition data as it is.
        if (m_editionData && file.GetCurrentChunkSize() != 0) m_editionData->Load(file);
        file.EndReadChunk();
    }

    // From here the stored flags tell which controller chunks follow, in the order AI, animation,
    // navigation, dynamics, sound. When a controller cannot be made, beginning and ending its
    // chunk steps over it.
    if (m_flags & kFlagHasAIController) {
        if (!CreateAIController()) {
            Log::ErrorF(3, "Unable to create AIController when loading object '%s'", GetEditionName());
            file.BeginReadChunk();
            file.EndReadChunk();
        } else if (m_aiController->Load(file) && m_aiController->GetInstanceCount() == 0) {
            // A controller that loaded well but holds no AI instance is dropped. The animation and
            // sound controllers go the same way when they have no bank; the navigation and
            // dynamics ones are kept whatever they loaded.
            DestroyControllers(kFlagHasAIController);
        }
    }
    if (m_flags & kFlagHasAnimController) {
        if (!CreateAnimController()) {
            Log::ErrorF(3, "Unable to create AnimController when loading object '%s'", GetEditionName());
            file.BeginReadChunk();
            file.EndReadChunk();
        } else if (m_animController->Load(file, version) && !m_animController->GetBank()) {
            DestroyControllers(kFlagHasAnimController);
        }
    }
    if (m_flags & kFlagHasNAVController) {
        if (!CreateNAVController()) {
            Log::ErrorF(3, "Unable to create NAVController when loading object '%s'", GetEditionName());
            file.BeginReadChunk();
            file.EndReadChunk();
        } else {
            m_navController->Load(file);
        }
    }
    if (m_flags & kFlagHasDYNController) {
        if (!CreateDYNController()) {
            Log::ErrorF(3, "Unable to create DYNController when loading object '%s'", GetEditionName());
            file.BeginReadChunk();
            file.EndReadChunk();
        } else {
            m_dynController->Load(file, version);
        }
    }
    if (m_flags & kFlagHasSoundController) {
        if (!CreateSoundController()) {
            Log::ErrorF(3, "Unable to create SoundController when loading object '%s'", GetEditionName());
            file.BeginReadChunk();
            file.EndReadChunk();
        } else if (m_soundController->Load(file) && !m_soundController->GetSoundBank()) {
            DestroyControllers(kFlagHasSoundController);
        }
    }
    // The matrices still belong to the old pose; the mark makes the next Update recompute them.
    m_transform.MarkDirty();
    // Slot i holds the block of type bit 1 << i. With a stored mask of 0x18, slots 3 (sfx) and 4
    // (shape) have chunks.
    for (uint32_t i = 0; i < kAttributeKindCount; ++i) {
        if (m_attributes[i]) {
            m_attributes[i]->Load(file, version);
        } else if (storedMask & (1u << i)) {
            // A block that could not be made is skipped whole, so the next one is read from its own start.
            file.BeginReadChunk();
            file.EndReadChunk();
        }
    }
    return true;
}

bool Object::Save(File& file) {
    // Must come before the mask is written, so that the mask names just the blocks whose chunks
    // follow.
    RemoveEmptyAttributes();
    // The casts fix the widths of the reserved fields; a plain 0 would be written as an int and
    // lengthen the header.
    file << m_typeMask << kChunkVersion << static_cast<uint8_t>(0) << static_cast<uint16_t>(0);
    file << m_id << m_flags << m_activationDistance << m_fadeNear << m_fadeFar << m_fadeTime;
    file << m_transform.flags << m_transform.translation << m_transform.rotation << m_transform.scale
         << m_transform.shear;
    file << (m_model ? m_model->GetName() : String());
    // Every part is written whatever another's fate, so the file keeps its layout; a part that could not be
    // saved makes the object's save fail.
    bool saved = true;
    // Written even without edition data, because LoadContent expects this chunk in every object.
    file.BeginWriteChunk();
    if (m_editionData) saved = m_editionData->Save(file);
    file.EndWriteChunk();
    // Save stands left of && so that it runs even after an earlier part failed; the other way
    // round, the part would be left out of the file.
    if ((m_flags & kFlagHasAIController) && m_aiController) saved = m_aiController->Save(file) && saved;
    if ((m_flags & kFlagHasAnimController) && m_animController) saved = m_animController->Save(file) && saved;
    if ((m_flags & kFlagHasNAVController) && m_navController) saved = m_navController->Save(file) && saved;
    if ((m_flags & kFlagHasDYNController) && m_dynController) saved = m_dynController->Save(file) && saved;
    if ((m_flags & kFlagHasSoundController) && m_soundController) saved = m_soundController->Save(file) && saved;
    for (ObjectAttributes* block : m_attributes)
        if (block) saved = block->Save(file) && saved;
    return saved;
}

}  // namespace EngineCore
