#include "engine/GameObject.h"

#include "engine/Debug.h"
#include "engine/Scene.h"

#include <algorithm>
#include <exception>

namespace velmor::engine {

GameObject::GameObject(Scene &scene, std::string name) : _scene(scene), _name(std::move(name)) {}

GameObject::~GameObject() {
    // Expire every token before any destructor runs: a component's destructor may reach code
    // that asks whether its object or a sibling still lives.
    _life.reset();
    for (auto &c : _components)
        c->_life.reset();
}

void GameObject::attach(std::unique_ptr<Component> component) {
    Component *raw = component.get();
    raw->_gameObject = this;
    if (_destroyed)
        raw->_destroyed = true;
    _components.push_back(std::move(component));
    _scene.registerComponent(raw);
    try {
        raw->awake();
    } catch (const std::exception &e) {
        Debug::LogException(e.what(), "");
    }
}

bool GameObject::sendMessage(std::string_view method, const std::string &text) {
    bool received = false;
    // Index loop: a handler may add components.
    for (size_t i = 0; i < _components.size(); ++i) {
        Component *c = _components[i].get();
        if (c->isDestroyed() || !c->hasMessageHandler(method))
            continue;
        received = true;
        try {
            c->receiveMessage(method, text);
        } catch (const std::exception &e) {
            Debug::LogException(e.what(), "");
        }
    }
    if (!received) {
        Debug::LogWarning("SendMessage " + std::string(method) + " has no receiver on " + _name);
    }
    return received;
}

void GameObject::destroy() {
    if (_destroyed)
        return;
    _destroyed = true;
    for (auto &c : _components)
        c->destroy();
    for (GameObject *child : _scene.objects()) {
        if (child->parent() == this)
            child->destroy();
    }
}

void GameObject::removeDestroyed() {
    // A destroyed object is freed right after its components: it reads as gone before any of
    // their destructors runs.
    if (_destroyed)
        _life.reset();
    for (auto &c : _components) {
        if (c->_destroyCalled)
            c->_life.reset();
    }
    std::erase_if(_components, [](const auto &c) { return c->_destroyCalled; });
}

} // namespace velmor::engine
