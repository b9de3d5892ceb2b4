#pragma once
// The AI model instances of one object or one game player, in the order their models were added, each
// model at most once and at most 255 of them (the count byte of the controller record). The controller
// owns its instances; the owner sets the linked object or user right after construction and every
// instance added later copies both. The owner saves and loads the controller record inside its own.

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Resource/Resource.h"
#include "EngineCore/LowLevel/Resource/ResourceRef.h"

#include <cstdint>

namespace EngineCore {

class AIModel;
class AIModelInstance;
class File;
class GamePlayer;
class Object;

class AIController {
public:
    /// The version of the record Save writes.
    static constexpr uint8_t kRecordVersion = 3;
    /// Most instances a controller holds.
    static constexpr uint32_t kMaxInstances = 255;

    AIController() = default;
    /// Destroys every instance.
    ~AIController();
    AIController(const AIController&) = delete;
    AIController& operator=(const AIController&) = delete;

    void SetLinkedObject(Object* object) { m_object = object; }
    void SetLinkedUser(GamePlayer* user) { m_user = user; }
    Object* GetLinkedObject() const { return m_object; }
    GamePlayer* GetLinkedUser() const { return m_user; }

    /// A new, uninitialised instance of model; null for a null model, a model already held, a full
    /// controller (logged) or no memory.
    AIModelInstance* AddModel(AIModel* model);
    /// Destroys instance index and closes the gap; an index beyond the list does nothing.
    void RemoveModelAt(uint32_t index);
    /// Destroys every instance and frees the list.
    void RemoveAllModels();
    uint32_t GetInstanceCount() const { return m_instances.GetCount(); }
    AIModelInstance* GetInstanceAt(uint32_t index) const { return m_instances[index]; }

    /// Per-frame step of every enabled instance, in order. Returns true. This, and the two notifications
    /// below, run handlers: an instance added meanwhile runs in the same walk, one removed does not, and
    /// the walk stops when the linked object leaves play (Object::IsGone). The object is pinned over the
    /// walk; when its last reference went meanwhile, the walk's end destroys it with this controller.
    bool Update();
    /// Clears the initialised bit of every instance. Returns true.
    bool Reinitialize();
    void OnObjectActivated();
    void OnObjectDeactivated();

    /// Replaces the instances by instances of other's models with copies of their stored variables,
    /// uninitialised. False for null.
    bool Copy(const AIController* other);
    /// Appends an AI model reference per instance (kind all or 8; only modified models when onlyModified)
    /// and what each model references; true when anything was appended.
    bool SearchReferencedResources(uint32_t kind, Array<ResourceRef, 0>& references, bool onlyModified) const;

    /// Writes the controller record (version 3) as one chunk.
    [[nodiscard]] bool Save(File& file) const;
    /// Reads a controller record of version 0 to 3 into an empty controller. False when the chunk cannot
    /// be opened.
    bool Load(File& file);

private:
    Array<AIModelInstance*, MemoryTag::AI> m_instances;
    Object* m_object = nullptr;
    GamePlayer* m_user = nullptr;
};

}  // namespace EngineCore
