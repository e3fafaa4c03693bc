#include "ops/dry_run.h"

#include <sys/stat.h>

#include <string>

#include "answer/failure_answer.h"
#include "images/image_header.h"
#include "ops/file_check.h"
#include "tempera/error.h"
#include "tempera/image_codec.h"
#include "tempera/image_file.h"
#include "tempera/tempera_client.h"
#include "tempera_internal/file_io.h"
#include "tempera_internal/paths.h"
#include "tempera_internal/quoted_text.h"

namespace tp::dry_run {
namespace {

// The reference image read as the generation reads it, up to its header.
void check_reference(const std::string& reference) {
  const std::string path = tempera::expand_home(reference);
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0)
    throw tempera::FileNotFoundError("Image not found: " + tempera::quoted_path(path));
  const std::string bytes = tempera::read_regular_file(path, tempera::kMaxImageFileBytes);
  if (tempera::sniff_image_format(bytes) && read_image_header(bytes)) return;
  try {
    (void)tempera::decode_image(bytes);
  } catch (const tempera::Error& e) {
    throw tempera::Error("cannot read image '" + tempera::quoted_path(path) + "': " + e.what(), e.cause());
  }
}

// The refusal of the generation call for the client's port.
void check_port(const OpCall& call) {
  if (!call.run.servers.empty() || !call.client) return;
  const std::int64_t port = call.client->port();
  if (port >= 1 && port <= 65535) return;
  throw tempera::RpcError(tempera::StatusCode::UNAVAILABLE, "port " + std::to_string(port) + " is outside 1-65535");
}

}  // namespace
}  // namespace tp::dry_run

namespace tp {

void check_as_the_run_would(const GenerationPlan& plan, const OpCall& call) {
  // The real run asks for the files first when told to, and that call meets
  // the port; otherwise the reference is read before the call is made.
  if (plan.check_files && !named_files(plan.settings).empty()) dry_run::check_port(call);
  if (plan.reference_path)
    at_site(FailureSite::reference_image, [&] { dry_run::check_reference(*plan.reference_path); });
  dry_run::check_port(call);
}

}  // namespace tp
