#pragma once
// A scene object: a type mask of attribute kinds, flags, state bits, an id, the scene it is in, an
// optional AI controller and, for a group, its child objects. This is the part of the object that the
// game, its message manager and AI variables use; attributes, transforms and controllers are added by
// the object subsystem.
//
// Objects are reference counted with a plain count: the object factory makes them with one reference,
// and the last Release hands them back to it. A group holds one reference on each of its children.

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/BitField.h"

#include <cstdint>

namespace EngineCore {

class AIController;
class Scene;

class Object {
public:
    /// Attribute kinds of the type mask.
    enum Type : uint32_t {
        kTypeCamera = 0x1,
        kTypeGroup = 0x2,
        kTypeLight = 0x4,
        kTypeSfx = 0x8,
        kTypeShape = 0x10,
        kTypeSensor = 0x20,
        kTypeOccluder = 0x40,
        kTypeCollider = 0x80,
        kTypeReflector = 0x100,
    };
    /// Object flags.
    enum Flag : uint32_t {
        kFlagNotSavedWithScene = 0x4,
        kFlagHasAIController = 0x40,
    };
    /// State bits.
    enum State : uint32_t {
        kStateActive = 0x1,
        kStateDestructionQueued = 0x2,
    };

    /// An empty object with one reference and id 0.
    Object();
    /// Releases the children and the AI controller, and drops the object's token.
    ~Object();
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    uint32_t GetID() const { return m_id; }
    void SetID(uint32_t id) { m_id = id; }

    uint32_t GetTypeMask() const { return m_typeMask; }
    void SetTypeMask(uint32_t mask) { m_typeMask = mask; }
    bool IsKindOf(uint32_t type) const { return (m_typeMask & type) != 0; }

    uint32_t GetFlags() const { return m_flags; }
    void SetFlags(uint32_t flags, bool on) { m_flags = on ? (m_flags | flags) : (m_flags & ~flags); }
    uint32_t GetState() const { return m_state; }
    void SetState(uint32_t bits, bool on) { m_state = on ? (m_state | bits) : (m_state & ~bits); }
    bool IsActive() const { return (m_state & kStateActive) != 0; }

    /// Adds one reference.
    void AddRef() { ++m_refCount; }
    /// Drops one reference; the last one destroys the object through the object factory.
    void Release();
    uint32_t GetRefCount() const { return m_refCount; }

    /// The scene the object is in, or null.
    Scene* GetScene() const { return m_scene; }
    void SetScene(Scene* scene) { m_scene = scene; }

    /// The AI controller, present when flag 0x40 is set.
    AIController* GetAIController() const { return m_aiController; }
    /// Creates the AI controller (linked to this object) and sets flag 0x40; the existing one when there
    /// is one; null when memory runs out.
    AIController* CreateAIController();
    /// Tells the AI controller that the object went inactive ("onDeactivate").
    void NotifyDeactivated();

    /// Children of a group, in list order.
    uint32_t GetChildCount() const { return m_children.GetCount(); }
    Object* GetChildAt(uint32_t index) const { return m_children[index]; }
    /// Appends child to the group's list, taking a reference; false when memory runs out.
    bool AddChild(Object* child);

    /// The object's token (made on first use; 0 when none can be made).
    uint32_t GetToken();
    /// The live object of token, or null when it is gone.
    static Object* FromToken(uint32_t token);

private:
    uint32_t m_typeMask = 0;
    uint32_t m_flags = 0;
    uint32_t m_state = 0;
    uint32_t m_refCount = 1;
    uint32_t m_id = 0;
    uint32_t m_token = 0;
    Scene* m_scene = nullptr;
    AIController* m_aiController = nullptr;
    Array<Object*> m_children;
};

}  // namespace EngineCore
