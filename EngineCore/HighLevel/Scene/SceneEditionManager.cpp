/*
 * Keeps the editing state of a scene: layers of objects, the selection, the transform gizmo and
 * the display settings, with saving and loading of the layers and settings. Layer membership is
 * held twice, as an object list in each layer and as an index in the object's edition data, and
 * the methods that move objects or layers update both. Selection is likewise a flag on the object
 * plus the m_selection list, which the lookup methods walk and the gizmo size depends on. At least
 * one layer exists from construction on, and m_currentLayer must name an existing one.
 */
#include "EngineCore/HighLevel/Scene/SceneEditionManager.h"

#include "EngineCore/EditionLevel/Object/ObjectEditionData.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Terrain/Terrain.h"
#include "EngineCore/HighLevel/Terrain/TerrainLayers.h"
#include "EngineCore/LowLevel/Core/Curve3.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"

namespace EngineCore {

namespace {

// Both bits are cleared together on deselection, while RebuildSelection looks at kFlagSelected
// alone.
constexpr uint32_t kSelectionFlags = ObjectEditionData::kFlagSelected | ObjectEditionData::kFlagState2;
// name, colour, value, object count.
constexpr uint32_t kMinLayerRecord = 16;
// Channels are packed as red, green, blue, alpha from the high byte down. AddLayer shifts green
// and blue for later layers.
constexpr uint32_t kLayerBaseColors[4] = {0x575757FFu, 0x57CC57FFu, 0x5757CCFFu, 0x575700FFu};

}  // namespace

// Creates layer 0, which Load later fills instead of adding a new one.
SceneEditionManager::SceneEditionManager() {
    uint16_t index;
    AddLayer(index);
}

SceneEditionManager::~SceneEditionManager() {
    Reset();
    m_layers.RemoveAll(true);
}

// Folds the layers into the current one, which survives with their objects. RemoveLayer refuses
// the current layer, so the loop picks 1 when it is 0 and otherwise 0. With three layers and 2
// current, removing 0 twice moves the current index to 1 and then to 0.
void SceneEditionManager::Reset() {
    while (m_layers.GetCount() > 1) RemoveLayer(m_currentLayer == 0 ? 1 : 0);
    for (uint8_t& permission : m_permissions) permission = 0;
    // Comes before the owned objects are released, because clearing the flags dereferences
    // objects.
    ClearSelection(true);
    m_selectedTerrainChunks.RemoveAll(true);
    m_selectedTerrainItems.RemoveAll(true);
    m_view.selectedMaterialLayers.RemoveAll(true);
    m_view.selectedCurveLayers.RemoveAll(true);
    for (Array<Object*>& owned : m_ownedObjects) {
        for (uint32_t i = 0; i < owned.GetCount(); ++i) owned[i]->Release();
        owned.RemoveAll(true);
    }
    m_gizmoWords[0] = m_gizmoWords[1] = -1;
    m_gizmoMode = m_gizmoSecondMode = 0;
    m_gizmoSize = 0.0f;
    m_gizmoAxis = 0;
    m_locked = m_axisConstrained = 0;
    m_view.rectangleShown = m_view.segmentShown = 0;
    m_settings.editionWord = 0;
    m_settings.displayFlags = kResetDisplayFlags;
}

// Layers ---------------------------------------------------------------------------------------------------

bool SceneEditionManager::AddLayer(uint16_t& index) {
    const uint32_t a = m_layers.GetCount();
    // Keeps each layer index below kNoLayer. On failure index is not written.
    if (a >= kNoLayer) return false;
    if (m_layers.AddEmpty(1, true) == Array<Layer>::kInvalidIndex) return false;
    const uint32_t step = a / 4;
    const uint32_t base = kLayerBaseColors[a % 4];
    // Colours repeat in groups of four with green and blue shifted. Layer 5 has step 1 and base
    // 0x57CC57FF: green is 204 + 35 = 239, blue is 87 + 51 = 138, so the colour is 0x57EF8AFF.
    const uint32_t green = (((base >> 16) & 0xFF) + step * 35) & 0xFF;
    const uint32_t blue = (((base >> 8) & 0xFF) + step * 51) & 0xFF;
    m_layers[a].color = (base & 0xFF0000FFu) | (green << 16) | (blue << 8);
    index = static_cast<uint16_t>(a);
    return true;
}

// Moves the object between layer lists and updates its stored index. A layer past the end takes
// the object out of its list and leaves it with the index alone. The lists hold plain pointers,
// without a reference.
bool SceneEditionManager::SetObjectLayer(Object* object, uint16_t layer) {
    ObjectEditionData* data = object ? object->GetEditionData() : nullptr;
    if (!data) return false;
    if (data->layerIndex == layer) return true;
    if (data->layerIndex < m_layers.GetCount()) {
        Array<Object*>& objects = m_layers[data->layerIndex].objects;
        uint32_t at;
        if (objects.Search(object, at)) objects.RemoveAt(at);
    }
    if (layer < m_layers.GetCount()) m_layers[layer].objects.Add(object);
    data->SetLayerIndex(layer);
    return true;
}

// The removed layer's objects go to the current layer. With four layers and 3 current, removing 1
// first stores index 3 in its objects; the current index then drops to 2, and renumbering from 1
// corrects the moved objects along with the shifted layers.
void SceneEditionManager::RemoveLayer(uint16_t index) {
    if (index == m_currentLayer || index >= m_layers.GetCount()) return;
    Layer& removed = m_layers[index];
    Array<Object*>& current = m_layers[m_currentLayer].objects;
    for (uint32_t i = 0; i < removed.objects.GetCount(); ++i) {
        Object* object = removed.objects[i];
        if (ObjectEditionData* data = object->GetEditionData()) data->SetLayerIndex(m_currentLayer);
        current.Add(object);
    }
    m_layers.RemoveAt(index);
    if (index < m_currentLayer) --m_currentLayer;
    RenumberLayers(index);
}

// Layers behind a removed one have moved down a place, so the index stored in their objects must
// be written again.
void SceneEditionManager::RenumberLayers(uint32_t first) {
    for (uint32_t l = first; l < m_layers.GetCount(); ++l)
        for (uint32_t i = 0; i < m_layers[l].objects.GetCount(); ++i)
            if (ObjectEditionData* data = m_layers[l].objects[i]->GetEditionData())
                data->SetLayerIndex(static_cast<uint16_t>(l));
}

// An object without edition data counts as part of the current layer.
uint16_t SceneEditionManager::GetObjectLayer(const Object* object) const {
    const ObjectEditionData* data = object ? object->GetEditionData() : nullptr;
    return data ? data->layerIndex : m_currentLayer;
}

GFXColor SceneEditionManager::GetLayerColor(uint32_t index) const {
    return index < m_layers.GetCount() ? m_layers[index].color : GFXColor(0x808080FFu);
}

// Selection ------------------------------------------------------------------------------------------------

void SceneEditionManager::ClearSelection(bool wholeScene) {
    // The whole-scene pass also reaches flagged objects that are not in m_selection. Without a
    // scene, the list is used instead.
    if (wholeScene && m_scene) {
        const Scene::ObjectTable& objects = m_scene->GetObjects();
        for (uint32_t i = 0; i < objects.GetCount(); ++i)
            if (ObjectEditionData* data = objects.GetAt(i)->GetEditionData()) data->flags &= ~kSelectionFlags;
    } else {
        for (uint32_t i = 0; i < m_selection.GetCount(); ++i)
            if (ObjectEditionData* data = m_selection[i]->GetEditionData()) data->flags &= ~kSelectionFlags;
    }
    m_selection.RemoveAll(true);
}

void SceneEditionManager::RebuildSelection() {
    ClearSelection(false);
    if (!m_scene) return;
    const Scene::ObjectTable& objects = m_scene->GetObjects();
    for (uint32_t i = 0; i < objects.GetCount(); ++i) {
        Object* object = objects.GetAt(i);
        const ObjectEditionData* data = object->GetEditionData();
        if (!data || !(data->flags & ObjectEditionData::kFlagSelected)) continue;
        // The list follows the order of the scene's object table, so after a rebuild
        // GetLastSelected means last in that table.
        m_selection.Add(object);
        UpdatePermissions(object);
    }
}

// Only withdraws permissions: a bit missing on one object clears the entry for the selection. Bit
// i has the layout that CanTransformAxis reads, three axes per gizmo mode.
void SceneEditionManager::UpdatePermissions(const Object* object) {
    const ObjectEditionData* data = object ? object->GetEditionData() : nullptr;
    if (!data) return;
    for (uint32_t i = 0; i < 9; ++i)
        if (!(data->permissions & (1u << i))) m_permissions[i] = 0;
}

bool SceneEditionManager::CanTransformAxis(uint8_t axis) const {
    if (m_locked || axis < 1 || axis > 3) return false;
    if (m_gizmoMode < 1 || m_gizmoMode > 3) return false;
    // Mode 2 with axis 3 reads entry (2 - 1) * 3 + 3 - 1 = 5. The range checks above keep the
    // index within 0..8.
    if (!m_permissions[(m_gizmoMode - 1) * 3 + axis - 1]) return false;
    if (!m_axisConstrained) return true;
    // A constrained gizmo allows its own axis; in mode 3 the axis value 4 allows all three.
    return m_gizmoAxis == axis || (m_gizmoMode == 3 && m_gizmoAxis == 4);
}

bool SceneEditionManager::Matches(const Object* object, uint32_t typeMask, bool rootsOnly) const {
    if (rootsOnly && (object->GetFlags() & Object::kFlagAttachedToParent)) return false;
    // Tested first so that kTypeAll also accepts objects whose type mask is 0. A typeMask of 0
    // accepts just those, and other values need one shared bit.
    if (typeMask == Object::kTypeAll) return true;
    return typeMask == 0 ? object->GetTypeMask() == 0 : (object->GetTypeMask() & typeMask) != 0;
}

Object* SceneEditionManager::GetFirstSelected(uint32_t typeMask, bool rootsOnly) const {
    for (uint32_t i = 0; i < m_selection.GetCount(); ++i)
        if (Matches(m_selection[i], typeMask, rootsOnly)) return m_selection[i];
    return nullptr;
}

Object* SceneEditionManager::GetNextSelected(uint32_t typeMask, bool rootsOnly, const Object* previous) const {
    uint32_t i = 0;
    while (i < m_selection.GetCount() && m_selection[i] != previous) ++i;
    // Starts one past previous. If previous is no longer selected, i is already at the end and the
    // result is null.
    for (++i; i < m_selection.GetCount(); ++i)
        if (Matches(m_selection[i], typeMask, rootsOnly)) return m_selection[i];
    return nullptr;
}

Object* SceneEditionManager::GetLastSelected(uint32_t typeMask, bool rootsOnly) const {
    // The decrement sits in the condition because i is unsigned; an empty selection never enters
    // the loop.
    for (uint32_t i = m_selection.GetCount(); i-- > 0;)
        if (Matches(m_selection[i], typeMask, rootsOnly)) return m_selection[i];
    return nullptr;
}

// The size is an eighth of the distance from the reference point, so 40 units give 5. A selected
// object takes precedence over terrain items, and 1 remains when neither gives a position.
void SceneEditionManager::UpdateGizmoSize() {
    m_gizmoSize = 1.0f;
    if (m_gizmoMode == 0) return;
    if (const Object* last = GetLastSelected(Object::kTypeAll, false)) {
        m_gizmoSize = (last->GetTransform().GetTranslation(kGlobalSpace) - m_referencePoint).Length() * 0.125f;
        return;
    }
    Vector3 point;
    const uint32_t n = m_selectedTerrainItems.GetCount();
    if (n && m_selectedTerrainItems[n - 1] != 0xFFFFFFFFu && GetTerrainItemPosition(m_selectedTerrainItems[n - 1], point))
        m_gizmoSize = (point - m_referencePoint).Length() * 0.125f;
}

// The decoded layer, curve and point index are each checked against the terrain's present content,
// since a stored item may no longer exist. point is written only on success.
bool SceneEditionManager::GetTerrainItemPosition(uint32_t item, Vector3& point) const {
    const Terrain* terrain = m_scene ? m_scene->GetTerrain() : nullptr;
    if (!terrain) return false;
    uint32_t layer, curve, index;
    DecodeTerrainItemIndex(item, layer, curve, index);
    if (layer >= terrain->CurveLayers.GetCount()) return false;
    const TerrainCurveLayer& curves = terrain->CurveLayers[layer];
    if (curve >= curves.Curves.GetCount() || !curves.Curves[curve]) return false;
    const Curve3& c = *curves.Curves[curve];
    if (index >= c.GetPointCount()) return false;
    point = c.GetPoint(index);
    return true;
}

Vector3 SceneEditionManager::GetLastSelectedTerrainItemPosition() const {
    Vector3 point;
    const uint32_t n = m_selectedTerrainItems.GetCount();
    if (n) GetTerrainItemPosition(m_selectedTerrainItems[n - 1], point);
    return point;
}

// Edition chunk --------------------------------------------------------------------------------------------

void SceneEditionManager::FixLayerColor(GFXColor& color) {
    const uint32_t r = color.GetR8(), g = color.GetG8(), b = color.GetB8();
    const uint32_t hi = r > g ? (r > b ? r : b) : (g > b ? g : b);
    const uint32_t lo = r < g ? (r < b ? r : b) : (g < b ? g : b);
    // Lightness on a scale of 0 to 239: black gives 0 and white (510 * 240 + 256) >> 9 = 239.
    const uint32_t lightness = ((hi + lo) * 240 + 256) >> 9;
    if (color.GetA8() == 0xFF && lightness >= 15 && lightness <= 220) return;
    uint32_t value = color.Value | 0xFFu;
    if (lightness <= 14 || lightness > 220) {
        // Adding 0x100 - 16 under the 0xFF mask subtracts 16. Black becomes 0x101010FF and white
        // 0xEFEFEFFF. No channel wraps, as too dark means a sum of hi and lo of at most 30, and
        // too light means at least 471.
        const uint32_t step = lightness <= 14 ? 16u : 0x100u - 16u;
        const uint32_t nr = (r + step) & 0xFF, ng = (g + step) & 0xFF, nb = (b + step) & 0xFF;
        value = (nr << 24) | (ng << 16) | (nb << 8) | 0xFFu;
    }
    color = value;
}

// The order of the fields must match Load, which has no names or tags to go by. A new field needs
// a higher version and a matching version test there.
bool SceneEditionManager::Save(File& file) const {
    const Settings& s = m_settings;
    file << kChunkVersion << s.editionWord << s.displayFlags << s.terrainValueA << s.terrainValueB << s.settingA;
    file.WriteColorRGBA(s.color);
    file << s.byteSetting << s.shortSetting << s.settingB << s.settingC;
    for (uint8_t byte : s.byteSettings) file << byte;
    file << s.settingD << s.settingE << s.settingF << s.settingG << m_currentLayer
         << static_cast<uint16_t>(m_layers.GetCount());
    for (uint32_t l = 0; l < m_layers.GetCount(); ++l) {
        const Layer& layer = m_layers[l];
        file << layer.name;
        file.WriteColorRGBA(layer.color);
        file << layer.value << layer.objects.GetCount();
        for (uint32_t i = 0; i < layer.objects.GetCount(); ++i) file << layer.objects[i]->GetID();
    }
    return true;
}

// Each version test ends the read where an older chunk stops, leaving the later settings as they
// were. Bad data is logged and what was read so far is kept; the result is true on every path.
bool SceneEditionManager::Load(File& file) {
    Settings& s = m_settings;
    uint8_t v = 0;
    file >> v >> s.editionWord >> s.displayFlags;
    if (v < 6) s.displayFlags |= 0x200000u;
    if (v < 1) return true;
    file >> s.terrainValueA >> s.terrainValueB;
    if (v < 2) return true;
    file >> s.settingA;
    file.ReadColorRGBA(s.color);
    file >> s.byteSetting >> s.shortSetting >> s.settingB >> s.settingC;
    for (uint8_t& byte : s.byteSettings) file >> byte;
    if (v < 3) return true;
    file >> s.settingD;
    if (v < 4) return true;
    file >> s.settingE;
    if (v < 5) return true;
    // Versions 5 and 6 have the layer list but not these two settings.
    if (v >= 7) file >> s.settingF >> s.settingG;
    uint16_t current = 0, count = 0;
    file >> current >> count;
    if (file.HasFailed()) return true;
    // Bounds the count by the bytes left before any layer is added: 100 bytes can hold at most 100
    // / 16 = 6 layers.
    if (count > file.GetChunkBytesLeft() / kMinLayerRecord) {
        Log::ErrorF(3, "Bad edition layer count %u", count);
        return true;
    }
    for (uint32_t l = 0; l < count && !file.HasFailed(); ++l) {
        uint16_t index = 0;
        // The first record goes into the existing layer 0 and later ones are appended, so the
        // manager should hold a single layer when loading starts.
        if (l != 0 && !AddLayer(index)) break;
        Layer& layer = m_layers[index];
        uint32_t objects = 0;
        file >> layer.name;
        file.ReadColorRGBA(layer.color);
        FixLayerColor(layer.color);
        file >> layer.value >> objects;
        // Each object ID takes 4 bytes, so 40 bytes left allow no more than 10 objects.
        if (file.HasFailed() || objects > file.GetChunkBytesLeft() / 4) {
            Log::ErrorF(3, "Bad object count %u in edition layer %u", objects, l);
            break;
        }
        for (uint32_t i = 0; i < objects; ++i) {
            uint32_t id = 0;
            file >> id;
            // IDs the scene does not know are skipped, so the objects must be in the scene before
            // this runs.
            if (Object* object = m_scene ? m_scene->GetObjectByID(id) : nullptr) SetObjectLayer(object, index);
        }
    }
    // New objects join the current layer, and Reset keeps it: it must be one of the layers.
    if (current >= m_layers.GetCount()) {
        Log::ErrorF(3, "Edition layer %u does not exist: layer 0 is current", current);
        current = 0;
    }
    m_currentLayer = current;
    return true;
}

}  // namespace EngineCore
