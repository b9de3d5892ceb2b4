// What the object pass hands the program selection on a device that claims fragment programs: per-pixel
// lighting by screen size and the normal-map fade. The real driver makes no program, so a stand-in driver
// makes one for every fragment key asked, and the keys say what the draws asked for.

#include <vector>

#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectLightAttributes.h"
#include "EngineCore/HighLevel/Scene/SceneSettings.h"
#include "SceneDrawingFixture.h"

using namespace RenderingTesting;

namespace {

constexpr uint32_t kDirectionalLights = 3u << 10, kNormalMap = 1u << 15, kPerPixelOption = 1u << 16,
                   kNormalMapFaded = 1u << 29;

class RendererProgramsTest : public SceneDrawingFixture {
protected:
    void SetUp() override {
        SceneDrawingFixture::SetUp();
        if (HasFatalFailure()) return;
        MakeScene("Programs", 0x000000FFu, Vector3(0, 0, 10));
        if (HasFatalFailure()) return;
        mDevice->DeviceCaps.FragmentProgramSupport = 1;
        mDevice->UseFragmentPrograms = 1;
        mDevice->ProgramCreator = &m_driver;
        m_material = Material(0x000000FFu, 0x000000FFu,
                              GFXMaterial::kFlagDynamicLighting | GFXMaterial::kFlagPerPixelLighting |
                                  GFXMaterial::kFlagFragmentOption);
        m_material->Diffuse = 0xFFFFFFFFu;
        Shape(Box(Vector3(4, 4, 4)), m_material, Vector3(0, 0, 0));
        Object* light = Add(Object::kTypeLight, Vector3(0, 0, 5));
        auto* l = static_cast<ObjectLightAttributes*>(light->GetAttributes(Object::kTypeLight));
        l->kind = ObjectLightAttributes::kKindDirectional;
        l->flags = ObjectLightAttributes::kFlagDynamic | ObjectLightAttributes::kFlagActive;
        l->colour = 0xFFFFFFFFu;
    }
    void TearDown() override {
        if (mDevice) {
            mDevice->ProgramCreator = nullptr;
            mDevice->UseFragmentPrograms = 0;
            mDevice->DeviceCaps.FragmentProgramSupport = 0;
            mDevice->FragmentPrograms.RemoveAll(true);
        }
        SceneDrawingFixture::TearDown();
    }
    static uint8_t Create(void* user, GFXDevice& device, uint32_t kind, uint32_t, uint32_t fragmentKey) {
        if (kind != 1) return 0;
        static_cast<RendererProgramsTest*>(user)->m_keys.push_back(fragmentKey);
        return device.FragmentPrograms.Add(fragmentKey, GFXDevice::FragmentProgram{1, 16}) ? 1 : 0;
    }
    // The fragment keys of one frame, the cache emptied first so that every key is asked for.
    std::vector<uint32_t> KeysOfAFrame() {
        mDevice->FragmentPrograms.RemoveAll(true);
        m_keys.clear();
        EXPECT_TRUE(DrawFrame());
        EXPECT_FALSE(m_keys.empty());
        return m_keys;
    }
    float& Threshold(uint32_t which) { return m_scene->GetSettings().renderThresholds[which]; }

    GFXMaterial* m_material = nullptr;
    std::vector<uint32_t> m_keys;
    GFXDevice::ProgramDriver m_driver{&RendererProgramsTest::Create, this};
};

TEST_F(RendererProgramsTest, PerPixelLightingIsAskedForOnlyAboveItsScreenSize) {
    struct Row {
        float minimum;
        bool perPixel;
    };
    for (const Row& r : {Row{0.0f, true}, Row{1000.0f, false}}) {
        SCOPED_TRACE(r.minimum);
        Threshold(SceneSettings::kPerPixelLightingMinScreenSize) = r.minimum;
        for (uint32_t key : KeysOfAFrame()) {
            EXPECT_EQ((key & kPerPixelOption) != 0, r.perPixel) << std::hex << key;
            EXPECT_EQ((key & kDirectionalLights) == (1u << 10), r.perPixel) << std::hex << key;
        }
        // After the pass the permission is the capability again.
        EXPECT_EQ(mDevice->OptionByte0, 1);
    }
}

TEST_F(RendererProgramsTest, TheNormalMapFadesBetweenItsScreenSizes) {
    GFXTexture* normals = nullptr;
    ASSERT_TRUE(GFXTexture::Create(normals));
    Keep(normals);
    const std::vector<uint8_t> pixels(4 * 4 * 4, 0x80);
    ASSERT_TRUE(normals->CreateFromPixels(3, 0, 4, 4, pixels.data(), 1, false, 0));
    m_material->SetNormalMapTexture(normals);
    struct Row {
        float minimum, fade;
        bool normalMap, faded;
    };
    const Row rows[] = {
        {0.0f, 1e6f, true, true},     // just above the minimum: almost fully faded
        {0.0f, 0.0f, true, false},    // beyond the fade size: full strength
        {1e6f, 2e6f, false, false},   // below the minimum: no tangents, no normal map
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.minimum << " " << r.fade);
        Threshold(SceneSettings::kNormalMappingMinScreenSize) = r.minimum;
        Threshold(SceneSettings::kNormalMappingFadeScreenSize) = r.fade;
        for (uint32_t key : KeysOfAFrame()) {
            EXPECT_EQ((key & kNormalMap) != 0, r.normalMap) << std::hex << key;
            EXPECT_EQ((key & kNormalMapFaded) != 0, r.faded) << std::hex << key;
        }
    }
}

}  // namespace
