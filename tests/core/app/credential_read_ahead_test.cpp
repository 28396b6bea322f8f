// The read-ahead credential store: the early read runs beside the caller,
// its answer or failure goes to the first read of its target, and every
// other call reaches the store after it.
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "utils/credential_store.h"

namespace zv {
namespace {

using namespace std::chrono_literals;

// Records the calls it gets, marking those made while a read is under way;
// reads wait until the test opens the gate.
class GatedStore : public CredentialStore {
public:
    // Every read logs itself, wakes wait_for_read, then blocks until open() is called; failing_ is
    // checked only after the gate opens.
    std::optional<std::string> read(const std::string& target) override {
        std::unique_lock lock(mutex_);
        // The suffix is computed before reading_ is raised, so a read never marks itself, only
        // calls that arrive while another read is blocked.
        calls_.push_back("read " + target + during_read());
        read_threads_.push_back(std::this_thread::get_id());
        changed_.notify_all();
        ++reading_;
        // The gate stays open once opened, so later reads pass at once.
        changed_.wait(lock, [this] { return open_; });
        --reading_;
        if (failing_) {
            throw CredentialStoreError("Secret Service: not reachable");
        }
        auto it = secrets_.find(target);
        return it == secrets_.end() ? std::nullopt : std::optional(it->second);
    }
    // Writes and removes are never gated, so their calls entry shows whether they came while a
    // read was blocked.
    void write(const std::string& target, const std::string& secret) override {
        std::lock_guard lock(mutex_);
        calls_.push_back("write " + target + during_read());
        secrets_[target] = secret;
    }
    void remove(const std::string& target) override {
        std::lock_guard lock(mutex_);
        calls_.push_back("remove " + target + during_read());
        secrets_.erase(target);
    }

    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // Waits for the first read to have begun; false after 10 s.
    bool wait_for_read() {
        std::unique_lock lock(mutex_);
        // read() records its thread before notifying, so the predicate becomes true as soon as the
        // first read has begun.
        return changed_.wait_for(lock, 10s, [this] { return !read_threads_.empty(); });
    }
    std::vector<std::string> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::thread::id first_reader() {
        std::lock_guard lock(mutex_);
        // front() requires a recorded read; it is called only after wait_for_read returned true.
        return read_threads_.front();
    }

    std::map<std::string, std::string> secrets_;
    bool failing_ = false;

private:
    std::string during_read() const { return reading_ > 0 ? " (during a read)" : ""; }

    std::mutex mutex_;
    int reading_ = 0;
    std::condition_variable changed_;
    bool open_ = false;
    std::vector<std::string> calls_;
    std::vector<std::thread::id> read_threads_;
};

TEST(CredentialReadAhead, EarlyReadRunsBesideTheCallerAndAnswersTheFirstRead) {
    auto owned = std::make_unique<GatedStore>();
    GatedStore* inner = owned.get();
    inner->secrets_["app/pw"] = "s3cret";
    // Returns although the store's read is held back: it runs elsewhere.
    auto store = read_ahead(std::move(owned), "app/pw");
    ASSERT_TRUE(inner->wait_for_read());
    // The early read ran on a thread other than the test's.
    EXPECT_NE(inner->first_reader(), std::this_thread::get_id());
    inner->open();
    EXPECT_EQ(store->read("app/pw"), "s3cret");
    // A single store call after the first read shows its answer came from the early read.
    EXPECT_EQ(inner->calls(), std::vector<std::string>{"read app/pw"}) << "the store is read once";
    EXPECT_EQ(store->read("app/pw"), "s3cret");
    // The early answer is used once; the second read reaches the store.
    EXPECT_EQ(inner->calls().size(), 2u) << "a second read goes to the store";
}

TEST(CredentialReadAhead, OtherCallsWaitForTheEarlyReadAndReachTheStore) {
    struct Case {
        const char* name;
        std::function<void(CredentialStore&)> call;
        std::vector<std::string> expected;
        std::map<std::string, std::string> secrets_after;
    };
    const std::vector<Case> cases = {
        {"read of another target",
         [](CredentialStore& s) { EXPECT_EQ(s.read("other"), std::nullopt); },
         {"read app/pw", "read other"},
         {{"app/pw", "old"}}},
        {"write before the first read",
         [](CredentialStore& s) { s.write("app/pw", "new"); },
         {"read app/pw", "write app/pw"},
         {{"app/pw", "new"}}},
        {"remove before the first read",
         [](CredentialStore& s) { s.remove("app/pw"); },
         {"read app/pw", "remove app/pw"},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto owned = std::make_unique<GatedStore>();
        GatedStore* inner = owned.get();
        inner->secrets_["app/pw"] = "old";
        auto store = read_ahead(std::move(owned), "app/pw");
        ASSERT_TRUE(inner->wait_for_read());
        // Opening 20 ms later means c.call is made while the early read is still blocked.
        std::thread opener([inner] {
            std::this_thread::sleep_for(20ms);
            inner->open();
        });
        // This returns only after the gate opens. The expected calls carry no "(during a read)"
        // suffix, so the wrapper held each call until the early read had ended.
        c.call(*store);
        opener.join();
        EXPECT_EQ(inner->calls(), c.expected);
        // The write or remove reached the store after the early read, so it decides the final
        // contents.
        EXPECT_EQ(inner->secrets_, c.secrets_after);
    }
}

TEST(CredentialReadAhead, FailedEarlyReadFailsTheFirstReadOnly) {
    auto owned = std::make_unique<GatedStore>();
    GatedStore* inner = owned.get();
    inner->failing_ = true;
    // Opening the gate first makes the early read throw at once.
    inner->open();
    auto store = read_ahead(std::move(owned), "app/pw");
    try {
        store->read("app/pw");
        ADD_FAILURE() << "the early read's failure was lost";
    } catch (const CredentialStoreError& e) {
        EXPECT_STREQ(e.what(), "Secret Service: not reachable");
    }
    // After the failure was handed to the first read, later calls reach the store normally.
    store->write("app/pw", "typed");
    EXPECT_EQ(inner->secrets_.at("app/pw"), "typed");
}

}  // namespace
}  // namespace zv
