/*
 * Keeps the ordered list of attachment parts that a request sends after its body. Add fills the
 * list, compressing a file part first when asked, and the getters look parts up through At by an
 * index that starts at 1. Part header texts are built late and cached in the part, so pointers
 * handed out hold good only until the list grows or is destroyed. The destructor deletes the
 * compressed copies, so the list must outlive the sending.
 */
#include "common/net/wire_transfer_params.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "common/net/qzcomp.h"
#include "common/runtime/qzpath.h"

CQZWireTransferParams::~CQZWireTransferParams() {
  for (const CMimeParam& p : m_pMimeParam) {
    if (p.nDataType == kWTPartFile && p.bNeedCompression && !p.szData.empty()) ::unlink(p.szData.c_str());
  }
}

int CQZWireTransferParams::Add(const char* szContentID, const char* szData, int nDataType, int bNeedCompression) {
  CMimeParam part;
  part.nDataType = nDataType;
  part.szContentID = szContentID ? szContentID : "";
  if (nDataType == kWTPartFile && bNeedCompression) {
    struct stat st;
    if (szData == nullptr || ::stat(szData, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    char zip[257];
    if (GetClientTempFileName("_qzsoap", ".zip", zip) != 0) return -1;
    if (file_compress(szData, zip) != 0) {
      ::unlink(zip);
      return -1;
    }
    // Set only once the copy exists: the destructor takes this flag as proof that szData names a
    // file the list owns.
    part.bNeedCompression = true;
    part.szData = zip;
  } else {
    // Stored unchecked; a missing uncompressed file shows up later, as size -1 from GetDataSize.
    part.szData = szData ? szData : "";
  }
  m_pMimeParam.push_back(std::move(part));
  return 0;
}

const CMimeParam* CQZWireTransferParams::At(int nIndex) const {
  // Index 0 must be refused before the subtraction below, where it would wrap to a huge subscript.
  if (nIndex < 1 || static_cast<std::size_t>(nIndex) > m_pMimeParam.size()) return nullptr;
  return &m_pMimeParam[static_cast<std::size_t>(nIndex) - 1];
}

int CQZWireTransferParams::GetSize(long* plSize) const {
  *plSize = static_cast<long>(m_pMimeParam.size());
  return 0;
}

int CQZWireTransferParams::GetContentID(int nIndex, const char** ppContentID) const {
  const CMimeParam* p = At(nIndex);
  if (p == nullptr) return -1;
  *ppContentID = p->szContentID.c_str();
  return 0;
}

int CQZWireTransferParams::GetDataType(int nIndex, int* pnType) const {
  const CMimeParam* p = At(nIndex);
  if (p == nullptr) return -1;
  *pnType = p->nDataType;
  return 0;
}

int CQZWireTransferParams::GetData(int nIndex, const char** ppData) const {
  const CMimeParam* p = At(nIndex);
  if (p == nullptr) return -1;
  *ppData = p->szData.c_str();
  return 0;
}

int CQZWireTransferParams::GetMIMEBoundary(int nIndex, const char** ppMIMEBoundary) {
  CMimeParam* p = const_cast<CMimeParam*>(At(nIndex));
  if (p == nullptr || p->szContentID.empty()) return -1;
  if (!p->bHasBoundary) {
    p->szMIMEBondary = "\r\n\r\n--" QZ_WT_MIME_BOUNDARY
                       "\r\nContent-Type: text/xml; charset=UTF-8\r\n"
                       "Content-Transfer-Encoding: binary\r\n"
                       "Content-ID: <" +
                       p->szContentID + ">\r\n\r\n";
    p->bHasBoundary = true;
  }
  *ppMIMEBoundary = p->szMIMEBondary.c_str();
  return 0;
}

int CQZWireTransferParams::GetMIMEBoundarySize(int nIndex, long* plSize) {
  const char* text = nullptr;
  if (At(nIndex) == nullptr) return -1;
  *plSize = GetMIMEBoundary(nIndex, &text) == 0 ? static_cast<long>(At(nIndex)->szMIMEBondary.size()) : 0;
  return 0;
}

int CQZWireTransferParams::GetDataSize(int nIndex, long* plSize) const {
  const CMimeParam* p = At(nIndex);
  if (p == nullptr) return -1;
  if (p->nDataType == kWTPartFile) {
    struct stat st;
    // For a compressed part this measures the copy, which is what gets sent. Returning 0 with size
    // -1 keeps a bad file apart from a bad index.
    if (::stat(p->szData.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      *plSize = -1;
      return 0;
    }
    *plSize = static_cast<long>(st.st_size);
  } else if (p->nDataType == kWTPartText) {
    *plSize = static_cast<long>(p->szData.size());
  } else {
    *plSize = 0;
  }
  return 0;
}
