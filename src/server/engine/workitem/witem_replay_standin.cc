// The replay of a queued work-item completion until the queue executor
// takes it over: a 96162 queue file or a row of the work-item queue table
// read back into a VY_WITEMCMPLT (the exact inverse of the writers) and
// completed by CQZEng::CompleteWitem on an engine object of the requesting
// member (server, member and session of the request) with the request's
// server time. Files extracted from a queue file are removed afterwards.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/workitem/witem_util.h"
#include "server/support/queue_file.h"

namespace {

// Most companion files one record set of a queued request names.
constexpr std::uint32_t kMaxRowCompanions = 1024;

// The request with the storage its pointers refer to.
struct Request {
  // Zero-initialised, so a field that a reader does not set stays empty: a replay from a queue
  // file leaves szQID and ulQueueSeq at zero, which only the row replay fills.
  VY_WITEMCMPLT r{};
  std::vector<VY_WFILE> forms, attachments;
  std::vector<VY_WFILENAME> names;
  std::string sql;
  std::vector<std::string> extracted;  // files to remove afterwards
  VY_CONNDATA id{};
  std::string time;

  // Has to follow the last push_back, since a growing vector may move its elements and leave an
  // earlier pointer dangling. An empty list becomes a null pointer with count 0.
  void Link() {
    r.lpWitemAppFile = forms.empty() ? nullptr : forms.data();
    r.ulWitemAppFileCnt = static_cast<std::uint32_t>(forms.size());
    r.lpAttachFile = attachments.empty() ? nullptr : attachments.data();
    r.ulAttachFileCnt = static_cast<std::uint32_t>(attachments.size());
    r.lpWFileName = names.empty() ? nullptr : names.data();
    r.ulWFileNameCnt = static_cast<std::uint32_t>(names.size());
    r.szExecSql = sql.empty() ? nullptr : sql.data();
  }
  // Links the pointers as late as possible, then gives the engine object and the request the same
  // identity and time. The return value is the outcome of the completion itself, which the replay
  // functions keep apart from their own return code.
  std::uint32_t Run() {
    Link();
    std::snprintf(r.szSvrID, sizeof r.szSvrID, "%s", id.szSvrID);
    std::snprintf(r.szUsrID, sizeof r.szUsrID, "%s", id.szUsrID);
    std::snprintf(r.szSessionInfo, sizeof r.szSessionInfo, "%s", id.szSessionInfo);
    std::snprintf(r.szSvrTime, sizeof r.szSvrTime, "%s", time.c_str());
    CQZEng eng(&id);
    eng.SetSvrTime(time.c_str());
    return eng.CompleteWitem(&r);
  }
  // Runs on each way out of a replay, also when reading stops halfway. The row replay never adds
  // to extracted, so the files its row names stay where they are.
  ~Request() {
    for (const std::string& f : extracted) ::unlink(f.c_str());
  }
};

VY_WFILE FileEntry(EWFileType type, ULONG id, const std::string& path) {
  VY_WFILE f{};
  f.eFileType = type;
  f.ulFileID = static_cast<std::uint32_t>(id);
  std::snprintf(f.szFileName, sizeof f.szFileName, "%s", path.c_str());
  return f;
}

// Reads the items of a queue file in order.
class Reader {
 public:
  // Keeps plain pointers: the queue and the request must outlive the reader.
  explicit Reader(CQueue* q, Request* req) : q_(q), req_(req) {}
  std::uint32_t Number(ULONG* v) {
    QCOMM item{};
    item.m_type = ID_NUMBER;
    const std::uint32_t rc = q_->Dequeue(&item);
    if (rc == 0) *v = item.val.ulValue;
    return rc;
  }
  // The text is built from ulDataLen rather than up to a terminator, and a null value gives an
  // empty string. The dequeued buffer belongs to the caller, hence the VyFree once it is copied.
  std::uint32_t String(std::string* s) {
    QCOMM item{};
    item.m_type = ID_STRING;
    item.ulDataLen = 0;
    const std::uint32_t rc = q_->Dequeue(&item);
    if (rc == 0) {
      *s = item.val.lpszValue != nullptr ? std::string(item.val.lpszValue, item.ulDataLen) : "";
      VyFree(item.val.lpszValue);
    }
    return rc;
  }
  std::uint32_t File(std::string* path) {
    QCOMM item{};
    item.m_type = ID_FILE;
    const std::uint32_t rc = q_->Dequeue(&item);
    if (rc == 0) {
      *path = item.val.szFileName;
      // Recorded at once, before a caller can reject the path, so that a file whose name fails a
      // later Copy is still removed.
      req_->extracted.push_back(*path);
    }
    return rc;
  }

 private:
  CQueue* q_;
  Request* req_;
};

// Refuses a value that does not fit instead of cutting it short, and then leaves dest untouched.
// One byte is kept for the terminator: with size 257, 256 characters pass and 257 fail.
std::uint32_t Copy(const std::string& v, char* dest, std::size_t size) {
  if (v.size() >= size) return QZ_INVALID_VALUE;
  std::snprintf(dest, size, "%s", v.c_str());
  return 0;
}

}  // namespace

namespace qzeng::witem {

// A nonzero return means the request could not be read and no completion was tried; *lpulResult is
// then not written. The sequence of reads below is the file format, so no read may be moved, added
// or dropped on its own.
std::uint32_t ReplayCompletionFile(const char* szQueueFile, std::uint32_t* lpulResult) {
  CQueue q;
  std::uint32_t rc = q.OpenQueue(szQueueFile);
  if (rc != 0) return rc;
  auto req = std::make_unique<Request>();
  Reader in(&q, req.get());
  std::string client, text;
  ULONG n = 0;
  VY_WITEMCMPLT& r = req->r;
  // Read only to get past it; the value is not used afterwards.
  rc = in.String(&client);
  if (rc == 0) rc = in.String(&req->time);
  if (rc == 0 && (rc = in.String(&text)) == 0) rc = Copy(text, req->id.szSessionInfo, sizeof req->id.szSessionInfo);
  if (rc == 0 && (rc = in.String(&text)) == 0) rc = Copy(text, req->id.szUsrID, sizeof req->id.szUsrID);
  if (rc == 0 && (rc = in.String(&text)) == 0) rc = Copy(text, req->id.szSvrID, sizeof req->id.szSvrID);
  ULONG v[5] = {0, 0, 0, 0, 0};
  // Stops at the first failure. The numbers not reached stay 0 and are still assigned below, but
  // Run is not called with them because rc is tested first.
  for (int i = 0; rc == 0 && i < 5; ++i) rc = in.Number(&v[i]);
  r.ulProcID = static_cast<std::uint32_t>(v[0]);
  r.ulActSeq = static_cast<std::uint32_t>(v[1]);
  r.ulWitemSeq = static_cast<std::uint32_t>(v[2]);
  r.ulResponse = static_cast<std::uint32_t>(v[3]);
  r.ulCmpltMode = static_cast<std::uint32_t>(v[4]);
  // Flag 0 means that neither a record set nor a count follows. Otherwise come the record-set
  // file, a count and that many pairs of id and file: with count 2, four more items are read and
  // two entries added.
  auto withFiles = [&](char* rsFile, std::vector<VY_WFILE>* files, EWFileType type) {
    ULONG flag = 0;
    std::uint32_t c = in.Number(&flag);
    if (c != 0 || flag == 0) return c;
    std::string path;
    // The size is written out because rsFile is a plain pointer here and sizeof would give the
    // size of the pointer.
    if ((c = in.File(&path)) != 0 || (c = Copy(path, rsFile, 257)) != 0 || (c = in.Number(&n)) != 0) return c;
    for (ULONG i = 0; i < n; ++i) {
      ULONG id = 0;
      if ((c = in.Number(&id)) != 0 || (c = in.File(&path)) != 0) return c;
      files->push_back(FileEntry(type, id, path));
    }
    // Unsigned so that it matches the type of c; the return type is deduced and all returns must
    // agree.
    return 0u;
  };
  auto single = [&](char* file) {
    ULONG flag = 0;
    std::uint32_t c = in.Number(&flag);
    if (c != 0 || flag == 0) return c;
    std::string path;
    if ((c = in.File(&path)) != 0) return c;
    return Copy(path, file, 257);
  };
  if (rc == 0) rc = withFiles(r.szRSWitemAppFile, &req->forms, eWitemApp_File);
  if (rc == 0) rc = withFiles(r.szRSAttachFile, &req->attachments, eAttach_File);
  if (rc == 0) rc = single(r.szSubProcFile);
  if (rc == 0) rc = single(r.szRepSignFile);
  if (rc == 0) rc = single(r.szRSCmntFile);
  ULONG sqlLen = 0;
  if (rc == 0) rc = in.Number(&sqlLen);
  // The length only tells whether a text item follows; the text takes its size from the item
  // itself.
  if (rc == 0 && sqlLen != 0) rc = in.String(&req->sql);
  ULONG flag = 0;
  if (rc == 0) rc = in.Number(&flag);
  if (rc == 0 && flag != 0) {
    std::string path;
    if ((rc = in.File(&path)) == 0) rc = Copy(path, r.szRSRlvntDataFile, sizeof r.szRSRlvntDataFile);
    if (rc == 0) rc = in.Number(&n);
    // rc is tested before n because n is shared with withFiles: if reading this count failed, it
    // could still hold the number of attachments.
    for (ULONG i = 0; rc == 0 && i < n; ++i) {
      if ((rc = in.File(&path)) == 0) {
        VY_WFILENAME f{};
        std::snprintf(f.szFileName, sizeof f.szFileName, "%s", path.c_str());
        req->names.push_back(f);
      }
    }
  }
  // Comes before the test of rc so that a failed read closes the queue too.
  q.CloseQueue();
  if (rc != 0) return rc;
  *lpulResult = req->Run();
  return 0;
}

// Takes the columns by position, so their order must match the query that fetched the row. Return
// code and *lpulResult are split as in ReplayCompletionFile.
std::uint32_t ReplayCompletionRow(const std::vector<std::string>& values, std::uint32_t* lpulResult) {
  if (values.size() != 23) return QZ_INVALID_VALUE;
  auto req = std::make_unique<Request>();
  VY_WITEMCMPLT& r = req->r;
  // Text without leading digits gives 0; the conversion itself reports no error.
  auto num = [&](std::size_t i) { return static_cast<std::uint32_t>(std::strtoul(values[i].c_str(), nullptr, 10)); };
  std::uint32_t rc = Copy(values[0], r.szQID, sizeof r.szQID);
  r.ulQueueSeq = num(1);
  req->time = values[3];
  if (rc == 0) rc = Copy(values[4], req->id.szSessionInfo, sizeof req->id.szSessionInfo);
  if (rc == 0) rc = Copy(values[5], req->id.szUsrID, sizeof req->id.szUsrID);
  if (rc == 0) rc = Copy(values[6], req->id.szSvrID, sizeof req->id.szSvrID);
  r.ulProcID = num(7);
  r.ulActSeq = num(8);
  r.ulWitemSeq = num(9);
  r.ulResponse = num(10);
  r.ulCmpltMode = num(11);
  if (rc == 0) rc = Copy(values[13], r.szRSWitemAppFile, sizeof r.szRSWitemAppFile);
  if (rc == 0) rc = Copy(values[15], r.szRSAttachFile, sizeof r.szRSAttachFile);
  if (rc == 0) rc = Copy(values[16], r.szSubProcFile, sizeof r.szSubProcFile);
  if (rc == 0) rc = Copy(values[17], r.szRepSignFile, sizeof r.szRepSignFile);
  if (rc == 0) rc = Copy(values[18], r.szRSCmntFile, sizeof r.szRSCmntFile);
  if (rc == 0) rc = Copy(values[22], r.szRSRlvntDataFile, sizeof r.szRSRlvntDataFile);
  if (rc != 0) return rc;
  // The stored length must equal the bytes of the statement, so a text cut or altered on its way
  // is refused: "12" beside 11 characters fails.
  if (num(19) != values[20].size()) return QZ_INVALID_VALUE;
  // A count of the row names that many files beside its record set: one
  // beyond any request the service accepts is refused, never allocated.
  for (std::size_t at : {12u, 14u, 21u}) {
    // Digits only keeps out "-1", which strtoul would accept and wrap to a huge number; nine
    // digits at most keeps the value within 32 bits. An empty column counts as 0, 1024 passes and
    // 1025 is refused.
    if (values[at].find_first_not_of("0123456789") != std::string::npos || values[at].size() > 9 ||
        num(at) > kMaxRowCompanions) {
      return QZ_OUT_OF_RANGE;
    }
  }
  req->sql = values[20];
  // The accompanying files lie beside their record-set file.
  if (r.szRSWitemAppFile[0] != '\0') {
    // With "dir/rs" in column 13 and a count of 2, the entries are "dir/rs.0" and "dir/rs.1". The
    // row carries no file ids, so each gets 0.
    for (std::uint32_t i = 0; i < num(12); ++i) {
      req->forms.push_back(FileEntry(eWitemApp_File, 0, values[13] + "." + std::to_string(i)));
    }
  }
  if (r.szRSAttachFile[0] != '\0') {
    for (std::uint32_t i = 0; i < num(14); ++i) {
      req->attachments.push_back(FileEntry(eAttach_File, 0, values[15] + "." + std::to_string(i)));
    }
  }
  // Without a record-set name the count is ignored, as for the two lists above.
  if (r.szRSRlvntDataFile[0] != '\0') {
    for (std::uint32_t i = 0; i < num(21); ++i) {
      VY_WFILENAME f{};
      std::snprintf(f.szFileName, sizeof f.szFileName, "%s.%u", values[22].c_str(), i);
      req->names.push_back(f);
    }
  }
  *lpulResult = req->Run();
  return 0;
}

}  // namespace qzeng::witem
