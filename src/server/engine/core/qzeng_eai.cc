// Interface activities: the call of an EAI adapter's service or of another
// workflow engine, the callback record that ties the outside system's key
// to the waiting activity, and the completion of that activity when the
// outside system reports back.
#include <strings.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "common/net/wire_transfer.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/qzpath.h"
#include "common/runtime/qzprofile.h"
#include "common/runtime/string_crypt.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/edata.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/eng_util.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/data/eai_app.h"
#include "server/engine/data/n2s.h"
#include "server/engine/data/xml_codec.h"
#include "server/engine/flow/flow_util.h"
#include "server/support/neon_callback.h"
#include "server/support/qzquery_ids.h"
#include "server/support/server_files.h"
#include "server/support/server_info.h"
#include "server/support/soap_util.h"

namespace qzeng::core {
namespace {

constexpr std::size_t kCallbackIDMax = 100;

// The EAI adapter's request; the service, the call's kind, the caller, the
// callback address and the parameters are filled in.
constexpr const char kEAIRequestTemplate[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\"\t"
    "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"\t"
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\t"
    "<soapenv:Body>\t<ns1:invoke xmlns:ns1=\"http://eai.adapter/vyweb/wsdl\">\t<ns1:_InputFlow>\t"
    "<ns1:serviceName></ns1:serviceName>\t<ns1:invokeType></ns1:invokeType>\t"
    "<ns1:env_vars>\t<ns1:callerID></ns1:callerID>\t<ns1:callbackAddress></ns1:callbackAddress>\t</ns1:env_vars>\t"
    "<ns1:parameters></ns1:parameters>\t</ns1:_InputFlow>\t</ns1:invoke>\t</soapenv:Body>\t</soapenv:Envelope>";

void Wipe(void* p, std::size_t n) {
  volatile char* v = static_cast<volatile char*>(p);
  for (std::size_t i = 0; i < n; ++i) v[i] = 0;
}

// Owned settings texts, freed with the holder.
struct EAISettings {
  VY_EAIIF v{};
  ~EAISettings() {
    VyFree(v.szServerName);
    VyFree(v.szServiceName);
    VyFree(v.szCallbackAddr);
    VyFree(v.szParameters);
  }
};
struct WFSettings {
  VY_WFIF v{};
  ~WFSettings() {
    VyFree(v.szURI);
    VyFree(v.szRequestMsg);
    VyFree(v.szKeys);
  }
};
struct XSDEntries {
  VY_XSD* p = nullptr;
  ULONG n = 0;
  ~XSDEntries() { CEXMLFc::FreeXSD(p, n); }
};
struct Owned {
  char* p = nullptr;
  ~Owned() { VyFree(p); }
};

std::string Text(CEData& data, const char* name) { return qzeng::flow::Str(&data, name); }

// Logs a failed call of the work for an instance ("<call>() = <code>") and
// gives the code.
struct CallFailure {
  ULONG procID;
  const std::uint32_t& rc;
  std::uint32_t operator()(const char* call) const {
    xERREX(__FILE__, __LINE__, procID, "%s() = %d\n", call, static_cast<int>(rc));
    return rc;
  }
};

// The activity's EAI settings from its information file (into codec and
// eai) and the schema entries of one direction of its parameters, the part
// up to closeTag (into part, parsed by schema): 0, or the failing step's
// code with *lpszFailed naming its call.
std::uint32_t ReadEAISchema(CQZEng* eng, ULONG procID, ULONG actSeq, char* closeTag, CEXMLFc* codec,
                            EAISettings* eai, Owned* part, CEXMLFc* schema, XSDEntries* entries,
                            const char** lpszFailed) {
  std::uint32_t rc = 0;
  auto failed = [&](const char* call) {
    *lpszFailed = call;
    return rc;
  };
  char infoPath[QZ_TEMP_NAME_SIZE] = "";
  if ((rc = eng->wGetFileNameByTypeAndVersion(eAct_InfoFile, procID, actSeq, infoPath)) != 0) {
    return failed("wGetFileNameByTypeAndVersion");
  }
  if ((rc = codec->CompXMLParse(infoPath)) != 0) return failed("CEXMLFc::CompXMLParse");
  if ((rc = codec->FillDataToEAIInterfaceData("EAIInterface", &eai->v)) != 0) {
    return failed("CEXMLFc::FillDataToEAIInterfaceData");
  }
  if ((rc = eng->wGetNodeValueFromXMLString(eai->v.szParameters, closeTag, &part->p)) != 0) {
    return failed("wGetNodeValueFromXMLString");
  }
  if ((rc = schema->XSDParse(part->p, &entries->p, &entries->n, 0)) != 0) return failed("CEXMLFc::XSDParse");
  return 0;
}

// Plain http with Basic authorisation sends the account readable on the
// way: a warning line, once per address and process.
void WarnPlainBasic(const char* url) {
  if (url == nullptr || strncasecmp(url, "http://", 7) != 0) return;
  static std::mutex mutex;
  static std::set<std::string> warned;
  std::lock_guard<std::mutex> lock(mutex);
  if (!warned.insert(url).second) return;
  xERR(__FILE__, __LINE__, "Basic authorisation over plain http to %s: the account is not protected on the way\n",
       url);
}

// The key between the first "<marker>" text and the first closing text.
std::uint32_t KeyBetween(const char* msg, const char* open, const char* close, const char* label,
                         char* szCallbackID) {
  const char* text = msg ? msg : "";
  const char* start = std::strstr(text, open);
  const char* end = std::strstr(text, close);
  if (start == nullptr || end == nullptr || end < start + std::strlen(open)) {
    xERR(__FILE__, __LINE__, "szCallbackSoapMsg = %s\n", text);
    xERR(__FILE__, __LINE__, "%d = %s\n", QZ_ERROR_INVALID_PROCESS_INSTANCE_KEY,
         "QZ_ERROR_INVALID_PROCESS_INSTANCE_KEY");
    return QZ_ERROR_INVALID_PROCESS_INSTANCE_KEY;
  }
  start += std::strlen(open);
  const std::size_t n = static_cast<std::size_t>(end - start);
  if (n > kCallbackIDMax) {
    // A cut key could meet another one: refused.
    xERR(__FILE__, __LINE__, "Instance key of %lu characters (at most %lu) = %d\n", static_cast<unsigned long>(n),
         static_cast<unsigned long>(kCallbackIDMax), QZ_ERROR_INVALID_PROCESS_INSTANCE_KEY);
    return QZ_ERROR_INVALID_PROCESS_INSTANCE_KEY;
  }
  std::memcpy(szCallbackID, start, n);
  szCallbackID[n] = '\0';
  QZENG_DBG("%s instance key = \"%s\"\n", label, szCallbackID);
  return 0;
}

// The text of an element as sent: the five predefined entities read back,
// so that escaping it again gives the same text and never "&amp;amp;".
std::string XmlUnescaped(const std::string& s) {
  static const struct {
    const char* entity;
    char c;
  } kEntities[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    bool matched = false;
    if (s[i] == '&') {
      for (const auto& e : kEntities) {
        const std::size_t n = std::strlen(e.entity);
        if (s.compare(i, n, e.entity) == 0) {
          out += e.c;
          i += n;
          matched = true;
          break;
        }
      }
    }
    if (!matched) out += s[i++];
  }
  return out;
}

}  // namespace
}  // namespace qzeng::core

using namespace qzeng::core;

std::uint32_t CQZEng::wGetNodeValueFromXMLString(char* szXMLString, char* szNodeName, char** ppszNodeValue) {
  const char* text = szXMLString ? szXMLString : "";
  const std::string close = szNodeName ? szNodeName : "";
  const std::string open = close.size() > 2 ? close.substr(2) : std::string();
  const char* start = open.empty() ? nullptr : std::strstr(text, open.c_str());
  const char* end = close.empty() ? nullptr : std::strstr(text, close.c_str());
  // The opening text must end before the closing tag begins (an opening
  // tag with attributes puts its first match inside the closing tag).
  if (start == nullptr || end == nullptr || start + open.size() > end) {
    xERR(__FILE__, __LINE__, "szXMLString = %s\n", text);
    xERR(__FILE__, __LINE__, "%d = %s\n", QZ_ERROR_INVALID_PARAM, "QZ_ERROR_INVALID_PARAM");
    return QZ_ERROR_INVALID_PARAM;
  }
  start += open.size();
  const std::size_t n = static_cast<std::size_t>(end - start);
  char* value = static_cast<char*>(VyMalloc(n + 1));
  if (value == nullptr) return QZ_INSUFFICIENT_MEMORY;
  std::memcpy(value, start, n);
  value[n] = '\0';
  *ppszNodeValue = value;
  return 0;
}

std::uint32_t CQZEng::wGetCallbackID_EAI(char* szCallbackSoapMsg, char* szCallbackID) {
  return KeyBetween(szCallbackSoapMsg, "processInstanceKey>", "</processInstanceKey>", "EAI", szCallbackID);
}

std::uint32_t CQZEng::wGetCallbackID_BIZTALK(char* szCallbackSoapMsg, char* szCallbackID) {
  return KeyBetween(szCallbackSoapMsg, "ProcessInstanceKey>", "</ProcessInstanceKey>", "BizTalk", szCallbackID);
}

std::uint32_t CQZEng::wGetCallbackID_XMLS(char* szCallbackSoapMsg, char* szCallbackID) {
  return KeyBetween(szCallbackSoapMsg, "ProcessInstanceKey>", "</ProcessInstanceKey>", "XMLS", szCallbackID);
}

std::uint32_t CQZEng::wGetCallbackID_NEON(VY_WFIF* lphsWFIF, char*, char* szCallbackID) {
  char* key = nullptr;
  const std::uint32_t rc = GetNEONKey(lphsWFIF ? lphsWFIF->szKeys : nullptr,
                                      lphsWFIF ? lphsWFIF->szRequestMsg : nullptr, &key);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "GetNEONKey() = %d\n", static_cast<int>(rc));
    return rc;
  }
  const std::size_t n = key ? std::strlen(key) : 0;
  if (n > kCallbackIDMax) {
    VyFree(key);
    xERR(__FILE__, __LINE__, "Neon key of %lu characters = %d\n", static_cast<unsigned long>(n),
         QZ_ERROR_INVALID_PROCESS_INSTANCE_KEY);
    return QZ_ERROR_INVALID_PROCESS_INSTANCE_KEY;
  }
  std::memcpy(szCallbackID, key ? key : "", n + 1);
  QZENG_DBG("Neon key = \"%s\"\n", szCallbackID);
  VyFree(key);
  return 0;
}

std::uint32_t CQZEng::wGetCallbackID(ULONG ulProviderID, VY_PROCARG* lpProcArg, VY_WFIF* lphsWFIF,
                                     char* szCallbackSoapMsg, char* szCallbackID) {
  const ULONG procID = lpProcArg->ulProcID;
  std::uint32_t rc = 0;
  switch (ulProviderID) {
    case 100: rc = wGetCallbackID_XMLS(szCallbackSoapMsg, szCallbackID); break;
    case 110: rc = wGetCallbackID_NEON(lphsWFIF, szCallbackSoapMsg, szCallbackID); break;
    case 160: rc = wGetCallbackID_BIZTALK(szCallbackSoapMsg, szCallbackID); break;
    case 170: rc = wGetCallbackID_EAI(szCallbackSoapMsg, szCallbackID); break;
    default:
      if (szCallbackID == nullptr || std::strlen(szCallbackID) > kCallbackIDMax) rc = QZ_ERROR_INVALID_PROCESS_INSTANCE_KEY;
      break;
  }
  if (rc != 0) {
    xERREX(__FILE__, __LINE__, procID, "wGetCallbackID(%lu) = %d\n", ulProviderID, static_cast<int>(rc));
    return rc;
  }
  CEData cb(this, "CBData");
  const CN2S proc(procID), act(lpProcArg->ulActSeq), provider(ulProviderID);
  if ((rc = cb.CreateBlankRSet()) == 0 && (rc = cb.GetDRecordSet()->AddNew()) == 0 &&
      (rc = cb.ModRecordByCurPos(0, "SvrID", GetSvrID(), "ProcID", proc.GetStr(), "ActSeq", act.GetStr(),
                                 "ProviderID", provider.GetStr(), "MapID", proc.GetStr(), "CallbackID", szCallbackID,
                                 nullptr)) == 0) {
    rc = cb.DBSync(1);
  }
  if (rc != 0) xERREX(__FILE__, __LINE__, procID, "CBData insert = %d\n", static_cast<int>(rc));
  return rc;
}

std::uint32_t CQZEng::wCallSOAPInterfaceForEAI(ULONG, VY_PROCARG* lpProcArg) {
  const ULONG procID = lpProcArg->ulProcID, actSeq = lpProcArg->ulActSeq;
  QZENG_TRACE(procID, "wCallSOAPInterfaceForEAI() START\n");
  std::uint32_t rc = 0;
  const CallFailure fail{procID, rc};
  // 1-2. The activity's EAI settings and the input schema.
  CEXMLFc codec, schema;
  EAISettings eai;
  Owned input;
  XSDEntries entries;
  char closeTag[] = "</inputparameters>";
  const char* failed = nullptr;
  if ((rc = ReadEAISchema(this, procID, actSeq, closeTag, &codec, &eai, &input, &schema, &entries, &failed)) != 0) {
    return fail(failed);
  }
  // 3-4. The request template and its fixed elements.
  std::string templ = kEAIRequestTemplate;
  if ((rc = codec.XMLParse(templ.data(), 0)) != 0) return fail("CEXMLFc::XMLParse");
  SERVERINFO master{};
  if ((rc = GetMasterServerInfo(&master)) != 0) return fail("GetMasterServerInfo");
  char callerID[300];
  std::snprintf(callerID, sizeof callerID, "%s:%u", master.szIPAddress, static_cast<unsigned>(master.ulServerPort));
  if ((rc = codec.SetNodeValue("ns1:serviceName", eai.v.szServiceName ? eai.v.szServiceName : "")) != 0 ||
      (rc = codec.SetNodeValue("ns1:invokeType", "async")) != 0 ||
      (rc = codec.SetNodeValue("ns1:callerID", callerID)) != 0 ||
      (rc = codec.SetNodeValue("ns1:callbackAddress", eai.v.szCallbackAddr ? eai.v.szCallbackAddr : "")) != 0) {
    return fail("CEXMLFc::SetNodeValue");
  }
  // 5. The parameter values.
  CEData params(this, "Param");
  if ((rc = qzeng::data::ReadActivityRows(this, procID, actSeq, qzq::QUERY_ENG_GET_EAI_PARAMS, &params)) != 0) {
    return fail("GetRecord(402306)");
  }
  const ULONG rows = params.GetDRecordSet() ? params.GetDRecordSet()->GetRecordCount() : 0;
  for (ULONG row = 0; row < rows; ++row) {
    if ((rc = params.MoveToPos(row)) != 0) return fail("MoveToPos");
    if (Text(params, "InOutType") == "O") continue;
    const std::string name = Text(params, "ToDataName");
    std::string value = Text(params, "Value");
    const std::string type = Text(params, "ValueType");
    const ULONG seq = std::strtoul(Text(params, "RlvntDataSeq").c_str(), nullptr, 10);
    VY_XSD* entry = nullptr;
    for (ULONG i = 0; i < entries.n && entry == nullptr; ++i) {
      const char* path = entries.p[i].pszXPath;
      if (path != nullptr && *path != '\0' && name == path + 1) entry = &entries.p[i];
    }
    if (entry == nullptr) continue;
    char* converted = nullptr;
    rc = wSendTypeConversionForEAI(lpProcArg, seq, type.empty() ? 'S' : type[0], value.data(), entry->pszType,
                                   &converted);
    if (rc != 0) return fail("wSendTypeConversionForEAI");
    if (converted != nullptr) {
      std::string joined = std::string(entry->pszValue ? entry->pszValue : "") + converted;
      VyFree(converted);
      char* copy = static_cast<char*>(VyMalloc(joined.size() + 1));
      if (copy == nullptr) return QZ_INSUFFICIENT_MEMORY;
      std::memcpy(copy, joined.c_str(), joined.size() + 1);
      VyFree(entry->pszValue);
      entry->pszValue = copy;
      entry->ulValueLen = static_cast<ULONG>(joined.size());
    }
    QZENG_DBG("XPath=[%s], Value=[%s]\n", entry->pszXPath, entry->pszValue ? entry->pszValue : "");
  }
  // 6. The parameter elements and the request text.
  if ((rc = codec.SetNodeValueFromXSD("ns1:parameters", entries.p, entries.n)) != 0) {
    return fail("CEXMLFc::SetNodeValueFromXSD");
  }
  Owned request;
  if ((rc = codec.PrintXMLToBuf(&request.p)) != 0) return fail("CEXMLFc::PrintXMLToBuf");
  QZENG_DBG("wCallSOAPInterfaceForEAI() SOAP Request Msg = [%s]\n", request.p);
  // 7. The adapter's entry and account.
  CEData svr(this, "VA_Svr");
  if ((rc = svr.GetRecord(qzq::QUERY_ENG_GET_VA_SVR_BY_NAME, eai.v.szServerName ? eai.v.szServerName : "",
                          nullptr)) != 0) {
    return fail("GetRecord(1176)");
  }
  if (svr.GetDRecordSet() == nullptr || svr.GetDRecordSet()->GetRecordCount() == 0) {
    rc = QZ_INVALID_SERVER_INFO;
    xERREX(__FILE__, __LINE__, procID, "No external server [%s] = %d\n",
           eai.v.szServerName ? eai.v.szServerName : "", static_cast<int>(rc));
    return rc;
  }
  if ((rc = svr.MoveToPos(0)) != 0) return fail("MoveToPos");
  const std::string url = Text(svr, "URL"), login = Text(svr, "LoginID");
  std::string stored = Text(svr, "Passwd");
  char password[QZ_CRYPT_TEXT_SIZE] = {};
  rc = stored.empty() ? 0 : DecryptString(stored.c_str(), password);
  Wipe(stored.data(), stored.size());
  if (rc != 0) {
    Wipe(password, sizeof password);
    return fail("DecryptString");
  }
  // 8. The POST.
  WarnPlainBasic(url.c_str());
  CQZWireTransfer wire;
  Owned reply;
  rc = wire.PostDataToURIWithAuth(url.c_str(), request.p, &reply.p, 0, 0, login.c_str(), password);
  Wipe(password, sizeof password);
  if (rc != 0) {
    uPrintLogOfWebError(rc);
    return fail("CQZWireTransfer::PostDataToURIWithAuth");
  }
  // 9. The callback.
  QZENG_DBG("wCallSOAPInterfaceForEAI() Response CallbackID Msg = %s\n", reply.p ? reply.p : "");
  char callbackID[kCallbackIDMax + 1] = "";
  rc = wGetCallbackID(170, lpProcArg, nullptr, reply.p, callbackID);
  QZENG_TRACE(procID, "wCallSOAPInterfaceForEAI() = %d END\n", static_cast<int>(rc));
  return rc;
}

std::uint32_t CQZEng::wCheckEngineOfNEON(VY_WFIF* lphsWFIF) {
  const char* msg = lphsWFIF && lphsWFIF->szRequestMsg ? lphsWFIF->szRequestMsg : "";
  const char* start = std::strstr(msg, "EngineName>");
  const char* end = std::strstr(msg, "</EngineName>");
  if (start == nullptr || end == nullptr || end < start + 11) {
    xERR(__FILE__, __LINE__, "lphsWFIF->szRequestMsg = %s\n", msg);
    return QZ_ERROR_INVALID_PROCESS_INSTANCE_KEY;
  }
  start += 11;
  const std::string name(start, std::min<std::size_t>(static_cast<std::size_t>(end - start), 255));
  CSOAPUtil soap(1);
  std::uint32_t rc = soap.OpenFile();
  // The name is the element's text of the request (already escaped there);
  // it goes into the probe escaped once.
  if (rc == 0) rc = soap.StartSOAPMsg("CheckNEONEngineState.Request", 1);
  if (rc == 0) rc = soap.AddMsgCommon(("<Name>" + XmlEscaped(XmlUnescaped(name)) + "</Name>").c_str());
  if (rc == 0) rc = soap.EndSOAPMsg();
  if (rc == 0) rc = soap.CloseFile();
  if (rc == 0) rc = soap.PostFileToURI(lphsWFIF->szURI, 0);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CSOAPUtil (NEON engine state) = %d\n", static_cast<int>(rc));
    return rc;
  }
  const char* reply = soap.GetCallbackSoapMsg();
  if (reply == nullptr || std::strstr(reply, "<EngineState>active</EngineState>") == nullptr) {
    xERR(__FILE__, __LINE__, "Neon engine is not active state....\n");
    return QZ_ERROR_SERVER_NO_ACTIVE;
  }
  return 0;
}

std::uint32_t CQZEng::wCallSOAPInterfaceToCreateInst(ULONG ulProviderID, VY_PROCARG* lpProcArg) {
  const ULONG procID = lpProcArg->ulProcID, actSeq = lpProcArg->ulActSeq;
  QZENG_TRACE(procID, "wCallSOAPInterfaceToCreateInst() START\n");
  std::uint32_t rc = 0;
  const CallFailure fail{procID, rc};
  char infoPath[QZ_TEMP_NAME_SIZE] = "";
  if ((rc = wGetFileNameByTypeAndVersion(eAct_InfoFile, procID, actSeq, infoPath)) != 0) {
    return fail("wGetFileNameByTypeAndVersion");
  }
  CEXMLFc codec;
  if ((rc = codec.CompXMLParse(infoPath)) != 0) return fail("CEXMLFc::CompXMLParse");
  WFSettings wf;
  if ((rc = codec.FillDataToWFInterfaceData("WFInterface", &wf.v)) != 0) {
    return fail("CEXMLFc::FillDataToWFInterfaceData");
  }
  if (ulProviderID == 110 && (rc = wCheckEngineOfNEON(&wf.v)) != 0) return fail("wCheckEngineOfNEON");
  // The request message with its reserved words replaced; the values are
  // escaped as XML text, since the message is XML.
  Owned request;
  rc = wSubstituteReservedWord(procID, actSeq, 0, 0, 0, nullptr, 0, nullptr, nullptr, wf.v.szRequestMsg, &request.p,
                               0, 1);
  if (rc != 0) return fail("wSubstituteReservedWord");
  QZENG_DBG("szRequestMsg = \n%s\n", request.p);
  CSOAPUtil soap(1);
  if ((rc = soap.PostDataToURI(wf.v.szURI, request.p, 0)) != 0) return fail("CSOAPUtil::PostDataToURI");
  // The NEON key is read from the message as it was sent.
  VyFree(wf.v.szRequestMsg);
  wf.v.szRequestMsg = request.p;
  request.p = nullptr;
  char callbackID[kCallbackIDMax + 1] = "";
  rc = wGetCallbackID(ulProviderID, lpProcArg, &wf.v, const_cast<char*>(soap.GetCallbackSoapMsg()), callbackID);
  QZENG_TRACE(procID, "wCallSOAPInterfaceToCreateInst() = %d END\n", static_cast<int>(rc));
  return rc;
}

// ---------------------------------------------------------------------------
// Completion by the outside system

namespace qzeng::core {
namespace {

struct CallbackRow {
  ULONG procID = 0;
  ULONG actSeq = 0;
  ULONG providerID = 0;
  bool found = false;
};

std::uint32_t ReadCallback(CQZEng* eng, const char* callbackID, CallbackRow* out) {
  CEData cb(eng, "CBData");
  const std::uint32_t rc = cb.GetRecord(qzq::QUERY_ENG_GET_CBDATA_BY_CALLBACKID, callbackID ? callbackID : "", nullptr);
  if (rc != 0) return rc;
  out->found = cb.GetDRecordSet() != nullptr && cb.GetDRecordSet()->GetRecordCount() > 0;
  if (!out->found) return 0;
  if (cb.MoveToPos(0) != 0) return QZ_DB_NO_RECORD;
  out->procID = std::strtoul(Text(cb, "ProcID").c_str(), nullptr, 10);
  out->actSeq = std::strtoul(Text(cb, "ActSeq").c_str(), nullptr, 10);
  out->providerID = std::strtoul(Text(cb, "ProviderID").c_str(), nullptr, 10);
  return 0;
}

ULONG RetrySetting() {
  char value[128] = "";
  jzGetPrivateProfileString("BIS", "RETRY_GET_CBDATA", "60", value, sizeof value, GetServerIniPath());
  return std::strtoul(value, nullptr, 10);
}

// Completes the activity through flow execution, which locks its row,
// refuses states that cannot complete and routes the instance onward. The
// rows of the variable record set are the activity's variables themselves
// (queries 402220 and 402214): they are stored first, in this transaction.
// Application data files are handed to the completion with the record set,
// which writes them through the variable mapping of a returning
// sub-process.
std::uint32_t CompleteOnce(CQZEng* eng, const CallbackRow& row, CEData* rlv, ULONG appCnt, VY_WAPPDATA* apps);

// The completion commits on its way: it is recorded in roadhold with its
// first commit, under the instance's road lock, and the record goes with
// its last one (one cut off is found by CQZEng::RecoverCutRoads).
std::uint32_t Complete(CQZEng* eng, const CallbackRow& row, CEData* rlv, ULONG appCnt, VY_WAPPDATA* apps) {
  std::uint32_t rc = eng->wHoldRoad(row.procID);
  if (rc == 0) rc = eng->wPutRoad(row.procID, 'A', 0, row.actSeq);
  if (rc == 0) rc = CompleteOnce(eng, row, rlv, appCnt, apps);
  if (rc == 0) rc = eng->wEndRoad(row.procID, 'A', 0, row.actSeq);
  return rc;
}

std::uint32_t CompleteOnce(CQZEng* eng, const CallbackRow& row, CEData* rlv, ULONG appCnt, VY_WAPPDATA* apps) {
  VY_ACTCMPLT c;
  std::memset(&c, 0, sizeof c);
  c.uwCmpltBy = 1;
  c.ulProcID = row.procID;
  c.ulActSeq = row.actSeq;
  if (appCnt == 0 || apps == nullptr) {
    const std::uint32_t rc = rlv->DBSync(1);
    if (rc != 0) return rc;
    return eng->wCompleteActivity(&c, nullptr, nullptr, 1, nullptr);
  }
  VY_SPROCDATA parent;
  std::memset(&parent, 0, sizeof parent);
  parent.lpcEDataRlvntData = rlv;
  parent.ulAppDataFileCnt = appCnt;
  parent.lpAppDataFile = apps;
  return eng->wCompleteActivity(&c, &parent, nullptr, 1, nullptr);
}

}  // namespace
}  // namespace qzeng::core

std::uint32_t CQZEng::CompleteActivityByEAI(ULONG ulProviderID, char* szCallbackID, char* szResponseData) {
  QZENG_DBG("CompleteActivityByEAI() START\n");
  // The callback record may not be committed yet: the lookup is retried,
  // one second apart, before any session or transaction is taken.
  ULONG retries = 0, limit = 0;
  bool limitRead = false;
  for (;;) {
    CQZEng probe(this);
    CallbackRow row;
    std::uint32_t rc = probe.Start(0, 1, 0);
    if (rc == 0) {
      rc = ReadCallback(&probe, szCallbackID, &row);
      probe.End(rc, 0, 0, -1);
    }
    if (rc != 0 || row.found) break;  // the transaction's own lookup reports it
    if (!limitRead) {
      limit = RetrySetting();
      limitRead = true;
    }
    if (retries >= limit) break;
    ++retries;
    xERR(__FILE__, __LINE__, "The process instance key cannot be found. (find a retry. %lu/%lusec)\n", retries, limit);
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  std::uint32_t rc = Start(1, 1, 2);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CEMisc::Start() = %d\n", static_cast<int>(rc));
  } else {
    rc = wCompleteActivityByEAI(ulProviderID, szCallbackID, szResponseData);
    if (rc != 0) xERR(__FILE__, __LINE__, "wCompleteActivityByEAI() = %d\n", static_cast<int>(rc));
    rc = End(rc, 1, 1, -1);
  }
  QZENG_DBG("CompleteActivityByEAI() = %d END\n", static_cast<int>(rc));
  return rc;
}

std::uint32_t CQZEng::wCompleteActivityByEAI(ULONG ulProviderID, char* szCallbackID, char* szResponseData) {
  QZENG_DBG("wCompleteActivityByEAI() SOAP Response Msg = [%s]\n", szResponseData ? szResponseData : "");
  CallbackRow row;
  std::uint32_t rc = ReadCallback(this, szCallbackID, &row);
  if (rc != 0) return rc;
  if (!row.found) {
    xERR(__FILE__, __LINE__, "%d = %s\n", QZ_ERROR_INVALID_PROCESS_INSTANCE_KEY, "QZ_ERROR_INVALID_PROCESS_INSTANCE_KEY");
    return QZ_ERROR_INVALID_PROCESS_INSTANCE_KEY;
  }
  if (ulProviderID != row.providerID) {
    xERR(__FILE__, __LINE__, "Provider %lu reported for a callback of provider %lu = %d\n", ulProviderID,
         row.providerID, QZ_ERROR_INVALID_PROVIDERID);
    return QZ_ERROR_INVALID_PROVIDERID;
  }
  const ULONG procID = row.procID;
  const CallFailure fail{procID, rc};
  char param[300];
  std::snprintf(param, sizeof param, "%s%c%lu%c%lu%c%s", GetSvrID(), 11, row.procID, 11, row.actSeq, 11,
                szCallbackID);
  if ((rc = wDBExecute(qzq::QUERY_ENG_DELETE_CBDATA, param, nullptr, nullptr)) != 0) return fail("wDBExecute(402701)");
  // The output schema.
  CEXMLFc codec, schema, replyDoc;
  EAISettings eai;
  Owned output;
  XSDEntries entries;
  char closeTag[] = "</outputparameters>";
  const char* failed = nullptr;
  rc = ReadEAISchema(this, row.procID, row.actSeq, closeTag, &codec, &eai, &output, &schema, &entries, &failed);
  if (rc != 0) return fail(failed);
  // The reply: a fault, or the values of the schema's entries.
  if ((rc = replyDoc.XMLParse(szResponseData, 0)) != 0) return fail("CEXMLFc::XMLParse");
  Owned faultCode, faultMessage;
  if ((rc = replyDoc.GetNodeValue("faultCode", 0, &faultCode.p)) != 0) return fail("CEXMLFc::GetNodeValue");
  if ((rc = replyDoc.GetNodeValue("faultMessage", 0, &faultMessage.p)) != 0) return fail("CEXMLFc::GetNodeValue");
  const bool fault = faultCode.p != nullptr || faultMessage.p != nullptr;
  if (!fault) {
    for (ULONG i = 0; i < entries.n; ++i) {
      if (entries.p[i].pszName == nullptr || *entries.p[i].pszName == '\0') continue;
      // The reply's value replaces what the record held (an attribute's
      // default); a name the reply lacks keeps it.
      char* found = nullptr;
      if ((rc = replyDoc.GetNodeValue(entries.p[i].pszName, 1, &found)) != 0) {
        return fail("CEXMLFc::GetNodeValue");
      }
      if (found != nullptr) {
        VyFree(entries.p[i].pszValue);
        entries.p[i].pszValue = found;
        entries.p[i].ulValueLen = static_cast<ULONG>(std::strlen(found));
      }
    }
  }
  // The activity's variables.
  CEData rlv(this, "RlvntData");
  rc = qzeng::data::ReadActivityRows(this, row.procID, row.actSeq, qzq::QUERY_ENG_GET_RLVNTDATA_FOR_EAI, &rlv);
  if (rc != 0) return fail("GetRecord(402220)");
  const ULONG rows = rlv.GetDRecordSet() ? rlv.GetDRecordSet()->GetRecordCount() : 0;
  for (ULONG r = 0; r < rows; ++r) {
    if ((rc = rlv.MoveToPos(r)) != 0) return fail("MoveToPos");
    const std::string name = Text(rlv, "ToDataName"), type = Text(rlv, "ValueType");
    if (fault) {
      const char* value = name == "FaultCode" ? faultCode.p : name == "FaultString" ? faultMessage.p : nullptr;
      if (name != "FaultCode" && name != "FaultString") continue;
      const std::string v = std::string(value ? value : "").substr(0, 6000);
      if ((rc = rlv.ModRecordByCurPos(0, "Value", v.c_str(), nullptr)) != 0) return fail("ModRecordByCurPos");
      continue;
    }
    VY_XSD* entry = nullptr;
    for (ULONG i = 0; i < entries.n && entry == nullptr; ++i) {
      const char* path = entries.p[i].pszXPath;
      if (path != nullptr && *path != '\0' && name == path + 1) entry = &entries.p[i];
    }
    if (entry == nullptr) continue;
    if ((rc = wGetTypeConversionForEAI(row.procID, row.actSeq, entry->pszType, entry->pszValue,
                                       type.empty() ? 'S' : type[0], &rlv)) != 0) {
      return fail("wGetTypeConversionForEAI");
    }
  }
  if ((rc = Complete(this, row, &rlv, 0, nullptr)) != 0) return fail("wCompleteActivity");
  return 0;
}

std::uint32_t CQZEng::CompleteActivityByOtherSystem(ULONG ulProviderID, char* szCallbackID, ULONG ulAppDataFileCnt,
                                                    VY_WAPPDATA* lpAppDataFile, ULONG ulhsRlvntDataCnt,
                                                    VY_RLVNTDATA* lphsRlvntData) {
  QZENG_DBG("CompleteActivityByOtherSystem() START\n");
  std::uint32_t rc = Start(1, 1, 2);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CEMisc::Start() = %d\n", static_cast<int>(rc));
  } else {
    rc = wCompleteActivityByOtherSystem(ulProviderID, szCallbackID, ulAppDataFileCnt, lpAppDataFile, ulhsRlvntDataCnt,
                                        lphsRlvntData);
    if (rc != 0) xERR(__FILE__, __LINE__, "wCompleteActivityByOtherSystem() = %d\n", static_cast<int>(rc));
    rc = End(rc, 1, 1, -1);
  }
  QZENG_DBG("CompleteActivityByOtherSystem() = %d END\n", static_cast<int>(rc));
  return rc;
}

std::uint32_t CQZEng::wCompleteActivityByOtherSystem(ULONG ulProviderID, char* szCallbackID, ULONG ulAppDataFileCnt,
                                                     VY_WAPPDATA* lpAppDataFile, ULONG ulhsRlvntDataCnt,
                                                     VY_RLVNTDATA* lphsRlvntData) {
  CallbackRow row;
  std::uint32_t rc = ReadCallback(this, szCallbackID, &row);
  if (rc != 0) return rc;
  if (!row.found || ulProviderID != row.providerID) {
    xERR(__FILE__, __LINE__, "%d = %s\n", QZ_ERROR_INVALID_PROVIDERID, "QZ_ERROR_INVALID_PROVIDERID");
    return QZ_ERROR_INVALID_PROVIDERID;
  }
  const ULONG procID = row.procID;
  const CallFailure fail{procID, rc};
  const CN2S proc(row.procID), act(row.actSeq);
  CEData rlv(this, "RlvntData");
  if ((rc = rlv.GetRecord(qzq::QUERY_ENG_GET_RLVNTDATA_FOR_OTHER_SYSTEM, GetSvrID(), proc.GetStr(), act.GetStr(),
                          nullptr)) != 0) {
    return fail("GetRecord(402214)");
  }
  const ULONG rows = rlv.GetDRecordSet() ? rlv.GetDRecordSet()->GetRecordCount() : 0;
  for (ULONG r = 0; r < rows; ++r) {
    if ((rc = rlv.MoveToPos(r)) != 0) return fail("MoveToPos");
    const std::string name = Text(rlv, "ToDataName"), type = Text(rlv, "ValueType");
    if (type == "A") {
      char local[QZ_WFIF_PATH_SIZE] = "";
      if (uGetWFInterfaceFilePath(GetSvrID(), row.procID, row.actSeq, name.c_str(), nullptr, local) == 0) {
        if ((rc = InsertDeleteFileName(2, local)) != 0) return fail("CEMisc::InsertDeleteFileName");
      }
    }
    for (ULONG i = 0; i < ulhsRlvntDataCnt; ++i) {
      if (name != lphsRlvntData[i].szName) continue;
      if ((rc = rlv.FillData("Value", lphsRlvntData[i].szValue, 1)) != 0) return fail("CEData::FillData");
    }
  }
  if ((rc = Complete(this, row, &rlv, ulAppDataFileCnt, lpAppDataFile)) != 0) return fail("wCompleteActivity");
  return 0;
}
