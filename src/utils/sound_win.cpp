// Windows side of the interface sounds: PlaySound from memory, one sound at
// a time (a new one cuts the last short, as the interface's clicks want).
// A volume below 1 scales the samples of 16-bit PCM files when they are
// loaded; other files play as they are.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <mmsystem.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include <spdlog/spdlog.h>

#include "utils/paths.h"
#include "utils/sound.h"

namespace zv {

namespace {

std::uint32_t read_u32(const std::string& bytes, std::size_t at) {
    std::uint32_t v = 0;
    std::memcpy(&v, bytes.data() + at, sizeof v);
    return v;
}

std::uint16_t read_u16(const std::string& bytes, std::size_t at) {
    std::uint16_t v = 0;
    std::memcpy(&v, bytes.data() + at, sizeof v);
    return v;
}

// Whether `bytes` is a RIFF WAVE file; scales its samples by `volume` when
// they are 16-bit PCM.
bool prepare_wave(std::string& bytes, double volume) {
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) {
        return false;
    }
    bool pcm16 = false;
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const std::string id = bytes.substr(at, 4);
        const std::size_t size = read_u32(bytes, at + 4);
        const std::size_t body = at + 8;
        if (size > bytes.size() - body) {
            return false;
        }
        if (id == "fmt " && size >= 16) {
            pcm16 = read_u16(bytes, body) == WAVE_FORMAT_PCM && read_u16(bytes, body + 14) == 16;
        } else if (id == "data" && pcm16 && volume < 1.0) {
            for (std::size_t i = body; i + 1 < body + size; i += 2) {
                std::int16_t sample = 0;
                std::memcpy(&sample, bytes.data() + i, sizeof sample);
                sample = static_cast<std::int16_t>(sample * volume);
                std::memcpy(bytes.data() + i, &sample, sizeof sample);
            }
        }
        at = body + size + (size & 1);
    }
    return true;
}

}  // namespace

SoundPlayer::SoundPlayer() {
    if (waveOutGetNumDevs() == 0) {
        spdlog::error("Sound: Could not initialize sound: no audio output device");
        return;
    }
    open_ = true;
}

SoundPlayer::~SoundPlayer() {
    if (open_) {
        PlaySoundW(nullptr, nullptr, 0);
    }
    for (auto& [name, sound] : chunks_) {
        delete static_cast<std::string*>(sound);
    }
}

bool SoundPlayer::load_sound(const std::string& name, const std::filesystem::path& path,
                             std::optional<double> volume) {
    if (!open_) {
        return false;  // the missing device was logged once already
    }
    std::ifstream in(path, std::ios::binary);
    auto bytes = std::make_unique<std::string>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
        bytes->clear();
    }
    if (!prepare_wave(*bytes, volume.value_or(1.0))) {
        spdlog::error("load_sound: Could not load sound: {}", paths::to_utf8(path));
        return false;
    }
    if (auto it = chunks_.find(name); it != chunks_.end()) {
        PlaySoundW(nullptr, nullptr, 0);  // it may be playing from that memory
        delete static_cast<std::string*>(it->second);
    }
    chunks_[name] = bytes.release();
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
    PlaySoundW(reinterpret_cast<LPCWSTR>(static_cast<std::string*>(it->second)->data()), nullptr,
               SND_MEMORY | SND_ASYNC | SND_NODEFAULT);
}

}  // namespace zv
