/*
 * Pure helpers behind the WidgetRules singleton: the number input's edit filter and value parsing,
 * hex colour parsing for the configured dominant colour, tooltip bubble placement and markdown
 * flattening. The colours are read from the launcher configuration on each call.
 */
#include "view/widget_rules.h"

#include <QTextDocument>

#include <spdlog/spdlog.h>

#include "launcher_config/launcher_config.h"

namespace zv::view {

bool number_insert_allowed(const QString& piece) {
    // An empty piece, as after a deletion, always passes.
    if (piece.isEmpty()) {
        return true;
    }
    // Only the first character is tested.
    const QChar c = piece.front();
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

QString number_filter_edit(const QString& before, const QString& after) {
    qsizetype prefix = 0;
    const qsizetype shorter = std::min(before.size(), after.size());
    // Common prefix, then common suffix limited to what the prefix left, so the two never overlap.
    while (prefix < shorter && before[prefix] == after[prefix]) {
        ++prefix;
    }
    qsizetype suffix = 0;
    while (suffix < shorter - prefix &&
           before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix]) {
        ++suffix;
    }
    // Example: "12" to "1a2" gives prefix 1, suffix 1, inserted "a", refused, giving "12".
    // Replacing the "2" of "123" with "x" gives "13".
    const QString inserted = after.mid(prefix, after.size() - prefix - suffix);
    if (number_insert_allowed(inserted)) {
        return after;
    }
    // Whatever was replaced stays removed; only the insertion is refused.
    return after.left(prefix) + after.right(suffix);
}

long long number_input_value(const QString& text) {
    if (text.isEmpty()) {
        return 0;
    }
    bool ok = false;
    // Non-digits and values beyond the long long range make ok false.
    const long long v = text.toLongLong(&ok);
    if (!ok) {
        spdlog::warn("NumberImput: Could not convert text input. Returning 0");
        return 0;
    }
    return v;
}

QColor parse_rgba_hex(const QString& text) {
    QString hex = text.trimmed();
    if (hex.startsWith(QLatin1Char('#'))) {
        hex.remove(0, 1);
    }
    bool ok = false;
    // Example: "#ff000080" is red with alpha 128; "00ff00" is opaque green. Other lengths or
    // non-hex text give an invalid QColor.
    const uint v = hex.toUInt(&ok, 16);
    if (!ok || (hex.size() != 6 && hex.size() != 8)) {
        return {};
    }
    if (hex.size() == 6) {
        return QColor::fromRgb((v >> 16) & 0xff, (v >> 8) & 0xff, v & 0xff);
    }
    return QColor::fromRgb((v >> 24) & 0xff, (v >> 16) & 0xff, (v >> 8) & 0xff, v & 0xff);
}

QColor dominant_color() {
    return parse_rgba_hex(QString::fromStdString(launcher_config::config().dominant_color));
}

QColor selection_color() {
    QColor c = dominant_color();
    // This replaces any alpha given in the configuration.
    c.setAlphaF(0.8f);
    return c;
}

QRectF bubble_rect(QSizeF widget_size, QSizeF text_size, const QString& arrow_pos) {
    // Example: widget 100x40, text 50x20 gives an 80x50 bubble at x 10, and y 40 for a "top..."
    // arrow, otherwise -50.
    const QSizeF size = text_size + QSizeF(30, 30);
    const double x = (widget_size.width() - size.width()) / 2;
    const double y = arrow_pos.startsWith(QLatin1String("top")) ? widget_size.height()
                                                                : -size.height();
    return {QPointF(x, y), size};
}

QString WidgetRules::markdown_plain_text(const QString& markdown) const {
    // QTextDocument parses the markdown; toPlainText drops the marks.
    QTextDocument document;
    document.setMarkdown(markdown);
    return document.toPlainText();
}

}  // namespace zv::view
