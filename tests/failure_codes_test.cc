// Every failure path of the front end in protocol 2, with the code and field
// its answer carries, protocol 1's answer to the same request, the requests
// that fail their checks leaving nothing behind and sending nothing, and the
// dry run agreeing with the real run.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/directory_names.h"
#include "support/front_end_runs.h"
#include "support/image_replies.h"
#include "support/pictures.h"
#include "support/request_lines.h"
#include "support/standin_fixture.h"
#include "support/tcp_trap.h"
#include "support/temp_dir.h"
#include "tempera/tempera_client.h"

namespace failure_codes_test {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::RunningStandin;
using testing_support::RunResult;

// Every name under `root`, with the size of each file: what a run must leave
// as it was.
std::set<std::string> tree_of(const fs::path& root) {
  // Each entry becomes its path relative to `root`, with a space and the byte size appended for
  // files. For a 3-byte file at out/a/b/x.png the set holds "a", "a/b" and "a/b/x.png 3", so a new
  // directory, a new file or a changed size makes two snapshots differ.
  std::set<std::string> tree;
  // The iterator does not follow links to directories, so such a link is listed by name and never
  // descended into. `root` must exist, or the iterator throws.
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    std::string line = entry.path().lexically_relative(root).string();
    std::error_code loop;  // a link loop is a name like any other
    // is_regular_file and file_size follow links, so a link to a file is listed with its target's
    // size. The error_code overload returns false for a dangling or looping link instead of
    // throwing, which leaves just the name.
    if (entry.is_regular_file(loop)) line += " " + std::to_string(entry.file_size());
    tree.insert(line);
  }
  return tree;
}

class FailureCodes : public testing::Test {
 protected:
  // Both directories exist before any run. a_file is a regular file, so requests can name a path
  // whose parent is no directory. old.png gives the temporary directory contents that every
  // snapshot comparison must find unchanged.
  FailureCodes() {
    fs::create_directories(tmp());
    fs::create_directories(out_dir());
    testing_support::write_text_file(dir_ / "a_file", "x");
    testing_support::write_text_file(tmp() / "old.png", "old");
  }

  fs::path tmp() const { return dir_ / "tmp"; }
  fs::path out_dir() const { return dir_ / "out"; }

  // `request` at `port` (the stand-in's unless given), in `protocol`.
  RunResult run(json request, int protocol, std::optional<int> port = std::nullopt,
                const tp::FrontEndSetup* setup = nullptr) const {
    // Protocol 1 is the request with no "protocol" member. `request` is taken by value, so the
    // caller's JSON stays as given and can be reused for the other protocol or for a dry run.
    if (protocol == 2) request["protocol"] = 2;
    // A given port replaces the fixture server's port, and a given setup replaces setup_, for this
    // one run only.
    return testing_support::run_front_end_on(testing_support::request_line(request, port.value_or(server_.port())),
                                             setup ? *setup : setup_);
  }

  // Counts the calls the server has recorded. Comparing the count before and after a run shows
  // whether that run reached the server at all.
  std::size_t calls() const { return server_.service.calls().size(); }

  // Declared before server_ and setup_, so it is built first; setup_'s initializer calls tmp(),
  // which reads dir_. The constructor body, which makes the directories, runs only after all three
  // members exist.
  testing_support::TempDir dir_;
  RunningStandin server_;
  tp::FrontEndSetup setup_ = testing_support::trusting_setup(tmp().string());
};

// The codes that the cases below (and the signal tests) meet: each case
// checks that its code is here, and "describe" must list every one.
const std::set<std::string> kCodesMet = {
    "invalid_request", "invalid_setting", "reference_image",   "output",      "server_image",     "no_images", "trust",
    "interrupted",     "NOT_FOUND",       "PERMISSION_DENIED", "UNAVAILABLE", "DEADLINE_EXCEEDED"};

TEST_F(FailureCodes, EveryFailurePathCarriesItsCodeAndField) {
  // Two levels below out_dir(), under a "new" directory that does not exist yet, so a run that
  // gets this far must make it.
  const std::string out = (out_dir() / "new" / "x.png").string();
  struct Case {
    const char* name;
    json request;
    std::string code;
    std::string field;  // "" for none
    // Protocol 1's answer to the same request, where it has one of its own.
    std::optional<std::string> v1_error = std::nullopt;
    // Empty for the cases that need no particular server reply; each remote case gives the replies
    // or the status the server returns.
    standin::Script script = {};
  } cases[] = {
      // Intake.
      {"unknown op", {{"op", "draw"}}, "invalid_request", "op", "Unknown op 'draw' (expected test/models/generate)"},
      {"op of another type",
       {{"op", json::array({1})}},
       "invalid_request",
       "op",
       "Invalid request: \"op\" must be a text, got an array"},
      {"unknown member", {{"op", "generate"}, {"promt", "a fox"}}, "invalid_request", "promt"},
      {"timeout", {{"op", "test"}, {"timeout", -1}}, "invalid_request", "timeout"},
      {"host with U+0000",
       {{"op", "test"}, {"host", std::string("a\0b", 3)}},
       "invalid_request",
       "host",
       "\"host\" must not contain the character U+0000"},
      {"text member of another type",
       {{"op", "generate"}, {"prompt", json::array({1, 2})}},
       "invalid_request",
       "prompt",
       "\"prompt\" must be a text, not [1,2]"},
      {"config of another type",
       {{"op", "generate"}, {"config", 5}},
       "invalid_request",
       "config",
       "config must be an object, got 5"},
      {"output path with U+0000",
       {{"op", "generate"}, {"output_path", std::string("/tmp/a\0b", 8)}},
       "invalid_request",
       "output_path",
       "\"output_path\" must not contain the character U+0000"},
      // Settings.
      {"unknown key", {{"op", "generate"}, {"config", {{"step", 3}}}}, "invalid_setting", "config.step"},
      {"wrong value",
       {{"op", "generate"}, {"config", {{"steps", "x"}}}},
       "invalid_setting",
       "config.steps",
       "config \"steps\": cannot convert \"x\" to an integer"},
      {"LoRA member",
       {{"op", "generate"}, {"config", {{"loras", {{{"file", "a"}}, {{"file", "b"}, {"weight", "w"}}}}}}},
       "invalid_setting",
       "config.loras[1].weight"},
      {"out of the wire's range",
       {{"op", "generate"}, {"config", {{"seed", -2}}}},
       "invalid_setting",
       "config.seed",
       "configuration field Seed: value -2 is out of range for uint32"},
      {"stand-in key out of range",
       {{"op", "generate"}, {"config", {{"cfg_scale", 1e39}}}},
       "invalid_setting",
       "config.cfg_scale",
       "configuration field GuidanceScale: value 1e+39 is too large for a 32-bit float"},
      // Reference image.
      {"reference outside",
       {{"op", "generate"}, {"reference_image_path", "/etc/hostname"}},
       "reference_image",
       "reference_image_path",
       "reference_image_path must be under a temporary directory"},
      {"reference missing",
       {{"op", "generate"}, {"reference_image_path", "/tmp/tp-no-such-reference.png"}},
       "reference_image",
       "reference_image_path",
       "Image not found: /tmp/tp-no-such-reference.png"},
      // Output.
      {"output under a file",
       {{"op", "generate"}, {"output_path", (dir_ / "a_file" / "x.png").string()}},
       "output",
       "output_path",
       "cannot create directory"},
      {"output is a directory", {{"op", "generate"}, {"output_path", out_dir().string()}}, "output", "output_path"},
      // Remote.
      {"server status",
       {{"op", "generate"}, {"output_path", out}},
       "NOT_FOUND",
       "",
       "StatusCode.NOT_FOUND: no such model",
       {.generate_replies = std::vector<ImageGenerationResponse>{},
        .generate_status = grpc::Status(grpc::StatusCode::NOT_FOUND, "no such model")}},
      {"echo status",
       {{"op", "models"}},
       "PERMISSION_DENIED",
       "",
       "Model list failed: StatusCode.PERMISSION_DENIED: no",
       {.echo_failure = grpc::Status(grpc::StatusCode::PERMISSION_DENIED, "no")}},
      // What the server sends.
      {"no images",
       {{"op", "generate"}, {"output_path", out}},
       "no_images",
       "",
       "Generation produced no images",
       {.generate_replies = std::vector<ImageGenerationResponse>{}}},
      {"broken image",
       {{"op", "generate"}, {"output_path", out}},
       "server_image",
       "",
       std::nullopt,
       {.generate_replies =
            std::vector{testing_support::images_message({std::string("\x89PNG\r\n\x1a\n", 8) + "xx"})}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set on every case, the empty script included, so no script carries over from an earlier
    // case.
    server_.service.set_script(c.script);
    RunResult v2 = run(c.request, 2);
    // json::parse throws unless the whole output is one JSON value, so protocol 2 must print
    // nothing else on stdout.
    json answer = json::parse(v2.out);
    EXPECT_EQ(answer["success"], false) << v2.out;
    EXPECT_EQ(answer.value("code", ""), c.code) << v2.out;
    // value() with a default makes an absent "field" equal to "". This is how the remote and
    // server-image cases expect no field.
    EXPECT_EQ(answer.value("field", ""), c.field) << v2.out;
    EXPECT_EQ(v2.status, 1);
    // Keeps kCodesMet in step with the cases, so DescribeListsEveryCodeMet checks each code met
    // here.
    EXPECT_TRUE(kCodesMet.contains(c.code));

    // Protocol 1 answers the same request without code and field, in its own
    // words (the failures of protocol 2's own rules aside).
    if (c.v1_error) {
      // Cases without v1_error, such as the unknown member, the unknown key or the broken image,
      // run only in protocol 2.
      RunResult v1 = run(c.request, 1);
      // Parsing from the last '{' skips anything printed before the answer. This holds only
      // because the answer is a flat object. The size check confirms it: with two members, one of
      // them "error", there is no room for code or field.
      json old = json::parse(v1.out.substr(v1.out.rfind('{')));
      EXPECT_EQ(old.size(), 2u) << v1.out;
      // Only the start is compared, so "cannot create directory" matches a message that goes on
      // past it.
      EXPECT_TRUE(old["error"].get<std::string>().starts_with(*c.v1_error)) << v1.out;
    }
  }
}

TEST_F(FailureCodes, TrustFailures) {
  // Two trust files that cannot load: a directory (tmp()) and a text file that holds no
  // certificate.
  testing_support::write_text_file(dir_ / "no_certificate.pem", "not a certificate\n");
  for (const fs::path& trust : {tmp(), dir_ / "no_certificate.pem"}) {
    SCOPED_TRACE(trust);
    // A copy, so setup_ stays as built for the other runs.
    tp::FrontEndSetup setup = setup_;
    setup.trust_file = trust;
    json answer = json::parse(run({{"op", "test"}}, 2, std::nullopt, &setup).out);
    EXPECT_EQ(answer["code"], "trust") << answer;
  }
}

TEST_F(FailureCodes, UnreachableServer) {
  // A port where no server listens; dialing it must end with the gRPC code UNAVAILABLE.
  json answer = json::parse(run({{"op", "test"}}, 2, testing_support::unused_port()).out);
  EXPECT_EQ(answer["code"], "UNAVAILABLE") << answer;
}

// Requests that fail their checks: nothing made in the temporary or the
// output directory, no connection, and the dry run gives the very answer.
TEST_F(FailureCodes, ARequestThatFailsItsChecksLeavesNoTrace) {
  // Listens on its own port and counts connections. Every run below dials it, so the zero count at
  // the end shows that no request got as far as connecting.
  testing_support::TcpTrap trap;
  // Two directories deep under out_dir(), neither existing, so making either one early would show
  // in the out snapshot.
  const std::string fresh = (out_dir() / "a" / "b" / "x.png").string();
  // Each request fails a different check. They cover wrong member types, a bad setting value, a
  // seed of 1e10 past uint32's 4294967295, an unknown sampler, a reference outside the temporary
  // directory, an output path under a regular file, and an output path that is a number. Some also
  // name the fresh path, which must still not be made.
  const json bad[] = {
      {{"op", "generate"}, {"prompt", 5}},
      {{"op", "generate"}, {"prompt", 5}, {"output_path", fresh}},
      {{"op", "generate"}, {"negative_prompt", {{"a", 1}}}, {"output_path", fresh}},
      {{"op", "generate"}, {"config", {{"steps", "x"}}}, {"output_path", fresh}},
      {{"op", "generate"}, {"config", {{"seed", 1e10}}}},
      {{"op", "generate"}, {"config", {{"sampler", "nope"}}}, {"output_path", fresh}},
      {{"op", "generate"}, {"reference_image_path", "/etc/hostname"}, {"output_path", fresh}},
      {{"op", "generate"}, {"output_path", (dir_ / "a_file" / "b" / "x.png").string()}},
      {{"op", "generate"}, {"output_path", 7}},
  };
  // Taken once, before all the requests, so each request must leave the directories as they were
  // at the start, not only as the previous request left them.
  const auto before_tmp = tree_of(tmp());
  const auto before_out = tree_of(out_dir());
  for (const json& request : bad) {
    SCOPED_TRACE(request.dump());
    RunResult real = run(request, 2, trap.port());
    EXPECT_EQ(real.status, 1) << real.out;
    EXPECT_EQ(tree_of(tmp()), before_tmp);
    EXPECT_EQ(tree_of(out_dir()), before_out);
    // A copy of the request with dry_run set. Its stdout and stderr must match the real run byte
    // for byte, so the dry run meets the same check in the same way.
    json dry_request = request;
    dry_request["dry_run"] = true;
    RunResult dry = run(dry_request, 2, trap.port());
    EXPECT_EQ(dry.out, real.out);
    EXPECT_EQ(dry.err, real.err);
  }
  EXPECT_EQ(trap.connections(), 0);
}

// Paths that only the save used to refuse, after the whole generation, and
// what the run meets only as it reads the reference or dials: the checks
// refuse them first, with the field, and the dry run gives the very answer.
TEST_F(FailureCodes, TheChecksRefuseWhatTheSaveWouldRefuse) {
  const fs::path out = out_dir();
  // A link into a directory that does not exist, so no file can be made through it.
  fs::create_symlink(out / "missing" / "x.png", out / "into_missing.png");
  // A link to itself, then two links naming each other; resolving either one fails with too many
  // levels of links.
  fs::create_symlink(out / "loop.png", out / "loop.png");
  fs::create_symlink(out / "loop_b.png", out / "loop_a.png");
  fs::create_symlink(out / "loop_a.png", out / "loop_b.png");
  // A link whose target lies under a regular file.
  fs::create_symlink(dir_ / "a_file" / "x.png", out / "into_a_file.png");
  testing_support::write_text_file(out / "read_only.png", "old");
  fs::permissions(out / "read_only.png", fs::perms::owner_read);
  // A FIFO with no writer, where an open for reading would block. The run must refuse it without
  // hanging.
  ASSERT_EQ(mkfifo((tmp() / "ref_fifo.png").c_str(), 0600), 0);
  testing_support::write_text_file(tmp() / "not_an_image.png", "hello\n");
  {
    std::ofstream huge(tmp() / "huge.png");
    huge.close();
    // 2 << 30 is 2147483648 bytes, 2 GiB; resize_file sets the length without writing data.
    fs::resize_file(tmp() / "huge.png", std::uintmax_t{2} << 30);  // sparse
  }
  // Each case names the members to add to a generate request. The output paths end in a slash,
  // ".", or "..", go through a dangling, looping or file-crossing link, or name a read-only file.
  // The reference paths name a FIFO, nothing, a 2 GiB file, or text that is no image. Port 70000
  // is past 65535, the largest TCP port, and carries no field.
  struct Case {
    json members;
    std::string field;    // empty: none
    bool as_root = true;  // root writes a read-only file
  } cases[] = {
      {{{"output_path", (out / "new.png/").string()}}, "output_path"},
      {{{"output_path", (out / "nd2" / ".").string()}}, "output_path"},
      {{{"output_path", (out / "nd3" / "..").string()}}, "output_path"},
      {{{"output_path", (out / "into_missing.png").string()}}, "output_path"},
      {{{"output_path", (out / "into_a_file.png").string()}}, "output_path"},
      {{{"output_path", (out / "loop.png").string()}}, "output_path"},
      {{{"output_path", (out / "loop_a.png").string()}}, "output_path"},
      {{{"output_path", (out / "read_only.png").string()}}, "output_path", false},
      {{{"reference_image_path", (tmp() / "ref_fifo.png").string()}}, "reference_image_path"},
      {{{"reference_image_path", (tmp() / "nothing_here.png").string()}}, "reference_image_path"},
      {{{"reference_image_path", (tmp() / "huge.png").string()}}, "reference_image_path"},
      {{{"reference_image_path", (tmp() / "not_an_image.png").string()}}, "reference_image_path"},
      {{{"port", 70000}}, ""},
  };
  const auto before_tmp = tree_of(tmp());
  const auto before_out = tree_of(out);
  for (const Case& c : cases) {
    // Cases marked false are skipped under euid 0 rather than expected to pass.
    if (!c.as_root && geteuid() == 0) continue;
    SCOPED_TRACE(c.members.dump());
    // A fixed base of op and timeout; update() then adds or overwrites the case's members.
    json request = {{"op", "generate"}, {"timeout", 30}};
    request.update(c.members);
    const std::size_t before_calls = calls();
    RunResult real = run(request, 2);
    json answer = json::parse(real.out);
    EXPECT_EQ(answer["success"], false) << real.out;
    EXPECT_EQ(answer.value("field", ""), c.field) << real.out;
    EXPECT_EQ(calls(), before_calls);  // refused before the generation
    // The same request, now with dry_run. It must give the very same answer, so the dry run makes
    // every check the real run made.
    request["dry_run"] = true;
    RunResult dry = run(request, 2);
    EXPECT_EQ(dry.out, real.out);
    EXPECT_EQ(dry.err, real.err);
    // Both snapshots are compared after the dry run too, so neither run may make a directory or
    // create a file through a link.
    EXPECT_EQ(tree_of(tmp()), before_tmp);
    EXPECT_EQ(tree_of(out), before_out);
  }
}

TEST_F(FailureCodes, AFailedRunTakesAwayTheDirectoriesItMade) {
  standin::Script failing;
  // Engages generate_replies as an empty vector, as the remote cases of the first test do, and
  // pairs it with an INTERNAL status.
  failing.generate_replies.emplace();
  failing.generate_status = grpc::Status(grpc::StatusCode::INTERNAL, "out of memory");
  server_.service.set_script(failing);
  // An existing directory: a run for kept/c/x.png makes only c, so removing what the run made must
  // stop at c and leave kept in place.
  fs::create_directories(out_dir() / "kept");
  // One snapshot serves both paths. After each failure out_dir() must be back to it, with a, a/b
  // or kept/c gone.
  const auto before = tree_of(out_dir());
  for (const fs::path& path : {out_dir() / "a" / "b" / "x.png", out_dir() / "kept" / "c" / "x.png"}) {
    RunResult result = run({{"op", "generate"}, {"output_path", path.string()}}, 2);
    EXPECT_EQ(json::parse(result.out)["code"], "INTERNAL") << result.out;
    EXPECT_EQ(tree_of(out_dir()), before) << path;
  }
  // A successful run keeps them.
  server_.service.set_script({});
  // The same path as the first failed run. With the empty script the run succeeds, and a/b stays
  // with the file in it.
  RunResult made = run({{"op", "generate"}, {"output_path", (out_dir() / "a" / "b" / "x.png").string()}}, 2);
  EXPECT_EQ(json::parse(made.out)["success"], true) << made.out;
  EXPECT_TRUE(fs::is_regular_file(out_dir() / "a" / "b" / "x.png"));
}

TEST_F(FailureCodes, ADryRunOfAGoodRequestSendsAndMakesNothing) {
  // Under a directory that does not exist, which the dry run must not make.
  const std::string fresh = (out_dir() / "a" / "x.png").string();
  testing_support::write_picture(tmp() / "ref.png", 2, 2);
  // Requests that pass every check; one uses a 2 by 2 reference picture written into tmp() and a
  // num_frames of -1 that the checks accept.
  const json good[] = {
      {{"op", "generate"}, {"prompt", "a fox"}},
      {{"op", "generate"}, {"output_path", fresh}, {"config", {{"steps", 2}, {"sampler", "euler a"}}}},
      {{"op", "generate"}, {"reference_image_path", (tmp() / "ref.png").string()}, {"config", {{"num_frames", -1}}}},
  };
  for (const json& request : good) {
    SCOPED_TRACE(request.dump());
    const auto before_tmp = tree_of(tmp());
    const auto before_out = tree_of(out_dir());
    const std::size_t before_calls = calls();
    json dry_request = request;
    dry_request["dry_run"] = true;
    RunResult dry = run(dry_request, 2);
    // The exact text of the dry run's answer, with nothing else on stdout.
    EXPECT_EQ(dry.out, "{\"success\": true, \"dry_run\": true}\n");
    EXPECT_EQ(dry.status, 0);
    EXPECT_EQ(calls(), before_calls);
    EXPECT_EQ(tree_of(tmp()), before_tmp);
    EXPECT_EQ(tree_of(out_dir()), before_out);

    // The real run of the same request succeeds, so the dry run accepted a request that the real
    // run also accepts.
    RunResult real = run(request, 2);
    EXPECT_EQ(json::parse(real.out)["success"], true) << real.out;
  }
  // Only "generate" takes a dry run.
  json refused = json::parse(run({{"op", "test"}, {"dry_run", true}}, 2).out);
  EXPECT_EQ(refused["field"], "dry_run");
}

TEST_F(FailureCodes, DescribeListsEveryCodeMet) {
  // describe answers with failure_codes, a list of objects that each give a code, an action text
  // and a retry flag.
  json described = json::parse(run({{"op", "describe"}}, 2).out);
  std::set<std::string> listed;
  std::map<std::string, bool> retry;
  for (const json& entry : described["failure_codes"]) {
    listed.insert(entry["code"].get<std::string>());
    EXPECT_FALSE(entry["action"].get<std::string>().empty()) << entry;
    // Asserted before the conversion on the next line, which would throw on a JSON value that is
    // not a boolean.
    ASSERT_TRUE(entry["retry"].is_boolean()) << entry;
    retry[entry["code"]] = entry["retry"];
  }
  for (const std::string& code : kCodesMet) EXPECT_TRUE(listed.contains(code)) << code;
  // Whether the same request may succeed when sent again unchanged.
  for (const char* again :
       {"UNAVAILABLE", "DEADLINE_EXCEEDED", "RESOURCE_EXHAUSTED", "CANCELLED", "system", "interrupted"}) {
    EXPECT_TRUE(retry.at(again)) << again;
  }
  for (const char* change : {"invalid_request", "invalid_setting", "output", "trust", "shared_secret", "missing_files",
                             "PERMISSION_DENIED", "INVALID_ARGUMENT", "UNIMPLEMENTED"}) {
    EXPECT_FALSE(retry.at(change)) << change;
  }
}

}  // namespace failure_codes_test
