/*
 * Keeps an ordered list of AI model instances for one owner and passes frame steps and activation
 * events on to them. Copy and Load fill the list through AddModel, so its duplicate check, limit
 * and linking hold for them too. Handlers can change the list or let go of the object during a
 * walk, hence the pin and the search for the place after each step. Save stores model names with
 * variables, and Load looks the models up again by name.
 */
#include "EngineCore/HighLevel/AI/AIController.h"

#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIModelInstance.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

namespace EngineCore {

namespace {

constexpr int kScripting = 5;

// An instance whose handler is running goes when that handler has returned.
void DestroyInstance(AIModelInstance* instance) { AIModelInstance::Destroy(instance); }

// Runs step on each instance in order. A step runs handlers, which may add or remove models: the walk goes
// on after the instance it ran, wherever the list has moved it (after the one that took its place when it
// left), and stops when the object leaves play. The caller keeps the object pinned.
template <typename Step>
void WalkInstances(const Array<AIModelInstance*, MemoryTag::AI>& instances, const Object* object, Step step) {
    // The count is read anew on each pass, as a step can change it. With [A, B, C], when B's
    // handler removes A, slot 1 holds C, the search finds B at 0 and i becomes 1, so C runs next.
    // When B removes itself, C moves into slot 1 and i stays 1.
    for (uint32_t i = 0; i < instances.GetCount();) {
        if (object && object->IsGone()) return;
        AIModelInstance* instance = instances[i];
        step(instance);
        uint32_t at = i;
        // The instance may be gone by now, so its pointer is compared but not followed.
        if ((i < instances.GetCount() && instances[i] == instance) || instances.Search(instance, at)) i = at + 1;
    }
}

}  // namespace

AIController::~AIController() { RemoveAllModels(); }

AIModelInstance* AIController::AddModel(AIModel* model) {
    if (!model) return nullptr;
    for (uint32_t i = 0; i < m_instances.GetCount(); ++i)
        if (m_instances[i]->GetModel() == model) return nullptr;
    if (m_instances.GetCount() >= kMaxInstances) {
        Log::ErrorF(kScripting, "Cannot add AIModel '%s': a controller holds at most %u AI models",
                    model->GetName().GetBuffer(), kMaxInstances);
        return nullptr;
    }
    AIModelInstance* instance = nullptr;
    if (!Memory::Alloc(instance, true, __FILE__, __LINE__, MemoryTag::None)) return nullptr;
    instance->SetModel(model);
    instance->SetLinkedObject(m_object);
    instance->SetLinkedUser(m_user);
    // The first Init enters the initial state itself.
    instance->SetCurrentState(-1);
    // Nothing else owns the instance until the list takes it, so a failed Add destroys it here.
    if (m_instances.Add(instance) == Array<AIModelInstance*, MemoryTag::AI>::kInvalidIndex) {
        DestroyInstance(instance);
        return nullptr;
    }
    return instance;
}

void AIController::RemoveModelAt(uint32_t index) {
    if (index >= m_instances.GetCount()) return;
    AIModelInstance* instance = m_instances[index];
    // Out of the list first: a walk in progress then goes on with the instance that moved into
    // this place.
    m_instances.RemoveAt(index, 1);
    DestroyInstance(instance);
}

void AIController::RemoveAllModels() {
    for (uint32_t i = 0; i < m_instances.GetCount(); ++i) DestroyInstance(m_instances[i]);
    m_instances.RemoveAll(true);
}

bool AIController::Update() {
    // The object (and with it this controller) lasts until the walk is done; when nobody else holds it by
    // then, the pin's end destroys it, after the last use of this controller.
    Object::PinScope pin(m_object);
    bool result = true;
    WalkInstances(m_instances, m_object, [&result](AIModelInstance* instance) {
        // The call stands left of &&, so a false from one instance does not keep later ones from
        // running.
        if (instance->IsEnabled()) result = instance->OnEnterFrame() && result;
    });
    return result;
}

bool AIController::Reinitialize() {
    for (uint32_t i = 0; i < m_instances.GetCount(); ++i) m_instances[i]->Reinitialize();
    return true;
}

void AIController::OnObjectActivated() {
    // A handler may drop the last outside reference to the object, as in Update. Unlike there,
    // IsEnabled is not asked here.
    Object::PinScope pin(m_object);
    WalkInstances(m_instances, m_object, [](AIModelInstance* instance) { instance->OnObjectActivated(); });
}

void AIController::OnObjectDeactivated() {
    Object::PinScope pin(m_object);
    WalkInstances(m_instances, m_object, [](AIModelInstance* instance) { instance->OnObjectDeactivated(); });
}

bool AIController::Copy(const AIController* other) {
    if (!other) return false;
    // Without this test the loop below would destroy the instances that are to be copied.
    if (other == this) return true;
    for (uint32_t i = 0; i < m_instances.GetCount(); ++i) DestroyInstance(m_instances[i]);
    m_instances.RemoveAll(false);
    for (uint32_t i = 0; i < other->m_instances.GetCount(); ++i) {
        const AIModelInstance* source = other->m_instances[i];
        // AddModel links the copy to this controller's object and user; only the variables come
        // from source.
        if (AIModelInstance* copy = AddModel(source->GetModel())) copy->CopyVariables(source);
    }
    return true;
}

bool AIController::SearchReferencedResources(uint32_t kind, Array<ResourceRef, 0>& references,
                                             bool onlyModified) const {
    bool appended = false;
    for (uint32_t i = 0; i < m_instances.GetCount(); ++i) {
        const AIModel* model = m_instances[i]->GetModel();
        if (!model) continue;
        // IsModified also counts changed scripts, so a model can be listed here while its own
        // modified flag is clear.
        if ((kind == Resource::kAnyType || kind == Resource::kAIModel) && (!onlyModified || model->IsModified())) {
            if (references.AddIfNotPresent(ResourceRef(Resource::kAIModel, model->GetName()))) appended = true;
        }
        if (model->SearchReferencedResources(static_cast<Resource::Type>(kind), references, onlyModified, false))
            appended = true;
    }
    return appended;
}

bool AIController::Save(File& file) const {
    if (!file.BeginWriteChunk()) return false;
    file << kRecordVersion;
    // AddModel keeps the count within one byte.
    file << static_cast<unsigned char>(m_instances.GetCount());
    for (uint32_t i = 0; i < m_instances.GetCount(); ++i) {
        const AIModelInstance* instance = m_instances[i];
        file << (instance->GetModel() ? instance->GetModel()->GetName() : String());
        if (file.BeginWriteChunk()) {
            instance->SaveVariables(file);
            file.EndWriteChunk();
        }
    }
    file.EndWriteChunk();
    return true;
}

bool AIController::Load(File& file) {
    if (!file.BeginReadChunk()) return false;
    unsigned char version = 0, count = 0;
    file >> version >> count;
    // The old instances go only after the chunk has opened; a failed open leaves the controller as
    // it was.
    for (uint32_t i = 0; i < m_instances.GetCount(); ++i) DestroyInstance(m_instances[i]);
    m_instances.RemoveAll(false);
    ResourceFactory* factory = Kernel::GetInstance()->GetResourceFactory();
    for (uint32_t i = 0; i < count && !file.HasFailed(); ++i) {
        String name;
        file >> name;
        if (name.IsEmpty()) continue;
        AIModelInstance* instance = nullptr;
        if (factory) {
            Resource* resource = factory->GetResource(Resource::kAIModel, Kernel::GetInstance()->GetCurrentPack() + name);
            if (resource) {
                if (resource->GetType() == Resource::kAIModel) instance = AddModel(static_cast<AIModel*>(resource));
                resource->Release();
            }
        }
        // The chunk is opened and closed even when no instance was made, so that the next name is
        // read from the right place. For versions 0 and 1 no such chunk is read.
        if (version > 1) {
            file.BeginReadChunk();
            if (instance) instance->LoadVariables(file, version);
            file.EndReadChunk();
        }
    }
    file.EndReadChunk();
    return true;
}

}  // namespace EngineCore
