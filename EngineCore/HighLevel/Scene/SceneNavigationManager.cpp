/*
 * Holds a mesh of nodes laid out on a regular x/z grid and answers nearest-node and path questions
 * on it. Build turns loose positions into a usable mesh: it sorts the nodes, thins out stacked
 * ones, links neighbours, then derives x columns and connected regions. Links, columns and regions
 * store node indices, so they hold good just for the node order of the last Build or Load. The
 * nearest-node search reads the columns; the path search follows the links and keeps its scores,
 * parents and markers inside the nodes, so even a search changes the mesh's state.
 */
#include "EngineCore/HighLevel/Scene/SceneNavigationManager.h"

#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Math.h"
#include "EngineCore/LowLevel/Core/Timer.h"

#include <cmath>

namespace EngineCore {

namespace {

// Offsets of the neighbour slots, in spacings.
constexpr int kOffsetX[SceneNavigationManager::kNeighbourCount] = {0, 0, 1, -1, 1, 1, -1, -1};
// Slots 0 to 3 are the straight neighbours and 4 to 7 the diagonal ones; slot 4, for example, is
// one spacing up in x and one down in z. UpdateBorderFlag and the step costs in FindPath depend on
// this split, and saved neighbours are stored by slot, so the order cannot change freely.
constexpr int kOffsetZ[SceneNavigationManager::kNeighbourCount] = {-1, 1, 0, 0, -1, 1, -1, 1};

// Stored node entry sizes: flags, position, neighbours 0 to 3, then 4 to 7 (version > 3), region (> 5).
uint32_t NodeEntrySize(uint8_t version) { return 30u + (version > 3 ? 16u : 0u) + (version > 5 ? 4u : 0u); }

// The limit itself counts as within. A NaN on either side gives false, as comparisons with NaN do.
bool Within(float a, float b, float tolerance) { return std::fabs(a - b) <= tolerance; }

// Whether count entries of entrySize bytes fit in the chunk's rest (a cursor already past the chunk's end
// fits nothing).
bool Fits(const File& file, uint32_t end, uint32_t count, uint32_t entrySize) {
    // The cursor test comes before the subtraction, which would otherwise wrap. Dividing the rest
    // instead of multiplying count by entrySize keeps a huge count from overflowing: with 100
    // bytes left and entries of 30, 3 fit and 4 do not. A count of 0 just asks whether reading has
    // stayed inside the chunk without failing.
    return !file.HasFailed() && file.GetCursor() <= end && count <= (end - file.GetCursor()) / entrySize;
}

// Logs the start of a build phase and calls the long-task hook.
void BeginPhase(const char* text, Timer& timer) {
    // The timer restarts after the hook has run, so time spent in the hook is not charged to the
    // phase.
    Log::Message(1, text);
    Kernel::GetInstance()->CallLongTaskCallback();
    timer.Reset();
}

// Logs the end of a build phase with the whole seconds it took and calls the long-task hook.
void EndPhase(const char* format, Timer& timer) {
    // The time is taken before logging and before the hook. The cast drops the fraction, so a
    // phase of 2.9 seconds is logged as 2.
    timer.Update();
    Log::MessageF(1, format, static_cast<int>(timer.GetDt()));
    Kernel::GetInstance()->CallLongTaskCallback();
}

}  // namespace

// The markers can go back to their start values here because the nodes that carried older ones are
// gone. FindPath advances both before using them, so the next search works with 4 and 5.
void SceneNavigationManager::Clear() {
    m_nodes.RemoveAll(true);
    m_columns.RemoveAll(true);
    m_regions.RemoveAll(true);
    m_open.RemoveAll(true);
    m_openMarker = 2;
    m_closedMarker = 3;
}

// Stores the position and nothing more. FindNearestNode cannot find the node until Build has put
// it into a column, and Build may move it to another index or drop it.
bool SceneNavigationManager::AddNode(const Vector3& position) {
    const uint32_t i = m_nodes.AddEmpty(1, true);
    if (i == Array<Node>::kInvalidIndex) return false;
    m_nodes[i].position = position;
    return true;
}

// An index past the nodes is ignored. The bits of flag are set or cleared together and the other
// bits stay as they are.
void SceneNavigationManager::SetNodeFlag(uint32_t i, uint16_t flag, bool on) {
    if (i >= m_nodes.GetCount()) return;
    Node& node = m_nodes[i];
    node.flags = static_cast<uint16_t>(on ? (node.flags | flag) : (node.flags & ~flag));
}

// Chunk ------------------------------------------------------------------------------------------------

bool SceneNavigationManager::Save(File& file) const {
    // The order of fields here is the order LoadContent and LoadLookup read them in, so a change
    // needs a new version and a matching branch there. The search state (scores, parent, marker)
    // is not written.
    file.BeginWriteChunk();
    file << kChunkVersion << m_spacing << m_nodes.GetCount();
    for (uint32_t i = 0; i < m_nodes.GetCount(); ++i) {
        const Node& node = m_nodes[i];
        file << node.flags << node.position;
        for (int32_t neighbour : node.neighbours) file << neighbour;
        file << node.region;
    }
    file << m_columns.GetCount();
    for (uint32_t i = 0; i < m_columns.GetCount(); ++i)
        file << m_columns[i].x << m_columns[i].first << m_columns[i].count;
    file << m_regions.GetCount();
    for (uint32_t r = 0; r < m_regions.GetCount(); ++r) {
        const Region& region = m_regions[r];
        file << region.GetCount();
        for (uint32_t k = 0; k < region.GetCount(); ++k) file << region[k];
    }
    file.EndWriteChunk();
    return true;
}

bool SceneNavigationManager::Load(File& file) {
    // Emptied before the chunk is opened, so a failed open leaves an empty mesh rather than the
    // previous one.
    Clear();
    if (!file.BeginReadChunk()) return false;
    const uint32_t size = file.GetCurrentChunkSize();
    // Taken right after the chunk is opened, while the cursor stands at its first content byte;
    // the later size checks measure against this position.
    const uint32_t end = file.GetCursor() + size;
    // An empty chunk holds no mesh.
    if (size != 0) {
        uint8_t version = 0;
        file >> version;
        if (LoadContent(file, version, end)) {
            // Chunks up to version 5 deliver just their nodes and spacing, so columns, neighbours
            // and regions are made here.
            if (version <= 5) Build();
        } else {
            // LoadContent may have stopped halfway. The result is then an empty mesh, and Load
            // still returns true: false means that the chunk could not be opened.
            Clear();
        }
    }
    file.EndReadChunk();
    return true;
}

bool SceneNavigationManager::LoadContent(File& file, uint8_t version, uint32_t end) {
    m_spacing = 1.0f;
    // Versions 1 and 2 carry no spacing, so the 1.0 set above stays. Build derives its tolerance
    // from this value, so it has to be known before the nodes are processed.
    if (version > 2) file >> m_spacing;
    uint32_t count = 0;
    file >> count;
    // Checked before the nodes are allocated, so a damaged count cannot request more nodes than
    // the chunk has bytes for.
    if (!Fits(file, end, count, NodeEntrySize(version))) {
        Log::ErrorF(3, "Navigation mesh : bad node count %u", count);
        return false;
    }
    if (count != 0 && m_nodes.AddEmpty(count, true) == Array<Node>::kInvalidIndex) {
        Log::Error(3, "Navigation mesh : not enough memory for the nodes");
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        Node& node = m_nodes[i];
        file >> node.flags >> node.position;
        // Up to version 3 the diagonal slots are not in the file. Such chunks go through Build,
        // which fills all eight slots afresh.
        for (uint32_t k = 0; k < (version > 3 ? 8u : 4u); ++k) file >> node.neighbours[k];
        if (version > 5) file >> node.region;
    }
    // Older chunks are rebuilt: their lookup table and neighbours are not used.
    if (version <= 5) return Fits(file, end, 0, 1);
    // False means some lookup data was refused, possibly after part of it had been stored.
    if (LoadLookup(file, end)) return true;
    // The nodes themselves are sound: the rest of the mesh is made again from them.
    m_columns.RemoveAll(true);
    m_regions.RemoveAll(true);
    Build();
    return true;
}

// Columns, neighbours and regions of a current chunk, each checked against the nodes before it is kept.
bool SceneNavigationManager::LoadLookup(File& file, uint32_t end) {
    const uint32_t count = m_nodes.GetCount();
    // Names the first stage that failed. Every later stage tests it and is skipped, so no stage
    // works with counts an earlier one has refused.
    const char* damaged = nullptr;
    for (uint32_t i = 0; i < count && !damaged; ++i) {
        for (int32_t neighbour : m_nodes[i].neighbours)
            if (neighbour < -1 || (neighbour >= 0 && static_cast<uint32_t>(neighbour) >= count)) damaged = "neighbours";
    }
    uint32_t columns = 0;
    if (!damaged) {
        file >> columns;
        // A stored column takes 12 bytes: x, first and count at 4 bytes each.
        if (!Fits(file, end, columns, 12) ||
            (columns != 0 && m_columns.AddEmpty(columns, true) == Array<Column>::kInvalidIndex))
            damaged = "column count";
    }
    for (uint32_t c = 0; c < columns && !damaged; ++c) {
        Column& column = m_columns[c];
        file >> column.x >> column.first >> column.count;
        // An empty column is refused because FindNearestNode computes first + count - 1. Comparing
        // count with what is left after first avoids a sum that could wrap: with 10 nodes and
        // first 8, a count of 2 passes and 3 does not.
        if (column.count == 0 || column.first >= count || column.count > count - column.first) damaged = "columns";
    }
    uint32_t regions = 0;
    if (!damaged) {
        file >> regions;
        // The size of each region's list takes 4 bytes even when the list is empty, so this bounds
        // the number of regions before they are allocated.
        if (!Fits(file, end, regions, 4) ||
            (regions != 0 && m_regions.AddEmpty(regions, true) == Array<Region>::kInvalidIndex))
            damaged = "region count";
    }
    for (uint32_t r = 0; r < regions && !damaged; ++r) {
        uint32_t size = 0;
        file >> size;
        Region& region = m_regions[r];
        if (!Fits(file, end, size, 4) || (size != 0 && region.AddEmpty(size, false) == Region::kInvalidIndex)) {
            damaged = "region lists";
            break;
        }
        for (uint32_t k = 0; k < size; ++k) {
            file >> region[k];
            // A bad index does not stop this inner loop, but the loop stays bounded because size
            // was checked against the chunk's rest.
            if (region[k] >= count) damaged = "region lists";
        }
    }
    // The region numbers were read along with the nodes, but they can be checked just now that the
    // number of regions is known. -1 stands for no region.
    for (uint32_t i = 0; i < count && !damaged; ++i) {
        const int32_t region = m_nodes[i].region;
        if (region < -1 || (region >= 0 && static_cast<uint32_t>(region) >= regions)) damaged = "node regions";
    }
    // Catches a failed read or a cursor past the chunk's end. Bytes left over before the end are
    // accepted.
    if (!damaged && !Fits(file, end, 0, 1)) damaged = "end of the chunk";
    if (!damaged) return true;
    Log::ErrorF(3, "Navigation mesh : bad %s, rebuilding the mesh from its nodes", damaged);
    return false;
}

// Build ------------------------------------------------------------------------------------------------

void SceneNavigationManager::Build() {
    // A quarter of the spacing, so 0.25 for a spacing of 1. The steps below depend on their order:
    // cleaning, connecting and the columns need sorted nodes, borders and regions need the
    // neighbour links, and nothing may move a node once ConnectNodes has stored indices.
    const float tolerance = m_spacing * 0.25f;
    Timer timer;
    BeginPhase("Navigation mesh : sorting nodes...", timer);
    SortNodes(tolerance);
    EndPhase("Navigation mesh : sorted nodes in %ds", timer);
    BeginPhase("Navigation mesh : cleaning nodes...", timer);
    CleanNodes(tolerance);
    EndPhase("Navigation mesh : cleaned nodes in %ds", timer);
    BeginPhase("Navigation mesh : connecting nodes...", timer);
    ConnectNodes(tolerance);
    EndPhase("Navigation mesh : connected nodes in %ds", timer);
    BeginPhase("Navigation mesh : finding border nodes...", timer);
    FindBorderNodes();
    EndPhase("Navigation mesh : found border nodes in %ds", timer);
    BeginPhase("Navigation mesh : building lookup table...", timer);
    BuildColumns(tolerance);
    EndPhase("Navigation mesh : built lookup table in %ds", timer);
    BeginPhase("Navigation mesh : building clusters table...", timer);
    BuildRegions();
    EndPhase("Navigation mesh : built clusters table in %ds", timer);
    BeginPhase("Navigation mesh : checking integrity...", timer);
    CheckIntegrity();
    EndPhase("Navigation mesh : checked integrity in %ds", timer);
    // The two sizes are the node and column counts times fixed byte sizes; the region lists are
    // not included.
    Log::MessageF(1, "Navigation mesh updated : %d nodes (%dKo+%dKo)", static_cast<int>(m_nodes.GetCount()),
                  static_cast<int>(m_nodes.GetCount() * 72u / 1024u), static_cast<int>(m_columns.GetCount() * 12u / 1024u));
    Kernel::GetInstance()->CallLongTaskCallback();
}

// By x ascending, then z ascending, then height descending; values within tolerance count as equal. The
// order is not a strict weak one (equality is not transitive), so a merge sort, which only ever compares
// and never runs past its ranges, does the work.
void SceneNavigationManager::SortNodes(float tolerance) {
    const uint32_t count = m_nodes.GetCount();
    if (count < 2) return;
    Array<Node, MemoryTag::Navigation> scratch;
    if (scratch.AddEmpty(count, true) == Array<Node>::kInvalidIndex) {
        Log::Error(1, "Navigation mesh : not enough memory to sort the nodes");
        return;
    }
    // With a tolerance of 0.25, x values 1.0 and 1.2 count as one column and z decides; with z
    // equal too, the higher node comes first. CleanNodes relies on that last rule.
    auto before = [tolerance](const Node& a, const Node& b) {
        if (!Within(a.position.x, b.position.x, tolerance)) return a.position.x < b.position.x;
        if (!Within(a.position.z, b.position.z, tolerance)) return a.position.z < b.position.z;
        if (!Within(a.position.y, b.position.y, tolerance)) return a.position.y > b.position.y;
        return false;
    };
    Node* from = m_nodes.GetData();
    Node* to = scratch.GetData();
    // Merges runs of 1, 2, 4 and so on from one buffer into the other. The 64-bit width and lo
    // keep the doubling and the sums from wrapping for large counts.
    for (uint64_t width = 1; width < count; width *= 2) {
        for (uint64_t lo = 0; lo < count; lo += 2 * width) {
            // Both bounds are clipped to count. A last run without a partner gets mid and hi equal
            // to count and is simply copied over.
            const uint32_t mid = static_cast<uint32_t>(lo + width < count ? lo + width : count);
            const uint32_t hi = static_cast<uint32_t>(mid + width < count ? mid + width : count);
            // The right run gives its node just when that one is strictly before the left one, so
            // nodes that compare equal keep their order.
            uint32_t a = static_cast<uint32_t>(lo), b = mid, out = a;
            while (a < mid && b < hi) to[out++] = before(from[b], from[a]) ? from[b++] : from[a++];
            while (a < mid) to[out++] = from[a++];
            while (b < hi) to[out++] = from[b++];
        }
        Node* swap = from;
        from = to;
        to = swap;
    }
    // The buffers swap roles after each pass, so after an odd number of passes the result lies in
    // scratch. Two nodes take one pass and are copied back; three take two passes and are already
    // in place.
    if (from != m_nodes.GetData())
        for (uint32_t i = 0; i < count; ++i) m_nodes[i] = from[i];
}

// Of nodes stacked on one grid point, those less than 1.6 spacings below a kept node go.
void SceneNavigationManager::CleanNodes(float tolerance) {
    // Works on sorted nodes, where a stack is a run of neighbouring indices with the highest node
    // first. With a spacing of 1 and heights 5, 4 and 3, node 5 stays, 4 goes because 5.6 is above
    // 5, and 3 stays because 4.6 is not. A removed node removes no others.
    const uint32_t count = m_nodes.GetCount();
    Array<uint8_t, MemoryTag::Navigation> removed;
    if (count != 0 && removed.AddEmpty(count, true) == Array<uint8_t>::kInvalidIndex) return;
    for (uint32_t i = 0; i < count; ++i) removed[i] = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (removed[i]) continue;
        Node& node = m_nodes[i];
        // A kept node loses all its flags, kNodeDisabled included, so nodes disabled before a
        // Build are enabled after it. The neighbours must go back to -1 because ConnectNodes fills
        // just empty slots.
        node.flags = 0;
        node.region = -1;
        for (int32_t& neighbour : node.neighbours) neighbour = -1;
        for (uint32_t j = i + 1; j < count; ++j) {
            if (removed[j]) continue;
            const Node& other = m_nodes[j];
            // The first node off this grid point ends the stack, so the rest of the mesh need not
            // be scanned.
            if (!Within(other.position.x, node.position.x, tolerance) ||
                !Within(other.position.z, node.position.z, tolerance))
                break;
            if (other.position.y + 1.6f * m_spacing > node.position.y) removed[j] = 1;
        }
    }
    // Kept nodes move down in place. The write index is never ahead of the read index, so no
    // unread node is overwritten and the sorted order survives.
    uint32_t kept = 0;
    for (uint32_t i = 0; i < count; ++i)
        if (!removed[i]) m_nodes[kept++] = m_nodes[i];
    if (kept < count) m_nodes.RemoveAt(kept, count - kept);
}

void SceneNavigationManager::ConnectNodes(float tolerance) {
    // Expects sorted nodes whose neighbour slots are -1, as CleanNodes leaves them. For each node
    // it scans outward in both directions and stops early once the eight slots are filled.
    const float s = m_spacing;
    const uint32_t count = m_nodes.GetCount();
    for (uint32_t i = 0; i < count; ++i) {
        Node& a = m_nodes[i];
        a.flags &= static_cast<uint16_t>(~kNodeBorder);
        uint32_t found = 0;
        // Whether b ends a scan: another row, and no column next to a's.
        auto ends = [&](const Node& b) {
            return !Within(b.position.z, a.position.z, tolerance) && !Within(b.position.x, a.position.x - s, tolerance) &&
                   !Within(b.position.x, a.position.x, tolerance) && !Within(b.position.x, a.position.x + s, tolerance);
        };
        auto consider = [&](uint32_t j) {
            const Node& b = m_nodes[j];
            // The height difference must be below one spacing. A node stacked on the same grid
            // point matches no slot, since no slot has a zero offset in both x and z.
            if (!(std::fabs(b.position.y - a.position.y) < s)) return;
            const float dx = b.position.x - a.position.x;
            const float dz = b.position.z - a.position.z;
            for (uint32_t k = 0; k < kNeighbourCount; ++k) {
                // The first match keeps a slot. With a spacing of 1, a node at dx 1.1 and dz -0.9
                // lies within 0.25 of the offset (1, -1) and goes to slot 4.
                if (a.neighbours[k] != -1) continue;
                if (Within(dx, kOffsetX[k] * s, tolerance) && Within(dz, kOffsetZ[k] * s, tolerance)) {
                    a.neighbours[k] = static_cast<int32_t>(j);
                    ++found;
                    return;
                }
            }
        };
        // Stacks are sorted from high to low, so if two stacked nodes both qualify for a slot,
        // this forward scan keeps the higher one and the backward scan below keeps the lower one.
        for (uint32_t j = i + 1; j < count && found < kNeighbourCount && !ends(m_nodes[j]); ++j) consider(j);
        // The test and decrement in one step visit i - 1 down to 0 without the unsigned index
        // wrapping.
        for (uint32_t j = i; j-- > 0 && found < kNeighbourCount && !ends(m_nodes[j]);) consider(j);
    }
}

// Just the four straight neighbours decide; a missing diagonal one does not make a border.
void SceneNavigationManager::UpdateBorderFlag(Node& node) {
    const bool border = node.neighbours[0] == -1 || node.neighbours[1] == -1 || node.neighbours[2] == -1 ||
                        node.neighbours[3] == -1;
    node.flags = static_cast<uint16_t>(border ? (node.flags | kNodeBorder) : (node.flags & ~kNodeBorder));
}

void SceneNavigationManager::FindBorderNodes() {
    for (uint32_t i = 0; i < m_nodes.GetCount(); ++i) UpdateBorderFlag(m_nodes[i]);
}

void SceneNavigationManager::BuildColumns(float tolerance) {
    m_columns.RemoveAll(true);
    for (uint32_t i = 0; i < m_nodes.GetCount(); ++i) {
        const float x = m_nodes[i].position.x;
        // The distance is measured from the column's first node, not from the previous node. With
        // a tolerance of 0.25, x values 0 and 0.2 share a column and 0.3 opens a new one. Nodes
        // must be in x order, because a column is stored as a first index and a count.
        if (m_columns.IsEmpty() || x - m_columns.GetLast().x > tolerance) {
            Column column;
            column.x = x;
            column.first = i;
            if (m_columns.Add(column) == Array<Column>::kInvalidIndex) return;
        }
        ++m_columns.GetLast().count;
    }
}

// Depth first from each node without a region, neighbours 0 to 7 in order. The walk keeps its own stack
// (a chain of nodes can be as long as the mesh) and visits in the same order as the recursive walk.
void SceneNavigationManager::BuildRegions() {
    // A region is the set of nodes reached from its first node through neighbour links. Flags are
    // not looked at, so disabled nodes belong to regions and connect them, and two nodes of one
    // region may still have no path between them.
    m_regions.RemoveAll(true);
    const uint32_t count = m_nodes.GetCount();
    for (uint32_t i = 0; i < count; ++i) m_nodes[i].region = -1;
    struct Visit {
        uint32_t node;
        uint32_t slot;
    };
    Array<Visit, MemoryTag::Navigation> stack;
    for (uint32_t i = 0; i < count; ++i) {
        if (m_nodes[i].region != -1) continue;
        const uint32_t r = m_regions.AddEmpty(1, true);
        if (r == Array<Region>::kInvalidIndex) return;
        Region& region = m_regions[r];
        // The region is set when a node is pushed, not when it is popped, and this is what keeps a
        // node from entering the stack or a region twice.
        m_nodes[i].region = static_cast<int32_t>(r);
        region.Add(i);
        stack.RemoveAll(false);
        stack.Add(Visit{i, 0});
        while (!stack.IsEmpty()) {
            Visit& top = stack.GetLast();
            if (top.slot >= kNeighbourCount) {
                stack.RemoveLast();
                continue;
            }
            // The slot moves on before the neighbour is pushed, so the walk resumes at the next
            // slot when it comes back. It also has to happen first because the push may move the
            // stack's storage, after which top must not be used.
            const int32_t neighbour = m_nodes[top.node].neighbours[top.slot++];
            if (neighbour < 0 || static_cast<uint32_t>(neighbour) >= count || m_nodes[neighbour].region != -1) continue;
            m_nodes[neighbour].region = static_cast<int32_t>(r);
            region.Add(static_cast<uint32_t>(neighbour));
            if (stack.Add(Visit{static_cast<uint32_t>(neighbour), 0}) == Array<Visit>::kInvalidIndex) return;
        }
    }
}

void SceneNavigationManager::CheckIntegrity() {
    const uint32_t count = m_nodes.GetCount();
    for (uint32_t i = 0; i < count; ++i) {
        Node& node = m_nodes[i];
        bool changed = false;
        for (int32_t& neighbour : node.neighbours) {
            // As an unsigned value -1 is larger than any index, so empty slots come in here as
            // well; they are not counted as a change.
            if (static_cast<uint32_t>(neighbour) >= count) {
                changed = changed || neighbour != -1;
                neighbour = -1;
            }
        }
        if (changed) UpdateBorderFlag(node);
    }
}

// Queries ----------------------------------------------------------------------------------------------

uint32_t SceneNavigationManager::FindNearestNode(const Vector3& p) const {
    // Picks the column nearest in x, then the node nearest in z inside it, then compares heights
    // on that grid point. The distance in space is not measured, and disabled nodes can be
    // returned. An empty mesh gives kNone.
    const uint32_t columns = m_columns.GetCount();
    if (columns == 0) return kNone;
    // Stays in force when p lies beyond the last column.
    uint32_t c = columns - 1;
    if (!(p.x > m_columns[0].x)) {
        c = 0;
    } else {
        for (uint32_t i = 0; i + 1 < columns; ++i) {
            const float a = m_columns[i].x;
            const float b = m_columns[i + 1].x;
            if (a <= p.x && p.x <= b) {
                // Halfway between two columns the right one wins: for columns at 0 and 1, an x of
                // 0.5 picks 1.
                c = p.x - a < b - p.x ? i : i + 1;
                break;
            }
        }
    }
    const Column& column = m_columns[c];
    const uint32_t first = column.first;
    const uint32_t last = column.first + column.count - 1;
    uint32_t best;
    if (p.z <= m_nodes[first].position.z) {
        best = first;
    } else if (p.z >= m_nodes[last].position.z) {
        best = last;
    } else {
        // Throughout the loop p.z is above the z of lo and not above the z of hi; the two tests
        // before this branch establish that. It ends with two adjacent nodes, and on equal
        // distance the lower one is taken.
        uint32_t lo = first, hi = last;
        while (hi - lo > 1) {
            const uint32_t mid = lo + (hi - lo) / 2;
            if (p.z > m_nodes[mid].position.z) lo = mid;
            else hi = mid;
        }
        best = p.z - m_nodes[lo].position.z <= m_nodes[hi].position.z - p.z ? lo : hi;
    }
    // Of the nodes stacked on that grid point, the one whose height is nearest.
    const Vector3 grid = m_nodes[best].position;
    float bestHeight = std::fabs(grid.y - p.y);
    for (uint32_t i = best + 1; i <= last; ++i) {
        const Vector3& q = m_nodes[i].position;
        if (!Within(q.x, grid.x, 0.000001f) || !Within(q.z, grid.z, 0.000001f)) break;
        const float height = std::fabs(q.y - p.y);
        // On equal height differences the earlier node stays.
        if (height < bestHeight) {
            bestHeight = height;
            best = i;
        }
    }
    return best;
}

// kNone as region means the whole mesh and goes through the columns. Otherwise every node of the
// region is measured by squared distance in space, height included, so the result can differ from
// that of FindNearestNode even in a mesh of one region.
uint32_t SceneNavigationManager::FindNearestNodeInRegion(const Vector3& p, uint32_t region) const {
    if (region == kNone) return FindNearestNode(p);
    if (region >= m_regions.GetCount()) return kNone;
    const Region& list = m_regions[region];
    uint32_t best = kNone;
    float bestDistance = 0.0f;
    for (uint32_t k = 0; k < list.GetCount(); ++k) {
        if (list[k] >= m_nodes.GetCount()) continue;
        const float d = (m_nodes[list[k]].position - p).SquaredLength();
        // The first usable node is taken whatever its distance, so bestDistance needs no special
        // start value.
        if (best == kNone || d < bestDistance) {
            best = list[k];
            bestDistance = d;
        }
    }
    return best;
}

uint32_t SceneNavigationManager::GetRandomNode(uint32_t region) const {
    // r lies in [0, 1): the last node of two or more is never picked. Computed in double so that the
    // product stays below the count.
    if (region == kNone) {
        const uint32_t count = m_nodes.GetCount();
        if (count == 0) return kNone;
        // With 10 nodes the product stays below 9, giving indices 0 to 8; a single node gives 0.
        return static_cast<uint32_t>(static_cast<double>(count - 1) * Math::Random());
    }
    if (region >= m_regions.GetCount()) return kNone;
    const Region& list = m_regions[region];
    if (list.IsEmpty()) return kNone;
    // The random number picks a place in the region's list, and the list turns it into a node
    // index.
    return list[static_cast<uint32_t>(static_cast<double>(list.GetCount() - 1) * Math::Random())];
}

// The box includes its faces. Links, regions and border flags stay as they are, so enabling the
// nodes again needs no Build; FindPath skips disabled nodes as it meets them.
void SceneNavigationManager::EnableNodesInBox(const Vector3& lo, const Vector3& hi, bool enable) {
    for (uint32_t i = 0; i < m_nodes.GetCount(); ++i) {
        const Vector3& p = m_nodes[i].position;
        if (p.x >= lo.x && p.x <= hi.x && p.y >= lo.y && p.y <= hi.y && p.z >= lo.z && p.z <= hi.z)
            SetNodeFlag(i, kNodeDisabled, !enable);
    }
}

// Path search ------------------------------------------------------------------------------------------

// The open list is a min-heap on f with the root at 0 and the parent of k at k / 2 (so 1 is the root's
// only child); among equal keys a pushed node rises above its parent and a sifted one sinks below its
// child. The search's results depend on these ties.
void SceneNavigationManager::PushOpen(uint32_t node) {
    // The node's f must be set before the call, because it decides the place in the heap.
    if (m_open.Add(node) == Array<uint32_t>::kInvalidIndex) return;
    uint32_t k = m_open.GetCount() - 1;
    // An entry added at 5 is compared with 2, then 1, then 0, and stops at the first parent with a
    // smaller f.
    while (k > 0 && m_nodes[m_open[k]].f <= m_nodes[m_open[k / 2]].f) {
        const uint32_t swap = m_open[k];
        m_open[k] = m_open[k / 2];
        m_open[k / 2] = swap;
        k /= 2;
    }
}

void SceneNavigationManager::DecreaseOpen(uint32_t node, float f) {
    // Positions in the heap are not stored in the nodes, so the entry is found by a linear scan.
    uint32_t k = 0;
    while (k < m_open.GetCount() && m_open[k] != node) ++k;
    m_nodes[node].f = f;
    if (k == m_open.GetCount()) return;
    // Entries move just towards the root, so the new f must not be larger than the old one. Unlike
    // in PushOpen, an equal key does not rise.
    while (k > 0 && m_nodes[m_open[k]].f < m_nodes[m_open[k / 2]].f) {
        const uint32_t swap = m_open[k];
        m_open[k] = m_open[k / 2];
        m_open[k / 2] = swap;
        k /= 2;
    }
}

uint32_t SceneNavigationManager::PopOpen() {
    // The list must not be empty; FindPath tests this before the call.
    const uint32_t top = m_open[0];
    // The last entry takes the root's place and sinks from there. If it was the sole entry, it is
    // copied onto itself and then removed.
    m_open[0] = m_open.GetLast();
    m_open.RemoveLast();
    const uint32_t size = m_open.GetCount();
    auto f = [this](uint32_t k) { return m_nodes[m_open[k]].f; };
    uint32_t k = 0;
    for (;;) {
        // At the root, left is 0, the root itself, so it is really compared with entry 1 alone.
        // From 1 on the children are the usual pair, such as 6 and 7 for 3.
        const uint32_t left = 2 * k;
        const uint32_t right = 2 * k + 1;
        uint32_t target = k;
        if (right < size) {
            const uint32_t candidate = f(k) < f(left) ? k : left;
            target = f(candidate) < f(right) ? candidate : right;
        } else if (left < size && left != k) {
            target = f(k) < f(left) ? k : left;
        }
        if (target == k) break;
        const uint32_t swap = m_open[k];
        m_open[k] = m_open[target];
        m_open[target] = swap;
        k = target;
    }
    return top;
}

bool SceneNavigationManager::FindPath(uint32_t start, uint32_t goal, Path& path) {
    const uint32_t count = m_nodes.GetCount();
    // Tested before the range check, and it adds nothing to path. In the other successful case the
    // nodes are appended to what path already holds; on failure path is left alone.
    if (start == goal) return true;
    if (start >= count || goal >= count) return false;
    // A new pair of markers makes those left in the nodes by earlier searches meaningless without
    // touching the nodes: after a search with 4 and 5, the next one uses 6 and 7 and takes both
    // old values as unseen.
    m_openMarker = static_cast<uint8_t>(m_openMarker + 2);
    m_closedMarker = static_cast<uint8_t>(m_closedMarker + 2);
    // The closed marker is odd and climbs 3, 5, 7 up to 255. There the nodes are wiped and the
    // pair starts over at 2 and 3, before the byte could wrap and old markers could match again.
    if (m_closedMarker == 255) {
        for (uint32_t i = 0; i < count; ++i) m_nodes[i].marker = 0;
        m_openMarker = 2;
        m_closedMarker = 3;
    }
    Node& first = m_nodes[start];
    first.f = first.g = first.h = 0.0f;
    // The -1 ends the walk back from the goal.
    first.parent = -1;
    m_open.RemoveAll(false);
    PushOpen(start);
    const Vector3 target = m_nodes[goal].position;
    do {
        // Nothing is left to expand, so the goal cannot be reached. This is also the outcome for a
        // disabled goal, which is never opened.
        if (m_open.IsEmpty()) return false;
        const uint32_t n = PopOpen();
        Node& node = m_nodes[n];
        node.marker = m_closedMarker;
        for (uint32_t k = 0; k < kNeighbourCount; ++k) {
            const int32_t index = node.neighbours[k];
            // A stored index outside the mesh counts as no neighbour.
            if (index < 0 || static_cast<uint32_t>(index) >= count) continue;
            Node& next = m_nodes[index];
            // Closed nodes are not opened again, even if a cheaper way to them turns up.
            if (next.marker == m_closedMarker || (next.flags & kNodeDisabled)) continue;
            // 14 is about 10 times the square root of 2, the length of a diagonal step relative to
            // a straight one.
            const float g = node.g + (k < 4 ? 10.0f : 14.0f);
            if (next.marker != m_openMarker) {
                next.parent = static_cast<int32_t>(n);
                next.g = g;
                // The estimate adds the x and z distances and ignores height. A node 3 and 2 units
                // from the goal gets 50, and one straight step from the start gives it an f of 60.
                next.h = (std::fabs(next.position.x - target.x) + std::fabs(next.position.z - target.z)) * 10.0f;
                next.f = g + next.h;
                next.marker = m_openMarker;
                PushOpen(static_cast<uint32_t>(index));
            } else if (g < next.g) {
                // The estimate h depends just on the node and the goal, so it is kept, and f is
                // made again from the lower g.
                next.g = g;
                next.parent = static_cast<int32_t>(n);
                DecreaseOpen(static_cast<uint32_t>(index), g + next.h);
            }
        }
    } while (m_nodes[goal].marker != m_openMarker);
    // Goal first, start last; a chain never longer than the mesh.
    uint32_t at = goal;
    // The loop outside ends as soon as the goal is opened, not when it is popped, so the chain is
    // a route found early and not necessarily the cheapest. Going from 4 over 7 to 9 adds 9, 7, 4,
    // so a caller walking from the start reads it backwards.
    for (uint32_t steps = 0; steps < count; ++steps) {
        path.Add(at);
        const int32_t parent = m_nodes[at].parent;
        if (parent < 0 || static_cast<uint32_t>(parent) >= count) break;
        at = static_cast<uint32_t>(parent);
    }
    return true;
}

}  // namespace EngineCore
