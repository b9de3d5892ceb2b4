/*
 * Implements the life cycle, ownership, links, copying and inherited visibility of scene objects.
 * Reference counts and pins together decide when an object goes back to the factory, and unlinking
 * a parent or a scene can be what drops the last reference. Attribute blocks and controllers are
 * made on demand, each mirrored by a bit in the type mask or the flags, and changes to them are
 * passed on to the scene's lookup tables. What an object inherits from its parents is cached
 * against one global counter: changes move the counter, and queries rebuild the stale part of the
 * chain. Shared helpers for the attribute blocks close the code.
 */
#include "EngineCore/HighLevel/Object/Object.h"

#include "EngineCore/EditionLevel/Object/ObjectEditionData.h"
#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/Animation/AnimController.h"
#include "EngineCore/HighLevel/Dynamics/DYNController.h"
#include "EngineCore/HighLevel/Model/ObjectModel.h"
#include "EngineCore/HighLevel/Navigation/NAVController.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectColliderAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectGroupAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectLightAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectOccluderAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectReflectorAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectSensorAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectSfxAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Sound/SoundController.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Frustum.h"
#include "EngineCore/LowLevel/Core/ObjectWatch.h"
#include "EngineCore/LowLevel/Graphics/GFXColor.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderMap.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/RefCounter.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/ObjectToken.h"

#include <algorithm>

namespace EngineCore {

namespace {

// How each attribute kind is made and freed, by type-bit index. A kind without an entry cannot be
// created: its bit stays clear. Kinds this engine does not interpret keep their stored bytes.
struct AttributeKind {
    ObjectAttributes* (*create)();
    void (*destroy)(ObjectAttributes*);
};

// The memory tag is a template parameter, not an argument, so that every kind's creator has the
// same plain signature and fits the table. A failed allocation gives null, which AddAttributes
// turns into a clear type bit.
template <typename T, uint8_t Tag> ObjectAttributes* CreateBlock() {
    T* block = nullptr;
    return Memory::Alloc(block, true, __FILE__, __LINE__, Tag) ? block : nullptr;
}

// The cast back to the concrete type matters: Memory::Free is then given the type that CreateBlock
// allocated, not the base. Only the local pointer is passed on, so the caller must clear its own
// slot.
template <typename T> void DestroyBlock(ObjectAttributes* block) {
    T* typed = static_cast<T*>(block);
    Memory::Free(typed, true);
}

template <typename T, uint8_t Tag> constexpr AttributeKind Kind() { return {&CreateBlock<T, Tag>, &DestroyBlock<T>}; }

// The position in the table is the type bit's index, so the order must follow Object::Type: the
// shape block, for instance, sits at index 4 because kTypeShape is 0x10, or 1 << 4. Moving an
// entry would put the wrong class behind a bit and break the casts that rely on the index.
constexpr AttributeKind kKinds[Object::kAttributeKindCount] = {
    Kind<ObjectCameraAttributes, 0>(),
    Kind<ObjectGroupAttributes, 0>(),
    Kind<ObjectLightAttributes, 0>(),
    Kind<ObjectSfxAttributes, 0>(),
    Kind<ObjectShapeAttributes, 0>(),
    Kind<ObjectSensorAttributes, 0>(),
    Kind<ObjectOccluderAttributes, 0>(),
    Kind<ObjectColliderAttributes, MemoryTag::Dynamics>(),
    Kind<ObjectReflectorAttributes, MemoryTag::Dynamics>(),
};

}  // namespace

// Outside mode 0, or when the allocation fails, m_editionData stays null, which is why its users
// test it first.
Object::Object() {
    // Only the editor keeps edition data.
    if (Kernel::GetInstance()->GetMode() == 0 && Memory::Alloc(m_editionData, true, __FILE__, __LINE__, 0))
        m_editionData->permissions = 0x1FF;
}

Object::~Object() {
    ObjectWatch::Gone(this);
    DestroyContent();
}

// The steps leave the model, block, controller and edition data pointers null, so a second call
// finds none of them left to free.
void Object::DestroyContent() {
    // Goes first, while the blocks and controllers still exist, because unlinking a model sends
    // NotifyModelChanged through the object.
    SetModel(nullptr);
    RemoveAttributes(kTypeAll);
    if (m_editionData) Memory::Free(m_editionData, true);
    m_editionData = nullptr;
    DestroyControllers(kFlagHasAIController | kFlagHasAnimController | kFlagHasNAVController |
                       kFlagHasDYNController | kFlagHasSoundController);
    ObjectToken::Release(m_token);
}

void Object::Release() {
    if (m_refCount > 1) {
        --m_refCount;
        return;
    }
    // Set to 0 rather than decremented, so a further Release on a pinned object that has already
    // gone cannot take the count below zero.
    m_refCount = 0;
    if (m_pins == 0) {
        ObjectFactory::DestroyObject(this);
        return;
    }
    // Out of play now; the work that pinned it still reads it, and the last Unpin destroys it.
    if (m_gone) return;
    m_gone = true;
    ObjectWatch::Gone(this);
    ObjectToken::Release(m_token);
}

void Object::Unpin() {
    // An Unpin without a matching Pin is ignored, so the unsigned count cannot wrap round. With
    // nested pins, only the one that brings the count to 0 goes on.
    if (m_pins == 0 || --m_pins != 0) return;
    // Both conditions are needed: an object that gained a reference again after going is left
    // alone here, and its next last Release, now without pins, hands it to the factory.
    if (m_gone && m_refCount == 0) ObjectFactory::DestroyObject(this);
}

// Attributes -------------------------------------------------------------------------------------------

bool Object::AddAttributes(uint32_t mask) {
    for (uint32_t i = 0; i < kAttributeKindCount; ++i) {
        // A mask of 0x12, for example, selects indices 1 and 4, the group and shape blocks. Bits
        // above the ninth kind are never looked at.
        const uint32_t bit = 1u << i;
        if (!(mask & bit) || m_attributes[i]) continue;
        ObjectAttributes* block = kKinds[i].create ? kKinds[i].create() : nullptr;
        if (!block) {
            // The bit may have been set already without a block behind it, so failure clears it
            // actively to keep the mask true to the slots.
            m_typeMask &= ~bit;
            continue;
        }
        // The block learns its owner before it is stored in the slot, so no block reachable
        // through the object lacks one.
        block->SetObject(this);
        m_attributes[i] = block;
        m_typeMask |= bit;
    }
    RefreshSceneTables();
    return true;
}

void Object::RemoveAttributes(uint32_t mask) {
    for (uint32_t i = 0; i < kAttributeKindCount; ++i) {
        const uint32_t bit = 1u << i;
        if (!(mask & bit)) continue;
        if (ObjectAttributes* block = m_attributes[i]) {
            // The slot is emptied before the block is destroyed, so anything that asks the object
            // for this kind during the destruction gets null instead of a dying block.
            m_attributes[i] = nullptr;
            kKinds[i].destroy(block);
        }
        // Cleared even when there was no block, so a bit left without one goes too.
        m_typeMask &= ~bit;
    }
    RefreshSceneTables();
}

void Object::RemoveEmptyAttributes() {
    for (uint32_t i = 0; i < kAttributeKindCount; ++i)
        if (!m_attributes[i]) m_typeMask &= ~(1u << i);
}

// Compares for equality, so exactly one bit must be given: a combined mask such as 0x3, or 0,
// yields null.
ObjectAttributes* Object::GetAttributes(uint32_t typeBit) const {
    for (uint32_t i = 0; i < kAttributeKindCount; ++i)
        if (typeBit == (1u << i)) return m_attributes[i];
    return nullptr;
}

ObjectGroupAttributes* Object::GetGroupAttributes() const {
    // Index 1 is the position of kTypeGroup (0x2). The cast holds because the table creates
    // nothing but ObjectGroupAttributes for that slot.
    return static_cast<ObjectGroupAttributes*>(m_attributes[1]);
}

void Object::RefreshSceneTables() {
    // An object outside a scene has no tables to refresh, so callers can call this without
    // checking.
    if (m_scene) m_scene->UpdateObjectFastAccessCache(this);
}

// Controllers ------------------------------------------------------------------------------------------

bool Object::CreateAIController() {
    // The five Create methods share this pattern: an existing controller is kept with its state, a
    // new one is told its object, and the flag is set in both cases. On failure the flag is
    // cleared, so flag and pointer agree.
    if (!m_aiController) {
        if (!Memory::Alloc(m_aiController, true, __FILE__, __LINE__, MemoryTag::AI)) {
            m_flags &= ~kFlagHasAIController;
            return false;
        }
        m_aiController->SetLinkedObject(this);
    }
    m_flags |= kFlagHasAIController;
    RefreshSceneTables();
    return true;
}

bool Object::CreateSoundController() {
    if (!m_soundController) {
        if (!Memory::Alloc(m_soundController, true, __FILE__, __LINE__, MemoryTag::Sounds)) {
            m_flags &= ~kFlagHasSoundController;
            return false;
        }
        m_soundController->SetObject(this);
    }
    m_flags |= kFlagHasSoundController;
    RefreshSceneTables();
    return true;
}

bool Object::CreateAnimController() {
    if (!m_animController) {
        if (!Memory::Alloc(m_animController, true, __FILE__, __LINE__, MemoryTag::Animations)) {
            m_flags &= ~kFlagHasAnimController;
            return false;
        }
        m_animController->SetObject(this);
    }
    m_flags |= kFlagHasAnimController;
    RefreshSceneTables();
    return true;
}

bool Object::CreateNAVController() {
    if (!m_navController) {
        if (!Memory::Alloc(m_navController, true, __FILE__, __LINE__, MemoryTag::None)) {
            m_flags &= ~kFlagHasNAVController;
            return false;
        }
        m_navController->SetObject(this);
    }
    m_flags |= kFlagHasNAVController;
    RefreshSceneTables();
    return true;
}

bool Object::CreateDYNController() {
    if (!m_dynController) {
        if (!Memory::Alloc(m_dynController, true, __FILE__, __LINE__, MemoryTag::Dynamics)) {
            m_flags &= ~kFlagHasDYNController;
            return false;
        }
        m_dynController->SetObject(this);
    }
    m_flags |= kFlagHasDYNController;
    RefreshSceneTables();
    return true;
}

// A controller is destroyed only if its bit is given and it exists; the bits are cleared whether
// or not there was a controller.
void Object::DestroyControllers(uint32_t flags) {
    if ((flags & kFlagHasAIController) && m_aiController) {
        m_aiController->RemoveAllModels();
        Memory::Free(m_aiController, true);
        m_aiController = nullptr;
    }
    if ((flags & kFlagHasAnimController) && m_animController) {
        Memory::Free(m_animController, true);
        m_animController = nullptr;
        RefreshSceneTables();
    }
    if ((flags & kFlagHasDYNController) && m_dynController) {
        // Out of the scene's step list before the controller goes.
        m_flags &= ~kFlagHasDYNController;
        RefreshSceneTables();
        Memory::Free(m_dynController, true);
        m_dynController = nullptr;
    }
    if ((flags & kFlagHasSoundController) && m_soundController) {
        // Sounds are stopped while the controller that plays them still exists.
        m_soundController->StopAllSounds();
        Memory::Free(m_soundController, true);
        m_soundController = nullptr;
    }
    if ((flags & kFlagHasNAVController) && m_navController) {
        Memory::Free(m_navController, true);
        m_navController = nullptr;
    }
    // Limits the clearing to controller bits: flags of 0x41 would clear 0x40 (AI) and leave 0x1
    // (visible) as it was.
    m_flags &= ~(flags & (kFlagHasAIController | kFlagHasAnimController | kFlagHasNAVController |
                          kFlagHasDYNController | kFlagHasSoundController));
    // The scene's per-kind tables read the flags: refresh them once the bits are clear.
    RefreshSceneTables();
}

// Takes a single flag bit. The comparisons below are for equality, so a combination would pass the
// first test and then reset nothing.
void Object::ResetController(uint32_t flag) {
    if (!(m_flags & flag)) return;
    if (flag == kFlagHasAIController && m_aiController) m_aiController->Reinitialize();
    if (flag == kFlagHasAnimController && m_animController) m_animController->Reset();
    if (flag == kFlagHasNAVController && m_navController) m_navController->Reset();
    if (flag == kFlagHasDYNController && m_dynController) m_dynController->Reset();
    if (flag == kFlagHasSoundController && m_soundController) m_soundController->StopAllSounds();
}

void Object::NotifyActivated() {
    if (m_aiController) m_aiController->OnObjectActivated();
}

void Object::NotifyDeactivated() {
    if (m_aiController) m_aiController->OnObjectDeactivated();
}

// Links ------------------------------------------------------------------------------------------------

bool Object::SetModel(ObjectModel* model) {
    // Setting the same model again changes no count and sends no notification.
    if (model == m_model) return true;
    // A model's default object links to it without a counted reference, so that link does not keep
    // the model alive. The same test guards both the release and the AddRef, so its answer must
    // not change while the link stands, or the count would drift.
    if (m_model && m_model->GetDefaultObject() != this) m_model->Release();
    m_model = model;
    if (m_model && m_model->GetDefaultObject() != this) m_model->AddRef();
    m_transform.MarkDirty();
    NotifyModelChanged();
    return true;
}

void Object::SetParent(Object* parent, bool keepGlobal) {
    if (parent == m_parent) return;
    // Kept because m_parent is overwritten at once, while detaching still needs the former
    // parent's group. It cannot be null in that branch: a null parent equal to m_parent has
    // already returned.
    Object* const previous = m_parent;
    m_parent = parent;
    LineageChanged();
    if (parent) {
        // The reference that stands for being attached; the Release at the end of the detach
        // branch gives it back.
        ++m_refCount;
        m_flags |= kFlagAttachedToParent;
        m_transform.SetParent(&parent->m_transform, keepGlobal);
        NotifyParentChanged();
    } else {
        m_flags &= ~kFlagAttachedToParent;
        // The pose kept is the one the chain composes to now (the transform brings what is out of date in it
        // up to date first).
        m_transform.SetParent(nullptr, keepGlobal);
        // Detached directly, not through the parent's group (ObjectGroupAttributes::RemoveChild): the group's
        // list, which holds no reference of its own, forgets the object too, so it never hands out a freed one.
        // It forgets it once the transform has left the group's: the group's mark (its box changed) then
        // concerns its own children alone.
        if (ObjectGroupAttributes* group = previous->GetGroupAttributes()) group->ForgetChild(this);
        // The notification runs while the attachment's reference is still held. Release comes last
        // because it may destroy this object, so no member may be touched after it.
        NotifyParentChanged();
        Release();
    }
}

void Object::SetScene(Scene* scene) {
    if (scene == m_scene) return;
    // Sent while m_scene still names the old scene, so listeners can leave it; NotifySceneChanged
    // follows once the new link is in place.
    NotifySceneWillChange();
    m_scene = scene;
    if (scene) {
        ++m_refCount;
        NotifySceneChanged();
    } else {
        NotifySceneChanged();
        // Must stay the last step: without another reference or a pin, the object is handed to the
        // factory here.
        Release();
    }
}

// Copies and searches ----------------------------------------------------------------------------------

bool Object::Copy(const Object& source, bool copyModel) {
    if (&source == this) return true;
    // Without copyModel the object keeps the model it already has.
    if (copyModel) SetModel(source.m_model);
    m_state = source.m_state;
    m_activationDistance = source.m_activationDistance;
    m_fadeNear = source.m_fadeNear;
    m_fadeFar = source.m_fadeFar;
    m_fadeTime = source.m_fadeTime;
    m_fadeTimer = source.m_fadeTimer;
    m_fadeFactor = source.m_fadeFactor;
    // The pose is copied; the parent stays the object's own (its transform keeps its link to it), and what lies
    // below takes the new pose as out of date.
    m_transform.CopyPose(source.m_transform);
    m_boundingBox = source.m_boundingBox;
    // The attached bit (0x20) and the controller bits (0x40 to 0x400) are left out, since they
    // describe this object's own links. With own flags 0x61 and source flags 0x1008, the object
    // keeps 0x60 and takes 0x1008, which gives 0x1068.
    constexpr uint32_t kCopiedFlags = 0x1 | 0x2 | 0x4 | 0x8 | 0x10 | 0x800 | 0x1000 | 0x2000 | 0x4000;
    m_flags = (m_flags & ~kCopiedFlags) | (source.m_flags & kCopiedFlags);
    // The flags and the fade factor were written directly, not through SetFlags, so the cached
    // lineages have to be marked stale by hand.
    LineageChanged();
    CopyControllers(source);
    CopyAttributes(source);
    if (m_editionData && source.m_editionData) m_editionData->Copy(*source.m_editionData);
    return true;
}

void Object::CopyControllers(const Object& source) {
    constexpr uint32_t kAll = kFlagHasAIController | kFlagHasAnimController | kFlagHasNAVController |
                              kFlagHasDYNController | kFlagHasSoundController;
    // Removes the controllers whose flags the source lacks. With source flags 0x81 the mask is
    // 0x7C0 & ~0x81 = 0x740: everything but the animation controller goes.
    DestroyControllers(kAll & ~source.m_flags);
    // The copy runs only if creation succeeds, and a controller already present is reused. A
    // failed allocation therefore leaves out that controller without stopping the others.
    if (source.m_aiController && CreateAIController()) m_aiController->Copy(source.m_aiController);
    if (source.m_animController && CreateAnimController()) m_animController->Copy(source.m_animController);
    if (source.m_navController && CreateNAVController()) m_navController->CopySettings(*source.m_navController);
    if (source.m_dynController && CreateDYNController()) m_dynController->Copy(*source.m_dynController);
    // Only the sound bank is carried over, not what the source is playing.
    if (source.m_soundController && CreateSoundController())
        m_soundController->SetSoundBank(source.m_soundController->GetSoundBank());
    RefreshSceneTables();
}

bool Object::CopyAttributes(const Object& source) {
    // The first pass gives both objects the same set of kinds; the second copies contents, with
    // every block that could be made already in place. A kind whose allocation failed stays null
    // and is skipped there.
    for (uint32_t i = 0; i < kAttributeKindCount; ++i) {
        const uint32_t bit = 1u << i;
        if (source.m_attributes[i] && !m_attributes[i]) AddAttributes(bit);
        if (!source.m_attributes[i] && m_attributes[i]) RemoveAttributes(bit);
    }
    for (ObjectAttributes* block : m_attributes)
        if (block) block->Copy(source);
    return true;
}

bool Object::SearchReferencedResources(uint32_t kind, Array<ResourceRef, 0>& references, bool onlyModified,
                                       bool deep) const {
    // The results are joined with |=, which does not short-circuit, so every source is searched
    // and adds its references even after one has reported a find.
    bool found = false;
    if (m_model && m_model->GetDefaultObject() != this)
        found |= m_model->SearchReferencedResources(kind, references, onlyModified);
    if (m_aiController) found |= m_aiController->SearchReferencedResources(kind, references, onlyModified);
    if (m_animController) found |= m_animController->SearchReferencedResources(kind, references, onlyModified);
    if (m_soundController)
        found |= m_soundController->SearchReferencedResources(static_cast<Resource::Type>(kind), references,
                                                              onlyModified);
    for (const ObjectAttributes* block : m_attributes)
        if (block) found |= block->SearchReferencedResources(kind, references, onlyModified, deep);
    return found;
}

bool Object::SearchReferencedObjectModels(uint32_t type, Array<ObjectModel*, 0>& models) const {
    bool found = false;
    if (m_model && m_model->GetDefaultObject() != this) {
        uint32_t at;
        // The list holds each model once, but the result is true even if the model was already
        // listed: it tells that the object refers to models, not that the list grew.
        if (!models.Search(m_model, at)) models.Add(m_model);
        m_model->SearchReferencedObjectModels(type, models);
        found = true;
    }
    for (const ObjectAttributes* block : m_attributes)
        if (block) found |= block->SearchReferencedObjectModels(type, models);
    return found;
}

// Visibility -------------------------------------------------------------------------------------------

namespace {

// Moves on whenever what an object derives from its parents for IsVisible and its kin may have changed: a
// parent link, a flag they derive it from, a fade that went out or came back. Main thread only.
uint64_t g_lineageEpoch = 1;

}  // namespace

// One counter serves all objects, so a change costs a single increment and needs no walk over
// descendants. It starts at 1 and an object's own stamp at 0, so a new object counts as stale
// until first asked.
void Object::LineageChanged() { ++g_lineageEpoch; }

// Up from the object to the first parent whose lineage is current (or the root), each noting the one below
// it, then down again, each one's made from its parent's: one walk however deep the chain.
void Object::UpdateLineage() const {
    if (m_lineageEpoch == g_lineageEpoch) return;
    const Object* o = this;
    // Marks where the walk down ends. It also overwrites a link left from an earlier walk, in
    // which this object may have stood in the middle of the chain.
    o->m_lineageBelow = nullptr;
    // For a stale chain root, A, B asked at B, this notes B below A and A below the root; the loop
    // after it then handles root, A, B. The links take the place of recursion, and they require
    // that parents never form a ring, since the climb would not end.
    while (o->m_parent && o->m_parent->m_lineageEpoch != g_lineageEpoch) {
        o->m_parent->m_lineageBelow = o;
        o = o->m_parent;
    }
    for (; o; o = o->m_lineageBelow) {
        const Object* parent = o->m_parent;
        // Visibility, reflection and refraction pass down only through an attached parent. Fading,
        // further down, uses the parent whether attached or not.
        const Object* attached = (o->m_flags & kFlagAttachedToParent) ? parent : nullptr;
        // Starts from what the attached parent allows, or from everything without one; the
        // object's own flags can then only take bits away. A visible object attached to a hidden
        // parent thus ends up hidden.
        uint8_t bits = attached ? attached->m_lineage & (kLineageVisible | kLineageReflectable | kLineageRefractable)
                                : (kLineageVisible | kLineageReflectable | kLineageRefractable);
        if (!(o->m_flags & kFlagVisible)) bits &= ~kLineageVisible;
        if (o->m_flags & kFlagHiddenFromReflections) bits &= ~kLineageReflectable;
        if (o->m_flags & kFlagHiddenFromRefractions) bits &= ~kLineageRefractable;
        const bool fades = (o->m_flags & kFlagDistanceClipping) != 0;
        // Being faded out is the reverse case: it is added, either by the object's own factor or
        // by a parent already faded out, and nothing further down removes it.
        if ((fades && o->m_fadeFactor < 1e-6f) || (parent && (parent->m_lineage & kLineageFadedOut))) bits |= kLineageFadedOut;
        // The nearest fader wins: the object itself if it fades, otherwise whatever its parent
        // found, which is already up to date because parents are handled first.
        o->m_fader = fades ? o : parent ? parent->m_fader : nullptr;
        o->m_lineage = bits;
        o->m_lineageEpoch = g_lineageEpoch;
    }
}

bool Object::IsVisible() const {
    UpdateLineage();
    return (m_lineage & kLineageVisible) != 0;
}

bool Object::IsReflectable() const {
    UpdateLineage();
    return (m_lineage & kLineageReflectable) != 0;
}

bool Object::IsRefractable() const {
    UpdateLineage();
    return (m_lineage & kLineageRefractable) != 0;
}

const Object* Object::GetDistanceFader() const {
    UpdateLineage();
    return m_fader;
}

bool Object::IsFadedOutAlongItsParents() const {
    UpdateLineage();
    return (m_lineage & kLineageFadedOut) != 0;
}

// The sphere gives an early rejection; the box decides only if the sphere is not wholly outside.
// Both are used as last made, without an update here, and a partial overlap counts as inside.
bool Object::IsInFrustum(const Frustum& frustum) const {
    if (frustum.ClassifySphere(m_boundingSphere) == Frustum::kOutside) return false;
    return frustum.ClassifyBox(m_boundingBox) != Frustum::kOutside;
}

// Group children ---------------------------------------------------------------------------------------

uint32_t Object::GetChildCount() const {
    const ObjectGroupAttributes* group = GetGroupAttributes();
    return group ? group->GetChildCount() : 0;
}

Object* Object::GetChildAt(uint32_t index) const {
    const ObjectGroupAttributes* group = GetGroupAttributes();
    // An index past the end gives null, as does an object without a group block.
    return group && index < group->GetChildCount() ? group->GetChildAt(index) : nullptr;
}

bool Object::AddChild(Object* child) {
    ObjectGroupAttributes* group = GetGroupAttributes();
    // A null child is refused too; otherwise the answer is the group's own.
    return group && child && group->AddChild(child, false);
}

// Tokens -----------------------------------------------------------------------------------------------

uint32_t Object::GetToken() { return m_gone ? 0 : ObjectToken::Acquire(m_token, ObjectToken::kKindObject, this); }

Object* Object::FromToken(uint32_t token) {
    // The cast is sound because GetToken registers an Object pointer under this same kind.
    return static_cast<Object*>(ObjectToken::Resolve(token, ObjectToken::kKindObject));
}

// With edition data, the text comes from the name's own buffer, so the pointer must not be kept
// beyond that data.
const char* Object::GetEditionName() const { return m_editionData ? m_editionData->name.GetBuffer() : ""; }

// Base operations of the attribute blocks.

bool ObjectAttributes::Copy(const Object&) { return true; }

// A block type that refers to nothing can keep these base searches: they add nothing and report
// false.
bool ObjectAttributes::SearchReferencedResources(uint32_t, Array<ResourceRef, 0>&, bool, bool) const { return false; }

bool ObjectAttributes::SearchReferencedObjectModels(uint32_t, Array<ObjectModel*, 0>&) const { return false; }

void ObjectAttributes::LoadRenderMap(File& file, GFXRenderMap*& slot) {
    String name;
    // Read before any test, so the file position moves past the name whether or not a map is then
    // found.
    file >> name;
    // An empty name leaves the slot as it was and is not logged as an error.
    if (name.IsEmpty()) return;
    Kernel* kernel = Kernel::GetInstance();
    ResourceFactory* factory = kernel->GetResourceFactory();
    Resource* found = factory ? factory->GetResource(Resource::kRenderMap, kernel->GetCurrentPack() + name) : nullptr;
    if (!found) {
        Log::ErrorF(3, "Could not load render map : '%s'", name.GetBuffer());
        return;
    }
    // The slot takes its reference before the one from the lookup is given back, so the map stays
    // held in between. On a failed lookup the slot keeps its former map.
    ReplaceReference(slot, static_cast<GFXRenderMap*>(found));
    found->Release();
}

bool ObjectAttributes::AddRenderMapReference(const GFXRenderMap* map, uint32_t kind,
                                             Array<ResourceRef, 0>& references, bool onlyModified) {
    if (!map || (kind != Resource::kAnyType && kind != Resource::kRenderMap)) return false;
    if (onlyModified && !map->IsModified()) return false;
    // Comparing the counts tells whether the map was really added: one already in the list gives
    // false, as do a null map, another kind and, with onlyModified, an unmodified map.
    const uint32_t before = references.GetCount();
    references.AddIfNotPresent(ResourceRef(Resource::kRenderMap, map->GetName()));
    return references.GetCount() != before;
}

// The comparison is exact, with no tolerance: one tiny non-zero component makes the box count as
// set.
bool ObjectAttributes::IsZeroBox(const BoundingBox& b) {
    return b.min.x == 0.0f && b.min.y == 0.0f && b.min.z == 0.0f && b.max.x == 0.0f && b.max.y == 0.0f &&
           b.max.z == 0.0f;
}

// Grows the box one axis at a time and never shrinks it. Widening (0,0,0)-(1,1,1) by
// (-1,0.5,0)-(0.5,2,1) gives (-1,0,0)-(1,2,1). A box that starts at all zeros keeps the origin
// inside the result.
void ObjectAttributes::WidenBox(BoundingBox& box, const Vector3& min, const Vector3& max) {
    box.min = Vector3(std::min(box.min.x, min.x), std::min(box.min.y, min.y), std::min(box.min.z, min.z));
    box.max = Vector3(std::max(box.max.x, max.x), std::max(box.max.y, max.y), std::max(box.max.z, max.z));
}

}  // namespace EngineCore
