#include "ops/op_table.h"

#include <algorithm>

#include "ops/describe.h"
#include "ops/file_check.h"
#include "ops/generate.h"
#include "ops/operations.h"
#include "tempera_internal/quoted_text.h"

namespace tp::op_table {
namespace {

constexpr Op kOps[] = {
    {.name = "test",
     .handler = probe,
     .needs_server = true,
     .listed_from = Protocol::v1,
     .summary = "checks that the server answers",
     .example_members = "",
     .with_address = true},
    {.name = "models",
     .handler = list_models,
     .needs_server = true,
     .listed_from = Protocol::v1,
     .summary = "lists the server's model files",
     .example_members = ""},
    {.name = "generate",
     .handler = generate_images,
     .needs_server = true,
     .listed_from = Protocol::v1,
     .summary = "generates one image and writes it to \"output_path\"",
     .example_members = R"("prompt": "a lighthouse", "output_path": "/tmp/out.png")"},
    {.name = "describe",
     .handler = [](const OpCall&) { return describe_program(ops()); },
     .needs_server = false,
     .listed_from = Protocol::v2,
     .summary = "lists the ops, the settings and their ranges",
     .example_members = ""},
    {.name = "files",
     .handler = check_files,
     .needs_server = true,
     .listed_from = Protocol::v2,
     .summary = "tells which of the named files the server holds",
     .example_members = R"("protocol": 2, "names": ["a.ckpt", "b.ckpt"])",
     .runs_from = Protocol::v2},
};

}  // namespace
}  // namespace tp::op_table

namespace tp {

std::span<const Op> ops() { return op_table::kOps; }

const Op* find_op(std::string_view name, Protocol protocol) {
  auto found = std::ranges::find(op_table::kOps, name, &Op::name);
  return found == std::end(op_table::kOps) || found->runs_from > protocol ? nullptr : found;
}

std::string unknown_op_text(std::string_view name, Protocol protocol) {
  std::string expected;
  for (const Op& op : op_table::kOps) {
    if (op.listed_from > protocol) continue;
    if (!expected.empty()) expected += '/';
    expected += op.name;
  }
  return "Unknown op '" + tempera::quoted_text(name) + "' (expected " + expected + ")";
}

}  // namespace tp
