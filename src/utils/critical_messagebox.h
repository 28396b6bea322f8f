// The operating system's own message boxes, for the moments when the
// launcher window cannot show a popup: before the toolkit runs, after it has
// failed, and for crashes. Usable from any thread; each call blocks until the
// player answers.
#pragma once

#include <optional>
#include <string>

namespace zv::critical_messagebox {

// Icon flags, with the values of Windows' MB_ICON* flags.
inline constexpr unsigned ICON_ERROR = 0x10;
inline constexpr unsigned ICON_QUESTION = 0x20;
inline constexpr unsigned ICON_EXCLAMATION = 0x30;
inline constexpr unsigned ICON_INFORMATION = 0x40;

// The answer of a box closed with its button (Windows IDOK).
inline constexpr int ANSWER_OK = 1;

// Prints the title and the message, quoted, to standard output, then shows
// the native modal box without owner window and returns its result (ANSWER_OK).
// Returns nullopt, after printing, where no box can be shown (no display).
std::optional<int> MessageBox(const std::string& message, const std::string& title,
                              unsigned flags = ICON_EXCLAMATION);

// The native yes/no question. Prints like MessageBox; returns true for yes,
// false for no (also Escape or closing the box), nullopt where no box can be
// shown.
std::optional<bool> ask_yes_no(const std::string& message, const std::string& title);

// Writes the quoted title and message to standard output (both boxes do).
void print_box(const std::string& message, const std::string& title);

}  // namespace zv::critical_messagebox
