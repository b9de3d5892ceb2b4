/*
 * Builds a joint hierarchy in one table keyed by joint identifier and moves it to and from files.
 * AddJoint and Load store parent-relative transforms, and ComputeBindPose derives the model-space
 * ones from them. Load runs that step itself, while a caller of AddJoint must run it after the
 * last joint. Parents are referred to by identifier, not index, so joints may arrive in any order.
 * Save leaves the derived transforms out.
 */
#include "EngineCore/LowLevel/Graphics/GFXSkeleton.h"

#include "EngineCore/LowLevel/Core/CRC32.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"

namespace EngineCore {

namespace {

constexpr int kCategoryLoadSave = 3;

uint32_t NameID(const String& name) { return CRC32::Compute(name.GetLength(), name.GetBuffer()); }

}  // namespace

// Negating x, y and z gives the conjugate, which is the inverse only when q has length 1.
Vector3 TurnByInverse(const Quaternion& q, const Vector3& v) {
    return Quaternion(-q.x, -q.y, -q.z, q.w).TransformVector(v);
}

GFXSkeleton::GFXSkeleton() : Resource(kSkeleton) { SetFlags(kSavable); }

bool GFXSkeleton::Create(Resource*& out) {
    GFXSkeleton* skeleton = nullptr;
    if (!Memory::Alloc(skeleton, true, __FILE__, __LINE__, 0) || !skeleton) {
        Log::Warning(0, "Not enougth memory to allocate skeleton");
        out = nullptr;
        return false;
    }
    out = skeleton;
    return true;
}

// The bound is tested before the cast, since rank 256 would otherwise wrap to 0 and name the wrong
// joint.
uint8_t GFXSkeleton::FindJointIndex(uint32_t id) const {
    uint32_t index = 0;
    return Joints.SearchIndex(id, index) && index < kMaxJoints ? static_cast<uint8_t>(index) : kNoJoint;
}

// The table is ordered by identifier, so a new joint can raise the index of those already present;
// look up again any index fetched earlier.
bool GFXSkeleton::AddJoint(const char* name, uint32_t parentID, const Vector3& translation,
                           const Quaternion& rotation, const Quaternion& orientation, const Vector3& scale) {
    if (Joints.GetCount() >= kMaxJoints) return false;
    Joint joint;
    joint.Name = String(name ? name : "");
    joint.ParentID = parentID;
    joint.Translation = translation;
    joint.Rotation = rotation;
    joint.Orientation = orientation;
    joint.Scale = scale;
    if (!Joints.Add(NameID(joint.Name), joint)) return false;
    SetFlags(kModified);
    return true;
}

void GFXSkeleton::ComputeBindPose() {
    const uint32_t count = Joints.GetCount();
    // This pass seeds each joint with its local transform. The next one reads only the ancestors'
    // local fields, so the order in which joints are visited does not matter.
    for (uint32_t i = 0; i < count; ++i) {
        Joint& j = Joints.GetAt(i);
        j.ModelTranslation = j.Translation;
        j.ModelRotation = (j.Rotation * j.Orientation).Normalize();
        j.ModelScale = j.Scale;
    }
    for (uint32_t i = 0; i < count; ++i) {
        Joint& j = Joints.GetAt(i);
        // A damaged file may chain parents into a loop: each ancestor is applied once at most, and the walk
        // ends at the first one met again (the joint itself included).
        bool seen[kMaxJoints + 1] = {};
        seen[i] = true;
        uint32_t parent = 0;
        uint32_t id = j.ParentID;
        for (uint32_t steps = 0; steps < count && id != kNoParent && Joints.SearchIndex(id, parent) && !seen[parent]; ++steps) {
            seen[parent] = true;
            const Joint& a = Joints.GetAt(parent);
            Quaternion p = a.Rotation * a.Orientation;
            p.Normalize();
            // The walk goes from the nearest ancestor outwards. Without rotations, a child at
            // (1,0,0) under a parent at (0,2,0) ends at (1,2,0).
            j.ModelRotation = (j.ModelRotation * p).Normalize();
            j.ModelTranslation = a.Translation + TurnByInverse(p, j.ModelTranslation);
            id = a.ParentID;
        }
    }
}

bool GFXSkeleton::Load() {
    File file;
    uint8_t version = 0;
    if (!OpenForLoad(file, version, kVersion)) return false;
    uint32_t flags = 0, count = 0;
    file >> flags >> count;
    // Every joint takes at least its chunk's size word.
    const uint32_t left = file.GetFileSize() > file.GetCursor() ? file.GetFileSize() - file.GetCursor() : 0;
    // With 40 bytes left, a count above 10 is refused. The test precedes any change to FileFlags
    // and Joints, so a refused file leaves the present joints in place.
    if (file.HasFailed() || count > left / 4) {
        Log::ErrorF(kCategoryLoadSave, "Skeleton '%s' announces %u joints that its file does not hold",
                    GetName().GetBuffer(), count);
        file.Close();
        return false;
    }
    FileFlags = flags;
    Joints.RemoveAll(true);
    for (uint32_t i = 0; i < count && !file.HasFailed(); ++i) {
        if (!file.BeginReadChunk()) continue;
        Joint joint;
        uint32_t id = 0;
        if (version >= 2) {
            file >> id >> joint.Translation >> joint.Rotation >> joint.Orientation >> joint.Scale >> joint.ParentID;
            if (version >= 3) file >> joint.Name;
        } else {
            String name, parent;
            file >> name >> joint.Translation >> joint.Rotation >> joint.Orientation >> joint.Scale >> parent;
            id = NameID(name);
            joint.ParentID = NameID(parent);
        }
        // A joint cut short is dropped, but those read whole before it are kept and Load still
        // returns true.
        const bool complete = !file.HasFailed();
        file.EndReadChunk();
        if (!complete) continue;
        if (Joints.GetCount() >= kMaxJoints) {
            if (!Joints.Contains(id)) {
                Log::ErrorF(kCategoryLoadSave, "Skeleton '%s' holds more than %u joints: the others are dropped",
                            GetName().GetBuffer(), kMaxJoints);
                break;
            }
            continue;
        }
        Joints.Add(id, joint);
    }
    file.Close();
    ComputeBindPose();
    ClearFlags(kModified);
    return true;
}

bool GFXSkeleton::Save() {
    File file;
    if (!OpenForSave(file, kVersion)) return false;
    file << FileFlags << Joints.GetCount();
    for (uint32_t i = 0; i < Joints.GetCount(); ++i) {
        const Joint& j = Joints.GetAt(i);
        file.BeginWriteChunk();
        // The order of the fields must match what Load reads for version 3.
        file << Joints.GetKeyAt(i) << j.Translation << j.Rotation << j.Orientation << j.Scale << j.ParentID << j.Name;
        file.EndWriteChunk();
    }
    ClearFlags(kModified);
    return file.Close();
}

}  // namespace EngineCore
