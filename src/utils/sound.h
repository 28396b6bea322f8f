// The interface sounds, played through SDL2_mixer (POSIX) or the Windows
// multimedia functions (sound_win.cpp). Sound is a nicety: every
// failure is logged and the program goes on silently.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace zv {

class SoundPlayer {
public:
    // Opens the audio mixer at 44 100 Hz, signed 16-bit, mono, 512-sample
    // buffer. Without an audio device an error is logged once and every
    // later call does nothing.
    SoundPlayer();
    ~SoundPlayer();
    SoundPlayer(const SoundPlayer&) = delete;
    SoundPlayer& operator=(const SoundPlayer&) = delete;

    bool available() const { return open_; }

    // Loads a sound file under `name`, with a volume from 0 to 1 when given.
    // A file that cannot be loaded is logged and nothing is stored. Returns
    // whether the sound was stored.
    bool load_sound(const std::string& name, const std::filesystem::path& path,
                    std::optional<double> volume = std::nullopt);

    // Plays a loaded sound; an unknown name is logged.
    void play_sound(const std::string& name);

    bool has_sound(const std::string& name) const { return chunks_.count(name) != 0; }

private:
    bool open_ = false;
    std::map<std::string, void*> chunks_;  // the platform's loaded sound (Mix_Chunk* on POSIX)
};

}  // namespace zv
