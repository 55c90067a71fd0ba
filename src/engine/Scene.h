#pragma once
// The objects of the running scene, and the component calls the frame loop makes on them.
//
// Main thread only. Components are called in the order they were added. A pass over the
// components sees those that existed when it began; one added during a pass waits for the next.

#include "engine/GameObject.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::engine {

class FrameLoop;

class Scene {
public:
    using LoadedListener = std::function<void(int sceneIndex)>;

    explicit Scene(FrameLoop &loop);
    ~Scene();
    Scene(const Scene &) = delete;
    Scene &operator=(const Scene &) = delete;

    FrameLoop &loop() const { return _loop; }

    GameObject &createGameObject(std::string name);
    // The first live object of that name, or null.
    GameObject *find(std::string_view name) const;
    // Live objects in creation order.
    std::vector<GameObject *> objects() const;
    // Live components of the whole scene.
    int componentCount() const;

    // An engine message to the object named `objectName` (how the host activity's replies arrive).
    // Returns false, with a warning in the log, when there is no such object or no receiver.
    bool sendMessage(std::string_view objectName, std::string_view method, const std::string &text);

    // Scene-loaded notification; ids are never reused.
    int subscribeLoaded(LoadedListener listener);
    void unsubscribeLoaded(int id);
    void notifyLoaded(int sceneIndex);

    // Frame loop calls.
    void startPending();
    void fixedUpdateAll();
    void updateAll();
    void lateUpdateAll();
    void pauseAll(bool paused);
    void quitAll();
    // Runs onDestroy() of everything marked for destruction and frees it.
    void destroyMarked();
    // Marks everything and frees it (quit, loop destruction).
    void destroyAll();

private:
    friend class GameObject;

    void registerComponent(Component *component);
    template <class F> void forEachLive(F call);

    FrameLoop &_loop;
    std::vector<std::unique_ptr<GameObject>> _objects;
    // Every component not yet freed, in the order added.
    std::vector<Component *> _components;
    std::map<int, LoadedListener> _loadedListeners;
    int _nextListenerId = 1;
};

} // namespace velmor::engine
