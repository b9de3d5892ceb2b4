#pragma once
// The notice that a thing which scripts can name by handle is going away. Each such thing (scene objects,
// users, scenes, HUD components, actions and timers, AI tables and hashtables, XML documents, elements and
// attributes, pixel maps) calls ObjectWatch::Gone with the address its handles carry as it is destroyed;
// the watchers listed on the destroying thread (the Lua hosts that hold handles) then drop what they kept
// of that address before the memory can be used again.
//
// The list is per thread: a Lua host lists itself on the thread that runs its scripts, and only while it
// holds handles. A thing destroyed on another thread, or while no script holds a handle, costs one
// thread-local read; nothing is shared between threads and nothing is locked.

namespace EngineCore {

class ObjectWatcher {
public:
    /// The thing at object is being destroyed: whatever still names it stops doing so.
    virtual void OnObjectGone(const void* object) = 0;

protected:
    ObjectWatcher() = default;
    ~ObjectWatcher() = default;

private:
    friend class ObjectWatch;
    ObjectWatcher* m_nextWatcher = nullptr;
    bool m_watching = false;
};

class ObjectWatch {
public:
    /// Lists watcher on the calling thread; nothing when it is listed already.
    static void Add(ObjectWatcher& watcher);
    /// Takes watcher off the calling thread's list; nothing when it is not listed.
    static void Remove(ObjectWatcher& watcher);
    /// Tells the calling thread's watchers that the thing at object is being destroyed.
    static void Gone(const void* object);
};

}  // namespace EngineCore
