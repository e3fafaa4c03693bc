/*
 * Builds the Failure type and the shared texts that failures use for wrong values, U+0000 in
 * names, and config fields.
 */
#include "answer/failure.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "text/value_text.h"

namespace tp {

// An "output" failure given no field names "output_path"; any field that is given is kept as is.
Failure::Failure(FailureCode code, std::string message, std::string field, Report report)
    : std::runtime_error(std::move(message)),
      code_(code),
      field_(field.empty() && code == FailureKind::output ? "output_path" : std::move(field)),
      report_(report) {}

std::string wrong_value_text(std::string_view name, std::string_view expected, const nlohmann::json& value) {
  return "\"" + std::string(name) + "\" must be " + std::string(expected) + ", got " + describe_value(value);
}

std::string nul_refusal(std::string_view key) {
  return "\"" + std::string(key) + "\" must not contain the character U+0000";
}

std::string config_field(std::string_view key) { return "config." + std::string(key); }

}  // namespace tp
