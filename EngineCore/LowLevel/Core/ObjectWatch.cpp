/*
 * Keeps a singly linked list per thread, linked through the watchers themselves, so listing one
 * allocates nothing.
 */
#include "EngineCore/LowLevel/Core/ObjectWatch.h"

namespace EngineCore {

namespace {

thread_local ObjectWatcher* t_firstWatcher = nullptr;

}  // namespace

void ObjectWatch::Add(ObjectWatcher& watcher) {
    if (watcher.m_watching) return;
    // New watchers go in front, so Gone tells the latest listed first.
    watcher.m_nextWatcher = t_firstWatcher;
    watcher.m_watching = true;
    t_firstWatcher = &watcher;
}

void ObjectWatch::Remove(ObjectWatcher& watcher) {
    if (!watcher.m_watching) return;
    // link addresses the pointer that leads to a watcher, so the first is unlinked like the
    // others.
    for (ObjectWatcher** link = &t_firstWatcher; *link; link = &(*link)->m_nextWatcher) {
        if (*link != &watcher) continue;
        *link = watcher.m_nextWatcher;
        break;
    }
    watcher.m_nextWatcher = nullptr;
    watcher.m_watching = false;
}

void ObjectWatch::Gone(const void* object) {
    for (ObjectWatcher* watcher = t_firstWatcher; watcher; watcher = watcher->m_nextWatcher)
        watcher->OnObjectGone(object);
}

}  // namespace EngineCore
