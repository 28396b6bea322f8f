// The popups of the launcher window: the chain, ErrorPopup, the message
// popup, their markup and the failure handler of the event loop.
#include <QClipboard>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QPointer>
#include <QQmlPropertyMap>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "support/ui_log_capture.h"
#include "view/popups/markup.h"
#include "view/popups/popup_chain.h"
#include "view/popups/popup_handler.h"
#include "view/popups/popups.h"

// Links in the statically built QML plugin the popups come from.
Q_IMPORT_QML_PLUGIN(Zorvane_LauncherPlugin)

namespace zv::view {
namespace {

// The launcher window's stand-in: a window whose content item hosts the
// chain's popups.
struct Host {
    // Declared first so it is destroyed last: window and chain, destroyed before it, both use it.
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;
    PopupChain chain;

    // Builds a 1000 by 666 window from inline QML, waits until it is exposed and gives the chain
    // the engine and content item it builds and hosts popups on.
    Host() {
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nWindow { width: 1000; height: 666; visible: true }",
                          QUrl(QStringLiteral("file:///host.qml")));
        window.reset(qobject_cast<QQuickWindow*>(component.create()));
        if (!window) {
            // ADD_FAILURE marks the test failed without leaving the constructor early by
            // exception; the chain then has no host.
            ADD_FAILURE() << component.errorString().toStdString();
            return;
        }
        window->show();
        (void)QTest::qWaitForWindowExposed(window.get());
        chain.set_host(&engine, window->contentItem());
    }

    // Popups keep their items under the contentItem property; a popup without one yields nullptr.
    static QQuickItem* find(QObject* popup, const char* name) {
        auto* content = qvariant_cast<QQuickItem*>(popup->property("contentItem"));
        return content ? find_in(content, QString::fromLatin1(name)) : nullptr;
    }
    // Depth-first search by objectName through child items, returning the first match or nullptr.
    static QQuickItem* find_in(QQuickItem* item, const QString& name) {
        if (item->objectName() == name) {
            return item;
        }
        for (QQuickItem* child : item->childItems()) {
            if (QQuickItem* found = find_in(child, name)) {
                return found;
            }
        }
        return nullptr;
    }
    void click(QQuickItem* item) {
        // The item's centre is mapped to scene coordinates so a real mouse press goes through the
        // window to it.
        QPointF center = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(window.get(), Qt::LeftButton, {}, center.toPoint());
    }
    // A press on the dimmed area outside the popups.
    void click_outside() { QTest::mouseClick(window.get(), Qt::LeftButton, {}, QPoint(5, 5)); }
    // A null or deleted popup reads as neither opened nor visible, so it counts as closed.
    static bool opened(QObject* popup) { return popup && popup->property("opened").toBool(); }
    static bool visible(QObject* popup) { return popup && popup->property("visible").toBool(); }
    // Waits until the popup's open or close transition has finished.
    // A popup the chain made is deleted once dismissed: gone counts as closed.
    static bool settle(QPointer<QObject> popup, bool open) {
        // Both visible and opened must match, which waits out the transition; polling stops after
        // 3000 ms and returns false.
        return QTest::qWaitFor([&] { return visible(popup) == open && opened(popup) == open; },
                               3000);
    }
};

TEST(PopupChain, ThreeErrorsShowOneAtATimeInOrder) {
    Host host;
    // Dismissed popups are deleted: hold them weakly.
    QPointer<QObject> first = host.chain.open_error(QStringLiteral("first"), QStringLiteral("d1"));
    QPointer<QObject> second = host.chain.open_error(QStringLiteral("second"), QStringLiteral("d2"));
    QPointer<QObject> third = host.chain.open_error(QStringLiteral("third"));
    ASSERT_TRUE(first && second && third);
    ASSERT_TRUE(Host::settle(first, true));
    EXPECT_FALSE(Host::visible(second));
    EXPECT_FALSE(Host::visible(third));
    // The length counts every chained popup, including the one on screen.
    EXPECT_EQ(host.chain.length(), 3);

    // Each pass dismisses the current popup with its OK button and expects the next one in order
    // to open.
    for (QObject* next : {second.data(), third.data()}) {
        QPointer<QObject> current = host.chain.current();
        host.click(Host::find(current, "ok_button"));
        ASSERT_TRUE(Host::settle(current, false));
        ASSERT_TRUE(Host::settle(next, true));
        EXPECT_EQ(host.chain.current(), next);
    }
    host.click(Host::find(third, "ok_button"));
    ASSERT_TRUE(Host::settle(third, false));
    EXPECT_EQ(host.chain.length(), 0);
    // A popup chained to an empty chain opens at once.
    QObject* fourth = host.chain.open_error(QStringLiteral("fourth"));
    EXPECT_TRUE(Host::settle(fourth, true));
}

TEST(PopupChain, ChainOpenFromQmlUsesTheApplicationsChain) {
    Host host;
    QQmlPropertyMap app;
    // QML reaches the chain as app.popup_chain; ErrorPopup's chain_open uses it.
    app.insert(QStringLiteral("popup_chain"), QVariant::fromValue(static_cast<QObject*>(&host.chain)));
    host.engine.rootContext()->setContextProperty(QStringLiteral("app"), &app);
    QQmlComponent component(&host.engine);
    component.setData(
        "import QtQuick\nimport \"file://" ZV_SOURCE_DIR "/common_resources/popups\"\n"
        "Item {\n"
        "  function open_both() { a.chain_open(); b.chain_open() }\n"
        "  ErrorPopup { id: a; objectName: 'A'; message: 'A' }\n"
        "  ErrorPopup { id: b; objectName: 'B'; message: 'B' }\n"
        "  ErrorPopup { objectName: 'C'; message: 'C' }\n"
        "}",
        QUrl(QStringLiteral("file:///chained.qml")));
    std::unique_ptr<QObject> scene(component.create(host.engine.rootContext()));
    ASSERT_TRUE(scene) << component.errorString().toStdString();
    // Parented to the window's content so its popups can show there.
    qobject_cast<QQuickItem*>(scene.get())->setParentItem(host.window->contentItem());
    QMetaObject::invokeMethod(scene.get(), "open_both");
    QList<QObject*> popups{scene->findChild<QObject*>(QStringLiteral("A")),
                           scene->findChild<QObject*>(QStringLiteral("B"))};
    ASSERT_TRUE(popups[0] && popups[1]);
    EXPECT_EQ(host.chain.length(), 2);
    ASSERT_TRUE(Host::settle(popups[0], true));
    EXPECT_FALSE(Host::visible(popups[1]));
    // open() bypasses the chain: the popup shows on top at once.
    QObject* direct = scene->findChild<QObject*>(QStringLiteral("C"));
    QMetaObject::invokeMethod(direct, "open");
    EXPECT_TRUE(Host::settle(direct, true));
    EXPECT_EQ(host.chain.length(), 2);
    host.click(Host::find(direct, "ok_button"));
    ASSERT_TRUE(Host::settle(direct, false));
    // Closing the direct popup leaves A as current and still open.
    EXPECT_EQ(host.chain.current(), popups[0]) << "closing a direct popup leaves the chain alone";
    EXPECT_TRUE(Host::opened(popups[0]));
    host.click(Host::find(popups[0], "ok_button"));
    ASSERT_TRUE(Host::settle(popups[1], true));
    EXPECT_EQ(host.chain.current(), popups[1]);
}

TEST(PopupChain, DestroyedPopupsLeaveTheChain) {
    Host host;
    QObject* first = host.chain.open_error(QStringLiteral("first"));
    QObject* second = host.chain.open_error(QStringLiteral("second"));
    QObject* third = host.chain.open_error(QStringLiteral("third"));
    ASSERT_TRUE(Host::settle(first, true));
    // Deleting a waiting popup removes it from the chain and opens nothing.
    delete second;  // waiting: just leaves
    EXPECT_EQ(host.chain.length(), 2);
    EXPECT_TRUE(Host::opened(first));
    // Deleting the popup on screen removes it and opens the next one.
    delete first;  // on screen: the next one opens
    EXPECT_EQ(host.chain.length(), 1);
    EXPECT_TRUE(Host::settle(third, true));
}

TEST(PopupChain, PopupsThatCannotOpenAreLoggedAndSkipped) {
    Host host;
    test::UiLogCapture log;
    // A popup file that is not there (renamed, say) makes no popup.
    EXPECT_EQ(host.chain.chain_open_new(QStringLiteral("NoSuchPopup"), {}), nullptr);
    EXPECT_EQ(log.count_at(spdlog::level::err, "Popups: Cannot create NoSuchPopup"), 1);
    EXPECT_EQ(host.chain.length(), 0);

    // Something without closed() could never be dismissed: it is refused.
    QObject mute;
    // An object without a closed() signal is refused: the chain relies on that signal to move on.
    host.chain.append(&mute);
    EXPECT_EQ(host.chain.length(), 0);
    EXPECT_EQ(log.count_at(spdlog::level::err, "cannot be chained: it has no closed() signal"), 1);

    // A chained object without open(): when its turn comes it leaves the
    // chain and the popup behind it opens instead of waiting for ever.
    QQmlComponent component(&host.engine);
    // An object with closed() but no open(): it can join the chain but cannot be shown.
    component.setData("import QtQml\nQtObject { objectName: 'no_open'; signal closed() }",
                      QUrl(QStringLiteral("file:///no_open.qml")));
    std::unique_ptr<QObject> no_open(component.create());
    ASSERT_NE(no_open, nullptr) << component.errorString().toStdString();
    QObject* first = host.chain.open_error(QStringLiteral("first"));
    // Chained between two error popups, so its turn comes after the first is dismissed.
    host.chain.append(no_open.get());
    QPointer<QObject> behind = host.chain.open_error(QStringLiteral("behind"));
    ASSERT_TRUE(first && behind);
    ASSERT_TRUE(Host::settle(first, true));
    EXPECT_EQ(host.chain.length(), 3);
    host.click(Host::find(first, "ok_button"));
    ASSERT_TRUE(Host::settle(behind, true));
    // When its turn came, the chain logged "Cannot open", dropped it and opened the popup behind.
    EXPECT_EQ(log.count_at(spdlog::level::err, "Popups: Cannot open"), 1);
    EXPECT_TRUE(log.contains("\"no_open\""));
    // Only behind is left in the chain.
    EXPECT_EQ(host.chain.length(), 1);
    EXPECT_EQ(host.chain.current(), behind);

    // The same when the first popup of an empty chain cannot open.
    host.click(Host::find(behind, "ok_button"));
    ASSERT_TRUE(Host::settle(behind, false));
    host.chain.append(no_open.get());
    // try_open on a chain holding only no_open drops it too, leaving the chain empty with a second
    // log line.
    host.chain.try_open();
    EXPECT_EQ(host.chain.length(), 0);
    EXPECT_EQ(log.count_at(spdlog::level::err, "Popups: Cannot open"), 2);
}

TEST(PopupChain, TheSameReportRepeatedIsShownOnce) {
    Host host;
    test::UiLogCapture log;
    // A failure that comes back on every turn of a timer.
    QPointer<QObject> first = host.chain.open_error(QStringLiteral("Sync failed"), QStringLiteral("Build: N/A\nX: y"));
    for (int i = 0; i < 20; ++i) {
        // A repeated report returns the popup already chained and logs instead of chaining a copy:
        // 20 repeats, 20 log lines, length still 1.
        EXPECT_EQ(host.chain.open_error(QStringLiteral("Sync failed"), QStringLiteral("Build: N/A\nX: y")), first.data());
    }
    EXPECT_EQ(host.chain.length(), 1);
    EXPECT_EQ(log.count("Popups: The same ErrorPopup is already in the chain"), 20);
    // Other details, another text or another kind are new reports.
    host.chain.open_error(QStringLiteral("Sync failed"), QStringLiteral("Build: N/A\nZ: w"));
    host.chain.open_error(QStringLiteral("Check failed"), QStringLiteral("Build: N/A\nX: y"));
    host.chain.open_message(QStringLiteral("Sync failed"));
    // The three differing reports are chained: 1 + 3 = 4.
    EXPECT_EQ(host.chain.length(), 4);
    // Once dismissed, the report opens again when it comes back.
    ASSERT_TRUE(Host::settle(first, true));
    host.click(Host::find(first, "ok_button"));
    ASSERT_TRUE(Host::settle(first, false));
    EXPECT_EQ(host.chain.length(), 3);
    // After dismissal the report is no longer in the chain, so it is chained again.
    QObject* again = host.chain.open_error(QStringLiteral("Sync failed"), QStringLiteral("Build: N/A\nX: y"));
    EXPECT_NE(again, nullptr);
    EXPECT_EQ(host.chain.length(), 4);
}

TEST(PopupChain, OpenNextOnAnEmptyChainIsNoError) {
    // A chain with no host and no popups takes open_next without change.
    PopupChain chain;
    chain.open_next();
    EXPECT_EQ(chain.length(), 0);
    EXPECT_EQ(chain.current(), nullptr);
}

TEST(ErrorPopup, DetailsAreOnTheClipboardWhenShownAndInACopyableBox) {
    Host host;
    // Other text is placed on the clipboard first, so the check shows it was replaced.
    QGuiApplication::clipboard()->setText(QStringLiteral("something else"));
    const QString details = QStringLiteral("Build: N/A\nTraceback (most recent call last):\nX: y");
    // An empty message falls back to the default error message.
    QPointer<QObject> popup = host.chain.open_error({}, details);
    ASSERT_NE(popup, nullptr);
    // With an empty chain the popup opens at once, so its details are on the clipboard before its
    // opening transition ends.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), details);
    ASSERT_TRUE(Host::settle(popup, true));
    QQuickItem* box = Host::find(popup, "error_details");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->property("text").toString(), details);
    EXPECT_TRUE(box->property("readOnly").toBool());
    EXPECT_TRUE(box->property("selectByMouse").toBool());
    // Defaults: title, size, generic message, button.
    EXPECT_EQ(popup->property("title").toString(), QStringLiteral("An error occurred"));
    EXPECT_EQ(popup->property("width").toReal(), 600);
    EXPECT_EQ(popup->property("height").toReal(), 500);
    EXPECT_EQ(popup->property("message").toString(), Popups::default_error_message());
    QQuickItem* ok = Host::find(popup, "ok_button");
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->width(), 150);
    EXPECT_EQ(ok->height(), 40);
    // Not dismissed by a click outside: only "Ok" closes it.
    host.click_outside();
    QTest::qWait(200);
    EXPECT_TRUE(Host::opened(popup));
}

TEST(ErrorPopup, QueuedErrorsPutTheirDetailsOnTheClipboardInTurn) {
    Host host;
    QObject* first = host.chain.open_error(QStringLiteral("first"), QStringLiteral("details of the first"));
    QObject* second = host.chain.open_error(QStringLiteral("second"), QStringLiteral("details of the second"));
    // Watched weakly to see the dismissed popup deleted.
    QPointer<QObject> gone(first);
    ASSERT_TRUE(Host::settle(first, true));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("details of the first"))
        << "the popup on screen says its details were copied";
    host.click(Host::find(first, "ok_button"));
    ASSERT_TRUE(Host::settle(second, true));
    // The clipboard switches to the second popup's details only once it comes on screen.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("details of the second"));
    // The dismissed popup does not stay in memory for the rest of the run.
    EXPECT_TRUE(QTest::qWaitFor([&] { return gone.isNull(); }, 3000));
}

TEST(ErrorPopup, WithoutDetailsThereIsNoTextBox) {
    Host host;
    QPointer<QObject> popup = host.chain.open_error(QStringLiteral("Plain failure"));
    ASSERT_TRUE(Host::settle(popup, true));
    // Without details no error_details box exists, while the message label does.
    EXPECT_EQ(Host::find(popup, "error_details"), nullptr);
    EXPECT_NE(Host::find(popup, "error_message"), nullptr);
}

TEST(ErrorPopup, AutoDismissHasNoOkAndClosesOnAClickOutside) {
    Host host;
    // chain_open_new takes the popup's properties as name and value pairs.
    QPointer<QObject> popup = host.chain.chain_open_new(
        QStringLiteral("ErrorPopup"),
        {{QStringLiteral("message"), QStringLiteral("gone soon")},
         {QStringLiteral("auto_dismiss"), true}});
    ASSERT_TRUE(Host::settle(popup, true));
    // With auto_dismiss the OK button is hidden and a click outside closes the popup.
    EXPECT_FALSE(Host::find(popup, "ok_button")->isVisible());
    host.click_outside();
    EXPECT_TRUE(Host::settle(popup, false));
    EXPECT_EQ(host.chain.length(), 0);
}

TEST(MessagePopup, HiddenButtonAndKeepingHandlerCannotBeClosed) {
    Host host;
    int asked = 0;
    // An empty title falls back to "Message" and false hides the OK button; the handler returning
    // true keeps the popup open.
    QPointer<QObject> popup = host.chain.open_message(QStringLiteral("Arma 3 is running"), {}, false,
                                             [&] { ++asked; return true; }, true, true);
    ASSERT_TRUE(Host::settle(popup, true));
    EXPECT_EQ(popup->property("title").toString(), QStringLiteral("Message"));
    EXPECT_FALSE(Host::find(popup, "ok_button")->isVisible());
    host.click_outside();
    QTest::qWait(200);
    // The click outside asked the handler, which kept the popup open.
    EXPECT_GE(asked, 1);
    EXPECT_TRUE(Host::opened(popup));
    // Asked again, still open.
    QVariant closed;
    // dismiss returns false when the handler keeps the popup.
    QMetaObject::invokeMethod(popup, "dismiss", Q_RETURN_ARG(QVariant, closed));
    EXPECT_FALSE(closed.toBool());
    EXPECT_TRUE(Host::opened(popup));
    EXPECT_EQ(host.chain.length(), 1);
}

TEST(MessagePopup, OkClosesWhenTheHandlerAllowsIt) {
    Host host;
    bool keep = true;
    QPointer<QObject> popup = host.chain.open_message(QStringLiteral("[b]Done[/b]"),
                                             QStringLiteral("Info"), true, [&] { return keep; });
    ASSERT_TRUE(Host::settle(popup, true));
    EXPECT_EQ(popup->property("title").toString(), QStringLiteral("Info"));
    // The message markup is shown as rich text.
    EXPECT_EQ(Host::find(popup, "message_text")->property("text").toString(),
              QStringLiteral("<b>Done</b>"));
    QQuickItem* ok = Host::find(popup, "ok_button");
    // With the handler returning true, OK leaves the popup open; once it returns false, OK closes
    // it.
    host.click(ok);
    QTest::qWait(200);
    EXPECT_TRUE(Host::opened(popup));
    keep = false;
    host.click(ok);
    EXPECT_TRUE(Host::settle(popup, false));
}

TEST(PopupLinks, PressedLinkGoesToTheBrowserService) {
    Host host;
    QStringList opened_links;
    // Pressed links go to the opener set here, which records them; it is reset to empty
    // afterwards.
    set_link_opener([&](const QString& link) { opened_links << link; });
    QPointer<QObject> popup = host.chain.open_error(
        QStringLiteral("See [ref=https://bugs.example.invalid/new]the tracker[/ref]"));
    ASSERT_TRUE(Host::settle(popup, true));
    QQuickItem* label = Host::find(popup, "error_message");
    EXPECT_EQ(label->property("text").toString(),
              QStringLiteral("See <a href=\"https://bugs.example.invalid/new\">the tracker</a>"));
    // Emits linkActivated directly, as a click on the link would.
    QMetaObject::invokeMethod(label, "linkActivated",
                              Q_ARG(QString, QStringLiteral("https://bugs.example.invalid/new")));
    set_link_opener({});
    EXPECT_EQ(opened_links, QStringList{QStringLiteral("https://bugs.example.invalid/new")});
}

struct MarkupRow {
    const char* name;
    const char* markup;
    const char* rich;
};

// Only [b], [u], [color=hex] and [ref=...] become tags; other tags and stray closing tags stay
// literal, HTML is escaped, and tags still open are closed at the end.
TEST(Markup, TagsBecomeRichTextAndEverythingElseIsEscaped) {
    const MarkupRow rows[] = {
        {"plain", "no tags", "no tags"},
        {"html is text", "<b>not bold</b> & <script>", "&lt;b&gt;not bold&lt;/b&gt; &amp; &lt;script&gt;"},
        {"line break", "a\nb", "a<br>b"},
        {"bold and underline", "[b]B[/b][u]U[/u]", "<b>B</b><u>U</u>"},
        {"colour", "[color=3572b0]c[/color]", "<font color=\"#3572b0\">c</font>"},
        {"colour with alpha", "[color=#2FA7D4CC]c[/color]", "<font color=\"#2FA7D4\">c</font>"},
        {"link", "[ref=https://x.invalid/?a=1&b=\"2\"]go[/ref]",
         "<a href=\"https://x.invalid/?a=1&amp;b=&quot;2&quot;\">go</a>"},
        {"nested", "[color=3572b0][ref=T]t[/ref][/color]",
         "<font color=\"#3572b0\"><a href=\"T\">t</a></font>"},
        {"unknown tag literal", "[i]x[/i] [color=red]y[/color]", "[i]x[/i] [color=red]y[/color]"},
        {"stray closing literal", "a[/b]", "a[/b]"},
        {"unclosed closed at end", "[b]open", "<b>open</b>"},
        {"crossed tags", "[b]1[u]2[/b]3[/u]", "<b>1<u>2</u></b><u>3</u>"},
        {"unterminated bracket", "a [b", "a [b"},
        {"tag text escaped", "[b]<i>[/b]", "<b>&lt;i&gt;</b>"},
    };
    // A six-digit colour gains "#", and eight digits keep the first six: "#2FA7D4CC" becomes
    // "#2FA7D4".
    for (const auto& r : rows) {
        EXPECT_EQ(markup_to_rich_text(QString::fromUtf8(r.markup)).toStdString(), r.rich) << r.name;
    }
    // Known tags are dropped and their text kept, while the unknown [i] stays as written.
    EXPECT_EQ(markup_to_plain_text(QStringLiteral("[b]Hi[/b] [ref=x]there[/ref] [i]")),
              QStringLiteral("Hi there [i]"));
}

TEST(VResize, DecorationMeasuredOnceAfterTheFirstLayout) {
    VResizeLogic logic;
    // Returns -1 until the decoration height is known.
    EXPECT_EQ(logic.height_for(100), -1) << "unknown before measuring";
    test::UiLogCapture log;
    // measure takes the popup height and the content height; equal heights mean layout has not run
    // yet, so it logs and returns false.
    EXPECT_FALSE(logic.measure(300, 300)) << "equal heights: before the first layout";
    EXPECT_EQ(log.count("Vpopup: Decorations size unknown, rescheduling resizing process"), 1);
    // The decoration is the difference: 300 - 240 = 60.
    EXPECT_TRUE(logic.measure(300, 240));
    EXPECT_EQ(logic.decoration(), 60);
    // Once measured it is kept: 500 and 100 leave the decoration at 60.
    EXPECT_TRUE(logic.measure(500, 100)) << "measured once";
    EXPECT_EQ(logic.decoration(), 60);
    // The popup height for content of 100 is 100 + 60 = 160.
    EXPECT_EQ(logic.height_for(100), 160);
}

TEST(VResize, PopupHeightFollowsItsContent) {
    Host host;
    QQmlComponent component(&host.engine);
    component.setData(
        "import QtQuick\nimport \"file://" ZV_SOURCE_DIR "/common_resources/popups\"\n"
        "ChainedPopup { width: 300; title: 'T'\n"
        "  contentItem: Rectangle { objectName: 'content'; implicitHeight: 120; color: 'red' } }",
        QUrl(QStringLiteral("file:///vresize.qml")));
    // beginCreate lets the parent be set before completeCreate finishes building the popup.
    std::unique_ptr<QObject> popup(component.beginCreate(host.engine.rootContext()));
    ASSERT_TRUE(popup) << component.errorString().toStdString();
    popup->setProperty("parent", QVariant::fromValue(host.window->contentItem()));
    component.completeCreate();
    QMetaObject::invokeMethod(popup.get(), "open");
    ASSERT_TRUE(Host::settle(popup.get(), true));
    auto* content = Host::find(popup.get(), "content");
    ASSERT_NE(content, nullptr);
    // Waits for the content to reach its implicit height of 120 before taking the popup's height.
    EXPECT_TRUE(QTest::qWaitFor([&] { return content->height() == 120.0; }, 2000))
        << content->height();
    qreal before = popup->property("height").toReal();
    // Raising the content by 100 must raise the popup's height by the same 100.
    content->setProperty("implicitHeight", 220);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return popup->property("height").toReal() == before + 100; }, 2000))
        << popup->property("height").toReal() << " vs " << before + 100;
}

TEST(PopupHandler, FailureInTheLoopBecomesAnErrorPopupAndTheLoopGoesOn) {
    Host host;
    // The cast succeeds only because main builds a GuardedApplication.
    auto* app = qobject_cast<GuardedApplication*>(QCoreApplication::instance());
    ASSERT_NE(app, nullptr);
    // The second argument supplies the build id placed in the details' first line.
    PopupHandler handler(host.chain, [] { return std::optional<std::string>("c0ffee"); });
    app->set_failure_handler(
        [&](const std::exception_ptr& e) { return handler.handle_exception(e); });
    QObject thrower;
    // The exception thrown in this slot reaches the application's failure handler instead of
    // ending the event loop.
    QTimer::singleShot(0, &thrower, [] { throw std::runtime_error("slot failed"); });
    // Lets the zero-delay timer fire and the handler chain its popup.
    QTest::qWait(100);
    // The handler is cleared before handler goes out of scope.
    app->set_failure_handler({});
    QPointer<QObject> popup = host.chain.current();
    ASSERT_NE(popup, nullptr);
    QString details = popup->property("details").toString();
    // Details start with the build line and a traceback header and end with the exception's type
    // and message.
    EXPECT_TRUE(details.startsWith(QStringLiteral("Build: c0ffee\nTraceback (most recent call last):\n")))
        << details.toStdString();
    EXPECT_TRUE(details.endsWith(QStringLiteral("runtime_error: slot failed"))) << details.toStdString();
    EXPECT_EQ(popup->property("message").toString(), Popups::default_error_message());
    EXPECT_TRUE(Host::settle(popup, true));
}

}  // namespace
}  // namespace zv::view

int main(int argc, char** argv) {
    // Setting the offscreen platform before the application is built lets the windows open without
    // a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // A GuardedApplication is needed for the failure-handler test to find one.
    zv::view::GuardedApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
