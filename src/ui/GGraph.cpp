/*
 * Both setters, dispose and the destructor let go of the hosted engine object through one release
 * step, which destroys it only if it was adopted.
 */
#include "ui/GGraph.h"

namespace velmor::ui {

GGraph::~GGraph() {
    releaseNative();
}

void GGraph::setNativeObject(engine::GameObject *object) {
    // Setting the same object again only changes who answers for it.
    if (object != _native.get())
        releaseNative();
    _native = engine::GameObjectHandle(object);
    _ownsNative = false;
}

void GGraph::adoptNativeObject(engine::GameObject *object) {
    if (object != _native.get())
        releaseNative();
    _native = engine::GameObjectHandle(object);
    _ownsNative = object != nullptr;
}

void GGraph::dispose() {
    GObject::dispose();
    // Handlers of onDisposed run inside the base call, so they still find the native object.
    releaseNative();
}

void GGraph::releaseNative() {
    if (_ownsNative) {
        if (engine::GameObject *object = _native.get())
            object->destroy();
    }
    _native = {};
    _ownsNative = false;
}

} // namespace velmor::ui
