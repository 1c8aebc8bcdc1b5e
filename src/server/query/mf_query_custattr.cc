// Custom attribute builders: attribute definitions and values, enumeration
// values, template definitions by level, templates, and the user custom
// attributes. Each checks the requester's session first.
#include <atomic>
#include <cstring>
#include <string>

#include "common/runtime/qzerror.h"
#include "server/query/mf_query.h"
#include "server/query/mf_query_internal.h"
#include "server/support/qzlog.h"

using namespace qzquery::mf;  // NOLINT
using qzquery::EqualsNoCase;

namespace {

// One pointer for the whole process, shared by the builders below. It is atomic, so
// SetSessionCheck can replace it while builders run on other threads.
std::atomic<QZMFSESSIONCHECK> g_fpSessionCheck{nullptr};

// The line argument is a printf-style format that must take one int. The pointer is loaded once
// into check, so the null test and the call use the same function even if SetSessionCheck runs in
// between.
std::uint32_t CheckSession(char* szSessionKey, const char* szUserID, const char* szClientIP, const char* line) {
  QZMFSESSIONCHECK check = g_fpSessionCheck.load();
  if (check == nullptr) return 0;
  const std::uint32_t rc = check(szSessionKey, szUserID, szClientIP);
  if (rc != 0) xERR(__FILE__, __LINE__, line, static_cast<int>(rc));
  return rc;
}

constexpr const char* kCheckLine = "CheckLoginInfo() err. (%d)\n";

std::uint32_t NullFilter(bool withCode) {
  if (withCode) {
    xERR(__FILE__, __LINE__, "szFilterXML is NULL = %d\n", QZ_ERROR_INVALID_FILTERXML);
  } else {
    xERR(__FILE__, __LINE__, "szFilterXML is NULL\n");
  }
  return Fail(QZ_ERROR_INVALID_FILTERXML);
}

}  // namespace

void CMFQuery::SetSessionCheck(QZMFSESSIONCHECK fpCheck) { g_fpSessionCheck.store(fpCheck); }

// Gathers the keys first and then lets the record name, the sequence, DISTINCT and the scope
// choose the query, so the choice does not depend on where those keys stand in the filter. NAME
// and OBJECTTYPE add lines to condition, which is passed on as a parameter value. The outputs are
// written at the very end.
std::uint32_t CMFQuery::GetCustomAttributes(char* szSessionKey, const char* szUserID, const char* szClientIP,
                                            const char* /*szServerID*/, const char* szFilterXML,
                                            char* szInputServerID, ULONG* pulArchive, ULONG* pulQueryID,
                                            char* szParams, ULONG ulParamsSize, char* szRecordSetName) {
  if (IsEmpty(szFilterXML)) return NullFilter(true);
  return Guard([&]() -> std::uint32_t {
    if (std::uint32_t rc = CheckSession(szSessionKey, szUserID, szClientIP, "CheckLoginInfo() err = %d\n");
        rc != 0) {
      return rc;
    }
    CQZFilters filters(szFilterXML);
    // Without a SCOPE key the scope is D. The question mark in env stands for no environment type,
    // so a filter that sends "?" adds no condition either.
    char scope = 'D';
    std::string env = "?", object, objectType, condition, server;
    bool haveObject = false, haveServer = false, distinct = false, archive = false;
    std::int32_t sequence = 0;
    using K = keys::CustomAttributes::Key;
    std::uint32_t rc =
        WalkKeys<keys::CustomAttributes>(filters, false, [&](K key, const CQZFilter& f) -> std::uint32_t {
          // Tested before the value is looked at, because this key counts by being there: whatever
          // its value, it turns distinct on.
          if (key == K::kDISTINCT) {
            distinct = true;
            return 0;
          }
          const char* v = f.GetValue();
          if (v == nullptr) return Fail(QZ_ERROR_INVALID_FILTERXML);
          switch (key) {
            case K::kSERVERID:
              server = Cut(v, 10);
              haveServer = true;
              return 0;
            case K::kNAME: {
              char op[QZ_MF_OPERATOR_SIZE];
              if (std::uint32_t r = GetOperator(f.GetOperator(), QZ_MF_FIELD_TEXT, op); r != 0) return r;
              // The column is the key as written (it matched NAME).
              const std::string column = f.GetKey();
              if (std::strcmp(op, "like") == 0) {
                // These are ordinary string literals, so both percent signs stay in the text: the
                // value ab under the key NAME gives AND m.NAME like '%%ab%%'.
                condition += "AND m." + column + " like '%%" + Q(v) + "%%'\n";
              } else {
                condition += "AND m." + column + " " + op + " '" + Q(v) + "'\n";
              }
              return 0;
            }
            case K::kPROCESSID:
            case K::kPROCESSDEFINITIONID:
              object = Cut(v, 10);
              haveObject = true;
              return 0;
            case K::kOBJECTTYPE: {
              char op[QZ_MF_OPERATOR_SIZE];
              if (std::uint32_t r = GetOperator(f.GetOperator(), QZ_MF_FIELD_TEXT, op); r != 0) return r;
              // The cut comes before the list check, so an IN list too long for the width loses
              // its closing parenthesis and is refused, not shortened to fewer types.
              objectType = Cut(v, QZ_MF_TYPE_SIZE - 1);
              if (std::strcmp(op, "in") == 0) {
                // The list goes into the condition as it stands, without Q, so its form is checked
                // first: ('A','B') passes, a bare A does not.
                if (!IsQuotedLiteralList(objectType.c_str(), true)) {
                  return FailWhy(QZ_ERROR_INVALID_FILTERXML, "OBJECTTYPE IN takes ('type', ...)\n");
                }
                condition += "AND m.objtype in " + objectType + "\n";
              } else {
                condition += std::string("AND m.objtype ") + op + " '" + Q(objectType) + "'\n";
              }
              return 0;
            }
            case K::kOBJECTSEQUENCE:
              // To the tests below, a sequence of 0 is the same as no OBJECTSEQUENCE key.
              sequence = f.GetLongValue();
              return 0;
            case K::kISARCHIVE:
              archive = EqualsNoCase(v, "TRUE");
              return 0;
            case K::kSCOPE:
              // The first character decides, and its case counts: a lower-case d or an empty value
              // is not D and leads to the queries for the other scopes.
              scope = v[0];
              return 0;
            case K::kENVIRONMENTTYPE:
              env = Cut(v, 10);
              return 0;
            case K::kDISTINCT:
            case K::kUnknown:
              return 0;
          }
          return 0;
        });
    if (rc != 0) return rc;
    if (!haveObject) return Fail(QZ_ERROR_INVALID_FILTERXML);
    const std::string record = Cut(filters.GetRecordName(), QZ_MF_RECORD_SIZE - 1);
    const std::string seq = Unsigned(sequence);
    ULONG id = 0;
    std::string params;
    // PROCESSID 5 with OBJECTSEQUENCE 3 and DISTINCT gives 52049 with 5, 3 and the condition,
    // because the sequence is tested before distinct. Without the sequence the same filter gives
    // 52121, and without both 52050.
    if (EqualsNoCase(record.c_str(), "QZMDataDefinitions")) {
      // Has to come before the Join calls, which copy condition into params. The environment type
      // is not used for QZMData records.
      if (env != "?") condition += "AND pd.envtype = '" + Q(env) + "'\n";
      if (sequence != 0) {
        id = 52049;
        rc = Join({object, seq, condition}, &params);
      } else if (distinct) {
        id = 52121;
        rc = Join({object, condition}, &params);
      } else {
        id = 52050;
        rc = Join({object, condition}, &params);
      }
    } else if (EqualsNoCase(record.c_str(), "QZMData")) {
      // Sequence and scope together choose one of four queries: sequence 3 gives 52051 for scope D
      // and 52058 for another scope; no sequence gives 52052 and 52059. DISTINCT plays no part
      // here. The two queries for other scopes receive their whole set of values twice over.
      if (sequence != 0 && scope == 'D') {
        id = 52051;
        rc = Join({object, seq, condition}, &params);
      } else if (sequence != 0) {
        id = 52058;
        rc = Join({object, objectType, seq, condition, object, objectType, seq, condition}, &params);
      } else if (scope == 'D') {
        id = 52052;
        rc = Join({object, condition}, &params);
      } else {
        id = 52059;
        rc = Join({object, objectType, object, objectType}, &params);
      }
    } else {
      xERR(__FILE__, __LINE__, "%d = %s invalid RecordName\n", QZ_ERROR_INVALID_FILTERXML,
           QZErrorName(QZ_ERROR_INVALID_FILTERXML));
      return QZ_ERROR_INVALID_FILTERXML;
    }
    if (rc != 0) return rc;
    // The check runs on the finished condition, so it covers the text of each key that added to
    // it, and it comes before any output is written.
    if (FormsMarker(condition)) return FailWhy(QZ_ERROR_INVALID_FILTERXML, "A value forms a value marker\n");
    // The step that can still fail goes first; the other outputs are plain writes after it, so a
    // failed call leaves them untouched.
    if ((rc = PutFixed(params, szParams, ulParamsSize)) != 0) return rc;
    if (pulQueryID != nullptr) *pulQueryID = id;
    if (pulArchive != nullptr) *pulArchive = archive ? 1 : 0;
    // Without a SERVERID key the caller's holder keeps what it held before the call.
    if (haveServer) PutHolder(szInputServerID, QZ_MF_ID_SIZE, server);
    PutHolder(szRecordSetName, QZ_MF_RECORD_SIZE, record);
    return 0;
  });
}

// MDTMPLTID is required and MDITEMSEQ refines the choice: template T1 with item 2 gives 52056 and
// both values, T1 alone gives 52057. An item of 0 counts as none.
std::uint32_t CMFQuery::GetCustomAttributeEnumData(char* szSessionKey, const char* szUserID,
                                                   const char* szClientIP, const char* /*szServerID*/,
                                                   const char* szFilterXML, ULONG* /*pulArchive*/,
                                                   ULONG* pulQueryID, char* szParams, ULONG ulParamsSize) {
  if (IsEmpty(szFilterXML)) return NullFilter(false);
  return Guard([&]() -> std::uint32_t {
    if (std::uint32_t rc = CheckSession(szSessionKey, szUserID, szClientIP, kCheckLine); rc != 0) return rc;
    CQZFilters filters(szFilterXML);
    std::string tmplt;
    bool haveTemplate = false;
    std::int32_t item = 0;
    using K = keys::CustomAttributeEnumData::Key;
    std::uint32_t rc =
        WalkKeys<keys::CustomAttributeEnumData>(filters, true, [&](K key, const CQZFilter& f) -> std::uint32_t {
          switch (key) {
            case K::kMDTMPLTID:
              tmplt = Cut(f.GetValue(), 10);
              haveTemplate = true;
              return 0;
            case K::kMDITEMSEQ:
              item = f.GetLongValue();
              return 0;
            case K::kUnknown:
              return 0;
          }
          return 0;
        });
    if (rc != 0) return rc;
    if (!haveTemplate) return Fail(QZ_ERROR_INVALID_FILTERXML);
    if (item != 0) return Put(52056, {tmplt, Unsigned(item)}, pulQueryID, szParams, ulParamsSize);
    return Put(52057, {tmplt}, pulQueryID, szParams, ulParamsSize);
  });
}

// Needs both keys; a missing one is refused. The template id is repeated as the chosen query takes
// it: T1 with PARENT gives 52046 and T1 twice, with CHILD 52108 and T1 twice.
std::uint32_t CMFQuery::GetCustomAttributeDefinitionByFilter(char* szSessionKey, const char* szUserID,
                                                             const char* szClientIP, const char* /*szServerID*/,
                                                             const char* szFilterXML, ULONG* pulQueryID,
                                                             char* szParams, ULONG ulParamsSize) {
  if (IsEmpty(szFilterXML)) return NullFilter(false);
  return Guard([&]() -> std::uint32_t {
    if (std::uint32_t rc = CheckSession(szSessionKey, szUserID, szClientIP, kCheckLine); rc != 0) return rc;
    CQZFilters filters(szFilterXML);
    using K = keys::CustomAttributeItems::Key;
    NeededKey tmpltKey{keys::NameOf<keys::CustomAttributeItems>(K::kMDTMPLTID), 10},
        levelKey{keys::NameOf<keys::CustomAttributeItems>(K::kLEVEL), 10};
    if (std::uint32_t rc = TakeKeys(filters, {&tmpltKey, &levelKey}); rc != 0) return rc;
    if (!tmpltKey.seen || !levelKey.seen) return Fail(QZ_ERROR_INVALID_FILTERXML);
    const std::string& tmplt = tmpltKey.value;
    const char* level = levelKey.value.c_str();
    if (EqualsNoCase(level, "PARENT")) return Put(52046, {tmplt, tmplt}, pulQueryID, szParams, ulParamsSize);
    if (EqualsNoCase(level, "CHILD")) return Put(52108, {tmplt, tmplt}, pulQueryID, szParams, ulParamsSize);
    // Any other level lands here, and the template id goes in three times.
    return Put(52109, {tmplt, tmplt, tmplt}, pulQueryID, szParams, ulParamsSize);
  });
}

// The server is required, and the other keys are ranked. With server S, folder F and origin O the
// result is 52047 with S and F, because ORGMDTMPLTID counts only when both folder and template are
// empty.
std::uint32_t CMFQuery::GetCustomAttributeTemplates(char* szSessionKey, const char* szUserID,
                                                    const char* szClientIP, const char* /*szServerID*/,
                                                    const char* szFilterXML, ULONG* pulQueryID, char* szParams,
                                                    ULONG ulParamsSize) {
  if (IsEmpty(szFilterXML)) return NullFilter(false);
  return Guard([&]() -> std::uint32_t {
    if (std::uint32_t rc = CheckSession(szSessionKey, szUserID, szClientIP, kCheckLine); rc != 0) return rc;
    CQZFilters filters(szFilterXML);
    // No flags are kept here: the choice below looks at the texts themselves, so an empty value
    // counts as a missing key.
    std::string server, folder, tmplt, origin;
    using K = keys::CustomAttributeTemplates::Key;
    std::uint32_t rc = WalkKeys<keys::CustomAttributeTemplates>(
        filters, true,
        [&](K key, const CQZFilter& f) -> std::uint32_t {
          switch (key) {
            case K::kSERVERID:
              server = Cut(f.GetValue(), 10);
              return 0;
            case K::kFOLDERID:
              folder = Cut(f.GetValue(), 10);
              return 0;
            case K::kMDTMPLTID:
              tmplt = Cut(f.GetValue(), 10);
              return 0;
            case K::kORGMDTMPLTID:
              origin = Cut(f.GetValue(), 10);
              return 0;
            case K::kUnknown:
              return 0;
          }
          return 0;
        },
        [](const char*) { return FailWhy(QZ_ERROR_INVALID_FILTERXML, "szServerID and szFolderID is null\n"); });
    if (rc != 0) return rc;
    if (server.empty()) {
      return FailWhy(QZ_ERROR_INVALID_FILTERXML, "szServerID and szFolderID is null\n");
    }
    // This pair must be tested before the folder alone, or the template would be dropped from the
    // choice.
    if (!folder.empty() && !tmplt.empty()) {
      return Put(52054, {server, folder, tmplt}, pulQueryID, szParams, ulParamsSize);
    }
    if (!folder.empty()) return Put(52047, {server, folder}, pulQueryID, szParams, ulParamsSize);
    if (!tmplt.empty()) return Put(52053, {server, tmplt}, pulQueryID, szParams, ulParamsSize);
    if (!origin.empty()) return Put(52073, {server, origin}, pulQueryID, szParams, ulParamsSize);
    return Put(52048, {server}, pulQueryID, szParams, ulParamsSize);
  });
}

namespace {

// The walk of the user custom attributes: every entry needs a key and a
// value; ID and NAME are the keys they know. Nothing is chosen.
std::uint32_t UserAttributeWalk(const char* szFilterXML) {
  // GetUserCustomAttributeTemplates can pass null, as it does not test its filter first; there is
  // then nothing to walk and the result is success.
  if (szFilterXML == nullptr) return 0;
  CQZFilters filters(szFilterXML);
  return WalkKeys<keys::UserCustomAttributes>(
      filters, true, [](keys::UserCustomAttributes::Key, const CQZFilter&) -> std::uint32_t { return 0; });
}

}  // namespace

// An empty filter is refused before the session is checked. Query id and parameters are not
// written, so a return of 0 says nothing about them.
std::uint32_t CMFQuery::GetUserCustomAttribute(char* szSessionKey, const char* szUserID, const char* szClientIP,
                                               const char* /*szServerID*/, const char* szFilterXML,
                                               ULONG* /*pulQueryID*/, char* /*szParams*/, ULONG /*ulParamsSize*/) {
  if (IsEmpty(szFilterXML)) return NullFilter(false);
  return Guard([&]() -> std::uint32_t {
    if (std::uint32_t rc = CheckSession(szSessionKey, szUserID, szClientIP, kCheckLine); rc != 0) return rc;
    return UserAttributeWalk(szFilterXML);
  });
}

// Differs from GetUserCustomAttribute in how it treats a null filter: the session is still
// checked, and if that passes the result is 0.
std::uint32_t CMFQuery::GetUserCustomAttributeTemplates(char* szSessionKey, const char* szUserID,
                                                        const char* szClientIP, const char* /*szServerID*/,
                                                        const char* szFilterXML, ULONG* /*pulQueryID*/,
                                                        char* /*szParams*/, ULONG /*ulParamsSize*/) {
  return Guard([&]() -> std::uint32_t {
    if (std::uint32_t rc = CheckSession(szSessionKey, szUserID, szClientIP, kCheckLine); rc != 0) return rc;
    return UserAttributeWalk(szFilterXML);
  });
}
