// Shared pieces of the interface tests: an event-loop wait, an in-memory
// credential store, and a launcher directory of its own for each test.
#pragma once

#include <QBuffer>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QQuickItem>
#include <QImage>
#include <cstdlib>
#include <filesystem>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/sandbox.h"
#include "utils/credential_store.h"

namespace zv::test {

// Header only: tests/support/*.cpp build without Qt.

// Runs the event loop until `done` holds or `timeout` passes.
inline bool spin_until(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
    return wait_for(
        [&] {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            return done();
        },
        timeout, std::chrono::milliseconds(2));
}

// Runs the event loop for `duration`.
inline void spin_for(std::chrono::milliseconds duration) {
    (void)spin_until([] { return false; }, duration);
}

// Secrets kept in memory for the test's run.
class MemoryCredentialStore : public CredentialStore {
public:
    std::optional<std::string> read(const std::string& target) override {
        auto it = secrets_.find(target);
        return it == secrets_.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    void write(const std::string& target, const std::string& secret) override {
        secrets_[target] = secret;
    }
    void remove(const std::string& target) override { secrets_.erase(target); }

private:
    std::map<std::string, std::string> secrets_;
};

// Points LOCALAPPDATA (the launcher directory's parent) at a sandbox while it
// lives, so that config.json and the file cache are the test's own.
class LauncherHome {
public:
    LauncherHome() {
        if (const char* p = std::getenv("LOCALAPPDATA")) {
            previous_ = p;
        }
        setenv("LOCALAPPDATA", sandbox_.path().c_str(), 1);
    }
    ~LauncherHome() {
        if (previous_) {
            setenv("LOCALAPPDATA", previous_->c_str(), 1);
        } else {
            unsetenv("LOCALAPPDATA");
        }
    }
    const Sandbox& sandbox() const { return sandbox_; }

private:
    Sandbox sandbox_;
    std::optional<std::string> previous_;
};

// The bytes of a PNG of `size` filled with `color`.
inline std::string png_bytes(QSize size, QColor color) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// The item named `name` in the item tree below `item` (delegates have no
// QObject parent to search, so findChild misses them).
inline QQuickItem* find_item(QQuickItem* item, const QString& name) {
    if (item->objectName() == name) {
        return item;
    }
    for (QQuickItem* child : item->childItems()) {
        if (QQuickItem* found = find_item(child, name)) {
            return found;
        }
    }
    return nullptr;
}

// Sets the immutable attribute on a directory (made when missing) while it
// lives: nothing can be created in it, not even by root. ok() is false
// where the file system does not support the attribute.
class ImmutableDir {
public:
    explicit ImmutableDir(std::filesystem::path path) : path_(std::move(path)) {
        std::filesystem::create_directories(path_);
        ok_ = run_command({"chattr", "+i", path_.string()}) == 0;
    }
    ~ImmutableDir() {
        if (ok_) {
            run_command({"chattr", "-i", path_.string()});
        }
    }
    ImmutableDir(const ImmutableDir&) = delete;
    ImmutableDir& operator=(const ImmutableDir&) = delete;
    bool ok() const { return ok_; }

private:
    std::filesystem::path path_;
    bool ok_ = false;
};

// The main of an interface test: the GUI application, then every test.
inline int run_ui_tests(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

}  // namespace zv::test
