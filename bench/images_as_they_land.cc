// Four 1024x1024 fpzip tensor images sent in one message, answered by a
// protocol-2 "generate" run of the program (a process of its own) against
// the stand-in in this process, against the same four decoded and written
// one after another in this process. The run is timed twice: whole (the
// program's start, the connection, the server's sending of the 12 MB
// message, the images, the commit), and from the moment the message has
// been received (the stand-in's write of it returned) to the answer line,
// the time the images cost once they are here. Rounds alternate the two
// sides so that both meet the same load; prints the medians, the ratio of
// the answer's time to one after another (target at most 0.6) and the load.
// It also prints the processor time of both sides (the program's with its
// decoding processes) and their ratio, and the floor that one after another's own
// processor time sets on this machine: the same work spread over every core
// with nothing lost, as a share of its time one after another.
//   bench_images_as_they_land [ROUNDS]
//   bench_images_as_they_land --blobs DIR   writes the four blobs to DIR as
//                                           0.blob .. 3.blob, for
//                                           bench/images_side_by_side.sh
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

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

#include "images/tensor_encoding.h"
#include "picture.h"
#include "support/image_replies.h"
#include "support/process.h"
#include "support/program_copies.h"
#include "support/standin_fixture.h"
#include "support/temp_dir.h"
#include "tempera_internal/file_io.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Processor time of this process and of the children it has waited for.
double cpu_seconds() {
  double total = 0;
  for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    rusage usage{};
    getrusage(who, &usage);
    total += testing_support::processor_seconds(usage);
  }
  return total;
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five;
  in >> one >> five;
  return one + " " + five;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> blobs;
  for (int i = 0; i < 4; ++i) {
    blobs.push_back(standin::encode_tensor_reply(standin::make_picture(1024, 1024, 7, "a red fox", i)));
  }
  if (argc == 3 && std::string(argv[1]) == "--blobs") {
    for (std::size_t i = 0; i < blobs.size(); ++i) {
      tempera::write_file(std::string(argv[2]) + "/" + std::to_string(i) + ".blob", blobs[i]);
    }
    return 0;
  }
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  testing_support::TempDir dir;
  testing_support::RunningStandin server;
  server.service.set_script({.generate_replies = std::vector{testing_support::images_message(blobs)}});
  const nlohmann::json request = {{"protocol", 2},
                                  {"op", "generate"},
                                  {"host", "127.0.0.1"},
                                  {"port", server.port()},
                                  {"output_path", (dir / "run.png").string()}};

  std::vector<double> alone, alone_cpu, run, run_cpu, answer;
  auto one_after_another = [&] {
    const double cpu_before = cpu_seconds();
    const auto start = Clock::now();
    for (std::size_t i = 0; i < blobs.size(); ++i) {
      const std::string path = (dir / ("alone_" + std::to_string(i) + ".png")).string();
      tempera::write_file(path, tp::encoded_tensor(path, blobs[i], tempera::ImageFormat::kPng, {}));
    }
    alone.push_back(seconds_since(start));
    alone_cpu.push_back(cpu_seconds() - cpu_before);
  };
  auto answered = [&] {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) std::exit(1);
    std::string out;
    Clock::time_point answer_at;
    // Reads the program's output while it runs, noting when the answer came.
    auto read_output = [&](pid_t) {
      close(fds[1]);
      char buffer[4096];
      for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) {
        out.append(buffer, static_cast<std::size_t>(n));
        if (answer_at == Clock::time_point{} && out.ends_with("\n") && out.find("{\"success\"") != std::string::npos)
          answer_at = Clock::now();
      }
    };
    const testing_support::ProcessOptions options{.stdout_fd = fds[1], .while_running = read_output};
    const auto start = Clock::now();
    testing_support::ProcessResult result =
        testing_support::run_process(testing_support::program(), request.dump() + "\n", options);
    close(fds[0]);
    if (result.status != 0) {
      std::cerr << "the run failed: " << out << result.err;
      std::exit(1);
    }
    run.push_back(std::chrono::duration<double>(answer_at - start).count());
    run_cpu.push_back(result.cpu_seconds);
    answer.push_back(std::chrono::duration<double>(answer_at - server.service.last_reply_sent()).count());
  };

  for (int round = 0; round < rounds; ++round) {
    if (round % 2 == 0) {
      one_after_another();
      answered();
    } else {
      answered();
      one_after_another();
    }
  }
  const double alone_median = median(alone), run_median = median(run), answer_median = median(answer);
  const double alone_cpu_median = median(alone_cpu);
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  std::printf("one after another     median %7.1f ms over %d rounds, %7.1f ms of processor time\n", alone_median * 1000,
              rounds, alone_cpu_median * 1000);
  const double run_cpu_median = median(run_cpu);
  std::printf(
      "whole run             median %7.1f ms (%.2f of one after another), %7.1f ms of processor time (%.2f of one "
      "after another's)\n",
      run_median * 1000, run_median / alone_median, run_cpu_median * 1000, run_cpu_median / alone_cpu_median);
  std::printf("message to answer     median %7.1f ms\n", answer_median * 1000);
  std::printf("answer / one after another = %.2f  (target <= 0.6; %u cores; load average %s)\n",
              answer_median / alone_median, cores, load_average().c_str());
  std::printf("floor on %u cores: one after another's processor time / %u = %.2f of one after another\n", cores, cores,
              alone_cpu_median / cores / alone_median);
  return 0;
}
