// Where a failure becomes the answer: the one classification of the
// exceptions that end a run or a step of it, each taken as a Failure with
// its code, and a Failure written as the response.
#pragma once

#include <exception>
#include <string_view>
#include <utility>

#include "answer/failure.h"
#include "answer/protocol.h"
#include "answer/response.h"
#include "tempera/error.h"

namespace tp {

// What the step that failed was handling. A library failure that the step's
// data explains (bad input, a missing or unreadable file, a stopped step, or
// no cause given) is a failure of that data; the others are what they are
// wherever they happen.
enum class FailureSite {
  run,              // no data in particular: "system"
  reference_image,  // reading and encoding the reference image: "reference_image", field "reference_image_path"
  server_image,     // an image that the server sent: "server_image"
  output,           // the output path and the files made for it: "output"
};

// `e` as a Failure, its code by what `e` is:
//   a Failure                                  itself
//   memory running out (std::bad_alloc)        "system"
//   a failed remote call (tempera::RpcError)   its gRPC status name
//                                              ("UNAVAILABLE"), or "trust"
//                                              when the channel's trust file
//                                              holds no certificate
//   a settings value that the encoding cannot
//   hold (tempera::ConfigRangeError)           "invalid_setting"
//   any other tempera::Error, by its cause:
//     resource (memory, a descriptor, a process)   "system"
//     trust                                    "trust"; field "tls_name"
//                                              when the certificate does
//                                              not carry the name
//     shared_secret                            "shared_secret", field
//                                              "shared_secret"
//     any other                                the code of `site`
//   any other exception                        "system"
// The text is what() with `input` (the request's host) cut as error texts
// cut a request's text; the failure is answered with its standard-error
// line.
Failure as_failure(const std::exception& e, FailureSite site = FailureSite::run, std::string_view input = {});

// Whether the site of a step decides the code of the library failure `e`
// (see as_failure): it is no failed remote call, no settings value out of
// range, and its cause is no refused resource, trust or shared secret.
bool site_decides(const tempera::Error& e);

// Runs `step`, a step that handles `site`, and returns what it returns. A
// library failure whose code the site decides leaves it as as_failure's
// Failure; any other exception passes on as it is, for the run to take as
// as_failure does.
template <typename Step>
auto at_site(FailureSite site, Step&& step) -> decltype(std::forward<Step>(step)()) {
  try {
    return std::forward<Step>(step)();
  } catch (const tempera::Error& e) {
    if (!site_decides(e)) throw;
    throw as_failure(e, site);
  }
}

// The failure of an op's remote call: as_failure's code, field and text,
// the text after `prefix` ("Model list failed: "), answered without a
// standard-error line.
Failure prefixed_failure(std::string_view prefix, const std::exception& e, std::string_view input = {});

// `failure`, with field "ca_file" when it is a "trust" failure that names no
// member and the request named a CA file (`ca_file_named`): the roots the
// run trusted were that file's.
Failure naming_ca_file(Failure failure, bool ca_file_named);

// {"success": false, "error": what()}, then, in protocol 2 only, "code" and,
// when there is one, "field".
Response failure_response(const Failure& failure, Protocol protocol);

}  // namespace tp
