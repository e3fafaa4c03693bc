#include "answer/failure_answer.h"

#include <new>

#include "answer/failure_codes.h"
#include "tempera/error.h"
#include "text/input_quotes.h"

namespace tp {

Failure as_failure(const std::exception& e, std::string_view fallback, std::string_view input) {
  if (const auto* failure = dynamic_cast<const Failure*>(&e)) return *failure;
  std::string text = with_input_cut(e.what(), input);
  std::string_view code = fallback;
  std::string field;
  if (const auto* rpc = dynamic_cast<const tempera::RpcError*>(&e)) {
    code = rpc->untrusted() ? failure_code::trust : tempera::status_code_name(rpc->code());
  } else if (dynamic_cast<const tempera::TrustError*>(&e)) {
    code = failure_code::trust;
  } else if (dynamic_cast<const tempera::ConfigRangeError*>(&e)) {
    code = failure_code::invalid_setting;
  } else if (dynamic_cast<const tempera::FileNotFoundError*>(&e)) {
    code = failure_code::reference_image;
    field = "reference_image_path";
  } else if (dynamic_cast<const std::bad_alloc*>(&e)) {
    code = failure_code::system;
  }
  return Failure(code, std::move(text), std::move(field));
}

Response failure_response(const Failure& failure, Protocol protocol) {
  Response response = Response::failure(failure.what());
  if (protocol == Protocol::v1) return response;
  response.members.emplace_back("code", failure.code());
  if (!failure.field().empty()) response.members.emplace_back("field", failure.field());
  return response;
}

}  // namespace tp
