#pragma once
// Base of plain (non-scene) single-instance services. The instance is created on first access
// and then initialised; an Init that throws leaves the instance created, so a later access does
// not retry the set-up behind the caller's back.
//
// Main thread only: creation is not locked.

#include <memory>

namespace velmor {

template <class T> class Singleton {
public:
    virtual ~Singleton() = default;

    static T &instance() { return GetInstance(); }

    static T &GetInstance() {
        if (!_instance) {
            _instance = std::make_unique<T>();
            static_cast<Singleton &>(*_instance).Init();
        }
        return *_instance;
    }

    static bool HasInstance() { return _instance != nullptr; }

    static void DestroyInstance() {
        if (!_instance)
            return;
        // Forget the instance only after UnInit, so UnInit may still reach it through instance().
        static_cast<Singleton &>(*_instance).UnInit();
        _instance.reset();
    }

    virtual void Init() {}
    virtual void UnInit() {}

protected:
    Singleton() = default;

private:
    static inline std::unique_ptr<T> _instance;
};

} // namespace velmor
