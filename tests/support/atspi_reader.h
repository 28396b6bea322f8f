// The accessible tree of this process's windows as an assistive technology
// reads it over AT-SPI: tests/support/atspi_tree.py, an independent client
// of the accessibility bus, walks it while the event loop of this process
// answers its calls. Needs a running AtspiDesktop.
// Header only: tests/support/*.cpp build without Qt.
#pragma once

#include <QProcess>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/atspi_desktop.h"
#include "support/ui_fixtures.h"

namespace zv::test {

struct AccessibleNode {
    std::string role;  // AT-SPI's role name: "push button", "label", "dialog"...
    std::string name;
    std::string description;
    std::vector<int> path;  // child indexes below the application
    std::vector<std::string> states;
    std::vector<std::string> actions;

    bool has_state(const std::string& state) const {
        return std::find(states.begin(), states.end(), state) != states.end();
    }
    bool has_action(const std::string& action) const {
        return std::find(actions.begin(), actions.end(), action) != actions.end();
    }
    // Whether this node lies below `outer` in the tree.
    bool below(const AccessibleNode& outer) const {
        return path.size() > outer.path.size() && std::equal(outer.path.begin(), outer.path.end(), path.begin());
    }
};

struct AccessibleTree {
    std::vector<AccessibleNode> nodes;

    // The first node of `role` named `name`, or null.
    const AccessibleNode* find(const std::string& role, const std::string& name) const {
        for (const AccessibleNode& node : nodes) {
            if (node.role == role && node.name == name) {
                return &node;
            }
        }
        return nullptr;
    }
    // The first node of `role` named `name` below `outer`, or null.
    const AccessibleNode* find_below(const AccessibleNode& outer, const std::string& role,
                                     const std::string& name) const {
        for (const AccessibleNode& node : nodes) {
            if (node.below(outer) && node.role == role && node.name == name) {
                return &node;
            }
        }
        return nullptr;
    }
    // The first node of `role` named `name` that is on screen, or null.
    const AccessibleNode* find_showing(const std::string& role, const std::string& name) const {
        for (const AccessibleNode& node : nodes) {
            if (node.role == role && node.name == name && node.has_state("showing")) {
                return &node;
            }
        }
        return nullptr;
    }
    std::size_t count(const std::string& role) const {
        return static_cast<std::size_t>(
            std::count_if(nodes.begin(), nodes.end(), [&](const AccessibleNode& n) { return n.role == role; }));
    }
    // One line per node, indented by depth, for failure messages.
    std::string dump() const {
        std::ostringstream out;
        for (const AccessibleNode& node : nodes) {
            out << std::string(2 * node.path.size(), ' ') << node.role << " \"" << node.name << "\"";
            if (!node.description.empty()) {
                out << " (" << node.description << ")";
            }
            for (const std::string& state : node.states) {
                out << " " << state;
            }
            out << "\n";
        }
        return out.str();
    }
};

// Reads the tree once. With `press`, the reader first performs the first
// action of the first node of that name (a screen reader's "activate").
// On failure returns nothing and fills `error`.
inline std::optional<AccessibleTree> read_accessible_tree(std::string* error, const std::string& press = {}) {
    QProcess reader;
    QStringList args = {QString::fromStdString(AtspiDesktop::reader_script())};
    if (!press.empty()) {
        args << QStringLiteral("--press") << QString::fromStdString(press);
    }
    reader.start(QString::fromLatin1(AtspiDesktop::python), args);
    const bool ended = spin_until([&] { return reader.state() == QProcess::NotRunning; },
                                  std::chrono::milliseconds(60000));
    if (!ended) {
        reader.kill();
        reader.waitForFinished();
    }
    const std::string out = reader.readAllStandardOutput().toStdString();
    const std::string err = reader.readAllStandardError().toStdString();
    if (!ended || reader.exitStatus() != QProcess::NormalExit || reader.exitCode() != 0) {
        *error = "the AT-SPI reader failed (exit " + std::to_string(reader.exitCode()) + "): " + err;
        return std::nullopt;
    }
    const nlohmann::json doc = nlohmann::json::parse(out, nullptr, false);
    if (doc.is_discarded() || !doc.contains("nodes")) {
        *error = "the AT-SPI reader wrote no tree: " + out + err;
        return std::nullopt;
    }
    AccessibleTree tree;
    for (const nlohmann::json& n : doc["nodes"]) {
        tree.nodes.push_back({n.value("role", ""), n.value("name", ""), n.value("description", ""),
                              n.value("path", std::vector<int>{}), n.value("states", std::vector<std::string>{}),
                              n.value("actions", std::vector<std::string>{})});
    }
    return tree;
}

// Reads the tree until `holds` is true of it or `timeout` passes; returns
// the last tree read (check `holds` again to know which). A failing reader
// ends the wait with its error in `error`.
inline AccessibleTree read_accessible_tree_until(const std::function<bool(const AccessibleTree&)>& holds,
                                                 std::string* error,
                                                 std::chrono::milliseconds timeout = std::chrono::milliseconds(30000)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    AccessibleTree last;
    for (;;) {
        std::optional<AccessibleTree> tree = read_accessible_tree(error);
        if (!tree) {
            return last;
        }
        last = std::move(*tree);
        if (holds(last) || std::chrono::steady_clock::now() >= deadline) {
            return last;
        }
        spin_for(std::chrono::milliseconds(200));
    }
}

}  // namespace zv::test
