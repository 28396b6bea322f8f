/*
 * Implements Model: a JSON object of values for a fixed list of declared fields, reached through
 * declared keys only. get and set pass values through the key's interceptor if one is installed.
 * set stores only a changed value, then notifies the bound listeners and finally the on_change
 * override. masked_dump renders any object with secrets hidden for logging.
 */
#include "utils/data/model.h"

#include <algorithm>

#include "utils/data/json_store.h"

namespace zv::data {

UnknownKeyError::UnknownKeyError(std::string_view key)
    : Error("Model: undeclared key \"" + std::string(key) + "\"") {}

// Every declared key starts at its default; with a repeated name the later default wins.
Model::Model(std::vector<Field> fields) : fields_(std::move(fields)) {
    for (const auto& f : fields_) {
        data_[f.name] = f.default_value;
    }
}

const Field* Model::field(std::string_view key) const {
    // Linear search; with a repeated name the first declaration is returned.
    auto it = std::find_if(fields_.begin(), fields_.end(), [&](const Field& f) { return f.name == key; });
    return it == fields_.end() ? nullptr : &*it;
}

void Model::require_declared(std::string_view key) const {
    if (field(key) == nullptr) {
        throw UnknownKeyError(key);
    }
}

Value Model::get(std::string_view key) const {
    require_declared(key);
    auto it = data_.find(key);
    // A declared key absent from the data, as after a replacing load, reaches the interceptor as
    // null.
    const Value stored = it == data_.end() ? Value() : *it;
    if (auto ic = get_interceptors_.find(key); ic != get_interceptors_.end()) {
        return ic->second(stored);
    }
    return stored;
}

Model& Model::set(std::string_view key, Value value) {
    require_declared(key);
    if (auto ic = set_interceptors_.find(key); ic != set_interceptors_.end()) {
        SetResult result = ic->second(value);
        if (std::holds_alternative<ModelInterceptorError>(result)) {
            return *this;
        }
        value = std::get<Value>(std::move(result));
    }
    const std::string name(key);
    Value old_value = data_.contains(name) ? data_[name] : Value();
    // Compared with the raw stored value, not with what get returns; an equal value raises no
    // event.
    if (old_value == value) {
        return *this;
    }
    data_[name] = value;
    // Listeners may unbind themselves while running: iterate over a copy.
    auto listeners = listeners_;
    for (const auto& [id, listener] : listeners) {
        listener(name, old_value, value);
    }
    on_change(name, old_value, value);
    return *this;
}

int Model::bind_on_change(Listener listener) {
    listeners_.emplace_back(next_listener_id_, std::move(listener));
    // Ids count up from zero and are never reused; unbinding an unknown id changes nothing.
    return next_listener_id_++;
}

void Model::unbind_on_change(int id) {
    std::erase_if(listeners_, [id](const auto& entry) { return entry.first == id; });
}

std::string Model::masked_dump(const Value& object) const {
    // Secrets inside documents too (the cached metadata's server passwords).
    Value shown = mask_secrets_in(object);
    if (shown.is_object()) {
        for (const auto& f : fields_) {
            if (f.secret && shown.contains(f.name)) {
                shown[f.name] = mask_secret(shown[f.name]);
            }
        }
    }
    try {
        return format_config_json(shown, "\n");
    } catch (const nlohmann::json::type_error&) {
        // Invalid UTF-8 makes format_config_json throw, so the fallback dump replaces the bad
        // bytes instead of failing the log line.
        return shown.dump(4, ' ', true, nlohmann::json::error_handler_t::replace);
    }
}

void Model::add_get_interceptor(const std::string& key, GetInterceptor interceptor) {
    get_interceptors_[key] = std::move(interceptor);
}

void Model::add_set_interceptor(const std::string& key, SetInterceptor interceptor) {
    set_interceptors_[key] = std::move(interceptor);
}

void Model::on_change(const std::string& /*key*/, const Value& /*old_value*/, const Value& /*new_value*/) {}

}  // namespace zv::data
