#include "EngineCore/HighLevel/Scene/SceneDynamicsManager.h"

#include "EngineCore/HighLevel/AI/AIScriptWatchdog.h"
#include "EngineCore/HighLevel/Dynamics/DYNController.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LongWork.h"
#include "EngineCore/LowLevel/Core/Memory.h"

#include <ode/ode.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace EngineCore {

namespace {

constexpr uint8_t kDynamicsTag = 13;
constexpr int kMaxContacts = SceneDynamicsManager::kMaxContactsPerPair;
// The steps a sub-step counts in the work of the step (LongWork), beside one per pair of its collision pass.
constexpr int32_t kStepsPerSubStep = LongWork::kStepsBetweenLooks / 64;
bool g_odeInitialized = false;

// What the running step publishes to the near callback; null outside SceneDynamicsManager::Step.
dxWorld* g_stepWorld = nullptr;
dxJointGroup* g_stepContacts = nullptr;

// What a collision pass of a sub-step does with the pairs it meets (SceneDynamicsManager::kMaxContactsPerBody).
enum class Pass : uint8_t {
    kEveryContact,  // takes every contact
    kWithinBudget,  // takes every contact and counts those of each body with others, until the contacts would
                    // pass the budget; from there it only counts
    kCounting,      // counts the contacts of each body not set aside with the others not set aside
    kSorted,        // takes every pair of a body set aside, and those of the others while one of the two has
                    // taken fewer than kMaxContactsPerBody
};
Pass g_pass = Pass::kEveryContact;
uint32_t g_stepBudget = 0;
bool g_stepOverBudget = false;
// The contacts the collision pass of the running sub-step made, and whether it left a pair out.
uint32_t g_stepContactCount = 0;
bool g_stepContactsCapped = false;

// ODE gives the size back when it frees, so blocks need no header of their own. Sizes beyond 32 bits fail.
void* OdeAlloc(dsizeint size) {
    if (size == 0 || size > 0xFFFFFFFFu) return nullptr;
    return Memory::AllocBlock(static_cast<uint32_t>(size), kDynamicsTag, __FILE__, __LINE__);
}

void OdeFree(void* block, dsizeint size) {
    if (block) Memory::FreeBlock(block, static_cast<uint32_t>(size));
}

void* OdeRealloc(void* block, dsizeint oldSize, dsizeint newSize) {
    void* fresh = OdeAlloc(newSize);
    if (!fresh) return nullptr;
    if (block) {
        std::memcpy(fresh, block, oldSize < newSize ? oldSize : newSize);
        OdeFree(block, oldSize);
    }
    return fresh;
}

// Clears the published step state whichever way Step returns.
struct PublishedStep {
    PublishedStep(dxWorld* world, dxJointGroup* contacts) {
        g_stepWorld = world;
        g_stepContacts = contacts;
    }
    ~PublishedStep() {
        g_stepWorld = nullptr;
        g_stepContacts = nullptr;
    }
};

}  // namespace

void SceneDynamicsManager::InitODE() {
    if (g_odeInitialized) return;
    dSetAllocHandler(OdeAlloc);
    dSetReallocHandler(OdeRealloc);
    dSetFreeHandler(OdeFree);
    // The library's start writes through a block it never checks: a test's refusals stay out of it.
    const Memory::HookExempt exempt;
    dInitODE2(0);
    g_odeInitialized = true;
}

void SceneDynamicsManager::CloseODE() {
    if (!g_odeInitialized) return;
    dCloseODE();
    g_odeInitialized = false;
}

SceneDynamicsManager::SceneDynamicsManager() {
    m_world = dWorldCreate();
    if (!m_world) return;
    dWorldSetContactSurfaceLayer(m_world, 0.001);
    dWorldSetGravity(m_world, 0, -9.81, 0);
    // The library squares the thresholds itself.
    dWorldSetAutoDisableLinearThreshold(m_world, 0.01);
    dWorldSetAutoDisableAngularThreshold(m_world, 0.01);
    dWorldSetAutoDisableTime(m_world, 0.1);
    dWorldSetAutoDisableSteps(m_world, 0);
    m_space = dHashSpaceCreate(nullptr);
    m_contactGroup = dJointGroupCreate(0);
    if (m_space) m_ray = dCreateRay(m_space, 0);
    // The ray answers queries through dCollide only: kept out of the step's collision pass, it never
    // touches a body.
    if (m_ray) dGeomDisable(m_ray);
}

SceneDynamicsManager::~SceneDynamicsManager() {
    m_stepControllers.RemoveAll(true);
    RemoveAllTerrainGeoms();
    // Collider objects leave the scene (and take their geoms) before it is destroyed; what is left is freed,
    // from the first, the table emptied before (a release may destroy an object).
    auto free = [this](ODEStaticGeom* record) {
        Object* object = record->object;
        DestroyStaticGeom(record);
        if (object) object->Release();
    };
    Array<ODEStaticGeom*, MemoryTag::Dynamics> left;
    if (left.Reserve(m_colliderGeoms.GetCount())) {
        for (uint32_t i = 0; i < m_colliderGeoms.GetCount(); ++i)
            if (m_colliderGeoms.GetAt(i)) left.Add(m_colliderGeoms.GetAt(i));
        m_colliderGeoms.RemoveAll(true);
        for (uint32_t i = 0; i < left.GetCount(); ++i) free(left[i]);
    }
    while (!m_colliderGeoms.IsEmpty()) {
        ODEStaticGeom* record = m_colliderGeoms.GetAt(0);
        m_colliderGeoms.RemoveAt(0);
        if (record) free(record);
    }
    m_colliderGeoms.RemoveAll(true);
    m_removedGeoms = 0;
    if (m_ray) dGeomDestroy(m_ray);
    if (m_contactGroup) dJointGroupDestroy(m_contactGroup);
    if (m_space) dSpaceDestroy(m_space);
    if (m_world) dWorldDestroy(m_world);
}

void SceneDynamicsManager::ReleaseJoints() {
    if (!m_scene) return;
    struct Built {
        uint32_t order;
        uint32_t index;
        DYNController* controller;
    };
    Array<Built, MemoryTag::Dynamics> built;
    const Scene::ObjectSet& objects = m_scene->GetFastAccessTable(Scene::kTableDynamics);
    for (uint32_t i = 0; i < objects.GetCount(); ++i) {
        DYNController* controller = objects.GetAt(i)->GetDYNController();
        for (uint32_t j = 0; controller && j < controller->GetJointCount(); ++j) {
            const DYNController::Joint* joint = controller->GetJointAt(j);
            // Without memory for the list, each object destroys its own as it leaves.
            if (joint->joint && built.Add({joint->built, j, controller}) == decltype(built)::kInvalidIndex) return;
        }
    }
    Built* first = built.GetData();
    std::sort(first, first + built.GetCount(), [](const Built& a, const Built& b) { return a.order > b.order; });
    for (uint32_t i = 0; i < built.GetCount(); ++i) built[i].controller->ReleaseLibraryJoint(built[i].index);
}

void SceneDynamicsManager::Clear() {
    m_stepControllers.RemoveAll(false);
    RemoveAllTerrainGeoms();
}

// Step -----------------------------------------------------------------------------------------------------

void SceneDynamicsManager::Step(float dt) {
    if (!m_world || !m_space || !m_contactGroup || !(dt > 0.001f)) return;
    const PublishedStep published(m_world, m_contactGroup);
    // A step that is not above 0 would never finish the frame: it steps nothing, and nothing is owed.
    if (!(m_timeStep > 0.0f) || !std::isfinite(m_timeStep)) {
        m_accumulator = 0.0f;
        return;
    }
    m_accumulator += std::min(dt, 0.1f);
    if (m_accumulator < m_timeStep) return;

    m_stepControllers.RemoveAll(false);
    if (m_scene) {
        const Scene::ObjectSet& objects = m_scene->GetFastAccessTable(Scene::kTableDynamics);
        for (uint32_t i = 0; i < objects.GetCount(); ++i)
            if (DYNController* controller = objects.GetAt(i)->GetDYNController()) m_stepControllers.Add(controller);
    }
    if (m_stepControllers.GetCount() == 0) {
        m_accumulator = 0.0f;
        return;
    }
    for (uint32_t i = 0; i < m_stepControllers.GetCount(); ++i) m_stepControllers[i]->ApplyPendingChanges();

    // The sub-steps and the collision pass of each meet the stop and the limits (piled bodies meet in millions
    // of pairs): a sub-step whose collision pass ended there is not taken, the bodies left as the last whole
    // sub-step made them, and the time still owed is dropped.
    AIScriptWatchdog::Work work;
    uint32_t subSteps = 0;
    while (m_accumulator >= m_timeStep && m_timeStep > 0.0f) {
        const float step = m_timeStep;
        if (!LongWork::Step(kStepsPerSubStep)) break;
        for (uint32_t i = 0; i < m_stepControllers.GetCount(); ++i) m_stepControllers[i]->PreStep(step);
        MarkJointedBodies();
        CollideBodies();
        if (LongWork::Ended()) {
            dJointGroupEmpty(m_contactGroup);
            break;
        }
        dWorldSetQuickStepNumIterations(m_world, 10);
        dWorldQuickStep(m_world, step);
        dJointGroupEmpty(m_contactGroup);
        for (uint32_t i = 0; i < m_stepControllers.GetCount(); ++i) m_stepControllers[i]->PostStep(step);
        m_accumulator -= step;
        // A tiny step would run for ever: what is owed beyond the cap is dropped.
        if (++subSteps >= kMaxSubSteps && m_accumulator >= m_timeStep) m_accumulator = std::fmod(m_accumulator, m_timeStep);
    }
    if (LongWork::Ended() && m_accumulator >= m_timeStep) m_accumulator = std::fmod(m_accumulator, m_timeStep);
    const float factor = m_timeStep > 0.0f ? m_accumulator / m_timeStep : 0.0f;
    for (uint32_t i = 0; i < m_stepControllers.GetCount(); ++i)
        m_stepControllers[i]->ApplyInterpolatedTransform(factor);
}

void SceneDynamicsManager::MarkJointedBodies() {
    for (uint32_t i = 0; i < m_stepControllers.GetCount(); ++i) m_stepControllers[i]->ClearStepMarks();
    for (uint32_t i = 0; i < m_stepControllers.GetCount(); ++i) m_stepControllers[i]->MarkJointedBodies();
}

void SceneDynamicsManager::CollideBodies() {
    const uint64_t budget = kContactsAlwaysTaken + uint64_t{kMaxContactsPerBody} * m_stepControllers.GetCount();
    g_stepBudget = static_cast<uint32_t>(std::min<uint64_t>(budget, 0xFFFFFFFFu));
    g_stepOverBudget = false;
    g_stepContactCount = 0;
    g_stepContactsCapped = false;
    m_stepSortRounds = 0;
    if (m_contactBound == ContactBound::kAlwaysSorted) {
        g_pass = Pass::kCounting;
        dSpaceCollide(m_space, nullptr, &SceneDynamicsManager::NearCallback);
    } else {
        g_pass = m_contactBound == ContactBound::kEveryContact ? Pass::kEveryContact : Pass::kWithinBudget;
        dSpaceCollide(m_space, nullptr, &SceneDynamicsManager::NearCallback);
        m_stepContactCount = g_stepContactCount;
        if (!g_stepOverBudget) return;
        // What the pass took before its budget ran out depends on the order of its pairs: it is all taken again.
        dJointGroupEmpty(m_contactGroup);
        g_stepContactCount = 0;
    }
    if (LongWork::Ended()) return;
    SortBodies();
    if (LongWork::Ended()) return;
    g_pass = Pass::kSorted;
    dSpaceCollide(m_space, nullptr, &SceneDynamicsManager::NearCallback);
    m_stepContactCount = g_stepContactCount;
    if (g_stepContactsCapped && !m_contactsWarned) {
        m_contactsWarned = true;
        Log::WarningF(0, "The physics of scene '%s' met bodies piled at one place, each touching more than %u "
                         "contacts in one step: their pairs past them touch nothing in that step",
                      m_scene ? m_scene->GetName().GetBuffer() : "", kMaxContactsPerBody);
    }
}

void SceneDynamicsManager::SortBodies() {
    for (uint32_t round = 1;; ++round) {
        m_stepSortRounds = round;
        // A body set aside that met none of the bodies counted changes no other count: only one that met some
        // calls for another pass.
        bool counted = false;
        for (uint32_t i = 0; i < m_stepControllers.GetCount(); ++i) {
            DYNController* controller = m_stepControllers[i];
            if (controller->IsSetAside() || controller->GetStepContacts() > kMaxContactsPerBody) continue;
            controller->SetAside();
            counted = counted || controller->GetStepContacts() > 0;
        }
        for (uint32_t i = 0; i < m_stepControllers.GetCount(); ++i) m_stepControllers[i]->ClearStepContacts();
        if (!counted || round >= kSortRounds) return;
        g_pass = Pass::kCounting;
        dSpaceCollide(m_space, nullptr, &SceneDynamicsManager::NearCallback);
        if (LongWork::Ended()) return;
    }
}

void SceneDynamicsManager::NearCallback(void*, dxGeom* g1, dxGeom* g2) {
    if (!g_stepWorld || !g_stepContacts || !LongWork::Step()) return;
    dxBody* b1 = dGeomGetBody(g1);
    dxBody* b2 = dGeomGetBody(g2);
    DYNController* c1 = b1 ? static_cast<DYNController*>(dBodyGetData(b1)) : nullptr;
    DYNController* c2 = b2 ? static_cast<DYNController*>(dBodyGetData(b2)) : nullptr;
    // The library's test walks the list of every joint on the body, the contacts this pass made on it so far
    // too (hundreds on a body in a pile): it is asked only of two bodies that both hold joints of their own.
    if (b1 && b2 && (!c1 || c1->IsJointed()) && (!c2 || c2->IsJointed()) &&
        dAreConnectedExcluding(b1, b2, dJointTypeContact))
        return;
    if (!c1 && !c2) return;
    const bool idle1 = c1 && c1->HasOption(DYNController::kOptionIdle);
    const bool idle2 = c2 && c2->HasOption(DYNController::kOptionIdle);
    if ((c1 && c2) ? (idle1 && idle2) : (idle1 || idle2)) return;

    // Only a pair of two bodies counts, and only while neither is set aside.
    const bool counts = c1 && c2 && !c1->IsSetAside() && !c2->IsSetAside();
    switch (g_pass) {
    case Pass::kEveryContact:
        break;
    case Pass::kWithinBudget:
        if (!g_stepOverBudget) break;
        [[fallthrough]];
    case Pass::kCounting:
        // Past kMaxContactsPerBody, a body's count decides nothing more: the pairs of two such bodies (the most of a
        // pile's) are not collided again. Each of the two was told it collided by the pairs it counted.
        if (!counts ||
            (c1->GetStepContacts() > kMaxContactsPerBody && c2->GetStepContacts() > kMaxContactsPerBody))
            return;
        break;
    case Pass::kSorted:
        // Two piled bodies that both took their share collide, but touch nothing in this step.
        if (counts && c1->GetStepContacts() >= kMaxContactsPerBody && c2->GetStepContacts() >= kMaxContactsPerBody) {
            g_stepContactsCapped = true;
            return;
        }
        break;
    }

    dContact contacts[kMaxContacts];
    const int found = dCollide(g1, g2, kMaxContacts, &contacts[0].geom, sizeof(dContact));
    if (found <= 0) return;
    const uint32_t count = static_cast<uint32_t>(found);
    if (c1) c1->ResetTimeSinceLastCollision();
    if (c2) c2->ResetTimeSinceLastCollision();
    switch (g_pass) {
    case Pass::kEveryContact:
        break;
    case Pass::kCounting:
        c1->AddStepContacts(count);
        c2->AddStepContacts(count);
        return;
    case Pass::kWithinBudget:
        if (counts) {
            c1->AddStepContacts(count);
            c2->AddStepContacts(count);
        }
        if (g_stepOverBudget || g_stepContactCount + count > g_stepBudget) {
            g_stepOverBudget = true;
            return;
        }
        break;
    case Pass::kSorted:
        if (counts) {
            c1->AddStepContacts(count);
            c2->AddStepContacts(count);
        }
        break;
    }
    g_stepContactCount += count;

    // Mixed surface: the smaller friction and bounce threshold, the larger softness and bounce.
    const DYNController* a = c1 ? c1 : c2;
    const DYNController* b = c2 ? c2 : c1;
    const double friction = std::min(a->GetFriction(), b->GetFriction());
    const double softness = std::max(a->GetSoftness(), b->GetSoftness());
    const double bounce = std::max(a->GetBounce(), b->GetBounce());
    const double bounceVelocity = std::min(a->GetBounceThreshold(), b->GetBounceThreshold());
    dxBody* side1 = c1 && c1->HasOption(DYNController::kOptionDynamics) ? b1 : nullptr;
    dxBody* side2 = c2 && c2->HasOption(DYNController::kOptionDynamics) ? b2 : nullptr;
    for (uint32_t i = 0; i < count; ++i) {
        dSurfaceParameters& surface = contacts[i].surface;
        surface.mode = dContactApprox1_1 | dContactApprox1_2 | dContactBounce | dContactSoftCFM;
        surface.mu = friction;
        surface.mu2 = 0;
        surface.bounce = bounce;
        surface.bounce_vel = bounceVelocity;
        surface.soft_cfm = softness;
        dxJoint* joint = dJointCreateContact(g_stepWorld, g_stepContacts, &contacts[i]);
        if (joint) dJointAttach(joint, side1, side2);
    }
}

}  // namespace EngineCore
