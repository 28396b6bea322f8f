/*
 * Wraps a CredentialStore so that one target's secret starts loading on a background thread at
 * construction. The first read of that target takes the future's result, returning its value or
 * rethrowing its exception. Every other call, and the destructor, first waits for the early read
 * through settle, so the inner store is never used by two threads at once.
 */
#include "utils/credential_store.h"

#include <future>

namespace zv {

namespace {

class ReadAheadStore final : public CredentialStore {
public:
    ReadAheadStore(std::unique_ptr<CredentialStore> store, std::string target)
        : store_(std::move(store)), target_(std::move(target)) {
        // The task holds a raw pointer to the store. This is sound because the destructor settles
        // the future before store_ is destroyed.
        early_read_ = std::async(std::launch::async,
                                 [store = store_.get(), target = target_] { return store->read(target); });
    }

    ~ReadAheadStore() override { settle(); }

    ReadAheadStore(const ReadAheadStore&) = delete;
    ReadAheadStore& operator=(const ReadAheadStore&) = delete;

    std::optional<std::string> read(const std::string& target) override {
        if (early_read_.valid() && target == target_) {
            // get() makes the future invalid, so a second read of the same target goes to store_;
            // an exception from the early read is rethrown here.
            return early_read_.get();
        }
        settle();
        return store_->read(target);
    }

    void write(const std::string& target, const std::string& secret) override {
        settle();
        store_->write(target, secret);
    }

    void remove(const std::string& target) override {
        settle();
        store_->remove(target);
    }

private:
    // Waits for the early read and drops its answer: the store is used by
    // one thread at a time.
    void settle() {
        // After the early answer has been taken, the future is invalid and settle returns at once.
        if (!early_read_.valid()) {
            return;
        }
        try {
            early_read_.get();
        } catch (const std::exception&) {
            // A later call meets the same failure itself.
        }
    }

    std::unique_ptr<CredentialStore> store_;
    std::string target_;
    std::future<std::optional<std::string>> early_read_;
};

}  // namespace

std::unique_ptr<CredentialStore> read_ahead(std::unique_ptr<CredentialStore> store, std::string target) {
    return std::make_unique<ReadAheadStore>(std::move(store), std::move(target));
}

}  // namespace zv
