// Reserved words: the "$$" words of texts (mail subjects and bodies, agent
// parameters, SQL statements, interface parameters, files) replaced by the
// values of the process, activity, work item, initiator, requesting user,
// recipient, responses, variables, attachments, custom attributes, dates,
// the signed links into the web tier and the text of server files.
// docs/reserved-words.md lists the words and how a web tier verifies a link.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <strings.h>
#include <sys/stat.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>

#include "common/runtime/cipher_keys.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/qzpath.h"
#include "common/runtime/qzprofile.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/db_recordset_xml.h"
#include "server/dbo/edata.h"
#include "server/dbo/server_time.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/eng_settings.h"
#include "server/engine/core/eng_util.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/participant/prtcp_util.h"
#include "server/support/file_store.h"
#include "server/support/qzquery_ids.h"
#include "server/support/server_files.h"

using namespace qzeng::participant;

namespace {

// The words in the order they are tried at a "$$": a word contained in a
// longer one comes after it.
enum Word {
  // The positions here are the indexes into kWords, so a new word needs its entry at the same
  // place in both. The order also decides the match: "$$InitiatorOrgUnitName" must be tried before
  // "$$InitiatorOrgUnit", and that before "$$Initiator", or the shorter word would win and leave
  // "Name" behind in the text.
  kResponses, kResponseName, kResponseParam, kResponseHandler, kInitiatorID, kInitiatorName, kInitiatorDeptName,
  kInitiatorOrgUnitName, kInitiatorDeptID, kInitiatorOrgUnitID, kInitiatorOrgUnit, kInitiatorJobTitleName,
  kInitiator, kProcName, kProcID, kCustomID, kCreationDTimeGMT, kCreationDTime, kCompleteDTimeGMT, kCompleteDTime,
  kWitemOwnerName, kWitemOwnerIndividualName, kWitemParam, kTaskPad, kOpenWorkitem, kViewWorkitem, kWitemSeq,
  kActName, kLoginID, kUserID, kUserName, kUserDeptName, kUserOrgUnitName, kUserDeptID, kUserOrgUnitID, kUserOrgUnit,
  kUserJobTitleName, kVariable, kGVariable, kDVariable, kSysAppDataFileURL, kSysAppDataFileXML, kSvrID, kProcDscpt,
  kAttachment, kActSeqByName, kActSeq, kCustomAttribute, kBaseURL, kNowGMT, kNow, kTodayGMT, kToday, kFile,
  kUserGroupPath, kWordCount
};

// Words whose value is a whole web address of this installation (the base
// address, signed links, the data-file address): in a web address they
// stay as they are, while every other value is percent-encoded.
bool LinkWord(Word w) {
  // Encoding a whole address would turn its "://" into "%3a%2f%2f". The signed parameter inside
  // the links needs no second pass either, because Produce has already put it through UrlEncoded.
  return w == kBaseURL || w == kResponseHandler || w == kTaskPad || w == kOpenWorkitem || w == kViewWorkitem ||
         w == kSysAppDataFileURL;
}

// The text is compared byte for byte, capitals included; in words such as "$$Response[].Name" the
// empty brackets are part of the word.
struct WordInfo {
  const char* text;
  bool escaped;  // tag-encoded when the caller asks for it
};

// Indexed by Word. An entry left out would shift the ones after it to the wrong word and leave a
// null text at the end, which the strlen in Run cannot take.
const WordInfo kWords[kWordCount] = {
    {"$$Responses", false}, {"$$Response[].Name", false}, {"$$Response[].Param", false},
    {"$$ResponseHandler[]", false}, {"$$InitiatorID", false}, {"$$InitiatorName", false},
    {"$$InitiatorDeptName", true}, {"$$InitiatorOrgUnitName", true}, {"$$InitiatorDeptID", false},
    {"$$InitiatorOrgUnitID", false}, {"$$InitiatorOrgUnit", false}, {"$$InitiatorJobTitleName", true},
    {"$$Initiator", false}, {"$$ProcName", true}, {"$$ProcID", false}, {"$$CustomID", false},
    {"$$CreationDTimeGMT", false}, {"$$CreationDTime", false}, {"$$CompleteDTimeGMT", false},
    {"$$CompleteDTime", false}, {"$$WitemOwnerName", true}, {"$$WitemOwnerIndividualName", true},
    {"$$WitemParam", false}, {"$$TaskPad", false}, {"$$OpenWorkitem", false}, {"$$ViewWorkitem", false},
    {"$$WitemSeq", false}, {"$$ActName", true}, {"$$LoginID", false}, {"$$UserID", false}, {"$$UserName", true},
    {"$$UserDeptName", true}, {"$$UserOrgUnitName", true}, {"$$UserDeptID", false}, {"$$UserOrgUnitID", false},
    {"$$UserOrgUnit", false}, {"$$UserJobTitleName", true}, {"$$Variable", true}, {"$$GVariable", true},
    {"$$DVariable", true}, {"$$Sys_AppDataFileURL", true}, {"$$Sys_AppDataFileXML", false}, {"$$SvrID", false},
    {"$$ProcDscpt", true}, {"$$Attachment", true}, {"$$ActSeqByName", false}, {"$$ActSeq", false},
    {"$$CustomAttribute", true}, {"$$BaseURL", false}, {"$$NowGMT", false}, {"$$Now", false},
    {"$$TodayGMT", false}, {"$$Today", false}, {"$$File", false}, {"$$UserGroupPath", false},
};

// In bytes: the longest variable value put into a text, the longest statement inside
// "$$Responses(...)" and the longest result of wEscapeQuote without its terminator.
constexpr std::size_t kShortValue = 6000;

// The state of one substitution call.
struct Call {
  // The raw pointers belong to the caller and must outlive the call; only the two record sets
  // further down are owned. Both entry points fill this struct by position, so a field added or
  // moved here must be added or moved there too.
  CQZEng* eng;
  ULONG procID, actSeq, witemSeq, attachSeq, appCnt;
  VY_WAPPDATA* app;
  ULONG param1;
  CEData* resp;  // the response rows of a repetition, or null
  VY_WPRTCP* prtcp;
  // quote is compared with 1 and turns on the literal check and quote doubling in Run; any encode
  // other than 0 turns on tag encoding for the words marked escaped.
  int quote, encode;
  // Read once at the start, so that all dates of one text and the expiry of its links agree even
  // when the clock moves on meanwhile.
  std::time_t now;
  std::unique_ptr<CEData> respRows;   // "$$Responses", made on first use
  std::unique_ptr<CEData> groupRows;  // "$$UserGroupPath", made on first use
  bool url;                           // the text is a web address
};

// Returns the code it was given, so that a caller can log and leave in one statement.
std::uint32_t Fail(ULONG procID, const char* what, std::uint32_t rc) {
  xERREX(__FILE__, __LINE__, procID, "%s() = %d\n", what, static_cast<int>(rc));
  return rc;
}

// Logs the word with the argument that could not be read, then the code, and returns that code,
// which ends the whole substitution.
std::uint32_t BadChar(ULONG procID, const char* word, const std::string& arg) {
  xERREX(__FILE__, __LINE__, procID, "%s[%s]\n", word, arg.c_str());
  xERREX(__FILE__, __LINE__, procID, "%d = %s\n", QZ_ERROR_NOT_VALID_CHAR, "QZ_ERROR_NOT_VALID_CHAR");
  return QZ_ERROR_NOT_VALID_CHAR;
}

// The _r variants write to the local tm instead of a shared one, so that calls on several threads
// do not disturb each other. The longest format used gives 19 characters, well within the buffer.
std::string TimeText(std::time_t t, bool utc, const char* format) {
  std::tm tm{};
  if (utc) {
    gmtime_r(&t, &tm);
  } else {
    localtime_r(&t, &tm);
  }
  char buf[64] = "";
  std::strftime(buf, sizeof buf, format, &tm);
  return buf;
}

// Makes a value fit inside an SQL literal: O'Neil becomes O''Neil, which the database reads back
// as one quote.
std::string QuotesDoubled(const std::string& s) {
  std::string out;
  for (char c : s) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out;
}

// Decides what may stand in a statement without quotes: an optional sign, digits and at most one
// point. "-12.50", ".5" and "5." pass; "", "+", ".", "1e5", "1.2.3" and "12 " do not.
bool PlainNumber(const std::string& s) {
  std::size_t i = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
  bool digits = false, point = false;
  for (; i < s.size(); ++i) {
    if (std::isdigit(static_cast<unsigned char>(s[i]))) {
      digits = true;
    } else if (s[i] == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  return digits;
}

// A JSON string value: quotes and backslashes escaped, control characters
// dropped, so that a login id cannot add fields of its own.
std::string JsonText(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    // The cast matters where char is signed: the bytes of a UTF-8 letter would be negative there,
    // count as below 0x20 and be dropped.
    if (static_cast<unsigned char>(c) >= 0x20) out += c;
  }
  return out;
}

// Base64 as it may stand in a query string.
std::string UrlEncoded(const std::string& s) {
  // Only these three Base64 characters have a meaning of their own in a query; a '+' would
  // commonly be read as a blank. "a+/=" becomes "a%2B%2F%3D".
  std::string out;
  for (char c : s) {
    switch (c) {
      case '+': out += "%2B"; break;
      case '/': out += "%2F"; break;
      case '=': out += "%3D"; break;
      default: out += c;
    }
  }
  return out;
}

// The parameter of a link: the fields, an expiry ("exp", seconds since
// 1970 in UTC) and an HMAC-SHA256 ("sig", lower-case hexadecimal) under the
// installation's link signing key over the text before ",\"sig\"" followed
// by "}", scrambled by uXOREncrypt into Base64.
std::uint32_t SignedParam(const Call& c, const std::string& fields, std::string* out) {
  // Computed in long long so that a large number of days cannot overflow a 32-bit product. Seven
  // days add 604800 seconds to the time of the call.
  const long long expiry = static_cast<long long>(c.now) + 86400LL * static_cast<long long>(uGetLinkExpiryDays());
  // The closing brace is left off because the signature still has to go in before it. With the
  // field "pid":"7" the text signed is {"pid":"7","exp":"..."} and the text sent is
  // {"pid":"7","exp":"...","sig":"..."}.
  const std::string payload = "{" + fields + ",\"exp\":\"" + std::to_string(expiry) + "\"";
  QZCipherKeys keys;
  std::uint32_t rc = QZGetCipherKeys(&keys);
  // A key file without a link key counts as a failure, so that no link goes out unsigned.
  if (rc == 0 && !keys.bHasLinkMacKey) rc = QZ_ERROR_CIPHER_FAILURE;
  if (rc != 0) {
    // The structure may hold keys even when the read failed, so this path wipes it as well.
    // OPENSSL_cleanse is used because a plain memset before the end of a variable's life may be
    // optimised away.
    OPENSSL_cleanse(&keys, sizeof keys);
    xERREX(__FILE__, __LINE__, c.procID, "The installation key file names no link signing key (LINKMACKEY): %d\n",
           static_cast<int>(rc));
    return rc;
  }
  const std::string signedText = payload + "}";
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int macLen = 0;
  const bool ok = HMAC(EVP_sha256(), keys.abLinkMacKey, static_cast<int>(sizeof keys.abLinkMacKey),
                       reinterpret_cast<const unsigned char*>(signedText.data()), signedText.size(), mac,
                       &macLen) != nullptr;
  // Wiped before the result is looked at, so that the keys leave the stack whether or not the HMAC
  // succeeded.
  OPENSSL_cleanse(&keys, sizeof keys);
  if (!ok) return Fail(c.procID, "HMAC", QZ_ERROR_CIPHER_FAILURE);
  static const char hex[] = "0123456789abcdef";
  std::string sig;
  // SHA-256 gives 32 bytes, so the signature has 64 digits, the high half of each byte first.
  for (unsigned int i = 0; i < macLen; ++i) {
    sig += hex[mac[i] >> 4];
    sig += hex[mac[i] & 15];
  }
  const std::string json = payload + ",\"sig\":\"" + sig + "\"}";
  char* scrambled = nullptr;
  // The scrambled text is a separate allocation; it is copied into *out and then released with
  // VyFree.
  rc = uXOREncrypt(json.c_str(), &scrambled);
  if (rc != 0) return Fail(c.procID, "uXOREncrypt", rc);
  *out = scrambled != nullptr ? scrambled : "";
  VyFree(scrambled);
  return 0;
}

// Without a recipient the link carries an empty uid. The login id goes through JsonText because it
// is placed between quotes in the parameter.
std::string Uid(const Call& c) { return c.prtcp != nullptr ? JsonText(c.prtcp->szLoginID) : ""; }

// The response row of the repetition, or null outside one.
CEData* ResponseRow(const Call& c) {
  // Moves the shared rows to the zero-based row of the repetition on each use, so it does not
  // depend on where an earlier word left them. A row number past the end also gives null.
  return c.resp != nullptr && c.resp->MoveToPos(c.param1) == 0 ? c.resp : nullptr;
}

// The argument between the character after the word and the next ")",
// within `limit` characters; false when there is no ")" in range.
bool Parenthesised(const std::string& text, std::size_t from, std::size_t limit, std::string* arg) {
  // from is the position of the opening character, which is skipped without being looked at. In
  // "$$Variable(City)" from is 10 and ")" is at 15, so the argument is the 4 characters from 11;
  // callers then add its length plus 2 to step over both parentheses.
  if (from >= text.size()) return false;
  const std::size_t close = text.find(')', from + 1);
  // The first ")" ends the argument, so the argument itself cannot contain one. Exactly limit
  // characters are still accepted.
  if (close == std::string::npos || close - (from + 1) > limit) return false;
  *arg = text.substr(from + 1, close - from - 1);
  return true;
}

// Only blanks at the end go; leading blanks, tabs and line ends stay.
std::string Trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// "$$UserGroupPath" argument clean-up: trailing blanks, one pair of single
// quotes, a participant prefix such as "[G]".
std::string CleanedName(std::string s) {
  // The order counts: the blanks must go before the closing quote can be the last character, and
  // the quotes before the bracket can be the first. "'[G]Sales' " becomes "'[G]Sales'", then
  // "[G]Sales", then "Sales".
  s = Trimmed(s);
  if (!s.empty() && s.front() == '\'') s.erase(0, 1);
  if (!s.empty() && s.back() == '\'') s.pop_back();
  // Any three characters starting with "[" are taken as the prefix; a shorter text such as "[G" is
  // removed whole.
  if (!s.empty() && s.front() == '[') s.erase(0, s.size() < 3 ? s.size() : 3);
  return s;
}

// Run walks the text and asks Produce for the value of each word; Produce passes the longer cases
// to the helpers below. A helper that reads an argument adds it to *whole, which tells Run how
// much of the source the word used up. The Call is held by reference and must outlive this object.
class Substitution {
 public:
  explicit Substitution(Call& c) : c_(c) {}

  // Replaces every word of the text into *out.
  std::uint32_t Run(const std::string& text, std::string* out) {
    // i is the first character of the source not yet copied or replaced.
    std::size_t i = 0;
    while (true) {
      const std::size_t at = text.find("$$", i);
      if (at == std::string::npos) {
        out->append(text, i, std::string::npos);
        return 0;
      }
      out->append(text, i, at - i);
      int word = -1;
      // The first entry that matches wins, which is why longer words stand before the words they
      // contain.
      for (int w = 0; w < kWordCount; ++w) {
        if (text.compare(at, std::strlen(kWords[w].text), kWords[w].text) == 0) {
          word = w;
          break;
        }
      }
      // Only one '$' is copied before the search goes on, so in "$$$ProcID" the second '$' can
      // still start the word: the result is "$" followed by the process number.
      if (word < 0) {
        out->push_back('$');
        i = at + 1;
        continue;
      }
      std::string value;
      // Starts as the length of the bare word; Produce enlarges it for brackets, parentheses and
      // suffixes that belong to the word.
      std::size_t whole = std::strlen(kWords[word].text);
      std::uint32_t rc = Produce(static_cast<Word>(word), text, at, &value, &whole);
      if (rc != 0) return rc;
      // A helper may count a closing character that the text does not have. Without this limit i
      // would pass the end and the append above would throw.
      if (at + whole > text.size()) whole = text.size() - at;
      // Encodings apply to the value alone, not to the text around it, and come before the quote
      // check so that this sees what is really inserted.
      if (c_.encode && kWords[word].escaped) value = XmlEscaped(value);
      if (c_.url && !LinkWord(static_cast<Word>(word))) value = UrlValueEncoded(value);
      // In "Name = '$$ProcName'" one quote has been written before the word, so the value is
      // inside a literal. Values add their quotes in pairs, so an inserted O''Neil does not change
      // whether later words count as inside or outside.
      if (c_.quote == 1) {
        // Inside a quoted literal when the quotes written so far are odd.
        std::size_t quotes = 0;
        for (char ch : *out) quotes += ch == '\'' ? 1 : 0;
        // Outside a literal only an empty value or a number may be inserted: "ProcID = $$ProcID"
        // works with 12, while a name there ends the call with QZ_INVALID_VALUE.
        if (quotes % 2 == 0 && !value.empty() && !PlainNumber(value)) {
          xERREX(__FILE__, __LINE__, c_.procID,
                 "The value of %s stands outside a quoted literal and is not a number: %d\n", kWords[word].text,
                 QZ_INVALID_VALUE);
          return QZ_INVALID_VALUE;
        }
        value = QuotesDoubled(value);
      }
      const std::string wholeWord = text.substr(at, whole);
      // A value equal to its own word would leave the word standing in the result as if nothing
      // had been replaced, so the call fails instead.
      if (!value.empty() && value == wholeWord) {
        xERREX(__FILE__, __LINE__, c_.procID,
               "The used reserved word [%s] and the substitution value [%s] are the same.\n", wholeWord.c_str(),
               value.c_str());
        return QZ_ERROR_RECURSIVE_RESERVED_WORD;
      }
      out->append(value);
      // The search goes on behind the word in the source, not in the output, so "$$" inside an
      // inserted value is not expanded by this loop.
      i = at + whole;
    }
  }

 private:
  CQZEng* E() { return c_.eng; }

  // Reads one column of the process row. The row set is not freed here, and a failure is logged
  // here, so callers pass the code on without logging it again.
  std::uint32_t Proc(const char* field, std::string* value) {
    CEData* proc = nullptr;
    std::uint32_t rc = E()->wGetProcRS(c_.procID, &proc);
    if (rc != 0) return Fail(c_.procID, "wGetProcRS", rc);
    *value = Field(proc, field, &rc);
    if (rc != 0) return Fail(c_.procID, "GetFData", rc);
    return 0;
  }

  // Takes two reads: the process row gives the creator's id, and that id finds the member row
  // holding the field.
  std::uint32_t Initiator(const char* field, std::string* value) {
    std::string creator;
    std::uint32_t rc = Proc("Creator", &creator);
    if (rc != 0) return rc;
    CEData* member = nullptr;
    if ((rc = E()->wGetMemberCreatorRS(creator.c_str(), &member)) != 0) return Fail(c_.procID, "wGetMemberCreatorRS", rc);
    *value = Field(member, field, &rc);
    return rc != 0 ? Fail(c_.procID, "GetFData", rc) : 0;
  }

  std::uint32_t User(const char* field, std::string* value, bool jobTitleRS = false) {
    CEData* member = nullptr;
    std::uint32_t rc = jobTitleRS ? E()->wGetMemberUserRS(E()->GetUsrID(), &member)
                                  : E()->wGetMemberCreatorRS(E()->GetUsrID(), &member);
    // The failed lookup is returned without logging, because "$$LoginID" treats one of its codes
    // as an empty value; the callers do the logging.
    if (rc != 0) return rc;
    *value = Field(member, field, &rc);
    return rc != 0 ? Fail(c_.procID, "GetFData", rc) : 0;
  }

  std::uint32_t LocalOf(const char* field, std::string* value) {
    std::string gmt;
    std::uint32_t rc = Proc(field, &gmt);
    // A process that has no completion time yet gives "" here rather than a failed conversion.
    if (rc != 0 || gmt.empty()) return rc;
    char local[32] = "";
    rc = suChangeToLocalTime(gmt.c_str(), local);
    if (rc != 0) return Fail(c_.procID, "suChangeToLocalTime", rc);
    *value = local;
    return 0;
  }

  std::uint32_t BaseURL(std::string* value) {
    char base[QZ_BASE_URL_SIZE] = "";
    const std::uint32_t rc = uGetBaseURL(base);
    if (rc != 0) return Fail(c_.procID, "uGetBaseURL", rc);
    *value = base;
    return 0;
  }

  // Gives the fields without braces, since SignedParam adds those together with the expiry. The
  // result is 0 in every case, so callers do not look at it.
  std::uint32_t WitemFields(std::string* fields) {
    *fields = "\"uid\":\"" + Uid(c_) + "\",\"pid\":\"" + Dec(c_.procID) + "\",\"wseq\":\"" + Dec(c_.witemSeq) + "\"";
    return 0;
  }

  std::uint32_t ResponseParam(std::string* value) {
    CEData* row = ResponseRow(c_);
    // Outside a repetition there is no response to name: the value stays empty and no error is
    // raised, so a "$$ResponseHandler[]" there ends in "p=".
    if (row == nullptr) return 0;
    std::uint32_t rc = 0;
    const std::string respSeq = Field(row, "RespSeq", &rc);
    if (rc != 0) return Fail(c_.procID, "GetFData(RespSeq)", rc);
    return SignedParam(c_, "\"uid\":\"" + Uid(c_) + "\",\"pid\":\"" + Dec(c_.procID) + "\",\"wseq\":\"" +
                               Dec(c_.witemSeq) + "\",\"respid\":\"" + respSeq + "\"",
                       value);
  }

  // Reads an optional "[n]" after the word, which selects one of three title columns.
  std::uint32_t JobTitle(bool initiator, const std::string& text, std::size_t at, std::size_t* whole,
                         std::string* value) {
    const std::size_t after = at + *whole;
    std::string digits;
    if (after < text.size() && text[after] == '[') {
      for (std::size_t j = after + 1; j < text.size() && digits.size() < 10 && std::isdigit(static_cast<unsigned char>(text[j])); ++j) {
        digits += text[j];
      }
      // Counts the "[", the digits and one closing character if the text has one.
      // "$$UserJobTitleName[2]" grows from 18 to 21. Without digits nothing is added, and the
      // bracket stays in the text as ordinary characters.
      if (!digits.empty()) *whole += 1 + digits.size() + (after + 1 + digits.size() < text.size() ? 1 : 0);
    }
    // Up to ten digits are taken, and 9999999999 needs more than 32 bits, hence the long long.
    const unsigned long long index = digits.empty() ? 0 : std::strtoull(digits.c_str(), nullptr, 10);
    // No number, 0 and 1 all mean the first title; 2 and 3 select the other columns, and any
    // higher number is refused.
    const char* field = index <= 1 ? "JobTitleName" : index == 2 ? "NameA" : index == 3 ? "NameB" : nullptr;
    if (field == nullptr) return BadChar(c_.procID, initiator ? "$$InitiatorJobTitleName" : "$$UserJobTitleName", digits);
    if (initiator) return Initiator(field, value);
    const std::uint32_t rc = User(field, value, true);
    return rc != 0 ? Fail(c_.procID, "wGetMemberUserRS", rc) : 0;
  }

  // Serves five words: three that insert the value of a variable and two that insert a data file
  // bound to a variable. All of them look the variable up by name and scope first; the two
  // data-file words search with an empty scope.
  std::uint32_t VariableWord(Word w, const std::string& text, std::size_t at, std::size_t* whole, std::string* value) {
    std::string name;
    if (!Parenthesised(text, at + *whole, 99, &name)) return BadChar(c_.procID, kWords[w].text, text.substr(at + *whole, 20));
    *whole += name.size() + 2;
    const char* scope = w == kVariable ? "I" : w == kGVariable ? "G" : w == kDVariable ? "D" : "";
    CEData* vars = nullptr;
    std::uint32_t rc = E()->wGetRlvntDataRSWithScope(c_.procID, &vars);
    if (rc == 0) rc = vars->SearchRecord("RlvntDataName", name.c_str(), "Scope", scope, nullptr);
    // A missing variable does not stop the text. It is logged and recorded as an event, and a "Not
    // found" note takes the place of the word; only a failure to record the event ends the call.
    if (rc == QZ_ERROR_RECORD_NOT_FOUND || rc == QZ_DB_NO_RECORD) {
      xERREX(__FILE__, __LINE__, c_.procID,
             "Nonexistent process variable '%s' (scope = '%s') was used {procid=%lu, actseq=%lu, witemseq=%lu}.\n",
             name.c_str(), scope, c_.procID, c_.actSeq, c_.witemSeq);
      rc = E()->wAddEvent('A', 'E', E()->GetUsrID(), c_.procID, c_.actSeq, 0, 0, QZ_ERROR_NOT_FOUND_RLVNTDATA, nullptr,
                          nullptr);
      if (rc != 0) return Fail(c_.procID, "wAddEvent", rc);
      *value = "Variable(" + name + " : Not found.)";
      return 0;
    }
    if (rc != 0) return Fail(c_.procID, "SearchRecord", rc);
    if (w == kVariable || w == kGVariable || w == kDVariable) {
      const std::string type = Field(vars, "ValueType", &rc);
      if (rc != 0) return Fail(c_.procID, "GetFData(ValueType)", rc);
      // A type that is not exactly one of these letters gives an empty value and no error.
      if (type.size() != 1 || std::strchr("ADNPS", type[0]) == nullptr) return 0;
      char* raw = nullptr;
      if ((rc = vars->GetFData("Value", &raw)) != 0) return Fail(c_.procID, "GetFData(Value)", rc);
      char* utf8 = nullptr;
      rc = xEncodeToUTF8String(raw != nullptr ? raw : "", &utf8, 1, 0);
      // Freed before the code is checked, so that a failed conversion does not leak the raw value.
      VyFree(raw);
      if (rc != 0) return Fail(c_.procID, "xEncodeToUTF8String", rc);
      *value = Trimmed(utf8 != nullptr ? utf8 : "");
      VyFree(utf8);
      if (value->size() > kShortValue) value->resize(kShortValue);
      return 0;
    }
    // Read only for its return code: the text is thrown away, but a row whose number cannot be
    // read ends the call.
    Field(vars, "RlvntDataSeq", &rc);
    if (rc != 0) return Fail(c_.procID, "GetFData(RlvntDataSeq)", rc);
    *value = "NULL";
    // The value stays "NULL" when the caller passed no data files or none of them is bound to this
    // variable. The first entry with the name is used.
    for (ULONG i = 0; c_.app != nullptr && i < c_.appCnt; ++i) {
      if (name != c_.app[i].szRlvntDataName) continue;
      // The address and the local path come as a pair: the data is copied to the local path, that
      // path is handed to InsertDeleteFileName, and only then does the address become the value.
      if (w == kSysAppDataFileURL) {
        char url[QZ_WFIF_PATH_SIZE] = "", local[QZ_WFIF_PATH_SIZE] = "";
        if ((rc = uGetWFInterfaceFilePath(E()->GetSvrID(), c_.procID, c_.actSeq, c_.app[i].szToDataName, url, local)) != 0) {
          return Fail(c_.procID, "uGetWFInterfaceFilePath", rc);
        }
        if ((rc = E()->wGetFileDataToGivenFile(c_.app[i].szFileName, local)) != 0) {
          return Fail(c_.procID, "wGetFileDataToGivenFile", rc);
        }
        if ((rc = E()->InsertDeleteFileName(1, local)) != 0) return Fail(c_.procID, "InsertDeleteFileName", rc);
        *value = url;
      } else {
        char* data = nullptr;
        ULONG size = 0;
        if ((rc = E()->wGetFileContents(c_.app[i].szFileName, &data, &size)) != 0) return Fail(c_.procID, "wGetFileContents", rc);
        // The length is passed along because the contents come with a size of their own and need
        // no terminator.
        value->assign(data != nullptr ? data : "", data != nullptr ? size : 0);
        VyFree(data);
      }
      break;
    }
    return 0;
  }

  // "$$Attachment[n]" picks a row by position, plain "$$Attachment" the attachment the call was
  // made for. A suffix after either one gives a column of that row; without a suffix the value is
  // the name of a file with the body.
  std::uint32_t AttachmentWord(const std::string& text, std::size_t at, std::size_t* whole, std::string* value) {
    CEData* attach = nullptr;
    std::uint32_t rc = 0;
    std::size_t next = at + *whole;
    bool selected = false;
    ULONG attachSeq = 0;
    if (next < text.size() && text[next] == '[') {
      std::string digits;
      std::size_t j = next + 1;
      for (; j < text.size() && std::isdigit(static_cast<unsigned char>(text[j])) && digits.size() < 10; ++j) digits += text[j];
      // The loop above stops at ten digits, so ten means the number is too long. Nine digits reach
      // 999999999, which fits a 32-bit ULONG.
      if (digits.size() > 9) return BadChar(c_.procID, "$$Attachment", digits);
      // With no digits the bracket and the character after it are used up and the value is empty,
      // so "$$Attachment[]" disappears from the text.
      if (digits.empty()) {
        *whole += next + 1 < text.size() ? 2 : 1;
        return 0;
      }
      *whole += 1 + digits.size() + (j < text.size() ? 1 : 0);
      const ULONG index = std::strtoul(digits.c_str(), nullptr, 10);
      if ((rc = E()->wGetAttachRS(c_.procID, &attach)) != 0) return Fail(c_.procID, "wGetAttachRS", rc);
      // The index counts from zero: with three attachments [2] is the last one, and [3] gives an
      // empty value instead of an error.
      if (index + 1 > Rows(attach)) return 0;
      if (attach->MoveToPos(index) != 0) return Fail(c_.procID, "Move", QZ_OUT_OF_RANGE);
      attachSeq = std::strtoul(Field(attach, "AttachSeq").c_str(), nullptr, 10);
      selected = true;
    } else {
      // Zero means that the call concerns no attachment; the word then becomes empty.
      if (c_.attachSeq == 0) return 0;
      if ((rc = E()->wGetAttachRS(c_.procID, &attach)) != 0) return Fail(c_.procID, "wGetAttachRS", rc);
      // A call for a certain attachment in a process without any is an error, whereas a number
      // that none of the existing rows carries gives an empty value.
      if (Rows(attach) == 0) return Fail(c_.procID, "MoveFirst", QZ_DB_NO_RECORD);
      // The loop ends as soon as the row is found, which leaves attach positioned on it; the
      // column reads below depend on that.
      for (ULONG i = 0; i < Rows(attach) && !selected; ++i) {
        attach->MoveToPos(i);
        selected = std::strtoul(Field(attach, "AttachSeq", &rc).c_str(), nullptr, 10) == c_.attachSeq;
        if (rc != 0) return Fail(c_.procID, "GetFData(AttachSeq)", rc);
      }
      if (!selected) return 0;
      attachSeq = c_.attachSeq;
    }
    // Worked out again because "[n]" may have lengthened the word since next was set.
    next = at + *whole;
    static const struct {
      const char* suffix;
      const char* field;
    } kSuffixes[] = {{".category", "Category"}, {".dscpt", "Dscpt"}, {".creatorname", "CreatorName"},
                     {".filename", "FileName"}};
    if (next < text.size() && text[next] == '.') {
      for (const auto& s : kSuffixes) {
        // Capitals do not matter in a suffix. One that is not in the table is not counted as part
        // of the word: the value is empty and the suffix stays in the text.
        if (strncasecmp(text.c_str() + next, s.suffix, std::strlen(s.suffix)) == 0) {
          *whole += std::strlen(s.suffix);
          *value = Field(attach, s.field, &rc);
          // A field the attachment rows do not carry reads as empty.
          if (rc == QZ_ERROR_INVALID_FIELD_NAME) return 0;
          return rc != 0 ? Fail(c_.procID, "GetFData", rc) : 0;
        }
      }
      return 0;
    }
    // The plain body of the attachment, in a file removed when the
    // transaction ends.
    (void)attachSeq;
    const ULONG mapID = std::strtoul(Field(attach, "MapID").c_str(), nullptr, 10);
    char stored[QZ_TEMP_NAME_SIZE] = "", plain[QZ_TEMP_NAME_SIZE] = "";
    // Two steps are needed: the first puts the stored body into a file, the second unpacks that
    // file into another, and the second name becomes the value.
    if ((rc = E()->wGetAttachBody(c_.procID, mapID, attach, 1, stored)) != 0) return Fail(c_.procID, "wGetAttachBody", rc);
    if ((rc = E()->wPKIGetBodyUncomp(stored, plain, nullptr)) != 0) return Fail(c_.procID, "wPKIGetBodyUncomp", rc);
    *value = plain;
    return 0;
  }

  // Reads an object (Process, Activity(name) or Transition(name)) followed by Attribute(name). The
  // single characters before the object, between the two parts and after the last ")" are stepped
  // over without being checked. In "$$CustomAttribute[Process.Attribute(Color)]" p goes from 18 to
  // 26, 35 and 43, the full length.
  std::uint32_t CustomAttribute(const std::string& text, std::size_t at, std::size_t* whole, std::string* value) {
    std::size_t p = at + *whole + 1;
    const QZQueryID* q = nullptr;
    std::string object;
    if (text.compare(p, 7, "Process") == 0) {
      q = &qzq::QUERY_GET_PROC_CUSTATTR_VALUE;
      p += 7 + 1;
    } else {
      const bool activity = text.compare(p, 8, "Activity") == 0;
      const bool transition = text.compare(p, 10, "Transition") == 0;
      if (!activity && !transition) return BadChar(c_.procID, "$$CustomAttribute", text.substr(p, 20));
      q = activity ? &qzq::QUERY_GET_ACT_CUSTATTR_VALUE : &qzq::QUERY_GET_TRANS_CUSTATTR_VALUE;
      p += (activity ? 8 : 10);
      if (!Parenthesised(text, p, 100, &object)) return BadChar(c_.procID, "$$CustomAttribute", text.substr(p, 20));
      // Steps over the name, its two parentheses and the separator before "Attribute".
      p += object.size() + 2 + 1;
    }
    // The range is tested first because compare throws when its start lies past the end of the
    // text.
    if (p > text.size() || text.compare(p, 9, "Attribute") != 0) {
      return BadChar(c_.procID, "$$CustomAttribute", p < text.size() ? text.substr(p, 20) : "");
    }
    p += 9;
    std::string attribute;
    if (!Parenthesised(text, p, 100, &attribute)) return BadChar(c_.procID, "$$CustomAttribute", text.substr(p, 20));
    p += attribute.size() + 2 + 1;
    // The closing character may be missing at the end of the text, in which case p stands one past
    // it.
    if (p > text.size()) p = text.size();
    *whole = p - at;
    CEData mdata(E(), "MData");
    const std::string proc = Dec(c_.procID);
    // The process query takes no object name, so its argument list is one shorter; the null ends
    // the list in both forms.
    std::uint32_t rc = object.empty() && q == &qzq::QUERY_GET_PROC_CUSTATTR_VALUE
                           ? mdata.GetRecord(*q, E()->GetSvrID(), proc.c_str(), attribute.c_str(), nullptr)
                           : mdata.GetRecord(*q, E()->GetSvrID(), proc.c_str(), object.c_str(), attribute.c_str(), nullptr);
    if (rc != 0) return Fail(c_.procID, "GetRecord(MData)", rc);
    // An attribute without a row gives an empty value, not an error.
    if (Rows(&mdata) != 0) {
      mdata.MoveToPos(0);
      *value = Field(&mdata, "Value", &rc);
      if (value->size() > 2000) value->resize(2000);
    }
    return rc != 0 ? Fail(c_.procID, "GetFData(Value)", rc) : 0;
  }

  // The argument is "group, user", split at the first comma, so a group name cannot contain one.
  // "([G]Sales, 'u01')" looks up the group Sales and the user u01.
  std::uint32_t UserGroupPath(const std::string& text, std::size_t at, std::size_t* whole, std::string* value) {
    const std::size_t open = at + *whole;
    std::string arg;
    if (!Parenthesised(text, open, 100, &arg)) return BadChar(c_.procID, "$$UserGroupPath", text.substr(open, 20));
    *whole += arg.size() + 2;
    // Leading blanks are skipped here because CleanedName removes only trailing ones and expects a
    // quote or prefix at the very start.
    std::size_t b = arg.find_first_not_of(' ');
    const std::size_t comma = arg.find(',');
    if (comma == std::string::npos) return BadChar(c_.procID, "$$UserGroupPath", arg);
    const std::string group = CleanedName(arg.substr(b == std::string::npos ? 0 : b, comma - (b == std::string::npos ? 0 : b)));
    std::string rest = arg.substr(comma + 1);
    b = rest.find_first_not_of(' ');
    const std::string user = CleanedName(b == std::string::npos ? "" : rest.substr(b));
    if (!c_.groupRows) c_.groupRows = std::make_unique<CEData>(E(), "UsrGrpPrtcp");
    // The query takes the user first and the group second, the reverse of their order in the word.
    std::uint32_t rc = c_.groupRows->GetRecord(qzq::QUERY_GET_USRGRP_MEMBERPATH, user.c_str(), group.c_str(), nullptr);
    if (rc != 0) return Fail(c_.procID, "GetRecord(QUERY_GET_USRGRP_MEMBERPATH)", rc);
    if (Rows(c_.groupRows.get()) != 0) {
      c_.groupRows->MoveToPos(0);
      *value = Field(c_.groupRows.get(), "MemberPath");
      // The leading separator is dropped: "/A/B" is inserted as "A/B". A user who is not in the
      // group gives no row and an empty value.
      if (!value->empty() && (*value)[0] == '/') value->erase(0, 1);
    }
    return 0;
  }

  // Repeats the statement in the parentheses once for each response of the activity and joins the
  // results with nothing between them.
  std::uint32_t Responses(const std::string& text, std::size_t at, std::size_t* whole, std::string* value) {
    const std::size_t start = at + *whole + 1;
    int depth = 1;
    std::size_t j = start;
    // Parentheses are counted so that the statement may contain pairs of its own: in "(a (b) c)"
    // the depth goes 1, 2, 1, 0 and the statement is "a (b) c".
    for (; j < text.size() && j - start <= kShortValue; ++j) {
      if (text[j] == '(') ++depth;
      if (text[j] == ')' && --depth == 0) break;
    }
    if (j >= text.size() || depth != 0 || j - start > kShortValue) {
      return BadChar(c_.procID, "$$Responses", text.substr(at, 30));
    }
    std::string stmt = text.substr(start, j - start);
    *whole = j + 1 - at;
    // The rows are read once and shared by all "$$Responses" of the text; a failed read drops the
    // set, so that an unfilled one is not kept.
    if (!c_.respRows) {
      c_.respRows = std::make_unique<CEData>(E(), "Resp");
      const std::uint32_t rc = c_.respRows->GetRecord(qzq::QUERY_GET_ACT_RESP, E()->GetSvrID(), Dec(c_.procID).c_str(),
                                                       Dec(c_.actSeq).c_str(), nullptr);
      if (rc != 0) {
        c_.respRows.reset();
        return Fail(c_.procID, "GetRecord(QUERY_GET_ACT_RESP)", rc);
      }
    }
    // Ends when there is no row r, so an activity without responses gives an empty value.
    for (ULONG r = 0; c_.respRows->MoveToPos(r) == 0; ++r) {
      if (stmt.find("$$") == std::string::npos) {
        value->append(stmt);
        continue;
      }
      char* nested = nullptr;
      // The row number and the rows go in as ulParam1 and pcEData, which is how
      // "$$Response[].Name" in the statement finds its row. Attachment and data files are not
      // passed on, and quote doubling stays off because Run applies it to the joined value.
      const std::uint32_t rc = E()->wSubstituteReservedWord(c_.procID, c_.actSeq, c_.witemSeq, 0, 0, nullptr, r,
                                                            c_.respRows.get(), c_.prtcp, stmt.data(), &nested, 0, 0);
      if (rc != 0) return Fail(c_.procID, "wSubstituteReservedWord", rc);
      value->append(nested != nullptr ? nested : "");
      VyFree(nested);
    }
    return 0;
  }

  // Inserts the contents of a file with the words in it replaced. Problems with the file do not
  // end the call: a bracketed error text becomes the value instead.
  std::uint32_t File(const std::string& text, std::size_t at, std::size_t* whole, std::string* value) {
    const std::size_t start = at + *whole + 1;
    std::size_t close = text.find(')', start > text.size() ? text.size() : start);
    std::string path;
    // The path may have up to 768 characters; without a ")" in that range everything to the end of
    // the text is dropped in favour of the error text.
    if (close == std::string::npos || close - start > 768) {
      // No ")" in range: the rest of the text is taken as the word.
      path = start < text.size() ? text.substr(start, 768) : "";
      *whole = text.size() - at;
      *value = "[Error: Cannot open file '" + path + "']";
      return 0;
    }
    path = text.substr(start, close - start);
    *whole = close + 1 - at;
    char expanded[256] = "";
    // ExpandPath works in place and needs the full 256 bytes. A path too long for the buffer
    // leaves it empty, and the check for a leading '/' below then refuses it.
    if (path.size() < sizeof expanded) {
      std::memcpy(expanded, path.c_str(), path.size() + 1);
      ExpandPath(expanded);
    }
    const std::string shown = expanded[0] != '\0' ? expanded : path;
    *value = "[Error: Cannot open file '" + shown + "']";
    // Only files inside the reserved-word directory, after ".." and
    // symbolic links are resolved.
    char real[PATH_MAX] = "", root[PATH_MAX] = "";
    // The '/' after the directory name is required because a plain prefix would also accept a
    // neighbour: "/data/words2/a" begins with "/data/words". Returning here, or when stat or fopen
    // fails, leaves the "Cannot open" text set above as the value.
    if (expanded[0] != '/' || realpath(expanded, real) == nullptr ||
        realpath(uGetReservedWordFileDir().c_str(), root) == nullptr ||
        std::strncmp(real, root, std::strlen(root)) != 0 || real[std::strlen(root)] != '/') {
      return 0;
    }
    struct stat st{};
    if (stat(real, &st) != 0) return 0;
    // Empty files, directories and devices are turned away here, so the size below is positive and
    // belongs to a regular file.
    if (st.st_size <= 0 || !S_ISREG(st.st_mode)) {
      *value = "[Error: Invalid file '" + shown + "']";
      return 0;
    }
    FILE* f = std::fopen(real, "rb");
    if (f == nullptr) return 0;
    std::string body(static_cast<std::size_t>(st.st_size), '\0');
    const std::size_t got = std::fread(body.data(), 1, body.size(), f);
    std::fclose(f);
    // Fewer bytes than stat reported means a read error or a file that shrank meanwhile; a partial
    // text is not inserted.
    if (got < body.size()) {
      xERREX(__FILE__, __LINE__, c_.procID, "Read %d bytes from file %s (size %d)\n", static_cast<int>(got),
             shown.c_str(), static_cast<int>(st.st_size));
      *value = "[Error: Cannot read file: '" + shown + "']";
      return 0;
    }
    char* nested = nullptr;
    // encode is passed on because "$$File" is not marked escaped: values inside the file are
    // encoded one by one, while the file's own markup stays as it is.
    const std::uint32_t rc = E()->wSubstituteReservedWord(c_.procID, c_.actSeq, c_.witemSeq, 0, c_.appCnt, c_.app,
                                                          c_.param1, c_.resp, c_.prtcp, body.data(), &nested, 0,
                                                          c_.encode);
    // A bad word inside the file spoils only this value; the text around it is still completed.
    if (rc != 0) {
      xERREX(__FILE__, __LINE__, c_.procID, "Failed to replace $$File(%s) with real content (error %d)\n",
             shown.c_str(), static_cast<int>(rc));
      *value = "[Error " + std::to_string(rc) + " while expanding reserved word: '" + shown + "']";
      return 0;
    }
    // The file's own words are in; quote doubling applies once, to the
    // whole text, in Run.
    *value = nested != nullptr ? nested : "";
    VyFree(nested);
    return 0;
  }

  // Most cases return directly because their helper has logged any error. The cases that end in
  // break call User, which leaves a failed lookup unlogged, and share the logging after the
  // switch.
  std::uint32_t Produce(Word w, const std::string& text, std::size_t at, std::string* value, std::size_t* whole) {
    std::uint32_t rc = 0;
    std::string fields;
    switch (w) {
      case kResponses: return Responses(text, at, whole, value);
      case kResponseName:
        if (CEData* row = ResponseRow(c_)) *value = Field(row, "Name");
        return 0;
      case kResponseParam: return ResponseParam(value);
      case kResponseHandler: {
        if ((rc = BaseURL(value)) != 0) return rc;
        value->append("/services/responsehandler?p=");
        std::string p;
        if ((rc = ResponseParam(&p)) != 0) return rc;
        value->append(UrlEncoded(p));
        return 0;
      }
      case kInitiatorID: return Proc("Creator", value);
      case kInitiatorName: return Proc("CreatorName", value);
      // The OrgUnit words are second names for the Dept words and read the same columns.
      case kInitiatorDeptName:
      case kInitiatorOrgUnitName: return Initiator("DeptName", value);
      case kInitiatorDeptID:
      case kInitiatorOrgUnitID: return Initiator("DeptID", value);
      // The prefix marks the id as a department, as "[U]" marks a user in "$$Initiator"; it is
      // added only after a successful read.
      case kInitiatorOrgUnit:
        if ((rc = Initiator("DeptID", value)) == 0) value->insert(0, "[D]");
        return rc;
      case kInitiatorJobTitleName: return JobTitle(true, text, at, whole, value);
      case kInitiator:
        if ((rc = Proc("Creator", value)) == 0) value->insert(0, "[U]");
        return rc;
      case kProcName: return Proc("Name", value);
      case kProcID: *value = Dec(c_.procID); return 0;
      case kCustomID: return Proc("CustomID", value);
      // The GMT words insert the stored time unchanged; their partners without GMT convert the
      // same column to local time.
      case kCreationDTimeGMT: return Proc("CreationDTime", value);
      case kCreationDTime: return LocalOf("CreationDTime", value);
      case kCompleteDTimeGMT: return Proc("CmpltDTime", value);
      case kCompleteDTime: return LocalOf("CmpltDTime", value);
      case kWitemOwnerName: {
        CEData witem(E(), "Witem");
        rc = witem.GetRecord(qzq::QUERY_ENG_GET_WITEM_FOR_HOLDER, E()->GetSvrID(), Dec(c_.procID).c_str(),
                             Dec(c_.witemSeq).c_str(), nullptr);
        if (rc != 0) return Fail(c_.procID, "GetRecord(401700)", rc);
        // A work item that is not found leaves the value empty. "$$WitemOwnerIndividualName" below
        // needs no read, since it uses the participant given to the call.
        if (Rows(&witem) != 0) {
          witem.MoveToPos(0);
          *value = Field(&witem, "PrtcpName");
        }
        return 0;
      }
      case kWitemOwnerIndividualName: *value = c_.prtcp != nullptr ? c_.prtcp->szName : ""; return 0;
      case kWitemParam:
        WitemFields(&fields);
        return SignedParam(c_, fields, value);
      case kTaskPad:
      case kViewWorkitem:
      case kOpenWorkitem: {
        if ((rc = BaseURL(value)) != 0) return rc;
        // The open link names the server, activity and mode as well; "$$TaskPad" and
        // "$$ViewWorkitem" share the shorter set of fields and so give the same link.
        if (w == kOpenWorkitem) {
          fields = "\"uid\":\"" + Uid(c_) + "\",\"sid\":\"" + JsonText(E()->GetSvrID()) + "\",\"pid\":\"" +
                   Dec(c_.procID) + "\",\"aseq\":\"" + Dec(c_.actSeq) + "\",\"wseq\":\"" + Dec(c_.witemSeq) +
                   "\",\"mode\":\"open\"";
        } else {
          WitemFields(&fields);
        }
        std::string p;
        if ((rc = SignedParam(c_, fields, &p)) != 0) return rc;
        value->append("/services/taskpad?p=" + UrlEncoded(p));
        return 0;
      }
      case kWitemSeq: *value = Dec(c_.witemSeq); return 0;
      case kActName: {
        CEData act(E(), "Act");
        rc = act.GetRecord(qzq::QUERY_ENG_GET_ACT, E()->GetSvrID(), Dec(c_.procID).c_str(), Dec(c_.actSeq).c_str(),
                           nullptr);
        if (rc != 0) return Fail(c_.procID, "GetRecord(401100)", rc);
        if (Rows(&act) != 0) {
          act.MoveToPos(0);
          *value = Field(&act, "Name");
        }
        return 0;
      }
      case kLoginID:
        // The recipient of the text comes first; the requesting user is looked up only when there
        // is no recipient.
        if (c_.prtcp != nullptr) {
          *value = c_.prtcp->szLoginID;
          return 0;
        }
        rc = User("LoginID", value);
        // A requesting user without a member row gives an empty login id, so that the text can
        // still be produced; other codes end the call.
        if (rc == QZ_NO_SUCH_ENTRY) {
          xERREX(__FILE__, __LINE__, c_.procID, "Ignored %d to get loginid, so \"\" will be used for loginid.\n",
                 static_cast<int>(rc));
          value->clear();
          return 0;
        }
        // Done here because kWords does not mark this word as escaped, so Run leaves it alone.
        if (c_.encode && rc == 0) *value = XmlEscaped(*value);
        return rc != 0 ? Fail(c_.procID, "wGetMemberCreatorRS", rc) : 0;
      case kUserID: *value = E()->GetUsrID(); return 0;
      case kUserName: rc = User("Name", value); break;
      case kUserDeptName:
      case kUserOrgUnitName: rc = User("DeptName", value); break;
      case kUserDeptID:
      case kUserOrgUnitID: rc = User("DeptID", value); break;
      case kUserOrgUnit:
        if ((rc = User("DeptID", value)) == 0) value->insert(0, "[D]");
        break;
      case kUserJobTitleName: return JobTitle(false, text, at, whole, value);
      case kVariable:
      case kGVariable:
      case kDVariable:
      case kSysAppDataFileURL:
      case kSysAppDataFileXML: return VariableWord(w, text, at, whole, value);
      case kSvrID: *value = E()->GetSvrID(); return 0;
      case kProcDscpt: return Proc("Dscpt", value);
      case kAttachment: return AttachmentWord(text, at, whole, value);
      case kActSeqByName: {
        std::string name;
        if (!Parenthesised(text, at + *whole, 99, &name)) return BadChar(c_.procID, "$$ActSeqByName", text.substr(at, 30));
        *whole += name.size() + 2;
        CEData act(E(), "Act");
        rc = act.GetRecord(qzq::QUERY_ENG_GET_ACT_BY_NAME, E()->GetSvrID(), Dec(c_.procID).c_str(), name.c_str(), nullptr);
        if (rc != 0) return Fail(c_.procID, "GetRecord(401140)", rc);
        // An unknown activity name is an error, unlike in "$$ActName", where a missing row gives
        // an empty value.
        if (Rows(&act) == 0) return Fail(c_.procID, "GetFData(ActSeq)", QZ_ERROR_INVALID_ACTSEQ);
        act.MoveToPos(0);
        *value = Field(&act, "ActSeq");
        return 0;
      }
      case kActSeq: *value = Dec(c_.actSeq); return 0;
      case kCustomAttribute: return CustomAttribute(text, at, whole, value);
      case kBaseURL: return BaseURL(value);
      case kNowGMT: *value = TimeText(c_.now, true, "%Y/%m/%d %H:%M:%S"); return 0;
      case kNow: *value = TimeText(c_.now, false, "%Y/%m/%d %H:%M:%S"); return 0;
      case kTodayGMT: *value = TimeText(c_.now, true, "%Y/%m/%d"); return 0;
      case kToday: *value = TimeText(c_.now, false, "%Y/%m/%d"); return 0;
      case kFile: return File(text, at, whole, value);
      case kUserGroupPath: return UserGroupPath(text, at, whole, value);
      // Not a word, only the count; Run does not pass it, and the case completes the switch over
      // the enum.
      case kWordCount: break;
    }
    return rc != 0 ? Fail(c_.procID, "wGetMemberCreatorRS", rc) : 0;
  }

  Call& c_;
};

}  // namespace

// Puts the home directory before a relative path, in place, so szPath must have room for 256
// bytes. Paths starting with a slash, a backslash or a drive such as "C:" stay as they are. With
// the home "/opt/app/" the path "a.txt" becomes "/opt/app/a.txt".
void ExpandPath(char* szPath) {
  if (szPath == nullptr || szPath[0] == '/' || szPath[0] == '\\' ||
      (std::isalpha(static_cast<unsigned char>(szPath[0])) && szPath[1] == ':')) {
    return;
  }
  std::string home = GetHomePath();
  while (!home.empty() && home.back() == '/') home.pop_back();
  const std::string full = home + "/" + szPath;
  // A result that would not fit with its terminator leaves the path relative, and callers can tell
  // by its first character.
  if (full.size() > 255) return;
  std::memcpy(szPath, full.c_str(), full.size() + 1);
}

namespace {

// *lppResult receives a new text that the caller releases with VyFree. It is null for a null input
// and after any failure, so a half-replaced text does not get out.
std::uint32_t SubstituteText(Call& call, const char* szOrgStr, char** lppResult) {
  *lppResult = nullptr;
  if (szOrgStr == nullptr) return 0;
  const std::string source = szOrgStr;
  std::string out;
  std::uint32_t rc = 0;
  // A text without "$$" is copied as it is; the caller gets an allocation of its own in this case
  // too.
  if (source.find("$$") == std::string::npos) {
    out = source;
  } else {
    try {
      Substitution s(call);
      rc = s.Run(source, &out);
    } catch (...) {
      // Range errors of the string functions and failed allocations inside Run become a return
      // code here instead of reaching the callers.
      xERREX(__FILE__, __LINE__, call.procID, "Unhandled exception in wSubstituteReservedWord()\n");
      rc = QZ_ERROR_ENG_EXCEPTION;
    }
    if (rc != 0) return rc;
  }
  char* text = static_cast<char*>(VyMalloc(static_cast<ULONG>(out.size() + 1)));
  if (text == nullptr) return Fail(call.procID, "VyMalloc", QZ_INSUFFICIENT_MEMORY);
  std::memcpy(text, out.c_str(), out.size() + 1);
  *lppResult = text;
  return 0;
}

}  // namespace

std::uint32_t CQZEng::wSubstituteReservedWord(ULONG ulProcID, ULONG ulActSeq, ULONG ulWitemSeq, ULONG ulAttachSeq,
                                              ULONG ulAppDataFileCnt, VY_WAPPDATA* lpAppDataFile, ULONG ulParam1,
                                              CEData* pcEData, VY_WPRTCP* pWPrtcp, char* szOrgStr, char** lppResult,
                                              int bQuoteReplacement, int bEncode) {
  // The values follow the order of the fields in Call. The last one says that this text is not a
  // web address.
  Call call{this,    ulProcID, ulActSeq, ulWitemSeq,        ulAttachSeq,        ulAppDataFileCnt,
            lpAppDataFile, ulParam1, pcEData, pWPrtcp, bQuoteReplacement, bEncode,
            std::time(nullptr), nullptr, nullptr, false};
  return SubstituteText(call, szOrgStr, lppResult);
}

std::uint32_t CQZEng::wSubstituteReservedWordInAddress(ULONG ulProcID, ULONG ulActSeq, char* szOrgStr,
                                                       char** lppResult) {
  // An address has no work item, recipient, attachment or data files, so words that need them come
  // out empty or as zero. Quote and tag handling are off; the final true has the values
  // percent-encoded instead.
  Call call{this, ulProcID, ulActSeq, 0, 0, 0, nullptr, 0, nullptr, nullptr, 0, 0, std::time(nullptr), nullptr, nullptr,
            true};
  return SubstituteText(call, szOrgStr, lppResult);
}

// Replaces the words of a file in place. The file is written only after the whole text has been
// replaced, so an error in a word leaves it as it was.
std::uint32_t CQZEng::wSubstituteReservedWordInFile(const char* szFileName, ULONG ulProcID, ULONG ulActSeq,
                                                    ULONG ulAttachSeq) {
  char* data = nullptr;
  char* result = nullptr;
  std::uint32_t rc = 0;
  try {
    unsigned long size = 0;
    rc = uReadFileData(szFileName, &data, &size);
    if (rc != 0) {
      xERREX(__FILE__, __LINE__, ulProcID, "uReadFileData(%s) = %d\n", szFileName, static_cast<int>(rc));
    } else {
      // No recipient is passed, so "$$LoginID" means the requesting user here. The last argument
      // turns tag encoding on.
      rc = wSubstituteReservedWord(ulProcID, ulActSeq, 0, ulAttachSeq, 0, nullptr, 0, nullptr, nullptr, data, &result, 0,
                                   1);
      if (rc != 0) {
        xERREX(__FILE__, __LINE__, ulProcID, "wSubstituteReservedWord() = %d\n", static_cast<int>(rc));
      } else {
        unsigned long written = 0;
        rc = uWriteFileData(szFileName, result != nullptr ? result : "", &written);
        if (rc != 0) xERREX(__FILE__, __LINE__, ulProcID, "uWriteFileData(%s) = %d\n", szFileName, static_cast<int>(rc));
      }
    }
  } catch (...) {
    rc = QZ_ERROR_ENG_EXCEPTION;
    xERREX(__FILE__, __LINE__, ulProcID, "Unhandled exception in wSubstituteReservedWordInFile() = %d\n",
           static_cast<int>(rc));
  }
  // Both pointers start as null and are released here on every path, including after an exception.
  VyFree(data);
  VyFree(result);
  return rc;
}

std::uint32_t CQZEng::wCheckExistsReservedWord(const char* szText, UWORD* lpuwFlag) {
  *lpuwFlag = 0;
  if (szText == nullptr) return 0;
  // Any occurrence is enough, so the order of the table does not matter here. A "$$" that begins
  // none of the words leaves the flag at 0.
  for (const WordInfo& w : kWords) {
    if (std::strstr(szText, w.text) != nullptr) {
      *lpuwFlag = 1;
      break;
    }
  }
  return 0;
}

// Doubles quotes in the caller's buffer, which must have room for the longer text: up to 6000
// bytes and the terminator. "it's" grows from 4 to 5 characters.
std::uint32_t CQZEng::wEscapeQuote(char* szText) {
  if (szText == nullptr) return 0;
  // A quote is kept only with its double: a text cut at the limit never
  // ends in a lone quote that would close an SQL literal early.
  std::string out;
  for (const char* p = szText; *p != '\0'; ++p) {
    const std::size_t need = *p == '\'' ? 2 : 1;
    // With 5999 bytes written a quote would need two more and is left out, so the result ends at
    // 5999; an ordinary character would still fit.
    if (out.size() + need > kShortValue) break;
    out.append(need, *p);
  }
  std::memcpy(szText, out.c_str(), out.size() + 1);
  return 0;
}

// Reads the setting anew on each call. TRUE in any mix of capitals means on; a missing entry or
// any other value, "1" included, means off.
int CQZEng::wCheckEscapedQuoteFromServerIni() {
  char value[64] = "";
  jzGetPrivateProfileString("SQL", "UseEscapedQuote", "FALSE", value, sizeof value, GetServerIniPath());
  const int on = strcasecmp(value, "TRUE") == 0 ? 1 : 0;
  static std::once_flag logged;
  // Logged once per process, with the value found by the first call; a later change of the file
  // takes effect without a new log line.
  std::call_once(logged, [&] { QZENG_DBG("UseEscapedQuote in server.ini is %s\n", value); });
  return on;
}
