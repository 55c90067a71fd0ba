/*
 * Opens the SDL library at run time and fills one table with a pointer for each listed function,
 * all or nothing. The accessors below all go through loaded(), so whichever runs first does the
 * loading and the others read the same stored result, a failure included.
 */
#include "engine/sdl/SdlApi.h"

#include <dlfcn.h>

namespace velmor::engine::sdl {
namespace {

struct Loaded {
    SdlApi api;
    std::string error;
    bool ok = false;
};

Loaded load() {
    Loaded out;
    // Never closed: SDL keeps threads and handlers of its own until the process ends.
    void *library = ::dlopen(SdlApi::LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char *why = ::dlerror();
        out.error = std::string("SDL is not available: ") + (why ? why : SdlApi::LIBRARY);
        return out;
    }
#define VELMOR_SDL_LOOKUP(name)                                                                    \
    out.api.name = reinterpret_cast<decltype(out.api.name)>(::dlsym(library, "SDL_" #name));       \
    if (!out.api.name) {                                                                           \
        out.error = std::string("SDL lacks SDL_") + #name;                                         \
        return out;                                                                                \
    }
    // Each entry expands to a lookup that leaves load() at the first missing symbol, so ok turns
    // true only with a complete table.
    VELMOR_SDL_FUNCTIONS(VELMOR_SDL_LOOKUP)
#undef VELMOR_SDL_LOOKUP
    out.ok = true;
    return out;
}

const Loaded &loaded() {
    static const Loaded once = load();
    return once;
}

} // namespace

const SdlApi *loadApi() {
    return loaded().ok ? &loaded().api : nullptr;
}

const std::string &loadError() {
    return loaded().error;
}

const SdlApi &api() {
    return loaded().api;
}

std::string lastError() {
    // GetError is itself a looked-up pointer, callable only once loading succeeded.
    return loadApi() ? api().GetError() : loadError();
}

} // namespace velmor::engine::sdl
