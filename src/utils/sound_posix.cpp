/*
 * Plays named sounds through SDL2_mixer. The constructor brings up SDL's audio subsystem and the
 * mixer, load_sound decodes a file into a Mix_Chunk kept in chunks_ under its name, and play_sound
 * starts that chunk on a free channel. open_ gates both calls, so without a device chunks_ stays
 * empty and nothing plays.
 */
#include "utils/sound.h"

#include <SDL.h>
#include <SDL_mixer.h>
#include <spdlog/spdlog.h>

#include "utils/paths.h"

namespace zv {

SoundPlayer::SoundPlayer() {
    // SDL would otherwise take over SIGINT and SIGTERM for its own event
    // queue, which the launcher does not read: the process would no longer
    // end on them.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        spdlog::error("Sound: Could not initialize sound: {}", SDL_GetError());
        return;
    }
    if (Mix_OpenAudio(44100, AUDIO_S16SYS, 1, 512) != 0) {
        spdlog::error("Sound: Could not initialize sound: {}", Mix_GetError());
        // The audio subsystem did come up, so it is shut again to leave SDL as it was before.
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return;
    }
    open_ = true;
}

SoundPlayer::~SoundPlayer() {
    // Chunks are freed while the mixer is still open, before Mix_CloseAudio.
    for (auto& [name, chunk] : chunks_) {
        Mix_FreeChunk(static_cast<Mix_Chunk*>(chunk));
    }
    if (open_) {
        Mix_CloseAudio();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
}

bool SoundPlayer::load_sound(const std::string& name, const std::filesystem::path& path,
                             std::optional<double> volume) {
    if (!open_) {
        return false;  // the missing device was logged once already
    }
    Mix_Chunk* chunk = Mix_LoadWAV(paths::to_utf8(path).c_str());
    if (chunk == nullptr) {
        spdlog::error("load_sound: Could not load sound: {}", paths::to_utf8(path));
        return false;
    }
    if (volume) {
        // Maps 0..1 onto 0..MIX_MAX_VOLUME, rounding to nearest: 0.5 gives 64.5, stored as 64.
        Mix_VolumeChunk(chunk, static_cast<int>(*volume * MIX_MAX_VOLUME + 0.5));
    }
    // Loading a name a second time frees its earlier chunk instead of leaking it.
    if (auto it = chunks_.find(name); it != chunks_.end()) {
        Mix_FreeChunk(static_cast<Mix_Chunk*>(it->second));
    }
    chunks_[name] = chunk;
    return true;
}

void SoundPlayer::play_sound(const std::string& name) {
    if (!open_) {
        return;
    }
    auto it = chunks_.find(name);
    if (it == chunks_.end()) {
        spdlog::error("play_sound: Could not find sound: {}", name);
        return;
    }
    // -1 picks the first free channel, and 0 extra loops plays the sound once.
    Mix_PlayChannel(-1, static_cast<Mix_Chunk*>(it->second), 0);
}

}  // namespace zv
