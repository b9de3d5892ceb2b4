#pragma once
// Skinned content for tests, made with the engine's own classes: a two-joint skeleton ("root" at the
// origin, "bone" its child) and a square of skinned vertices (format 2) whose joint map names both joints,
// so that bone slot 0 is "root" and slot 1 "bone".

#include <cstring>
#include <utility>
#include <vector>

#include "EngineCore/HighLevel/Animation/AnimBank.h"
#include "EngineCore/HighLevel/Animation/AnimChannel.h"
#include "EngineCore/HighLevel/Animation/AnimClip.h"
#include "EngineCore/HighLevel/Animation/AnimTrack.h"

#include "EngineCore/LowLevel/Core/CRC32.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXSkeleton.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

namespace SkinningTesting {

using namespace EngineCore;

inline uint32_t JointID(const char* name) { return CRC32::Compute(name); }

/// A skinned vertex (format 2): position, normal +z, UV, four weights and four bone slots.
struct SkinnedVertex {
    float x, y, z;
    uint8_t weights[4];
    uint8_t bones[4];
};

/// A format-2 vertex buffer of the given vertices (one reference for the caller).
inline GFXVertexBuffer* SkinnedVertices(const SkinnedVertex* vertices, uint32_t count) {
    GFXVertexBuffer* vb = nullptr;
    if (!GFXVertexBuffer::Create(2, 0, count, vb) || !vb->Lock(2, 0, 0, 0)) return vb;
    for (uint32_t i = 0; i < count; ++i) {
        const SkinnedVertex& v = vertices[i];
        const float f[8] = {v.x, v.y, v.z, 0, 0, 1, (v.x + 1) / 2, (v.y + 1) / 2};
        uint8_t* to = vb->LockedData + i * vb->Stride;
        std::memcpy(to, f, sizeof(f));
        std::memcpy(to + 32, v.weights, 4);
        std::memcpy(to + 36, v.bones, 4);
    }
    vb->Unlock();
    vb->ComputeMaxSkinInfluences();
    return vb;
}

/// "root" at the origin and "bone", its child, at offset (factory-made; named and registered when a name
/// is given).
inline GFXSkeleton* TwoJointSkeleton(ResourceFactory* factory, const char* name = nullptr,
                                     const Vector3& offset = Vector3(0, 1, 0)) {
    auto* skeleton = static_cast<GFXSkeleton*>(name ? factory->CreateNamedResource(Resource::kSkeleton, String(name), true)
                                                    : factory->CreateResource(Resource::kSkeleton));
    if (!skeleton) return nullptr;
    skeleton->AddJoint("root", GFXSkeleton::kNoParent, Vector3(), Quaternion());
    skeleton->AddJoint("bone", JointID("root"), offset, Quaternion());
    skeleton->ComputeBindPose();
    return skeleton;
}

/// A square of side 2 x half in the XY plane facing +z whose vertices all follow bone slot `slot` fully,
/// skinned to skeleton (factory-made; named and registered when a name is given).
inline GFXMesh* SkinnedQuad(ResourceFactory* factory, GFXSkeleton* skeleton, float half, uint8_t slot = 1,
                            const char* name = nullptr) {
    auto* mesh = static_cast<GFXMesh*>(name ? factory->CreateNamedResource(Resource::kMesh, String(name), true)
                                            : factory->CreateResource(Resource::kMesh));
    if (!mesh) return nullptr;
    GFXMeshSubset* subset = mesh->CreateSubset();
    const SkinnedVertex corners[4] = {{-half, -half, 0, {255, 0, 0, 0}, {slot, 0, 0, 0}},
                                      {half, -half, 0, {255, 0, 0, 0}, {slot, 0, 0, 0}},
                                      {half, half, 0, {255, 0, 0, 0}, {slot, 0, 0, 0}},
                                      {-half, half, 0, {255, 0, 0, 0}, {slot, 0, 0, 0}}};
    GFXVertexBuffer* vb = SkinnedVertices(corners, 4);
    subset->SetVertexBuffer(vb);
    vb->Release();
    GFXIndexBuffer* ib = nullptr;
    GFXIndexBuffer::Create(2, 0, 6, ib);
    ib->Lock(2, 0, 0, 0);
    const uint16_t indices[6] = {0, 1, 2, 0, 2, 3};
    std::memcpy(ib->LockedData, indices, sizeof(indices));
    ib->Unlock();
    subset->SetIndexBuffer(ib);
    ib->Release();
    subset->AddJointMapEntry(JointID("root"));
    subset->AddJointMapEntry(JointID("bone"));
    subset->ComputeBoundingBox();
    mesh->ComputeBoundingVolumes();
    mesh->SetSkeleton(skeleton);
    return mesh;
}

/// A clip with one channel for the named joint: translation keys and rotation keys (either may be empty).
inline AnimClip* JointClip(ResourceFactory* factory, const char* joint,
                           const std::vector<std::pair<uint32_t, Vector3>>& translations,
                           const std::vector<std::pair<uint32_t, Quaternion>>& rotations) {
    auto* clip = static_cast<AnimClip*>(factory->CreateResource(Resource::kAnimClip));
    if (!clip || !clip->AddChannel(JointID(joint), String(joint))) return clip;
    AnimChannel* channel = clip->GetChannel(JointID(joint));
    if (!translations.empty()) {
        std::vector<uint8_t> keys;
        for (const auto& k : translations) {
            const float v[3] = {k.second.x, k.second.y, k.second.z};
            keys.insert(keys.end(), reinterpret_cast<const uint8_t*>(&k.first), reinterpret_cast<const uint8_t*>(&k.first) + 4);
            keys.insert(keys.end(), reinterpret_cast<const uint8_t*>(v), reinterpret_cast<const uint8_t*>(v) + 12);
        }
        channel->AddTrack(AnimChannel::kTrackTranslation)->SetKeys(AnimTrack::kKindVector3, keys.data(), uint32_t(keys.size()));
    }
    if (!rotations.empty()) {
        std::vector<uint8_t> keys;
        for (const auto& k : rotations) {
            const float q[4] = {k.second.x, k.second.y, k.second.z, k.second.w};
            keys.insert(keys.end(), reinterpret_cast<const uint8_t*>(&k.first), reinterpret_cast<const uint8_t*>(&k.first) + 4);
            keys.insert(keys.end(), reinterpret_cast<const uint8_t*>(q), reinterpret_cast<const uint8_t*>(q) + 16);
        }
        channel->AddTrack(AnimChannel::kTrackRotation)->SetKeys(AnimTrack::kKindQuaternion, keys.data(), uint32_t(keys.size()));
    }
    clip->ComputeKeyFrameRange();
    return clip;
}

/// A bank holding the clips at indices 0, 1, ... (the bank keeps its own references).
inline AnimBank* Bank(ResourceFactory* factory, const std::vector<AnimClip*>& clips) {
    auto* bank = static_cast<AnimBank*>(factory->CreateResource(Resource::kAnimBank));
    for (uint32_t i = 0; bank && i < clips.size(); ++i) bank->SetClip(i, clips[i]);
    return bank;
}

}  // namespace SkinningTesting
