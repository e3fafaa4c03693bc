// A few threads that run queued jobs, at most one per core, so that the
// images of one message are decoded side by side while the stream is read.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tp {

class WorkPool {
 public:
  // `threads`: how many jobs may run at once; 0 for one per core. The
  // threads are started as jobs need them.
  explicit WorkPool(std::size_t threads = 0);
  // Waits for the jobs already running; the queued ones are dropped.
  ~WorkPool();
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;

  // Queues `job`. A job that throws has its exception kept (the first one
  // only) and given to `on_failure`, if set, on the job's thread; the
  // other jobs still run.
  void submit(std::function<void()> job);

  // Called with the first failure, on the thread of the job that failed.
  void on_failure(std::function<void(std::exception_ptr)> handler) { on_failure_ = std::move(handler); }

  // Waits until every queued job has run, then rethrows the first failure.
  void wait();

 private:
  void work();

  std::size_t limit_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> queue_;
  std::size_t running_ = 0;
  std::size_t idle_ = 0;
  bool closing_ = false;
  std::exception_ptr failure_;
  std::function<void(std::exception_ptr)> on_failure_;
  std::vector<std::thread> threads_;
};

}  // namespace tp
