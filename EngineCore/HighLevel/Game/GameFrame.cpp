// The game's frame step and its frame pacing.

#include "EngineCore/HighLevel/Game/Game.h"

#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/AI/AIScriptWatchdog.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/Game/MessageManager.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LongWork.h"
#include "EngineCore/LowLevel/Core/SystemClock.h"
#include "EngineCore/LowLevel/Core/Vector3.h"
#include "EngineCore/LowLevel/Input/INPDevice.h"
#include "EngineCore/LowLevel/Movie/MOVMovie.h"
#include "EngineCore/LowLevel/Movie/MOVPlayer.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"

#include <cmath>

namespace EngineCore {

namespace {

// Longest frame time bound a script may set, in seconds.
constexpr float kMaxFrameTimeBound = 10.0f;
// The steps a runtime object destroyed counts in the work of the frame's destructions (LongWork).
constexpr int32_t kStepsPerObjectDestroyed = LongWork::kStepsBetweenLooks / 64;

// Stores a bound of the frame time; NaN, negative values and values above 10 s are refused.
bool StoreFrameTimeBound(float& bound, float seconds, const char* which) {
    if (!(seconds >= 0.0f && seconds <= kMaxFrameTimeBound)) {
        Log::WarningF(6, "Invalid %s frame time %f: it must lie between 0 and 10 s", which, static_cast<double>(seconds));
        return false;
    }
    bound = seconds;
    return true;
}

}  // namespace

bool Game::RunOneFrame() {
    Kernel* kernel = Kernel::GetInstance();

    // 1-2. Pending restart, then pending quit (which ends the step).
    if (m_restartRequested) {
        Stop();
        Restart();
        m_restartRequested = false;
    }
    if (m_quitRequested) {
        Stop();
        if (m_stopped.function) m_stopped.function(this, m_stopped.userData);
        m_quitRequested = false;
        return true;
    }

    // 3. Input.
    if (INPDevice* input = kernel->GetInputDevice()) input->Update();

    // 4. The end of an overlay movie that the engine plays (or its failure); an external movie is ended by
    // the client.
    if (!m_overlayMovieName.IsEmpty() && m_overlayMovie &&
        (m_overlayMovie->GetPlaybackProgress() >= 1.0f || m_overlayMovie->HasMovieFlag(MOVMovie::kFailed)))
        StopOverlayMovie();

    // 5. This game works now.
    if (kernel->GetCurrentGame() != this) kernel->SetCurrentGame(this);

    // 6. Session and scene events, from the second frame step after a reset on.
    if (m_frameCount != 0) {
        SendUserEnterSessionEvents();
        SendUserLeaveSessionEvents();
        SendUserSceneEvents();
    }

    // 7. HUD input; an overlay movie takes the input away from the HUD.
    GamePlayer* player = GetCurrentPlayer();
    if (player && player->GetHUDTree()) {
        if (m_overlayMovieName.IsEmpty()) player->GetHUDTree()->UpdateFromInput();
        else player->GetHUDTree()->SetCursorShape(0);
    }

    // 8. Messages: the events of steps 6 and 7 are delivered here.
    if (m_messageManager) {
        m_messageManager->UpdateDelays(m_lastFrameTime);
        m_messageManager->DispatchMessages();
    }

    // 9. Preloading, user AI, scene and HUD of the current player.
    bool result = true;
    if (player) {
        if (m_preloadingScene) m_preloadingScene->PreloadStep();
        if (m_running && player->GetUserAI()) result = player->GetUserAI()->Update();
        if (m_running && m_currentUserScene) m_currentUserScene->Update(m_lastFrameTime);
        if (m_running && player->GetHUDTree()) player->GetHUDTree()->Update(m_lastFrameTime);
    }

    // 10. Sound listener: the current player's active camera (else its main camera) in the current scene;
    // without one, the origin facing -Z with +Y up.
    if (SNDDevice* sound = kernel->GetSoundDevice()) {
        Vector3 position(0.0f, 0.0f, 0.0f), front(0.0f, 0.0f, -1.0f), up(0.0f, 1.0f, 0.0f);
        GamePlayer* listener = GetCurrentPlayer();
        const Object* camera = listener ? listener->GetActiveCamera() : nullptr;
        if (camera && m_currentUserScene) {
            const Transform& transform = camera->GetTransform();
            position = transform.GetTranslation(kGlobalSpace);
            const Vector3 z = transform.GetZAxis(kGlobalSpace);
            const float s = z.x * z.x + z.y * z.y + z.z * z.z + 1e-10f;
            const float k = s > 1e-10f ? 1.0f / std::sqrt(s) : 0.0f;
            front = Vector3(-z.x * k, -z.y * k, -z.z * k);
            up = transform.GetYAxis(kGlobalSpace);
        }
        sound->Update(position, front, up);
    }

    // 11. Movies.
    if (MOVPlayer* movies = kernel->GetMoviePlayer()) movies->Update();

    // 12. Runtime objects queued for destruction, last first; ids already gone are skipped. Each id leaves
    // the list before its object's onDeactivate runs, which may queue more. In one pass: the entries of the
    // destroyed objects go together after it (and their scenes drop theirs together at their next settle).
    // The pass meets the stop and the limits between two objects: the ones left stay queued, each one
    // destroyed whole (the end of the run destroys the rest).
    {
        AIScriptWatchdog::Work work;
        ++m_runtimeObjectBatch;
        while (!m_runtimeObjectsToDestroy.IsEmpty() && LongWork::Step(kStepsPerObjectDestroyed)) {
            const uint32_t id = m_runtimeObjectsToDestroy.GetLast();
            m_runtimeObjectsToDestroy.RemoveLast();
            DestroyRuntimeObject(id, false);
        }
        --m_runtimeObjectBatch;
        RemoveDestroyedRuntimeObjects();
    }

    // 13. Scene unloads, last first: the runtime objects in the scene go first. The scene stays listed. As
    // in step 12, each id leaves the list before the handlers of its objects run.
    const uint32_t unloadCount = m_scenesToUnload.GetCount();
    while (!m_scenesToUnload.IsEmpty()) {
        const SceneRef* ref = m_scenes.Get(m_scenesToUnload.GetLast());
        m_scenesToUnload.RemoveLast();
        if (ref && ref->scene) {
            Scene* scene = ref->scene;
            ReleaseDynamicsJoints(scene);
            // In one pass: the entries of the destroyed objects go together after it.
            ++m_runtimeObjectBatch;
            for (uint32_t i = 0; i < m_runtimeObjects.GetCount(); ++i) {
                Object* object = m_runtimeObjects.GetAt(i);
                if (object && object->GetScene() == scene) DestroyRuntimeObject(m_runtimeObjects.GetKeyAt(i), false);
            }
            --m_runtimeObjectBatch;
            RemoveDestroyedRuntimeObjects();
            scene->Unload();
        }
    }

    // 14. Lua: a full collection, or a new state after any queued unload.
    if (m_scriptHost) {
        if (unloadCount == 0) m_scriptHost->GarbageCollect();
        else m_scriptHost->Reset();
    }

    // 15-17.
    ++m_frameCount;
    kernel->SetCurrentGame(nullptr);
    return result;
}

void Game::UpdateFrameTime() {
    m_frameTimer.Update();
    const float measured = m_frameTimer.GetDt();
    m_lastFrameTime = measured;
    if (measured < m_minFrameTime) {
        // Whole milliseconds only; the time is not measured again after the sleep.
        const uint32_t milliseconds = static_cast<uint32_t>((m_minFrameTime - measured) * 1000.0f);
        if (milliseconds > 0) SystemClock::Sleep(milliseconds * 1000u);
    }
    // The maximum first, then the minimum: a minimum above the maximum wins.
    float clamped = measured < m_maxFrameTime ? measured : m_maxFrameTime;
    clamped = clamped > m_minFrameTime ? clamped : m_minFrameTime;
    m_lastFrameTime = clamped;
    m_averageFrameTime = (m_lastFrameTime + m_averageFrameTime) * 0.5f;
    m_totalFrameTime += m_lastFrameTime;
    m_frameTimer.Reset();
}

bool Game::SetMinFrameTime(float seconds) { return StoreFrameTimeBound(m_minFrameTime, seconds, "minimum"); }

bool Game::SetMaxFrameTime(float seconds) { return StoreFrameTimeBound(m_maxFrameTime, seconds, "maximum"); }

void Game::SetTotalFrameTime(float seconds) { m_totalFrameTime = seconds > 0.0f ? seconds : 0.0f; }

}  // namespace EngineCore
