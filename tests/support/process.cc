#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "support/descriptor_reads.h"

namespace testing_support {
namespace {

// In the child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void start_child(int in, int out, int err, const ProcessOptions& options, char** argv, char** envp) {
  dup2(in, 0);
  dup2(options.stdout_fd >= 0 ? options.stdout_fd : out, 1);
  dup2(err, 2);
  setpgid(0, 0);
  for (const auto& limit : options.limits) {
    rlimit value{limit.value, limit.value};
    if (setrlimit(limit.resource, &value) != 0) _exit(125);
  }
  for (int fd : options.closed_fds) close(fd);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  for (int signal : options.ignored_signals) sigaction(signal, &ignore, nullptr);
  // The program starts with the standard descriptors alone, whatever this
  // process holds without close-on-exec.
  if (close_range(3, ~0u, 0) != 0) {
    for (int fd = 3; fd < 1024; ++fd) close(fd);
  }
  if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
  if (envp) {
    execve(argv[0], argv, envp);
  } else {
    execv(argv[0], argv);
  }
  _exit(127);
}

}  // namespace

bool wait_until_blocked(pid_t pid, int signal, std::chrono::milliseconds bound) {
  auto deadline = std::chrono::steady_clock::now() + bound;
  do {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (!line.starts_with("SigBlk:")) continue;
      unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
      if (mask >> (signal - 1) & 1) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

bool wait_for_child_process(pid_t pid, std::chrono::milliseconds bound) {
  auto deadline = std::chrono::steady_clock::now() + bound;
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  do {
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
      std::ifstream children(task.path() / "children");
      std::string child;
      if (children >> child) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

double processor_seconds(const rusage& usage) {
  double seconds = 0;
  for (const timeval& time : {usage.ru_utime, usage.ru_stime})
    seconds += static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
  return seconds;
}

ProcessResult run_process(const std::filesystem::path& program, const std::string& input,
                          const ProcessOptions& options) {
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) throw std::runtime_error("pipe");
  // Most requests fit before the child reads; longer ones are fed as it does.
  fcntl(in[1], F_SETPIPE_SZ, 1 << 20);

  std::vector<std::string> argv_text{program.string()};
  argv_text.insert(argv_text.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (auto& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text;
  std::vector<char*> envp;
  if (options.env) {
    for (const auto& [key, value] : *options.env) env_text.push_back(key + "=" + value);
    // A sanitizer build's settings (the leak check's suppressions among
    // them) hold for the child as for this process.
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
      const char* value = std::getenv(name);
      if (value && !options.env->contains(name)) env_text.push_back(std::string(name) + "=" + value);
    }
    for (auto& entry : env_text) envp.push_back(entry.data());
    envp.push_back(nullptr);
  }

  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) start_child(in[0], out[1], err[1], options, argv.data(), options.env ? envp.data() : nullptr);
  close(out[1]);
  close(err[1]);

  ProcessResult result;
  // The writing end is fed while the child runs; closing it gives the child
  // the end of input. The reading end stays open here to collect what the
  // child leaves unread.
  fcntl(in[1], F_SETFL, O_NONBLOCK);
  std::size_t written = 0;
  auto feed = [&] {
    while (written < input.size()) {
      ssize_t n = write(in[1], input.data() + written, input.size() - written);
      if (n <= 0) return;
      written += static_cast<std::size_t>(n);
    }
    if (options.hold_input_open) return;
    close(in[1]);
    in[1] = -1;
  };
  feed();
  std::thread watcher;
  if (options.while_running) watcher = std::thread(options.while_running, pid);

  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(options.timeout_seconds);
  pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {in[1], POLLOUT, 0}};
  int open_fds = 2;
  while (open_fds > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      kill(-pid, SIGKILL);
      break;
    }
    fds[2].fd = written < input.size() ? in[1] : -1;
    if (poll(fds, 3, static_cast<int>(left.count())) < 0) continue;
    if (fds[2].fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR))) feed();
    for (auto& fd : fds) {
      if (&fd == &fds[2]) continue;
      if (fd.fd >= 0 && (fd.revents & (POLLIN | POLLHUP))) {
        char buffer[65536];
        ssize_t n = read(fd.fd, buffer, sizeof buffer);
        if (n <= 0) {
          fd.fd = -1;
          --open_fds;
        } else {
          (fd.fd == out[0] ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
        }
      }
    }
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  if (watcher.joinable()) watcher.join();
  result.max_rss_kib = usage.ru_maxrss;
  result.cpu_seconds = processor_seconds(usage);
  if (!result.timed_out && WIFEXITED(status)) result.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  if (in[1] >= 0) close(in[1]);
  fcntl(in[0], F_SETFL, O_NONBLOCK);
  result.unread = read_to_end(in[0]) + input.substr(written);
  close(in[0]);
  close(out[0]);
  close(err[0]);
  return result;
}

}  // namespace testing_support
