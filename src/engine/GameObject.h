#pragma once
// A scene object: a name, a transform and the components it carries. Owned by its Scene.
//
// Main thread only. Components are added with addComponent<T>(...) and live until the end of the
// frame in which they (or the object) are destroyed.

#include "engine/Component.h"

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::engine {

class Scene;

struct Vector3 {
    float x = 0, y = 0, z = 0;
    bool operator==(const Vector3 &) const = default;
};

struct Quaternion {
    float x = 0, y = 0, z = 0, w = 1;
    bool operator==(const Quaternion &) const = default;
};

class GameObject {
public:
    GameObject(Scene &scene, std::string name);
    ~GameObject();
    GameObject(const GameObject &) = delete;
    GameObject &operator=(const GameObject &) = delete;

    const std::string &name() const { return _name; }
    void setName(std::string name) { _name = std::move(name); }
    Scene &scene() const { return _scene; }

    // Adds a component and runs its awake() at once.
    template <class T, class... Args> T &addComponent(Args &&...args) {
        auto component = std::make_unique<T>(std::forward<Args>(args)...);
        T &ref = *component;
        attach(std::move(component));
        return ref;
    }

    // The first live component of type T (or derived from it), or null.
    template <class T> T *getComponent() const {
        for (auto &c : _components) {
            if (c->isDestroyed())
                continue;
            if (auto *t = dynamic_cast<T *>(c.get()))
                return t;
        }
        return nullptr;
    }

    // Calls the handler named `method` on every live component that has one. Returns false, with a
    // warning in the log, when no component has it.
    bool sendMessage(std::string_view method, const std::string &text = {});

    // Marks the object and all its components for destruction at the end of the frame.
    void destroy();
    bool isDestroyed() const { return _destroyed; }

    // Parent within the scene (null: a root object). The parent must outlive the child's use.
    GameObject *parent() const { return _parent; }
    void setParent(GameObject *parent) { _parent = parent; }
    Vector3 localPosition;
    Quaternion localRotation;
    Vector3 localScale{1, 1, 1};

    const std::vector<std::unique_ptr<Component>> &components() const { return _components; }

    // Expires when the object is freed (before any of its components' destructors runs), so
    // holders that do not own it (UI graph nodes, script references) can tell that it is gone
    // instead of following a dangling pointer.
    std::weak_ptr<void> lifeToken() const { return _life; }

private:
    friend class Scene;

    void attach(std::unique_ptr<Component> component);
    // Removes destroyed components after their onDestroy(); returns whether any was removed.
    void removeDestroyed();

    Scene &_scene;
    std::string _name;
    GameObject *_parent = nullptr;
    bool _destroyed = false;
    std::shared_ptr<int> _life = std::make_shared<int>(0);
    std::vector<std::unique_ptr<Component>> _components;
};

// A non-owning reference to a scene object: get() is null once the object has been destroyed
// (marked for destruction or already freed).
class GameObjectHandle {
public:
    GameObjectHandle() = default;
    explicit GameObjectHandle(GameObject *object)
        : _object(object), _life(object ? object->lifeToken() : std::weak_ptr<void>{}) {}

    GameObject *get() const {
        if (!_object || _life.expired() || _object->isDestroyed())
            return nullptr;
        return _object;
    }
    explicit operator bool() const { return get() != nullptr; }

private:
    GameObject *_object = nullptr;
    std::weak_ptr<void> _life;
};

} // namespace velmor::engine
