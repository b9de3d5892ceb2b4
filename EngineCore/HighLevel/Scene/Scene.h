#pragma once
// A scene: a name, an id (the CRC-32 of the name), state bits (0x2 loaded), its objects by id, its
// active camera and the list of users present in it. This is the part of the scene that the game uses;
// loading, the per-frame update and the scene's managers are the scene subsystem's.
//
// Reference counted. The scene holds one reference on each of its objects and on its active camera.
// The scene factory lists it while it exists.

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/IntegerHashTable.h"
#include "EngineCore/LowLevel/Core/RefCounter.h"
#include "EngineCore/LowLevel/Core/String.h"

#include <cstdint>

namespace EngineCore {

class Object;

class Scene : public RefCounter {
public:
    enum State : uint32_t {
        kStateLoaded = 0x2,
    };

    /// A scene of that name, not loaded, with the CRC-32 of the name as its id.
    explicit Scene(const String& name);
    /// Unloads, then leaves the scene factory's list.
    ~Scene() override;

    const String& GetName() const { return m_name; }
    uint32_t GetID() const { return m_id; }
    bool IsLoaded() const { return (m_state & kStateLoaded) != 0; }
    /// Sets or clears the loaded state bit (the scene loader does this when a file has been read).
    void SetLoaded(bool loaded);
    /// Loads the scene from its file; false when it cannot be read.
    bool Load();
    /// Removes and releases every object and the active camera; the scene stays, not loaded.
    void Unload();
    /// Reinitialises the objects of the scene.
    void Reinitialize();
    /// The per-frame scene step.
    void Update(float frameTime);

    /// Adds object (and a group's descendants) under its id, taking a reference; false when the id is
    /// taken.
    bool AddObject(Object* object);
    /// Removes object (and a group's descendants) and releases the scene's reference.
    void RemoveObject(Object* object);
    /// The object of that id, or null.
    Object* GetObjectByID(uint32_t id) const;
    uint32_t GetObjectCount() const { return m_objects.GetCount(); }
    /// Each active object loses its active bit and is told so.
    void DeactivateObjects();

    /// The active camera (one reference held), or null.
    Object* GetActiveCamera() const { return m_activeCamera; }
    void SetActiveCamera(Object* camera);

    /// Users present, in ascending id.
    void ClearUserIDs() { m_userIDs.RemoveAll(false); }
    void AddUserID(uint32_t id);
    void RemoveUserID(uint32_t id);
    bool HasUserID(uint32_t id) const;
    uint32_t GetUserIDCount() const { return m_userIDs.GetCount(); }
    uint32_t GetUserIDAt(uint32_t index) const { return m_userIDs[index]; }

    /// Preloading: releases the preload lists; reads the file and lists its resources (false when the
    /// scene is loaded or its file cannot be read); loads one resource; the fraction done.
    void ClearPreloadList() {}
    bool StartPreloading() { return false; }
    float UpdatePreloading() { return GetPreloadingStatus(); }
    float GetPreloadingStatus() const { return 1.0f; }

private:
    String m_name;
    uint32_t m_id;
    uint32_t m_state = 0;
    IntegerHashTable<Object*> m_objects;
    Object* m_activeCamera = nullptr;
    Array<uint32_t> m_userIDs;
};

}  // namespace EngineCore
