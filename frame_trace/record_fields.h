// The fields of a trace record (TraceRecord::fields): the facts a program
// reads out of a record, as a JSON object whose keys keep the order they
// were set in.
//
// Built here as plain values and written as JSON in one file
// (record_fields.cpp): the JSON library's header costs every file that
// includes it more than a second to compile, and the programs fill fields
// in many of theirs.
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace comdireta::trace {

class Fields;

// One field's value: null, a boolean, a number, a string, a list or an
// object of fields.
class FieldValue {
public:
    using List = std::vector<FieldValue>;
    using Object = std::vector<std::pair<std::string, FieldValue>>;

    FieldValue(std::nullptr_t = nullptr) {}
    FieldValue(bool value) : value_(value) {}
    template <std::integral T>
    requires(!std::same_as<T, bool>) FieldValue(T value) {
        if constexpr (std::is_signed_v<T>) {
            value_ = static_cast<std::int64_t>(value);
        } else {
            value_ = static_cast<std::uint64_t>(value);
        }
    }
    FieldValue(double value) : value_(value) {}
    FieldValue(std::string value) : value_(std::move(value)) {}
    FieldValue(std::string_view value) : value_(std::string(value)) {}
    FieldValue(const char* value) : value_(std::string(value)) {}
    FieldValue(const std::vector<std::string>& strings);
    FieldValue(List list) : value_(std::move(list)) {}
    FieldValue(const Fields& fields);

    using Value = std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double,
                               std::string, List, Object>;
    const Value& value() const { return value_; }

    bool operator==(const FieldValue&) const = default;

private:
    Value value_;
};

class Fields {
public:
    Fields() = default;
    Fields(std::initializer_list<std::pair<std::string, FieldValue>> fields);

    // The value of `key`, null and last when it was not set yet: a key set
    // again keeps its place.
    FieldValue& operator[](std::string_view key);

    bool empty() const { return fields_.empty(); }
    const FieldValue::Object& entries() const { return fields_; }

    // The object as compact JSON text, keys in their order. Bytes of a
    // string that are not UTF-8 (a device's path need not be) are written
    // as U+FFFD.
    std::string json() const;

    bool operator==(const Fields&) const = default;

private:
    FieldValue::Object fields_;
};

}  // namespace comdireta::trace
