// The "download_description" task against a real nginx master server.
#include "sync/metadata_tasks.h"

#include <gtest/gtest.h>

#include "core/metadata/log_capture.h"
#include "core/metadata/task_runner.h"
#include "support/nginx_fixture.h"
#include "utils/devmode.h"

namespace zv::sync {
namespace {

using nlohmann::json;

// Each reject message is compared whole, including its line breaks.
const std::string not_found =
    "Metadata could not be downloaded from the master server.\n"
    "Reason: file not found on the server (HTTP 404).\n\n"
    "This may be because the mods are updated on the server right now.\n"
    "Please try again in a few minutes.\n";
const std::string http_503 =
    "Metadata could not be downloaded from the master server.\nHTTP error code: 503\n\n"
    "Contact the master server owner to fix this issue.\n";
const std::string http_401 =
    "Metadata could not be downloaded from the master server.\nHTTP error code: 401\n\n"
    "Contact the master server owner to fix this issue.\n";
const std::string parse_failure =
    "\nFailed to parse metadata received from the master server.\n\n"
    "Contact the master server owner to fix this issue.\n\n"
    "If you're the master server owner, consider checking your\n"
    "metadata.json file with a JSON validator.\n";
const std::string out_of_date =
    "This launcher is out of date! You won't be able to download mods until you update to the latest version!";

json document_with_protocol(const json& protocol) {
    json doc{{"servers", json::array({json{{"name", "S"}, {"ip", "127.0.0.1"}, {"port", "2302"}}})}};
    if (!protocol.is_null()) {
        doc["protocol"] = protocol;
    }
    return doc;
}

class DownloadDescription : public ::testing::Test {
protected:
    DownloadDescription() : nginx_(files_.path(), test::NginxOptions{test::NginxOptions::User{"alice", "pa:ss word"}}) {
        files_.write("metadata.json", document_with_protocol("1.0").dump());
        // The empty version writes protocol-.json, whose protocol is the empty string.
        for (const char* version : {"1.0.0", "1.1", "2", "", "0.9"}) {
            files_.write(std::string("protocol-") + version + ".json", document_with_protocol(version).dump());
        }
        files_.write("protocol-missing.json", document_with_protocol(nullptr).dump());
        files_.write("protocol-number.json", document_with_protocol(1).dump());
        files_.write("list.json", "[1, 2]");
        // This nesting is far deeper than decode_json accepts, so the task sees a parse failure.
        files_.write("deep.json", std::string(100000, '[') + std::string(100000, ']'));
        files_.write("refresh-5.json", json{{"protocol", "1.0"}, {"refresh", 5}}.dump());
        files_.write("refresh-30.json", json{{"protocol", "1.0"}, {"refresh", 30}}.dump());
        files_.write("refresh-text.json", json{{"protocol", "1.0"}, {"refresh", "45"}}.dump());
        files_.write("refresh-absent.json", json{{"protocol", "1.0"}}.dump());
    }
    // Devmode is global, so it is reset here; otherwise later tests would inherit this fixture's
    // domain and metadata path.
    ~DownloadDescription() override { set_devmode_for_tests(DevMode()); }

    test::TaskMessages fetch(const std::string& metadata_path, const std::string& login = "",
                             const std::string& password = "") {
        // The trailing slash on the host is kept as given, and metadata_path selects which sandbox
        // file the task requests.
        set_devmode_for_tests(DevMode(json{{"launcher_domain", nginx_.host() + "/"}, {"metadata_path", metadata_path}}));
        return test::run_task("download_description",
                              [&](para::ConnectionWrapper& c) { _get_mod_descriptions(c, login, password); });
    }

    test::Sandbox files_;
    test::NginxServer nginx_;
};

TEST_F(DownloadDescription, ResolvesWithTheDocumentAfterOneProgress) {
    const auto run = fetch("metadata.json");
    // A successful run sends exactly two messages: one progress message, then the resolve message
    // carrying the parsed document.
    ASSERT_EQ(run.messages.size(), 2u);
    EXPECT_EQ(run.messages[0]["status"], "progress");
    EXPECT_EQ(run.messages[0]["data"]["msg"], "Downloading mod descriptions");
    EXPECT_EQ(run.final_status(), "resolve");
    EXPECT_EQ(run.final_data()["msg"], "Downloading mods descriptions finished");
    EXPECT_EQ(run.final_data()["data"], document_with_protocol("1.0"));
    EXPECT_EQ(fetch("redirect/metadata.json").final_status(), "resolve") << "redirects are followed";
}

TEST_F(DownloadDescription, RejectsWithTheTextOfEachFailure) {
    struct Row {
        const char* path;
        std::string msg;
    };
    const Row rows[] = {
        {"status/404", not_found},
        {"missing.json", not_found},
        {"status/503", http_503},
        {"not-json", parse_failure},
        {"deep.json", parse_failure},
        {"protocol-1.0.0.json", out_of_date},
        {"protocol-1.1.json", out_of_date},
        {"protocol-2.json", out_of_date},
        {"protocol-.json", out_of_date},
        {"protocol-missing.json", out_of_date},
    };
    for (const auto& row : rows) {
        const auto run = fetch(row.path);
        // escaped false below means the reject came from the task's own handling and not from the
        // catch-all.
        ASSERT_EQ(run.messages.size(), 2u) << row.path << ": one progress, one reject, nothing after";
        EXPECT_EQ(run.final_status(), "reject") << row.path;
        EXPECT_EQ(run.final_data(), json({{"msg", row.msg}})) << row.path;
        EXPECT_FALSE(run.escaped) << row.path;
    }
    // Of the versions written here, only 1.0 and 0.9 resolve; 1.0.0, 1.1, 2, the empty string and
    // a missing key are all rejected.
    EXPECT_EQ(fetch("protocol-0.9.json").final_status(), "resolve") << "an older protocol is accepted";
}

TEST_F(DownloadDescription, MalformedDocumentsEscapeToTheCatchAll) {
    // A numeric protocol and a top-level array are not among the task's own failures, so they
    // escape with no resolve or reject sent.
    for (const char* path : {"protocol-number.json", "list.json"}) {
        const auto run = fetch(path);
        EXPECT_TRUE(run.escaped) << path;
        EXPECT_EQ(run.data_of("resolve").size() + run.data_of("reject").size(), 0u) << path;
    }
}

TEST_F(DownloadDescription, SendsCredentialsOnlyWhenLoginAndPasswordAreBothSet) {
    struct Row {
        const char* login;
        const char* password;
        const char* status;
        const char* user_logged;
    };
    const Row rows[] = {
        {"alice", "pa:ss word", "resolve", "alice"},
        {"alice", "", "reject", "-"},
        {"", "pa:ss word", "reject", "-"},
        {"", "", "reject", "-"},
    };
    std::size_t seen = 0;
    for (const auto& row : rows) {
        const auto run = fetch("private/metadata.json", row.login, row.password);
        EXPECT_EQ(run.final_status(), row.status) << row.login << "/" << row.password;
        if (std::string(row.status) == "reject") {
            EXPECT_EQ(run.final_data()["msg"], http_401);
        }
        // Each fetch makes exactly one request, so the log grows by one each row and its last
        // entry belongs to this row.
        const auto requests = nginx_.requests(++seen);
        ASSERT_EQ(requests.size(), seen);
        EXPECT_EQ(requests.back().user, row.user_logged) << row.login << "/" << row.password;
    }
}

TEST_F(DownloadDescription, RefreshFollowsTheWatchdogRule) {
    struct Row {
        const char* path;
        int seconds;
    };
    // 5 and a missing refresh both give 600, while 30 is kept and the text "45" is read as 45.
    const Row rows[] = {{"refresh-5.json", 600}, {"refresh-30.json", 30}, {"refresh-text.json", 45},
                        {"refresh-absent.json", 600}};
    for (const auto& row : rows) {
        const auto run = fetch(row.path);
        ASSERT_EQ(run.final_status(), "resolve") << row.path;
        EXPECT_EQ(refresh_seconds(run.final_data()["data"]), row.seconds) << row.path;
    }
}

TEST(DownloadDescriptionOffline, UnresolvableDomainIsNamedAfterThreeAttempts) {
    if (!test::in_private_network()) {
        std::string output;
        const int rc = test::run_in_private_network(
            "DownloadDescriptionOffline.UnresolvableDomainIsNamedAfterThreeAttempts", &output);
        EXPECT_EQ(rc, 0) << output;
        EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
        return;
    }
    test::LogCapture log;
    // With no metadata_path set, the task uses its default path on the unresolvable domain.
    set_devmode_for_tests(DevMode(json{{"launcher_domain", "master.zorvane.invalid/"}}));
    const auto run = test::run_task("download_description",
                                    [](para::ConnectionWrapper& c) { _get_mod_descriptions(c, "", ""); });
    // Devmode is reset right after the run, because this test has no fixture destructor to do it.
    set_devmode_for_tests(DevMode());

    EXPECT_EQ(run.final_status(), "reject");
    EXPECT_EQ(run.final_data(),
              json({{"msg", "Downloading metadata: Could not resolve master.zorvane.invalid/. Check your DNS settings."}}));
    EXPECT_EQ(log.count("download_url: retrying the download after receiving an exception: Could not resolve"), 2)
        << "three attempts: two retries, then the failure\n" << log.text();
}

}  // namespace
}  // namespace zv::sync
