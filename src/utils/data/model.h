// A generic key/value model with declared fields, per-key get and set
// interceptors and a change event. Settings is built on it.
#pragma once

#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/errors.h"

namespace zv::data {


using Value = nlohmann::json;

// One declared field of a model.
struct Field {
    std::string name;
    Value default_value = nullptr;
    // Saved by JsonStore unless false.
    bool persist = true;
    // Kept outside the JSON file (in the credential store) and shown as "***"
    // in every log line when non-empty.
    bool secret = false;
    // Saved as stored rather than as get() hands it out, so that a default
    // computed by the get interceptor is computed anew at every start
    // instead of being fixed in the file by the first save.
    bool save_stored = false;
};

// Returned by a set interceptor to refuse a change.
struct ModelInterceptorError {};

// What a set interceptor answers: the value to store, or a refusal.
using SetResult = std::variant<Value, ModelInterceptorError>;

// `get` or `set` of a key that the model does not declare.
class UnknownKeyError : public Error {
public:
    explicit UnknownKeyError(std::string_view key);
};

class Model {
public:
    using Listener = std::function<void(const std::string& key, const Value& old_value, const Value& new_value)>;
    using GetInterceptor = std::function<Value(const Value& stored)>;
    using SetInterceptor = std::function<SetResult(const Value& proposed)>;

    // Every declared key starts at its default.
    explicit Model(std::vector<Field> fields);
    virtual ~Model() = default;
    Model(const Model&) = delete;
    Model& operator=(const Model&) = delete;

    // The field declarations, in declaration order.
    const std::vector<Field>& fields() const { return fields_; }
    const Field* field(std::string_view key) const;

    // The stored value passed through the key's get interceptor.
    Value get(std::string_view key) const;

    // Passes `value` through the key's set interceptor; a refusal changes
    // nothing. A value different from the stored raw one is stored and raises
    // on_change (outside listeners first, the model's own handler last).
    Model& set(std::string_view key, Value value);

    // Binds an outside listener of on_change; returns an id for unbinding.
    int bind_on_change(Listener listener);
    void unbind_on_change(int id);

    // The raw table from key to value (may hold undeclared keys merged from a
    // file).
    const Value& data() const { return data_; }
    Value& data() { return data_; }

    // The model's type as shown in log lines.
    virtual std::string type_name() const { return "Model"; }

    // `data` as text for a log line: secret fields that are non-empty, and
    // secret members at any depth (mask_secrets_in), show as "***".
    std::string masked_dump(const Value& object) const;

protected:
    void add_get_interceptor(const std::string& key, GetInterceptor interceptor);
    void add_set_interceptor(const std::string& key, SetInterceptor interceptor);

    // The model's own change handler; runs after every outside listener.
    virtual void on_change(const std::string& key, const Value& old_value, const Value& new_value);

private:
    void require_declared(std::string_view key) const;

    std::vector<Field> fields_;
    Value data_ = Value::object();
    std::map<std::string, GetInterceptor, std::less<>> get_interceptors_;
    std::map<std::string, SetInterceptor, std::less<>> set_interceptors_;
    std::vector<std::pair<int, Listener>> listeners_;
    int next_listener_id_ = 0;
};

}  // namespace zv::data
