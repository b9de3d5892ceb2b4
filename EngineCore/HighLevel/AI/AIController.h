#pragma once
// The AI model instances of one object or one game player, in the order their models were added; each
// model at most once. The controller owns its instances; the owner sets the linked object or user right
// after construction and every instance added later copies both.

#include "EngineCore/HighLevel/AI/AIModelInstance.h"
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Memory.h"

#include <cstdint>

namespace EngineCore {

class AIModel;
class GamePlayer;
class Object;

class AIController {
public:
    AIController() = default;
    /// Destroys every instance.
    ~AIController() { RemoveAllModels(); }
    AIController(const AIController&) = delete;
    AIController& operator=(const AIController&) = delete;

    void SetLinkedObject(Object* object) { m_object = object; }
    void SetLinkedUser(GamePlayer* user) { m_user = user; }
    Object* GetLinkedObject() const { return m_object; }
    GamePlayer* GetLinkedUser() const { return m_user; }

    /// Adds an instance of model; null when the controller already has one for it or memory runs out.
    AIModelInstance* AddModel(AIModel* model);
    /// Destroys every instance and frees the list.
    void RemoveAllModels();
    uint32_t GetInstanceCount() const { return m_instances.GetCount(); }
    AIModelInstance* GetInstanceAt(uint32_t index) const { return m_instances[index]; }

    /// Per-frame step of the enabled instances; true unless a handler failed.
    bool Update(float frameTime);
    /// Clears the initialised flag of every instance. Returns true.
    bool Reinitialize();
    /// Tells every instance that the linked object went inactive ("onDeactivate").
    void OnObjectDeactivated();

private:
    Array<AIModelInstance*, MemoryTag::AI> m_instances;
    Object* m_object = nullptr;
    GamePlayer* m_user = nullptr;
};

}  // namespace EngineCore
