/*
 * Keeps a record's fields as a tree of plain values and turns it into JSON text on request. Fields
 * looks a key up by walking its list, and both the initializer list and later assignments go
 * through operator[], which holds each key to one entry. json() hands that list to two toJson
 * overloads that call each other, one level of recursion for each level of nesting.
 */
#include "record_fields.h"

#include <nlohmann/json.hpp>

namespace comdireta::trace {

namespace {

using Json = nlohmann::ordered_json;

// Declared ahead because the object overload below calls it for its members.
Json toJson(const FieldValue& field);

Json toJson(const FieldValue::Object& object) {
    Json j = Json::object();
    for (const auto& [key, value] : object) {
        j[key] = toJson(value);
    }
    return j;
}

Json toJson(const FieldValue& field) {
    return std::visit(
        [](const auto& value) -> Json {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, FieldValue::List>) {
                Json list = Json::array();
                for (const FieldValue& item : value) {
                    list.push_back(toJson(item));
                }
                return list;
            } else if constexpr (std::is_same_v<T, FieldValue::Object>) {
                return toJson(value);
            } else {
                // The scalars and the string map straight to the library's own types, null
                // included.
                return Json(value);
            }
        },
        field.value());
}

}  // namespace

// Starting from List() makes an empty vector an empty list, not null.
FieldValue::FieldValue(const std::vector<std::string>& strings) : value_(List()) {
    List& list = std::get<List>(value_);
    list.reserve(strings.size());
    for (const std::string& s : strings) {
        list.emplace_back(s);
    }
}

FieldValue::FieldValue(const Fields& fields) : value_(fields.entries()) {}

Fields::Fields(std::initializer_list<std::pair<std::string, FieldValue>> fields) {
    for (const auto& [key, value] : fields) {
        (*this)[key] = value;
    }
}

FieldValue& Fields::operator[](std::string_view key) {
    for (auto& [name, value] : fields_) {
        if (name == key) {
            return value;
        }
    }
    // Adding an entry may move the others, so a reference returned earlier must not be used after
    // a new key is set.
    return fields_.emplace_back(std::string(key), FieldValue()).second;
}

std::string Fields::json() const {
    return toJson(fields_).dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace comdireta::trace
