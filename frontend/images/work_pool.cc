/*
 * Runs jobs on threads that are started only as queued work needs them, up to a limit. One mutex
 * guards all shared state, and one condition variable signals both new jobs and finished ones.
 * Each worker takes jobs in queue order and runs them without the lock. Only the first exception
 * is kept, and wait() rethrows it once the queue is empty and no job is running.
 */
#include "images/work_pool.h"

#include <algorithm>

namespace tp {

WorkPool::WorkPool(std::size_t threads)
    : limit_(threads > 0 ? threads : std::max(1u, std::thread::hardware_concurrency())) {}

WorkPool::~WorkPool() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
    queue_.clear();
  }
  changed_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void WorkPool::submit(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(job));
    // A thread is added only when queued jobs outnumber idle workers. For example, with limit 4,
    // two threads both idle and three jobs queued, a third thread starts.
    if (queue_.size() > idle_ && threads_.size() < limit_) threads_.emplace_back([this] { work(); });
  }
  changed_.notify_one();
}

void WorkPool::wait() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return queue_.empty() && running_ == 0; });
  if (failure_) std::rethrow_exception(failure_);
}

void WorkPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    changed_.wait(lock, [this] { return closing_ || !queue_.empty(); });
    --idle_;
    if (queue_.empty()) return;  // closing
    std::function<void()> job = std::move(queue_.front());
    queue_.pop_front();
    ++running_;
    lock.unlock();
    std::exception_ptr failure;
    try {
      job();
    } catch (...) {
      failure = std::current_exception();
    }
    // The finished job and whatever it captured are released before the lock is taken again.
    job = nullptr;
    lock.lock();
    bool first = failure && !failure_;
    if (first) failure_ = failure;
    if (first && on_failure_) {
      // The handler runs without the mutex, and running_ still counts this job, so wait() cannot
      // return before the handler has finished.
      lock.unlock();
      on_failure_(failure);
      lock.lock();
    }
    --running_;
    changed_.notify_all();
  }
}

}  // namespace tp
