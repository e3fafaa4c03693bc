// The one place where a failure becomes the answer: any exception that ends
// a run taken as a Failure, and a Failure written as the response.
#pragma once

#include <exception>
#include <string_view>

#include "answer/failure.h"
#include "answer/protocol.h"
#include "answer/response.h"

namespace tp {

// `e` as a Failure: a Failure as it is; a failed remote call with its gRPC
// status name ("UNAVAILABLE"), or "trust" when the channel's trust file holds
// no certificate; a trust file that cannot be read: "trust"; a settings value
// that the encoding cannot hold: "invalid_setting"; a missing reference image:
// "reference_image", field "reference_image_path"; memory running out:
// "system"; any other library failure: `fallback`. The text is what() with
// `input` (the request's host) cut as error texts cut a request's text.
Failure as_failure(const std::exception& e, std::string_view fallback, std::string_view input = {});

// {"success": false, "error": what()}, then, in protocol 2 only, "code" and,
// when there is one, "field".
Response failure_response(const Failure& failure, Protocol protocol);

}  // namespace tp
