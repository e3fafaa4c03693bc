/*
 * Fakes the image service for tests: each handler records its serialized request under mutex_ and
 * answers from script_, which set_script may replace at any time. Echo and FilesExist read the
 * script under the lock, while send_script copies it so that streaming writes run unlocked. Calls
 * the script holds open end in hold, which appends a HeldCallEnd and wakes recorded_, the one
 * condition variable behind both wait_for_calls and wait_for_held_call_ends.
 */
#include "standin_service.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <unordered_set>

#include "bulk_png.h"

namespace standin {

grpc::Status StandinService::hold(grpc::ServerContext* context) {
  using namespace std::chrono;
  // deadline() is the time point max when the client set no deadline, and time_left then stays
  // unset.
  const system_clock::time_point deadline = context->deadline();
  HeldCallEnd end;
  if (deadline != system_clock::time_point::max()) {
    end.time_left = duration_cast<microseconds>(deadline - system_clock::now());
  }
  // A server shutting down cancels the calls it still runs.
  while (!context->IsCancelled()) std::this_thread::sleep_for(milliseconds(5));
  // With no deadline this compares against max, so it is true, as HeldCallEnd's default promises.
  end.before_deadline = system_clock::now() < deadline;
  // Appending and notifying under the lock keeps a waiter from missing the new count.
  std::lock_guard lock(mutex_);
  held_call_ends_.push_back(end);
  recorded_.notify_all();
  return grpc::Status::CANCELLED;
}

std::vector<HeldCallEnd> StandinService::held_call_ends() const {
  std::lock_guard lock(mutex_);
  return held_call_ends_;
}

bool StandinService::wait_for_held_call_ends(std::size_t count, std::chrono::milliseconds bound) const {
  std::unique_lock lock(mutex_);
  // The predicate is checked before waiting and after each wakeup, so a count already reached
  // returns true at once, and false means bound passed first.
  return recorded_.wait_for(lock, bound, [&] { return held_call_ends_.size() >= count; });
}

void StandinService::set_script(Script script) {
  std::lock_guard lock(mutex_);
  script_ = std::move(script);
}

std::vector<RecordedCall> StandinService::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

bool StandinService::wait_for_calls(std::size_t count, std::chrono::milliseconds bound) const {
  std::unique_lock lock(mutex_);
  return recorded_.wait_for(lock, bound, [&] { return calls_.size() >= count; });
}

// Callers must already hold mutex_, since this appends to calls_ and wakes every waiter on
// recorded_.
void StandinService::record(std::string method, const google::protobuf::Message& request) {
  calls_.push_back({std::move(method), request.SerializeAsString()});
  recorded_.notify_all();
}

grpc::Status StandinService::Echo(grpc::ServerContext* context, const EchoRequest* request, EchoReply* reply) {
  std::unique_lock lock(mutex_);
  // Recorded before any holding, so wait_for_calls sees a held Echo as in progress.
  record("Echo", *request);
  if (script_.echo_holds) {
    // hold sleeps until cancellation and then takes mutex_ itself, so the lock must be released
    // first.
    lock.unlock();
    return hold(context);
  }
  if (script_.echo_failure) return *script_.echo_failure;
  reply->set_message(script_.echo_message);
  // A missing or wrong secret still answers OK, with the flag set and no files added.
  if (!secret_check(*request).ok()) {
    reply->set_sharedsecretmissing(true);
    return grpc::Status::OK;
  }
  for (const auto& file : script_.files) reply->add_files(file);
  return grpc::Status::OK;
}

bool StandinService::write_reply(grpc::ServerWriter<ImageGenerationResponse>& writer,
                                 const ImageGenerationResponse& reply) {
  // The time is taken only after Write returns, and a failed write leaves it unchanged.
  if (!writer.Write(reply)) return false;
  std::lock_guard lock(mutex_);
  last_reply_sent_ = std::chrono::steady_clock::now();
  return true;
}

std::chrono::steady_clock::time_point StandinService::last_reply_sent() const {
  std::lock_guard lock(mutex_);
  return last_reply_sent_;
}

grpc::Status StandinService::send_script(grpc::ServerContext* context,
                                         grpc::ServerWriter<ImageGenerationResponse>* writer) {
  Script script;
  {
    std::lock_guard lock(mutex_);
    // Writes below lock mutex_ inside write_reply, so the copy lets them run unlocked and see one
    // script throughout.
    script = script_;
  }
  for (int i = 0; i < script.bulk_images.count && !context->IsCancelled(); ++i) {
    ImageGenerationResponse response;
    // The fill byte cycles through 26 values from 'a': message 0 uses 'a' and message 27 uses 'b'.
    response.add_generatedimages(make_bulk_png(script.bulk_images.bytes, static_cast<std::uint8_t>('a' + i % 26)));
    if (!write_reply(*writer, response)) return grpc::Status::CANCELLED;
  }
  bool written = true;
  for (const auto& reply : script.generate_replies.value_or(std::vector<ImageGenerationResponse>{})) {
    if (!(written = write_reply(*writer, reply))) break;
  }
  // A call cancelled while its replies went out still ends as a held call.
  if (script.generate_holds) return hold(context);
  if (!written) return grpc::Status::CANCELLED;
  return script.generate_status;
}

grpc::Status StandinService::FilesExist(grpc::ServerContext* context, const FileListRequest* request,
                                        FileExistenceResponse* reply) {
  std::unique_lock lock(mutex_);
  record("FilesExist", *request);
  // The lock is dropped during the pause, so other calls and set_script proceed, and the script is
  // read afresh after relocking.
  if (script_.files_exist_delay > std::chrono::milliseconds::zero()) {
    const auto until = std::chrono::steady_clock::now() + script_.files_exist_delay;
    lock.unlock();
    while (std::chrono::steady_clock::now() < until) {
      if (context->IsCancelled()) return grpc::Status::CANCELLED;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    lock.lock();
  }
  // The order is: scripted failure, then secret, then scripted reply, then the file list.
  if (script_.files_exist_failure) return *script_.files_exist_failure;
  if (grpc::Status refused = secret_check(*request); !refused.ok()) return refused;
  if (script_.files_exist_reply) {
    *reply = *script_.files_exist_reply;
    return grpc::Status::OK;
  }
  // Each requested name gets one answer in request order, duplicates included.
  std::unordered_set<std::string> held(script_.files.begin(), script_.files.end());
  for (const auto& name : request->files()) {
    reply->add_files(name);
    reply->add_existences(held.count(name) > 0);
  }
  return grpc::Status::OK;
}

}  // namespace standin
