// A command of a real qzserd's services sent over a connection of its own,
// with the reply read by its protocol letters, and the rows of the record-set
// files such replies carry. Shared by the folder-service system tests
// (tests/system), whose cases send their commands by hand.
//
//   serdtcp::CommandReply r = serdtcp::CallCommand(port, 55880, who, items, scratch, {}, "CY");
//   EXPECT_EQ(serdtcp::RecordRows(r.files[0], scratch, {"svrid", "fldrid"}), "...");
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "common/runtime/qzmemory.h"
#include "server/dbo/db_field.h"
#include "server/dbo/db_recordset.h"
#include "support/qztest.h"
#include "system/serd_tcp_fixture.h"

namespace serdtcp {

// A reply: the acknowledgement (-1 when the connection or the send failed),
// the protocol letters, the 'U' numbers and 'S' texts in their order, and
// one file per letter of the caller's file letters, uncompressed.
struct CommandReply {
  int ack = -1;
  std::string protocol;
  std::vector<std::uint32_t> numbers;
  std::vector<std::string> strings;
  std::vector<std::string> files;
};

// A unique name in scratch for a file of this process.
inline std::string ScratchFile(const std::string& scratch, const char* kind) {
  static std::atomic<unsigned> made{0};
  return scratch + "/" + kind + "_" + std::to_string(getpid()) + "_" + std::to_string(++made);
}

// Sends the session block (session key, then member id), the items and the
// uploads (compressed) and reads the reply; the files of the letters in
// fileLetters ("C", or "CY" where 'Y' files come too) are received through
// scratch, which keeps none of them.
inline CommandReply CallCommand(std::uint32_t port, std::uint32_t code, const Caller& who,
                                const std::vector<serdtest::Item>& items, const std::string& scratch,
                                const std::vector<std::string>& uploads = {}, const std::string& fileLetters = "C") {
  CommandReply r;
  auto net = serdtest::Connect(port, "127.0.0.1", 60);
  if (!net) return r;
  net->SendCommand(code);
  net->SendLPSBYTE(who.session.c_str());
  net->SendLPSBYTE(who.usr.c_str());
  for (const serdtest::Item& i : items) i.isNumber ? net->SendULONG(i.u) : net->SendLPSBYTE(i.s.c_str());
  if (net->RealSendData() != 0) return r;
  for (const std::string& f : uploads) {
    if (net->SendFileCompress(f.c_str()) != 0) break;
  }
  r.ack = net->GetAck(0);
  if (net->RealRecvData() != 0) return r;
  char* proto = nullptr;
  if (net->GetLPSBYTE(&proto) == 0 && proto != nullptr) r.protocol = proto;
  VyFree(proto);
  for (char c : r.protocol) {
    std::uint32_t v = 0;
    if (c == 'U' && net->GetULONG(&v) == 0) r.numbers.push_back(v);
    char* text = nullptr;
    if (c == 'S' && net->GetLPSBYTE(&text) == 0) r.strings.emplace_back(text != nullptr ? text : "");
    VyFree(text);
  }
  for (char c : r.protocol) {
    if (fileLetters.find(c) == std::string::npos) continue;
    const std::string path = ScratchFile(scratch, "reply");
    if (net->GetFileUnCompress(path.c_str()) != 0) break;
    r.files.push_back(qztest::ReadFile(path));
    unlink(path.c_str());
  }
  net->SocketClose();
  return r;
}

// The rows of the record-set file at path (RAW or XML): the columns of each
// row joined by '/' with their trailing blanks cut, rows joined by ' ';
// missing stands for a column the file does not have; "unreadable" when the
// file does not open.
inline std::string RecordFileRows(const std::string& path, const std::vector<const char*>& cols,
                                  const char* missing = "?") {
  CDRecordSet rs;
  if (rs.Open(path.c_str()) != 0) return "unreadable";
  std::string out;
  if (rs.GetRecordCount() == 0) return out;
  for (std::uint32_t rc = rs.MoveFirst(); rc == 0 && !rs.GetEOF(); rc = rs.MoveNext()) {
    std::string row;
    for (const char* c : cols) {
      CDField* f = rs.GetFields()->GetItem(c);
      const char* v = f != nullptr ? f->GetValue() : nullptr;
      std::string t = v != nullptr ? v : (f == nullptr ? missing : "");
      while (!t.empty() && t.back() == ' ') t.pop_back();
      row += (row.empty() ? "" : "/") + t;
    }
    out += (out.empty() ? "" : " ") + row;
  }
  return out;
}

// RecordFileRows of a record-set file's bytes, written to scratch for the
// reading and removed after.
inline std::string RecordRows(const std::string& bytes, const std::string& scratch,
                              const std::vector<const char*>& cols, const char* missing = "?") {
  const std::string path = ScratchFile(scratch, "rows");
  qztest::WriteFile(path, bytes);
  std::string out = RecordFileRows(path, cols, missing);
  unlink(path.c_str());
  return out;
}

}  // namespace serdtcp
