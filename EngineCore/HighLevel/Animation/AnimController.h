#pragma once
// Plays animation on one object: one animation bank, eight playback layers each playing one clip of the
// bank with its own cursor, speed, mode and blend level. Every frame it advances the layers and, at an
// interval chosen from how large the object looks from the camera, blends them into the object's
// transform through one named object channel and into the joints of its shape's skinned mesh. The object
// owns its controller; the controller holds one reference on its bank.

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Resource/ResourceRef.h"

#include <cstdint>

namespace EngineCore {

class AnimBank;
class File;
class Object;

class AnimController {
public:
    static constexpr uint32_t kLayerCount = 8;
    /// Options bit: blend the skeleton even when the mesh has not been drawn for over a second.
    static constexpr uint32_t kOptionAlwaysBlendSkeleton = 0x1;
    enum LayerFlag : uint8_t { kLayerForward = 0x1, kLayerFinished = 0x2, kLayerIgnoreNotAnimated = 0x4 };
    enum Mode : uint32_t {
        kPlaybackModeOnce = 0,
        kPlaybackModeOnceReversed = 1,
        kPlaybackModeLoop = 2,
        kPlaybackModeLoopReversed = 3,
        kPlaybackModeLoopMirrored = 4,
    };
    struct Layer {
        uint8_t flags = kLayerForward | kLayerIgnoreNotAnimated;
        uint32_t mode = kPlaybackModeLoop;
        uint32_t clipIndex = 0;
        float cursor = 1.0f;
        float speed = 60.0f;
        float level = 0.0f;
        uint32_t firstKeyFrame = 0;
        uint32_t lastKeyFrame = 1;
        float skeletonScale = 1.0f;
    };

    AnimController();
    ~AnimController();
    AnimController(const AnimController&) = delete;
    AnimController& operator=(const AnimController&) = delete;

    void SetObject(Object* object) { m_object = object; }
    AnimBank* GetBank() const { return m_bank; }
    /// Keeps bank (one reference); layer 0 takes the range of the bank's lowest clip.
    void SetBank(AnimBank* bank);
    /// The bank, the object channel and the settings of source (not the layers); false for null.
    bool Copy(const AnimController* source);

    const Layer& GetLayer(uint32_t layer) const { return m_layers[layer]; }
    /// Layer setters: a layer index of 8 or more is ignored.
    void ChangeClip(uint8_t layer, uint32_t clipIndex);
    void SetPlaybackSpeed(uint8_t layer, float speed);
    void SetPlaybackLevel(uint8_t layer, float level);
    void SetPlaybackKeyFrameBegin(uint8_t layer, uint32_t keyFrame);
    void SetPlaybackKeyFrameEnd(uint8_t layer, uint32_t keyFrame);
    void SetPlaybackMode(uint8_t layer, uint32_t mode);
    void SetPlaybackCursor(uint8_t layer, float cursor);
    void SetPlaybackIgnoreNotAnimatedChannels(uint8_t layer, bool ignore);
    void SetSkeletonScale(uint8_t layer, float scale);

    const String& GetObjectChannelName() const { return m_objectChannelName; }
    uint32_t GetObjectChannelID() const { return m_objectChannelID; }
    /// Names the channel that moves the object itself (its ID is the CRC-32 of the name).
    void SetObjectChannel(const String& name);
    /// Blend interval settings: the shortest and longest interval and the projected sizes that pick them.
    void SetUpdateIntervals(float shortest, float longest, float largeSize, float smallSize);
    float GetTimeSinceLastBlend() const { return m_timeSinceLastBlend; }

    /// The frame: blends when due (always with force or without a camera), then advances the layers.
    void Update(float frameTime, Object* camera, bool force);
    /// Moves every layer's cursor by frame time x speed as its mode says.
    void AdvanceLayers(float frameTime);
    /// Blends the contributing layers' object channel into the object's transform.
    void ApplyObjectChannel();
    /// Blends the contributing layers' joint channels into the skinning data of the object's skinned shape
    /// (a joint without a channel takes its bind pose from layers that do not ignore such joints), then
    /// updates it. Only for a mesh drawn within the last second, unless force or options bit 0x1 is set.
    /// False when nothing was blended.
    bool BlendSkeleton(bool force);
    void SetOptions(uint32_t options) { m_options = options; }
    uint32_t GetOptions() const { return m_options; }
    /// Reset hook of scene changes: nothing to do.
    bool Reset() { return true; }

    bool SearchReferencedResources(uint32_t kind, Array<ResourceRef, 0>& references, bool onlyModified) const;
    [[nodiscard]] bool Save(File& file) const;
    /// Reads the controller block of an object chunk of that version.
    bool Load(File& file, uint8_t version);

private:
    float ComputeInterval(Object* camera);

    Object* m_object = nullptr;
    AnimBank* m_bank = nullptr;
    uint32_t m_options = 0;
    Layer m_layers[kLayerCount];
    uint32_t m_objectChannelID = 0;
    String m_objectChannelName;
    float m_timeSinceLastBlend = 3.4028235e38f;
    float m_shortestInterval = 0.0f;
    float m_longestInterval = 0.1f;
    float m_largeSize = 0.0f;
    float m_smallSize = 0.0f;
};

}  // namespace EngineCore
