/*
 * Translates square-bracket markup into Qt rich text or plain text with one shared scanner. scan
 * walks the string, collects literal text, and hands each recognised opening or closing tag to
 * callbacks. The rich-text caller keeps a stack of open tags so it can emit balanced HTML. The
 * plain-text caller keeps only their names, to decide which closing tags are real.
 */
#include "view/popups/markup.h"

#include <QRegularExpression>
#include <QStringList>

#include <vector>

namespace zv::view {
namespace {

// One entry of the stack of open tags; opening is kept so the tag can be reopened after an outer
// one closes.
struct OpenTag {
    QString name;     // "b", "u", "color", "ref"
    QString opening;  // the HTML that opens it
};

QString closing_html(const QString& name) {
    if (name == QLatin1String("color")) {
        return QStringLiteral("</font>");
    }
    if (name == QLatin1String("ref")) {
        return QStringLiteral("</a>");
    }
    return QStringLiteral("</") + name + QStringLiteral(">");
}

QString escape_text(const QString& text) {
    QString out = text.toHtmlEscaped();
    // Escaping comes first so the inserted <br> itself stays markup.
    out.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    return out;
}

// Parses one tag body (between the brackets). Returns the opening HTML, or
// an empty string when the body is no tag we know.
QString opening_html(const QString& name, const QString& argument, bool has_argument) {
    // "[b=1]" is no tag: b and u take no argument, while color and ref need one.
    if ((name == QLatin1String("b") || name == QLatin1String("u")) && !has_argument) {
        return QStringLiteral("<") + name + QStringLiteral(">");
    }
    if (name == QLatin1String("color") && has_argument) {
        static const QRegularExpression hex(
            QStringLiteral("^#?([0-9a-fA-F]{6})([0-9a-fA-F]{2})?$"));
        // "#3572b0ff" and "3572b0" both match; the two trailing alpha digits are dropped.
        auto m = hex.match(argument);
        if (!m.hasMatch()) {
            return {};
        }
        // Rich text has no alpha: an eight-digit colour keeps its RGB.
        return QStringLiteral("<font color=\"#") + m.captured(1) + QStringLiteral("\">");
    }
    if (name == QLatin1String("ref") && has_argument) {
        return QStringLiteral("<a href=\"") + argument.toHtmlEscaped() + QStringLiteral("\">");
    }
    return {};
}

// on_close is called twice for a closing tag. The first call is a probe that only asks whether the
// tag matches an open one, so the pending text is flushed before the closing HTML; the second call
// closes it.
template <typename OnText, typename OnOpen, typename OnClose>
void scan(const QString& markup, OnText on_text, OnOpen on_open, OnClose on_close) {
    qsizetype i = 0;
    QString pending;
    while (i < markup.size()) {
        if (markup[i] != QLatin1Char('[')) {
            pending += markup[i++];
            continue;
        }
        qsizetype end = markup.indexOf(QLatin1Char(']'), i + 1);
        // A '[' with no ']' after it makes the rest of the markup literal text.
        if (end < 0) {
            pending += markup.mid(i);
            break;
        }
        QString body = markup.mid(i + 1, end - i - 1);
        bool handled = false;
        if (body.startsWith(QLatin1Char('/'))) {
            QString name = body.mid(1);
            if (!pending.isEmpty() && on_close(name, true)) {
                on_text(pending);
                pending.clear();
            }
            handled = on_close(name, false);
        } else {
            qsizetype eq = body.indexOf(QLatin1Char('='));
            QString name = eq < 0 ? body : body.left(eq);
            QString argument = eq < 0 ? QString() : body.mid(eq + 1);
            QString html = opening_html(name, argument, eq >= 0);
            if (!html.isEmpty()) {
                on_text(pending);
                pending.clear();
                on_open(name, html);
                handled = true;
            }
        }
        if (handled) {
            i = end + 1;
        } else {
            // An unrecognised bracket gives up only its '[' and the scan goes on inside the body,
            // so in "[x[b]y" the "[x" is text and [b] opens a tag.
            pending += markup[i++];
        }
    }
    on_text(pending);
}

}  // namespace

QString markup_to_rich_text(const QString& markup) {
    QString out;
    std::vector<OpenTag> open;
    // The search starts from the innermost open tag, so a repeated name closes its latest opening.
    auto find_open = [&](const QString& name) -> qsizetype {
        for (qsizetype k = static_cast<qsizetype>(open.size()) - 1; k >= 0; --k) {
            if (open[static_cast<std::size_t>(k)].name == name) {
                return k;
            }
        }
        return -1;
    };
    scan(
        markup, [&](const QString& text) { out += escape_text(text); },
        [&](const QString& name, const QString& html) {
            out += html;
            open.push_back({name, html});
        },
        [&](const QString& name, bool probe) {
            qsizetype k = find_open(name);
            if (k < 0) {
                return false;
            }
            if (probe) {
                return true;
            }
            // Close the inner tags, the tag itself, then reopen the inner ones.
            std::vector<OpenTag> inner(open.begin() + k + 1, open.end());
            // "[b]x[u]y[/b]z[/u]" gives "<b>x<u>y</u></b><u>z</u>".
            for (auto it = inner.rbegin(); it != inner.rend(); ++it) {
                out += closing_html(it->name);
            }
            out += closing_html(name);
            open.erase(open.begin() + k, open.end());
            for (const auto& t : inner) {
                out += t.opening;
                open.push_back(t);
            }
            return true;
        });
    // Tags still open at the end are closed innermost first, so the output is balanced.
    for (auto it = open.rbegin(); it != open.rend(); ++it) {
        out += closing_html(it->name);
    }
    return out;
}

QString markup_to_plain_text(const QString& markup) {
    QString out;
    QStringList open;
    scan(
        markup, [&](const QString& text) { out += text; },
        [&](const QString& name, const QString&) { open.append(name); },
        [&](const QString& name, bool probe) {
            // An unmatched closing tag stays as text: "[b]hi[/b] [/u]" gives "hi [/u]".
            qsizetype k = open.lastIndexOf(name);
            if (k < 0) {
                return false;
            }
            if (!probe) {
                open.removeAt(k);
            }
            return true;
        });
    return out;
}

}  // namespace zv::view
