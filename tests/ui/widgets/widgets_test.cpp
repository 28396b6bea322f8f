// The widgets and behaviours: hover inside scroll views, borders, the number
// input, drop-down defaults, the action button's states, the status image,
// the file chooser's loop, bubbles and frame sets.
#include <QGuiApplication>
#include <QPainter>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "support/ui_fixtures.h"
#include "support/ui_log_capture.h"
#include "view/behaviors/border_behavior.h"
#include "view/behaviors/hover_behavior.h"
#include "view/dropdown_box.h"
#include "view/dynamic_button.h"
#include "view/fake_enum.h"
#include "view/file_chooser.h"
#include "view/frame_image.h"
#include "view/hover_button_logic.h"
#include "view/status_image.h"
#include "view/widget_rules.h"

// Links the statically built QML plugin into this binary, so the scenes below can write `import
// Zorvane.Launcher` and find the types it registers.
Q_IMPORT_QML_PLUGIN(Zorvane_LauncherPlugin)

namespace zv::view {
namespace {

// A QML scene in a window of its own, with the shared widgets importable.
struct Scene {
    // Declared first so it is destroyed last, after everything it created.
    QQmlEngine engine;
    // Owns the created root once it is known to be a `Window`. It stays null when the QML fails or
    // its root is not a window, and tests check that with `ASSERT_TRUE(scene.window)`.
    std::unique_ptr<QQuickWindow> window;
    // Holds the created object only until it proves to be a window. After the `release` below it
    // is empty, so the object is never deleted twice.
    std::unique_ptr<QObject> root;

    // Compiles `qml` from memory. On any compile or create error it records a non-fatal gtest
    // failure with the engine's error text and returns with `window` null, so the caller's
    // assertion stops the test.
    explicit Scene(const QByteArray& qml) {
        // Makes the modules under common_resources, such as ZvWidgets, importable by the scene
        // text.
        engine.addImportPath(QStringLiteral(ZV_SOURCE_DIR "/common_resources"));
        QQmlComponent component(&engine);
        // The URL only gives the in-memory source a base location; no file is read from it.
        component.setData(qml, QUrl(QStringLiteral("file:///scene.qml")));
        // `create()` returns null when the component has errors, which the next branch turns into
        // the reported failure.
        root.reset(component.create());
        if (!root) {
            ADD_FAILURE() << component.errorString().toStdString();
            return;
        }
        // `qobject_cast` yields null for a root that is not a `QQuickWindow`. In that case `root`
        // keeps ownership and `window` stays null.
        window.reset(qobject_cast<QQuickWindow*>(root.get()));
        // Ownership moves to `window`; without the release both smart pointers would delete the
        // same object.
        if (window) {
            (void)root.release();
            // Showing the window and waiting for it to be exposed lays out the items, so the
            // synthetic mouse and key events below land on real geometry.
            window->show();
            (void)QTest::qWaitForWindowExposed(window.get());
        }
    }
    // Looks an item up by objectName below the window's content item and casts it to `T`. The
    // result is null if there is no such item or it is not a `T`. Callers must first make sure
    // `window` is set.
    template <typename T = QQuickItem>
    T* find(const char* name) const {
        return qobject_cast<T*>(test::find_item(window->contentItem(), QString::fromLatin1(name)));
    }
};

// Each row gives a point `p` on one axis, the content and view lengths, and the scrolled fraction.
// The rows fit a shown band that starts at fraction × (content − view). For content 300 and view
// 100 at 0.5, the band is 100..200, so 150 is visible and 99 is not. At 1.0 the band is 200..300.
// Content 100 inside a view of 200 cannot scroll, so even `p` 500 counts as visible.
TEST(HoverRule, AxisVisibilityFollowsTheShownPartOfTheContent) {
    struct Row {
        const char* what;
        double p, content, view, fraction;
        bool visible;
    };
    const Row rows[] = {
        {"content not longer than view: no limit", 500, 100, 200, 0.0, true},
        {"top of the content shown", 50, 300, 100, 0.0, true},
        {"below the shown part", 150, 300, 100, 0.0, false},
        {"scrolled to the end, start hidden", 50, 300, 100, 1.0, false},
        {"scrolled to the end, end shown", 250, 300, 100, 1.0, true},
        {"half way: lower edge of shown part", 150, 300, 100, 0.5, true},
        {"half way: just above shown part", 99, 300, 100, 0.5, false},
    };
    for (const Row& r : rows) {
        // The row's description is streamed into the message, so a failure names the row that
        // broke.
        EXPECT_EQ(visible_on_axis(r.p, r.content, r.view, r.fraction), r.visible) << r.what;
    }
}

// The Flickable has no `clip`, and Qt's default is no clipping, so rows outside the view are still
// drawn. Hover must therefore follow the shown part of the list, not only each row's own
// rectangle.
TEST(HoverRule, ButtonScrolledOutOfViewIsNotHovered) {
    Scene scene(R"(
import QtQuick
import Zorvane.Launcher
Window {
    width: 300; height: 400
    Flickable {
        objectName: "list"
        y: 100; width: 200; height: 100
        contentWidth: 200; contentHeight: 300
        Column {
            Repeater {
                model: 6
                Rectangle {
                    objectName: "row" + index
                    width: 200; height: 50
                    property alias hovered: hb.mouse_hover
                    HoverBehavior { id: hb }
                }
            }
        }
    }
})");
    // Stops the test if the scene did not compile. Every later `find` needs the window.
    ASSERT_TRUE(scene.window);
    // Reads the `mouse_hover` state of each row's HoverBehavior through the `hovered` alias
    // declared in the scene.
    auto hovered = [&](const char* row) { return scene.find(row)->property("hovered").toBool(); };

    // Row 2 lies at content y 100..150: below the view, drawn at window y 200..250.
    QTest::mouseMove(scene.window.get(), QPoint(50, 220));
    EXPECT_FALSE(hovered("row2"));
    // The view starts at window y 100, so window y 120 is content y 20, which falls inside row 0
    // (content 0..50).
    QTest::mouseMove(scene.window.get(), QPoint(50, 120));
    EXPECT_TRUE(hovered("row0"));
    // Row 2 must also drop its hover now that the pointer has left its drawn area.
    EXPECT_FALSE(hovered("row2"));

    // Scrolled by 100: row 2 is now what the view shows at window y 100..150.
    scene.find("list")->setProperty("contentY", 100);
    // With contentY 100, window y 121 maps to content y 121, which is inside row 2 (content
    // 100..150).
    QTest::mouseMove(scene.window.get(), QPoint(50, 121));
    EXPECT_TRUE(hovered("row2"));
    EXPECT_FALSE(hovered("row0"));
    // Row 0 drawn above the view (window y 0..50) is scrolled out of view.
    QTest::mouseMove(scene.window.get(), QPoint(50, 20));
    // Row 0 is under the pointer geometrically, but it lies above the view band (window y
    // 100..200), so it must not report hover.
    EXPECT_FALSE(hovered("row0"));
}

// The origin is inset by the line width: 10 + 2 = 12. The far edges are inset by the same amount:
// 12 + 100 − 4 = 108 and 12 + 50 − 4 = 58. The four lines run from the top-left corner down the
// left side, along the bottom to the right, up the right side, and back along the top.
TEST(Border, GeometryOfADottedBorder) {
    const auto lines = border_lines(border_origin(QPointF(10, 10), 2), QSizeF(100, 50), 2);
    EXPECT_EQ(lines[0], QLineF(12, 12, 12, 58));
    EXPECT_EQ(lines[1], QLineF(12, 58, 108, 58));
    EXPECT_EQ(lines[2], QLineF(108, 58, 108, 12));
    EXPECT_EQ(lines[3], QLineF(108, 12, 12, 12));

    struct Row {
        const char* style;
        double length, offset;
    };
    // The expected dash pattern for each style name: dashed is 10 long with offset 5, dotted is 1
    // and 1, and solid is 1 with no offset.
    for (const Row& r : {Row{"dashed", 10, 5}, Row{"dotted", 1, 1}, Row{"solid", 1, 0}}) {
        const DashPattern d = dash_for_style(QString::fromLatin1(r.style));
        EXPECT_EQ(d.length, r.length) << r.style;
        EXPECT_EQ(d.offset, r.offset) << r.style;
    }
}

// Checks that the border's origin and lines are recomputed from the widget's position when the
// widget moves. The test reads them straight after the move, with no event loop turn in between.
TEST(Border, FollowsItsWidget) {
    Scene scene(R"(
import QtQuick
import Zorvane.Launcher
Window {
    width: 300; height: 300
    Rectangle {
        objectName: "widget"
        x: 10; y: 10; width: 100; height: 50
        BorderBehavior { objectName: "border"; line_width: 2; style: "dotted" }
    }
})");
    ASSERT_TRUE(scene.window);
    auto* border = scene.find<BorderBehavior>("border");
    ASSERT_TRUE(border);
    // The same geometry as the plain computation above: widget at (10, 10), size 100×50, line
    // width 2.
    EXPECT_EQ(border->lines()[0], QLineF(12, 12, 12, 58));
    scene.find("widget")->setPosition(QPointF(30, 40));
    // The new origin is the widget position plus the line width: (30 + 2, 40 + 2).
    EXPECT_EQ(border->origin(), QPointF(32, 42));
    // The left line now ends at 42 + 50 − 2·2 = 88.
    EXPECT_EQ(border->lines()[0], QLineF(32, 42, 32, 88));
}

// Each row gives the text before and after one edit, and what the filter keeps. An inserted piece
// is kept whole when it starts with a digit, as with "4 apples". Otherwise the insertion is
// dropped while any deletion stays. For example, replacing the selected "23" in "1234" with "x"
// keeps "14".
TEST(NumberInput, InsertedPiecesAreTakenWholeWhenTheyStartWithADigit) {
    struct Row {
        const char* what;
        const char* before;
        const char* after;
        const char* kept;
    };
    const Row rows[] = {
        {"typed letter", "12", "12a", "12"},
        {"typed digit", "12", "123", "123"},
        {"pasted digits", "1", "1456", "1456"},
        {"pasted text starting with a digit", "", "4 apples", "4 apples"},
        {"pasted text starting with a letter", "7", "7x99", "7"},
        {"letter typed in the middle", "1234", "12a34", "1234"},
        {"deletion", "1234", "124", "124"},
        {"selection replaced by a letter", "1234", "1x4", "14"},
    };
    for (const Row& r : rows) {
        // Both texts are compared as a pair, so the filter can locate the inserted piece between
        // them.
        EXPECT_EQ(number_filter_edit(QString::fromUtf8(r.before), QString::fromUtf8(r.after)),
                  QString::fromUtf8(r.kept))
            << r.what;
    }
}

// Empty text converts to 0 without a warning. Text that does not convert also gives 0, and it logs
// exactly one warning.
TEST(NumberInput, ValueOfTheText) {
    // The capture only sees messages logged after it is constructed.
    test::UiLogCapture log;
    EXPECT_EQ(number_input_value(QString()), 0);
    EXPECT_EQ(number_input_value(QStringLiteral("4096")), 4096);
    // Neither the empty text nor "4096" may have logged the conversion warning.
    EXPECT_EQ(log.count("NumberImput: Could not convert text input. Returning 0"), 0);
    EXPECT_EQ(number_input_value(QStringLiteral("4 apples")), 0);
    EXPECT_EQ(log.count_at(spdlog::level::warn,
                           "NumberImput: Could not convert text input. Returning 0"),
              1);
}

// Types through the real widget, so the filter is exercised on key events rather than on text
// pairs.
TEST(NumberInput, TypingIntoTheWidget) {
    Scene scene(R"(
import QtQuick
import ZvWidgets
Window {
    width: 200; height: 60
    NumberInput { objectName: "input"; width: 150; focus: true }
})");
    ASSERT_TRUE(scene.window);
    QQuickItem* input = scene.find("input");
    // Key clicks go to the item with active focus, so focus is forced onto the input before
    // typing.
    input->forceActiveFocus();
    for (char c : {'1', 'a', '2'}) {
        QTest::keyClick(scene.window.get(), c);
    }
    // The typed 'a' is refused and the digits either side of it are kept.
    EXPECT_EQ(input->property("text").toString(), QStringLiteral("12"));
    QVariant value;
    // `get_value` is reached through the meta-object, as a QML caller would reach it. Its result
    // comes back in a QVariant.
    QMetaObject::invokeMethod(input, "get_value", Q_RETURN_ARG(QVariant, value));
    EXPECT_EQ(value.toLongLong(), 12);
}

// Covers the text shown by the drop-down. With no values it shows nothing, and without a default
// it shows the first value. Once a default is set, that default is shown even after the value list
// changes to one that does not contain it. An explicit choice overrides the default and closes the
// list.
TEST(Dropdown, DefaultsOfTheShownText) {
    DropdownState empty{QStringList{}};
    EXPECT_EQ(empty.text(), QString());

    DropdownState box{QStringList{QStringLiteral("never"), QStringLiteral("always")}};
    EXPECT_EQ(box.text(), QStringLiteral("never"));
    box.set_default_value(QStringLiteral("always"));
    EXPECT_EQ(box.text(), QStringLiteral("always"));
    // With a default, new values keep the default on show.
    box.set_values({QStringLiteral("a"), QStringLiteral("b")});
    EXPECT_EQ(box.text(), QStringLiteral("always"));

    box.open_list();
    EXPECT_TRUE(box.is_open());
    // Chooses by index: index 1 of {"a", "b"} is "b".
    box.choose(1);
    EXPECT_EQ(box.text(), QStringLiteral("b"));
    EXPECT_FALSE(box.is_open());

    // The channels are compared one by one, with a tolerance on alpha, because alphaF comes back
    // from QColor's integer storage.
    const QColor sel = box.selection_color();
    EXPECT_EQ(sel.red(), 0x2F);
    EXPECT_EQ(sel.green(), 0xA7);
    EXPECT_EQ(sel.blue(), 0xD4);
    EXPECT_NEAR(sel.alphaF(), 0.8, 0.01);
}

// The QML widget without a default must show the first entry of its `values` list.
TEST(Dropdown, WidgetShowsTheFirstValue) {
    Scene scene(R"(
import QtQuick
import ZvWidgets
Window {
    width: 300; height: 100
    DropdownBox { objectName: "box"; width: 200; values: ["while_not_playing", "never"] }
})");
    ASSERT_TRUE(scene.window);
    EXPECT_EQ(scene.find("box")->property("text").toString(), QStringLiteral("while_not_playing"));
}

// Only states given through `bind_state` have a text and a callback. Switching to an unbound state
// shows "<no text>", clears the state to no value with number −1, and logs the attempt. A release
// in that state calls nothing and logs one info line.
TEST(DynamicButtonTest, UnboundStateShowsNoTextAndAClickDoesNothing) {
    test::UiLogCapture log;
    DynamicButton button;
    int installs = 0;
    button.bind_state(DynamicButtonStates::install, QStringLiteral("INSTALL"),
                      [&](DynamicButton&) { ++installs; });
    button.set_button_state(DynamicButtonStates::install);
    EXPECT_EQ(button.text(), QStringLiteral("INSTALL"));
    button.release();
    // The release runs the bound callback exactly once.
    EXPECT_EQ(installs, 1);

    button.set_button_state(DynamicButtonStates::play);
    EXPECT_EQ(button.text(), QStringLiteral("<no text>"));
    EXPECT_FALSE(button.get_button_state().has_value());
    EXPECT_EQ(button.button_state_number(), -1);
    EXPECT_TRUE(log.contains("DynamicButton: Trying to set state play but such state does not exist!"));

    button.release();
    // The install callback must not run again once the state has been cleared.
    EXPECT_EQ(installs, 1);
    EXPECT_EQ(log.count_at(spdlog::level::info,
                           "DynamicButton: Button clicked but no callback was set for state None"),
              1);
}

// An `Enum` built from a list numbers its names from 0 in list order. The checks pin that order to
// `DynamicButtonStates`. Named entries add explicit values beside the list, `name_of` looks a
// value back up, and an unknown name throws `std::out_of_range`.
TEST(DynamicButtonTest, StatesAreAnEnumInTheirOrder) {
    const Enum states({"play", "checking", "install", "self_upgrade"});
    EXPECT_EQ(states["play"], static_cast<int>(DynamicButtonStates::play));
    EXPECT_EQ(states["checking"], static_cast<int>(DynamicButtonStates::checking));
    EXPECT_EQ(states["install"], static_cast<int>(DynamicButtonStates::install));
    EXPECT_EQ(states["self_upgrade"], static_cast<int>(DynamicButtonStates::self_upgrade));
    const Enum with_named({"a", "b"}, {{"ten", 10}});
    // "b" is 1 because "a" takes 0. The named "ten" does not shift the list numbering.
    EXPECT_EQ(with_named["b"], 1);
    EXPECT_EQ(with_named["ten"], 10);
    EXPECT_EQ(with_named.name_of(10), std::optional<std::string>("ten"));
    EXPECT_THROW(with_named["c"], std::out_of_range);
}

// While disabled, the button keeps its normal colours and plays no sound, even though hover is
// recorded. Enabling it while the pointer is over it switches to the hover colours and plays the
// sound once. `force_hover` gives the hover look with no sound.
TEST(HoverButtonTest, DisabledKeepsItsLookAndEnablingWhileHoveredShowsHover) {
    HoverButtonLogic button;
    const QColor hover_bg(Qt::red);
    const QColor normal_bg(Qt::blue);
    button.setProperty("bgcolor_hover", hover_bg);
    button.setProperty("bgcolor_normal", normal_bg);
    button.setProperty("color_hover", QColor(Qt::yellow));
    int sounds = 0;
    QObject::connect(&button, &HoverButtonLogic::hover_sound, [&] { ++sounds; });

    button.disable();
    // Hover set while disabled is remembered; `enable()` below acts on it.
    button.set_mouse_hover(true);
    EXPECT_EQ(button.background_color(), normal_bg);
    EXPECT_EQ(sounds, 0);

    button.enable();
    // The hover background appears at enable time, without a new hover event.
    EXPECT_EQ(button.background_color(), hover_bg);
    EXPECT_EQ(button.text_color(), QColor(Qt::yellow));
    EXPECT_EQ(sounds, 1);

    button.set_mouse_hover(false);
    EXPECT_EQ(button.background_color(), normal_bg);
    // force_hover marks a row as selected without a sound.
    button.set_force_hover(true);
    EXPECT_EQ(button.background_color(), hover_bg);
    EXPECT_EQ(sounds, 1);
}

// `set_text` puts the prefix in front unless the text already starts with it, so "> Steam" is not
// doubled.
TEST(HoverButtonTest, TextPrefixIsPutInFront) {
    HoverButtonLogic button;
    button.set_text_prefix(QStringLiteral("> "));
    button.set_text(QStringLiteral("Arma"));
    EXPECT_EQ(button.text(), QStringLiteral("> Arma"));
    button.set_text(QStringLiteral("> Steam"));
    EXPECT_EQ(button.text(), QStringLiteral("> Steam"));
}

// The drawn button: a press and release on it gives `released` and
// `clicked`; leaving it before the release, or a disabled logic, gives
// neither; Space does the same as a click once it has the focus.
TEST(HoverButtonTest, ClicksOnlyWhenReleasedOverItWhileEnabled) {
    // Each row gives where the press and the release happen and the clicks expected. The button
    // covers window x 10..110 and y 10..50.
    struct Row {
        const char* what;
        bool disabled;
        QPoint press, release;
        int clicks;
    };
    const Row rows[] = {
        {"press and release on it", false, {30, 30}, {40, 35}, 1},
        {"released after leaving it", false, {30, 30}, {200, 150}, 0},
        {"pressed beside it", false, {200, 150}, {30, 30}, 0},
        {"disabled", true, {30, 30}, {30, 30}, 0},
    };
    for (const Row& r : rows) {
        // A fresh scene for each row, so the counters and the pressed state start from zero.
        Scene scene(R"(
import QtQuick
import QtQuick.Window
import ZvWidgets
Window {
    width: 300; height: 200
    HoverButton {
        objectName: "button"
        x: 10; y: 10; width: 100; height: 40
        logic.text: "GO"
        property int releases: 0
        property int clicks: 0
        onReleased: releases++
        onClicked: clicks++
    }
})");
        ASSERT_TRUE(scene.window) << r.what;
        QQuickItem* button = scene.find("button");
        ASSERT_NE(button, nullptr);
        // `logic.text` set in QML must show through the button's own `text` property.
        EXPECT_EQ(button->property("text").toString(), QStringLiteral("GO"));
        if (r.disabled) {
            auto* logic = button->property("logic").value<HoverButtonLogic*>();
            ASSERT_NE(logic, nullptr);
            // Disabling the logic must disable the QML item as well, which the next line checks.
            logic->disable();
            EXPECT_FALSE(button->isEnabled()) << r.what;
        }
        QTest::mousePress(scene.window.get(), Qt::LeftButton, {}, r.press);
        // `pressed` is true only when the button is enabled and the press lands inside its
        // rectangle.
        EXPECT_EQ(button->property("pressed").toBool(), !r.disabled && QRect(10, 10, 100, 40).contains(r.press)) << r.what;
        // The pointer moves before the release, so the button sees it leave in the rows that
        // release elsewhere.
        QTest::mouseMove(scene.window.get(), r.release);
        QTest::mouseRelease(scene.window.get(), Qt::LeftButton, {}, r.release);
        EXPECT_EQ(button->property("clicks").toInt(), r.clicks) << r.what;
        // `released` must fire exactly when `clicked` does. A release off the button gives
        // neither.
        EXPECT_EQ(button->property("releases").toInt(), r.clicks) << r.what;
        EXPECT_FALSE(button->property("pressed").toBool()) << r.what;
    }

    // A separate scene with `focus: true`, so the key event goes to the button.
    Scene scene(R"(
import QtQuick
import QtQuick.Window
import ZvWidgets
Window {
    width: 300; height: 200
    HoverButton { objectName: "button"; width: 100; height: 40; focus: true; property int clicks: 0; onClicked: clicks++ }
})");
    ASSERT_TRUE(scene.window);
    // Space must count as one click once the button has focus.
    QTest::keyClick(scene.window.get(), Qt::Key_Space);
    EXPECT_EQ(scene.find("button")->property("clicks").toInt(), 1);
}

// The scroll bar shows only while its view can scroll, follows the view,
// and dragging its handle to the end scrolls the view to the end.
TEST(ThemedScrollBarTest, ShowsWhileTheViewScrollsAndItsHandleScrollsIt) {
    // A scroll bar attached to a Flickable 100 high with content 400.
    Scene scene(R"(
import QtQuick
import QtQuick.Window
import ZvWidgets
Window {
    width: 300; height: 200
    Flickable {
        id: view
        objectName: "view"
        width: 200; height: 100
        contentWidth: 200; contentHeight: 400
        boundsBehavior: Flickable.StopAtBounds
    }
    ThemedScrollBar { objectName: "bar"; flickable: view; x: 194; height: 100 }
})");
    ASSERT_TRUE(scene.window);
    QQuickItem* view = scene.find("view");
    QQuickItem* bar = scene.find("bar");
    ASSERT_NE(view, nullptr);
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->isVisible());
    // The handle's size is view ÷ content = 100 ÷ 400 = 0.25.
    EXPECT_DOUBLE_EQ(bar->property("size").toReal(), 0.25);
    view->setProperty("contentY", 150);
    // The position is contentY ÷ contentHeight = 150 ÷ 400 = 0.375.
    EXPECT_DOUBLE_EQ(bar->property("position").toReal(), 0.375);

    // The handle spans a quarter of the track (98 px): at y 1 + 0.5 * 73.5.
    view->setProperty("contentY", 0);
    // The bar starts at window x 194, so x 197 with contentY 0 presses on the handle at the top of
    // the track.
    QTest::mousePress(scene.window.get(), Qt::LeftButton, {}, QPoint(197, 10));
    EXPECT_TRUE(bar->property("pressed").toBool());
    QTest::mouseMove(scene.window.get(), QPoint(197, 60));
    // The drag overshoots the track. With StopAtBounds the view stops at content − view = 400 −
    // 100 = 300.
    QTest::mouseMove(scene.window.get(), QPoint(197, 190));
    QTest::mouseRelease(scene.window.get(), Qt::LeftButton, {}, QPoint(197, 190));
    EXPECT_DOUBLE_EQ(view->property("contentY").toReal(), 300.0);

    // Content of 80 fits inside the 100-high view, so there is nothing to scroll and the bar
    // hides.
    view->setProperty("contentHeight", 80);
    EXPECT_FALSE(bar->isVisible()) << "nothing to scroll";
}

// The source map names each image. The "default" entry is loaded and shown from the start. A plain
// `hide()` leaves the "attention" image showing, and only `hide(true)` hides it. Asking for a key
// that is not in the map keeps the previous image and logs the key.
TEST(StatusImageTest, AttentionStaysUnlessHiddenOnError) {
    test::UiLogCapture log;
    StatusImage image;
    image.set_source_map({{QStringLiteral("default"), QStringLiteral("loader.zip")},
                          {QStringLiteral("attention"), QStringLiteral("achtung40x38.png")}});
    EXPECT_EQ(image.loaded_image_name(), QStringLiteral("default"));
    EXPECT_TRUE(image.image_shown());

    image.set_image(QStringLiteral("attention"));
    image.hide();
    EXPECT_FALSE(image.hidden());
    EXPECT_TRUE(image.image_shown());
    image.hide(true);
    EXPECT_TRUE(image.hidden());
    EXPECT_FALSE(image.image_shown());
    image.show();
    EXPECT_TRUE(image.image_shown());

    image.set_image(QStringLiteral("default"));
    // For any image other than attention, a plain `hide()` is enough.
    image.hide();
    EXPECT_TRUE(image.hidden());

    image.set_image(QStringLiteral("missing"));
    EXPECT_EQ(image.loaded_image_name(), QStringLiteral("default"));
    EXPECT_TRUE(log.contains("StatusImage: your key \"missing\" is not in source_map"));
}

TEST(FileChooserTest, RefusalShowsTheDialogAgainAndCancelCallsOnCanceled) {
    test::UiLogCapture log;
    std::vector<QString> offered;
    int canceled = 0;
    // QPointer turns null if the chooser is destroyed, so the later checks cannot touch a dangling
    // object.
    QPointer<FileChooser> chooser = FileChooser::open(
        QStringLiteral("/tmp"), QStringLiteral("Pick the mods directory"),
        [&](const QString& path) -> std::optional<QString> {
            offered.push_back(path);
            return QStringLiteral("This directory is not writable");
        },
        [&] { ++canceled; });
    ASSERT_TRUE(chooser);
    EXPECT_EQ(FileChooserHub::instance()->current(), chooser.data());
    EXPECT_TRUE(chooser->dialog_shown());

    // The accepted value arrives as a file URL, and the callback receives its local path,
    // "/srv/mods".
    chooser->dialog_accepted(QStringLiteral("file:///srv/mods"));
    ASSERT_EQ(offered.size(), 1u);
    EXPECT_EQ(offered[0], QStringLiteral("/srv/mods"));
    EXPECT_EQ(chooser->refusal(), QStringLiteral("This directory is not writable"));
    EXPECT_FALSE(chooser->dialog_shown());
    // After a refusal the dialog hides but the chooser stays open, waiting for the refusal to be
    // closed.
    EXPECT_TRUE(chooser->is_open());
    EXPECT_TRUE(log.contains("FileChooser: User selected /srv/mods"));

    // Closing the refusal shows the dialog again for another choice.
    chooser->refusal_closed();
    EXPECT_TRUE(chooser->dialog_shown());
    chooser->dialog_canceled();
    // Cancel calls `on_canceled` exactly once, closes the chooser and clears the hub's current
    // chooser.
    EXPECT_EQ(canceled, 1);
    EXPECT_FALSE(chooser->is_open());
    EXPECT_EQ(FileChooserHub::instance()->current(), nullptr);
    EXPECT_TRUE(log.contains("FileChooser: User canceled the prompt"));
}

// The view creates no dialogs until a chooser opens. When one opens, the folder dialog and the
// modal appear with that chooser's title and start folder. Cancelling hides the modal.
TEST(FileChooserTest, ViewLoadsItsDialogsWithTheFirstChooserAndOpensTheFolderDialog) {
    Scene scene(R"(
import QtQuick
import QtQuick.Window
import ZvWidgets
Window { width: 300; height: 200; FileChooserView {} }
)");
    ASSERT_TRUE(scene.window);
    auto* dialogs = scene.find("file_chooser_dialogs");
    ASSERT_NE(dialogs, nullptr);
    EXPECT_FALSE(dialogs->property("active").toBool()) << "no dialogs before a chooser opens";
    EXPECT_EQ(scene.window->findChild<QObject*>(QStringLiteral("file_chooser_modal")), nullptr);
    EXPECT_EQ(scene.window->findChild<QObject*>(QStringLiteral("folder_dialog")), nullptr);

    // '#' and '%' are part of the folder's name, not of an address.
    test::Sandbox box;
    // A start folder whose name holds '#' and '%'. These characters would be read as URL syntax if
    // the path were turned into a URL as plain text.
    const QString start = QString::fromStdString((box / "zv #1 100% mods").string());
    std::filesystem::create_directories(start.toStdString());
    QPointer<FileChooser> chooser = FileChooser::open(
        start, QStringLiteral("Pick the mods directory"),
        [](const QString&) -> std::optional<QString> { return std::nullopt; }, [] {});
    ASSERT_TRUE(chooser);
    // The folder URL must convert back to exactly the same local path.
    EXPECT_EQ(chooser->folder_url().toLocalFile(), start);
    EXPECT_TRUE(dialogs->property("active").toBool());
    QObject* folder_dialog = nullptr;
    // Polled, because the dialog object and its visibility appear only after events have been
    // processed.
    EXPECT_TRUE(test::spin_until([&] {
        folder_dialog = scene.window->findChild<QObject*>(QStringLiteral("folder_dialog"));
        return folder_dialog != nullptr && folder_dialog->property("visible").toBool();
    }));
    ASSERT_NE(folder_dialog, nullptr);
    EXPECT_EQ(folder_dialog->property("title").toString(), QStringLiteral("Pick the mods directory"));
    EXPECT_EQ(folder_dialog->property("currentFolder").toUrl().toLocalFile(), start);
    QObject* modal = scene.window->findChild<QObject*>(QStringLiteral("file_chooser_modal"));
    ASSERT_NE(modal, nullptr) << "the modal view comes with the dialogs";
    EXPECT_TRUE(modal->property("visible").toBool());
    chooser->dialog_canceled();
    EXPECT_EQ(FileChooserHub::instance()->current(), nullptr);
    // Cancelling must hide the modal again.
    EXPECT_FALSE(modal->property("visible").toBool());
}

TEST(FileChooserTest, MissingDialogsEndTheChooserInsteadOfHoldingTheWindow) {
    // The widgets as shipped, but with the dialogs' file renamed away.
    test::Sandbox box;
    // A full copy of the shipped module, in which only the dialogs' file is then renamed.
    std::filesystem::copy(ZV_SOURCE_DIR "/common_resources/ZvWidgets", box / "ZvWidgets");
    std::filesystem::rename(box / "ZvWidgets/FileChooserDialogs.qml", box / "ZvWidgets/FileChooserDialogs.qml.old");
    QQmlEngine engine;
    // The import path points at the copy, so `import ZvWidgets` loads the module with the dialogs'
    // file gone.
    engine.addImportPath(QString::fromStdString(box.path().string()));
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport QtQuick.Window\nimport ZvWidgets\n"
                      "Window { width: 300; height: 200; visible: true; FileChooserView {} }",
                      QUrl(QStringLiteral("file:///scene.qml")));
    std::unique_ptr<QObject> window(component.create());
    ASSERT_NE(window, nullptr) << component.errorString().toStdString();
    // Log counting starts only here, so messages from building the window are not counted.
    test::UiLogCapture log;
    int canceled = 0;
    // Two rounds show that every chooser ends on its own, rather than only the first.
    for (int round = 1; round <= 2; ++round) {
        QPointer<FileChooser> chooser = FileChooser::open(
            QStringLiteral("/tmp"), QString(), [](const QString&) -> std::optional<QString> { return std::nullopt; },
            [&] { ++canceled; });
        // Without the dialogs, each opened chooser must end by itself. Its cancel callback runs
        // once and one error is logged, so the counts grow by one each round.
        ASSERT_TRUE(test::spin_until([&] { return FileChooserHub::instance()->current() == nullptr; }));
        EXPECT_EQ(canceled, round);
        EXPECT_EQ(log.count_at(spdlog::level::err, "FileChooser: The dialogs could not be shown"), round);
    }
}

TEST(FileChooserTest, AcceptedChoiceClosesIt) {
    QString chosen;
    QPointer<FileChooser> chooser = FileChooser::open(
        QStringLiteral("/tmp"), QString(),
        [&](const QString& path) -> std::optional<QString> {
            chosen = path;
            return std::nullopt;
        },
        {}, false, {{QStringLiteral("Mission"), QStringLiteral("*.pbo")}});
    // Each filter pair becomes "name (pattern)".
    EXPECT_EQ(chooser->name_filters(), QStringList{QStringLiteral("Mission (*.pbo)")});
    // A plain path, not a file URL, reaches the callback unchanged.
    chooser->dialog_accepted(QStringLiteral("/home/p/m.pbo"));
    EXPECT_EQ(chosen, QStringLiteral("/home/p/m.pbo"));
    EXPECT_FALSE(chooser->is_open());
}

TEST(Bubble, TextIsStrippedAndPlacedByArrow) {
    WidgetRules rules;
    // Leading and trailing newlines and spaces are stripped from the bubble text.
    EXPECT_EQ(rules.bubble_text(QStringLiteral("\n\n  Seeding helps others  \n")),
              QStringLiteral("Seeding helps others"));
    // For a 100×40 widget and 60×20 text, the bubble is 90×50, centred at x (100 − 90) ÷ 2 = 5.
    // "top_mid" places it below the widget at y 40; "bottom_mid" places it above at −50, its own
    // height.
    const QRectF below = bubble_rect(QSizeF(100, 40), QSizeF(60, 20), QStringLiteral("top_mid"));
    EXPECT_EQ(below, QRectF(5, 40, 90, 50));
    const QRectF above = bubble_rect(QSizeF(100, 40), QSizeF(60, 20), QStringLiteral("bottom_mid"));
    EXPECT_EQ(above, QRectF(5, -50, 90, 50));
}

// `[b]…[/b]` becomes real bold markup. Every other character that means something in HTML (`<`,
// `>`, `&`) is escaped, so it shows as written. The label is set to rich text so the bold tag
// takes effect.
TEST(Bubble, ShowsMarkupAndKeepsEverythingElseAsWritten) {
    Scene scene(R"(
import QtQuick
import QtQuick.Window
import ZvWidgets
Window {
    width: 300; height: 200
    Item {
        x: 100; y: 20; width: 100; height: 40
        BubbleBehavior { hovered: true; bubble_text: "\n [b]Seeding[/b] <i>@cup & co</i>\n" }
    }
}
)");
    ASSERT_TRUE(scene.window);
    // "bubble" and "bubble_text" are object names from inside BubbleBehavior, reached through the
    // scene's tree search.
    auto* bubble = scene.find("bubble");
    auto* label = scene.find("bubble_text");
    ASSERT_TRUE(bubble && label);
    EXPECT_TRUE(bubble->isVisible());
    EXPECT_EQ(label->property("text").toString(),
              QStringLiteral("<b>Seeding</b> &lt;i&gt;@cup &amp; co&lt;/i&gt;"));
    EXPECT_EQ(label->property("textFormat").toInt(), static_cast<int>(Qt::RichText));
}

// The loader archive gives 18 frames of 64×64, and the item's implicit size follows the frame
// size. After at least three frames have passed, a paint must match the decoded frame at the
// current index, not the first one.
TEST(FrameImageTest, LaterFramesOfASetAreDrawnWhenTheirTurnComes) {
    QQuickWindow window;
    FrameImage item;
    item.setParentItem(window.contentItem());
    item.setSize(QSizeF(64, 64));
    // A tiny delay, so several frames pass well within the spin's timeout.
    item.set_anim_delay(0.001);
    item.set_source(QUrl::fromLocalFile(QStringLiteral(ZV_SOURCE_DIR "/resources/Zorvane/images/loader.zip")).toString());
    EXPECT_EQ(item.frame_count(), 18);
    EXPECT_EQ(QSizeF(item.implicitWidth(), item.implicitHeight()), QSizeF(64, 64));
    ASSERT_TRUE(test::spin_until([&] { return item.current_frame() >= 3; }));
    const auto frames = read_zip_frames(QStringLiteral(ZV_SOURCE_DIR "/resources/Zorvane/images/loader.zip"));
    // No events are processed between reading the index and painting, so the frame cannot advance
    // in between.
    const int shown = item.current_frame();
    QImage canvas(64, 64, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    item.paint(&painter);
    painter.end();
    EXPECT_EQ(canvas, frames.at(shown).convertToFormat(QImage::Format_ARGB32_Premultiplied))
        << "frame " << shown << " drawn as decoded from the archive";
}

// The frame set plays only while it is in a window and it and all its ancestors are visible.
// Removing it from the window stops it, and a single-picture source never plays.
TEST(FrameImageTest, PlaysOnlyWhileVisibleInAWindow) {
    const QString loader =
        QUrl::fromLocalFile(QStringLiteral(ZV_SOURCE_DIR "/resources/Zorvane/images/loader.zip")).toString();
    FrameImage item;
    item.set_source(loader);
    EXPECT_FALSE(item.playing()) << "not in a window";
    QQuickWindow window;
    item.setParentItem(window.contentItem());
    EXPECT_TRUE(item.playing());
    item.setVisible(false);
    EXPECT_FALSE(item.playing());
    const int frame = item.current_frame();
    // Events are processed for 200 ms, and a hidden item must not advance its frame during that
    // time.
    test::spin_for(std::chrono::milliseconds(200));
    EXPECT_EQ(item.current_frame(), frame) << "a hidden frame set does not move on";
    // Hidden through its parent as well.
    item.setVisible(true);
    EXPECT_TRUE(item.playing());
    // Hiding the window's content item hides the frame set through its parent, which must also
    // stop it.
    window.contentItem()->setVisible(false);
    EXPECT_FALSE(item.playing());
    window.contentItem()->setVisible(true);
    EXPECT_TRUE(item.playing());
    item.setParentItem(nullptr);
    EXPECT_FALSE(item.playing());
    // A single picture never plays.
    item.setParentItem(window.contentItem());
    item.set_source(QUrl::fromLocalFile(QStringLiteral(ZV_SOURCE_DIR "/resources/Zorvane/images/achtung40x38.png"))
                        .toString());
    EXPECT_FALSE(item.playing());
    // Detached here because `window`, declared after `item`, is destroyed before it.
    item.setParentItem(nullptr);
}

// The decoded archive and the standalone attention picture have the sizes the other tests rely on.
TEST(FrameImageTest, LoaderAnimationHasEighteenFrames) {
    const auto frames =
        read_zip_frames(QStringLiteral(ZV_SOURCE_DIR "/resources/Zorvane/images/loader.zip"));
    ASSERT_EQ(frames.size(), 18);
    EXPECT_EQ(frames.front().size(), QSize(64, 64));
    const QImage attention(QStringLiteral(ZV_SOURCE_DIR "/resources/Zorvane/images/achtung40x38.png"));
    EXPECT_EQ(attention.size(), QSize(40, 38));
}

}  // namespace
}  // namespace zv::view

// Hands argument parsing and running of all tests to the shared UI test runner.
int main(int argc, char** argv) { return zv::test::run_ui_tests(argc, argv); }
