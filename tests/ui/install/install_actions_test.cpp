// The texts the install actions build from outside data: folder names from
// the master server in the reuse dialog's markup, and the download figures
// under the status line.
#include <gtest/gtest.h>

#include "install_actions.h"
#include "mod_dialogs.h"

namespace zv::gui {
namespace {

using nlohmann::json;

TEST(ReuseDialogText, FolderNamesStayText) {
    struct Row {
        const char* name;
        const char* must_show;  // the name as the label shows it, escaped
    };
    const Row rows[] = {
        {"@ZV_Core", "<b>@ZV_Core</b>"},
        {"@x[/b][ref=calc.exe]click[/ref]", "<b>@x[/b][ref=calc.exe]click[/ref]</b>"},
        {"@<img src=x>&amp;", "<b>@&lt;img src=x&gt;&amp;amp;</b>"},
    };
    for (const Row& row : rows) {
        ModReuseBoxLogic logic(row.name, {QStringLiteral("/somewhere")}, {});
        const QString rich = logic.message();
        EXPECT_TRUE(rich.contains(QString::fromUtf8(row.must_show))) << row.name << " -> " << rich.toStdString();
        EXPECT_FALSE(rich.contains(QStringLiteral("<a "))) << rich.toStdString();
        EXPECT_FALSE(rich.contains(QStringLiteral("<img"))) << rich.toStdString();
    }
}

TEST(ReuseDialogAnswer, OnlyProposedLocationsAndKnownActionsGoBack) {
    std::vector<std::string> answers;
    ModReuseBoxLogic logic("@m", {QStringLiteral("/a"), QStringLiteral("/b")},
                           [&](const std::string& mod, const std::string& location, const std::string& action) {
                               answers.push_back(mod + "|" + location + "|" + action);
                           });
    logic.choose(QStringLiteral("delete"), QStringLiteral("/b"));  // not an answer: ignored
    logic.choose(QStringLiteral("copy"), QStringLiteral("/elsewhere"));
    logic.choose(QStringLiteral("use"), QStringLiteral("/b"));  // the dialog has already answered
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], "@m|/a|copy");
}

TEST(DownloadFigures, RateAmountLeftAndTime) {
    struct Row {
        json data;
        bool with_eta;
        const char* expected;
    };
    const double mib = 1024 * 1024;
    const Row rows[] = {
        {{{"download_rate", mib}, {"total_wanted", 100 * mib}, {"total_wanted_done", 40 * mib}}, true,
         "60.0 MB left at 1.0 MB/s, about 1:00"},
        {{{"download_rate", mib}, {"total_wanted", 100 * mib}, {"total_wanted_done", 40 * mib}}, false,
         "60.0 MB left at 1.0 MB/s"},
        // Stalled: no time.
        {{{"download_rate", 0}, {"total_wanted", 2048}, {"total_wanted_done", 1024}}, true, "1.0 KB left at 0 B/s"},
        // Done, seeding, or no figures at all: nothing.
        {{{"download_rate", 0}, {"total_wanted", 2048}, {"total_wanted_done", 2048}}, true, ""},
        {{{"msg", "Downloading metadata..."}}, true, ""},
        {json(nullptr), true, ""},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(download_figures(row.data, row.with_eta).toStdString(), row.expected) << row.data.dump();
    }
}

}  // namespace
}  // namespace zv::gui
