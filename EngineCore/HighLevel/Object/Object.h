#pragma once
// A scene object: a type mask of attribute kinds with one attribute block per bit, flags, run-time
// state, an id, an embedded hierarchical transform with a parent object, bounding volumes, optional
// controllers (AI, animation, navigation, dynamics, sound), the model it was made from and the scene
// that holds it.
//
// Only the ObjectFactory makes and recycles objects. They are reference counted with a plain count:
// holders raise it directly (AddRef); the last Release hands the object to the factory. Being in a scene
// and being attached to a parent each hold one reference (SetScene, SetParent). The object owns its
// attribute blocks and controllers.
//
// Engine work that runs an object's handlers, or reads the object after they ran, pins it (Pin, PinScope)
// for as long as it holds it: a handler may drop the object's last reference (detach it, take it out of its
// scene), and the object must outlive the work that still walks its controllers. The last Release of a
// pinned object takes it out of play at once (IsGone: handles to it name nothing and none is made of it)
// and hands it to the factory at its last Unpin.

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/BoundingBox.h"
#include "EngineCore/LowLevel/Core/BoundingSphere.h"
#include "EngineCore/LowLevel/Core/Transform.h"
#include "EngineCore/LowLevel/Resource/ResourceRef.h"

#include <cstdint>

namespace EngineCore {

class AIController;
class AnimController;
class DYNController;
class File;
class NAVController;
class ObjectAttributes;
class ObjectEditionData;
class ObjectGroupAttributes;
class ObjectModel;
class Scene;
class SoundController;
struct Frustum;

class Object {
public:
    /// Attribute kinds of the type mask, in type-bit order.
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
        kTypeAll = 0x7FFFFFFF,
    };
    static constexpr uint32_t kAttributeKindCount = 9;
    /// Object flags (stored as read; the bits nothing uses are kept).
    enum Flag : uint32_t {
        kFlagVisible = 0x1,
        kFlagDistanceActivation = 0x2,
        kFlagNotSavedWithScene = 0x4,  ///< kept out of its group's saved children
        kFlagDistanceClipping = 0x8,
        kFlagAttachedToParent = 0x20,
        kFlagHasAIController = 0x40,
        kFlagHasAnimController = 0x80,
        kFlagHasNAVController = 0x100,
        kFlagHasDYNController = 0x200,
        kFlagHasSoundController = 0x400,
        kFlagHiddenFromReflections = 0x1000,
        kFlagHiddenFromRefractions = 0x2000,
        kFlagFrustumActivation = 0x4000,
    };
    /// State bits (run time only).
    enum State : uint32_t {
        kStateActive = 0x1,
        kStateDestructionQueued = 0x2,
        kStateBoundsOutOfDate = 0x4,
    };
    /// Ids with this bit belong to objects created at run time.
    static constexpr uint32_t kRuntimeIDBit = 0x80000000u;
    /// Version byte of the object chunks written.
    static constexpr uint8_t kChunkVersion = 37;

    /// A fresh object: active, one reference, id 0, no attributes, no controllers.
    Object();
    /// Destroys the content (DestroyContent).
    ~Object();
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;
    /// Clears the model link, removes every block, the edition data and the controllers.
    void DestroyContent();

    uint32_t GetID() const { return m_id; }
    void SetID(uint32_t id) { m_id = id; }

    uint32_t GetTypeMask() const { return m_typeMask; }
    bool IsKindOf(uint32_t type) const { return (m_typeMask & type) != 0; }
    /// Adds the blocks of mask that the object lacks (a block that cannot be allocated leaves its bit
    /// clear). True.
    bool AddAttributes(uint32_t mask);
    /// Destroys the blocks of mask that the object has (kTypeAll: every block).
    void RemoveAttributes(uint32_t mask);
    /// Clears every type bit whose block is missing.
    void RemoveEmptyAttributes();
    /// The block of one type bit, or null.
    ObjectAttributes* GetAttributes(uint32_t typeBit) const;
    /// The group block, or null.
    ObjectGroupAttributes* GetGroupAttributes() const;

    uint32_t GetFlags() const { return m_flags; }
    void SetFlags(uint32_t flags, bool on) {
        const uint32_t before = m_flags;
        m_flags = on ? (m_flags | flags) : (m_flags & ~flags);
        if ((before ^ m_flags) & kLineageFlags) LineageChanged();
    }
    uint32_t GetState() const { return m_state; }
    void SetState(uint32_t bits, bool on) { m_state = on ? (m_state | bits) : (m_state & ~bits); }
    bool IsActive() const { return (m_state & kStateActive) != 0; }

    /// Adds one reference.
    void AddRef() { ++m_refCount; }
    /// Drops one reference; the last one hands the object to the object factory, or, while the object is
    /// pinned, takes it out of play and leaves it to the last Unpin.
    void Release();
    uint32_t GetRefCount() const { return static_cast<uint32_t>(m_refCount); }
    /// Keeps the object's memory over engine work that may drop its last reference (pins nest).
    void Pin() { ++m_pins; }
    /// Ends a pin; the last one hands an object whose last reference went meanwhile to the factory.
    void Unpin();
    /// Whether the last reference went while the object was pinned: nothing holds it any more.
    bool IsGone() const { return m_gone; }
    /// A pin on an object (null allowed) for the length of a scope.
    class PinScope {
    public:
        explicit PinScope(Object* object) : m_object(object) {
            if (object) object->Pin();
        }
        ~PinScope() {
            if (m_object) m_object->Unpin();
        }
        PinScope(const PinScope&) = delete;
        PinScope& operator=(const PinScope&) = delete;

    private:
        Object* m_object;
    };

    int32_t GetSectorIndex() const { return m_sectorIndex; }
    void SetSectorIndex(int32_t index) { m_sectorIndex = index; }
    float GetActivationDistance() const { return m_activationDistance; }
    void SetActivationDistance(float d) { m_activationDistance = d; }
    float GetFadeNearDistance() const { return m_fadeNear; }
    float GetFadeFarDistance() const { return m_fadeFar; }
    float GetFadeTime() const { return m_fadeTime; }
    float GetFadeTimer() const { return m_fadeTimer; }
    float GetFadeFactor() const { return m_fadeFactor; }
    void SetFadeDistances(float nearDistance, float farDistance) { m_fadeNear = nearDistance; m_fadeFar = farDistance; }
    void SetFadeTime(float t) { m_fadeTime = t; }

    /// The model the object was made from, or null.
    ObjectModel* GetModel() const { return m_model; }
    /// Links the model (a reference held unless this is the model's default object); marks the transform
    /// dirty and tells the blocks. True.
    bool SetModel(ObjectModel* model);

    Object* GetParent() const { return m_parent; }
    /// Attaches to parent (one reference held while attached) or detaches (null; may destroy the object). A
    /// detached object also leaves the former parent's group list.
    void SetParent(Object* parent, bool keepGlobal);
    /// The scene the object is in, or null.
    Scene* GetScene() const { return m_scene; }
    /// Links the scene (one reference held) or unlinks it (null; may destroy the object).
    void SetScene(Scene* scene);

    /// Makes this object a copy of source (optionally linking the same model). True.
    bool Copy(const Object& source, bool copyModel);
    void CopyControllers(const Object& source);
    bool CopyAttributes(const Object& source);
    bool SearchReferencedResources(uint32_t kind, Array<ResourceRef, 0>& references, bool onlyModified,
                                   bool deep) const;
    bool SearchReferencedObjectModels(uint32_t type, Array<ObjectModel*, 0>& models) const;

    /// Flag 0x1 here and on every parent reached through flag 0x20.
    bool IsVisible() const;
    /// False when flag 0x1000 (0x2000) is set here or on an attached ancestor.
    bool IsReflectable() const;
    bool IsRefractable() const;
    /// The nearest of the object and its parents (attached or not) that fades with distance (flag 0x8), whose
    /// fade the object shows; null when none does.
    const Object* GetDistanceFader() const;
    /// Whether the object or one of its parents (attached or not) fades with distance and is faded out (its
    /// factor below 1e-6).
    bool IsFadedOutAlongItsParents() const;
    /// False when the sphere, or else the box, is wholly outside the frustum.
    bool IsInFrustum(const Frustum& frustum) const;

    Transform& GetTransform() { return m_transform; }
    const Transform& GetTransform() const { return m_transform; }
    const BoundingBox& GetBoundingBox() const { return m_boundingBox; }
    const BoundingSphere& GetBoundingSphere() const { return m_boundingSphere; }

    /// Controllers (present while their flag bit is set).
    AIController* GetAIController() const { return m_aiController; }
    AnimController* GetAnimController() const { return m_animController; }
    NAVController* GetNAVController() const { return m_navController; }
    DYNController* GetDYNController() const { return m_dynController; }
    SoundController* GetSoundController() const { return m_soundController; }
    /// Creates the controller when missing and sets its flag; false (flag clear) when it cannot be made.
    bool CreateAIController();
    bool CreateAnimController();
    bool CreateNAVController();
    bool CreateDYNController();
    bool CreateSoundController();
    /// Destroys the controllers of the flag bits given (in flag order), clearing the bits.
    void DestroyControllers(uint32_t flags);
    ObjectEditionData* GetEditionData() const { return m_editionData; }

    /// AI notifications (onActivate, onDeactivate).
    void NotifyActivated();
    void NotifyDeactivated();

    /// Frame step of an active object: navigation, sound, animation, AI, then the sfx block.
    void RunOneFrame(float frameTime, Object* camera);
    /// Distance fade (objects with flag 0x8).
    void UpdateDistanceFade(float distance, float frameTime);
    /// Recomputes what is out of date in the object and its group's descendants (all of them when force), each
    /// one's notifications and bounds after its children's; true when the object or a descendant changed. Each
    /// object whose bounds were made again is added to remade when given.
    bool Update(bool force, Array<Object*>* remade = nullptr);
    /// Makes the bounds from the blocks (or a unit box around the object), marks the attached parent's (a group's
    /// box holds its children's) and gives the object the sector of its scene that holds them.
    void UpdateBoundingVolumes();
    /// UpdateBoundingVolumes with the object's global translation known (null: computed).
    void UpdateBoundingVolumes(const Vector3* globalTranslation);
    void NotifyUpdate();
    void NotifyModelChanged();
    void NotifyParentChanged();
    void NotifySceneWillChange();
    void NotifySceneChanged();
    /// Scene reinitialisation: the controllers' reset hooks, then the blocks.
    void Reinit();

    /// Object chunks.
    struct ChunkHeader {
        uint32_t typeMask = 0;
        uint8_t version = 0;
        uint8_t reserved8 = 0;
        uint16_t reserved16 = 0;
    };
    static bool ReadChunkHeader(File& file, ChunkHeader& header);
    bool Load(File& file);
    bool LoadContent(File& file, uint8_t version);
    [[nodiscard]] bool Save(File& file);

    /// Children of the group block, in list order (none without one).
    uint32_t GetChildCount() const;
    Object* GetChildAt(uint32_t index) const;
    /// Attaches child to the group block (not keeping its global pose); false without a group block.
    bool AddChild(Object* child);

    /// The object's token (made on first use; 0 when none can be made or the object is gone).
    uint32_t GetToken();
    /// The live object of token, or null when it is gone.
    static Object* FromToken(uint32_t token);
    /// The object's name from its edition data ("" without).
    const char* GetEditionName() const;

private:
    /// The flags whose values the object's descendants derive what they show from (IsVisible and its kin).
    static constexpr uint32_t kLineageFlags =
        kFlagVisible | kFlagDistanceClipping | kFlagAttachedToParent | kFlagHiddenFromReflections | kFlagHiddenFromRefractions;
    /// What the object derives from its parents for IsVisible and its kin, kept until a parent link, one of
    /// their flags or the state of a fade (out or not) changes anywhere: then each object asked makes it again
    /// from its parent's, once, so that a frame asking every object of a chain walks it once.
    enum LineageBit : uint8_t {
        kLineageVisible = 0x1,
        kLineageReflectable = 0x2,
        kLineageRefractable = 0x4,
        kLineageFadedOut = 0x8,
    };
    static void LineageChanged();
    void UpdateLineage() const;
    /// UpdateDistanceFade's timer and factor.
    void UpdateDistanceFactor(float distance, float frameTime);

    /// Reads the body; storedMask names the attribute blocks the chunk holds.
    bool LoadContent(File& file, uint8_t version, uint32_t storedMask);
    /// Controller hooks on scene change and reinitialisation.
    void ResetController(uint32_t flag);
    /// The end of Update for this object: notifications and bounds when it changed, bounds when out of date
    /// (listed in remade when given).
    void FinishUpdate(bool changed, const Transform::Descent& descent, Array<Object*>* remade);
    void RefreshSceneTables();

    uint32_t m_typeMask = 0;
    uint32_t m_flags = 0;
    uint32_t m_state = kStateActive;
    int32_t m_refCount = 1;
    uint32_t m_pins = 0;
    bool m_gone = false;
    uint32_t m_id = 0;
    int32_t m_sectorIndex = -1;
    float m_activationDistance = 100.0f;
    float m_fadeNear = 100.0f;
    float m_fadeFar = 125.0f;
    float m_fadeTime = 0.5f;
    float m_fadeTimer = 0.0f;
    float m_fadeFactor = 0.0f;
    ObjectModel* m_model = nullptr;
    Object* m_parent = nullptr;
    Scene* m_scene = nullptr;
    Transform m_transform;
    uint64_t m_boundsStamp = 0;  // the transform's stamp when the bounds were made
    BoundingBox m_boundingBox;
    BoundingSphere m_boundingSphere;
    ObjectAttributes* m_attributes[kAttributeKindCount] = {};
    AIController* m_aiController = nullptr;
    AnimController* m_animController = nullptr;
    NAVController* m_navController = nullptr;
    DYNController* m_dynController = nullptr;
    SoundController* m_soundController = nullptr;
    ObjectEditionData* m_editionData = nullptr;
    uint32_t m_token = 0;
    mutable uint64_t m_lineageEpoch = 0;
    mutable const Object* m_lineageBelow = nullptr;  // during UpdateLineage: the object it came up from
    mutable const Object* m_fader = nullptr;
    mutable uint8_t m_lineage = 0;
};

}  // namespace EngineCore
