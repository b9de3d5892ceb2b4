/*
 * Plays the clips of a bank on one object by mixing weighted layers into its transform and its
 * skeleton's joints. Update drives the work: it decides whether a blend is due, runs
 * ApplyObjectChannel and BlendSkeleton at the present cursors, and then lets AdvanceLayers move
 * the cursors, which happens even when the blend was skipped. Both blend steps collect one entry
 * per contributing layer and divide by the total weight, so levels need not add up to 1. Update
 * does nothing until both an object and a bank are set.
 */
#include "EngineCore/HighLevel/Animation/AnimController.h"

#include "EngineCore/HighLevel/Animation/AnimBank.h"
#include "EngineCore/HighLevel/Animation/AnimChannel.h"
#include "EngineCore/HighLevel/Animation/AnimClip.h"
#include "EngineCore/HighLevel/Animation/AnimTrack.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXSkeleton.h"
#include "EngineCore/LowLevel/Graphics/GFXSkinningData.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

#include <algorithm>
#include <cmath>

namespace EngineCore {

namespace {

// Blending scratch: one (weight, value) pair per contributing layer.
struct WeightedVector {
    float weight;
    Vector3 value;
};
struct WeightedRotation {
    float weight;
    Quaternion value;
};

// Weighted mean: weights 1 and 0.5 count as 2/3 and 1/3. The total must be above 0, which the
// callers ensure by skipping layers with a level below 1e-6 and by not calling with an empty list.
Vector3 BlendVectors(const WeightedVector* items, uint32_t count) {
    float total = 0.0f;
    for (uint32_t i = 0; i < count; ++i) total += items[i].weight;
    Vector3 sum(0.0f, 0.0f, 0.0f);
    for (uint32_t i = 0; i < count; ++i) sum += items[i].value * (items[i].weight / total);
    return sum;
}

// Each further rotation is slerped in with its own normalised weight, as the engine has always done (so
// three or more layers do not give a symmetric average).
Quaternion BlendRotations(const WeightedRotation* items, uint32_t count) {
    float total = 0.0f;
    for (uint32_t i = 0; i < count; ++i) total += items[i].weight;
    // The first rotation is taken whole, so count must be at least 1. Weights 1 and 3 slerp the
    // second in at 0.75, an exact split. With three equal weights the shares come to about 4/9,
    // 2/9 and 3/9, so layer order matters.
    Quaternion result = items[0].value;
    for (uint32_t i = 1; i < count; ++i) {
        const float w = items[i].weight / total;
        Quaternion q = items[i].value;
        float c = result.x * q.x + result.y * q.y + result.z * q.z + result.w * q.w;
        // q and -q are the same rotation; flipping the sign makes the blend take the shorter arc.
        if (c < 0.0f) {
            q = Quaternion(-q.x, -q.y, -q.z, -q.w);
            c = -c;
        }
        float w0 = 1.0f - w, w1 = w;
        // For nearly equal rotations the sine approaches 0 and the division breaks down, so the
        // plain linear weights stay. This also keeps a c rounded to just above 1 away from acos.
        if (1.0f - c > 1e-6f) {
            const float angle = std::acos(c), s = std::sin(angle);
            w0 = std::sin((1.0f - w) * angle) / s;
            w1 = std::sin(w * angle) / s;
        }
        result = Quaternion(result.x * w0 + q.x * w1, result.y * w0 + q.y * w1, result.z * w0 + q.z * w1,
                            result.w * w0 + q.w * w1);
    }
    return result;
}

}  // namespace

// Layers start at level 0, so until another level is set only layer 0 contributes.
AnimController::AnimController() { m_layers[0].level = 1.0f; }

AnimController::~AnimController() { SetBank(nullptr); }

void AnimController::SetBank(AnimBank* bank) {
    // Setting the same bank again leaves layer 0's range and cursor alone. It also avoids
    // releasing what may be the last reference to the bank about to be kept.
    if (bank == m_bank) return;
    if (m_bank) m_bank->Release();
    m_bank = bank;
    if (!bank) return;
    bank->AddRef();
    if (bank->GetClipCount() == 0) return;
    const AnimClip* clip = bank->GetClip(bank->GetClipIndexAt(0));
    if (!clip) return;
    m_layers[0].firstKeyFrame = clip->GetFirstKeyFrame();
    m_layers[0].lastKeyFrame = clip->GetLastKeyFrame();
    m_layers[0].cursor = static_cast<float>(clip->GetFirstKeyFrame());
}

bool AnimController::Copy(const AnimController* source) {
    if (!source) return false;
    // SetBank takes a reference for this controller, so source and copy can be destroyed in either
    // order.
    SetBank(source->m_bank);
    m_objectChannelID = source->m_objectChannelID;
    m_objectChannelName = source->m_objectChannelName;
    m_options = source->m_options;
    m_shortestInterval = source->m_shortestInterval;
    m_longestInterval = source->m_longestInterval;
    m_largeSize = source->m_largeSize;
    m_smallSize = source->m_smallSize;
    return true;
}

void AnimController::ChangeClip(uint8_t layer, uint32_t clipIndex) {
    // Asking for the clip already set does not restart it, so a caller may repeat the request
    // every frame.
    if (layer >= kLayerCount || m_layers[layer].clipIndex == clipIndex) return;
    Layer& l = m_layers[layer];
    l.clipIndex = clipIndex;
    // A finished layer is left out of blending, so the flag must go for the new clip to show.
    // Forward is restored for the mirrored loop, which may have been on its way back.
    l.flags = static_cast<uint8_t>((l.flags | kLayerForward) & ~kLayerFinished);
    // When the bank lacks the clip, the index is still stored but the old range and cursor stay.
    if (const AnimClip* clip = m_bank ? m_bank->GetClip(clipIndex) : nullptr) {
        l.firstKeyFrame = clip->GetFirstKeyFrame();
        l.lastKeyFrame = clip->GetLastKeyFrame();
        l.cursor = static_cast<float>(l.firstKeyFrame);
    }
}

void AnimController::SetPlaybackSpeed(uint8_t layer, float speed) {
    if (layer < kLayerCount) m_layers[layer].speed = speed;
}

void AnimController::SetPlaybackLevel(uint8_t layer, float level) {
    // Levels not above 0 give 0, NaN included.
    if (layer < kLayerCount) m_layers[layer].level = level > 0.0f ? std::min(level, 1.0f) : 0.0f;
}

void AnimController::SetPlaybackKeyFrameBegin(uint8_t layer, uint32_t keyFrame) {
    if (layer >= kLayerCount) return;
    m_layers[layer].firstKeyFrame = keyFrame;
    // The cursor is only pulled up to the new start: with a start of 20, a cursor at 12 moves to
    // 20 and one at 30 stays.
    m_layers[layer].cursor = std::max(m_layers[layer].cursor, static_cast<float>(keyFrame));
}

void AnimController::SetPlaybackKeyFrameEnd(uint8_t layer, uint32_t keyFrame) {
    if (layer >= kLayerCount) return;
    m_layers[layer].lastKeyFrame = keyFrame;
    m_layers[layer].cursor = std::min(m_layers[layer].cursor, static_cast<float>(keyFrame));
}

void AnimController::SetPlaybackMode(uint8_t layer, uint32_t mode) {
    if (layer >= kLayerCount) return;
    m_layers[layer].mode = mode;
    // Lets a finished layer contribute again. In a play-once mode whose end the cursor already
    // stands on, the next advance sets the flag anew.
    m_layers[layer].flags &= static_cast<uint8_t>(~kLayerFinished);
}

void AnimController::SetPlaybackCursor(uint8_t layer, float cursor) {
    if (layer >= kLayerCount) return;
    // Stored as given, without clamping to the layer's key frame range.
    m_layers[layer].cursor = cursor;
    m_layers[layer].flags &= static_cast<uint8_t>(~kLayerFinished);
}

void AnimController::SetPlaybackIgnoreNotAnimatedChannels(uint8_t layer, bool ignore) {
    if (layer >= kLayerCount) return;
    uint8_t& flags = m_layers[layer].flags;
    flags = static_cast<uint8_t>(ignore ? (flags | kLayerIgnoreNotAnimated) : (flags & ~kLayerIgnoreNotAnimated));
}

void AnimController::SetSkeletonScale(uint8_t layer, float scale) {
    if (layer < kLayerCount) m_layers[layer].skeletonScale = scale;
}

void AnimController::SetObjectChannel(const String& name) {
    m_objectChannelName = name;
    // The same hash, and the same 0 for an empty name, that AnimClip::Load uses for clips storing
    // names only, so the IDs match.
    m_objectChannelID = name.IsEmpty() ? 0 : CRC32::Compute(name.GetLength(), name.GetBuffer());
}

void AnimController::SetUpdateIntervals(float shortest, float longest, float largeSize, float smallSize) {
    m_shortestInterval = shortest;
    m_longestInterval = longest;
    m_largeSize = largeSize;
    m_smallSize = smallSize;
}

// Estimates how large the object looks as box diagonal over distance times a lens factor, and maps
// that to a blend interval. Both camera and m_object must be set, which Update checks.
float AnimController::ComputeInterval(Object* camera) {
    const Transform& eye = camera->GetTransform();
    Vector3 p = eye.translation;
    // The stored translation is relative to the parent, so a parented camera needs its global
    // position worked out.
    if (eye.HasParent()) eye.ComputeGlobalTranslation(p);
    const BoundingBox& box = m_object->GetBoundingBox();
    const Vector3 c = (box.min + box.max) * 0.5f;
    const Vector3 diagonal = box.max - box.min;
    const Vector3 toCamera = c - p;
    const float D = std::sqrt(diagonal.x * diagonal.x + diagonal.y * diagonal.y + diagonal.z * diagonal.z);
    const float d = std::sqrt(toCamera.x * toCamera.x + toCamera.y * toCamera.y + toCamera.z * toCamera.z);
    float factor = 0.0f;
    if (const auto* lens = static_cast<const ObjectCameraAttributes*>(camera->GetAttributes(Object::kTypeCamera))) {
        // A fieldOfView of 0.5 gives a width of about 1.09 and a factor of about 0.92; a diagonal
        // of 2 at distance 10 then yields a size of about 0.18. Without camera attributes the
        // factor, and so the size, is 0.
        const float width = 2.0f * std::tan(lens->fieldOfView);
        factor = width >= 1e-6f ? 1.0f / width : 0.0f;
    }
    const float s = std::min(std::max((d < 1e-6f ? 0.0f : D / d) * factor, 0.0f), 1.0f);
    // With both thresholds at their default of 0 this holds for any size from 0 up, so the
    // shortest interval is used.
    if (s >= m_largeSize) return m_shortestInterval;
    if (s <= m_smallSize) return m_longestInterval;
    // Linear between the thresholds. With intervals 0 and 0.1, sizes 0.1 and 0.5, and s = 0.3, the
    // result is 0.05. The two returns above leave only sizes strictly between the thresholds, so
    // the divisor is above 0.
    return m_longestInterval - (m_longestInterval - m_shortestInterval) * (s - m_smallSize) / (m_largeSize - m_smallSize);
}

void AnimController::Update(float frameTime, Object* camera, bool force) {
    if (!m_bank || !m_object) return;
    bool blend = true;
    // When the two intervals are practically equal there is nothing to choose, and every call
    // blends.
    if (!force && camera && m_longestInterval - m_shortestInterval > 1e-6f) {
        // The timer starts at the largest float, so the first timed check is already due.
        m_timeSinceLastBlend += frameTime;
        blend = m_timeSinceLastBlend >= ComputeInterval(camera);
    }
    if (blend) {
        ApplyObjectChannel();
        BlendSkeleton(force);
        // Restarted even when BlendSkeleton returned false, for instance because the mesh was not
        // drawn lately.
        m_timeSinceLastBlend = 0.0f;
    }
    // Advancing after the blend lets a clip chosen just before this call show its first key frame
    // before the cursor moves on.
    AdvanceLayers(frameTime);
}

// Levels are not looked at, so silent layers keep moving too and are in step when they are faded
// in.
void AnimController::AdvanceLayers(float frameTime) {
    for (Layer& l : m_layers) {
        // At the default speed of 60, a frame of 1/60 second moves the cursor by one key frame.
        const float step = frameTime * l.speed;
        const float first = static_cast<float>(l.firstKeyFrame), last = static_cast<float>(l.lastKeyFrame);
        switch (l.mode) {
        case kPlaybackModeOnce:
            // The exact comparison works because std::min below returns last itself. The flag is
            // set one advance after the cursor arrives, so a blend can still show the end pose
            // before the layer drops out.
            if (l.cursor == last)
                l.flags |= kLayerFinished;
            else
                l.cursor = std::min(l.cursor + step, last);
            break;
        case kPlaybackModeOnceReversed:
            if (l.cursor == first)
                l.flags |= kLayerFinished;
            else
                l.cursor = std::max(l.cursor - step, first);
            break;
        case kPlaybackModeLoop:
            l.cursor += step;
            // The overshoot is dropped: with last = 30, a cursor at 29.5 and a step of 1 goes to
            // first, not to half a frame past it.
            if (l.cursor >= last) l.cursor = first;
            break;
        case kPlaybackModeLoopReversed:
            l.cursor -= step;
            if (l.cursor <= first) l.cursor = last;
            break;
        case kPlaybackModeLoopMirrored:
            if (l.flags & kLayerForward) {
                l.cursor += step;
                if (l.cursor >= last) {
                    l.flags &= static_cast<uint8_t>(~kLayerForward);
                    // Here the overshoot is reflected: with last = 30, a cursor that reached 31.5
                    // turns back to 28.5.
                    l.cursor = last + (last - l.cursor);
                }
            } else {
                l.cursor -= step;
                if (l.cursor <= first) {
                    l.flags |= kLayerForward;
                    l.cursor = first + (first - l.cursor);
                }
            }
            break;
        // An unknown mode holds the cursor where it is.
        default: break;
        }
    }
}

// Translation, rotation and scale are counted apart, because a channel may animate only some of
// them. Both m_bank and m_object are used without a test, so they must be set before a direct
// call.
void AnimController::ApplyObjectChannel() {
    WeightedVector translations[kLayerCount], scales[kLayerCount];
    WeightedRotation rotations[kLayerCount];
    uint32_t nt = 0, nr = 0, ns = 0;
    for (const Layer& l : m_layers) {
        // Skipping levels near 0 also keeps the blend's total weight from being 0.
        if ((l.flags & kLayerFinished) || l.level < 1e-6f) continue;
        const AnimClip* clip = m_bank->GetClip(l.clipIndex);
        if (!clip || clip->GetChannelCount() == 0) continue;
        const AnimChannel* channel = clip->GetChannel(m_objectChannelID);
        if (!channel) continue;
        const uint32_t mask = channel->GetTrackMask();
        Vector3 v;
        Quaternion q;
        const AnimTrack* track = channel->GetTrack(AnimChannel::kTrackTranslation);
        // The mask bit is 1 shifted by the track ID: 0x2 for translation, 0x4 for rotation, 0x8
        // for scale. A track that cannot be evaluated adds no entry.
        if ((mask & 0x2) && track && track->EvaluateVector3(l.cursor, v)) translations[nt++] = {l.level, v};
        track = channel->GetTrack(AnimChannel::kTrackRotation);
        if ((mask & 0x4) && track && track->EvaluateQuaternion(l.cursor, q)) rotations[nr++] = {l.level, q};
        track = channel->GetTrack(AnimChannel::kTrackScale);
        if ((mask & 0x8) && track && track->EvaluateVector3(l.cursor, v)) scales[ns++] = {l.level, v};
    }
    Transform& transform = m_object->GetTransform();
    // A part without entries keeps its present value in the transform.
    if (nt) transform.SetTranslation(BlendVectors(translations, nt), kParentSpace);
    if (nr) transform.SetRotation(BlendRotations(rotations, nr), kParentSpace);
    if (ns) {
        transform.scale = BlendVectors(scales, ns);
        // The scale was written straight into its field, so the change is flagged by hand.
        transform.MarkDirty(Transform::kHasScale);
    }
}

bool AnimController::BlendSkeleton(bool force) {
    // The kind is checked before the cast, as the attributes are read as shape attributes from
    // here on.
    const auto* shape = m_object && m_object->IsKindOf(Object::kTypeShape)
                            ? static_cast<const ObjectShapeAttributes*>(m_object->GetAttributes(Object::kTypeShape))
                            : nullptr;
    GFXMeshInstance* instance = shape ? shape->GetMeshInstance() : nullptr;
    if (!instance || !m_bank) return false;
    if (!force && !(m_options & kOptionAlwaysBlendSkeleton) && instance->GetTimeSinceLastRender() > 1.0f) return false;
    GFXSkinningData* skinning = instance->GetSkinningData();
    // SetState comes last in the chain, so the skinning data is marked changed only after the
    // other checks pass.
    if (!instance->GetMesh() || !(instance->StateFlags & GFXMeshInstance::kStateSkinningData) || !skinning ||
        !skinning->GetSkeleton() || !skinning->SetState(GFXSkinningData::kStateChanged))
        return false;
    const GFXSkeleton* skeleton = skinning->GetSkeleton();
    // Taking the smaller count keeps j valid for the skeleton's joints as well as for the skinning
    // data's.
    const uint32_t joints = std::min(skeleton->GetJointCount() & 0xFFu, skinning->GetJointCount());
    WeightedVector translations[kLayerCount];
    WeightedRotation rotations[kLayerCount];
    for (uint32_t j = 0; j < joints; ++j) {
        const uint32_t id = skeleton->GetJointIDAt(j);
        const GFXSkeleton::Joint& bind = skeleton->GetJointAt(j);
        uint32_t n = 0;
        for (const Layer& l : m_layers) {
            if ((l.flags & kLayerFinished) || l.level < 1e-6f) continue;
            const AnimClip* clip = m_bank->GetClip(l.clipIndex);
            if (!clip || clip->GetChannelCount() == 0) continue;
            const AnimChannel* channel = clip->GetChannel(id);
            // The bind pose fills in whatever the channel does not animate: a channel with only a
            // rotation track keeps the bind translation. Each contributing layer thus adds both
            // values, and one counter serves both lists.
            Vector3 t = bind.Translation;
            Quaternion q = bind.Rotation;
            if (!channel) {
                // Leaves the layer out of this joint's total. With two layers at level 1, the
                // other one then gets full weight; without the flag, half would go to the bind
                // pose.
                if (l.flags & kLayerIgnoreNotAnimated) continue;
            } else {
                const uint32_t mask = channel->GetTrackMask();
                const AnimTrack* track = channel->GetTrack(AnimChannel::kTrackTranslation);
                Vector3 v;
                if ((mask & 0x2) && track && track->EvaluateVector3(l.cursor, v))
                    t = l.skeletonScale != 1.0f ? v * l.skeletonScale : v;
                track = channel->GetTrack(AnimChannel::kTrackRotation);
                Quaternion r;
                if ((mask & 0x4) && track && track->EvaluateQuaternion(l.cursor, r)) q = r;
            }
            translations[n] = {l.level, t};
            rotations[n] = {l.level, q};
            ++n;
        }
        // The joint keeps its last local pose, and BlendRotations is spared an empty list.
        if (n == 0) continue;
        GFXSkinningData::JointState& state = skinning->Joints[j];
        state.LocalTranslation = BlendVectors(translations, n);
        state.LocalRotation = BlendRotations(rotations, n);
    }
    // Runs once, after all the local joint poses are written. The new pose can change the object's
    // extent, so its bounds are flagged as well.
    skinning->Update();
    m_object->SetState(Object::kStateBoundsOutOfDate, true);
    return true;
}

bool AnimController::SearchReferencedResources(uint32_t kind, Array<ResourceRef, 0>& references,
                                               bool onlyModified) const {
    if (!m_bank || (kind != Resource::kAnimBank && kind != Resource::kAnyType)) return false;
    bool added = false;
    if (!onlyModified || m_bank->IsModified())
        added = references.AddIfNotPresent(ResourceRef(Resource::kAnimBank, m_bank->GetName()));
    // The bank is asked even when it was not added itself, since an unmodified bank may refer to a
    // modified clip.
    added |= m_bank->SearchReferencedResources(static_cast<Resource::Type>(kind), references, onlyModified, false);
    return added;
}

bool AnimController::Save(File& file) const {
    if (!file.BeginWriteChunk()) return false;
    // Without a bank an empty name holds the place, so the fields after it stay where Load expects
    // them. The layers are not written.
    file << (m_bank ? m_bank->GetName() : String()) << m_objectChannelName << m_options << m_shortestInterval
         << m_longestInterval << m_largeSize << m_smallSize;
    file.EndWriteChunk();
    return true;
}

bool AnimController::Load(File& file, uint8_t version) {
    SetBank(nullptr);
    if (!file.BeginReadChunk()) return false;
    String name;
    file >> name;
    ResourceFactory* factory = Kernel::GetInstance()->GetResourceFactory();
    if (!name.IsEmpty() && factory) {
        if (Resource* bank = factory->GetResource(Resource::kAnimBank, Kernel::GetInstance()->GetCurrentPack() + name)) {
            SetBank(static_cast<AnimBank*>(bank));
            // SetBank took a reference for the controller, so the one that came with GetResource
            // is given back.
            bank->Release();
        }
    }
    // Older versions lack these fields, so reading them would consume other data. Below 30 the
    // object channel keeps its present value, below 37 the options and interval settings do.
    if (version >= 30) {
        String channel;
        file >> channel;
        SetObjectChannel(channel);
    }
    if (version >= 37) file >> m_options >> m_shortestInterval >> m_longestInterval >> m_largeSize >> m_smallSize;
    file.EndReadChunk();
    return true;
}

}  // namespace EngineCore
