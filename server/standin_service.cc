#include "standin_service.h"

#include <unordered_set>

namespace standin {

void StandinService::set_script(Script script) {
  std::lock_guard lock(mutex_);
  script_ = std::move(script);
}

std::vector<RecordedCall> StandinService::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void StandinService::record(std::string method, const google::protobuf::Message& request) {
  calls_.push_back({std::move(method), request.SerializeAsString()});
}

grpc::Status StandinService::Echo(grpc::ServerContext*, const EchoRequest* request, EchoReply* reply) {
  std::lock_guard lock(mutex_);
  record("Echo", *request);
  if (script_.echo_failure) return *script_.echo_failure;
  reply->set_message(script_.echo_message);
  for (const auto& file : script_.files) reply->add_files(file);
  return grpc::Status::OK;
}

grpc::Status StandinService::FilesExist(grpc::ServerContext*, const FileListRequest* request,
                                        FileExistenceResponse* reply) {
  std::lock_guard lock(mutex_);
  record("FilesExist", *request);
  if (script_.files_exist_failure) return *script_.files_exist_failure;
  if (script_.files_exist_reply) {
    *reply = *script_.files_exist_reply;
    return grpc::Status::OK;
  }
  std::unordered_set<std::string> held(script_.files.begin(), script_.files.end());
  for (const auto& name : request->files()) {
    reply->add_files(name);
    reply->add_existences(held.count(name) > 0);
  }
  return grpc::Status::OK;
}

}  // namespace standin
