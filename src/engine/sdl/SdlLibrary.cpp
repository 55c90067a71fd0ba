#include "engine/sdl/SdlLibrary.h"

#include "engine/sdl/SdlApi.h"

#include <string>

namespace velmor::engine::sdl {
namespace {

void quitWhenUnused() {
    if (api().WasInit(SDL_INIT_EVERYTHING) == 0)
        api().Quit();
}

} // namespace

bool acquire(std::uint32_t subsystems) {
    if (!loadApi())
        return false;
    api().SetMainReady();
    if (api().InitSubSystem(subsystems) == 0)
        return true;
    // A failed start may leave SDL's own parts open; the reason must survive their shutdown.
    std::string reason = lastError();
    quitWhenUnused();
    api().SetError("%s", reason.c_str());
    return false;
}

void release(std::uint32_t subsystems) {
    api().QuitSubSystem(subsystems);
    quitWhenUnused();
}

} // namespace velmor::engine::sdl
