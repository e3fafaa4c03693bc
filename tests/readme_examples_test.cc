// The README's protocol-2 examples, run: every request line of the protocol
// 2 section that is followed by its answer line, and names no server of its
// own, goes to a stand-in (whose calls hang, so that a bounded run ends on
// its bound) and must be answered with that very line. Examples shortened
// with "...", and those that read a picture of the user's ("path"), are
// skipped.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/front_end_runs.h"
#include "support/request_lines.h"
#include "support/standin_fixture.h"
#include "support/temp_dir.h"

namespace readme_examples_test {

using nlohmann::json;

struct Example {
  std::string request, answer;
};

// The pairs of lines in the README's code blocks from "## Protocol 2" on:
// a request of protocol 2 and the answer line right after it.
std::vector<Example> protocol_2_examples() {
  std::ifstream readme(TP_README);
  std::vector<std::string> lines;
  bool in_section = false, in_block = false;
  for (std::string line; std::getline(readme, line);) {
    if (line.starts_with("## ")) in_section = line.starts_with("## Protocol 2");
    if (!in_section) continue;
    if (line.starts_with("```")) {
      in_block = !in_block;
      lines.push_back("");  // no pair across blocks
      continue;
    }
    if (in_block) lines.push_back(line);
  }
  std::vector<Example> examples;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    const std::string& request = lines[i];
    const std::string& answer = lines[i + 1];
    if (!request.starts_with("{\"protocol\": 2") || !answer.starts_with("{\"success\"")) continue;
    if (request.find("...") != std::string::npos || answer.find("...") != std::string::npos) continue;
    if (request.find("\"host\"") != std::string::npos) continue;
    if (request.find("\"path\"") != std::string::npos) continue;
    examples.push_back({request, answer});
  }
  return examples;
}

TEST(ReadmeExamples, EveryProtocol2ExampleIsAnsweredAsShown) {
  standin::Script script;
  script.files = {"sd_xl_base_1.0_f16.ckpt"};
  script.echo_holds = true;
  script.generate_holds = true;
  testing_support::RunningStandin server(testing_support::test_pki().localhost, script);
  testing_support::TempDir dir;
  const std::vector<Example> examples = protocol_2_examples();
  EXPECT_GE(examples.size(), 10u);
  for (const Example& example : examples) {
    SCOPED_TRACE(example.request);
    json request = json::parse(example.request);
    const std::string line = testing_support::request_line(request, server.port());
    testing_support::RunResult result =
        testing_support::run_front_end_on(line, testing_support::trusting_setup(dir.path().string()));
    EXPECT_EQ(result.out, example.answer + "\n");
  }
}

}  // namespace readme_examples_test
