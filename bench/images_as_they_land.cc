// Four 1024x1024 fpzip tensor images sent in one message, answered by a
// protocol-2 "generate" run in process against the stand-in, against the
// same four decoded and written one after another in the same program.
// Rounds alternate the two sides so that both meet the same load; prints
// both medians, their ratio and the target (at most 0.6) with the load.
//   bench_images_as_they_land [ROUNDS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "picture.h"
#include "support/front_end_runs.h"
#include "support/image_replies.h"
#include "support/standin_fixture.h"
#include "support/temp_dir.h"
#include "tempera_internal/file_io.h"
#include "tensor_encoding.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five;
  in >> one >> five;
  return one + " " + five;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  std::vector<std::string> blobs;
  for (int i = 0; i < 4; ++i) {
    blobs.push_back(standin::encode_tensor_reply(standin::make_picture(1024, 1024, 7, "a red fox", i)));
  }
  testing_support::TempDir dir;
  testing_support::RunningStandin server;
  server.service.set_script({.generate_replies = std::vector{testing_support::images_message(blobs)}});
  const tp::FrontEndSetup setup = testing_support::trusting_setup(dir.path());
  const nlohmann::json request = {{"protocol", 2},
                                  {"op", "generate"},
                                  {"host", "127.0.0.1"},
                                  {"port", server.port()},
                                  {"output_path", (dir / "run.png").string()}};

  auto one_after_another = [&] {
    const auto start = Clock::now();
    for (std::size_t i = 0; i < blobs.size(); ++i) {
      const std::string path = (dir / ("alone_" + std::to_string(i) + ".png")).string();
      tempera::write_file(path, tp::encoded_tensor(path, blobs[i], tempera::ImageFormat::kPng, {}));
    }
    return seconds_since(start);
  };
  auto answered = [&] {
    const auto start = Clock::now();
    testing_support::RunResult result = testing_support::run_front_end_on(request.dump() + "\n", setup);
    const double elapsed = seconds_since(start);
    if (result.status != 0) {
      std::cerr << "the run failed: " << result.out << result.err;
      std::exit(1);
    }
    return elapsed;
  };

  std::vector<double> alone, run;
  for (int round = 0; round < rounds; ++round) {
    if (round % 2 == 0) {
      alone.push_back(one_after_another());
      run.push_back(answered());
    } else {
      run.push_back(answered());
      alone.push_back(one_after_another());
    }
  }
  const double alone_median = median(alone), run_median = median(run);
  std::printf("one after another  median %7.1f ms over %d rounds\n", alone_median * 1000, rounds);
  std::printf("answered run       median %7.1f ms (connection, call and commit included)\n", run_median * 1000);
  std::printf("run / one after another = %.2f  (target <= 0.6; %u cores; load average %s)\n", run_median / alone_median,
              std::thread::hardware_concurrency(), load_average().c_str());
  return 0;
}
