#pragma once
// A material (resource type 3, "Materials/*.mat"): how a mesh subset is drawn. Four map slots (effect map
// 0, the base texture; effect map 1, blended with it by EffectMapBlendMode; the normal and specular maps,
// used only by per-pixel lighting), each holding at most one object with one counted reference, of a
// kind that the slot's kind flags in Flags name; colours, opacity, blending and depth flags; and optional
// texture mapping modifiers of effect maps 0 and 1, owned by the material. The graphics device reads a
// bound material for every draw. Mesh subsets and instances load materials by name; the renderer and the
// terrain also build materials in memory and change them through the setters. Main thread only.

#include <cstdint>

#include "EngineCore/LowLevel/Core/WaveFunction.h"
#include "EngineCore/LowLevel/Graphics/GFXColor.h"
#include "EngineCore/LowLevel/Resource/Resource.h"

namespace EngineCore {

class File;
class GFXRenderMap;
class GFXTexture;
class GFXTextureClip;
class MOVMovie;

class GFXMaterial : public Resource {
public:
    static constexpr uint8_t kVersion = 19;

    // Flags.
    static constexpr uint32_t kFlagEffectMap0Texture = 0x00000001;
    static constexpr uint32_t kFlagEffectMap1Texture = 0x00000002;
    static constexpr uint32_t kFlagNormalMapTexture = 0x00000004;
    static constexpr uint32_t kFlagSpecularMapTexture = 0x00000008;
    static constexpr uint32_t kFlagFragmentOption = 0x00000010;
    static constexpr uint32_t kFlagDepthWrite = 0x00000020;
    static constexpr uint32_t kFlagAdditive = 0x00000040;
    static constexpr uint32_t kFlagTwoSided = 0x00000080;
    static constexpr uint32_t kFlagEffectMap0Modifier = 0x00000100;
    static constexpr uint32_t kFlagEffectMap1Modifier = 0x00000200;
    static constexpr uint32_t kFlagFog = 0x00000400;
    static constexpr uint32_t kFlagVertexColors = 0x00000800;
    static constexpr uint32_t kFlagDynamicLighting = 0x00001000;
    static constexpr uint32_t kFlagCastShadows = 0x00002000;
    static constexpr uint32_t kFlagReceiveShadows = 0x00004000;
    static constexpr uint32_t kFlagVertexColorMode = 0x00010000;
    static constexpr uint32_t kFlagEffectMap0TextureClip = 0x00020000;
    static constexpr uint32_t kFlagEffectMap1TextureClip = 0x00040000;
    static constexpr uint32_t kFlagPerPixelLighting = 0x00080000;
    static constexpr uint32_t kFlagNormalMapTextureClip = 0x00100000;
    static constexpr uint32_t kFlagSpecularMapTextureClip = 0x00200000;
    static constexpr uint32_t kFlagOverlayPass = 0x00400000;
    static constexpr uint32_t kFlagNormalMapOption = 0x00800000;
    static constexpr uint32_t kFlagSpecularMapOption = 0x01000000;
    static constexpr uint32_t kFlagEffectMap0RenderMap = 0x02000000;
    static constexpr uint32_t kFlagEffectMap1RenderMap = 0x04000000;
    static constexpr uint32_t kFlagEffectMap0Movie = 0x08000000;
    static constexpr uint32_t kBlendingMask = 0x30000000;
    static constexpr uint32_t kBlendingShift = 28;
    static constexpr uint32_t kFlagForceBlending = 0x40000000;
    static constexpr uint32_t kFlagFragmentOption2 = 0x80000000;
    // Blending modes (Flags bits 28-29).
    static constexpr uint32_t kBlendingAuto = 0, kBlendingAlphaTest = 1, kBlendingEffectMap1Programs = 2,
                              kBlendingNone = 3;
    // Every kind flag of each slot.
    static constexpr uint32_t kEffectMap0Kinds =
        kFlagEffectMap0Texture | kFlagEffectMap0TextureClip | kFlagEffectMap0RenderMap | kFlagEffectMap0Movie;
    static constexpr uint32_t kEffectMap1Kinds =
        kFlagEffectMap1Texture | kFlagEffectMap1TextureClip | kFlagEffectMap1RenderMap;
    static constexpr uint32_t kNormalMapKinds = kFlagNormalMapTexture | kFlagNormalMapTextureClip;
    static constexpr uint32_t kSpecularMapKinds = kFlagSpecularMapTexture | kFlagSpecularMapTextureClip;

    /// Animates or generates the texture coordinates of an effect map. A plain record.
    struct TextureMappingModifier {
        uint8_t TexCoordGenMode = 0;   ///< 0 none; 1 to 8 generate texture coordinates
        uint8_t AnimatedChannels = 0;  ///< 0x1 offset U, 0x2 offset V, 0x4 scale U, 0x8 scale V
        WaveFunction ScaleU;
        WaveFunction ScaleV;
        WaveFunction OffsetU;
        WaveFunction OffsetV;
        WaveFunction Rotation;  ///< carried and stored; nothing evaluates it
        TextureMappingModifier() { ScaleU.base = ScaleV.base = 1.0f; }
    };

    GFXMaterial();
    /// Releases the four slots and frees the modifiers.
    ~GFXMaterial() override;

    /// The resource factory's creator; null, with "Not enougth memory to allocate material", when the
    /// material cannot be allocated.
    static bool Create(Resource*& out);

    /// Reads versions 1 to 19 (newer ones with the header's warning). A missing map is logged and left
    /// empty; the load still succeeds. False when the header cannot be read or the file ends early.
    bool Load() override;
    /// Writes version 19.
    [[nodiscard]] bool Save() override;
    /// A reference for each map object of the filtered kind (only modified ones when asked), in slot order,
    /// then the references of clips, render maps and movies themselves; true when anything was added.
    bool SearchReferencedResources(Type filter, Array<ResourceRef, 0>& references, bool onlyModified,
                                   bool recursiveFlag) const override;

    // Flag setters: each sets or clears one bit.
    void SetDepthWrite(bool on) { SetFlag(kFlagDepthWrite, on); }
    void SetTwoSided(bool on) { SetFlag(kFlagTwoSided, on); }
    void SetFog(bool on) { SetFlag(kFlagFog, on); }
    void SetVertexColors(bool on) { SetFlag(kFlagVertexColors, on); }
    void SetCastShadows(bool on) { SetFlag(kFlagCastShadows, on); }
    void SetReceiveShadows(bool on) { SetFlag(kFlagReceiveShadows, on); }
    void SetPerPixelLighting(bool on) { SetFlag(kFlagPerPixelLighting, on); }
    void SetNormalMapOption(bool on) { SetFlag(kFlagNormalMapOption, on); }
    /// Mode 2 sets kFlagVertexColorMode, any other mode clears it.
    void SetVertexColorMode(uint32_t mode) { SetFlag(kFlagVertexColorMode, mode == 2); }
    // Byte setters, unchecked.
    void SetAddressingMode(uint8_t mode) { AddressingMode = mode; }
    void SetFilteringMode(uint8_t mode) { FilteringMode = mode; }
    void SetEffectMapBlendMode(uint8_t mode) { EffectMapBlendMode = mode; }
    /// The blending mode of Flags bits 28-29.
    uint32_t GetBlendingMode() const { return (Flags & kBlendingMask) >> kBlendingShift; }

    // Map setters: the object (or null) becomes the slot's only object, with this kind's flag alone.
    void SetEffectMap0Texture(GFXTexture* texture);
    void SetEffectMap0TextureClip(GFXTextureClip* clip);
    void SetEffectMap0RenderMap(GFXRenderMap* map);
    void SetEffectMap0Movie(MOVMovie* movie);
    void SetEffectMap1Texture(GFXTexture* texture);
    void SetEffectMap1TextureClip(GFXTextureClip* clip);
    void SetEffectMap1RenderMap(GFXRenderMap* map);
    void SetNormalMapTexture(GFXTexture* texture);
    void SetNormalMapTextureClip(GFXTextureClip* clip);
    void SetSpecularMapTexture(GFXTexture* texture);
    void SetSpecularMapTextureClip(GFXTextureClip* clip);

    // Slot objects (null when the slot holds another kind).
    GFXTexture* GetEffectMap0AsTexture() const;
    GFXTextureClip* GetEffectMap0AsTextureClip() const;
    GFXRenderMap* GetEffectMap0AsRenderMap() const;
    MOVMovie* GetEffectMap0AsMovie() const;
    GFXTexture* GetEffectMap1AsTexture() const;
    GFXTextureClip* GetEffectMap1AsTextureClip() const;
    GFXRenderMap* GetEffectMap1AsRenderMap() const;
    Resource* GetEffectMap0() const { return m_effectMap0; }
    Resource* GetEffectMap1() const { return m_effectMap1; }
    Resource* GetNormalMap() const { return m_normalMap; }
    Resource* GetSpecularMap() const { return m_specularMap; }

    // The texture a stage binds, or null: a render map's texture, a clip's first frame, a movie's
    // current frame (refreshing it), or the texture itself.
    GFXTexture* GetEffectMap0Texture() const;
    GFXTexture* GetEffectMap1Texture() const;
    GFXTexture* GetNormalMapTexture() const;
    GFXTexture* GetSpecularMapTexture() const;

    /// Creates the modifier (true at once when it exists) and sets its flag; false when memory runs out.
    bool CreateEffectMap0TextureMappingModifier();
    bool CreateEffectMap1TextureMappingModifier();
    TextureMappingModifier* GetEffectMap0Modifier() const { return m_effectMap0Modifier; }
    TextureMappingModifier* GetEffectMap1Modifier() const { return m_effectMap1Modifier; }

    uint32_t Flags;
    uint32_t Reserved;  ///< 1; not stored, not read
    uint8_t AddressingMode;
    uint8_t FilteringMode;
    uint8_t EffectMapBlendMode;
    uint8_t SortPriority;
    uint8_t DepthBias;
    uint8_t SpecularPower;
    uint8_t Opacity;
    uint8_t OpacityThreshold;
    GFXColor Emissive, Ambient, Diffuse, Specular;
    GFXColor ProgramColor;
    float EffectMap1Intensity;
    float ReservedFloat1, ReservedFloat2, ReservedFloat3, ReservedFloat4;
    uint8_t ReservedByte;

private:
    void SetFlag(uint32_t flag, bool on) { Flags = on ? (Flags | flag) : (Flags & ~flag); }
    // The shared rule of the map setters on one slot.
    void SetMap(Resource*& slot, uint32_t kinds, uint32_t kind, Resource* object);
    // Creates a modifier record in place when it is missing.
    bool CreateModifier(TextureMappingModifier*& modifier, uint32_t flag);
    static void ReadModifier(File& file, uint8_t version, TextureMappingModifier& modifier);
    static void WriteModifier(File& file, const TextureMappingModifier& modifier);

    Resource* m_effectMap0 = nullptr;
    Resource* m_effectMap1 = nullptr;
    Resource* m_normalMap = nullptr;
    Resource* m_specularMap = nullptr;
    TextureMappingModifier* m_effectMap0Modifier = nullptr;
    TextureMappingModifier* m_effectMap1Modifier = nullptr;
};

}  // namespace EngineCore
