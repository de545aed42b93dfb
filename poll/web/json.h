// A small JSON writer for the endpoint's answers: objects and arrays written in order into one
// string, commas placed by the writer, texts escaped as every JSON of the poller
// (poll/json.h), numbers that are not finite written as null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "poll/json.h"

namespace vir05::poll::web {

// The shortest text that reads back as `v` ("." as separator); "null" when not finite.
std::string JsonNumber(double v);

class JsonWriter {
  public:
    explicit JsonWriter(std::string& out) : out_(out) {}

    JsonWriter& BeginObject();
    JsonWriter& EndObject();
    JsonWriter& BeginArray();
    JsonWriter& EndArray();
    JsonWriter& Key(std::string_view key);

    JsonWriter& String(std::string_view v);
    JsonWriter& Number(double v);
    JsonWriter& Int(std::int64_t v);
    JsonWriter& Bool(bool v);
    JsonWriter& Null();
    JsonWriter& Optional(const std::optional<double>& v) { return v ? Number(*v) : Null(); }
    template <typename T>
    JsonWriter& OptionalInt(const std::optional<T>& v) {
        return v ? Int(static_cast<std::int64_t>(*v)) : Null();
    }
    // Null when the value is not known (`known` false), or the text empty.
    JsonWriter& NumberIf(bool known, double v) { return known ? Number(v) : Null(); }
    JsonWriter& IntIf(bool known, std::int64_t v) { return known ? Int(v) : Null(); }
    JsonWriter& TextOrNull(std::string_view v) { return v.empty() ? Null() : String(v); }
    // A time in seconds since the epoch as "YYYY-MM-DDTHH:MM:SSZ"; null for 0 (none).
    JsonWriter& UtcTime(double unix);

  private:
    void Separate();
    std::string& out_;
    std::vector<bool> first_;  // per open object or array: nothing written in it yet
    bool afterKey_ = false;
};

// "YYYY-MM-DDTHH:MM:SSZ" of a time in seconds since the epoch.
std::string UtcText(double unix);

}  // namespace vir05::poll::web
