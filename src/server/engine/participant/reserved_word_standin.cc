// Least form of the reserved-word substitution until the participant code
// lands: "$$SvrID", "$$ProcID" and "$$ActSeq" of the request, and
// "$$Attachment[<index>]", which names the 0-based attachment of the
// process itself and becomes the path of a temporary file holding its
// plain body (removed when the transaction ends). A value never chooses a
// path. With bEncode the replaced values are escaped for XML text.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/edata.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/qzeng.h"
#include "server/support/server_files.h"

namespace qzeng::participant {
namespace {

// Each source character is looked at once and the result goes to a separate string, so an
// ampersand added by a replacement is not escaped again: R&D becomes R&amp;D.
std::string XmlEscaped(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace
}  // namespace qzeng::participant

// Copies the text from left to right and puts a value in place of each known word. *lppResult is
// null from the start and is set only on full success, so an error return leaves no partial text
// behind.
std::uint32_t CQZEng::wSubstituteReservedWord(ULONG ulProcID, ULONG ulActSeq, ULONG, ULONG, ULONG, VY_WAPPDATA*,
                                              ULONG, CEData*, VY_WPRTCP*, char* szOrgStr, char** lppResult, int,
                                              int bEncode) {
  using namespace qzeng::participant;
  *lppResult = nullptr;
  const std::string in = szOrgStr ? szOrgStr : "";
  std::string out;
  std::size_t at = 0;
  // at moves only through the input and values are appended to out, so a "$$" inside a value is
  // not expanded. For process 42, "No $$ProcID!" has word = 3 and next = 11, giving "No 42!".
  while (at < in.size()) {
    const std::size_t word = in.find("$$", at);
    if (word == std::string::npos) {
      out += in.substr(at);
      break;
    }
    out += in.substr(at, word - at);
    std::string value;
    std::size_t next = word + 2;
    // compare() clips at the end of the input, so a word cut short there does not match. The
    // offsets 7, 8 and 13 used below are the lengths of the words and must change with them.
    auto starts = [&](const char* w) { return in.compare(word, std::strlen(w), w) == 0; };
    if (starts("$$SvrID")) {
      value = GetSvrID();
      next = word + 7;
    } else if (starts("$$ProcID")) {
      value = std::to_string(ulProcID);
      next = word + 8;
    } else if (starts("$$ActSeq")) {
      value = std::to_string(ulActSeq);
      next = word + 8;
    } else if (starts("$$Attachment[")) {
      const std::size_t open = word + 13;
      const std::size_t close = in.find(']', open);
      const std::string digits = close == std::string::npos ? std::string() : in.substr(open, close - open);
      // A missing "]" leaves digits empty and is refused here too. Nine digits give at most
      // 999999999, which fits a 32-bit ULONG.
      if (digits.empty() || digits.size() > 9 ||
          digits.find_first_not_of("0123456789") != std::string::npos) {
        xERREX(__FILE__, __LINE__, ulProcID, "Invalid attachment word = %d\n", QZ_INVALID_VALUE);
        return QZ_INVALID_VALUE;
      }
      const ULONG index = std::strtoul(digits.c_str(), nullptr, 10);
      CEData* attach = nullptr;
      std::uint32_t rc = wGetAttachRS(ulProcID, &attach);
      if (rc != 0) return rc;
      if (index >= attach->GetDRecordSet()->GetRecordCount()) {
        xERREX(__FILE__, __LINE__, ulProcID, "ulAttIndx(%lu) > RecordCnt = %d\n", index, QZ_NO_SUCH_ENTRY);
        return QZ_NO_SUCH_ENTRY;
      }
      if ((rc = attach->MoveToPos(index + 1)) != 0) return rc;
      char* mapText = nullptr;
      if ((rc = attach->GetFData("MapID", &mapText)) != 0) return rc;
      const ULONG mapID = mapText ? std::strtoul(mapText, nullptr, 10) : 0;
      VyFree(mapText);
      char stored[QZ_TEMP_NAME_SIZE] = "", plain[QZ_TEMP_NAME_SIZE] = "";
      // stored serves only as input to the next call; the path put into the text is the one
      // written to plain.
      if ((rc = wGetAttachBody(ulProcID, mapID, attach, 1, stored)) != 0) return rc;
      if ((rc = wPKIGetBodyUncomp(stored, plain, nullptr)) != 0) return rc;
      value = plain;
      next = close + 1;
    } else {
      // Only the two signs are copied and the search resumes behind them, so "$$$$ProcID" becomes
      // "$$42" for process 42.
      out += "$$";
      at = word + 2;
      continue;
    }
    // Only the value is escaped; the text around it is copied as given.
    out += bEncode ? XmlEscaped(value) : value;
    at = next;
  }
  // The result is a VyMalloc block that passes to the caller. A null or empty input still gives an
  // allocated empty string.
  char* text = static_cast<char*>(VyMalloc(out.size() + 1));
  if (text == nullptr) return QZ_INSUFFICIENT_MEMORY;
  std::memcpy(text, out.c_str(), out.size() + 1);
  *lppResult = text;
  return 0;
}
