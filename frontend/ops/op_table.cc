/*
 * Holds every op in one constant table and answers lookups over it: find_op picks a row by name
 * and protocol, and unknown_op_text and unread_member_text write failures from the rows. An op's
 * listed_from and runs_from are separate, so an op can run in a protocol whose unknown-op text
 * does not name it, as "describe" does in protocol 1.
 */
#include "ops/op_table.h"

#include <algorithm>
#include <vector>

#include "ops/describe.h"
#include "ops/file_check.h"
#include "ops/generate.h"
#include "ops/operations.h"
#include "ops/recipe_op.h"
#include "tempera_internal/quoted_text.h"

namespace tp::op_table {
namespace {

// The members each op reads besides those of every op and every server op.
constexpr MemberOf<> kModelsMembers[] = {"filter"};
// Of these rows, only generate lists "dry_run", so it is the one op that takes it.
constexpr MemberOf<> kGenerateMembers[] = {
    "progress",    "prompt",   "negative_prompt", "config",      "reference_image_path",
    "output_path", "previews", "dry_run",         "check_files", "embed_settings"};
constexpr MemberOf<> kFilesMembers[] = {"names"};
constexpr MemberOf<> kRecipeMembers[] = {"path"};

// Row order is the order ops() returns, describe lists and the unknown-op text joins.
constexpr Op kOps[] = {
    {.name = "test",
     .handler = probe,
     .needs_server = true,
     .listed_from = Protocol::v1,
     .failure_prefix = "gRPC connect/test failed: ",
     .summary = "checks that the server answers",
     .with_address = true},
    {.name = "models",
     .handler = list_models,
     .needs_server = true,
     .listed_from = Protocol::v1,
     .members = kModelsMembers,
     .failure_prefix = "Model list failed: ",
     .summary = "lists the server's model files"},
    {.name = "generate",
     .handler = generate_images,
     .needs_server = true,
     .listed_from = Protocol::v1,
     .members = kGenerateMembers,
     .summary = "generates one image and writes it to \"output_path\"",
     .example_members = R"("prompt": "a lighthouse", "output_path": "/tmp/out.png")"},
    {.name = "describe",
     .handler = [](const OpCall&) { return describe_program(ops()); },
     .needs_server = false,
     .listed_from = Protocol::v2,
     .summary = "lists the ops, the settings and their ranges"},
    {.name = "files",
     .handler = check_files,
     .needs_server = true,
     .listed_from = Protocol::v2,
     .runs_from = Protocol::v2,
     .members = kFilesMembers,
     .failure_prefix = "Files check failed: ",
     .summary = "tells which of the named files the server holds",
     .example_members = R"("protocol": 2, "names": ["a.ckpt", "b.ckpt"])"},
    {.name = "recipe",
     .handler = read_image_recipe,
     .needs_server = false,
     .listed_from = Protocol::v2,
     .runs_from = Protocol::v2,
     .members = kRecipeMembers,
     .summary = "reads back the settings that \"embed_settings\" wrote into an image",
     .example_members = R"("protocol": 2, "path": "/tmp/fox.png")"},
};

}  // namespace
}  // namespace tp::op_table

namespace tp {

std::span<const Op> ops() { return op_table::kOps; }

const Op* find_op(std::string_view name, Protocol protocol) {
  auto found = std::ranges::find(op_table::kOps, name, &Op::name);
  // An unknown name and an op whose runs_from is later than `protocol` both give null: "files"
  // asked for in protocol 1 is not found.
  return found == std::end(op_table::kOps) || found->runs_from > protocol ? nullptr : found;
}

std::string unknown_op_text(std::string_view name, Protocol protocol) {
  std::string expected;
  for (const Op& op : op_table::kOps) {
    // In protocol 1 this skips describe, files and recipe, giving test/models/generate.
    if (op.listed_from > protocol) continue;
    if (!expected.empty()) expected += '/';
    expected += op.name;
  }
  return "Unknown op '" + tempera::quoted_text(name) + "' (expected " + expected + ")";
}

std::string unread_member_text(const RequestMember& member) {
  std::vector<std::string> readers;
  for (const Op& op : op_table::kOps) {
    // Readers come in table order and include ops that read the member by its scope, not only
    // those whose row lists it.
    if (op.reads(member)) readers.push_back("\"" + std::string(op.name) + "\"");
  }
  std::string text = "\"" + std::string(member.name) + "\" is read by ";
  for (std::size_t i = 0; i < readers.size(); ++i) {
    // With three readers, i=1 adds ", " and i=2, the last, adds " and ", giving "a", "b" and "c";
    // a single reader takes no separator.
    if (i > 0) text += i + 1 == readers.size() ? " and " : ", ";
    text += readers[i];
  }
  return text + " only";
}

}  // namespace tp
