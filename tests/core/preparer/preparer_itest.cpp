// The "prepare_all" task in a real child process of the launcher executable,
// driven through its pipe the way the install screen answers its questions.
#include "sync/preparer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <set>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/sandbox.h"
#include "sync/mod.h"
#include "utils/para/channel.h"
#include "utils/para/connection_wrapper.h"
#include "utils/para/para.h"
#include "utils/paths.h"
#include "utils/scheduler.h"

namespace zv::sync {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

// Runs prepare_all in a child process and records its callbacks: progress data with percentages,
// resolutions and rejections. The ManualScheduler clock_ drives message handling. poll_until
// advances it by one handling interval before each check, so the child's messages are handled as
// the test polls.
class PrepareAll : public ::testing::Test {
protected:
    void SetUp() override {
        // Must be in place before start(). TearDown prints the child log when a test has failed.
        para::set_child_executable(ZV_LAUNCHER_EXE);
        para::set_child_log_file(box_ / "child.log");
        fs::create_directories(mods_dir());
    }
    void TearDown() override {
        // Terminates a task that a test left open and drains it before waiting for the children,
        // so no child outlives the fixture.
        if (para_ && para_->is_open()) {
            para_->request_termination();
            run_until_closed();
        }
        para::wait_for_children();
        if (HasFailure()) {
            std::cerr << test::read_file(box_ / "child.log");
        }
    }

    fs::path mods_dir() const { return box_ / "mods"; }

    // A Mod in mods_dir, which is where the task looks for it and creates copies or links.
    Mod mod(const std::string& folder, bool optional = false) const {
        Mod m;
        m.foldername = folder;
        m.parent_location = mods_dir();
        m.optional = optional;
        return m;
    }

    void start(const std::vector<Mod>& mods) {
        // The task arguments are the mod list twice and the mods directory as UTF-8. The callbacks
        // capture this and append to the fixture's vectors.
        para_ = para::protected_para(
            "prepare_all", json::array({json(mods), json(mods), paths::to_utf8(mods_dir())}), "prepare_all",
            para::Para::Then{[this](const json& d) { resolved_.push_back(d); },
                             [this](const json& d) { rejected_.push_back(d); },
                             [this](const json& d, double p) {
                                 progress_.push_back(d);
                                 percentages_.push_back(p);
                             }},
            false, &clock_);
    }

    // Checks done every 2 ms for up to timeout, advancing the clock first so that pending messages
    // are handled. Returns false on timeout.
    bool poll_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 30s) {
        return test::wait_for(
            [&] {
                clock_.advance(para::Para::HANDLE_MESSAGES_INTERVAL);
                return done();
            },
            timeout, 2ms);
    }
    bool run_until_closed() {
        // True once the task's connection has closed.
        return poll_until([&] { return !para_->is_open(); });
    }

    // The params of the next question not seen yet; fails when another
    // question comes first or the task ends.
    json expect_question(const std::string& command) {
        json found;
        const bool got = poll_until([&] {
            // Scans from seen_ onward. Every entry it passes, status or question, is skipped by
            // later calls.
            for (; seen_ < progress_.size(); ++seen_) {
                const json& d = progress_[seen_];
                if (d.contains("special_message")) {
                    found = d["special_message"];
                    // The loop's own increment does not run after return, so seen_ is moved past
                    // the question here.
                    ++seen_;
                    return true;
                }
            }
            // Stops waiting once the task has closed. found is then null, and the command check
            // below fails.
            return !para_->is_open();
        });
        EXPECT_TRUE(got) << "no question " << command;
        EXPECT_EQ(found.value("command", ""), command) << found.dump();
        // Gives null when the question carried no params.
        return found.value("params", json());
    }

    // The msg texts of all progress entries, in the order they arrived.
    std::vector<std::string> status_texts() const {
        std::vector<std::string> out;
        for (const auto& d : progress_) {
            if (d.contains("msg")) {
                out.push_back(d["msg"].get<std::string>());
            }
        }
        return out;
    }

    void send(const std::string& command, const json& params) { para_->send_message(command, params); }

    // Searches `where`, expects one proposal for `folder` and answers it.
    void search_and_answer(const std::string& folder, const fs::path& where, const std::string& action) {
        // Exactly one proposed location is expected. The answer sends that same location back,
        // because a location that was never proposed is refused.
        send("mod_search", {{"action", "search"}, {"location", paths::to_utf8(where)}});
        const json found = expect_question("mod_found_action");
        ASSERT_EQ(found, (json{{"mod_name", folder}, {"locations", {paths::to_utf8(where / folder)}}}));
        send("mod_reuse", {{"mod_name", folder}, {"action", action}, {"location", found["locations"][0]}});
    }

    test::Sandbox box_;
    ManualScheduler clock_;
    std::shared_ptr<para::Para> para_;
    std::vector<json> progress_;
    std::vector<double> percentages_;
    std::vector<json> resolved_;
    std::vector<json> rejected_;
    // Index into progress_ of the first entry that expect_question has not looked at.
    std::size_t seen_ = 0;
};

bool has_link_below(const fs::path& top) {
    // The default iterator options do not follow directory links, so each link is seen as a link.
    for (const auto& e : fs::recursive_directory_iterator(top)) {
        if (e.is_symlink()) {
            return true;
        }
    }
    return false;
}

TEST_F(PrepareAll, NothingMissingResolvesWithoutAQuestion) {
    fs::create_directories(mods_dir() / "@A");
    // @A exists and @Opt is optional, so nothing is missing. The task resolves with null and never
    // asks.
    start({mod("@A"), mod("@Opt", true)});
    ASSERT_TRUE(run_until_closed());
    EXPECT_EQ(resolved_, (std::vector<json>{nullptr}));
    for (const auto& d : progress_) {
        EXPECT_FALSE(d.contains("special_message")) << d.dump();
    }
}

TEST_F(PrepareAll, CopyOfAFoundModCopiesContentsAndCreatesNoLinks) {
    const std::string big(3 * 1024 * 1024 + 17, 'x');
    box_.write("search/@A/a.txt", "alpha");
    box_.write("search/@A/addons/b.pbo", big);
    box_.write("outside/data.bin", "through a link");
    // linked points outside the mod, and loop points from inside @A back to @A itself.
    fs::create_directory_symlink(box_ / "outside", box_ / "search/@A/linked");
    fs::create_directory_symlink(box_ / "search/@A", box_ / "search/@A/addons/loop");

    // "@a" repeats "@A" in another letter case: asked about once.
    start({mod("@A"), mod("@B"), mod("@a"), mod("@Opt", true)});
    // Optional @Opt is not asked about, and @a counts as the same mod as @A.
    EXPECT_EQ(expect_question("missing_mods"), (json{"@A", "@B"}));

    search_and_answer("@A", box_ / "search", "copy");
    // Once @A has been copied, only @B is still missing.
    EXPECT_EQ(expect_question("missing_mods"), (json{"@B"}));
    // A notice about a mod that is not (or no longer) missing is no error.
    send("mod_reuse", {{"mod_name", "@Gone"}, {"action", "discard"}});
    // With the download action the task resolves without creating @B.
    send("mod_search", {{"action", "download"}});
    ASSERT_TRUE(run_until_closed());
    ASSERT_EQ(rejected_, std::vector<json>{});
    EXPECT_EQ(resolved_, (std::vector<json>{nullptr}));

    const fs::path copy = mods_dir() / "@A";
    EXPECT_EQ(test::read_file(copy / "a.txt"), "alpha");
    EXPECT_EQ(test::read_file(copy / "addons/b.pbo"), big);
    // The directory reached through linked is copied as real files.
    EXPECT_EQ(test::read_file(copy / "linked/data.bin"), "through a link");
    EXPECT_FALSE(has_link_below(copy)) << "links are followed, never recreated";
    EXPECT_FALSE(fs::exists(copy / "addons/loop")) << "a loop back to a copied directory is not copied again";
    EXPECT_FALSE(fs::exists(mods_dir() / ".@A.copying"));
    EXPECT_FALSE(fs::exists(mods_dir() / "@B"));

    const auto texts = status_texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Searching for missing mods on disk..."), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Copying mod @A..."), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Copying mod @A finished!"), texts.end());
    for (const auto& d : progress_) {
        if (d.contains("special_message")) {
            EXPECT_FALSE(d.contains("msg")) << "questions leave the status line alone: " << d.dump();
        }
        if (d.contains("total_bytes")) {
            // 5 bytes for a.txt, plus big.size() for b.pbo, plus 14 for data.bin reached through
            // the link. The loop adds nothing.
            EXPECT_EQ(d["total_bytes"].get<std::size_t>(), 5 + big.size() + 14);
        }
    }
}

TEST_F(PrepareAll, OpenProposalsAreAllAnsweredBeforeTheSearchQuestion) {
    fs::create_directories(box_ / "search/@A");
    fs::create_directories(box_ / "search/@B");
    start({mod("@A"), mod("@B")});
    expect_question("missing_mods");
    // One search finds both mods, and they may be proposed in either order, hence the set.
    send("mod_search", {{"action", "search"}, {"location", paths::to_utf8(box_ / "search")}});
    std::set<std::string> proposed;
    proposed.insert(expect_question("mod_found_action").value("mod_name", ""));
    proposed.insert(expect_question("mod_found_action").value("mod_name", ""));
    EXPECT_EQ(proposed, (std::set<std::string>{"@A", "@B"}));

    // An unknown command must not end the task; the test goes on talking to it.
    send("no_such_command", {{"x", 1}});
    send("mod_reuse", {{"mod_name", "@A"}, {"action", "ignore"}});
    // Give the task time to read both; one proposal is still open.
    for (int i = 0; i < 10; ++i) {
        clock_.advance(para::Para::HANDLE_MESSAGES_INTERVAL);
        std::this_thread::sleep_for(50ms);
    }
    for (std::size_t i = seen_; i < progress_.size(); ++i) {
        EXPECT_FALSE(progress_[i].contains("special_message")) << "asked while a proposal was open";
    }
    send("mod_reuse", {{"mod_name", "@B"}, {"action", "ignore"}});
    // Ignored mods stay missing, so the search question comes back listing both.
    EXPECT_EQ(expect_question("missing_mods"), (json{"@A", "@B"})) << "skipped mods are asked about again";
    para_->request_termination();
    ASSERT_TRUE(run_until_closed());
    // A termination request from the parent rejects with this fixed msg.
    EXPECT_EQ(rejected_, (std::vector<json>{{{"msg", "Termination requested by parent"}}}));
}

TEST_F(PrepareAll, UseLinksTheModToTheFoundDirectory) {
    box_.write("search/@A/a.txt", "alpha");
    // via is a link to search. The proposal names the path through via, but the created link must
    // target the canonical directory.
    fs::create_directory_symlink(box_ / "search", box_ / "via");
    start({mod("@A")});
    EXPECT_EQ(expect_question("missing_mods"), (json{"@A"}));
    // Proposed through a link, linked to the real directory.
    search_and_answer("@A", box_ / "via", "use");
    ASSERT_TRUE(run_until_closed());
    ASSERT_EQ(rejected_, std::vector<json>{});
    ASSERT_TRUE(fs::is_symlink(mods_dir() / "@A"));
    EXPECT_EQ(fs::read_symlink(mods_dir() / "@A"), fs::canonical(box_ / "search/@A"));
    const auto texts = status_texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Creating junction for mod @A finished!"), texts.end());
}

TEST_F(PrepareAll, ALocationThatWasNeverProposedIsRefused) {
    box_.write("search/@A/a.txt", "alpha");
    box_.write("other/@A/a.txt", "alpha");
    start({mod("@A")});
    expect_question("missing_mods");
    // A use answer with a location never proposed for @A. The task rejects with details saying so
    // and creates nothing. symlink_status would also catch a dangling link.
    send("mod_reuse", {{"mod_name", "@A"}, {"action", "use"}, {"location", paths::to_utf8(box_ / "other/@A")}});
    ASSERT_TRUE(run_until_closed());
    ASSERT_EQ(rejected_.size(), 1u);
    EXPECT_NE(rejected_[0].value("details", "").find("was not proposed for mod @A"), std::string::npos)
        << rejected_[0].dump();
    EXPECT_FALSE(fs::exists(fs::symlink_status(mods_dir() / "@A")));
}

TEST_F(PrepareAll, TerminateDuringACopyEndsItPromptlyAndLeavesNothingHalfCopied) {
    fs::create_directories(box_ / "search/@Big");
    // Sparse: reading it costs no disk, writing the copy does.
    fs::resize_file(box_.write("search/@Big/big.bin", ""), 4ull << 30);
    start({mod("@Big")});
    expect_question("missing_mods");
    search_and_answer("@Big", box_ / "search", "copy");

    // Waits until copied_bytes shows that the copy has started, so that termination lands in the
    // middle of the copy.
    ASSERT_TRUE(poll_until([&] {
        return std::any_of(progress_.begin(), progress_.end(),
                           [](const json& d) { return d.value("copied_bytes", 0ull) > 0; });
    })) << "the copy reports progress";
    const auto asked = std::chrono::steady_clock::now();
    para_->request_termination();
    ASSERT_TRUE(run_until_closed());
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();

    EXPECT_EQ(rejected_, (std::vector<json>{{{"msg", "Termination requested by parent"}}}));
    // Termination must be noticed within 5 s, far less than copying 4 GiB takes.
    EXPECT_LT(took, 5.0) << "a copy of 4 GiB was not interrupted";
    // Neither the target nor the .copying directory may remain.
    EXPECT_FALSE(fs::exists(mods_dir() / "@Big"));
    EXPECT_FALSE(fs::exists(mods_dir() / ".@Big.copying"));
    std::cout << "terminate noticed after " << took << " s\n";
}

TEST_F(PrepareAll, APermissionProblemRejectsWithItsOwnText) {
    // chattr +i makes mods_dir immutable, so the task cannot write there. The test is skipped when
    // the command does not succeed.
    const bool immutable = test::run_command({"chattr", "+i", mods_dir().string()}) == 0;
    if (!immutable) {
        GTEST_SKIP() << "chattr +i is not available here";
    }
    start({mod("@A")});
    const bool closed = run_until_closed();
    // Removes the flag before any assertion can return, so the sandbox can be deleted.
    test::run_command({"chattr", "-i", mods_dir().string()});
    ASSERT_TRUE(closed);
    ASSERT_EQ(rejected_.size(), 1u);
    EXPECT_FALSE(rejected_[0].contains("details")) << "an expected failure, not a stack trace";
    // rfind with position 0 equals 0 only when msg starts with the text "\nError: directory is not
    // writable:\n" followed by the mods directory.
    EXPECT_EQ(rejected_[0].value("msg", "").rfind("\nError: directory is not writable:\n" + mods_dir().string(), 0), 0u)
        << rejected_[0].dump();
}

TEST_F(PrepareAll, AVanishedLauncherEndsTheDialogue) {
    // Runs prepare_all in a thread over an in-process channel pair instead of a child process, so
    // the test can close the parent end itself.
    auto [parent_end, child_end] = para::make_channel_pair();
    para::MessageChannel parent(std::move(parent_end));
    // The arguments are one required mod, an empty second list and the mods directory.
    const json args = json::array({json(std::vector<Mod>{mod("@A")}), json::array(), paths::to_utf8(mods_dir())});
    std::atomic<bool> ended{false};
    std::thread task([&, child = std::move(child_end)]() mutable {
        para::ConnectionWrapper connection("prepare_all", para::MessageChannel(std::move(child)), false,
                                           [] { return false; });
        prepare_all(connection, args);
        ended = true;
    });
    bool asked = false;
    // Up to 100 waits of 0.1 s each for the first message carrying a question.
    for (int i = 0; i < 100 && !asked; ++i) {
        json m;
        if (parent.receive_wait(m, 0.1) == para::MessageChannel::Status::message) {
            asked = m["data"].contains("special_message");
        }
    }
    EXPECT_TRUE(asked) << "the task asks where to search";
    // Closing the parent end must make the task return within 5 s instead of waiting for an answer
    // that will never come.
    parent.close();
    EXPECT_TRUE(test::wait_for([&] { return ended.load(); }, 5s)) << "the task keeps waiting for a gone launcher";
    task.join();
}

}  // namespace
}  // namespace zv::sync
