// What the update tests of this folder share: the path of a request line,
// a web tier stand-in in this process, the loopback address of a web tier in a process of its own, the
// registry settings of an installed client, a counting credentials prompt
// and the text of the control's state events.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "client/autoupdate/au_helpers.h"
#include "client/autoupdate/linux_platform.h"
#include "client/autoupdate/module_download.h"
#include "client/autoupdate/module_file.h"
#include "client/autoupdate/qzau_ctrl_core.h"
#include "common/net/http_testing.h"

namespace qzau {

// The path of an HTTP request line ("GET /a/b HTTP/1.0" gives "/a/b"); empty
// when the line has not two spaces.
inline std::string PathOf(const std::string& request) {
  std::size_t a = request.find(' ');
  std::size_t b = request.find(' ', a + 1);
  return a == std::string::npos || b == std::string::npos ? std::string() : request.substr(a + 1, b - a - 1);
}

// A whole answer: 200 with the body and its length.
inline std::string HttpOk(const std::string& body) {
  return "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}
// A whole answer of a status with a short body.
inline std::string HttpStatus(int code, const char* text) {
  return "HTTP/1.0 " + std::to_string(code) + " " + text + "\r\nContent-Length: 4\r\n\r\nnope";
}

// The web tier stand-in on a loopback port: answers by path; a path
// without answers is 404. An answer list per path is used in order, its
// last answer repeated. The paths asked for are kept in order.
class LoopbackWebTier {
 public:
  LoopbackWebTier()
      : peer_([this](const std::string& req) {
          std::lock_guard<std::mutex> hold(lock_);
          std::string path = PathOf(req);
          fetched_.push_back(path);
          auto it = answers_.find(path);
          if (it == answers_.end() || it->second.empty()) return httptest::Reply{HttpStatus(404, "Not Found")};
          std::string bytes = it->second.front();
          if (it->second.size() > 1) it->second.erase(it->second.begin());
          return httptest::Reply{bytes};
        }) {}
  void Serve(const std::string& path, std::vector<std::string> answers) {
    std::lock_guard<std::mutex> hold(lock_);
    answers_[path] = std::move(answers);
  }
  // The body with 200 for every request of the path.
  void ServeBody(const std::string& path, const std::string& body) { Serve(path, {HttpOk(body)}); }
  std::string Url(const std::string& path) const { return peer_.url(path); }
  std::vector<std::string> Requests() { return peer_.requests(); }
  std::vector<std::string> Fetched() {
    std::lock_guard<std::mutex> hold(lock_);
    return fetched_;
  }
  void Forget() {
    std::lock_guard<std::mutex> hold(lock_);
    fetched_.clear();
  }

 private:
  std::mutex lock_;
  std::map<std::string, std::vector<std::string>> answers_;
  std::vector<std::string> fetched_;
  httptest::HttpPeer peer_;
};

// The URL of a path on a loopback HTTP port.
inline std::string LoopbackUrl(int port, const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(port) + path;
}

// An installed client: the allowed site and the installation folder as
// the setup writes them.
inline void SetInstalledClient(LinuxPlatform& platform, const std::string& site, const std::string& install_dir) {
  AuRegistry& reg = platform.Registry();
  reg.SetValue(RegRoot::kLocalMachine, kClientKey, kAllowedSitesValue, RegValue::String(site));
  reg.SetValue(RegRoot::kLocalMachine, kClientKey, "InstallDir", RegValue::String(install_dir));
}

// A control on a page of an allowed site: the allowed sites of an installed
// client hold sites, and the control's page is page.
template <class Platform, class Ctrl>
void OpenOnAllowedPage(Platform& platform, Ctrl& ctrl, const char* sites, const char* page) {
  platform.Memory().SetValue(RegRoot::kLocalMachine, kClientKey, kAllowedSitesValue, RegValue::String(sites));
  ctrl.SetPageUrl(page);
}

// The fixture of the auto-update control's cases: the control over
// Platform, its events to Sink, opened on page with sites allowed.
template <class Platform, class Sink>
class AuCtrlTest : public ::testing::Test {
 protected:
  AuCtrlTest(const char* sites, const char* page) : sites_(sites), page_(page) {}
  void SetUp() override { OpenOnAllowedPage(platform_, ctrl_, sites_, page_); }

  const char* sites_;
  const char* page_;
  Platform platform_;
  Sink sink_;
  CQZAUCtrlCore ctrl_{platform_, &sink_};
};

// A prompt that always answers with user and password and counts how often
// it was asked in *asked.
inline LinuxPlatform::CredentialsAsk CountingPrompt(int* asked, std::string user, std::string password) {
  return [asked, user = std::move(user), password = std::move(password)](std::string* u, std::string* p) {
    ++*asked;
    *u = user;
    *p = password;
    return true;
  };
}

// One download of a client module over a platform of its own: the module
// file, its text once read, and how often the prompt was asked.
struct ModuleFetch {
  // Downloads url into file; with prompt set, a prompt answering user and
  // password counts its calls in asked. The download's result.
  int Run(const std::string& url, bool prompt, const char* user, const char* password) {
    LinuxPlatform platform;
    if (prompt) platform.SetCredentialsPrompt(CountingPrompt(&asked, user, password));
    return DownloadClientModules(platform, url, &file, nullptr);
  }
  int asked = 0;
  CModuleFile file{"unused"};
  std::string text;
};

// Appends "S<current state>" for CurrentStateChange, "C" for Complete and
// "L" for Loaded to *events; false (nothing appended) for any other event.
inline bool AppendStateEvent(CQZAUCtrlCore* ctrl, std::int32_t dispid, std::string* events) {
  if (dispid == kEvCurrentStateChange) {
    std::int32_t s = 0;
    ctrl->GetCurrentState(&s);
    *events += "S" + std::to_string(s);
  } else if (dispid == kEvComplete) {
    *events += "C";
  } else if (dispid == kEvLoaded) {
    *events += "L";
  } else {
    return false;
  }
  return true;
}

}  // namespace qzau
