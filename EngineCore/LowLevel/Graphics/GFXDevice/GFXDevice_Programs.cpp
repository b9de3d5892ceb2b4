// Per-draw program selection: the draw's option bytes give the keys under which the vertex, fragment and
// linked programs are cached; a key missing from its cache is created through the driver kind and looked
// up again. No driver kind of this platform creates programs, so on a device whose program capability is
// set a draw that needs one fails and the pass falls back; the fixed-function path never comes here.

#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDevice.h"

#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"

#include <cmath>

namespace EngineCore {

namespace {

using Ctx = GFXDeviceContext;

// With 64 bones the palette that UploadBoneMatrices writes ends at constant 4 + 3 x 63 = 193,
// inside the 256 that SetVertexConstant accepts.
constexpr uint32_t kMaxProgramBones = 64;
constexpr uint32_t kVertexConstantRegisters = 3;  // the fourth of the eighteen capability words

bool HasTwoUVSets(uint8_t f) { return f == 8 || f == 9 || f == 10 || f == 11 || f == 13 || f == 14; }

// Constant i of a context bank, the bank's dirty range widened to cover it.
void SetConstant(float (*bank)[4], uint32_t& first, uint32_t& end, uint32_t i, float x, float y, float z, float w) {
    bank[i][0] = x;
    bank[i][1] = y;
    bank[i][2] = z;
    bank[i][3] = w;
    // The range is half open: once constants 2 and 5 are written it reaches from 2 or lower up to
    // 6 or higher, so 3 and 4 lie inside it though nothing wrote them.
    if (i < first) first = i;
    if (i + 1 > end) end = i + 1;
}

// An index past the bank is dropped without telling the caller. At three constants per directional
// light, starting from constant 4, twenty lights fill the bank up to constant 63.
void SetFragmentConstant(Ctx& c, uint32_t i, float x, float y, float z, float w) {
    if (i < 64) SetConstant(c.FragmentConstants, c.FragmentConstFirst, c.FragmentConstEnd, i, x, y, z, w);
}

void SetVertexConstant(Ctx& c, uint32_t i, float x, float y, float z, float w) {
    if (i < 256) SetConstant(c.VertexConstants, c.VertexConstFirst, c.VertexConstEnd, i, x, y, z, w);
}

// v / |v|, or zero when its squared length is not above 1e-10.
Vector3 Unit(const Vector3& v) {
    const float l = v.x * v.x + v.y * v.y + v.z * v.z;
    return l > 1e-10f ? v * (1.0f / std::sqrt(l)) : Vector3();
}

float Channel(uint32_t byte) { return static_cast<float>(byte) / 255.0f; }

}  // namespace

// The number after the device tells the creator what to make: 0 a vertex, 1 a fragment, 2 a linked
// program; a key that kind does not use is passed as 0. SelectPrograms takes the answer as a plain
// yes or no and reads the handle from the cache, so a creator has to add its entry there.
uint32_t GFXDevice::CreateVertexProgram(uint32_t key) {
    // Every driver kind answers 0 and adds nothing to the cache.
    return ProgramCreator ? ProgramCreator->Create(ProgramCreator->User, *this, 0, key, 0) : 0;
}

uint32_t GFXDevice::CreateFragmentProgram(uint32_t key) {
    return ProgramCreator ? ProgramCreator->Create(ProgramCreator->User, *this, 1, 0, key) : 0;
}

uint32_t GFXDevice::CreateLinkedProgram(uint32_t vertexKey, uint32_t fragmentKey) {
    return ProgramCreator ? ProgramCreator->Create(ProgramCreator->User, *this, 2, vertexKey, fragmentKey) : 0;
}

// Describes the draw in the 20 bytes that the vertex key is computed from. It reads what earlier
// steps left in the device, so it has to run after them: ProgramSkinning from
// ComputeVertexProgramOptions, the per-stage bytes from the texture stage set-up.
void GFXDevice::GatherVertexProgramOptions(uint8_t options[20]) const {
    for (uint32_t i = 0; i < 20; ++i) options[i] = 0;
    const GFXMaterial* m = Material;
    const uint32_t flags = m ? m->Flags : 0;
    const uint32_t directional = PassDirectionalLights.GetCount(), point = PassPointLights.GetCount();
    const bool lights = directional + point != 0;
    const bool colours = GFXVertexBuffer::HasColours(VertexColorBuffer);
    options[0] = ProgramSkinning && VertexBuffer ? VertexBuffer->MaxSkinInfluences : 0;
    if (lights) {
        options[1] = static_cast<uint8_t>(directional);
        options[2] = static_cast<uint8_t>(point);
    }
    // Options 3 and 7 exclude each other: kFlagVertexColorMode has to be clear for the first and
    // set for the second.
    options[3] = (flags & GFXMaterial::kFlagVertexColors) && !(flags & GFXMaterial::kFlagVertexColorMode) &&
                 !AdditivePass && colours;
    options[4] = m && m->EffectMapBlendMode == 3 && colours;
    options[5] = lights && UseFragmentPrograms && (flags & GFXMaterial::kFlagPerPixelLighting) && OptionByte0;
    // Option 6 implies option 5. The && also turns the masked flag bits into 0 or 1; the bare mask
    // value might not fit the byte.
    options[6] = options[5] && TangentBuffer && (flags & GFXMaterial::kNormalMapKinds);
    options[7] = (flags & GFXMaterial::kFlagVertexColors) && (flags & GFXMaterial::kFlagVertexColorMode) &&
                 !AdditivePass && LightMapUVBuffer && LightMapTexture && DeviceCaps.MaxTextureUnits > 1;
    // The same test guards the fog constants in SetupProgramVertices; the two must stay alike, or
    // a program would read constants 0 and 1 that were not loaded for its draw.
    options[8] = FogInput && HeightFog && FogDensity > 0.0f;
    options[9] = VertexBuffer && HasTwoUVSets(VertexBuffer->Format);
    options[10] = (flags & GFXMaterial::kFlagForceBlending) || (m && m->ProgramColor.GetA8() != 0);
    options[11] = PostEffectDrawing;
    for (uint32_t s = 0; s < 4; ++s) {
        options[12 + s] = StageTexGenKind[s];
        options[16 + s] = StageTextureMatrixFlag[s];
    }
}

bool GFXDevice::ComputeVertexProgramOptions() {
    ProgramSkinning = 0;
    SkinnedDraw = VertexBuffer && GFXVertexBuffer::IsSkinnedFormat(VertexBuffer->Format) ? 1 : 0;
    if (SkinnedDraw && UseVertexPrograms) {
        const uint32_t bones = BoneMatrices.GetCount();
        const uint32_t registers = DeviceCaps.Words2[kVertexConstantRegisters];
        // Three registers per bone plus 32 kept for other uses must stay below the device's count:
        // with 128 registers 31 bones pass (125) and 32 fail (128). A failing draw is skinned on
        // the processor instead.
        ProgramSkinning = bones <= kMaxProgramBones && 3 * bones + 32 < registers ? 1 : 0;
    }
    return true;
}

// The options come first because SetupProgramVertices chooses between palette and processor
// skinning by the ProgramSkinning and SkinnedDraw they set.
bool GFXDevice::SetupVertexProcessing() {
    ComputeVertexProgramOptions();
    return UseVertexPrograms ? SetupProgramVertices() : SetupFixedFunctionVertices();
}

bool GFXDevice::SetupProgramVertices() {
    SkinnedVerticesWritten = 0;
    if (Ctx* c = Ctx::Current) {
        if (FogInput && HeightFog && FogDensity > 0.0f) {
            // The second column of the world matrix: its dot product with (x, y, z, 1) is the world y.
            const float* w = WorldMatrix.m;
            // A world matrix that only lifts by 5 gives (0, 1, 0, 5), so a vertex at y = 2 gets
            // the world height 7, to be compared with FogHeight in constant 1.
            SetVertexConstant(*c, 0, w[1], w[5], w[9], w[13]);
            SetVertexConstant(*c, 1, FogHeight, 0.0f, 0.0f, 0.0f);
        }
    }
    if (ProgramSkinning) {
        UploadBoneMatrices();
    } else if (SkinnedDraw) {
        SkinVertices();
    }
    return SetupVertexStreams();
}

// Each bone takes three constants from constant 2 on, after the two of the height fog; bone 5 lies
// in 17, 18 and 19. A constant holds one column of the matrix, so its dot product with (x, y, z,
// 1) is one moved coordinate; the fourth column is left out.
void GFXDevice::UploadBoneMatrices() {
    if (Ctx* c = Ctx::Current) {
        for (uint32_t i = 0; i < BoneMatrices.GetCount(); ++i) {
            const float* b = BoneMatrices[i]->m;
            SetVertexConstant(*c, 2 + 3 * i, b[0], b[4], b[8], b[12]);
            SetVertexConstant(*c, 3 + 3 * i, b[1], b[5], b[9], b[13]);
            SetVertexConstant(*c, 4 + 3 * i, b[2], b[6], b[10], b[14]);
        }
    }
    ProgramSkinning = 1;
}

bool GFXDevice::SetupVertexPrograms() { return UseVertexPrograms ? SelectPrograms() : true; }

bool GFXDevice::SelectPrograms() {
    GFXDeviceContext* c = GFXDeviceContext::Current;
    if (!c) return false;
    uint8_t options[20];
    GatherVertexProgramOptions(options);
    const uint32_t vertexKey = ComputeVertexProgramKey(options);
    const VertexProgram* vertex = VertexPrograms.Get(vertexKey);
    // The creator's answer is not the handle, so the cache is asked again; an entry that is still
    // absent counts as a failure.
    if (!vertex && CreateVertexProgram(vertexKey)) vertex = VertexPrograms.Get(vertexKey);
    if (!vertex) {
        // Cleared so that the program of an earlier draw does not stay selected.
        c->VertexProgram = 0;
        return false;
    }
    c->VertexProgram = vertex->Handle;
    if (!DeviceCaps.LinkedProgramSupport) return true;
    // FragmentOptions must already describe this draw, which SelectFragmentOptions sees to;
    // SetupProgramTextureStages computes its key from the same set.
    const uint32_t fragmentKey = ComputeFragmentProgramKey(FragmentOptions);
    const uint64_t linkedKey = ComputeLinkedProgramKey(vertexKey, fragmentKey);
    const LinkedProgram* linked = LinkedPrograms.Get(linkedKey);
    if (!linked && CreateLinkedProgram(vertexKey, fragmentKey)) linked = LinkedPrograms.Get(linkedKey);
    if (!linked) {
        c->LinkedProgram = 0;
        return false;
    }
    c->LinkedProgram = linked->Handle;
    return true;
}

// Maps are packed into consecutive stages with no gaps: a lightmap, combiner mode 2 and a normal
// map take stages 0, 1 and 2, and 3. The fragment program and its constants follow; without a
// program the constants are left alone and the answer is false.
bool GFXDevice::SetupProgramTextureStages() {
    Ctx* cp = Ctx::Current;
    if (!cp) return false;
    Ctx& c = *cp;
    const FragmentOptionSet& f = FragmentOptions;
    uint32_t next = 0;
    if (f.LightMap) SetupLightMapStage(next++);
    switch (f.CombinerMode) {
    case 1: SetupEffectMap0Stage(next++); break;
    case 2: case 3: case 4: case 6: case 7:
        SetupEffectMap0Stage(next++);
        SetupEffectMap1Stage(next++);
        break;
    // Mode 5 is the bump mode, where effect map 1 perturbs the lookup of effect map 0 and so takes
    // the earlier stage.
    case 5:
        SetupEffectMap1Stage(next++);
        SetupEffectMap0Stage(next++);
        break;
    default: break;
    }
    if (f.NormalMap) SetupNormalMapStage(next++);
    if (f.SpecularMap) SetupSpecularMapStage(next);

    const uint32_t key = ComputeFragmentProgramKey(f);
    const FragmentProgram* program = FragmentPrograms.Get(key);
    if (!program && CreateFragmentProgram(key)) program = FragmentPrograms.Get(key);
    if (!program) {
        c.FragmentProgram = 0;
        return false;
    }
    c.FragmentProgram = program->Handle;

    float opacity = EffectiveOpacity * 255.0f;
    // Written as a negated test so that a NaN becomes 0 too; converting a NaN or a negative value
    // to unsigned would be undefined. Opacity 0.5 gives 127.5, cut to 127.
    if (!(opacity > 0.0f)) opacity = 0.0f;
    if (opacity > 255.0f) opacity = 255.0f;
    SetFragmentConstant(c, 0, 0.0f, 0.0f, 0.0f, static_cast<float>(static_cast<uint32_t>(opacity)) / 255.0f);
    SetFragmentConstant(c, 1, f.EffectMap1Intensity, -f.EffectMap1Intensity, 1.0f, f.NormalMapStrength);
    const GFXColor specular = c.MaterialSpecular;
    // A SpecularPower of 255 gives the exponent 128 and 51 gives 25.6; results below 1 are raised
    // to 1.
    float exponent = Material ? static_cast<float>(Material->SpecularPower) * 128.0f / 255.0f : 1.0f;
    if (exponent < 1.0f) exponent = 1.0f;
    SetFragmentConstant(c, 2, Channel(specular.GetR8()), Channel(specular.GetG8()), Channel(specular.GetB8()), exponent);
    const GFXColor programColor = Material ? Material->ProgramColor : GFXColor(0u);
    SetFragmentConstant(c, 3, Channel(programColor.GetR8()), Channel(programColor.GetG8()),
                        Channel(programColor.GetB8()), Channel(programColor.GetA8()));
    const GFXColor diffuse = c.MaterialDiffuse;
    // Channel i of the light times the same channel of the material's diffuse colour. Red is the
    // top byte (i = 0, shift 24) and alpha the lowest (i = 3, shift 0).
    auto lit = [&diffuse](GFXColor colour, uint32_t i) {
        const uint32_t shift = 24 - 8 * i;
        return Channel((colour.Value >> shift) & 0xFF) * Channel((diffuse.Value >> shift) & 0xFF);
    };
    // Directional lights take three constants each and point lights two: with two directional
    // lights and one point light they fill 4 to 9 and 10 to 11.
    uint32_t at = 4;
    for (uint32_t i = 0; i < f.DirectionalLightCount && i < PassDirectionalLights.GetCount(); ++i) {
        const Light& light = *PassDirectionalLights[i];
        // The light's direction is turned into view space without translation, then negated to
        // point from the surface to the light.
        const Vector3 toLight = Unit(ViewMatrix.TransformVector(light.Vector)) * -1.0f;
        // The viewer is taken to lie along +z for every pixel, so one half vector serves the whole
        // draw. A light shining straight at the viewer sums to zero, and Unit keeps it zero.
        const Vector3 half = Unit(toLight + Vector3(0.0f, 0.0f, 1.0f));
        SetFragmentConstant(c, at++, toLight.x, toLight.y, toLight.z, 0.0f);
        SetFragmentConstant(c, at++, half.x, half.y, half.z, 0.0f);
        SetFragmentConstant(c, at++, lit(light.Color, 0), lit(light.Color, 1), lit(light.Color, 2), lit(light.Color, 3));
    }
    for (uint32_t i = 0; i < f.PointLightCount && i < PassPointLights.GetCount(); ++i) {
        const Light& light = *PassPointLights[i];
        const Vector3 p = ViewMatrix.TransformAffinePoint(light.Vector);
        SetFragmentConstant(c, at++, p.x, p.y, p.z, light.Range);
        // The fourth component carries the range again, not the alpha product that a directional
        // light stores there.
        SetFragmentConstant(c, at++, lit(light.Color, 0), lit(light.Color, 1), lit(light.Color, 2), light.Range);
    }
    return true;
}

}  // namespace EngineCore
