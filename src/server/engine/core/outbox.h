// Posts to the other servers of the cluster that must leave only with the
// transaction that causes them: a parent activity completed or marked dead
// by its child, a sub-process created or demolished there. The engine
// writes the post into table outbox (with its own copies of the files it
// carries) inside the request's transaction; once that transaction has
// committed, the after-commit work sends it. A post that is not answered
// (the other server or its web tier is down, the exchange failed) stays and
// is sent again by a later sweep: each committed request of this process
// starts one at most every server.ini [QZEng] OutboxRetryInterval seconds
// (default 30), and a post waits that long, doubled with each failed try up
// to ten minutes, before it is tried again. A rolled-back request leaves no
// post and no copy.
//
// Sending claims the row first (a sender holds it for a while), so that two
// senders of the cluster's processes never send one post at the same time;
// the receivers make a repeat harmless all the same (a completion of an
// activity already completed answers 4003, a dead mark of a dead activity
// changes nothing, a creation for a synchronous parent activity that
// already has its unfinished child makes no second one).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/runtime/qztypes.h"
#include "server/engine/core/engine_types.h"
#include "server/support/soap_util.h"

class CQZEng;


namespace qzeng {

// The method of a forwarded engine command (a dump file and its command).
inline constexpr const char* kOutboxDumpFileMethod = "engineSendDumpFile";

// One post as it is written: the method, the elements after the session
// information (in order), and the file parts that follow the envelope. It
// takes the writing calls of CSOAPUtil that the senders use, so a sender
// writes a post or a message by the same code.
class COutboxPost {
 public:
  explicit COutboxPost(std::string method) : method_(std::move(method)) {}

  std::uint32_t AddMsg(QgSOAPEncodeEnum eEncode, const char* szTagName, const char* szValue);
  std::uint32_t AddMsg(QgSOAPEncodeEnum eEncode, const char* szTagName, char bValue);
  std::uint32_t AddMsg(QgSOAPEncodeEnum eEncode, const char* szTagName, ULONG ulValue);
  std::uint32_t AddMsgCommon(const char* szMsg);
  std::uint32_t AddMsgFileID(const char* szTagName);
  // The file is copied when the post is queued; QZ_CANNOT_OPEN_FILE when it
  // does not exist now.
  std::uint32_t AddFileContent(const char* szFilePath, int bByName);
  std::uint32_t EndSOAPMsg() { return 0; }

  const std::string& Method() const { return method_; }
  const std::vector<std::string>& Files() const { return files_; }
  // The elements as the row's body: one line per call, its kind letter, the
  // tag and the value separated by tabs, '%', tab, CR, LF and the other
  // control characters written as %XX.
  std::string Body() const;
  // The post of a row; QZ_INVALID_VALUE for a body that is not one.
  static std::uint32_t FromBody(const std::string& method, const std::string& body, COutboxPost* out);
  // Writes the elements into a message opened and started by the caller.
  std::uint32_t WriteElements(CSOAPUtil* soap) const;

 private:
  struct Element {
    char kind;  // 'A' ascii, 'U' UTF-8, 'F' file reference, 'C' text as it is
    std::string tag, value;
  };
  std::string method_;
  std::vector<Element> elements_;
  std::vector<std::string> files_;
};

// Writes the post for the server szTargetSvrID into the outbox in the
// engine's open transaction (copies of its files under the home directory,
// removed again when the transaction rolls back) and has it sent after the
// commit. ulProcID names the process in the log. 0 or the failing step's
// code (the caller's transaction then rolls back).
std::uint32_t QueueOutboxPost(CQZEng* eng, const char* szTargetSvrID, ULONG ulProcID, const COutboxPost& post);

// Sends one post of the server of the identity, unless another sender holds
// it: 0 when it was delivered (its row and files are gone) or is not there
// to send, else the exchange's code (the post waits for a later try).
std::uint32_t DeliverOutboxPost(const VY_CONNDATA& id, ULONG ulOutboxID);

// Sends every post of the server of the identity that is due; *lpulLeft
// (may be null) gets the number that stay after a failed try.
std::uint32_t SweepOutbox(const VY_CONNDATA& id, ULONG* lpulLeft);

// Starts a sweep as after-commit work when the last one of this process
// began at least the retry interval ago (each committed request calls it).
void MaybeSweepOutbox(const VY_CONNDATA& id);

// The directory of the copies: <home>/outbox.
std::string OutboxDir();

}  // namespace qzeng
