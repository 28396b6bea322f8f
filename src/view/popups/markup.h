// The square-bracket markup of popup texts, translated to Qt rich text.
//
//   [b]bold[/b]  [u]underlined[/u]  [color=3572b0]coloured[/color]
//   [ref=https://example.invalid/]a link[/ref]
//
// Everything outside the tags is escaped, so a text never turns into HTML of
// its own; a line break becomes <br>.
#pragma once

#include <QString>

namespace zv::view {

// Rich text for a QML Text with textFormat Text.RichText. Unknown or
// malformed tags and closing tags without an opening stay literal text; tags
// still open at the end are closed; a closing tag closes what was opened
// after its own opening tag too (and reopens it after).
QString markup_to_rich_text(const QString& markup);

// The text without its tags, as a player would read it.
QString markup_to_plain_text(const QString& markup);

}  // namespace zv::view
