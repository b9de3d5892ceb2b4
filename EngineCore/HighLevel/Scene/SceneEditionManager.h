#pragma once
// A scene's editing state, present only in the edition mode (kernel mode 0): layers that group the
// scene's objects with a display colour, the selected objects, the transform gizmo (mode, axis, the axes
// the selection allows, size), the terrain selections, and a block of edition settings and display
// switches saved in the scene file's edition chunk. Within the player the state changes only through the
// constructor, Reset, the edition chunk, the layer operations and the selection rebuild after a load; the
// rest belongs to an editing front end and is kept here for the drawing of the edition helpers.
//
// Main thread only.

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Vector2.h"
#include "EngineCore/LowLevel/Core/Vector3.h"
#include "EngineCore/LowLevel/Graphics/GFXColor.h"

#include <cstdint>

namespace EngineCore {

class File;
class Object;
class Scene;

class SceneEditionManager {
public:
    struct Layer {
        String name;
        GFXColor color;
        uint32_t value = 0;
        Array<Object*> objects;  ///< no references held
    };
    /// The stored settings, with their defaults.
    struct Settings {
        uint32_t editionWord = 0;
        uint32_t displayFlags = 0x2203FFu;
        uint32_t terrainValueA = 20;
        float terrainValueB = 1.0f;
        float settingA = 10.0f;
        GFXColor color = 0x00000000u;
        uint8_t byteSetting = 0;
        uint16_t shortSetting = 50;
        float settingB = 0.01f;
        float settingC = 10.0f;
        uint8_t byteSettings[7] = {0, 5, 1, 2, 1, 3, 0};
        float settingD = 0.01f;
        float settingE = 0.5f;
        float settingF = 0.0f;
        float settingG = 10.0f;
    };
    /// What an editing front end shows through the renderer's edition helpers: set by the front end (or
    /// a test), read by the helper drawing each frame, never saved.
    struct ViewState {
        uint8_t selectionGreyed = 0;   ///< selected shapes drawn grey
        uint8_t gizmoLocal = 0;        ///< the move gizmo follows the object's rotation
        uint32_t rectangleShown = 0;   ///< 1: the rubber-band selection rectangle is drawn
        Vector2 rectangleStart, rectangleEnd;
        uint32_t segmentShown = 0;     ///< 1: the measuring segment and its length are drawn
        Vector3 segmentStart, segmentEnd;
        uint32_t terrainTool = 0;      ///< 1 brush, 2 to 4 point loops (4 also shows layer masks)
        float brushRadius = 1.0f;
        Vector3 brushPosition;
        Vector3 brushNormal = Vector3(0.0f, 1.0f, 0.0f);
        Array<Vector3> pathPoints[2];  ///< the two point loops of tools 2 to 4
        Array<uint32_t> selectedMaterialLayers;
        Array<uint32_t> selectedCurveLayers;
        String infoText;               ///< shown at the bottom of the screen
    };
    /// Version byte of the edition chunks written.
    static constexpr uint8_t kChunkVersion = 7;
    static constexpr uint16_t kNoLayer = 0xFFFF;
    /// Display switches after Reset.
    static constexpr uint32_t kResetDisplayFlags = 0x2603FFu;

    /// One layer (index 0).
    SceneEditionManager();
    ~SceneEditionManager();
    SceneEditionManager(const SceneEditionManager&) = delete;
    SceneEditionManager& operator=(const SceneEditionManager&) = delete;

    void SetScene(Scene* scene) { m_scene = scene; }
    /// Every layer but the current one goes (their objects join it), the selection is cleared over the
    /// whole scene, the held objects are released and the gizmo and switches go back to rest.
    void Reset();

    // Layers ----------------------------------------------------------------------------------------
    /// Appends a layer coloured by its index; index receives it.
    bool AddLayer(uint16_t& index);
    /// Moves the layer's objects to the current layer and removes it; nothing for the current layer.
    void RemoveLayer(uint16_t index);
    /// Moves an object with edition data to a layer (kNoLayer, or any index past the list: out of every
    /// list, the index still stored). False without edition data.
    bool SetObjectLayer(Object* object, uint16_t layer);
    uint16_t GetCurrentLayer() const { return m_currentLayer; }
    /// The object's layer; the current layer for null or an object without edition data.
    uint16_t GetObjectLayer(const Object* object) const;
    uint32_t GetLayerCount() const { return m_layers.GetCount(); }
    const Layer& GetLayerAt(uint32_t index) const { return m_layers[index]; }
    /// The layer's colour, 0x808080FF past the list.
    GFXColor GetLayerColor(uint32_t index) const;

    // Selection -------------------------------------------------------------------------------------
    /// Clears the selected bits of every object of the scene (wholeScene) or of the selected ones, and
    /// empties the selection.
    void ClearSelection(bool wholeScene);
    /// Selects again, in id order, the scene's objects whose edition data is flagged selected.
    void RebuildSelection();
    uint32_t GetSelectionCount() const { return m_selection.GetCount(); }
    /// Appends a terrain chunk index to the chunk selection.
    bool SelectTerrainChunk(uint32_t chunk) { return m_selectedTerrainChunks.Add(chunk) != Array<uint32_t>::kInvalidIndex; }
    uint32_t GetSelectedTerrainChunkCount() const { return m_selectedTerrainChunks.GetCount(); }
    uint32_t GetSelectedTerrainChunkAt(uint32_t i) const { return m_selectedTerrainChunks[i]; }
    /// Appends a packed curve-point reference (curve layer in bits 20-31, curve in 8-19, point in 0-7).
    bool SelectTerrainItem(uint32_t item) { return m_selectedTerrainItems.Add(item) != Array<uint32_t>::kInvalidIndex; }
    uint32_t GetSelectedTerrainItemCount() const { return m_selectedTerrainItems.GetCount(); }
    uint32_t GetSelectedTerrainItemAt(uint32_t i) const { return m_selectedTerrainItems[i]; }
    /// Splits a packed reference into curve layer, curve and point.
    static void DecodeTerrainItemIndex(uint32_t item, uint32_t& layer, uint32_t& curve, uint32_t& point) {
        layer = item >> 20;
        curve = (item >> 8) & 0xFFF;
        point = item & 0xFF;
    }
    /// The control point a reference names in the scene's terrain; false (point untouched) when the
    /// terrain, layer, curve or point does not exist.
    bool GetTerrainItemPosition(uint32_t item, Vector3& point) const;
    /// The last selected terrain item's point; (0, 0, 0) when there is none or it names nothing.
    Vector3 GetLastSelectedTerrainItemPosition() const;
    /// Lowers the gizmo permissions the object's permission bits do not grant.
    void UpdatePermissions(const Object* object);
    /// Whether the gizmo may move along axis (1 X, 2 Y, 3 Z) in its mode.
    bool CanTransformAxis(uint8_t axis) const;
    /// The selected objects matching typeMask (0x7FFFFFFF any, 0 those without attributes), skipping
    /// attached ones when rootsOnly; null when none.
    Object* GetFirstSelected(uint32_t typeMask, bool rootsOnly) const;
    Object* GetNextSelected(uint32_t typeMask, bool rootsOnly, const Object* previous) const;
    Object* GetLastSelected(uint32_t typeMask, bool rootsOnly) const;

    // Gizmo -----------------------------------------------------------------------------------------
    /// 1.0, or (with a gizmo mode) an eighth of the distance from the reference point to the last
    /// selected object, or without one to the last selected terrain item.
    void UpdateGizmoSize();
    uint32_t GetGizmoMode() const { return m_gizmoMode; }
    void SetGizmoMode(uint32_t mode) { m_gizmoMode = mode; }
    /// 1: the move gizmo is the planar one.
    uint32_t GetGizmoSecondMode() const { return m_gizmoSecondMode; }
    void SetGizmoSecondMode(uint32_t mode) { m_gizmoSecondMode = mode; }
    uint8_t GetGizmoAxis() const { return m_gizmoAxis; }
    void SetGizmoAxis(uint8_t axis, bool constrained) {
        m_gizmoAxis = axis;
        m_axisConstrained = constrained ? 1 : 0;
    }
    void SetGizmoLocked(bool locked) { m_locked = locked ? 1 : 0; }
    void SetGizmoReferencePoint(const Vector3& point) { m_referencePoint = point; }
    float GetGizmoSize() const { return m_gizmoSize; }
    /// Permission i: mode 1 on X, Y, Z, mode 2 on X, Y, Z, mode 3 on X, Y, Z.
    uint8_t GetPermission(uint32_t i) const { return i < 9 ? m_permissions[i] : 0; }
    void SetPermission(uint32_t i, uint8_t allowed) {
        if (i < 9) m_permissions[i] = allowed;
    }

    // Settings --------------------------------------------------------------------------------------
    Settings& GetSettings() { return m_settings; }
    const Settings& GetSettings() const { return m_settings; }
    uint32_t GetDisplayFlags() const { return m_settings.displayFlags; }
    /// The edition mode: 0 to 9 object edition, 13 terrain edition.
    uint32_t GetEditionWord() const { return m_settings.editionWord; }
    ViewState& GetViewState() { return m_view; }
    const ViewState& GetViewState() const { return m_view; }

    /// The edition chunk (version 7).
    bool Save(File& file) const;
    bool Load(File& file);

private:
    bool Matches(const Object* object, uint32_t typeMask, bool rootsOnly) const;
    /// Writes the layer index into every object of the layers from first on.
    void RenumberLayers(uint32_t first);
    static void FixLayerColor(GFXColor& color);

    Scene* m_scene = nullptr;
    Array<Object*> m_selection;
    Array<Object*> m_ownedObjects[2];  ///< each holds a reference
    Array<uint32_t> m_selectedTerrainChunks;
    Array<uint32_t> m_selectedTerrainItems;
    Array<Layer> m_layers;
    uint16_t m_currentLayer = 0;
    int32_t m_gizmoWords[3] = {-1, -1, -1};
    uint32_t m_gizmoMode = 0;
    uint32_t m_gizmoSecondMode = 0;
    float m_gizmoSize = 0.0f;
    uint8_t m_gizmoAxis = 0;
    Vector3 m_referencePoint;
    uint8_t m_locked = 0;
    uint8_t m_axisConstrained = 0;
    uint8_t m_permissions[9] = {};
    ViewState m_view;
    Settings m_settings;
};

}  // namespace EngineCore
