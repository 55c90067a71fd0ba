#pragma once
// The SDL functions this layer calls, looked up when SDL is first needed rather than linked: SDL
// brings some forty libraries of its own (display servers, sound servers and their codecs), and
// loading them cost every start of the shell about 5 ms although only --window uses them.
//
// Each entry has the type of the SDL function of the same name (SDL_BlitSurface and
// SDL_BlitScaled are macros for UpperBlit and UpperBlitScaled).

#define SDL_MAIN_HANDLED
#include <SDL.h>

#include <string>

namespace velmor::engine::sdl {

#define VELMOR_SDL_FUNCTIONS(X)                                                                    \
    X(CloseAudioDevice)                                                                            \
    X(ConvertSurfaceFormat)                                                                        \
    X(CreateRGBSurfaceWithFormatFrom)                                                              \
    X(CreateWindow)                                                                                \
    X(DequeueAudio)                                                                                \
    X(DestroyWindow)                                                                               \
    X(FreeSurface)                                                                                 \
    X(GetAudioDeviceName)                                                                          \
    X(GetCurrentAudioDriver)                                                                       \
    X(GetCurrentVideoDriver)                                                                       \
    X(GetError)                                                                                    \
    X(GetNumAudioDevices)                                                                          \
    X(GetQueuedAudioSize)                                                                          \
    X(GetWindowID)                                                                                 \
    X(GetWindowSize)                                                                               \
    X(GetWindowSurface)                                                                            \
    X(InitSubSystem)                                                                               \
    X(LockSurface)                                                                                 \
    X(OpenAudioDevice)                                                                             \
    X(PauseAudioDevice)                                                                            \
    X(PollEvent)                                                                                   \
    X(PushEvent)                                                                                   \
    X(Quit)                                                                                        \
    X(QuitSubSystem)                                                                               \
    X(SetError)                                                                                    \
    X(SetHint)                                                                                     \
    X(SetMainReady)                                                                                \
    X(SetSurfaceBlendMode)                                                                         \
    X(SetWindowMinimumSize)                                                                        \
    X(SetWindowSize)                                                                               \
    X(UnlockSurface)                                                                               \
    X(UpdateWindowSurface)                                                                         \
    X(UpperBlit)                                                                                   \
    X(UpperBlitScaled)                                                                             \
    X(WasInit)

struct SdlApi {
    static constexpr const char *LIBRARY = "libSDL2-2.0.so.0";

#define VELMOR_SDL_POINTER(name) decltype(&::SDL_##name) name = nullptr;
    VELMOR_SDL_FUNCTIONS(VELMOR_SDL_POINTER)
#undef VELMOR_SDL_POINTER
};

// The functions, loaded on the first call; nullptr when SDL cannot be loaded, with the reason in
// loadError().
const SdlApi *loadApi();
const std::string &loadError();
// After a successful loadApi() (every Sdl* object has one through acquire()).
const SdlApi &api();
// SDL's error text, or why SDL could not be loaded.
std::string lastError();

} // namespace velmor::engine::sdl
