// The MIME attachment parts an HTTP request carries after its body. Every
// part of every request is introduced by the same part header (one fixed
// boundary) and the list is closed by kWTMimeClosing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/runtime/qztypes.h"

// The boundary shared by every multipart message of the system.
#define QZ_WT_MIME_BOUNDARY "MIME_boundary_F84482F7-4B3D-4087-82FC-AAA5AB4488A6"
// Sent after the last attachment part (58 bytes).
inline constexpr const char kWTMimeClosing[] = "\r\n\r\n--" QZ_WT_MIME_BOUNDARY "--";
inline constexpr ULONG kWTMimeClosingLength = sizeof(kWTMimeClosing) - 1;

// Data types of a part.
inline constexpr int kWTPartFile = 0;  // szData is the path of a file whose content is sent
inline constexpr int kWTPartText = 1;  // szData is sent as it is

struct CMimeParam {
  int nDataType = kWTPartText;
  bool bNeedCompression = false;  // szData is a gzip copy made by Add, removed with the list
  std::string szContentID;        // without angle brackets
  std::string szData;
  bool bHasBoundary = false;      // szMIMEBondary built
  std::string szMIMEBondary;      // the part header text
};

class CQZWireTransferParams {
 public:
  CQZWireTransferParams() = default;
  // Removes the compressed copies made by Add (never the source files).
  virtual ~CQZWireTransferParams();
  CQZWireTransferParams(const CQZWireTransferParams&) = delete;
  CQZWireTransferParams& operator=(const CQZWireTransferParams&) = delete;

  // Appends a part. A file part with bNeedCompression is gzip-compressed at
  // once into a client temporary file ("_qzsoap", ".zip") that the part then
  // sends. 0, or -1 when that file is missing or cannot be compressed (the
  // list is unchanged).
  int Add(const char* szContentID, const char* szData, int nDataType, int bNeedCompression);

  // Indexes run from 1 to the count; any other index returns -1. The
  // pointers returned refer to the list's own fields.
  int GetSize(long* plSize) const;
  int GetContentID(int nIndex, const char** ppContentID) const;
  int GetDataType(int nIndex, int* pnType) const;
  int GetData(int nIndex, const char** ppData) const;
  // The part header text: CR LF CR LF, "--" boundary, CR LF, content type,
  // transfer encoding and "Content-ID: <id>", then CR LF CR LF. Built on
  // first use; -1 when the part has no id.
  int GetMIMEBoundary(int nIndex, const char** ppMIMEBoundary);
  // Length of the part header text (0 when the part has no id).
  int GetMIMEBoundarySize(int nIndex, long* plSize);
  // File part: the file's current size (-1 when it cannot be examined);
  // text part: its length.
  int GetDataSize(int nIndex, long* plSize) const;

 private:
  const CMimeParam* At(int nIndex) const;

  std::vector<CMimeParam> m_pMimeParam;
};
