// SDL2 and SDL2_mixer, opened when the first sound or native box needs them
// (see lazy_library.h). Without the libraries SDL's calls fail as they do
// without an audio device or a display, and SDL_GetError tells why.
#include <SDL.h>
#include <SDL_mixer.h>

#include "utils/lazy_library.h"

namespace {

zv::LazyLibrary sdl("libSDL2-2.0.so.0");
zv::LazyLibrary mixer("libSDL2_mixer-2.0.so.0");

// The text SDL_GetError gives while SDL itself cannot be loaded.
const char* sdl_missing() {
    static const std::string text = sdl.error();
    return text.c_str();
}

}  // namespace

ZV_LAZY_FORWARD(sdl, const char*, SDL_GetError, (void), (), sdl_missing())
ZV_LAZY_FORWARD(sdl, SDL_bool, SDL_SetHint, (const char* name, const char* value), (name, value), SDL_FALSE)
ZV_LAZY_FORWARD(sdl, int, SDL_InitSubSystem, (Uint32 flags), (flags), -1)
ZV_LAZY_FORWARD(sdl, void, SDL_QuitSubSystem, (Uint32 flags), (flags), void())
ZV_LAZY_FORWARD(sdl, int, SDL_ShowSimpleMessageBox,
                (Uint32 flags, const char* title, const char* message, SDL_Window* window),
                (flags, title, message, window), -1)
ZV_LAZY_FORWARD(sdl, int, SDL_ShowMessageBox, (const SDL_MessageBoxData* data, int* button), (data, button), -1)

// The mixer is only called once SDL_InitSubSystem has worked, so SDL is
// there; a mixer that is missing on its own fails Mix_OpenAudio with the
// reason as SDL's error (Mix_GetError is SDL_GetError).
extern "C" int Mix_OpenAudio(int frequency, Uint16 format, int channels, int chunksize) {
    static auto* const real = mixer.function<decltype(::Mix_OpenAudio)>("Mix_OpenAudio");
    if (real == nullptr) {
        if (auto* set_error = sdl.function<decltype(::SDL_SetError)>("SDL_SetError")) {
            set_error("%s", mixer.error().c_str());
        }
        return -1;
    }
    return real(frequency, format, channels, chunksize);
}
ZV_LAZY_FORWARD(mixer, void, Mix_CloseAudio, (void), (), void())
ZV_LAZY_FORWARD(mixer, Mix_Chunk*, Mix_LoadWAV, (const char* file), (file), nullptr)
ZV_LAZY_FORWARD(mixer, void, Mix_FreeChunk, (Mix_Chunk * chunk), (chunk), void())
ZV_LAZY_FORWARD(mixer, int, Mix_VolumeChunk, (Mix_Chunk * chunk, int volume), (chunk, volume), -1)
ZV_LAZY_FORWARD(mixer, int, Mix_PlayChannel, (int channel, Mix_Chunk* chunk, int loops), (channel, chunk, loops), -1)
