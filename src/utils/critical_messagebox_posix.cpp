// Native boxes through SDL2, which talks to the display server directly and
// needs neither Qt nor an initialised SDL video subsystem.
#include <SDL.h>

#include "utils/critical_messagebox.h"

namespace zv::critical_messagebox {

namespace {

Uint32 sdl_icon(unsigned flags) {
    switch (flags & 0xF0U) {
    case ICON_ERROR:
        return SDL_MESSAGEBOX_ERROR;
    case ICON_INFORMATION:
    case ICON_QUESTION:
        return SDL_MESSAGEBOX_INFORMATION;
    default:
        return SDL_MESSAGEBOX_WARNING;
    }
}

}  // namespace

std::optional<int> MessageBox(const std::string& message, const std::string& title,
                              unsigned flags) {
    print_box(message, title);
    if (SDL_ShowSimpleMessageBox(sdl_icon(flags), title.c_str(), message.c_str(), nullptr) != 0) {
        return std::nullopt;
    }
    return ANSWER_OK;
}

std::optional<bool> ask_yes_no(const std::string& message, const std::string& title) {
    print_box(message, title);
    enum : int { kNo = 0, kYes = 1 };
    // Listed No first: SDL lays buttons out right to left on X11.
    const SDL_MessageBoxButtonData buttons[] = {
        {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, kNo, "No"},
        {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, kYes, "Yes"},
    };
    SDL_MessageBoxData data{};
    data.flags = SDL_MESSAGEBOX_INFORMATION;
    data.window = nullptr;
    data.title = title.c_str();
    data.message = message.c_str();
    data.numbuttons = 2;
    data.buttons = buttons;
    data.colorScheme = nullptr;
    int answer = -1;
    if (SDL_ShowMessageBox(&data, &answer) != 0) {
        return std::nullopt;
    }
    return answer == kYes;
}

}  // namespace zv::critical_messagebox
