#pragma once
// A scene component: the unit of behaviour that the frame loop drives.
//
// Calls, all on the main thread:
//   awake()            when the component is added (GameObject::addComponent), at once;
//   start()            once, at the start of the first frame after it was added, before any
//                      update of that frame: so every component of a scene built before the
//                      first frame has been created before any of them starts;
//   fixedUpdate()      at each fixed time step;
//   update()           once per frame;
//   lateUpdate()       once per frame after every update and the frame's tasks;
//   onApplicationPause(paused)   pause (true) and resume (false) of the application;
//   onApplicationQuit()          once when the loop quits, before the scene is destroyed;
//   onDestroy()        at the end of the frame in which destroy() was called (or at quit).
// An exception thrown by any of them is logged as an exception and the loop goes on.

#include "engine/Task.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace velmor::engine {

class FrameLoop;
class GameObject;
struct FrameTime;

class Component {
public:
    using MessageHandler = std::function<void(const std::string &text)>;

    Component() = default;
    virtual ~Component() = default;
    Component(const Component &) = delete;
    Component &operator=(const Component &) = delete;

    GameObject &gameObject() const { return *_gameObject; }
    FrameLoop &loop() const;
    const FrameTime &time() const;

    // Marks the component for destruction at the end of the frame.
    void destroy();
    bool isDestroyed() const { return _destroyed; }
    bool hasStarted() const { return _started; }

    // Expires when the component is freed (not when it is only marked), so whoever keeps the
    // address (a script) can tell it is gone instead of touching freed memory.
    std::weak_ptr<void> lifeToken() const { return _life; }

    // Starts a frame-stepped task hosted on this component; it is stopped when the component is
    // destroyed.
    TaskRef startTask(Task task);
    void stopAllTasks();

    // Engine messages by method name; returns false when this component has no such handler.
    bool receiveMessage(std::string_view method, const std::string &text);
    bool hasMessageHandler(std::string_view method) const;

protected:
    virtual void awake() {}
    virtual void start() {}
    virtual void fixedUpdate() {}
    virtual void update() {}
    virtual void lateUpdate() {}
    virtual void onApplicationPause(bool paused) {}
    virtual void onApplicationQuit() {}
    virtual void onDestroy() {}

    // Registers the handler of an engine message (replaces an earlier one of the same name).
    void addMessageHandler(std::string method, MessageHandler handler);

private:
    friend class GameObject;
    friend class Scene;

    GameObject *_gameObject = nullptr;
    bool _started = false;
    bool _destroyed = false;
    bool _destroyCalled = false;
    std::shared_ptr<int> _life = std::make_shared<int>(0);
    std::map<std::string, MessageHandler, std::less<>> _messageHandlers;
};

// A non-owning reference to a component that may be destroyed under its holder (by a script):
// get() is null once it has been marked for destruction or freed, and lost() tells such a
// component from one that was never set.
template <class T> class ComponentHandle {
public:
    ComponentHandle() = default;
    explicit ComponentHandle(T *component)
        : _component(component), _life(component ? component->lifeToken() : std::weak_ptr<void>{}) {
    }

    T *get() const {
        if (!_component || _life.expired() || _component->isDestroyed())
            return nullptr;
        return _component;
    }
    bool lost() const { return _component && !get(); }

private:
    T *_component = nullptr;
    std::weak_ptr<void> _life;
};

} // namespace velmor::engine
