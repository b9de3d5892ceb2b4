/*
 * Keeps an object's children and carries loading, saving, copying, searching and bounds down to
 * them. The link has two sides, the child's parent pointer and its place in this list, and
 * AddChild, RemoveChild and DetachAll change both. Object::SetParent calls back into ForgetChild
 * while a child detaches, so the list can change in the middle of these methods. Group blocks nest
 * by recursion, since loading a child may load another group.
 */
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectGroupAttributes.h"

#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"


namespace EngineCore {

namespace {

// Smallest stored child entry: its chunk size word.
constexpr uint32_t kMinimumEntrySize = 4;
// Groups stored inside groups: deeper nesting is refused.
constexpr uint32_t kMaxNesting = 64;
// Counts the group loads now open on this thread, so loads on other threads do not use up its
// limit.
thread_local uint32_t t_nesting = 0;

}  // namespace

ObjectGroupAttributes::~ObjectGroupAttributes() {
    DetachAll();
    m_children.RemoveAll(true);
}

void ObjectGroupAttributes::DetachAll() {
    while (GetChildCount() > 0) {
        Object* child = m_children.GetLast();
        // Taken off the list before the link is cut, because SetParent may destroy the child and
        // calls back into ForgetChild, which then finds nothing to drop.
        m_children.RemoveAt(m_children.GetCount() - 1, 1);
        if (child->GetParent() == m_object) child->SetParent(nullptr, true);
    }
    m_children.RemoveAll(false);
    m_first = 0;
}

// Places in m_children may shift here, so a caller must not go on with an old one. With four
// children, the first to leave only moves m_first to 1 (2 < 4); the second makes it 2 (4 >= 4), so
// both dead places are removed and m_first returns to 0.
void ObjectGroupAttributes::Drop(uint32_t at) {
    if (at != m_first) {
        m_children.RemoveAt(at, 1);
    } else if (++m_first * 2 >= m_children.GetCount()) {
        m_children.RemoveAt(0, m_first);
        m_first = 0;
    }
    if (m_object) m_object->GetTransform().MarkDirty();
}

bool ObjectGroupAttributes::AddChild(Object* object, bool keepGlobal) {
    if (!object || !m_object) return false;
    if (object->GetParent() == m_object && (object->GetFlags() & Object::kFlagAttachedToParent)) return true;
    // Only a group parents objects: one whose list of children is empty is no ancestor of this group but
    // itself, so a chain made by putting each new object under the last is not walked.
    const ObjectGroupAttributes* itsGroup = object->GetGroupAttributes();
    const bool parentOfAny = itsGroup && itsGroup->GetChildCount() > 0;
    // The walk starts at this group itself and refuses object if it is met on the way up. With A
    // holding B and B holding C, adding A under C meets C, B, then A, and returns false.
    for (const Object* o = m_object; o; o = parentOfAny ? o->GetParent() : nullptr)
        if (o == object) return false;
    // Keeps object alive while it leaves its old scene and parent, either of which may hold the
    // last other reference.
    object->AddRef();
    Scene* scene = m_object->GetScene();
    // The scene is settled before the parent: object joins the group's scene, or leaves its own
    // when the group has none.
    if (scene && object->GetScene() != scene) {
        if (object->GetScene()) object->GetScene()->RemoveObject(object);
        scene->AddObject(object);
    } else if (!scene && object->GetScene()) {
        object->GetScene()->RemoveObject(object);
    }
    if (object->GetParent()) {
        Object* previous = object->GetParent();
        // Leaving through the old parent's group clears that group's list as well as the link.
        if (ObjectGroupAttributes* group = previous->GetGroupAttributes()) {
            group->RemoveChild(object, keepGlobal);
        } else {
            object->SetParent(nullptr, keepGlobal);
        }
    }
    object->SetParent(m_object, keepGlobal);
    // When the list cannot grow, the new link is undone; object does not go back to its former
    // parent.
    if (m_children.Add(object) == Array<Object*, 0>::kInvalidIndex) {
        object->SetParent(nullptr, keepGlobal);
        object->Release();
        return false;
    }
    m_object->GetTransform().MarkDirty();
    object->Release();
    return true;
}

bool ObjectGroupAttributes::RemoveChild(Object* object, bool keepGlobal) {
    for (uint32_t at = m_first; at < m_children.GetCount(); ++at) {
        if (m_children[at] != object) continue;
        if (object->GetParent() != m_object) {
            Drop(at);
            object->SetParent(nullptr, keepGlobal);
            return true;
        }
        // Its detaching takes it off this list first thing (ForgetChild), where it is found at once: a search
        // after it was dropped would go through every child left, for each child that leaves.
        object->SetParent(nullptr, keepGlobal);
        // Usually already done by ForgetChild, which may also have shifted the list, hence the
        // fresh bounds check. Only the pointer is compared, as object may have been destroyed by
        // now.
        if (at >= m_first && at < m_children.GetCount() && m_children[at] == object) Drop(at);
        return true;
    }
    return false;
}

void ObjectGroupAttributes::ForgetChild(const Object* object) {
    for (uint32_t at = m_first; at < m_children.GetCount(); ++at) {
        if (m_children[at] != object) continue;
        Drop(at);
        return;
    }
}

bool ObjectGroupAttributes::Load(File& file, uint8_t) {
    if (!file.BeginReadChunk()) return false;
    const uint32_t size = file.GetCurrentChunkSize();
    uint32_t count = 0;
    file >> count;
    ObjectFactory* factory = Kernel::GetInstance()->GetObjectFactory();
    // The size test comes first so that size - 4 cannot wrap, and dividing avoids an overflow of
    // count * 4. A block of 20 bytes allows at most (20 - 4) / 4 = 4 children.
    if (size < 4 || count > (size - 4) / kMinimumEntrySize) {
        Log::ErrorF(3, "Group child count %u exceeds its block", count);
        count = 0;
    }
    // Beyond the limit the group loads without children, but its chunk is still closed so that the
    // enclosing reads stay in step.
    if (t_nesting >= kMaxNesting) {
        Log::Error(3, "Groups nested too deeply");
        count = 0;
    }
    ++t_nesting;
    for (uint32_t i = 0; i < count && !file.HasFailed(); ++i) {
        if (!file.BeginReadChunk()) break;
        if (file.GetCurrentChunkSize() != 0 && factory) {
            if (Object* child = factory->CreateObject(0, 0)) {
                child->Load(file);
                AddChild(child, false);
                // Gives up the reference from creation; an attached child lives on by the one its
                // attachment took.
                child->Release();
            }
        }
        file.EndReadChunk();
    }
    --t_nesting;
    file.EndReadChunk();
    return true;
}

bool ObjectGroupAttributes::Save(File& file) {
    if (!file.BeginWriteChunk()) return false;
    uint32_t count = 0;
    // Both passes use this one test, so the stored count equals the number of child chunks that
    // follow.
    auto saved = [this](const Object* child) {
        return !(child->GetFlags() & Object::kFlagNotSavedWithScene) && !(child->GetID() & Object::kRuntimeIDBit) &&
               child->GetParent() == m_object;
    };
    for (uint32_t i = 0; i < GetChildCount(); ++i)
        if (saved(GetChildAt(i))) ++count;
    file << count;
    bool whole = true;
    for (uint32_t i = 0; i < GetChildCount(); ++i) {
        if (!saved(GetChildAt(i))) continue;
        file.BeginWriteChunk();
        // Save stands left of && so that the remaining children are still written after one fails,
        // keeping the count true.
        whole = GetChildAt(i)->Save(file) && whole;
        file.EndWriteChunk();
    }
    file.EndWriteChunk();
    return whole;
}

bool ObjectGroupAttributes::Copy(const Object& source) {
    const auto* other = static_cast<const ObjectGroupAttributes*>(source.GetAttributes(Object::kTypeGroup));
    // Detaching first would empty the very list to be copied.
    if (other == this) return true;
    DetachAll();
    ObjectFactory* factory = Kernel::GetInstance()->GetObjectFactory();
    if (!other || !factory) return true;
    for (uint32_t i = 0; i < other->GetChildCount(); ++i) {
        const Object* child = other->GetChildAt(i);
        Object* copy = factory->CreateObjectCopy(child, child->GetID());
        if (!copy) continue;
        AddChild(copy, false);
        copy->Release();
    }
    return true;
}

bool ObjectGroupAttributes::SearchReferencedResources(uint32_t kind, Array<ResourceRef, 0>& references,
                                                      bool onlyModified, bool deep) const {
    bool found = false;
    // The |= does not stop at the first hit, so every child adds its references.
    for (uint32_t i = 0; i < GetChildCount(); ++i)
        found |= GetChildAt(i)->SearchReferencedResources(kind, references, onlyModified, deep);
    return found;
}

bool ObjectGroupAttributes::SearchReferencedObjectModels(uint32_t type, Array<ObjectModel*, 0>& models) const {
    bool found = false;
    for (uint32_t i = 0; i < GetChildCount(); ++i) found |= GetChildAt(i)->SearchReferencedObjectModels(type, models);
    return found;
}

bool ObjectGroupAttributes::ComputeBoundingBox(BoundingBox& box) const {
    if (GetChildCount() == 0) return false;
    // Starts from a real child, not a zero box, which would pull in the origin: children spanning
    // x 5 to 6 and 8 to 9 give 5 to 9, not 0 to 9.
    box = GetChildAt(0)->GetBoundingBox();
    for (uint32_t i = 1; i < GetChildCount(); ++i) {
        const BoundingBox& b = GetChildAt(i)->GetBoundingBox();
        WidenBox(box, b.min, b.max);
    }
    return true;
}

}  // namespace EngineCore
