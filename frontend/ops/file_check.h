// Asking the server which files it holds: the "files" op, and the check of
// "generate" with "check_files".
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "ops/op.h"
#include "tempera/generation_config.h"

namespace tp {

// The most names one "files" request may ask about.
inline constexpr std::size_t kMaxFileNames = 1000;

// "files" (protocol 2): one FilesExist call for the distinct names of
// "names" (1 to kMaxFileNames non-empty texts without U+0000), answered
//   {"success": true, "files": [{"name": "a.ckpt", "exists": true}, ...]}
// in the order asked, a name listed twice answered twice. Throws Failure: a
// name the reply does not answer for fails the op (code INTERNAL):
//   Files check failed: the server did not answer for "b.ckpt"
Response check_files(const OpCall& call);

// A file that the settings name, with the field that names it
// ("config.loras[1].file").
struct NamedFile {
  std::string field;
  std::string name;
};

// The files that `settings` names (model, refiner_model, face_restoration,
// upscaler, each LoRA's file), in that order, each name once, empty names
// left out.
std::vector<NamedFile> named_files(const tempera::GenerationConfig& settings);

// Asks the server (one FilesExist call) for the files of `settings`, and
// throws the Failure "missing_files" naming those it does not hold, in
// settings order, its field that of the first:
//   Not on the server: "x.ckpt", "y.ckpt"
// A name that the reply does not answer for fails first, as it fails
// "files" (code INTERNAL, the field of the setting that names it):
//   Files check failed: the server did not answer for "x.ckpt"
// Throws tempera::RpcError when the call fails.
void check_files_on_server(tempera::TemperaClient& client, const tempera::GenerationConfig& settings,
                           const tempera::CallOptions& options);

// "generate" with "check_files" over a host list (call.run.servers): asks
// every server at once (one FilesExist call each) for the files of
// `settings`, and returns the index of a server that holds them all, drawn
// at random among those that do; nothing when the settings name no file.
// A server whose question fails, or whose reply leaves a name unanswered,
// is left out. Throws the Failure "missing_files" when no server holds them
// all, naming what each lacks in list order and each server left out, its
// field that of the first file, in settings order, that a server lacks:
//   Not on any server: gpu-1:7859 lacks "x.ckpt"; gpu-2:7859 lacks "y.ckpt", "x.ckpt"; gpu-3:7859 did not answer: ...
// When no server answered, throws what "files" answers then: "Files check
// failed: no server answered" (code UNAVAILABLE, field "host"), or the
// first server's failure when every one failed on the shared secret or
// every one on trust.
std::optional<std::size_t> server_holding_files(const OpCall& call, const tempera::GenerationConfig& settings);

}  // namespace tp
