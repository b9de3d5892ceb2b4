/*
 * Keeps the tree as one flat array whose links are indices, filled either by Load from a file's
 * records or by Sectorize, which boxes the scene and lets Subdivide append pairs of children. Both
 * ways leave children at higher indices than their parent, and the walks up and down the tree rely
 * on that order to end. Lookups start at the root and step down while a child holds the whole
 * point or box. Visibility sets are raw blocks hanging from the sectors, so Reset has to release
 * them before the array is emptied.
 */
#include "EngineCore/HighLevel/Scene/SceneSectorManager.h"

#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"

#include <cmath>
#include <cstring>

namespace EngineCore {

namespace {

constexpr float kEpsilon = 1e-6f;
// parent, children, axis, split, set size, box.
constexpr uint32_t kMinRecord = 45;

// Axes are numbered as in Sector::splitAxis, so loops over them run from 1 to 3; 0 must be ruled
// out before the call, since it would land on z.
float& Axis(Vector3& v, uint32_t axis) { return axis == 1 ? v.x : (axis == 2 ? v.y : v.z); }
float Axis(const Vector3& v, uint32_t axis) { return axis == 1 ? v.x : (axis == 2 ? v.y : v.z); }

bool PointInside(const Vector3& p, const SceneSectorManager::Sector& s) {
    // Both ends count, so a point on a split plane lies in both halves and the order of the
    // caller's tests decides. A coordinate that is not a number puts the point outside.
    return s.boxMin.x <= p.x && p.x <= s.boxMax.x && s.boxMin.y <= p.y && p.y <= s.boxMax.y && s.boxMin.z <= p.z &&
           p.z <= s.boxMax.z;
}

bool BoxInside(const BoundingBox& b, const Vector3& lo, const Vector3& hi) {
    return b.min.x + kEpsilon >= lo.x && b.min.y + kEpsilon >= lo.y && b.min.z + kEpsilon >= lo.z &&
           b.max.x - kEpsilon <= hi.x && b.max.y - kEpsilon <= hi.y && b.max.z - kEpsilon <= hi.z;
}

bool BoxInside(const BoundingBox& b, const SceneSectorManager::Sector& s) { return BoxInside(b, s.boxMin, s.boxMax); }

void Write(File& file, const Vector3& v) { file << v.x << v.y << v.z; }
void Read(File& file, Vector3& v) { file >> v.x >> v.y >> v.z; }

}  // namespace

// Visibility sets ------------------------------------------------------------------------------------------

bool SceneSectorPVS::Create(uint32_t sectorCount) {
    Free();
    if (sectorCount <= 7) return false;
    const uint32_t size = SizeFor(sectorCount);
    m_bytes = static_cast<uint8_t*>(Memory::TryAllocBlock(size, MemoryTag::None, __FILE__, __LINE__));
    if (!m_bytes) return false;
    // Set only once the block exists: Free hands it back as the block's size and IsVisibleFrom
    // uses it as its bound. 20 sectors give 3 bytes.
    m_size = size;
    std::memset(m_bytes, 0xFF, size);
    return true;
}

void SceneSectorPVS::Free() {
    if (m_bytes) Memory::FreeBlock(m_bytes, m_size);
    m_bytes = nullptr;
    m_size = 0;
}

// Tree -------------------------------------------------------------------------------------------------------

SceneSectorManager::~SceneSectorManager() { Reset(); }

void SceneSectorManager::Reset() {
    // A set has no destructor, and copying a sector copies just the pointer, so blocks not freed
    // here would leak with the array.
    for (uint32_t i = 0; i < m_sectors.GetCount(); ++i) m_sectors[i].pvs.Free();
    m_sectors.RemoveAll(true);
}

int32_t SceneSectorManager::FindSectorAt(const Vector3& point) const {
    // The descent starts at index 0 without testing it, so an empty tree and a point outside the
    // root must be turned away first.
    if (m_sectors.IsEmpty() || !PointInside(point, m_sectors[0])) return -1;
    return FindChildSectorAt(point);
}

int32_t SceneSectorManager::FindChildSectorAt(const Vector3& point) const {
    // Children always come after their parent, so the descent ends.
    int32_t current = 0;
    for (;;) {
        const Sector& s = m_sectors[static_cast<uint32_t>(current)];
        if (s.firstChild != -1 && PointInside(point, m_sectors[static_cast<uint32_t>(s.firstChild)]))
            current = s.firstChild;
        else if (s.secondChild != -1 && PointInside(point, m_sectors[static_cast<uint32_t>(s.secondChild)]))
            current = s.secondChild;
        else
            return current;
    }
}

// Stops at the last sector that holds the whole box, so an object across a split stays with the
// parent: with a split at x = 50, a box from 45 to 55 fits neither half. It returns at least 0, so
// the caller tests the root itself.
int32_t SceneSectorManager::FindChildSectorContaining(const BoundingBox& box) const {
    int32_t current = 0;
    for (;;) {
        const Sector& s = m_sectors[static_cast<uint32_t>(current)];
        if (s.firstChild != -1 && BoxInside(box, m_sectors[static_cast<uint32_t>(s.firstChild)]))
            current = s.firstChild;
        else if (s.secondChild != -1 && BoxInside(box, m_sectors[static_cast<uint32_t>(s.secondChild)]))
            current = s.secondChild;
        else
            return current;
    }
}

void SceneSectorManager::UpdateObjectSector(Object* object, const BoundingBox* box) const {
    if (!object || m_sectors.IsEmpty()) return;
    const BoundingBox& b = box ? *box : object->GetBoundingBox();
    object->SetSectorIndex(BoxInside(b, m_sectors[0]) ? FindChildSectorContaining(b) : -1);
}

bool SceneSectorManager::AreSectorsRelated(int32_t a, int32_t b) const {
    if (a == b || a < 0 || b < 0) return true;
    const int32_t count = static_cast<int32_t>(m_sectors.GetCount());
    // Parents always come before their children, so the walks end.
    for (int32_t s = a; s >= 0 && s < count; s = m_sectors[static_cast<uint32_t>(s)].parent)
        if (s == b) return true;
    // The first walk finds b above a, this one a above b. With sectors 1 and 2 under root 0, the
    // pair 0 and 2 is related, while 1 and 2 both climb to 0 and on to -1 without meeting.
    for (int32_t s = b; s >= 0 && s < count; s = m_sectors[static_cast<uint32_t>(s)].parent)
        if (s == a) return true;
    return false;
}

bool SceneSectorManager::IsSectorVisibleFrom(int32_t sector, int32_t from) const {
    if (sector < 0 || from < 0 || static_cast<uint32_t>(sector) >= m_sectors.GetCount()) return true;
    // The set belongs to the sector being looked at and the viewer picks the bit: from = 10 reads
    // bit 2 of byte 1. Missing data counts as visible, so it can cost drawing but hides nothing.
    const SceneSectorPVS& pvs = m_sectors[static_cast<uint32_t>(sector)].pvs;
    return pvs.IsEmpty() || pvs.IsVisibleFrom(static_cast<uint32_t>(from));
}

// Sectorization ----------------------------------------------------------------------------------------------

BoundingBox SceneSectorManager::ComputeSceneBox() const {
    BoundingBox box;
    const Scene::ObjectSet& shapes = m_scene->GetFastAccessTable(Scene::kTableShapes);
    if (m_terrain && m_terrain->GetChunkCount() != 0) {
        box = m_terrain->GetBox();
        const float h = std::fabs(box.max.y - box.min.y);
        // Leaves a tenth of the height free above and below: a terrain from 0 to 100 gives -10 to
        // 110.
        box.min.y -= 0.1f * h;
        box.max.y += 0.1f * h;
        // Shapes stretch only the height here. The ground area stays the terrain's, so an object
        // reaching past its sides ends up with sector -1.
        for (uint32_t i = 0; i < shapes.GetCount(); ++i) {
            const BoundingBox& b = shapes.GetAt(i)->GetBoundingBox();
            if (b.min.y < box.min.y) box.min.y = b.min.y;
            if (b.max.y > box.max.y) box.max.y = b.max.y;
        }
    } else {
        for (uint32_t i = 0; i < shapes.GetCount(); ++i) {
            const BoundingBox& b = shapes.GetAt(i)->GetBoundingBox();
            // The first shape's box is taken whole, so the corners box started with do not enter
            // the union.
            if (i == 0) {
                box = b;
                continue;
            }
            for (uint32_t a = 1; a <= 3; ++a) {
                if (Axis(b.min, a) < Axis(box.min, a)) Axis(box.min, a) = Axis(b.min, a);
                if (Axis(b.max, a) > Axis(box.max, a)) Axis(box.max, a) = Axis(b.max, a);
            }
        }
    }
    if (box.min.x == 0.0f && box.min.y == 0.0f && box.min.z == 0.0f && box.max.x == 0.0f && box.max.y == 0.0f &&
        box.max.z == 0.0f)
        return box;
    for (uint32_t a = 1; a <= 3; ++a) {
        const float extent = std::fabs(Axis(box.max, a) - Axis(box.min, a));
        const float size = Axis(m_minSectorSize, a);
        // Grows a thin box evenly about its middle: an extent of 4 with a minimum of 16 moves each
        // side out by 6.
        if (extent < size) {
            Axis(box.min, a) -= (size - extent) * 0.5f;
            Axis(box.max, a) += (size - extent) * 0.5f;
        }
    }
    return box;
}

uint8_t SceneSectorManager::ChooseSplitAxis(uint32_t sector, bool horizontalOnly) const {
    const Sector& s = m_sectors[sector];
    const float ex = std::fabs(s.boxMax.x - s.boxMin.x);
    const float ey = std::fabs(s.boxMax.y - s.boxMin.y);
    const float ez = std::fabs(s.boxMax.z - s.boxMin.z);
    // Picks the longest axis, leaving height out if horizontalOnly, and gives 0 when half of it
    // would fall below the minimum. With a minimum of 16, a 40 x 100 x 30 sector yields 1 for
    // horizontalOnly (20 is enough) and 2 otherwise.
    if (horizontalOnly || ex > ey) {
        if (ex > ez) return ex * 0.5f >= m_minSectorSize.x ? 1 : 0;
    } else if (ey > ez) {
        return ey * 0.5f >= m_minSectorSize.y ? 2 : 0;
    }
    return ez * 0.5f >= m_minSectorSize.z ? 3 : 0;
}

bool SceneSectorManager::FindTerrainTopInBox(const BoundingBox& box, float& top) const {
    bool found = false;
    const uint32_t chunks = m_terrain ? m_terrain->GetChunkCount() : 0;
    for (uint32_t i = 0; i < chunks; ++i) {
        const BoundingBox chunk = m_terrain->GetChunkBox(i);
        // Chunks that cross the box's sides are ignored. When none fits, top is left as the caller
        // set it.
        if (!BoxInside(chunk, box.min, box.max)) continue;
        if (!found || chunk.max.y > top) top = chunk.max.y;
        found = true;
    }
    return found;
}

bool SceneSectorManager::Subdivide(uint32_t i, uint32_t depth) {
    if (depth == 0) return true;
    // Both children are appended before any recursion, which puts them at n and n + 1, next to
    // each other and after their parent.
    const uint32_t n = m_sectors.GetCount();
    Sector child;
    child.parent = static_cast<int32_t>(i);
    child.boxMin = m_sectors[i].boxMin;
    child.boxMax = m_sectors[i].boxMax;
    if (m_sectors.Add(child) == Array<Sector>::kInvalidIndex) return false;
    if (m_sectors.Add(child) == Array<Sector>::kInvalidIndex) {
        m_sectors.RemoveLast();
        return false;
    }
    // Linked only after both additions succeeded, so a failed one leaves no link to a sector that
    // was removed.
    m_sectors[i].firstChild = static_cast<int32_t>(n);
    m_sectors[i].secondChild = static_cast<int32_t>(n + 1);

    const bool terrain = m_terrain != nullptr;
    uint8_t axis = ChooseSplitAxis(i, terrain);
    // Over a terrain the ground is cut first; height gets its turn once neither ground axis can be
    // halved, and only where it is the longest.
    if (axis == 0 && terrain) axis = ChooseSplitAxis(i, false);
    // The sector keeps two children that each cover its whole box, so a lookup that reaches it
    // ends in the first one.
    if (axis == 0) return true;
    // Taken after the additions, since a growing array could move its elements and leave an
    // earlier reference dangling.
    Sector& s = m_sectors[i];
    float split = (Axis(s.boxMin, axis) + Axis(s.boxMax, axis)) * 0.5f;
    if (axis == 2 && terrain) {
        float top = 0.0f;
        if (FindTerrainTopInBox(BoundingBox(s.boxMin, s.boxMax), top)) {
            // The terrain already reaches the top of this box, so a cut there would leave an upper
            // part without height. This is the case for the lower half of an earlier cut: -10 to
            // 110 cut at 100 gives a lower part ending at 100.
            if (std::fabs(s.boxMax.y - top) < kEpsilon) return true;
            split = top;
        }
    }
    s.splitAxis = axis;
    s.splitPosition = split;
    // The first child takes the part above the split and the second the part below, both sharing
    // the split plane.
    Axis(m_sectors[n].boxMin, axis) = split;
    Axis(m_sectors[n + 1].boxMax, axis) = split;
    return Subdivide(n, depth - 1) && Subdivide(n + 1, depth - 1);
}

bool SceneSectorManager::Sectorize() {
    if (!m_scene) return false;
    Reset();
    // A depth read from a file is kept as it is but builds no deeper tree than this.
    const uint32_t depth = m_maxDepth < kMaxSectorizeDepth ? m_maxDepth : kMaxSectorizeDepth;
    // A full tree of this depth has 2^(depth + 1) - 1 sectors, so depth 10 reserves 2047.
    if (!m_sectors.Reserve((2u << depth) - 1)) return false;
    // Must be settled before ComputeSceneBox and Subdivide, which both read it; a value loaded
    // from a file is replaced.
    m_minSectorSize = Vector3(16.0f, 16.0f, 16.0f);
    if (m_terrain && m_terrain->GetChunkCount() != 0 && m_terrain->GetChunkCountX() != 0) {
        const BoundingBox box = m_terrain->GetBox();
        const float s = std::fabs(box.max.x - box.min.x) / static_cast<float>(m_terrain->GetChunkCountX());
        float rounded = std::floor(s);
        // Rounds the chunk width to a whole number, an exact half going down: 33.75 gives 34 and
        // 33.5 gives 33. Widths below 16 become 16.
        if (s - rounded > 0.5f) rounded += 1.0f;
        const float size = rounded > 16.0f ? rounded : 16.0f;
        m_minSectorSize = Vector3(size, 16.0f, size);
    }
    Sector root;
    const BoundingBox box = ComputeSceneBox();
    root.boxMin = box.min;
    root.boxMax = box.max;
    // A tree that could not be finished is dropped whole, so lookups never see half of one.
    if (m_sectors.Add(root) == Array<Sector>::kInvalidIndex || !Subdivide(0, depth)) {
        Reset();
        return false;
    }
    Log::MessageF(0, "Scene '%s' successfully sectorized (%d sectors)", m_scene->GetName().GetBuffer(),
                  static_cast<int>(m_sectors.GetCount()));
    return true;
}

// Sectors chunk ----------------------------------------------------------------------------------------------

bool SceneSectorManager::Save(File& file) const {
    file << m_maxDepth;
    Write(file, m_minSectorSize);
    // Without a terrain the tree is made again at every load.
    const uint32_t count = m_terrain ? m_sectors.GetCount() : 0;
    file << count;
    for (uint32_t i = 0; i < count; ++i) {
        const Sector& s = m_sectors[i];
        // Links are written as unsigned, so -1 becomes 0xFFFFFFFF and turns back into -1 in Load.
        // The order of the fields must match there.
        file << static_cast<uint32_t>(s.parent) << static_cast<uint32_t>(s.firstChild)
             << static_cast<uint32_t>(s.secondChild) << s.splitAxis << s.splitPosition << s.pvs.GetSize();
        file.WriteData(s.pvs.GetBytes(), 1, s.pvs.GetSize());
        Write(file, s.boxMin);
        Write(file, s.boxMax);
    }
    return true;
}

// Returns true even for bad data, so a damaged tree does not fail the caller; a tree that breaks
// off or has bad links is emptied instead.
bool SceneSectorManager::Load(File& file) {
    uint32_t count = 0;
    file >> m_maxDepth;
    Read(file, m_minSectorSize);
    file >> count;
    if (file.HasFailed() || count == 0) return true;
    // Checked before anything is reserved, so a corrupt count cannot ask for huge memory: 450
    // bytes left allow 10 sectors at most.
    if (count > file.GetChunkBytesLeft() / kMinRecord) {
        Log::ErrorF(3, "Bad sector count %u", count);
        return true;
    }
    Reset();
    if (!m_sectors.Reserve(count) || m_sectors.AddEmpty(count, true) == Array<Sector>::kInvalidIndex) {
        Reset();
        return true;
    }
    const uint32_t setSize = SceneSectorPVS::SizeFor(count);
    for (uint32_t i = 0; i < count && !file.HasFailed(); ++i) {
        Sector& s = m_sectors[i];
        uint32_t parent = 0, first = 0, second = 0, pvsSize = 0;
        file >> parent >> first >> second >> s.splitAxis >> s.splitPosition >> pvsSize;
        s.parent = static_cast<int32_t>(parent);
        s.firstChild = static_cast<int32_t>(first);
        s.secondChild = static_cast<int32_t>(second);
        // The size comes from the file, so it is checked before it is used to read or to move the
        // cursor.
        if (pvsSize > file.GetChunkBytesLeft()) {
            Log::ErrorF(3, "Sector %u: its visibility set runs past the chunk", i);
            Reset();
            return true;
        }
        // A set of another size than the scene's sectors need is passed over.
        if (pvsSize != 0 && pvsSize == setSize && s.pvs.Create(count))
            file.ReadData(s.pvs.GetBytes(), 1, pvsSize);
        else
            file.SetCursor(file.GetCursor() + pvsSize);
        Read(file, s.boxMin);
        Read(file, s.boxMax);
    }
    if (file.HasFailed() || !IsTreeSound()) {
        Log::Error(3, "Bad sector tree: the scene is sectorized again");
        Reset();
    }
    return true;
}

bool SceneSectorManager::IsTreeSound() const {
    const int32_t count = static_cast<int32_t>(m_sectors.GetCount());
    for (int32_t i = 0; i < count; ++i) {
        const Sector& s = m_sectors[static_cast<uint32_t>(i)];
        // The root alone has no parent, and other parents lie at lower indices. With children at
        // higher ones, a loaded tree cannot send a walk round in a circle or outside the array.
        if (i == 0 ? s.parent != -1 : (s.parent < 0 || s.parent >= i)) return false;
        for (int32_t child : {s.firstChild, s.secondChild})
            if (child != -1 && (child <= i || child >= count)) return false;
    }
    return true;
}

}  // namespace EngineCore
