#pragma once
// SDL's subsystems are counted: each Sdl* object takes the ones it needs and gives them back.
// When the last one goes, SDL is shut down whole, which also closes what SDL opened on its own
// (its message bus connection), so nothing of it outlives the objects.

#include <cstdint>

namespace velmor::engine::sdl {

// SDL_InitSubSystem, loading SDL first; false with SDL's error set (see lastError()).
bool acquire(std::uint32_t subsystems);
void release(std::uint32_t subsystems);

} // namespace velmor::engine::sdl
