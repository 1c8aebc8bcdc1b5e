// The Linux platform's HTTP request over the project's HTTP client: one
// HTTP/1.0 exchange per send, the body received into a client temporary
// file and then handed out in blocks. The client keeps no headers for its
// caller, so the content length reported is the size of the body received.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "client/autoupdate/linux_platform.h"
#include "common/net/wire_transfer_socket.h"
#include "common/runtime/qzmemory.h"

namespace qzau {

namespace {

class LinuxHttpRequest : public AuHttpRequest {
 public:
  LinuxHttpRequest(LinuxPlatform& platform, std::string host, int port, std::string path, bool tls)
      : platform_(platform), host_(std::move(host)), port_(port), path_(std::move(path)), tls_(tls) {}

  bool Send() override {
    body_.clear();
    pos_ = 0;
    status_ = 0;
    CQZWireTransferSocket socket(tls_ ? 1 : 0);
    if (!user_.empty()) socket.SetServerAuthorization(user_.c_str(), password_.c_str());
    std::string server = host_ + ":" + std::to_string(port_);
    char* file = nullptr;
    std::uint32_t rc = socket.HTTPCommand("GET", server.c_str(), path_.c_str(), nullptr, &file, 1, 0,
                                          "Accept: */*", nullptr, nullptr, nullptr, 0, nullptr, 0);
    if (file != nullptr) {
      platform_.ReadWholeFile(file, &body_);
      ::unlink(file);
      VyFree(file);
    }
    if (rc == 0) {
      status_ = 200;
    } else if (rc >= 18300 && rc < 18500) {
      status_ = static_cast<int>(rc) - 17900;
      body_ = socket.GetErrorAnswer();
    } else {
      return false;
    }
    return true;
  }
  bool QueryStatus(int* status) override {
    if (status_ == 0) return false;
    *status = status_;
    return true;
  }
  bool QueryContentLength(std::string* text) override {
    if (status_ == 0) return false;
    *text = std::to_string(body_.size());
    return true;
  }
  bool Read(unsigned char* block, std::size_t size, std::size_t* got) override {
    *got = std::min(size, body_.size() - pos_);
    body_.copy(reinterpret_cast<char*>(block), *got, pos_);
    pos_ += *got;
    return true;
  }
  bool AskCredentials() override {
    const auto& ask = platform_.CredentialsPrompt();
    return ask && ask(&user_, &password_);
  }

 private:
  LinuxPlatform& platform_;
  std::string host_;
  int port_;
  std::string path_;
  bool tls_;
  std::string user_, password_;
  std::string body_;
  std::size_t pos_ = 0;
  int status_ = 0;
};

}  // namespace

std::unique_ptr<AuHttpRequest> LinuxPlatform::OpenHttpRequest(const std::string& agent, const std::string& host,
                                                              int port, const std::string& object_path, bool tls,
                                                              HttpOpenFailure* failure) {
  *failure = HttpOpenFailure::kNone;
  return std::make_unique<LinuxHttpRequest>(*this, host, port, object_path, tls);
}

}  // namespace qzau
