#include "engine/Scene.h"

#include "engine/Debug.h"
#include "engine/FrameLoop.h"

#include <algorithm>
#include <exception>
#include <iterator>

namespace velmor::engine {
namespace {

template <class F> void guarded(F call) {
    try {
        call();
    } catch (const std::exception &e) {
        Debug::LogException(e.what(), "");
    }
}

} // namespace

Scene::Scene(FrameLoop &loop) : _loop(loop) {}

Scene::~Scene() {
    destroyAll();
}

GameObject &Scene::createGameObject(std::string name) {
    _objects.push_back(std::make_unique<GameObject>(*this, std::move(name)));
    return *_objects.back();
}

GameObject *Scene::find(std::string_view name) const {
    for (auto &o : _objects) {
        if (!o->isDestroyed() && o->name() == name)
            return o.get();
    }
    return nullptr;
}

std::vector<GameObject *> Scene::objects() const {
    std::vector<GameObject *> live;
    for (auto &o : _objects) {
        if (!o->isDestroyed())
            live.push_back(o.get());
    }
    return live;
}

int Scene::componentCount() const {
    return static_cast<int>(std::count_if(_components.begin(), _components.end(),
                                          [](Component *c) { return !c->isDestroyed(); }));
}

bool Scene::sendMessage(std::string_view objectName, std::string_view method,
                        const std::string &text) {
    GameObject *target = find(objectName);
    if (!target) {
        Debug::LogWarning("SendMessage " + std::string(method) + ": no object named " +
                          std::string(objectName));
        return false;
    }
    return target->sendMessage(method, text);
}

int Scene::subscribeLoaded(LoadedListener listener) {
    int id = _nextListenerId++;
    _loadedListeners.emplace(id, std::move(listener));
    return id;
}

void Scene::unsubscribeLoaded(int id) {
    _loadedListeners.erase(id);
}

void Scene::notifyLoaded(int sceneIndex) {
    std::vector<LoadedListener> current;
    for (auto &[id, listener] : _loadedListeners)
        current.push_back(listener);
    for (auto &listener : current)
        guarded([&] { listener(sceneIndex); });
}

void Scene::registerComponent(Component *component) {
    _components.push_back(component);
}

template <class F> void Scene::forEachLive(F call) {
    size_t count = _components.size();
    for (size_t i = 0; i < count; ++i) {
        Component *c = _components[i];
        if (c->_destroyed || !c->_started)
            continue;
        guarded([&] { call(c); });
    }
}

void Scene::startPending() {
    // Components added by a start() also start in this frame, before any update.
    bool startedAny = true;
    while (startedAny) {
        startedAny = false;
        size_t count = _components.size();
        for (size_t i = 0; i < count; ++i) {
            Component *c = _components[i];
            if (c->_started || c->_destroyed)
                continue;
            c->_started = true;
            startedAny = true;
            guarded([&] { c->start(); });
        }
    }
}

void Scene::fixedUpdateAll() {
    forEachLive([](Component *c) { c->fixedUpdate(); });
}

void Scene::updateAll() {
    forEachLive([](Component *c) { c->update(); });
}

void Scene::lateUpdateAll() {
    forEachLive([](Component *c) { c->lateUpdate(); });
}

void Scene::pauseAll(bool paused) {
    forEachLive([paused](Component *c) { c->onApplicationPause(paused); });
}

void Scene::quitAll() {
    // Components that never started still hear of the quit: they were created.
    size_t count = _components.size();
    for (size_t i = 0; i < count; ++i) {
        Component *c = _components[i];
        if (c->_destroyed)
            continue;
        guarded([&] { c->onApplicationQuit(); });
    }
}

void Scene::destroyMarked() {
    // An onDestroy() may destroy more; repeat until nothing new is marked.
    bool calledAny = true;
    while (calledAny) {
        calledAny = false;
        for (size_t i = 0; i < _components.size(); ++i) {
            Component *c = _components[i];
            if (!c->_destroyed || c->_destroyCalled)
                continue;
            c->_destroyCalled = true;
            calledAny = true;
            _loop.tasks().stopTasksOf(c);
            guarded([&] { c->onDestroy(); });
            // A task started by onDestroy() itself has no host to run on.
            _loop.tasks().stopTasksOf(c);
        }
    }
    std::erase_if(_components, [](Component *c) { return c->_destroyCalled; });
    // Index loop: a component's destructor may create objects or mark more for destruction.
    for (size_t i = 0; i < _objects.size(); ++i)
        _objects[i]->removeDestroyed();
    // An object marked only now (by a destructor above) still has components whose onDestroy()
    // has not run: it waits for the next pass. What is freed leaves the scene first, so that
    // destructors see no half-freed objects.
    auto kept = std::stable_partition(_objects.begin(), _objects.end(), [](const auto &o) {
        return !o->isDestroyed() || !o->components().empty();
    });
    std::vector<std::unique_ptr<GameObject>> freed(std::make_move_iterator(kept),
                                                   std::make_move_iterator(_objects.end()));
    _objects.erase(kept, _objects.end());
    freed.clear();
}

void Scene::destroyAll() {
    for (auto &o : _objects)
        o->destroy();
    // Components of objects created inside an onDestroy() are caught by the repeat.
    while (!_objects.empty()) {
        destroyMarked();
        for (auto &o : _objects)
            o->destroy();
    }
}

} // namespace velmor::engine
