// The folder-service (object code 55) and engine-service (96) entries. Each
// is one call of SACall: its row of the command table gives the code, the
// letters its items are checked against, the acknowledgements after which
// results are copied and the fixed receive extensions; the entry gives its
// items in wire order and its outputs by result position. Rows with more
// than that (55605, 55816, 55818, 55894, 96174) are written out below the
// common part.
#include <cstdio>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <new>
#include <string>
#include <vector>

#include "client/capi.h"
#include "client/qzsa.h"
#include "client/sa_command.h"
#include "client/sa_log.h"
#include "client/sa_util.h"
#include "common/runtime/qzconsole.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"

namespace {

// One output of an entry, by result position.
struct SAOut {
  // 'S' text into a buffer (1105 when it does not fit), 'X' text cut to
  // its buffer, 'P' received file path (kept for the caller), 'Q' received
  // file path as a new buffer (kept), 'U' number, 'c' number stored as one
  // character, 'b' number stored as an int flag, 'T' text as a new buffer,
  // 'G' 'I' 'A' arrays with their count, '-' not handed over, 'K' a
  // received file kept beside the others but not handed over.
  char cKind;
  // Where the result goes, with its type erased. CopyOut casts it back by cKind alone, so a kind
  // paired with a pointer of another type would write through the wrong type. It is null for '-'
  // and 'K'; OutputsGiven refuses null for the other kinds.
  void* p = nullptr;
  // Used by the array kinds 'G', 'I' and 'A'. The value is read as well as written: CopyOut passes
  // the caller's present count into the copy and stores the count that comes back, so the caller
  // should set it before the call.
  unsigned long* pulCount = nullptr;
  // Size of the buffer in bytes, terminator included, for 'S' and 'X'. 'P' ignores it and takes
  // SA_PATH_SIZE. For 'X' it must be at least 1, because 1 is subtracted from it.
  ULONG ulSize = 0;
};
// The C signatures pass a bare pointer, so n is an assumption about the caller's buffer. The
// entries below give SA_ID_SIZE or SA_VALUE_SIZE here, and callers have to provide that many
// bytes.
SAOut OText(char* b, ULONG n) { return {'S', b, nullptr, n}; }
// A text that is too long is shortened to n - 1 characters and the call still succeeds, where
// OText would end in 1105. It suits results that are not used as a key or a path.
SAOut OCut(char* b, ULONG n) { return {'X', b, nullptr, n}; }
// Carries no size: CopyOut lets the path take up to SA_PATH_SIZE bytes, so the caller's buffer
// must be at least that large.
SAOut OPath(char* b) { return {'P', b}; }
// The path arrives in a buffer allocated for it, so the SA_PATH_SIZE limit of OPath does not
// apply. The caller releases the buffer with VyFree.
SAOut ONewPath(char** b) { return {'Q', b}; }
SAOut ONumber(unsigned long* v) { return {'U', v}; }
// The reply holds a number here, not a text: 83 is stored as the character 'S'.
SAOut OChar(char* v) { return {'c', v}; }
// The number is stored as it came, so 2 stays 2 and is not turned into 1. Callers should test for
// nonzero.
SAOut OFlag(int* v) { return {'b', v}; }
SAOut ONewText(char** v) { return {'T', v}; }
// The kinds 'G', 'I' and 'A' differ only in the element type of the array. Each needs both v and
// n, and a call with either of them null is refused before anything is sent.
SAOut OObjLocs(VY_PRJOBJ** v, unsigned long* n) { return {'G', v, n}; }
SAOut ODualIDs(VY_DUAL_IDSTR** v, unsigned long* n) { return {'I', v, n}; }
SAOut ONumbers(unsigned long** v, unsigned long* n) { return {'A', v, n}; }
// Takes up one result position and writes nothing, so that the outputs after it still line up:
// {OSkip(), OPath(p)} puts result 1 into p.
SAOut OSkip() { return {'-'}; }
// Holds a position as OSkip does, but the received file at that position is marked as kept,
// although no output tells the caller its path.
SAOut OKeep() { return {'K'}; }

// Every output pointer that an entry writes through is there.
bool OutputsGiven(std::initializer_list<SAOut> outs) {
  for (const SAOut& o : outs) {
    // These two kinds have no pointer by design, so they are passed over before the null test.
    // Without this line every entry that lists OSkip() or OKeep() would be refused.
    if (o.cKind == '-' || o.cKind == 'K') continue;
    if (o.p == nullptr) return false;
    // An array without a place for its length would be useless to the caller, and CopyOut reads
    // through pulCount without a test of its own.
    if ((o.cKind == 'G' || o.cKind == 'I' || o.cKind == 'A') && o.pulCount == nullptr) return false;
  }
  return true;
}

// Copies output i of the reply as o says. A position the reply does not
// reach leaves the output as it was, except that a path after a
// successful reply is set empty (no file came).
std::uint32_t CopyOut(SAExchange& x, std::uint32_t rc, ULONG i, const SAOut& o) {
  CCapi& capi = x.capi();
  // A short reply is not reported as an error: with two outputs listed and one result in the
  // reply, output 0 is copied and output 1 ends here with 0.
  if (i >= capi.getOutParamCount()) {
    // Needs rc 0, so after a failed reply the path buffer keeps what the caller had in it. The
    // pointers of 'Q' and 'T' are not reset here; a caller that wants to tell whether something
    // came sets them to null first.
    if (rc == 0 && o.cKind == 'P') static_cast<char*>(o.p)[0] = '\0';
    return 0;
  }
  std::uint32_t copy = 0;
  switch (o.cKind) {
    case 'S':
      // The size goes to Text(), which refuses a longer text. Two long ids with the same beginning
      // therefore cannot be mistaken for each other.
      copy = x.Text(i, static_cast<char*>(o.p), o.ulSize);
      break;
    case 'X': {
      char* text = nullptr;
      // The whole text is fetched into a buffer of its own first, because Text() would refuse one
      // that is too long. The VyFree after the block releases it whether or not the copy
      // succeeded.
      copy = capi.getOutParamValue(i, &text);
      if (copy == 0) {
        char* to = static_cast<char*>(o.p);
        // strnlen stops at ulSize - 1, which leaves one byte for the terminator. With size 20 and
        // a text of 25 characters n is 19 and to[19] becomes zero. A null text counts as length 0
        // and gives an empty string.
        const std::size_t n = text != nullptr ? strnlen(text, o.ulSize - 1) : 0;
        if (n > 0) std::memcpy(to, text, n);
        to[n] = '\0';
      }
      VyFree(text);
      break;
    }
    case 'P':
      copy = x.Text(i, static_cast<char*>(o.p), SA_PATH_SIZE);
      // The file is kept only once the caller has its path. Keeping it before the copy would leave
      // a file behind that nobody can name when the path does not fit.
      if (copy == 0) x.Keep(i);
      break;
    case 'Q':
      // No size limit is involved, since the buffer is made to measure. As with 'P', the file is
      // kept only after the path has been handed over.
      copy = capi.getOutParamValue(i, static_cast<char**>(o.p));
      if (copy == 0) x.Keep(i);
      break;
    case 'K':
      x.Keep(i);
      break;
    case 'T':
      copy = capi.getOutParamValue(i, static_cast<char**>(o.p));
      // Unlike 'P' and 'Q', no Keep() follows: the result is the text itself and no received file
      // stands behind it.
      break;
    case 'U':
    case 'c':
    case 'b': {
      ULONG v = 0;
      copy = x.Number(i, &v);
      // A result that cannot be read as a number leaves the caller's variable as it was, and the
      // error goes back through copy.
      if (copy != 0) break;
      if (o.cKind == 'U') *static_cast<unsigned long*>(o.p) = v;
      // Only the low byte survives the cast: 83 gives 'S', and so would 339, which is 83 + 256.
      if (o.cKind == 'c') *static_cast<char*>(o.p) = static_cast<char>(v);
      if (o.cKind == 'b') *static_cast<int*>(o.p) = static_cast<int>(v);
      break;
    }
    case 'G': {
      // getOutParamValue takes a ULONG, so the count passes through a local variable. It is stored
      // back whether or not the copy succeeded, so a caller must go by the return code before it
      // trusts the count.
      ULONG n = *o.pulCount;
      copy = capi.getOutParamValue(i, static_cast<VY_PRJOBJ**>(o.p), &n);
      *o.pulCount = n;
      break;
    }
    case 'I': {
      ULONG n = *o.pulCount;
      copy = capi.getOutParamValue(i, static_cast<VY_DUAL_IDSTR**>(o.p), &n);
      *o.pulCount = n;
      break;
    }
    case 'A': {
      ULONG n = *o.pulCount;
      copy = capi.getOutParamValue(i, reinterpret_cast<ULONG**>(o.p), &n);
      *o.pulCount = n;
      break;
    }
    default:
      break;
  }
  return copy;
}

// Copies the outputs in order; a failed copy is the result of a call that
// succeeded (1105 for an id or path that does not fit, never a cut one).
std::uint32_t CopyOuts(SAExchange& x, std::uint32_t rc, std::initializer_list<SAOut> outs) {
  // Copy() tells whether the acknowledgement received is one after which this row hands results
  // over. If it is not, no output is touched, not even the path buffers that CopyOut would
  // otherwise set empty.
  if (!x.Copy()) return rc;
  // The counter moves on for every listed output, '-' and 'K' included, so the order inside an
  // entry's braces is the order of the results in the reply. Inserting or removing an output
  // shifts all those after it.
  ULONG i = 0;
  std::uint32_t first = 0;
  for (const SAOut& o : outs) {
    const std::uint32_t copy = CopyOut(x, rc, i++, o);
    // The first error is remembered and the loop goes on, so outputs after a failing one are still
    // filled. Copies of 0, 1105 and 0 give 1105, with the third output set.
    if (first == 0) first = copy;
  }
  // The error of the call itself takes precedence: with rc 5 and a copy error of 1105 the caller
  // gets 5. A copy error shows only when the call succeeded.
  return rc == 0 ? first : rc;
}

// Runs the row of an entry with the caller's receive extensions (before the
// row's own), compression as the row says or, with recv 0 or 1, send
// compression on and receive decompression as recv says.
// Runs the row of an entry with the caller's receive extensions (before the
// row's own), compression as the row says or, with recv 0 or 1, send
// compression on and receive decompression as recv says; copies the
// outputs when bCopy (an entry that asks for none accepts null outputs).
std::uint32_t SACallList(const char* pszEntry, const char* pszAddress, ULONG ulPort, std::span<const SAInput> in,
                         std::initializer_list<SAOut> outs, int recv = -1, std::initializer_list<const char*> exts = {},
                         bool bCopy = true) {
  return SAGuard([&]() -> std::uint32_t {
    // The row is found by the entry's name as a string, so a misspelled name is not caught by the
    // compiler. It shows at run time as E_INVALIDARGUMENT, before any connection is made.
    const SACommandRow* row = SAFindCommand(pszEntry);
    if (row == nullptr) return E_INVALIDARGUMENT;
    // Tested before the exchange starts. A command that changes something on the server is
    // therefore not sent when its result, such as a new id, could not be handed back.
    if (bCopy && !OutputsGiven(outs)) return E_INVALIDARGUMENT;
    // recv -1 takes both directions from the row; 0 gives send on and receive off; 1 or any other
    // positive value gives both on. Entries pass the caller's int straight through, so a negative
    // bRecvUncompress also means the row's settings.
    SAExchange x(*row, recv < 0 ? row->bSendCompress : true, recv < 0 ? row->bRecvUncompress : recv != 0);
    // The extensions are registered in the order given, before Run() opens the exchange. The first
    // one that is refused ends the call with its code, and nothing has been sent by then.
    for (const char* e : exts) {
      const std::uint32_t rc = x.capi().setExtName(e);
      if (rc != 0) return rc;
    }
    const std::uint32_t rc = x.Run(pszAddress, ulPort, in);
    // With bCopy false the outputs are not touched and no received file is marked as kept, even if
    // the reply holds results.
    return bCopy ? CopyOuts(x, rc, outs) : rc;
  });
}

// Lets an entry write its items in braces. The span only points at them; their storage lives until
// the end of the caller's return expression, which is enough because SACallList completes the
// exchange before it returns.
std::uint32_t SACall(const char* pszEntry, const char* pszAddress, ULONG ulPort, std::initializer_list<SAInput> in,
                     std::initializer_list<SAOut> outs, int recv = -1, std::initializer_list<const char*> exts = {},
                     bool bCopy = true) {
  return SACallList(pszEntry, pszAddress, ulPort, std::span<const SAInput>(in.begin(), in.size()), outs, recv, exts,
                    bCopy);
}

// Appends the texts of n 256-byte name slots; false when the slots are
// missing or one does not end within its slot.
bool NameSlots(const char* slots, ULONG n, std::vector<SAInput>* in) {
  // Comes before the null test, so that a caller without names may pass a null slot array.
  if (n == 0) return true;
  if (slots == nullptr) return false;
  for (ULONG i = 0; i < n; ++i) {
    // Slots lie at a fixed distance whatever the length of the names: slot 3 starts 3 *
    // SA_PATH_ENTRY bytes in. The index is widened first, so that the product is computed in
    // size_t.
    const char* at = slots + static_cast<std::size_t>(i) * SA_PATH_ENTRY;
    // The terminator must be found inside the slot before the text is used as a C string;
    // otherwise a name that fills its slot would run on into the next one. When this fails,
    // earlier names are already in the vector, so the caller has to drop it.
    if (std::memchr(at, '\0', SA_PATH_ENTRY) == nullptr) return false;
    in->push_back(SAText(at));
  }
  return true;
}

// The session block of an entry.
#define SB SAText(pszSessionKey), SAText(pszUserID)

}  // namespace

extern "C" {
// pszFileName receives the path of the downloaded file and must hold SA_PATH_SIZE bytes. An empty
// string there after code 0 means that the reply brought no file.
uint32_t SADownloadFileByType(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                              const char* pszUserID, int bSendCompress, int bRecvUncompress, unsigned long ulType,
                              const char* pszParam, unsigned long ulParam1, unsigned long ulParam2,
                              const char* pszExtName, char* pszFileName) {
  (void)bSendCompress;
  // bRecvUncompress decides the receiving side only. With 0 or a positive value the sending side
  // is compressed, whatever bSendCompress holds.
  return SACall("SADownloadFileByType", pszAddress, ulPort,
                {SB, SANumber(ulType), SAText(pszParam), SANumber(ulParam1), SANumber(ulParam2)}, {OPath(pszFileName)},
                bRecvUncompress, {pszExtName});
}

// pszExtName is not one of the wire items. It is set on the exchange beforehand, and if it is
// refused the call ends with that code without reaching the server.
uint32_t SADownloadApp(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey, const char* pszUserID,
                       int bSendCompress, int bRecvUncompress, const char* pszServerID, unsigned long ulOriginAppID,
                       unsigned long bEnvironmentType, unsigned long lVersion, unsigned long bAuthCheck,
                       const char* pszExtName, char* pszFileName) {
  (void)bSendCompress;
  return SACall("SADownloadApp", pszAddress, ulPort,
                {SB, SAText(pszServerID), SANumber(ulOriginAppID), SANumber(bEnvironmentType), SANumber(lVersion),
                 SANumber(bAuthCheck)},
                {OPath(pszFileName)}, bRecvUncompress, {pszExtName});
}

// The reply is read as three results in a fixed order: a user id, the path of the first file, and
// a second file that is kept without its path being returned. The two extension names are
// registered in the order pszExtName1, pszExtName2. The id buffer must hold SA_ID_SIZE bytes, the
// path buffer SA_PATH_SIZE.
uint32_t SADownloadWitemAppData(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                const char* pszUserID, int bSendCompress, int bRecvUncompress, const char* pszServerID,
                                unsigned long ulProcID, unsigned long ulWitemSeq, unsigned long ulWitemAppSeq,
                                unsigned long bReadOnly, unsigned long ulCheckOutMode, const char* pszExtName1,
                                const char* pszExtName2, char* pszCheckOutUserID, char* pszFileName) {
  (void)bSendCompress;
  return SACall("SADownloadWitemAppData", pszAddress, ulPort,
                {SB, SAText(pszServerID), SANumber(ulProcID), SANumber(ulWitemSeq), SANumber(ulWitemAppSeq),
                 SANumber(bReadOnly), SANumber(ulCheckOutMode)},
                {OText(pszCheckOutUserID, SA_ID_SIZE), OPath(pszFileName), OKeep()}, bRecvUncompress,
                {pszExtName1, pszExtName2});
}

// Sends no items at all, not even the session block, so this entry needs neither a session key nor
// a user id from its caller.
uint32_t SADownloadSystemIni(const char* pszAddress, unsigned long ulPort, int bSendCompress, int bRecvUncompress,
                             char* pszFileName) {
  (void)bSendCompress;
  return SACall("SADownloadSystemIni", pszAddress, ulPort, {}, {OPath(pszFileName)}, bRecvUncompress);
}

// There is no compression parameter, so recv stays at its default of -1 and both directions follow
// the command row. The same holds for the other entries without such a parameter.
uint32_t SACheckOutFolder(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                          const char* pszUserID, const char* pszServerID, unsigned long ulRSFileType,
                          const char* pszRSInfo, unsigned long ulMode, unsigned long ulFolderID, char* pszRSFile) {
  return SACall(
      "SACheckOutFolder", pszAddress, ulPort,
      {SB, SAText(pszServerID), SANumber(ulRSFileType), SAText(pszRSInfo), SANumber(ulMode), SANumber(ulFolderID)},
      {OPath(pszRSFile)});
}

// The row checks the kinds of the items, not their meaning. Exchanging ulForceOption and
// pszDepartmentID would be noticed as number against text; exchanging pszServerID and
// pszDepartmentID would not be if the numbers stayed in place.
uint32_t SACheckOutOrgs(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey, const char* pszUserID,
                        const char* pszServerID, unsigned long ulForceOption, const char* pszDepartmentID,
                        unsigned long ulRecordSetType, const char* pszRecordSetInfo, char* pszRSFile) {
  return SACall("SACheckOutOrgs", pszAddress, ulPort,
                {SB, SAText(pszServerID), SANumber(ulForceOption), SAText(pszDepartmentID), SANumber(ulRecordSetType),
                 SAText(pszRecordSetInfo)},
                {OPath(pszRSFile)});
}

// The id that comes back is not compared with the caller's. Unlike SACheckOutLDAP, this entry
// returns the code of the reply as it is, so a caller that wants to know whether it holds the
// settings compares pszCheckOutUserID itself.
uint32_t SACheckOutSystemIni(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                             const char* pszUserID, const char* pszServerID, unsigned long ulMode,
                             char* pszCheckOutUserID) {
  return SACall("SACheckOutSystemIni", pszAddress, ulPort, {SB, SAText(pszServerID), SANumber(ulMode)},
                {OText(pszCheckOutUserID, SA_ID_SIZE)});
}

// A null pulAppID is refused before anything is sent, so no application can be added whose number
// the caller would not learn.
uint32_t SAAddApp(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey, const char* pszUserID,
                  const char* pszRSFile, const char* pszFileName, const char* pszMetaDataFile,
                  unsigned long* pulAppID) {
  return SACall("SAAddApp", pszAddress, ulPort, {SB, SAFile(pszRSFile), SAFile(pszFileName), SAFile(pszMetaDataFile)},
                {ONumber(pulAppID)});
}

// Takes one application number and gives back another through pulAppID; the two are separate
// variables and the input is not changed. The three files keep the order they have in SAAddApp,
// with the server id and the number placed before them.
uint32_t SAModifyApp(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey, const char* pszUserID,
                     const char* pszServerID, unsigned long ulAppID, const char* pszRSFile, const char* pszFileName,
                     const char* pszMetaDataFile, unsigned long* pulAppID) {
  return SACall(
      "SAModifyApp", pszAddress, ulPort,
      {SB, SAText(pszServerID), SANumber(ulAppID), SAFile(pszRSFile), SAFile(pszFileName), SAFile(pszMetaDataFile)},
      {ONumber(pulAppID)});
}

// No id is among the items: what is to be deleted stands in the uploaded file. With no outputs
// listed, the return code is the whole answer.
uint32_t SADeleteApp(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey, const char* pszUserID,
                     const char* pszRSFile) {
  return SACall("SADeleteApp", pszAddress, ulPort, {SB, SAFile(pszRSFile)}, {});
}

// The items are the same as in SADeleteApp. Only the name, and with it the command row, tells the
// two apart, so a copied body with the wrong name would compile and send the other command.
uint32_t SARemoveApp(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey, const char* pszUserID,
                     const char* pszRSFile) {
  return SACall("SARemoveApp", pszAddress, ulPort, {SB, SAFile(pszRSFile)}, {});
}

// ulItemCount must be the number of elements behind pItemIDs; it reaches the wire through
// SAObjLocs and not as an item of its own. The moved items come back as an array, which can be
// compared with the input. Set *pulSuccessItemCount before the call, because its value is read
// first.
uint32_t SAMoveApp(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey, const char* pszUserID,
                   unsigned long ulMode, const char* pszFldrSvrID, unsigned long ulFolderID, const VY_PRJOBJ* pItemIDs,
                   unsigned long ulItemCount, VY_PRJOBJ** ppSuccessItemIDs, unsigned long* pulSuccessItemCount) {
  return SACall("SAMoveApp", pszAddress, ulPort,
                {SB, SANumber(ulMode), SAText(pszFldrSvrID), SANumber(ulFolderID), SAObjLocs(pItemIDs, ulItemCount)},
                {OObjLocs(ppSuccessItemIDs, pulSuccessItemCount)});
}

// Three files stand side by side in the order folders, members, managers. All are built by SAFile,
// so the check of the kinds cannot notice an exchange of two of them.
uint32_t SAUpdateFolders(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey, const char* pszUserID,
                         const char* pszFolderFile, const char* pszMemberFile, const char* pszManagerFile,
                         char* pszRSFile) {
  return SACall("SAUpdateFolders", pszAddress, ulPort,
                {SB, SAFile(pszFolderFile), SAFile(pszMemberFile), SAFile(pszManagerFile)}, {OPath(pszRSFile)});
}

// The items of SAUpdateFolders with the participant file added at the end, so the first three keep
// their positions in both commands.
uint32_t SAUpdateProjectFolders(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                const char* pszUserID, const char* pszFolderFile, const char* pszMemberFile,
                                const char* pszManagerFile, const char* pszPrtcpFile, char* pszRSFile) {
  return SACall("SAUpdateProjectFolders", pszAddress, ulPort,
                {SB, SAFile(pszFolderFile), SAFile(pszMemberFile), SAFile(pszManagerFile), SAFile(pszPrtcpFile)},
                {OPath(pszRSFile)});
}

// The authority is handed over as the raw number from the reply; nothing here interprets it. It is
// written only if the reply holds it, so the caller checks the return code before reading it.
uint32_t SAGetUserAuthInFolder(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                               const char* pszUserID, const char* pszFolderServerID, unsigned long ulFolderID,
                               unsigned long* pulAuthority) {
  return SACall("SAGetUserAuthInFolder", pszAddress, ulPort, {SB, SAText(pszFolderServerID), SANumber(ulFolderID)},
                {ONumber(pulAuthority)});
}

// All folders travel as one array item, and the answer for them comes back as a single file. There
// is no code per folder: one return value covers the whole request.
uint32_t SAGetMultipleUserAuthInFolder(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                       const char* pszUserID, const char* pszServerID, const VY_MIXED_ID* pFolderIDs,
                                       unsigned long ulFolderCount, char* pszAuthXmlFile) {
  return SACall("SAGetMultipleUserAuthInFolder", pszAddress, ulPort,
                {SB, SAText(pszServerID), SAMixedIDs(pFolderIDs, ulFolderCount)}, {OPath(pszAuthXmlFile)});
}

// The items stand in the order server, filter, record-set type, record-set info, the same as in
// SAGetPublicationFolders. Other queries place the filter last, so this list should not be copied
// into them.
uint32_t SAGetManageAuthority(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                              const char* pszUserID, const char* pszServerID, const char* pszFilterXML,
                              unsigned long ulRecordSetType, const char* pszRecordSetInfo, char* pszRSFile) {
  return SACall("SAGetManageAuthority", pszAddress, ulPort,
                {SB, SAText(pszServerID), SAText(pszFilterXML), SANumber(ulRecordSetType), SAText(pszRecordSetInfo)},
                {OPath(pszRSFile)});
}

// The wire order departs from the signature at the end: bCheckOutUser is sent before
// pszUsrGrpPrtcpRSFile, although the parameters come the other way round. Writing the items in
// parameter order would put a file where the row expects a number.
uint32_t SAUpdateOrgs(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey, const char* pszUserID,
                      const char* pszDeptsRSFile, const char* pszUsersRSFile, const char* pszAuthGrpPrtcpsRSFile,
                      const char* pszMngMemberListRSFile, const char* pszUsrGrpPrtcpRSFile, unsigned long bCheckOutUser,
                      VY_DUAL_IDSTR** ppDualIDStr, unsigned long* pulCount) {
  return SACall("SAUpdateOrgs", pszAddress, ulPort,
                {SB, SAFile(pszDeptsRSFile), SAFile(pszUsersRSFile), SAFile(pszAuthGrpPrtcpsRSFile),
                 SAFile(pszMngMemberListRSFile), SANumber(bCheckOutUser), SAFile(pszUsrGrpPrtcpRSFile)},
                {ODualIDs(ppDualIDStr, pulCount)});
}

// The new group's id is copied after the reply has come. If it does not fit SA_ID_SIZE the caller
// gets 1105, but the server has already reported success, so the call should not simply be
// repeated.
uint32_t SAAddGroup(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey, const char* pszUserID,
                    unsigned long ulType, const char* pszGroupRSFile, const char* pszPrtcpRSFile, char* pszGroupID) {
  return SACall("SAAddGroup", pszAddress, ulPort,
                {SB, SANumber(ulType), SAFile(pszGroupRSFile), SAFile(pszPrtcpRSFile)},
                {OText(pszGroupID, SA_ID_SIZE)});
}

// Takes the items of SAAddGroup in the same order and returns no id. Which group is meant has to
// be in the files, as no item names it.
uint32_t SAModifyGroup(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey, const char* pszUserID,
                       unsigned long ulType, const char* pszGroupRSFile, const char* pszPrtcpRSFile) {
  return SACall("SAModifyGroup", pszAddress, ulPort,
                {SB, SANumber(ulType), SAFile(pszGroupRSFile), SAFile(pszPrtcpRSFile)}, {});
}

// Sends the type and the group file but no participant file, which SAAddGroup and SAModifyGroup do
// send.
uint32_t SADeleteGroup(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey, const char* pszUserID,
                       unsigned long ulType, const char* pszGroupRSFile) {
  return SACall("SADeleteGroup", pszAddress, ulPort, {SB, SANumber(ulType), SAFile(pszGroupRSFile)}, {});
}

// The answer is the return code itself. There is no output, so a duplicate that was found can show
// only as a nonzero code, and callers must not treat every nonzero code as a failed connection.
uint32_t SACheckDuplicateInHierarchy(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                     const char* pszUserID, unsigned long ulCheckType, const char* pszHierarchyID,
                                     const char* pszCheckParam) {
  return SACall("SACheckDuplicateInHierarchy", pszAddress, ulPort,
                {SB, SANumber(ulCheckType), SAText(pszHierarchyID), SAText(pszCheckParam)}, {});
}

// Sends a record-set type without the record-set info that most queries put after it. Adding the
// text for the sake of symmetry would give one item more than the row describes.
uint32_t SAGetGroups(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey, const char* pszUserID,
                     const char* pszFilterXML, unsigned long ulRecordSetType, char* pszRSFile) {
  return SACall("SAGetGroups", pszAddress, ulPort, {SB, SAText(pszFilterXML), SANumber(ulRecordSetType)},
                {OPath(pszRSFile)});
}

// The hierarchy file, the participant file and the manager file follow each other in this order.
// Since all three are files, only the order tells them apart.
uint32_t SAUpdateUserGroupHierarchy(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                    const char* pszUserID, const char* pszServerID,
                                    const char* pszUserGroupHierarchyRSFile, const char* pszAuthGroupPrtcpRSFile,
                                    const char* pszManagerRSFile) {
  return SACall("SAUpdateUserGroupHierarchy", pszAddress, ulPort,
                {SB, SAText(pszServerID), SAFile(pszUserGroupHierarchyRSFile), SAFile(pszAuthGroupPrtcpRSFile),
                 SAFile(pszManagerRSFile)},
                {});
}

// Server id, member id and member name are all texts, next to the two texts of the session block.
// An exchange among them would pass the check of the kinds, so the order has to be kept by hand.
uint32_t SACopyUserGroupHierarchy(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                  const char* pszUserID, const char* pszServerID, const char* pszMemberID,
                                  const char* pszMemberName) {
  return SACall("SACopyUserGroupHierarchy", pszAddress, ulPort,
                {SB, SAText(pszServerID), SAText(pszMemberID), SAText(pszMemberName)}, {});
}

// Four files in a row, two of them with similar names: the user group's participants
// (pszUserGroupPrtcpRSFile) come before the authority group's (pszAuthGroupPrtcpRSFile). The
// manager file closes the list, as in SAUpdateUserGroupHierarchy.
uint32_t SAUpdateUserGroup(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                           const char* pszUserID, const char* pszServerID, const char* pszUserGroupRSFile,
                           const char* pszUserGroupPrtcpRSFile, const char* pszAuthGroupPrtcpRSFile,
                           const char* pszManagerRSFile) {
  return SACall("SAUpdateUserGroup", pszAddress, ulPort,
                {SB, SAText(pszServerID), SAFile(pszUserGroupRSFile), SAFile(pszUserGroupPrtcpRSFile),
                 SAFile(pszAuthGroupPrtcpRSFile), SAFile(pszManagerRSFile)},
                {});
}

// The result is the path of a file and not the id of a holder, unlike SACheckOutObject. Group
// type, check-out mode and file type are three numbers in a row, so an exchange among them is not
// noticed by the check of the kinds.
uint32_t SACheckOutUserGroup(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                             const char* pszUserID, const char* pszServerID, const char* pszCheckOutNodeID,
                             unsigned long ulGroupType, unsigned long ulCheckOutMode, unsigned long ulRSFileType,
                             const char* pszRecordSetInfo, char* pszRSFile) {
  return SACall("SACheckOutUserGroup", pszAddress, ulPort,
                {SB, SAText(pszServerID), SAText(pszCheckOutNodeID), SANumber(ulGroupType), SANumber(ulCheckOutMode),
                 SANumber(ulRSFileType), SAText(pszRecordSetInfo)},
                {OPath(pszRSFile)});
}

// One file goes up and an array of VY_DUAL_IDSTR pairs comes back. Both ppDualIDStr and pulCount
// are required, even by a caller that does not care for the pairs.
uint32_t SAUpdateJobTitle(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                          const char* pszUserID, const char* pszRSFile, VY_DUAL_IDSTR** ppDualIDStr,
                          unsigned long* pulCount) {
  return SACall("SAUpdateJobTitle", pszAddress, ulPort, {SB, SAFile(pszRSFile)}, {ODualIDs(ppDualIDStr, pulCount)});
}

// Asks only: no output is listed, so the caller reads from the return code whether the job title
// may go.
uint32_t SACheckDeleteJobTitle(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                               const char* pszUserID, const char* pszJobTitleID) {
  return SACall("SACheckDeleteJobTitle", pszAddress, ulPort, {SB, SAText(pszJobTitleID)}, {});
}

uint32_t SAUpdateMembers(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey, const char* pszUserID,
                         const char* pszRSFile) {
  return SACall("SAUpdateMembers", pszAddress, ulPort, {SB, SAFile(pszRSFile)}, {});
}

// The file is the only item after the session block; neither a server id nor a mode is sent with
// it.
uint32_t SAUploadSystemIniFile(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                               const char* pszUserID, const char* pszFileName) {
  return SACall("SAUploadSystemIniFile", pszAddress, ulPort, {SB, SAFile(pszFileName)}, {});
}

// Sends the same kinds of items as SAUploadSystemIniFile under another row. The user is named
// nowhere but in the session block.
uint32_t SAUploadUserIniFile(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                             const char* pszUserID, const char* szINIFilePath) {
  return SACall("SAUploadUserIniFile", pszAddress, ulPort, {SB, SAFile(szINIFilePath)}, {});
}

// The record-set file goes first and the sign file second. pulSignID receives the number that
// SAModifyUserSignFile and SADeleteUserSignFile take as ulSignID together with a server id.
uint32_t SAAddUserSignFile(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                           const char* pszUserID, const char* pszRSFile, const char* pszSignFile,
                           unsigned long* pulSignID) {
  return SACall("SAAddUserSignFile", pszAddress, ulPort, {SB, SAFile(pszRSFile), SAFile(pszSignFile)},
                {ONumber(pulSignID)});
}

// Server id and sign number come ahead of the two files, which keep the order of
// SAAddUserSignFile. No number comes back.
uint32_t SAModifyUserSignFile(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                              const char* pszUserID, const char* pszServerID, unsigned long ulSignID,
                              const char* pszRSFile, const char* pszSignFile) {
  return SACall("SAModifyUserSignFile", pszAddress, ulPort,
                {SB, SAText(pszServerID), SANumber(ulSignID), SAFile(pszRSFile), SAFile(pszSignFile)}, {});
}

// A sign file is named by a server id and a number together; both are sent, and the number alone
// would not say which server it belongs to.
uint32_t SADeleteUserSignFile(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                              const char* pszUserID, const char* pszSignServerID, unsigned long ulSignID) {
  return SACall("SADeleteUserSignFile", pszAddress, ulPort, {SB, SAText(pszSignServerID), SANumber(ulSignID)}, {});
}

// Identifies the file as SADeleteUserSignFile does. The caller's extension and the choice of
// decompression belong to the transfer and do not appear among the items.
uint32_t SADownloadUserSignFile(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                const char* pszUserID, int bSendCompress, int bRecvUncompress,
                                const char* pszSignServerID, unsigned long ulSignID, const char* pszExtName,
                                char* pszFileName) {
  (void)bSendCompress;
  return SACall("SADownloadUserSignFile", pszAddress, ulPort, {SB, SAText(pszSignServerID), SANumber(ulSignID)},
                {OPath(pszFileName)}, bRecvUncompress, {pszExtName});
}

// The buffer must hold 20 bytes: at most 19 characters of the time are copied, then the
// terminator. A longer text is shortened without an error, since OCut is used and not OText.
uint32_t SAGetServerTime(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey, const char* pszUserID,
                         char* pszServerTime) {
  return SACall("SAGetServerTime", pszAddress, ulPort, {SB}, {OCut(pszServerTime, 20)});
}

// Like the other checks without outputs, it answers by its return code. The filter is passed on as
// text and is not parsed here.
uint32_t SACheckCanBeDeleted(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                             const char* pszUserID, const char* pszFilterXML) {
  return SACall("SACheckCanBeDeleted", pszAddress, ulPort, {SB, SAText(pszFilterXML)}, {});
}

uint32_t SAUpdateServer(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey, const char* pszUserID,
                        const char* pszRSFile) {
  return SACall("SAUpdateServer", pszAddress, ulPort, {SB, SAFile(pszRSFile)}, {});
}

// The user id is the first item and no session key is sent, so the SB macro does not fit here.
// *pbUse gets the number of the reply unchanged; a disabled feature is seen there, while the
// return value tells whether the question was answered.
uint32_t SAIsFeatureEnabled(const char* szAddress, unsigned long ulPort, const char* szUserID,
                            const char* szFeatureType, int* pbUse) {
  return SACall("SAIsFeatureEnabled", szAddress, ulPort, {SAText(szUserID), SAText(szFeatureType)}, {OFlag(pbUse)});
}

// Neither a session key nor a user id is sent. The object is described by its type, number and
// name at once, and the entry passes all three on without checking that they agree.
uint32_t SAIsObjectPublished(const char* szAddress, unsigned long ulPort, unsigned long ulObjectType,
                             unsigned long ulObjectID, const char* szObjectName, int* pbPublished) {
  return SACall("SAIsObjectPublished", szAddress, ulPort,
                {SANumber(ulObjectType), SANumber(ulObjectID), SAText(szObjectName)}, {OFlag(pbPublished)});
}

// In spite of the name no number is returned: the counts come as a file whose path goes to
// pszRetFileName, which must hold SA_PATH_SIZE bytes.
uint32_t SAGetWorkitemCount(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                            const char* pszUserID, unsigned long ulGetType, unsigned long ulRecordSetType,
                            const char* pszRecordSetInfo, char* pszRetFileName) {
  return SACall("SAGetWorkitemCount", pszAddress, ulPort,
                {SB, SANumber(ulGetType), SANumber(ulRecordSetType), SAText(pszRecordSetInfo)},
                {OPath(pszRetFileName)});
}

// Filter, record-set type, record-set info: the order shared by SAGetFolders, SAGetProject and
// SAGetProjectRole. The custom attribute queries send the filter last instead.
uint32_t SAGetWorkitems(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey, const char* pszUserID,
                        const char* pszFilterXML, unsigned long ulRecordSetType, const char* pszRecordSetInfo,
                        char* pszRSFile) {
  return SACall("SAGetWorkitems", pszAddress, ulPort,
                {SB, SAText(pszFilterXML), SANumber(ulRecordSetType), SAText(pszRecordSetInfo)}, {OPath(pszRSFile)});
}

// The history entries to delete are named in the uploaded file alone; no id or filter is sent
// beside it.
uint32_t SADeleteLDAPImportHistory(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                   const char* pszUserID, const char* szLDAPImportHistoryRSFile) {
  return SACall("SADeleteLDAPImportHistory", pszAddress, ulPort, {SB, SAFile(szLDAPImportHistoryRSFile)}, {});
}

// Four texts name the document: server, document server, document and version. They stand next to
// each other and are of one kind, so their order is the only thing that keeps them apart.
uint32_t SAGetDMDocumentHistory(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                const char* pszUserID, const char* pszServerID, const char* pszDMSvrID,
                                const char* pszDMDocID, const char* pszDMVer, unsigned long ulRecordSetType,
                                const char* pszRecordSetInfo, char* pszFileName) {
  return SACall("SAGetDMDocumentHistory", pszAddress, ulPort,
                {SB, SAText(pszServerID), SAText(pszDMSvrID), SAText(pszDMDocID), SAText(pszDMVer),
                 SANumber(ulRecordSetType), SAText(pszRecordSetInfo)},
                {OPath(pszFileName)});
}

// The -1 is spelled out only because the extension list comes after recv in the parameters of
// SACall; compression still follows the row. The four texts have the order of
// SAGetDMDocumentHistory.
uint32_t SADownloadDMDocument(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                              const char* pszUserID, const char* pszServerID, const char* pszDMSvrID,
                              const char* pszDMDocID, const char* pszVer, const char* pszExtName, char* pszFileName) {
  return SACall("SADownloadDMDocument", pszAddress, ulPort,
                {SB, SAText(pszServerID), SAText(pszDMSvrID), SAText(pszDMDocID), SAText(pszVer)}, {OPath(pszFileName)},
                -1, {pszExtName});
}

// Two results of different kinds: an id copied into a buffer of SA_ID_SIZE bytes, then the path of
// a file. If the id does not fit, 1105 is returned, but the path is still copied and its file
// kept.
uint32_t SAGetDMServer(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey, const char* pszUserID,
                       const char* pszServerID, unsigned long ulDMIDType, const char* pszDMServerID,
                       unsigned long ulProcID, unsigned long ulRlvntDataSeq, char* pszRetDMServerID, char* pszRSFile) {
  return SACall("SAGetDMServer", pszAddress, ulPort,
                {SB, SAText(pszServerID), SANumber(ulDMIDType), SAText(pszDMServerID), SANumber(ulProcID),
                 SANumber(ulRlvntDataSeq)},
                {OText(pszRetDMServerID, SA_ID_SIZE), OPath(pszRSFile)});
}

// ulFilterKind goes ahead of the filter text. Apart from that number the items are those of
// SAGetWorkitems.
uint32_t SAGetDMResultSetFileByFilter(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                      const char* pszUserID, unsigned long ulFilterKind, const char* pszFilterXML,
                                      unsigned long ulRecordSetType, const char* pszRecordSetInfo, char* pszRSFile) {
  return SACall("SAGetDMResultSetFileByFilter", pszAddress, ulPort,
                {SB, SANumber(ulFilterKind), SAText(pszFilterXML), SANumber(ulRecordSetType), SAText(pszRecordSetInfo)},
                {OPath(pszRSFile)});
}

// The SB macro names pszSessionKey and pszUserID, and the parameters here are called szSessionKey
// and szUserID. The two items are therefore written out, in the same order as the macro gives
// them.
uint32_t SAUpdateExtServers(const char* szAddress, unsigned long ulPort, const char* szSessionKey, const char* szUserID,
                            const char* szSvcType, const char* szRSFile) {
  return SACall("SAUpdateExtServers", szAddress, ulPort,
                {SAText(szSessionKey), SAText(szUserID), SAText(szSvcType), SAFile(szRSFile)}, {});
}

// Two results must be kept apart: the return code tells how the exchange with this server went,
// and *pulTestResult holds what that server reports about the other one. Code 0 alone does not
// mean that the tested server answered.
uint32_t SATestExtServer(const char* szAddress, unsigned long ulPort, const char* szSessionKey, const char* szUserID,
                         const char* szServerType, const char* szServerURI, const char* szServerIP,
                         unsigned long ulServerPort, const char* szServerUserID, const char* szServerPassword,
                         unsigned long* pulTestResult) {
  return SACall("SATestExtServer", szAddress, ulPort,
                {SAText(szSessionKey), SAText(szUserID), SAText(szServerType), SAText(szServerURI), SAText(szServerIP),
                 SANumber(ulServerPort), SAText(szServerUserID), SAText(szServerPassword)},
                {ONumber(pulTestResult)});
}

// The answer is a file, so code 0 says that the reply came and its path was copied. What the
// adapter returned has to be read from that file.
uint32_t SAConnectDMServer(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                           const char* pszUserID, const char* pszAdapterIP, unsigned long ulAdapterPort,
                           const char* pszDMUserID, const char* pszDMPassword, char* pszResultFile) {
  return SACall("SAConnectDMServer", pszAddress, ulPort,
                {SB, SAText(pszAdapterIP), SANumber(ulAdapterPort), SAText(pszDMUserID), SAText(pszDMPassword)},
                {OPath(pszResultFile)});
}

// pszReturnURL must hold 6001 bytes: up to 6000 characters and the terminator. A longer URL is cut
// and the call still returns 0, so a result of exactly 6000 characters may be incomplete.
uint32_t SAGetDMDocumentURL(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                            const char* pszUserID, const char* pszDMServerID, const char* pszMetaDataFilePath,
                            char* pszReturnURL) {
  return SACall("SAGetDMDocumentURL", pszAddress, ulPort, {SB, SAText(pszDMServerID), SAFile(pszMetaDataFilePath)},
                {OCut(pszReturnURL, 6001)});
}

// The category is the last parameter but is sent right after the server id. All the items are
// texts, so a list written in parameter order would pass the check of the kinds and deliver each
// value under the wrong meaning.
uint32_t SAUpdateSSO(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey, const char* pszUserID,
                     const char* pszSvcSvrID, const char* pszLogInID, const char* pszOldLogInInfo,
                     const char* pszNewLogInInfo, const char* pszSSOCategory) {
  return SACall("SAUpdateSSO", pszAddress, ulPort,
                {SB, SAText(pszSvcSvrID), SAText(pszSSOCategory), SAText(pszLogInID), SAText(pszOldLogInInfo),
                 SAText(pszNewLogInInfo)},
                {});
}

// The category stands where the other queries have their filter; the record-set type and info
// follow it as usual.
uint32_t SAGetSSOList(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey, const char* pszUserID,
                      const char* pszSSOCategory, unsigned long ulRecordSetType, const char* pszRecordSetInfo,
                      char* pszRSFile) {
  return SACall("SAGetSSOList", pszAddress, ulPort,
                {SB, SAText(pszSSOCategory), SANumber(ulRecordSetType), SAText(pszRecordSetInfo)}, {OPath(pszRSFile)});
}

// Group, participants and folders are sent as files in this order. The id of the new group needs
// SA_ID_SIZE bytes, and a null pszGroupID is refused before the group is added.
uint32_t SAAddAuthGroup(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey, const char* pszUserID,
                        const char* pszGroupRSFile, const char* pszPrtcpRSFile, const char* pszFolderRSFile,
                        char* pszGroupID) {
  return SACall("SAAddAuthGroup", pszAddress, ulPort,
                {SB, SAFile(pszGroupRSFile), SAFile(pszPrtcpRSFile), SAFile(pszFolderRSFile)},
                {OText(pszGroupID, SA_ID_SIZE)});
}

// The three files of SAAddAuthGroup in the same order, without an id among the items and without
// an output.
uint32_t SAModifyAuthGroup(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                           const char* pszUserID, const char* pszGroupRSFile, const char* pszPrtcpRSFile,
                           const char* pszFolderRSFile) {
  return SACall("SAModifyAuthGroup", pszAddress, ulPort,
                {SB, SAFile(pszGroupRSFile), SAFile(pszPrtcpRSFile), SAFile(pszFolderRSFile)}, {});
}

// pszRSFile is an input that is sent, and pszCheckOutRSFile is the output that receives a path;
// the similar names are easy to mix up. The record-set info precedes its type here, the reverse of
// what most queries do.
uint32_t SACheckOutGroups(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                          const char* pszUserID, unsigned long ulMode, unsigned long ulType, const char* pszRSInfo,
                          unsigned long ulRSFileType, const char* pszRSFile, char* pszCheckOutRSFile) {
  return SACall("SACheckOutGroups", pszAddress, ulPort,
                {SB, SANumber(ulMode), SANumber(ulType), SAText(pszRSInfo), SANumber(ulRSFileType), SAFile(pszRSFile)},
                {OPath(pszCheckOutRSFile)});
}

// The language id and the file are the whole request after the session block. The row has no place
// for a server id, so pszServerID stays out of the items.
uint32_t SASetTerminology(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                          const char* pszUserID, const char* pszServerID, const char* pszLangID,
                          const char* pszRSFilePath) {
  (void)pszServerID;
  return SACall("SASetTerminology", pszAddress, ulPort, {SB, SAText(pszLangID), SAFile(pszRSFilePath)}, {});
}

// Whether the object exists is told by *pulExists and not by the return code; the number is passed
// on as received.
uint32_t SACheckObjectPresence(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                               const char* pszUserID, const char* pszFilterXML, unsigned long* pulExists) {
  return SACall("SACheckObjectPresence", pszAddress, ulPort, {SB, SAText(pszFilterXML)}, {ONumber(pulExists)});
}

// Calendar heads, calendars and member calendars are three files in a fixed order, which the check
// of the kinds cannot verify.
uint32_t SAUpdateCalendars(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                           const char* pszUserID, const char* pszCalHeadRSFile, const char* pszCalRSFile,
                           const char* pszMemCalRSFile) {
  return SACall("SAUpdateCalendars", pszAddress, ulPort,
                {SB, SAFile(pszCalHeadRSFile), SAFile(pszCalRSFile), SAFile(pszMemCalRSFile)}, {});
}

// The session items are written out because the parameter names lack the p that the SB macro
// expects.
uint32_t SADeleteCalendar(const char* szAddress, unsigned long ulPort, const char* szSessionKey, const char* szUserID,
                          const char* szMemberID) {
  return SACall("SADeleteCalendar", szAddress, ulPort, {SAText(szSessionKey), SAText(szUserID), SAText(szMemberID)},
                {});
}

// Source first, target second. Both are texts, so an exchange would be accepted and the calendar
// would be copied the wrong way round.
uint32_t SACopyCalendar(const char* szAddress, unsigned long ulPort, const char* szSessionKey, const char* szUserID,
                        const char* szSourceMemberID, const char* szTargetMemberID) {
  return SACall("SACopyCalendar", szAddress, ulPort,
                {SAText(szSessionKey), SAText(szUserID), SAText(szSourceMemberID), SAText(szTargetMemberID)}, {});
}

// The spelling of the name is part of the lookup. Changing it here and not in the command table
// would make SAFindCommand find nothing, and the call would return E_INVALIDARGUMENT.
uint32_t SAGetWSDLListFormServer(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                 const char* pszUserID, const char* pszServerID, char* pszFileName) {
  return SACall("SAGetWSDLListFormServer", pszAddress, ulPort, {SB, SAText(pszServerID)}, {OPath(pszFileName)});
}

// pszContainersXML receives the path of a file and not the XML itself, so it must hold
// SA_PATH_SIZE bytes. The session block is the whole request.
uint32_t SAGetSupportedEJBContainers(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                     const char* pszUserID, const char* pszServerID, char* pszContainersXML) {
  (void)pszServerID;
  return SACall("SAGetSupportedEJBContainers", pszAddress, ulPort, {SB}, {OPath(pszContainersXML)});
}

// As in SAGetSupportedEJBContainers, the output named after XML is the path of a file. Service id
// and JNDI name are the two items after the session block, in this order.
uint32_t SAGetEJBMethods(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey, const char* pszUserID,
                         const char* pszServerID, const char* pszServiceID, const char* pszJNDIName,
                         char* pszMethodsXML) {
  (void)pszServerID;
  return SACall("SAGetEJBMethods", pszAddress, ulPort, {SB, SAText(pszServiceID), SAText(pszJNDIName)},
                {OPath(pszMethodsXML)});
}

// The server id that goes out is pszProcessServerID. The template file comes before the data file.
uint32_t SAUpdateUserCustomAttributeTemplate(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                             const char* pszUserID, const char* pszServerID,
                                             const char* pszProcessServerID, const char* pszMTTmpltRSFile,
                                             const char* pszMDataRSFile) {
  (void)pszServerID;
  return SACall("SAUpdateUserCustomAttributeTemplate", pszAddress, ulPort,
                {SB, SAText(pszProcessServerID), SAFile(pszMTTmpltRSFile), SAFile(pszMDataRSFile)}, {});
}

// The filter comes last here, after the record-set type and info. SAGetWorkitems and its kind send
// it first, so the item lists are not interchangeable, although the kinds are similar.
uint32_t SAGetUserCustomAttributeTemplates(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                           const char* pszUserID, const char* pszServerID,
                                           const char* pszProcessServerID, unsigned long ulRecordSetType,
                                           const char* pszRecordSetInfo, const char* pszFilterXML,
                                           char* pszResultFile) {
  (void)pszServerID;
  return SACall(
      "SAGetUserCustomAttributeTemplates", pszAddress, ulPort,
      {SB, SAText(pszProcessServerID), SANumber(ulRecordSetType), SAText(pszRecordSetInfo), SAText(pszFilterXML)},
      {OPath(pszResultFile)});
}

// A fixed text fills the last item, the place where SAGetCustomAttributeDefinition sends the
// caller's record-set info. The caller cannot choose another one through this signature.
uint32_t SAGetUserCustomAttributeDefinition(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                            const char* pszUserID, const char* pszServerID,
                                            const char* pszProcessServerID, unsigned long ulTmpID,
                                            char* pszResultFile) {
  (void)pszServerID;
  return SACall("SAGetUserCustomAttributeDefinition", pszAddress, ulPort,
                {SB, SAText(pszProcessServerID), SANumber(ulTmpID), SAText("QZUserCustomAttrDefinition")},
                {OPath(pszResultFile)});
}

// The same items in the same order as SAGetUserCustomAttributeTemplates; the name that selects the
// command row is the only difference between the two.
uint32_t SAGetUserCustomAttributes(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                   const char* pszUserID, const char* pszServerID, const char* pszProcessServerID,
                                   unsigned long ulRecordSetType, const char* pszRecordSetInfo,
                                   const char* pszFilterXML, char* pszResultFile) {
  (void)pszServerID;
  return SACall(
      "SAGetUserCustomAttributes", pszAddress, ulPort,
      {SB, SAText(pszProcessServerID), SANumber(ulRecordSetType), SAText(pszRecordSetInfo), SAText(pszFilterXML)},
      {OPath(pszResultFile)});
}

// ulDataFileCnt is used twice: as an item that tells the server how many files follow, and in
// SAFiles for reading the names. It must match the number of names behind pszDataFileNames. The
// four single files come before them in parameter order.
uint32_t SAUpdateCustomAttributeTemplates(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                          const char* pszUserID, const char* pszServerID,
                                          const char* pszProcessServerID, const char* pszMTTmpltRSFile,
                                          const char* pszMDItemRSFile, const char* pszEnumDataRSFile,
                                          const char* pszFldrManagerListRSFile, unsigned long ulDataFileCnt,
                                          const char* pszDataFileNames, char* pszResultFile) {
  (void)pszServerID;
  return SACall(
      "SAUpdateCustomAttributeTemplates", pszAddress, ulPort,
      {SB, SAText(pszProcessServerID), SAFile(pszMTTmpltRSFile), SAFile(pszMDItemRSFile), SAFile(pszEnumDataRSFile),
       SAFile(pszFldrManagerListRSFile), SANumber(ulDataFileCnt), SAFiles(pszDataFileNames, ulDataFileCnt)},
      {OPath(pszResultFile)});
}

// Sends no server id of any kind, unlike SAGetUserCustomAttributeTemplates, but has the same order
// of type, info and filter.
uint32_t SAGetCustomAttributeTemplates(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                       const char* pszUserID, unsigned long ulRecordSetType,
                                       const char* pszRecordSetInfo, const char* pszFilterXML, char* pszResultFile) {
  return SACall("SAGetCustomAttributeTemplates", pszAddress, ulPort,
                {SB, SANumber(ulRecordSetType), SAText(pszRecordSetInfo), SAText(pszFilterXML)},
                {OPath(pszResultFile)});
}

// pszRecordSetInfo is sent without a record-set type. One definition is selected by server id and
// template number; SAGetCustomAttributeDefinitionByFilter selects by filter instead.
uint32_t SAGetCustomAttributeDefinition(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                        const char* pszUserID, const char* pszServerID, const char* pszProcessServerID,
                                        unsigned long ulTmplID, const char* pszRecordSetInfo, char* pszResultFile) {
  (void)pszServerID;
  return SACall("SAGetCustomAttributeDefinition", pszAddress, ulPort,
                {SB, SAText(pszProcessServerID), SANumber(ulTmplID), SAText(pszRecordSetInfo)}, {OPath(pszResultFile)});
}

// Takes no template number; the filter does the selecting and is sent after the record-set type
// and info.
uint32_t SAGetCustomAttributeDefinitionByFilter(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                                const char* pszUserID, unsigned long ulRecordSetType,
                                                const char* pszRecordSetInfo, const char* pszFilter,
                                                char* pszResultFile) {
  return SACall("SAGetCustomAttributeDefinitionByFilter", pszAddress, ulPort,
                {SB, SANumber(ulRecordSetType), SAText(pszRecordSetInfo), SAText(pszFilter)}, {OPath(pszResultFile)});
}

// The template to copy is named by server id and number, the copy by its name and folder. The
// number of the copy comes back in *pulNewTmplID, which is a required output.
uint32_t SACopyCustomAttributeTemplate(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                       const char* pszUserID, const char* pszServerID, const char* pszProcessServerID,
                                       unsigned long ulTmplID, const char* pszTmplName, unsigned long ulFolderID,
                                       unsigned long* pulNewTmplID) {
  (void)pszServerID;
  return SACall("SACopyCustomAttributeTemplate", pszAddress, ulPort,
                {SB, SAText(pszProcessServerID), SANumber(ulTmplID), SAText(pszTmplName), SANumber(ulFolderID)},
                {ONumber(pulNewTmplID)});
}

// Shares its order of items with SAGetCustomAttributeTemplates and SAGetCustomAttributeEnumData.
// The three differ by the row alone, so the name in the call must be right.
uint32_t SAGetCustomAttributes(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                               const char* pszUserID, unsigned long ulRecordSetType, const char* pszRecordSetInfo,
                               const char* pszFilterXML, char* pszResultFile) {
  return SACall("SAGetCustomAttributes", pszAddress, ulPort,
                {SB, SANumber(ulRecordSetType), SAText(pszRecordSetInfo), SAText(pszFilterXML)},
                {OPath(pszResultFile)});
}

// The third of the queries that send type, info and filter. The result is a file, and an empty
// path after code 0 means that none came.
uint32_t SAGetCustomAttributeEnumData(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                      const char* pszUserID, unsigned long ulRecordSetType,
                                      const char* pszRecordSetInfo, const char* pszFilterXML, char* pszResultFile) {
  return SACall("SAGetCustomAttributeEnumData", pszAddress, ulPort,
                {SB, SANumber(ulRecordSetType), SAText(pszRecordSetInfo), SAText(pszFilterXML)},
                {OPath(pszResultFile)});
}

// The project is given by its number alone, followed by the file with the folders.
uint32_t SAUpdateProjectPublicationFolder(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                          const char* pszUserID, const char* pszServerID, unsigned long ulProjectID,
                                          const char* pszPublicationFolderXMLFile) {
  (void)pszServerID;
  return SACall("SAUpdateProjectPublicationFolder", pszAddress, ulPort,
                {SB, SANumber(ulProjectID), SAFile(pszPublicationFolderXMLFile)}, {});
}

// The findings come as a file, so a caller looks into pszRSFile as well as at the return code. An
// empty path after code 0 means that the reply brought no such file.
uint32_t SACheckPublishConstraints(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                   const char* pszUserID, const char* pszServerID, unsigned long ulProjectID,
                                   const char* pszObjectListXMLFile, char* pszRSFile) {
  (void)pszServerID;
  return SACall("SACheckPublishConstraints", pszAddress, ulPort,
                {SB, SANumber(ulProjectID), SAFile(pszObjectListXMLFile)}, {OPath(pszRSFile)});
}

// Takes the same items and output as SACheckPublishConstraints, so a caller can give the same
// project number and list file first to the check and then to this command.
uint32_t SAPublishObjects(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                          const char* pszUserID, const char* pszServerID, unsigned long ulProjectID,
                          const char* pszObjectListXMLFile, char* pszRSFile) {
  (void)pszServerID;
  return SACall("SAPublishObjects", pszAddress, ulPort, {SB, SANumber(ulProjectID), SAFile(pszObjectListXMLFile)},
                {OPath(pszRSFile)});
}

// Here the server id is sent, right after the session block, while the three publishing entries
// above leave theirs out of the items.
uint32_t SAGetPublicationFolders(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                 const char* pszUserID, const char* pszServerID, const char* pszFilterXML,
                                 unsigned long ulRecordSetType, const char* pszRecordSetInfo, char* pszRSFile) {
  return SACall("SAGetPublicationFolders", pszAddress, ulPort,
                {SB, SAText(pszServerID), SAText(pszFilterXML), SANumber(ulRecordSetType), SAText(pszRecordSetInfo)},
                {OPath(pszRSFile)});
}

// The items are those of SAGetWorkitems, with the choice of decompression added. Passing a
// negative bRecvUncompress gives the row's settings for both directions.
uint32_t SAGetFolders(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey, const char* pszUserID,
                      int bSendCompress, int bRecvUncompress, const char* pszFilterXML, unsigned long ulRecordSetType,
                      const char* pszRecordSetInfo, char* pszRSFile) {
  (void)bSendCompress;
  return SACall("SAGetFolders", pszAddress, ulPort,
                {SB, SAText(pszFilterXML), SANumber(ulRecordSetType), SAText(pszRecordSetInfo)}, {OPath(pszRSFile)},
                bRecvUncompress);
}

// The name lacks its last letter in the function and in the lookup string. Both have to agree with
// callers and with the command table, so it cannot be changed in one place only.
uint32_t SAUpdateKerberosPreferenc(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                   const char* pszUserID, const char* pszLogInID) {
  return SACall("SAUpdateKerberosPreferenc", pszAddress, ulPort, {SB, SAText(pszLogInID)}, {});
}

// The number of items depends on the caller, which a braced list cannot express, so this entry
// builds a vector and calls SACallList itself. The vector is filled outside the guard of
// SACallList, hence the SAGuard here.
uint32_t SAUpdateVistrel(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey, const char* pszUserID,
                         const char* pszServerID, const char* pszVistrelRSFile, unsigned long ulFileNameCount,
                         const char* pszVistrelFileNames, unsigned long ulFileCount, const char* pszVistrelFilePaths,
                         char* pszNewID) {
  return SAGuard([&]() -> std::uint32_t {
    // With two names the items are session key, user id, server id, the number 2, name 1 and name
    // 2, then the record-set file, the file count and the files.
    std::vector<SAInput> in{SB, SAText(pszServerID), SANumber(ulFileNameCount)};
    // Each name becomes an item of its own. A missing array or a name without terminator ends the
    // call here, before the server hears of it, and the half-filled vector is dropped.
    if (!NameSlots(pszVistrelFileNames, ulFileNameCount, &in)) return E_INVALIDARGUMENT;
    // The names and the files have separate counts, and nothing here requires them to be equal.
    // Each count is sent just before or ahead of its own group, so the groups must not be
    // reordered.
    in.insert(in.end(), {SAFile(pszVistrelRSFile), SANumber(ulFileCount), SAFiles(pszVistrelFilePaths, ulFileCount)});
    return SACallList("SAUpdateVistrel", pszAddress, ulPort, in, {OText(pszNewID, SA_ID_SIZE)});
  });
}

// The object's id is a text while its type is a number. The id that comes back is not compared
// with pszUserID; code 0 alone does not tell the caller that it is the holder.
uint32_t SACheckOutObject(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                          const char* pszUserID, const char* pszServerID, unsigned long ulObjectType,
                          const char* pszObjectID, unsigned long ulCheckOutMode, char* pszCheckOutUserID) {
  return SACall("SACheckOutObject", pszAddress, ulPort,
                {SB, SAText(pszServerID), SANumber(ulObjectType), SAText(pszObjectID), SANumber(ulCheckOutMode)},
                {OText(pszCheckOutUserID, SA_ID_SIZE)});
}

// The server id comes before the file with the user data, and the return code is the whole answer.
uint32_t SAUpdateSystemUser(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                            const char* pszUserID, const char* pszServerID, const char* pszSUserRSFile) {
  return SACall("SAUpdateSystemUser", pszAddress, ulPort, {SB, SAText(pszServerID), SAFile(pszSUserRSFile)}, {});
}

// The type is sent before the server id, where most entries put the server id first after the
// session block.
uint32_t SAGetParentCheckoutXML(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                const char* pszUserID, unsigned long ulType, const char* pszServerID,
                                const char* pszMemberID, unsigned long ulRecordSetType, const char* pszRecordSetInfo,
                                char* pszRSFile) {
  return SACall("SAGetParentCheckoutXML", pszAddress, ulPort,
                {SB, SANumber(ulType), SAText(pszServerID), SAText(pszMemberID), SANumber(ulRecordSetType),
                 SAText(pszRecordSetInfo)},
                {OPath(pszRSFile)});
}

// Three texts follow the session block: server, package and password. They are of one kind, so
// exchanging two of them would not be noticed by the row.
uint32_t SASynchronizeLDAP(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                           const char* pszUserID, const char* pszServerID, const char* pszPackageID,
                           const char* pszDNPassword) {
  return SACall("SASynchronizeLDAP", pszAddress, ulPort,
                {SB, SAText(pszServerID), SAText(pszPackageID), SAText(pszDNPassword)}, {});
}

// Names the package as SASynchronizeLDAP does, by server id and package id in the same order.
uint32_t SADeleteLDAPSupportFiles(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                  const char* pszUserID, const char* pszServerID, const char* pszPackageID) {
  return SACall("SADeleteLDAPSupportFiles", pszAddress, ulPort, {SB, SAText(pszServerID), SAText(pszPackageID)}, {});
}

// The session block is the whole request. The aliases come as a file whose path goes to pszRSFile.
uint32_t SAGetDBAliases(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey, const char* pszUserID,
                        char* pszRSFile) {
  return SACall("SAGetDBAliases", pszAddress, ulPort, {SB}, {OPath(pszRSFile)});
}

// pszXMLPath gets a newly allocated path, unlike the fixed buffers of most entries. The caller
// releases it with VyFree and has the file as well. If the reply holds no path the pointer is not
// written, so it should start as null.
uint32_t SAGetLDAPObjects(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                          const char* pszUserID, const char* pszLDAPIP, unsigned long ulLDAPPort,
                          const char* pszLoginID, const char* pszPasswd, const char* pszDN, char** pszXMLPath) {
  return SACall("SAGetLDAPObjects", pszAddress, ulPort,
                {SB, SAText(pszLDAPIP), SANumber(ulLDAPPort), SAText(pszLoginID), SAText(pszPasswd), SAText(pszDN)},
                {ONewPath(pszXMLPath)});
}

// A single number comes back and is stored unchanged; whether some value means that there is no
// limit is not decided here.
uint32_t SAGetMaxRecordsetSize(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                               const char* pszUserID, unsigned long* pulMaxRecordsetSize) {
  return SACall("SAGetMaxRecordsetSize", pszAddress, ulPort, {SB}, {ONumber(pulMaxRecordsetSize)});
}

// Offers a choice for receiving only. As soon as it is 0 or positive, sending is compressed too,
// whatever the row says.
uint32_t SAProcNestedXML(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey, const char* pszUserID,
                         int bRecvUncompress, unsigned long ulFilterKind, const char* pszFilterXML,
                         unsigned long ulParentRecordSetType, const char* pszParentRecordSetInfo,
                         const char* pszChildRecordSetInfo, char* pszRSFile) {
  // One record-set type is sent, for the parent; the child has only its info text. The parent's
  // info comes first, and since both are texts an exchange would not be noticed.
  return SACall("SAProcNestedXML", pszAddress, ulPort,
                {SB, SANumber(ulFilterKind), SAText(pszFilterXML), SANumber(ulParentRecordSetType),
                 SAText(pszParentRecordSetInfo), SAText(pszChildRecordSetInfo)},
                {OPath(pszRSFile)}, bRecvUncompress);
}

// A plain query in the order filter, type, info; the caller's filter goes out as it is.
uint32_t SAGetProject(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey, const char* pszUserID,
                      const char* pszFilterXML, unsigned long ulRecordSetType, const char* pszRecordSetInfo,
                      char* pszRSFile) {
  return SACall("SAGetProject", pszAddress, ulPort,
                {SB, SAText(pszFilterXML), SANumber(ulRecordSetType), SAText(pszRecordSetInfo)}, {OPath(pszRSFile)});
}

// The result is the path of a file and not a number, unlike SAAddApp. Project, members and
// managers are sent in this order.
uint32_t SAAddProject(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey, const char* pszUserID,
                      const char* pszProjectFile, const char* pszMemberFile, const char* pszManagerFile,
                      char* pszRSFile) {
  return SACall("SAAddProject", pszAddress, ulPort,
                {SB, SAFile(pszProjectFile), SAFile(pszMemberFile), SAFile(pszManagerFile)}, {OPath(pszRSFile)});
}

// Two files and no member file: SAAddProject has one between the project and the managers, so the
// lists must not be aligned with each other.
uint32_t SAModifyProject(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey, const char* pszUserID,
                         const char* pszProjectFile, const char* pszManagerFile) {
  return SACall("SAModifyProject", pszAddress, ulPort, {SB, SAFile(pszProjectFile), SAFile(pszManagerFile)}, {});
}

// The project is named inside the uploaded file; no project number is sent beside it.
uint32_t SADeleteProject(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey, const char* pszUserID,
                         const char* pszProjectFile) {
  return SACall("SADeleteProject", pszAddress, ulPort, {SB, SAFile(pszProjectFile)}, {});
}

// The same items as SAGetProject under its own row, so only the name selects roles and not
// projects.
uint32_t SAGetProjectRole(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                          const char* pszUserID, const char* pszFilterXML, unsigned long ulRecordSetType,
                          const char* pszRecordSetInfo, char* pszRSFile) {
  return SACall("SAGetProjectRole", pszAddress, ulPort,
                {SB, SAText(pszFilterXML), SANumber(ulRecordSetType), SAText(pszRecordSetInfo)}, {OPath(pszRSFile)});
}

// The project number precedes four files: role, participants, folder members, folder managers. The
// result is a file, so a new number has to be looked up there.
uint32_t SAAddProjectRole(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                          const char* pszUserID, unsigned long ulProjectID, const char* pszProjectRoleRSFile,
                          const char* pszPrtcpRSFile, const char* pszFolderMemberRSFile,
                          const char* pszFolderManagerRSFile, char* pszRSFile) {
  return SACall("SAAddProjectRole", pszAddress, ulPort,
                {SB, SANumber(ulProjectID), SAFile(pszProjectRoleRSFile), SAFile(pszPrtcpRSFile),
                 SAFile(pszFolderMemberRSFile), SAFile(pszFolderManagerRSFile)},
                {OPath(pszRSFile)});
}

// The four files of SAAddProjectRole in the same order, but without the project number in front
// and without a result file.
uint32_t SAModifyProjectRole(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                             const char* pszUserID, const char* pszProjectRoleRSFile, const char* pszPrtcpRSFile,
                             const char* pszFolderMemberRSFile, const char* pszFolderManagerRSFile) {
  return SACall("SAModifyProjectRole", pszAddress, ulPort,
                {SB, SAFile(pszProjectRoleRSFile), SAFile(pszPrtcpRSFile), SAFile(pszFolderMemberRSFile),
                 SAFile(pszFolderManagerRSFile)},
                {});
}

// Like SADeleteProject, names what is to go by a file only.
uint32_t SADeleteProjectRole(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                             const char* pszUserID, const char* pszProjectRoleRSFile) {
  return SACall("SADeleteProjectRole", pszAddress, ulPort, {SB, SAFile(pszProjectRoleRSFile)}, {});
}

// The project number tells where the object goes and the file tells what it is. Nothing but the
// return code comes back, so the caller has to query for the imported object.
uint32_t SAImportObjectFromOperationalEnv(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                          const char* pszUserID, unsigned long ulProjectID, const char* pszObjectFile) {
  return SACall("SAImportObjectFromOperationalEnv", pszAddress, ulPort,
                {SB, SANumber(ulProjectID), SAFile(pszObjectFile)}, {});
}

uint32_t SAUpdateFormWSDLData(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                              const char* pszUserID, const char* pszRSFile) {
  return SACall("SAUpdateFormWSDLData", pszAddress, ulPort, {SB, SAFile(pszRSFile)}, {});
}

// Four texts in a row, from server id to user filter, then the limit as a number. The limit is
// passed on unchecked; no value is given a special meaning here.
uint32_t SAGetLDAPPreviewResult(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                const char* pszUserID, const char* pszLDAPSvrID, const char* pszBaseDN,
                                const char* pszAttributes, const char* pszUserFilter, unsigned long ulEntryCountLimit,
                                char* pszFilePath) {
  return SACall("SAGetLDAPPreviewResult", pszAddress, ulPort,
                {SB, SAText(pszLDAPSvrID), SAText(pszBaseDN), SAText(pszAttributes), SAText(pszUserFilter),
                 SANumber(ulEntryCountLimit)},
                {OPath(pszFilePath)});
}

// The filter is the whole selection; no record-set type or info is sent, unlike most of the other
// queries by filter.
uint32_t SAGetTabDefinitions(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                             const char* pszUserID, const char* pszFilterXML, char* pszRSFile) {
  return SACall("SAGetTabDefinitions", pszAddress, ulPort, {SB, SAText(pszFilterXML)}, {OPath(pszRSFile)});
}

// Shares its shape with SAGetTabDefinitions and SAGetProcessTabDefinition. The lookup name is what
// makes it return the parameters of tabs.
uint32_t SAGetTabParamDefinitions(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                  const char* pszUserID, const char* pszFilterXML, char* pszRSFile) {
  return SACall("SAGetTabParamDefinitions", pszAddress, ulPort, {SB, SAText(pszFilterXML)}, {OPath(pszRSFile)});
}

// Takes one filter and returns one file, as the two queries above do, so a wrong lookup name would
// go unnoticed until the file is read.
uint32_t SAGetProcessTabDefinition(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                   const char* pszUserID, const char* pszFilterXML, char* pszRSFile) {
  return SACall("SAGetProcessTabDefinition", pszAddress, ulPort, {SB, SAText(pszFilterXML)}, {OPath(pszRSFile)});
}

// The new ids come as text in a buffer of their own, not as a file: *ppszNewIDXML can be read at
// once and is released with VyFree. The definition file goes before the parameter file.
uint32_t SAUpdateTabDefinition(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                               const char* pszUserID, const char* pszTabDefFile, const char* pszTabParamDefFile,
                               char** ppszNewIDXML) {
  return SACall("SAUpdateTabDefinition", pszAddress, ulPort, {SB, SAFile(pszTabDefFile), SAFile(pszTabParamDefFile)},
                {ONewText(ppszNewIDXML)});
}

// Gives no ids back, unlike SAUpdateTabDefinition; the return code is the whole answer.
uint32_t SAUpdateProcessTabDefinition(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                      const char* pszUserID, const char* pszProcTabDefFile) {
  return SACall("SAUpdateProcessTabDefinition", pszAddress, ulPort, {SB, SAFile(pszProcTabDefFile)}, {});
}

// Here the XML itself is returned in a new buffer, while SAGetEJBMethods returns the path of a
// file. The workitem is named by process, workitem and application numbers; no activity number is
// sent.
uint32_t SAGetWorkitemContext(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                              const char* pszUserID, const char* pszServerID, unsigned long ulProcessID,
                              unsigned long ulWorkitemSequence, unsigned long ulApplicationSequence,
                              unsigned long bIsArchive, char** ppszResultXML) {
  return SACall("SAGetWorkitemContext", pszAddress, ulPort,
                {SB, SAText(pszServerID), SANumber(ulProcessID), SANumber(ulWorkitemSequence),
                 SANumber(ulApplicationSequence), SANumber(bIsArchive)},
                {ONewText(ppszResultXML)});
}

// pszReturnDocument receives the path of the document and not its text, as in the other WSA
// queries below.
uint32_t SAGetWSDLListWSA(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                          const char* pszUserID, const char* pszServerID, char* pszReturnDocument) {
  return SACall("SAGetWSDLListWSA", pszAddress, ulPort, {SB, SAText(pszServerID)}, {OPath(pszReturnDocument)});
}

// A document goes up and another comes back. pszInputDocument is the path of a file to send, and
// pszReturnDocument is a buffer of SA_PATH_SIZE bytes that is written.
uint32_t SAGetWSPolicyTemplateWSA(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                  const char* pszUserID, const char* pszServerID, const char* pszInputDocument,
                                  char* pszReturnDocument) {
  return SACall("SAGetWSPolicyTemplateWSA", pszAddress, ulPort, {SB, SAText(pszServerID), SAFile(pszInputDocument)},
                {OPath(pszReturnDocument)});
}

// The application is given by server id and number. If code 0 comes with an empty path, the reply
// held no document.
uint32_t SAGetChangedWSDLInfoWSA(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                 const char* pszUserID, const char* pszServerID, unsigned long ulApplicationID,
                                 char* pszReturnDocument) {
  return SACall("SAGetChangedWSDLInfoWSA", pszAddress, ulPort, {SB, SAText(pszServerID), SANumber(ulApplicationID)},
                {OPath(pszReturnDocument)});
}

// Has the same items as SAGetChangedWSDLInfoWSA; the two rows decide which document is returned.
uint32_t SAGetComplexTypeListWSA(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                 const char* pszUserID, const char* pszServerID, unsigned long ulApplicationID,
                                 char* pszReturnDocument) {
  return SACall("SAGetComplexTypeListWSA", pszAddress, ulPort, {SB, SAText(pszServerID), SANumber(ulApplicationID)},
                {OPath(pszReturnDocument)});
}

// Names the application as the two queries above do and adds the document to store.
uint32_t SAUpdateWSDLDataWSA(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                             const char* pszUserID, const char* pszServerID, unsigned long ulApplicationID,
                             const char* pszInputDocument) {
  return SACall("SAUpdateWSDLDataWSA", pszAddress, ulPort,
                {SB, SAText(pszServerID), SANumber(ulApplicationID), SAFile(pszInputDocument)}, {});
}

// What is asked for stands in pszParam, a text that is passed on as it is. The answer has no fixed
// length and comes in a new buffer, which the caller releases with VyFree.
uint32_t SAGetInfo(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey, const char* pszUserID,
                   const char* pszServerID, const char* pszParam, char** ppszResult) {
  return SACall("SAGetInfo", pszAddress, ulPort, {SB, SAText(pszServerID), SAText(pszParam)}, {ONewText(ppszResult)});
}

// Creates an instance in one exchange, with all its files. The attachments take three parallel
// inputs under one count: with ulAttachFileCount 2 there must be two ids and two file names, in
// the same order. The application data files have a count of their own.
uint32_t SACreateInstance(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                          const char* pszUserID, int bSendCompress, int bRecvUncompress, const char* pszServerID,
                          const char* pszDefServerID, unsigned long ulProcDefID, const char* pszProcName,
                          unsigned long nUrgent, unsigned long nPasswdFlag, const char* pszParentServerID,
                          unsigned long ulParentProcID, unsigned long ulParentActSeq, unsigned long nParentActType,
                          unsigned long ulInstFolderID, unsigned long ulArchiveFolderID, const char* pszCreatorID,
                          const char* pszDescription, const char* pszAltKey, const char* pszStartActName,
                          unsigned long bStartFlag, unsigned long bExecute, const char* pszAttachRSFile,
                          unsigned long ulAttachFileCount, const unsigned long* pulAttachFileIDs,
                          const char* pszAttachFileNames, const char* pszRelevantDataRSFile,
                          unsigned long ulAppDataFileCnt, const char* pszAppDataFileName, unsigned long ulRecordSetType,
                          const char* pszRecordSetInfo, unsigned long* pulProcID, char* pszWitemRSFile) {
  (void)bSendCompress;
  // Items in wire order, which is also the order of the parameters. The reply gives the process
  // number first and the path of the workitem file second; both outputs are required, whatever
  // bStartFlag and bExecute say.
  return SACall("SACreateInstance", pszAddress, ulPort,
                {SB,
                 SAText(pszServerID),
                 SAText(pszDefServerID),
                 SANumber(ulProcDefID),
                 SAText(pszProcName),
                 SANumber(nUrgent),
                 SANumber(nPasswdFlag),
                 SAText(pszParentServerID),
                 SANumber(ulParentProcID),
                 SANumber(ulParentActSeq),
                 SANumber(nParentActType),
                 SANumber(ulInstFolderID),
                 SANumber(ulArchiveFolderID),
                 SAText(pszCreatorID),
                 SAText(pszDescription),
                 SAText(pszAltKey),
                 SAText(pszStartActName),
                 SANumber(bStartFlag),
                 SANumber(bExecute),
                 SAFile(pszAttachRSFile),
                 SANumber(ulAttachFileCount),
                 SANumbers(pulAttachFileIDs, ulAttachFileCount),
                 SAFiles(pszAttachFileNames, ulAttachFileCount),
                 SAFile(pszRelevantDataRSFile),
                 SANumber(ulAppDataFileCnt),
                 SAFiles(pszAppDataFileName, ulAppDataFileCnt),
                 SANumber(ulRecordSetType),
                 SAText(pszRecordSetInfo)},
                {ONumber(pulProcID), OPath(pszWitemRSFile)}, bRecvUncompress);
}

// The items of SACreateInstance without the start flag, the execute flag and the record-set pair.
// A number added to one of the two lists does not belong in the other unless its row has it too.
uint32_t SACreateInstanceAsync(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                               const char* pszUserID, int bSendCompress, int bRecvUncompress, const char* pszServerID,
                               const char* pszDefServerID, unsigned long ulProcDefID, const char* pszProcName,
                               unsigned long nUrgent, unsigned long nPasswdFlag, const char* pszParentServerID,
                               unsigned long ulParentProcID, unsigned long ulParentActSeq, unsigned long nParentActType,
                               unsigned long ulInstFolderID, unsigned long ulArchiveFolderID, const char* pszCreatorID,
                               const char* pszDescription, const char* pszAltKey, const char* pszStartActName,
                               const char* pszAttachRSFile, unsigned long ulAttachFileCount,
                               const unsigned long* pulAttachFileIDs, const char* pszAttachFileNames,
                               const char* pszRelevantDataRSFile, unsigned long ulAppDataFileCnt,
                               const char* pszAppDataFileName) {
  (void)bSendCompress;
  // No outputs are listed, so the number of the new process is not returned here. A caller that
  // needs it at once uses SACreateInstance.
  return SACall("SACreateInstanceAsync", pszAddress, ulPort,
                {SB,
                 SAText(pszServerID),
                 SAText(pszDefServerID),
                 SANumber(ulProcDefID),
                 SAText(pszProcName),
                 SANumber(nUrgent),
                 SANumber(nPasswdFlag),
                 SAText(pszParentServerID),
                 SANumber(ulParentProcID),
                 SANumber(ulParentActSeq),
                 SANumber(nParentActType),
                 SANumber(ulInstFolderID),
                 SANumber(ulArchiveFolderID),
                 SAText(pszCreatorID),
                 SAText(pszDescription),
                 SAText(pszAltKey),
                 SAText(pszStartActName),
                 SAFile(pszAttachRSFile),
                 SANumber(ulAttachFileCount),
                 SANumbers(pulAttachFileIDs, ulAttachFileCount),
                 SAFiles(pszAttachFileNames, ulAttachFileCount),
                 SAFile(pszRelevantDataRSFile),
                 SANumber(ulAppDataFileCnt),
                 SAFiles(pszAppDataFileName, ulAppDataFileCnt)},
                {}, bRecvUncompress);
}

// bIsArchive and bForceDelete are neighbouring numbers. An exchange would pass the check of the
// kinds and could force a deletion that was not asked for.
uint32_t SADeleteProcInstance(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                              const char* pszUserID, const char* pszServerID, unsigned long ulProcID,
                              unsigned long bIsArchive, unsigned long bForceDelete) {
  return SACall("SADeleteProcInstance", pszAddress, ulPort,
                {SB, SAText(pszServerID), SANumber(ulProcID), SANumber(bIsArchive), SANumber(bForceDelete)}, {});
}

// Sends the changed flow as three files, two texts and a counted list of data files.
// ulMDataFileCnt is sent as an item and also tells SAFiles how many names to read, so it has to
// match the list.
uint32_t SAModifyProcInstance(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                              const char* pszUserID, const char* pszProcessServerID, unsigned long ulProcessID,
                              const char* pszTotalFlowFilePath, const char* pszGraphFilePath,
                              const char* pszModifiedFlowFilePath, const char* pszProcessIDListXML,
                              const char* szFileIDXML, unsigned long ulMDataFileCnt, const char* pszMDataFileNames,
                              char* szErrResultXMLFile) {
  // The last argument asks for the result file only when an id list is given. With a null or empty
  // pszProcessIDListXML the output is neither required nor written, so szErrResultXMLFile may be
  // null then.
  return SACall("SAModifyProcInstance", pszAddress, ulPort,
                {SB, SAText(pszProcessServerID), SANumber(ulProcessID), SAFile(pszTotalFlowFilePath),
                 SAFile(pszGraphFilePath), SAFile(pszModifiedFlowFilePath), SAText(pszProcessIDListXML),
                 SAText(szFileIDXML), SANumber(ulMDataFileCnt), SAFiles(pszMDataFileNames, ulMDataFileCnt)},
                {OPath(szErrResultXMLFile)}, -1, {}, pszProcessIDListXML != nullptr && *pszProcessIDListXML != '\0');
}

// The new state is passed on as a number and is not checked against the present one here.
uint32_t SASetProcInstanceState(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                const char* pszUserID, const char* pszServerID, unsigned long ulProcID,
                                unsigned long ulNewProcState) {
  return SACall("SASetProcInstanceState", pszAddress, ulPort,
                {SB, SAText(pszServerID), SANumber(ulProcID), SANumber(ulNewProcState)}, {});
}

// Two files come back, the XML first and the flow second, and both buffers are required. If the
// reply holds one file only, the second buffer becomes an empty string and the call still returns
// 0.
uint32_t SADownloadProcInstance(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                const char* pszUserID, const char* pszProcessServerID, unsigned long ulProcessID,
                                unsigned long bIsArchive, unsigned long ulOption, char* pszXMLFilePath,
                                char* pszFlowFilePath) {
  return SACall("SADownloadProcInstance", pszAddress, ulPort,
                {SB, SAText(pszProcessServerID), SANumber(ulProcessID), SANumber(bIsArchive), SANumber(ulOption)},
                {OPath(pszXMLFilePath), OPath(pszFlowFilePath)});
}

// The same items and outputs as SAMoveApp, sent under the row for process instances.
uint32_t SAMoveProcInstance(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                            const char* pszUserID, unsigned long ulMode, const char* pszFldrSvrID,
                            unsigned long ulFolderID, const VY_PRJOBJ* pItemIDs, unsigned long ulItemCount,
                            VY_PRJOBJ** ppSuccessItemIDs, unsigned long* pulSuccessItemCount) {
  return SACall("SAMoveProcInstance", pszAddress, ulPort,
                {SB, SANumber(ulMode), SAText(pszFldrSvrID), SANumber(ulFolderID), SAObjLocs(pItemIDs, ulItemCount)},
                {OObjLocs(ppSuccessItemIDs, pulSuccessItemCount)});
}

// The process is named by server id and number; what is to change in it stands in the file.
uint32_t SAModifyProcByRS(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                          const char* pszUserID, const char* pszServerID, unsigned long ulProcID,
                          const char* pszRSProcFile) {
  return SACall("SAModifyProcByRS", pszAddress, ulPort,
                {SB, SAText(pszServerID), SANumber(ulProcID), SAFile(pszRSProcFile)}, {});
}

// bIDType tells the server how to read pszIDStr, which is a text in either case. The entry itself
// does not look at the pair.
uint32_t SAStartInstance(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey, const char* pszUserID,
                         const char* pszServerID, const char* pszIDStr, unsigned long bIDType,
                         const char* pszStartActName, unsigned long bRequestWitem, unsigned long ulRecordSetType,
                         const char* pszRecordSetInfo, char* pszWitemRSFile) {
  // bRequestWitem has two effects: it is sent as an item, and it decides whether the result is
  // copied. With 0 the caller may pass null for pszWitemRSFile, and nothing is written there.
  return SACall("SAStartInstance", pszAddress, ulPort,
                {SB, SAText(pszServerID), SAText(pszIDStr), SANumber(bIDType), SAText(pszStartActName),
                 SANumber(bRequestWitem), SANumber(ulRecordSetType), SAText(pszRecordSetInfo)},
                {OPath(pszWitemRSFile)}, -1, {}, bRequestWitem != 0);
}

// Leaves out the request flag of SAStartInstance but still sends the record-set type and info,
// although no file is handed back.
uint32_t SAStartInstanceAsync(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                              const char* pszUserID, const char* pszServerID, const char* pszIDStr,
                              unsigned long bIDType, const char* pszStartActName, unsigned long ulRecordSetType,
                              const char* pszRecordSetInfo) {
  return SACall("SAStartInstanceAsync", pszAddress, ulPort,
                {SB, SAText(pszServerID), SAText(pszIDStr), SANumber(bIDType), SAText(pszStartActName),
                 SANumber(ulRecordSetType), SAText(pszRecordSetInfo)},
                {});
}

// What is purged is decided by the filter, which goes out unparsed.
uint32_t SAPurgeFolder(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey, const char* pszUserID,
                       const char* pszServerID, const char* pszFilterXML) {
  return SACall("SAPurgeFolder", pszAddress, ulPort, {SB, SAText(pszServerID), SAText(pszFilterXML)}, {});
}

// On the wire the file count comes before the files, while the signature has the list before its
// count. The number of the copy is returned through lpNewProcessID, a required output.
uint32_t SACopyProcessInstance(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                               const char* pszUserID, const char* pszServerID, unsigned long ulProcID,
                               const char* szVariableRSFile, const char* szVariableFileList,
                               unsigned long ulVariableFileCnt, unsigned long* lpNewProcessID) {
  return SACall("SACopyProcessInstance", pszAddress, ulPort,
                {SB, SAText(pszServerID), SANumber(ulProcID), SAFile(szVariableRSFile), SANumber(ulVariableFileCnt),
                 SAFiles(szVariableFileList, ulVariableFileCnt)},
                {ONumber(lpNewProcessID)});
}

// A definition is placed by two server ids, its own and that of its folder, in this order. The
// record-set type stands alone between two files, without the info text that follows it elsewhere.
// The new number and the path of a file come back.
uint32_t SAAddProcDef(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey, const char* pszUserID,
                      const char* pszServerID, const char* pszFolderServerID, unsigned long ulFolderID,
                      const char* pszRelevantRSFile, unsigned long ulRecordSetType, const char* pszXMLFile,
                      const char* pszFlowFile, const char* szFileIDXML, unsigned long ulMDataFileCnt,
                      const char* szMDataFileNames, unsigned long* pulProcDefID, char* pszRSFile) {
  return SACall("SAAddProcDef", pszAddress, ulPort,
                {SB, SAText(pszServerID), SAText(pszFolderServerID), SANumber(ulFolderID), SAFile(pszRelevantRSFile),
                 SANumber(ulRecordSetType), SAFile(pszXMLFile), SAFile(pszFlowFile), SAText(szFileIDXML),
                 SANumber(ulMDataFileCnt), SAFiles(szMDataFileNames, ulMDataFileCnt)},
                {ONumber(pulProcDefID), OPath(pszRSFile)});
}

// Needs the folder as well as the definition. The two server ids are adjacent texts and the two
// numbers adjacent numbers, so both pairs depend on being kept in order.
uint32_t SADeleteProcDef(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey, const char* pszUserID,
                         const char* pszServerID, const char* pszFolderServerID, unsigned long ulFolderID,
                         unsigned long ulProcDefID) {
  return SACall("SADeleteProcDef", pszAddress, ulPort,
                {SB, SAText(pszServerID), SAText(pszFolderServerID), SANumber(ulFolderID), SANumber(ulProcDefID)}, {});
}

// ulProcDefID names the definition to change and pulProcDefID receives the resulting number; the
// names differ only in their prefix. The number is written to the caller's variable and may not be
// the one that was sent.
uint32_t SAModifyProcDef(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey, const char* pszUserID,
                         const char* pszServerID, const char* pszFolderServerID, unsigned long ulFolderID,
                         unsigned long ulProcDefID, const char* pszXMLFile, const char* pszFlowFile,
                         const char* pszModXMLFile, const char* szFileIDXML, unsigned long ulMDataFileCnt,
                         const char* szMDataFileNames, unsigned long* pulProcDefID) {
  return SACall("SAModifyProcDef", pszAddress, ulPort,
                {SB, SAText(pszServerID), SAText(pszFolderServerID), SANumber(ulFolderID), SANumber(ulProcDefID),
                 SAFile(pszXMLFile), SAFile(pszFlowFile), SAFile(pszModXMLFile), SAText(szFileIDXML),
                 SANumber(ulMDataFileCnt), SAFiles(szMDataFileNames, ulMDataFileCnt)},
                {ONumber(pulProcDefID)});
}

// The definition is selected by its original number, environment type and version, three numbers
// in a row followed by the option. Results come in the same order as in SADownloadProcInstance:
// the XML, then the flow.
uint32_t SADownloadProcDef(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                           const char* pszUserID, const char* pszProcDefServerID, unsigned long ulOrignDefinitionID,
                           unsigned long bEnvironmentType, unsigned long ulVersion, unsigned long ulOption,
                           char* pszXMLFilePath, char* pszFlowFilePath) {
  return SACall("SADownloadProcDef", pszAddress, ulPort,
                {SB, SAText(pszProcDefServerID), SANumber(ulOrignDefinitionID), SANumber(bEnvironmentType),
                 SANumber(ulVersion), SANumber(ulOption)},
                {OPath(pszXMLFilePath), OPath(pszFlowFilePath)});
}

// Moves definitions with the items of SAMoveApp. Items that could not be moved show by their
// absence from the returned array.
uint32_t SAMoveProcDef(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey, const char* pszUserID,
                       unsigned long ulMode, const char* pszFldrSvrID, unsigned long ulFolderID,
                       const VY_PRJOBJ* pItemIDs, unsigned long ulItemCount, VY_PRJOBJ** ppSuccessItemIDs,
                       unsigned long* pulSuccessItemCount) {
  return SACall("SAMoveProcDef", pszAddress, ulPort,
                {SB, SANumber(ulMode), SAText(pszFldrSvrID), SANumber(ulFolderID), SAObjLocs(pItemIDs, ulItemCount)},
                {OObjLocs(ppSuccessItemIDs, pulSuccessItemCount)});
}

// The list of definitions goes up as a file and the findings come back as one, so code 0 does not
// by itself mean that the definitions are consistent.
uint32_t SACheckConsistencyOfProcDef(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                     const char* pszUserID, const char* pszServerID, const char* pszListFile,
                                     char* pszFilePath) {
  return SACall("SACheckConsistencyOfProcDef", pszAddress, ulPort, {SB, SAText(pszServerID), SAFile(pszListFile)},
                {OPath(pszFilePath)});
}

// Definition number and new state are both numbers, in this order; the state is not checked here.
uint32_t SASetProcDefPublicationState(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                      const char* pszUserID, const char* pszServerID, unsigned long ulProcDefID,
                                      unsigned long ulNewPublicationState) {
  return SACall("SASetProcDefPublicationState", pszAddress, ulPort,
                {SB, SAText(pszServerID), SANumber(ulProcDefID), SANumber(ulNewPublicationState)}, {});
}

// The version is a number of its own and not part of the definition number. The spelling in the
// lookup string belongs to the table's key and must match it.
uint32_t SASetLastestProcDef(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                             const char* pszUserID, const char* pszServerID, unsigned long ulProcDefID,
                             unsigned long ulProcDefVersion) {
  return SACall("SASetLastestProcDef", pszAddress, ulPort,
                {SB, SAText(pszServerID), SANumber(ulProcDefID), SANumber(ulProcDefVersion)}, {});
}

// Completes a workitem and sends everything that belongs to it in one exchange. Application files
// and attachments each come as a count, an array of ids and a list of names, and the ids and names
// must run in parallel. The relevant data files have a count and names but no ids.
uint32_t SAWitemCompleteSync(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                             const char* pszUserID, int bSendCompress, int bRecvUncompress, const char* pszServerID,
                             unsigned long ulPriority, unsigned long bAuthCheck, unsigned long ulProcID,
                             unsigned long ulActSeq, unsigned long ulWitemSeq, unsigned long ulResponse,
                             unsigned long ulUpdateAllFlag, const char* pszWitemAppRSFile,
                             unsigned long ulWitemAppFileCount, const unsigned long* pulWitemAppMapIDs,
                             const char* pszWitemAppFileNames, const char* pszAttachRSFile,
                             unsigned long ulAttachFileCount, const unsigned long* pulAttachFileIDs,
                             const char* pszAttachFileNames, const char* pszSubProcFile, const char* pszRepSignFile,
                             const char* pszCommentRSFile, const char* pszSqlStmts, const char* pszRelevantDataRSFile,
                             unsigned long ulAppDataFileCnt, const char* pszAppDataFileName) {
  (void)bSendCompress;
  // Each count is sent ahead of the arrays it measures and is also used to read them. A count
  // larger than the caller's arrays would therefore read past their end. No output is listed; only
  // the code comes back.
  return SACall("SAWitemCompleteSync", pszAddress, ulPort,
                {SB,
                 SAText(pszServerID),
                 SANumber(ulPriority),
                 SANumber(bAuthCheck),
                 SANumber(ulProcID),
                 SANumber(ulActSeq),
                 SANumber(ulWitemSeq),
                 SANumber(ulResponse),
                 SANumber(ulUpdateAllFlag),
                 SAFile(pszWitemAppRSFile),
                 SANumber(ulWitemAppFileCount),
                 SANumbers(pulWitemAppMapIDs, ulWitemAppFileCount),
                 SAFiles(pszWitemAppFileNames, ulWitemAppFileCount),
                 SAFile(pszAttachRSFile),
                 SANumber(ulAttachFileCount),
                 SANumbers(pulAttachFileIDs, ulAttachFileCount),
                 SAFiles(pszAttachFileNames, ulAttachFileCount),
                 SAFile(pszSubProcFile),
                 SAFile(pszRepSignFile),
                 SAFile(pszCommentRSFile),
                 SAText(pszSqlStmts),
                 SAFile(pszRelevantDataRSFile),
                 SANumber(ulAppDataFileCnt),
                 SAFiles(pszAppDataFileName, ulAppDataFileCnt)},
                {}, bRecvUncompress);
}

// Takes the same parameters as SAWitemCompleteSync in the same order.
uint32_t SAWitemCompleteAsync(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                              const char* pszUserID, int bSendCompress, int bRecvUncompress, const char* pszServerID,
                              unsigned long ulPriority, unsigned long bAuthCheck, unsigned long ulProcID,
                              unsigned long ulActSeq, unsigned long ulWitemSeq, unsigned long ulResponse,
                              unsigned long ulUpdateAllFlag, const char* pszWitemAppRSFile,
                              unsigned long ulWitemAppFileCount, const unsigned long* pulWitemAppMapIDs,
                              const char* pszWitemAppFileNames, const char* pszAttachRSFile,
                              unsigned long ulAttachFileCount, const unsigned long* pulAttachFileIDs,
                              const char* pszAttachFileNames, const char* pszSubProcFile, const char* pszRepSignFile,
                              const char* pszCommentRSFile, const char* pszSqlStmts, const char* pszRelevantDataRSFile,
                              unsigned long ulAppDataFileCnt, const char* pszAppDataFileName) {
  (void)bSendCompress;
  // The items repeat those of SAWitemCompleteSync one for one, under a different row. Code 0
  // covers the exchange itself; with no outputs, nothing here tells how the completion ended.
  return SACall("SAWitemCompleteAsync", pszAddress, ulPort,
                {SB,
                 SAText(pszServerID),
                 SANumber(ulPriority),
                 SANumber(bAuthCheck),
                 SANumber(ulProcID),
                 SANumber(ulActSeq),
                 SANumber(ulWitemSeq),
                 SANumber(ulResponse),
                 SANumber(ulUpdateAllFlag),
                 SAFile(pszWitemAppRSFile),
                 SANumber(ulWitemAppFileCount),
                 SANumbers(pulWitemAppMapIDs, ulWitemAppFileCount),
                 SAFiles(pszWitemAppFileNames, ulWitemAppFileCount),
                 SAFile(pszAttachRSFile),
                 SANumber(ulAttachFileCount),
                 SANumbers(pulAttachFileIDs, ulAttachFileCount),
                 SAFiles(pszAttachFileNames, ulAttachFileCount),
                 SAFile(pszSubProcFile),
                 SAFile(pszRepSignFile),
                 SAFile(pszCommentRSFile),
                 SAText(pszSqlStmts),
                 SAFile(pszRelevantDataRSFile),
                 SANumber(ulAppDataFileCnt),
                 SAFiles(pszAppDataFileName, ulAppDataFileCnt)},
                {}, bRecvUncompress);
}

// Process, activity and workitem numbers name the workitem, and the new user comes last as a text.
// pszUserID in the session block is the caller and not the new owner.
uint32_t SAReassignWitem(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey, const char* pszUserID,
                         const char* pszWorkitemServerID, unsigned long ulProcessID, unsigned long ulActivitySequence,
                         unsigned long ulWorkitemSequence, const char* pszNewUserID) {
  return SACall("SAReassignWitem", pszAddress, ulPort,
                {SB, SAText(pszWorkitemServerID), SANumber(ulProcessID), SANumber(ulActivitySequence),
                 SANumber(ulWorkitemSequence), SAText(pszNewUserID)},
                {});
}

// Names the workitem by the same server id and three numbers as SAReassignWitem.
uint32_t SASetStartWitem(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey, const char* pszUserID,
                         const char* pszWorkitemServerID, unsigned long ulProcessID, unsigned long ulActivitySequence,
                         unsigned long ulWorkitemSequence) {
  return SACall("SASetStartWitem", pszAddress, ulPort,
                {SB, SAText(pszWorkitemServerID), SANumber(ulProcessID), SANumber(ulActivitySequence),
                 SANumber(ulWorkitemSequence)},
                {});
}

// No workitem number is sent: the activity as a whole is named, since the workitem to create has
// no number yet.
uint32_t SARecreateWitem(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey, const char* pszUserID,
                         const char* pszActServerID, unsigned long ulProcessID, unsigned long ulActSequence) {
  return SACall("SARecreateWitem", pszAddress, ulPort,
                {SB, SAText(pszActServerID), SANumber(ulProcessID), SANumber(ulActSequence)}, {});
}

// Process, activity and workitem are sent in this order. They are all numbers, so the check of the
// kinds would accept them in any order.
uint32_t SARecoverWorkitem(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                           const char* pszUserID, const char* pszServerID, unsigned long ulProcID,
                           unsigned long ulActSeq, unsigned long ulWitemSeq) {
  return SACall("SARecoverWorkitem", pszAddress, ulPort,
                {SB, SAText(pszServerID), SANumber(ulProcID), SANumber(ulActSeq), SANumber(ulWitemSeq)}, {});
}

// Only the process number is sent; which of its workitems are changed has to stand in the file.
uint32_t SAModifyWitemByRS(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                           const char* pszUserID, const char* pszServerID, unsigned long ulProcID,
                           const char* pszRSWitemFile) {
  return SACall("SAModifyWitemByRS", pszAddress, ulPort,
                {SB, SAText(pszServerID), SANumber(ulProcID), SAFile(pszRSWitemFile)}, {});
}

// The same items as SARecoverWorkitem under a different row, so the lookup name alone decides
// which of the two commands is sent.
uint32_t SARecallWorkitem(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                          const char* pszUserID, const char* pszServerID, unsigned long ulProcID,
                          unsigned long ulActSeq, unsigned long ulWitemSeq) {
  return SACall("SARecallWorkitem", pszAddress, ulPort,
                {SB, SAText(pszServerID), SANumber(ulProcID), SANumber(ulActSeq), SANumber(ulWitemSeq)}, {});
}

// Sends application files, attachments and comments as SAWitemCompleteSync does, but no response,
// signature or relevant data. Both groups of files need their ids and names in parallel under
// their own count.
uint32_t SARejectWorkitem(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                          const char* pszUserID, int bSendCompress, int bRecvUncompress, const char* pszServerID,
                          unsigned long ulProcID, unsigned long ulActSeq, unsigned long ulWitemSeq,
                          const char* pszWitemAppRSFile, unsigned long ulWitemAppFileCount,
                          const unsigned long* pulWitemAppMapIDs, const char* pszWitemAppFileNames,
                          const char* pszAttachRSFile, unsigned long ulAttachFileCount,
                          const unsigned long* pulAttachFileIDs, const char* pszAttachFileNames,
                          const char* pszCommentRSFile) {
  (void)bSendCompress;
  return SACall("SARejectWorkitem", pszAddress, ulPort,
                {SB, SAText(pszServerID), SANumber(ulProcID), SANumber(ulActSeq), SANumber(ulWitemSeq),
                 SAFile(pszWitemAppRSFile), SANumber(ulWitemAppFileCount),
                 SANumbers(pulWitemAppMapIDs, ulWitemAppFileCount), SAFiles(pszWitemAppFileNames, ulWitemAppFileCount),
                 SAFile(pszAttachRSFile), SANumber(ulAttachFileCount), SANumbers(pulAttachFileIDs, ulAttachFileCount),
                 SAFiles(pszAttachFileNames, ulAttachFileCount), SAFile(pszCommentRSFile)},
                {}, bRecvUncompress);
}

// Six numbers in a row, from the process to the mode. The row can check how many there are and
// that they are numbers, but not that they are in order.
uint32_t SACheckOutWitemApp(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                            const char* pszUserID, const char* pszServerID, unsigned long ulProcID,
                            unsigned long ulActSeq, unsigned long ulWitemSeq, unsigned long ulWitemAppSeq,
                            unsigned long ulMapID, unsigned long ulMode, char* pszCheckOutUserID) {
  return SACall("SACheckOutWitemApp", pszAddress, ulPort,
                {SB, SAText(pszServerID), SANumber(ulProcID), SANumber(ulActSeq), SANumber(ulWitemSeq),
                 SANumber(ulWitemAppSeq), SANumber(ulMapID), SANumber(ulMode)},
                {OText(pszCheckOutUserID, SA_ID_SIZE)});
}

// Names the workitem by process and workitem number, without the activity that SAReassignWitem
// sends. The id of the holder comes back and is left for the caller to compare.
uint32_t SACheckOutWitem(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey, const char* pszUserID,
                         const char* pszWorkitemServerID, unsigned long ulProcessID, unsigned long ulWorkitemSequence,
                         unsigned long ulType, char* pszCheckOutUserID) {
  return SACall(
      "SACheckOutWitem", pszAddress, ulPort,
      {SB, SAText(pszWorkitemServerID), SANumber(ulProcessID), SANumber(ulWorkitemSequence), SANumber(ulType)},
      {OText(pszCheckOutUserID, SA_ID_SIZE)});
}

// ulType is sent as it is and the holder's id is returned. As with the other check-outs by id, the
// buffer needs SA_ID_SIZE bytes, and a longer id gives 1105.
uint32_t SACheckOutProcInstance(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                const char* pszUserID, const char* pszProcessServerID, unsigned long ulProcessID,
                                unsigned long ulType, char* szCheckOutUserID) {
  return SACall("SACheckOutProcInstance", pszAddress, ulPort,
                {SB, SAText(pszProcessServerID), SANumber(ulProcessID), SANumber(ulType)},
                {OText(szCheckOutUserID, SA_ID_SIZE)});
}

// Sends one number more than SACheckOutProcInstance: the environment type, between the definition
// number and the mode.
uint32_t SACheckOutProcDef(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                           const char* pszUserID, const char* pszServerID, unsigned long ulProcDefID,
                           unsigned long bEnvironmentType, unsigned long ulMode, char* pszCheckOutUserID) {
  return SACall("SACheckOutProcDef", pszAddress, ulPort,
                {SB, SAText(pszServerID), SANumber(ulProcDefID), SANumber(bEnvironmentType), SANumber(ulMode)},
                {OText(pszCheckOutUserID, SA_ID_SIZE)});
}

// Returns a file and not an id, so the result of this query cannot be used like pszCheckOutUserID
// of SACheckOutWitem.
uint32_t SAGetWorkitemCheckOutUser(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                   const char* pszUserID, const char* pszWorkitemServerID, unsigned long ulProcessID,
                                   unsigned long ulWorkitemSequence, unsigned long ulRecordSetType,
                                   const char* pszRecordSetInfo, char* pszRSFile) {
  return SACall("SAGetWorkitemCheckOutUser", pszAddress, ulPort,
                {SB, SAText(pszWorkitemServerID), SANumber(ulProcessID), SANumber(ulWorkitemSequence),
                 SANumber(ulRecordSetType), SAText(pszRecordSetInfo)},
                {OPath(pszRSFile)});
}

// Completes an activity directly, so no workitem number is among the items. The attachments need
// ulAttachFileCount ids and as many names in the same order.
uint32_t SAActivityComplete(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                            const char* pszUserID, const char* pszActServerID, unsigned long ulProcessID,
                            unsigned long ulActSequence, unsigned long ulResponse, const char* pszAttachRSFile,
                            unsigned long ulAttachFileCount, const unsigned long* pulAttachFileIDs,
                            const char* pszAttachFileNames) {
  return SACall("SAActivityComplete", pszAddress, ulPort,
                {SB, SAText(pszActServerID), SANumber(ulProcessID), SANumber(ulActSequence), SANumber(ulResponse),
                 SAFile(pszAttachRSFile), SANumber(ulAttachFileCount), SANumbers(pulAttachFileIDs, ulAttachFileCount),
                 SAFiles(pszAttachFileNames, ulAttachFileCount)},
                {});
}

// Like SAModifyWitemByRS, sends the process number and leaves it to the file to say which
// activities change.
uint32_t SAModifyActByRS(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey, const char* pszUserID,
                         const char* pszServerID, unsigned long ulProcID, const char* pszRSActFile) {
  return SACall("SAModifyActByRS", pszAddress, ulPort,
                {SB, SAText(pszServerID), SANumber(ulProcID), SAFile(pszRSActFile)}, {});
}

// The SQL text and the comment file are sent before the attachments, while SAWitemCompleteSync
// sends them after. The lists therefore cannot be shared, although most of the items are the same.
uint32_t SACompleteActivityWS(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                              const char* pszUserID, int bSendCompress, int bRecvUncompress, const char* pszServerID,
                              unsigned long ulProcID, unsigned long ulActSeq, const char* pszSqlStmts,
                              const char* pszCommentRSFile, const char* pszAttachRSFile,
                              unsigned long ulAttachFileCount, const unsigned long* pulAttachFileIDs,
                              const char* pszAttachFileNames, const char* pszRelevantDataRSFile,
                              unsigned long ulAppDataFileCnt, const char* pszAppDataFileName) {
  (void)bSendCompress;
  return SACall(
      "SACompleteActivityWS", pszAddress, ulPort,
      {SB, SAText(pszServerID), SANumber(ulProcID), SANumber(ulActSeq), SAText(pszSqlStmts), SAFile(pszCommentRSFile),
       SAFile(pszAttachRSFile), SANumber(ulAttachFileCount), SANumbers(pulAttachFileIDs, ulAttachFileCount),
       SAFiles(pszAttachFileNames, ulAttachFileCount), SAFile(pszRelevantDataRSFile), SANumber(ulAppDataFileCnt),
       SAFiles(pszAppDataFileName, ulAppDataFileCnt)},
      {}, bRecvUncompress);
}

// The attachment file describes the change, and the counted ids and names carry the files. The
// three attachment items behind the file follow the same pattern as in SAActivityComplete.
uint32_t SAUpdateAttachments(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                             const char* pszUserID, int bSendCompress, int bRecvUncompress, const char* pszServerID,
                             unsigned long ulProcID, unsigned long ulActSeq, const char* pszAttachRSFile,
                             unsigned long ulAttachFileCount, const unsigned long* pulAttachFileIDs,
                             const char* pszAttachFileNames) {
  (void)bSendCompress;
  return SACall("SAUpdateAttachments", pszAddress, ulPort,
                {SB, SAText(pszServerID), SANumber(ulProcID), SANumber(ulActSeq), SAFile(pszAttachRSFile),
                 SANumber(ulAttachFileCount), SANumbers(pulAttachFileIDs, ulAttachFileCount),
                 SAFiles(pszAttachFileNames, ulAttachFileCount)},
                {}, bRecvUncompress);
}

// The comment is placed by process and workitem number; no activity number is sent.
uint32_t SAModifyComment(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey, const char* pszUserID,
                         const char* pszServerID, unsigned long ulProcID, unsigned long ulWitemSeq,
                         const char* pszRSFile) {
  return SACall("SAModifyComment", pszAddress, ulPort,
                {SB, SAText(pszServerID), SANumber(ulProcID), SANumber(ulWitemSeq), SAFile(pszRSFile)}, {});
}

// Four numbers stand between the activity number and the file: 0, the complete option, the
// route-back option and 0. SAResetParticipant fills the same four places with 1, 0, 0 and 1, so
// the constants must not be dropped as unneeded.
uint32_t SAUpdateParticipant(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                             const char* pszUserID, const char* pszServerID, unsigned long ulProcID,
                             unsigned long ulActSeq, unsigned long ulCompleteOption, unsigned long ulRouteBackOption,
                             const char* pszRSFile) {
  return SACall("SAUpdateParticipant", pszAddress, ulPort,
                {SB, SAText(pszServerID), SANumber(ulProcID), SANumber(ulActSeq), SANumber(0),
                 SANumber(ulCompleteOption), SANumber(ulRouteBackOption), SANumber(0), SAFile(pszRSFile)},
                {});
}

// Lays out its items as SAUpdateParticipant does, with all four middle numbers fixed, so the
// caller has no options to give. The sequence numbers come back as an array; in the signature the
// count stands before the array, while ONumbers takes the array first.
uint32_t SAResetParticipant(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                            const char* pszUserID, const char* pszServerID, unsigned long ulProcID,
                            unsigned long ulActSeq, const char* pszRSFile, unsigned long* pulPrtcpSeqCount,
                            unsigned long** ppulPrtcpSeq) {
  return SACall("SAResetParticipant", pszAddress, ulPort,
                {SB, SAText(pszServerID), SANumber(ulProcID), SANumber(ulActSeq), SANumber(1), SANumber(0), SANumber(0),
                 SANumber(1), SAFile(pszRSFile)},
                {ONumbers(ppulPrtcpSeq, pulPrtcpSeqCount)});
}

// The number of data files is sent before the record-set file, the reverse of the signature. The
// returned array and its count are both required outputs, and *pulRelevantDataCount is read before
// it is overwritten.
uint32_t SAUpdateRelevantData(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                              const char* pszUserID, const char* pszServerID, unsigned long ulProcID,
                              const char* pszRSFile, unsigned long ulAppDataFileCnt, const char* pszAppDataFileName,
                              unsigned long* pulRelevantDataCount, unsigned long** ppulRelevantDataSeq) {
  return SACall("SAUpdateRelevantData", pszAddress, ulPort,
                {SB, SAText(pszServerID), SANumber(ulProcID), SANumber(ulAppDataFileCnt), SAFile(pszRSFile),
                 SAFiles(pszAppDataFileName, ulAppDataFileCnt)},
                {ONumbers(ppulRelevantDataSeq, pulRelevantDataCount)});
}

// The scope comes first among the three texts of the signature but is sent last, after name and
// index. As all three are texts, a list in parameter order would be accepted and would look up the
// wrong variable.
uint32_t SAGetRelevantDataValue(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                const char* pszUserID, const char* pszServerID, unsigned long ulProcID,
                                const char* pszScope, const char* pszRlvntDataName, const char* pszIndex,
                                char* pbRlvntDataType, char* pszRlvntDataValue) {
  // The type arrives as a number and is stored as one character. The value needs a buffer of
  // SA_VALUE_SIZE bytes; if it does not fit, 1105 is returned but the type has already been set.
  return SACall(
      "SAGetRelevantDataValue", pszAddress, ulPort,
      {SB, SAText(pszServerID), SANumber(ulProcID), SAText(pszRlvntDataName), SAText(pszIndex), SAText(pszScope)},
      {OChar(pbRlvntDataType), OText(pszRlvntDataValue, SA_VALUE_SIZE)});
}

// Sends the same items as SAGetRelevantDataValue in the same order. Result 0 is passed over and
// the path is taken from result 1; without OSkip() the path would be read from the wrong position.
uint32_t SAGetRelevantDataFile(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                               const char* pszUserID, const char* pszServerID, unsigned long ulProcID,
                               const char* pszScope, const char* pszRlvntDataName, const char* pszIndex,
                               char* pszFilePath) {
  return SACall(
      "SAGetRelevantDataFile", pszAddress, ulPort,
      {SB, SAText(pszServerID), SANumber(ulProcID), SAText(pszRlvntDataName), SAText(pszIndex), SAText(pszScope)},
      {OSkip(), OPath(pszFilePath)});
}

// Returns the path of a file, where SAUpdateRelevantData returns an array of numbers. The items
// are the same, with the file count before the record-set file.
uint32_t SAUpdateGlobalRelevantData(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                    const char* pszUserID, const char* pszServerID, unsigned long ulProcID,
                                    const char* pszRSFile, unsigned long ulAppDataFileCnt,
                                    const char* pszAppDataFileName, char* pszResultRSFile) {
  return SACall("SAUpdateGlobalRelevantData", pszAddress, ulPort,
                {SB, SAText(pszServerID), SANumber(ulProcID), SANumber(ulAppDataFileCnt), SAFile(pszRSFile),
                 SAFiles(pszAppDataFileName, ulAppDataFileCnt)},
                {OPath(pszResultRSFile)});
}

// Has neither a process number nor a scope: server, name and index are enough. The outputs are
// those of SAGetRelevantDataValue.
uint32_t SAGetGlobalRelevantDataValue(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                      const char* pszUserID, const char* pszServerID, const char* pszGRlvntDataName,
                                      const char* pszIndex, char* pbRlvntDataType, char* pszRlvntDataValue) {
  return SACall("SAGetGlobalRelevantDataValue", pszAddress, ulPort,
                {SB, SAText(pszServerID), SAText(pszGRlvntDataName), SAText(pszIndex)},
                {OChar(pbRlvntDataType), OText(pszRlvntDataValue, SA_VALUE_SIZE)});
}

// Takes the path from result 1, as SAGetRelevantDataFile does. The type at result 0 is not
// available through this signature.
uint32_t SAGetGlobalRelevantDataFile(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                     const char* pszUserID, const char* pszServerID, const char* pszGRlvntDataName,
                                     const char* pszIndex, char* pszFilePath) {
  return SACall("SAGetGlobalRelevantDataFile", pszAddress, ulPort,
                {SB, SAText(pszServerID), SAText(pszGRlvntDataName), SAText(pszIndex)}, {OSkip(), OPath(pszFilePath)});
}

// Another entry with the items and outputs of SAMoveApp. A change to the shape of one move does
// not apply to the others unless their rows change with it.
uint32_t SAMoveGlobalVariable(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                              const char* pszUserID, unsigned long ulMode, const char* pszFldrSvrID,
                              unsigned long ulFolderID, const VY_PRJOBJ* pItemIDs, unsigned long ulItemCount,
                              VY_PRJOBJ** ppSuccessItemIDs, unsigned long* pulSuccessItemCount) {
  return SACall("SAMoveGlobalVariable", pszAddress, ulPort,
                {SB, SANumber(ulMode), SAText(pszFldrSvrID), SANumber(ulFolderID), SAObjLocs(pItemIDs, ulItemCount)},
                {OObjLocs(ppSuccessItemIDs, pulSuccessItemCount)});
}

// Two groups of variables are sent, those with files and those with plain values. In the first
// group the files go before the text with their names, the reverse of the signature; in the second
// the names go before the values.
uint32_t SAActivityCompleteByOtherSystem(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                         const char* pszUserID, const char* pszServerID, unsigned long ulProviderID,
                                         const char* pszCallbackID, unsigned long ulRlvntDataFileCnt,
                                         const char* pszRlvntFileDataName, const char* pszRlvntDataFileName,
                                         unsigned long ulRlvntDataCnt, const char* pszRlvntDataName,
                                         const char* pszRlvntDataValue) {
  return SACall("SAActivityCompleteByOtherSystem", pszAddress, ulPort,
                {SB, SAText(pszServerID), SANumber(ulProviderID), SAText(pszCallbackID), SANumber(ulRlvntDataFileCnt),
                 SAFiles(pszRlvntDataFileName, ulRlvntDataFileCnt), SAText(pszRlvntFileDataName),
                 SANumber(ulRlvntDataCnt), SAText(pszRlvntDataName), SAText(pszRlvntDataValue)},
                {});
}

// Provider number and callback id name the waiting activity, as in
// SAActivityCompleteByOtherSystem, but the answer is a single text and not a set of variables.
uint32_t SAActivityCompleteByEAI(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                 const char* pszUserID, const char* pszServerID, unsigned long ulProviderID,
                                 const char* pszCallbackID, const char* pszResponseData) {
  return SACall("SAActivityCompleteByEAI", pszAddress, ulPort,
                {SB, SAText(pszServerID), SANumber(ulProviderID), SAText(pszCallbackID), SAText(pszResponseData)}, {});
}

// Besides the parent's server id its URI is sent, in front of the id; SACreateInstance has the id
// only. The attachments go without ids, so the list behind the count has names alone.
uint32_t SAMultiCreateInstanceByWT(
    const char* pszAddress, unsigned long ulPort, const char* pszSessionKey, const char* pszUserID,
    const char* pszServerID, const char* pszDefServerID, unsigned long ulProcDefID, const char* pszProcName,
    unsigned long nUrgent, unsigned long nPasswdFlag, const char* pszParentServerURI, const char* pszParentServerID,
    unsigned long ulParentProcID, unsigned long ulParentActSeq, unsigned long nParentActType,
    unsigned long ulInstFolderID, unsigned long ulArchiveFolderID, const char* pszCreatorID, const char* pszDescription,
    const char* pszStartActName, const char* pszCommentRSFile, const char* pszAttachRSFile,
    unsigned long ulAttachFileCount, const char* pszAttachFileNames, const char* pszRelevantDataRSFile,
    unsigned long ulAppDataFileCnt, const char* pszAppDataFileName, char* pszResultFileName) {
  // The result file is the second result. OSkip() holds the first place, so the process number or
  // whatever else comes there is not handed to the caller.
  return SACall("SAMultiCreateInstanceByWT", pszAddress, ulPort,
                {SB,
                 SAText(pszServerID),
                 SAText(pszDefServerID),
                 SANumber(ulProcDefID),
                 SAText(pszProcName),
                 SANumber(nUrgent),
                 SANumber(nPasswdFlag),
                 SAText(pszParentServerURI),
                 SAText(pszParentServerID),
                 SANumber(ulParentProcID),
                 SANumber(ulParentActSeq),
                 SANumber(nParentActType),
                 SANumber(ulInstFolderID),
                 SANumber(ulArchiveFolderID),
                 SAText(pszCreatorID),
                 SAText(pszDescription),
                 SAText(pszStartActName),
                 SAFile(pszCommentRSFile),
                 SAFile(pszAttachRSFile),
                 SANumber(ulAttachFileCount),
                 SAFiles(pszAttachFileNames, ulAttachFileCount),
                 SAFile(pszRelevantDataRSFile),
                 SANumber(ulAppDataFileCnt),
                 SAFiles(pszAppDataFileName, ulAppDataFileCnt)},
                {OSkip(), OPath(pszResultFileName)});
}

// Completes an activity with comments, attachments and relevant data, each set of files under its
// own count. No response number and no attachment ids are sent, unlike SAActivityComplete.
uint32_t SAMultiActivityCompleteByWT(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                     const char* pszUserID, const char* pszServerID, unsigned long ulProcID,
                                     unsigned long ulActSeq, const char* pszCommentRSFile, const char* pszAttachRSFile,
                                     unsigned long ulAttachFileCount, const char* pszAttachFileNames,
                                     const char* pszRelevantDataRSFile, unsigned long ulAppDataFileCnt,
                                     const char* pszAppDataFileName) {
  return SACall(
      "SAMultiActivityCompleteByWT", pszAddress, ulPort,
      {SB, SAText(pszServerID), SANumber(ulProcID), SANumber(ulActSeq), SAFile(pszCommentRSFile),
       SAFile(pszAttachRSFile), SANumber(ulAttachFileCount), SAFiles(pszAttachFileNames, ulAttachFileCount),
       SAFile(pszRelevantDataRSFile), SANumber(ulAppDataFileCnt), SAFiles(pszAppDataFileName, ulAppDataFileCnt)},
      {});
}

// The activity is named by server, process and activity number, in the order of
// SAMultiActivityCompleteByWT; nothing else is sent.
uint32_t SAMultiSetDeadMarkActByWT(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                   const char* pszUserID, const char* pszServerID, unsigned long ulProcID,
                                   unsigned long ulActSeq) {
  return SACall("SAMultiSetDeadMarkActByWT", pszAddress, ulPort,
                {SB, SAText(pszServerID), SANumber(ulProcID), SANumber(ulActSeq)}, {});
}
// bTotalCount also decides which outputs are required. For the total only pulTotalRecordCount must
// be given, and the page outputs are neither tested nor written. For a page it is the other way
// round, and pulTotalRecordCount is ignored.
uint32_t SAGetWorkitemsSetPaginationByFilter(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                             const char* pszUserID, int bTotalCount, const char* pszFilterXML,
                                             long lItemCountInPage, unsigned long ulWaitTime,
                                             unsigned long ulRecordSetType, const char* pszRecordSetInfo,
                                             char* pszQueryHandle, unsigned long* pulCurrentPageCount,
                                             unsigned long* pulTotalPageCount, unsigned long* pulCurrentRecordCount,
                                             char* pszRSFile, unsigned long* pulTotalRecordCount) {
  // Two forms on one code: the total count alone, or the first page.
  if (bTotalCount)
    return SACall("SAGetWorkitemsSetPaginationByFilter", pszAddress, ulPort, {SB, SANumber(1), SAText(pszFilterXML)},
                  {ONumber(pulTotalRecordCount)});
  // The suffix selects a second row of the table, because this form has more items and other
  // results. The page length is converted to unsigned, so a negative lItemCountInPage would arrive
  // as a very large number. The query handle is cut to SA_WITEM_HANDLE_SIZE if it is longer.
  return SACall("SAGetWorkitemsSetPaginationByFilter/page", pszAddress, ulPort,
                {SB, SANumber(0), SAText(pszFilterXML), SANumber(static_cast<ULONG>(lItemCountInPage)),
                 SANumber(ulWaitTime), SANumber(ulRecordSetType), SAText(pszRecordSetInfo)},
                {OCut(pszQueryHandle, SA_WITEM_HANDLE_SIZE), ONumber(pulCurrentPageCount), ONumber(pulTotalPageCount),
                 ONumber(pulCurrentRecordCount), OPath(pszRSFile)});
}

// The one check-out here that judges the returned id itself, so its callers need only look at the
// return code.
uint32_t SACheckOutLDAP(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey, const char* pszUserID,
                        const char* pszServerID, unsigned long ulMode, char* pszCheckOutUserID) {
  // SACall has refused a null pszCheckOutUserID by the time it returns 0, so the test below may
  // read the buffer. If the server names user B and the caller is A, the code becomes
  // QZ_ERROR_ALREADY_CHECKOUT, and B stays in the buffer for the caller to show.
  const std::uint32_t rc = SACall("SACheckOutLDAP", pszAddress, ulPort, {SB, SAText(pszServerID), SANumber(ulMode)},
                                  {OText(pszCheckOutUserID, SA_ID_SIZE)});
  // The settings held by another member are a refused check-out.
  if (rc == 0 && pszCheckOutUserID[0] != '\0' &&
      std::strcmp(pszCheckOutUserID, pszUserID != nullptr ? pszUserID : "") != 0)
    return QZ_ERROR_ALREADY_CHECKOUT;
  // Reached with 0 when the holder is the caller or the id is empty, and with the original code
  // after any failure. The comparison is by exact bytes, so ids that differ in case count as
  // different users.
  return rc;
}

// Fetches a variable number of files, which a fixed list of outputs cannot describe. The reply is
// read as a count, a text with the locales, and then one path per file. The caller gets the
// locales as one buffer and the paths as one block of equal slots.
uint32_t SADownloadTerminology(const char* pszAddress, unsigned long ulPort, int bRecvUncompress,
                               const char* szLanguageID, char** ppszLocales, char** ppszFullPaths,
                               unsigned long* lpulFileCnt) {
  return SAGuard([&]() -> std::uint32_t {
    // All three outputs are tested by hand, since OutputsGiven is not involved here, and before
    // anything is sent.
    if (ppszLocales == nullptr || ppszFullPaths == nullptr || lpulFileCnt == nullptr) return E_INVALIDARGUMENT;
    // The row is used without a null test, so the table must keep an entry of this name. Sending
    // is compressed, and the caller decides about receiving.
    SAExchange x(*SAFindCommand("SADownloadTerminology"), true, bRecvUncompress != 0);
    const SAInput in[] = {SAText(szLanguageID)};
    std::uint32_t rc = x.Run(pszAddress, ulPort, in);
    if (rc != 0) return rc;
    ULONG n = 0;
    // Result 0 sets the length of everything after it, so the call stops if it cannot be read as a
    // number.
    if ((rc = x.Number(0, &n)) != 0) return rc;
    // The count names files that the reply must hold.
    if (x.capi().getOutParamCount() < 2 || n > x.capi().getOutParamCount() - 2) return QZ_NET_SHORT_MESSAGE;
    char* locales = nullptr;
    // The locales are one text for all files. getOutParamValue allocates it, and the caller
    // releases it with VyFree.
    if ((rc = x.capi().getOutParamValue(1, &locales)) != 0) return rc;
    *lpulFileCnt = n;
    *ppszLocales = locales;
    // No files is a success: the caller gets the locales, a count of 0 and a null path array, so
    // no block of zero bytes is requested.
    if (n == 0) {
      *ppszFullPaths = nullptr;
      return 0;
    }
    // One block holds all the paths, so the caller releases it with a single VyFree. Path i starts
    // i * SA_PATH_ENTRY bytes in: with n = 3 the third begins at 2 * SA_PATH_ENTRY. The size
    // cannot run away, because n was checked against the results present.
    char* slots = static_cast<char*>(VyMalloc(static_cast<ULONG>(n * SA_PATH_ENTRY)));
    if (slots == nullptr) return QZ_INSUFFICIENT_MEMORY;
    // The paths start at result 2, behind the count and the locales, hence the 2 + i.
    for (ULONG i = 0; i < n; ++i) {
      // A path that does not fit its slot is refused, never cut.
      rc = x.Text(2 + i, slots + static_cast<std::size_t>(i) * SA_PATH_ENTRY, SA_PATH_ENTRY);
      // One bad path fails the whole call. No file has been marked as kept at this point, so none
      // is left over for a caller that will not learn its name.
      if (rc != 0) {
        VyFree(slots);
        return rc;
      }
    }
    // A loop of its own, after all paths have been copied. Keeping each file inside the first loop
    // would leave some kept when a later path is refused.
    for (ULONG i = 0; i < n; ++i) x.Keep(2 + i);
    *ppszFullPaths = slots;
    return 0;
  });
}

// Written out because the client remembers a version of the organisation data between calls: it is
// sent with the request and updated from the reply. The caller sees none of this and receives only
// the path of a file.
uint32_t SAGetOrgInfo(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey, const char* pszUserID,
                      unsigned long ulFilterKind, const char* pszFilterXML, unsigned long ulRecordSetType,
                      const char* pszRecordSetInfo, unsigned long ulFlag, char* pszRSFile) {
  return SAGuard([&]() -> std::uint32_t {
    // The one output is tested before the exchange, as SACallList would do. The version is
    // internal and needs no pointer from the caller.
    if (pszRSFile == nullptr) return E_INVALIDARGUMENT;
    SAExchange x(*SAFindCommand("SAGetOrgInfo"));
    // The last item is not a parameter: GetOrgVersion supplies the version held for this flag and
    // record-set type. It has to be read before Run(), since the reply may replace it.
    const SAInput in[] = {SB,
                          SANumber(ulFilterKind),
                          SAText(pszFilterXML),
                          SANumber(ulRecordSetType),
                          SAText(pszRecordSetInfo),
                          SANumber(ulFlag),
                          SANumber(GetOrgVersion(ulFlag, ulRecordSetType))};
    std::uint32_t rc = x.Run(pszAddress, ulPort, in);
    // After a failure the stored version stays as it was and the path buffer is not touched.
    if (rc != 0) return rc;
    ULONG version = 0;
    // Result 0 is the version that came with the reply, stored under ulFlag. If it is missing or
    // not a number, the old version simply stays and the call goes on.
    if (x.Number(0, &version) == 0) SetOrgVersion(ulFlag, version);
    // Result 0 has been used above, so OSkip() passes over it and the path comes from result 1. An
    // empty path together with code 0 means that the reply brought no file.
    return CopyOuts(x, rc, {OSkip(), OPath(pszRSFile)});
  });
}

// Does what SACall would do, step by step, because it needs the exchange object afterwards:
// x.Connected() tells which of the two log lines fits. Seven files come back in a fixed order,
// each into a buffer of SA_PATH_SIZE bytes.
uint32_t SAGetWorkitemInfoEx(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                             const char* pszUserID, unsigned long ulProcessID, unsigned long ulWitemSeq,
                             unsigned long bIsArchive, unsigned long ulOptions, char* pszProcFilePath,
                             char* pszWitemFilePath, char* pszRelDataFilePath, char* pszRespFilePath,
                             char* pszAppFilePath, char* pszAttFilePath, char* pszCmntFilePath) {
  return SAGuard([&]() -> std::uint32_t {
    // Kept in a variable because the list is used twice, for the test and for the copy. An
    // initializer_list set up from braces like this keeps its elements as long as the variable
    // lives; assigning new braces to it later would not.
    const std::initializer_list<SAOut> outs = {
        OPath(pszProcFilePath), OPath(pszWitemFilePath), OPath(pszRelDataFilePath), OPath(pszRespFilePath),
        OPath(pszAppFilePath),  OPath(pszAttFilePath),   OPath(pszCmntFilePath)};
    // All seven buffers are required, even for parts that ulOptions may leave out. Parts that the
    // reply does not reach come back as empty paths after success.
    if (!OutputsGiven(outs)) return E_INVALIDARGUMENT;
    SAExchange x(*SAFindCommand("SAGetWorkitemInfoEx"));
    const SAInput in[] = {SB, SANumber(ulProcessID), SANumber(ulWitemSeq), SANumber(bIsArchive), SANumber(ulOptions)};
    const std::uint32_t rc = x.Run(pszAddress, ulPort, in);
    // The lines of the library's message log name the server and the code only.
    if (rc != 0 && !x.Connected())
      SA_LOGErr("%s(%d): SAGetWorkitemInfoEx, setConnInfo(%s,%lu) = %u\n", QZSourceName(__FILE__), __LINE__,
                pszAddress != nullptr ? pszAddress : "NIL", ulPort, rc);
    else if (rc != 0)
      SA_LOGErr("%s(%d): SAGetWorkitemInfoEx, sendAndRecv() = %u\n", QZSourceName(__FILE__), __LINE__, rc);
    // Also called after a failure: CopyOuts asks x.Copy() whether this reply hands results over,
    // and returns rc unchanged when it is not 0.
    return CopyOuts(x, rc, outs);
  });
}

}  // extern "C"
