#include "engine/sdl/SdlLibrary.h"

#define SDL_MAIN_HANDLED
#include <SDL.h>

#include <string>

namespace velmor::engine::sdl {
namespace {

void quitWhenUnused() {
    if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0)
        SDL_Quit();
}

} // namespace

bool acquire(std::uint32_t subsystems) {
    SDL_SetMainReady();
    if (SDL_InitSubSystem(subsystems) == 0)
        return true;
    // A failed start may leave SDL's own parts open; the reason must survive their shutdown.
    std::string reason = SDL_GetError();
    quitWhenUnused();
    SDL_SetError("%s", reason.c_str());
    return false;
}

void release(std::uint32_t subsystems) {
    SDL_QuitSubSystem(subsystems);
    quitWhenUnused();
}

} // namespace velmor::engine::sdl
