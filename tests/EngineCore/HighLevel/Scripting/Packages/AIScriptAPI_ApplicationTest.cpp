// The application package: the game and its users, entering and preloading scenes, cameras, frame times,
// the kernel's options (numbers beyond the table refused), the current user's environment through the
// client's hooks, and the neutral results without a render target or a player-file hook.

#include "EngineCore/HighLevel/AI/Handle.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/KernelNetworkInfos.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "support/FileTesting.h"
#include "support/LogCapture.h"
#include "support/ScriptPackageFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace EngineCore;

namespace {

// Fixture for the application package. It adds a temporary folder to the shared script fixture and
// makes it the kernel's base path, so scenes written by one test and read back through the script
// stay inside that test. The folder is a member, so it still exists while the inherited TearDown
// runs.
class ApplicationPackage : public TestSupport::ScriptPackageFixture {
protected:
    // The base part comes first, then the path is set on the kernel. The Scenes folder is created
    // by hand here, before a test saves anything into it.
    void SetUp() override {
        TestSupport::ScriptPackageFixture::SetUp();
        Kernel::GetInstance()->SetBasePath(String(folder.Path().c_str()));
        std::filesystem::create_directories(folder.Path() + "/Scenes");
    }

    // Saves a scene of that name holding a camera tagged "eye" and a light tagged "lamp".
    void SaveScene(const char* name) {
        // A failed ASSERT in this helper leaves only the helper. The calling test goes on and then
        // fails at its own checks on the scene.
        Scene* scene = Kernel::GetInstance()->GetSceneFactory()->GetScene(ConstString(name));
        ASSERT_NE(scene, nullptr);
        ObjectFactory* objects = Kernel::GetInstance()->GetObjectFactory();
        Object* camera = objects->CreateObject(Object::kTypeCamera, 0);
        Object* light = objects->CreateObject(Object::kTypeLight, 0);
        // Both objects get the same treatment: add to the scene, then give back the reference that
        // CreateObject returned. The pointers are used again below, which relies on the scene
        // holding the objects from AddObject on.
        for (Object* o : {camera, light}) {
            ASSERT_TRUE(scene->AddObject(o));
            o->Release();
        }
        scene->SetActiveCamera(camera);
        // Tags are tied to object identifiers, not to pointers, so they can still name the objects
        // after the scene has been written to its file and read again.
        scene->SetObjectTag(ConstString("eye"), camera->GetID());
        scene->SetObjectTag(ConstString("lamp"), light->GetID());
        ASSERT_TRUE(scene->Save());
        // Unloaded after the save, so entering the scene later has to bring its content back from
        // the file. EnteringAndLeavingScenes checks IsLoaded for that.
        scene->Unload();
        scene->Release();
    }

    GamePlayer* User() { return game->GetCurrentPlayer(); }

    FileTesting::TempFolder folder;
};

TEST_F(ApplicationPackage, GameAndUsers) {
    game->SetName(String("Racer"));
    // Once the C++ escapes are read this is C:\games\racer\\/pack.kvk. The directory comes out as
    // C:/games/racer: the file name is dropped, backslashes turn into slashes and the run of three
    // separators at the end disappears.
    game->SetPackURL(String("C:\\games\\racer\\\\/pack.kvk"));
    EXPECT_EQ(Text("application.getName()"), "Racer");
    EXPECT_EQ(Text("application.getPackDirectory()"), "C:/games/racer");

    // The game already has its local user, so adding 7 makes two.
    ASSERT_NE(game->CreatePlayer(7, 0, 0), nullptr);
    ASSERT_EQ(Number("application.getUserCount()"), 2);
    // Ascending identifiers: the local user 0, then 7; -1 reads as index 0.
    EXPECT_EQ(Number("user.getID(application.getUserAt(-1))"), 0);
    EXPECT_EQ(Number("user.getID(application.getUserAt(1))"), 7);
    // With two users, index 2 is one past the end and gives nil; an index too low is raised to 0
    // instead.
    EXPECT_EQ(Value("application.getUserAt(2)").Describe(), "nil");
    // getUser looks up an identifier where getUserAt takes an index, so 7 is found here although
    // there are just two users.
    EXPECT_EQ(Number("user.getID(application.getUser(7))"), 7);
    EXPECT_EQ(Value("application.getUser(8)").Describe(), "nil");
    EXPECT_EQ(Number("user.getID(application.getCurrentUser())"), User()->GetID());
    // Every call makes a new handle.
    EXPECT_EQ(Value("application.getCurrentUser() == application.getCurrentUser()").Describe(), "false");
}

TEST_F(ApplicationPackage, EnteringAndLeavingScenes) {
    SaveScene("Level");
    // The game files a scene under the CRC32 of its name, which is how the next line gets the same
    // scene back for the C++ side checks.
    game->AddScene(ConstString("Level"), 0);
    Scene* level = game->GetSceneByID(CRC32::Compute("Level"));
    ASSERT_NE(level, nullptr);
    EXPECT_EQ(Value("application.getCurrentUserSceneName()").Describe(), "nil");
    EXPECT_EQ(Value("application.getCurrentUserScene()").Describe(), "nil");
    {
        // The inner scope limits the capture to this one call, so the count of 1 cannot include
        // messages from the calls around it.
        TestSupport::LogCapture log;
        EXPECT_EQ(Value("application.setCurrentUserScene('Level')").Describe(), "true");
        EXPECT_EQ(log.Count('M', "Changing current user scene to : 'Level'"), 1u);
    }
    EXPECT_TRUE(level->IsLoaded());
    EXPECT_EQ(game->GetCurrentPlayerScene(), level);
    EXPECT_EQ(Text("application.getCurrentUserSceneName()"), "Level");
    EXPECT_EQ(Text("user.getSceneName(application.getCurrentUser())"), "Level");
    EXPECT_NE(Value("application.getCurrentUserScene()").Describe(), "nil");
    {
        // The scene the user is in already: true, nothing logged, nothing unloaded.
        TestSupport::LogCapture log;
        EXPECT_EQ(Value("application.setCurrentUserScene('Level')").Describe(), "true");
        EXPECT_TRUE(log.Lines().empty());
        EXPECT_TRUE(game->GetScenesToUnload().IsEmpty());
        // Preloading the scene the user is already in counts as success, while an unknown name is
        // refused. Afterwards no preloading is under way, which the status reports as -1.
        EXPECT_EQ(Value("application.startCurrentUserScenePreloading('Level')").Describe(), "true");
        EXPECT_EQ(Value("application.startCurrentUserScenePreloading('Nowhere')").Describe(), "false");
        EXPECT_EQ(Number("application.getCurrentUserScenePreloadingStatus()"), -1);
    }

    // Tagged objects and the active camera: only a camera is taken.
    EXPECT_EQ(Value("application.getCurrentUserSceneTaggedObject('none')").Describe(), "nil");
    // The script stores both handles in Lua globals, which later Run calls in this test still see.
    ASSERT_TRUE(Run("eye = application.getCurrentUserSceneTaggedObject('eye') "
                    "lamp = application.getCurrentUserSceneTaggedObject('lamp')"));
    Object* eye = level->GetTaggedObject(ConstString("eye"));
    ASSERT_NE(eye, nullptr);
    // One chunk makes both calls. The first sets the camera; the second passes the light, which
    // must be ignored and must not clear the camera just set.
    ASSERT_TRUE(Run("application.setCurrentUserActiveCamera(eye) application.setCurrentUserActiveCamera(lamp)"));
    EXPECT_EQ(User()->GetActiveCamera(), eye);
    ASSERT_TRUE(Run("application.resetCurrentUserActiveCamera()"));
    // After the reset the getters answer nil even though the camera tagged 'eye' is still in the
    // scene, so none of them falls back on it.
    EXPECT_EQ(User()->GetActiveCamera(), nullptr);
    EXPECT_EQ(Value("application.getCurrentUserActiveCamera()").Describe(), "nil");
    EXPECT_EQ(Value("application.getCurrentUserMainCamera()").Describe(), "nil");
    EXPECT_EQ(Value("application.getCurrentUserMainObject()").Describe(), "nil");

    // A name that names no scene: false, the user is left without one and the old one is unloaded later.
    EXPECT_EQ(Value("application.setCurrentUserScene('Nowhere')").Describe(), "false");
    EXPECT_EQ(game->GetCurrentPlayerScene(), nullptr);
    EXPECT_EQ(Value("application.getCurrentUserScene()").Describe(), "nil");
    // Leaving a scene puts its identifier in a queue instead of unloading it on the spot. One
    // entry shows that re-entering 'Level' earlier did not queue it as well.
    ASSERT_EQ(game->GetScenesToUnload().GetCount(), 1u);
    EXPECT_EQ(game->GetScenesToUnload()[0], level->GetID());
    // Both none: true.
    EXPECT_EQ(Value("application.setCurrentUserScene(nil)").Describe(), "true");
}

TEST_F(ApplicationPackage, AScenePathIsAddedToTheGame) {
    // The save below writes Scenes/Levels/Two.scn, as the rename shows, so that subfolder is made
    // beforehand.
    std::filesystem::create_directories(folder.Path() + "/Scenes/Levels");
    SaveScene("Levels/Two");
    // A scene named by path is read from the scene folder of the pack folder its path names.
    std::filesystem::create_directories(folder.Path() + "/Levels/Scenes");
    // Saving and entering resolve 'Levels/Two' differently: the save puts it at
    // Scenes/Levels/Two.scn, while entering by path reads Levels/Scenes/Two.scn. The file is moved
    // to where the load looks.
    std::filesystem::rename(folder.Path() + "/Scenes/Levels/Two.scn", folder.Path() + "/Levels/Scenes/Two.scn");
    // The game does not know the scene yet. Entering it is what adds it, after which the same
    // CRC32 finds it.
    EXPECT_EQ(game->GetSceneByID(CRC32::Compute("Levels/Two")), nullptr);
    EXPECT_EQ(Value("application.setCurrentUserScene('Levels/Two', 'http://stream/')").Describe(), "true");
    ASSERT_NE(game->GetCurrentPlayerScene(), nullptr);
    EXPECT_EQ(game->GetCurrentPlayerScene(), game->GetSceneByID(CRC32::Compute("Levels/Two")));
    // A scene file that does not exist is refused.
    EXPECT_EQ(Value("application.setCurrentUserScene('Levels/Missing')").Describe(), "false");
    // As with an unknown plain name, a refusal still takes the user out of the scene he was in.
    EXPECT_EQ(game->GetCurrentPlayerScene(), nullptr);
}

TEST_F(ApplicationPackage, FrameTimesRestartAndQuit) {
    // A negative time is raised to 0, while 2.5 below is taken as it is.
    ASSERT_TRUE(Run("application.resetTotalFrameTime(-3)"));
    EXPECT_EQ(Number("application.getTotalFrameTime()"), 0);
    ASSERT_TRUE(Run("application.resetTotalFrameTime(2.5)"));
    EXPECT_EQ(Number("application.getTotalFrameTime()"), 2.5);
    ASSERT_TRUE(Run("application.setMinFrameTime(0.02) application.setMaxFrameTime(0.5)"));
    // The script passes doubles and the game keeps floats, so 0.02 is compared with float
    // tolerance.
    EXPECT_FLOAT_EQ(game->GetMinFrameTime(), 0.02f);
    EXPECT_FLOAT_EQ(game->GetMaxFrameTime(), 0.5f);
    EXPECT_FLOAT_EQ(static_cast<float>(Number("application.getLastFrameTime()")), game->GetLastFrameTime());
    EXPECT_FLOAT_EQ(static_cast<float>(Number("application.getAverageFrameTime()")), game->GetAverageFrameTime());
    // Requests only: the game still runs until its next frame step.
    ASSERT_TRUE(Run("application.restart() application.quit()"));
    EXPECT_TRUE(game->IsRunning());
}

TEST_F(ApplicationPackage, OptionsKeepTheirLowByteAndNumbersBeyondTheTableAreRefused) {
    // 258 is 0x102, and its low byte 0x02 is what the option keeps, so 2 is read back.
    ASSERT_TRUE(Run("application.setOption(application.kOptionTerrainsQuality, 258)"));
    EXPECT_EQ(Number("application.getOption(application.kOptionTerrainsQuality)"), 2);
    // The fraction is cut off, not rounded: 1.9 becomes 1. Reading it back through the plain
    // number 13 also pins the value of the script constant.
    ASSERT_TRUE(Run("application.setOption(application.kOptionAutomaticVirtualKeyboard, 1.9)"));
    EXPECT_EQ(Number("application.getOption(13)"), 1);
    // Several sizes of bad number: 32, the largest byte, the largest unsigned 32-bit number, and
    // 1e300, which no standard integer type can hold, so a bare conversion of it would be
    // undefined.
    const std::vector<std::string> beyond = {"32", "255", "4294967295", "1e300"};
    for (const std::string& option : beyond) {
        TestSupport::LogCapture log;
        EXPECT_TRUE(Run("application.setOption(" + option + ", 7)")) << option;
        EXPECT_EQ(Number("application.getOption(" + option + ")"), 0) << option;
        // One warning comes from the set and one from the get. The script itself runs on without
        // an error in both cases.
        EXPECT_EQ(log.CountLevel('W'), 2u) << option;
    }
    // Nothing spilled into the last option of the table.
    EXPECT_EQ(Kernel::GetInstance()->GetOption(Kernel::kOptionCount - 1), 0);
}

TEST_F(ApplicationPackage, WithoutARenderTargetTheViewportIsNeutral) {
    // The size is 0 by 0, from which no ratio could be computed, so the ratio answers a fixed 1.
    EXPECT_EQ(Number("application.getCurrentUserViewportAspectRatio()"), 1);
    EXPECT_EQ(Number("application.getCurrentUserViewportWidth()"), 0);
    EXPECT_EQ(Number("application.getCurrentUserViewportHeight()"), 0);
}

TEST_F(ApplicationPackage, TheViewportIsTheBoundTargetsShareOfItsSurface) {
    // Gives the kernel a target with a viewport 320 wide and 480 high. The script's ratio is width
    // over height, here about 0.667.
    InitGraphics();
    EXPECT_EQ(Number("application.getCurrentUserViewportWidth()"), 320);
    EXPECT_EQ(Number("application.getCurrentUserViewportHeight()"), 480);
    EXPECT_FLOAT_EQ(static_cast<float>(Number("application.getCurrentUserViewportAspectRatio()")), 320.0f / 480.0f);
}

TEST_F(ApplicationPackage, EnvironmentVariables) {
    ASSERT_TRUE(Run("application.setCurrentUserEnvironmentVariable('speed', 5)"));
    EXPECT_EQ(Number("application.getCurrentUserEnvironmentVariable('speed')"), 5);
    // Setting an existing variable may change its type: 'speed' goes from a number to a string and
    // is not added a second time, as the count of 3 below confirms.
    ASSERT_TRUE(Run("application.setCurrentUserEnvironmentVariable('speed', 'fast')"));
    EXPECT_EQ(Text("application.getCurrentUserEnvironmentVariable('speed')"), "fast");
    ASSERT_TRUE(Run("application.setCurrentUserEnvironmentVariable('on', true)"));
    EXPECT_EQ(Value("application.getCurrentUserEnvironmentVariable('on')").Describe(), "true");
    // The doubled backslash reaches Lua as its own \0 escape, so the value has a zero byte in the
    // middle. The expected string needs the explicit length 3, because building it from a plain C
    // string would stop after 'a'.
    ASSERT_TRUE(Run("application.setCurrentUserEnvironmentVariable('nul', 'a\\0b')"));
    EXPECT_EQ(Text("application.getCurrentUserEnvironmentVariable('nul')"), std::string("a\0b", 3));

    // A value of another type: logged, and an absent variable stays without a type.
    ASSERT_EQ(Number("application.getCurrentUserEnvironmentVariableCount()"), 3);
    // Nil, a table and a handle are the refused types. The first pass creates 'x' without a type
    // and the later passes find it again, so the count is 4 each time instead of growing.
    for (const char* value : {"nil", "{}", "application.getCurrentUser()"}) {
        TestSupport::LogCapture log;
        ASSERT_TRUE(Run(std::string("application.setCurrentUserEnvironmentVariable('x', ") + value + ")"));
        EXPECT_EQ(log.Count('E', "application.setCurrentUserEnvironmentVariable : invalid variable type."), 1u)
            << value;
        EXPECT_EQ(Number("application.getCurrentUserEnvironmentVariableCount()"), 4) << value;
        EXPECT_EQ(Value("application.getCurrentUserEnvironmentVariable('x')").Describe(), "nil");
    }
    // A typed variable keeps its value when the new one is refused.
    ASSERT_TRUE(Run("application.setCurrentUserEnvironmentVariable('on', nil)"));
    EXPECT_EQ(Value("application.getCurrentUserEnvironmentVariable('on')").Describe(), "true");

    // Shortest names first.
    ASSERT_TRUE(Run("application.setCurrentUserEnvironmentVariable('zz', 1)"));
    std::vector<std::string> names;
    // Five variables exist by now, so the sixth index is past the end and reads as an empty text.
    for (int i = 0; i < 6; ++i)
        names.push_back(Text("application.getCurrentUserEnvironmentVariableNameAt(" + std::to_string(i) + ")"));
    EXPECT_EQ(names, (std::vector<std::string>{"x", "on", "zz", "nul", "speed", ""}));

    // Statuses: a present variable has the client's status, an absent one kStatusNone.
    EXPECT_EQ(Number("application.getCurrentUserEnvironmentVariableStatus('absent')"), 1);
    // The status is set from the C++ side, as a client would do it, and the script must see the
    // same number under its kStatusSaving name.
    User()->SetEnvironmentVariableStatus(String("zz"), 3);
    EXPECT_EQ(Value("application.getCurrentUserEnvironmentVariableStatus('zz') == application.kStatusSaving").Describe(),
              "true");
    EXPECT_EQ(Number("application.getCurrentUserEnvironmentVariableStatus('on')"), 0);

    // The five variables drop to three, so unset and remove both take the variable out; neither
    // just empties its value.
    ASSERT_TRUE(Run("application.unsetCurrentUserEnvironmentVariable('zz') "
                    "application.removeCurrentUserEnvironmentVariable('on')"));
    EXPECT_EQ(Number("application.getCurrentUserEnvironmentVariableCount()"), 3);
    ASSERT_TRUE(Run("application.clearCurrentUserEnvironment()"));
    EXPECT_EQ(Number("application.getCurrentUserEnvironmentVariableCount()"), 0);
}

// Handed to the hooks as their data pointer. It records each call as text, and its answer is what
// the environment hooks return.
struct HookLog {
    std::vector<std::string> calls;
    bool answer = true;
};

TEST_F(ApplicationPackage, EnvironmentSavesAndLoadsGoThroughTheClientsHooks) {
    // Without hooks: false, but the load still names the environment.
    EXPECT_EQ(Value("application.saveCurrentUserEnvironment()").Describe(), "false");
    EXPECT_EQ(Value("application.loadCurrentUserEnvironment('Progress')").Describe(), "false");
    EXPECT_STREQ(User()->GetEnvironmentName().GetBuffer(), "Progress");
    ASSERT_TRUE(Run("application.saveCurrentUserEnvironmentVariable('a') application.loadCurrentUserEnvironmentVariable('a')"));

    HookLog hooks;
    // The lambdas capture nothing, so their state arrives through the data pointer. One lambda
    // serves both saving and loading, and the order and names in the log tell the calls apart.
    auto environment = [](GamePlayer*, const String& name, void* data) {
        auto* log = static_cast<HookLog*>(data);
        log->calls.push_back(std::string("env ") + name.GetBuffer());
        return log->answer;
    };
    auto variable = [](GamePlayer*, const String& name, const String& variableName, void* data) {
        static_cast<HookLog*>(data)->calls.push_back(std::string("var ") + name.GetBuffer() + " " +
                                                     variableName.GetBuffer());
        // Unlike the environment hook, this one ignores the answer field.
        return true;
    };
    game->SetSaveEnvironmentCallback(environment, &hooks);
    game->SetLoadEnvironmentCallback(environment, &hooks);
    game->SetSaveEnvironmentVariableCallback(variable, &hooks);
    game->SetLoadEnvironmentVariableCallback(variable, &hooks);
    ASSERT_TRUE(Run("application.setCurrentUserEnvironmentName('Slot1')"));
    EXPECT_EQ(Value("application.saveCurrentUserEnvironment()").Describe(), "true");
    // From here on the environment hook reports failure, which must come back to the script as
    // false.
    hooks.answer = false;
    EXPECT_EQ(Value("application.loadCurrentUserEnvironment('Slot2')").Describe(), "false");
    ASSERT_TRUE(Run("application.saveCurrentUserEnvironmentVariable('a') application.loadCurrentUserEnvironmentVariable('b')"));
    // The failed load of 'Slot2' still renamed the environment, so both variable calls after it
    // are made under Slot2 and not Slot1.
    EXPECT_EQ(hooks.calls, (std::vector<std::string>{"env Slot1", "env Slot2", "var Slot2 a", "var Slot2 b"}));

    ASSERT_TRUE(Run("application.setCurrentUserEnvironmentURL('http://env/')"));
    EXPECT_EQ(Text("application.getCurrentUserEnvironmentURL()"), "http://env/");
    // Setting the address also raises a flag in the kernel's network information, beside storing
    // the text.
    EXPECT_TRUE(Kernel::GetInstance()->GetNetworkInfos()->environmentURLChanged);
}

TEST_F(ApplicationPackage, ScreenshotsWithoutAPlayerFileHookGiveFalse) {
    EXPECT_EQ(Value("application.saveCurrentUserViewportToTexture('shot', 0, 0)").Describe(), "false");
    // The two functions fail differently: the texture one returns false, this one returns no value
    // at all, hence an empty result list.
    EXPECT_EQ(Call("application.saveCurrentUserScreen('shot.bmp', 0, 0)").size(), 0u);
}

}  // namespace
