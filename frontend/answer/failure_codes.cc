#include "answer/failure_codes.h"

#include <algorithm>

namespace tp {

std::span<const FailureCode> failure_codes() {
  static constexpr FailureCode kCodes[] = {
      {failure_code::invalid_request,
       "the request line, its JSON or a member (its name, type or value) is wrong: fix the member \"field\" names"},
      {failure_code::invalid_setting, "a \"config\" key or value is wrong: fix the setting \"field\" names"},
      {failure_code::reference_image,
       "the reference image is refused, missing or unreadable: give another image or path"},
      {failure_code::output,
       "the output path cannot take the images (its directory, its extension, no room): choose another path or make "
       "room"},
      {failure_code::server_image, "the server sent an image this program cannot use: try other settings or report it"},
      {failure_code::no_images, "the generation ended without an image: change the settings or prompt and try again"},
      {failure_code::missing_files,
       "the server lacks a file the settings name: install it there or choose another one"},
      {failure_code::trust,
       "the certificates the connection trusts cannot serve (trust file, CA file, TLS name): fix them"},
      {failure_code::shared_secret, "the server says the shared secret is missing or wrong: give the right one"},
      {failure_code::interrupted, "a signal ended the run: run the request again if it is still wanted"},
      {failure_code::system,
       "the machine refused a resource (memory, file descriptors, a process, standard output): retry later"},
      {"CANCELLED", "the server cancelled the call: try again"},
      {"UNKNOWN", "the server failed without saying why: try again, or look at the server"},
      {"INVALID_ARGUMENT", "the server refused the request's contents: change the settings"},
      {"DEADLINE_EXCEEDED", "no answer within \"timeout\": allow more time or try again later"},
      {"NOT_FOUND", "the server lacks what the request names: choose another model or file"},
      {"ALREADY_EXISTS", "the server holds what the request would create: change the request"},
      {"PERMISSION_DENIED", "the server refuses this client: check its access settings"},
      {"RESOURCE_EXHAUSTED", "a message or the server's resources passed a limit: ask for less, or try again later"},
      {"FAILED_PRECONDITION", "the server is not in a state to do this: fix its state, then try again"},
      {"ABORTED", "the server abandoned the call: try again"},
      {"OUT_OF_RANGE", "a value lies outside what the server accepts: change the settings"},
      {"UNIMPLEMENTED", "the server does not offer this call: use a server that does"},
      {"INTERNAL", "the server or its reply is broken: try again, or report it"},
      {"UNAVAILABLE",
       "the server cannot be reached (not running, wrong address, TLS handshake): start it or fix the "
       "address, then try again"},
      {"DATA_LOSS", "data was lost or corrupted on the way: try again"},
      {"UNAUTHENTICATED", "the server does not accept this client's credentials: fix them"},
  };
  return kCodes;
}

bool is_failure_code(std::string_view code) {
  return std::ranges::find(failure_codes(), code, &FailureCode::code) != failure_codes().end();
}

}  // namespace tp
