// The request object of the client command layer: one command with typed
// inputs over one TCP connection, its acknowledgement and its typed
// outputs.
//
//   CCapi capi;
//   if ((rc = capi.setConnInfo(host, port)) != 0) return rc;   // sends nothing
//   capi.setCommand(10155);
//   capi.addInputParam(memberID, 0);       // S
//   capi.addInputParam(ulCount);           // U
//   rc = capi.sendAndRecv();               // acknowledgement or transport code
//
// The request is "%5d" command code, ULONG length, ULONG compress word 1 and
// the inputs in order as the framer writes them (S a length-prefixed text
// whose length counts its terminating zero, U a big-endian ULONG, A a
// counted ULONG array, B a counted block, D and G counted blocks of 16- and
// 48-byte records, F a ULONG 1 or 0 whose file follows the message, L
// nothing: its files follow the message). After the message the bodies of
// F items (compressed or plain as the object was made) and of L items
// (always compressed) go in item order. The reply is the four-byte
// acknowledgement; for 0 (and the codes that still carry outputs) one
// message whose first text is the letter string naming the outputs: S, U,
// A, B, E, G, I, files C/F/R/Y (received into client temporary files
// "_qzsa1..." named by the receive extensions), N (an absent file); other
// letters are skipped. Counts and sizes of a reply are checked before
// anything is allocated. The connection is closed at the end of
// sendAndRecv.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client/sparam.h"
#include "common/runtime/qztypes.h"

class CNetMng;
class CCserver;

class CCapi {
 public:
  // Send compression and receive decompression on.
  CCapi();
  CCapi(bool bSendCompress, bool bRecvUncompress);
  // Closes a connection still open.
  virtual ~CCapi();
  CCapi(const CCapi&) = delete;
  CCapi& operator=(const CCapi&) = delete;

  // Connects: E_NO_SERVER_PORT (19202) for port 0, E_NO_SERVER_ADDRESS
  // (19201) for no address, else the connect's code (10061 refused, ...).
  // A success is recorded as the last server reached.
  // A request that carries the store of alternative servers
  // (setAlternative) connects through it (client/alternative_servers.h).
  std::uint32_t setConnInfo(const char* szIP, ULONG ulPort);
  // Attaches the store (a CCserver made with the capacity when the request
  // has none yet) and loads the two ';'-ended lists into it; the load's
  // result.
  std::uint32_t setAlternative(ULONG ulAvailableCount, const char* pszServerIPs, const char* pszServerPorts);
  void setCommand(ULONG ulCommandID) { m_ulCommandID = ulCommandID; }
  // isFile other than 1: a text (S); 1: a file to send (F).
  std::uint32_t addInputParam(const char* pszValue, int isFile);
  // isFile 1: a list of ulCount 256-byte path entries (L); otherwise S.
  std::uint32_t addInputParam(const char* pszValue, int isFile, ULONG ulCount);
  std::uint32_t addInputParam(ULONG ulValue);
  std::uint32_t addInputParam(const ULONG* pValues, ULONG ulCount);
  std::uint32_t addInputParam(const char* pBytes, ULONG ulCount);
  std::uint32_t addInputParam(const VY_MIXED_ID* pRecords, ULONG ulCount);
  std::uint32_t addInputParam(const VY_PRJOBJ* pRecords, ULONG ulCount);
  // The extension of the next received file, in order (null: none); 2000
  // when the list cannot grow, 1105 for one of 256 characters or more.
  std::uint32_t setExtName(const char* pszExtName);
  // The entry at a position, null past the end.
  const char* getExtName(ULONG ulIndex) const;

  // Sends the command and its inputs, reads the acknowledgement and the
  // outputs, closes the connection. The acknowledgement when it is not 0
  // (1330 when the server shuts down), else 0 or the first transfer error.
  std::uint32_t sendAndRecv();
  // The acknowledgement that the last sendAndRecv of the calling thread
  // read from the server, or -1 when that call read none (nothing sent, or
  // the exchange broke before the answer). A retry uses it to tell a
  // server's refusal from a failure after the server accepted the command.
  static long LastAckOnThread();

  // Outputs by position; QZ_OUT_OF_RANGE past the last one.
  ULONG getOutParamCount() const { return m_pOutputParam->getParamCount(); }
  std::uint32_t getOutParamValue(ULONG ulIndex, ULONG* pulValue) const;
  // The text or path into a buffer of ulSize bytes; an entry without one
  // gives the empty text. A value that does not fit is QZ_NET_DATA_TOO_LONG
  // (1105) with nothing written: an id or a path is never cut.
  std::uint32_t getOutParamValue(ULONG ulIndex, char* pszBuffer, ULONG ulSize) const;
  // A new copy (VyMalloc) of the text or path; null for an entry without one.
  std::uint32_t getOutParamValue(ULONG ulIndex, char** ppszText) const;
  // Array entries of their letter only (B, A, G, I, E): the count and a new
  // copy (VyMalloc). An entry of another letter leaves both untouched; a
  // count 0 sets the count and leaves the pointer untouched.
  std::uint32_t getOutParamValue(ULONG ulIndex, char** ppBytes, ULONG* pulCount) const;
  std::uint32_t getOutParamValue(ULONG ulIndex, ULONG** ppValues, ULONG* pulCount) const;
  std::uint32_t getOutParamValue(ULONG ulIndex, VY_PRJOBJ** ppRecords, ULONG* pulCount) const;
  std::uint32_t getOutParamValue(ULONG ulIndex, VY_DUAL_IDSTR** ppRecords, ULONG* pulCount) const;
  std::uint32_t getOutParamValue(ULONG ulIndex, VY_DUAL_IDNUM** ppRecords, ULONG* pulCount) const;
  const PARAMSTRUCT* getOutParam(ULONG ulIndex) const { return m_pOutputParam->getParam(ulIndex); }

  // The last server a request of this process connected to ("" and 0
  // before the first); read as one unit.
  static void GetLastServer(char* pszAddress, ULONG ulSize, ULONG* pulPort);
  // Whether outputs follow this acknowledgement of the command: 0, 3104,
  // 3108, 3112, 4030, 4092, 4093, 5903, 5904, 17103, and 3103 for 10114.
  static bool AckCarriesOutputs(std::uint32_t ack, ULONG ulCommand);

 private:
  // *pbSent tells whether the message went out (a failure after it is one
  // of the files).
  std::uint32_t SendInputs(bool* pbSent);
  std::uint32_t ReadOutputs(const char* pszLetters);
  // The path the next received file goes to (receive extensions, never a
  // file received before in this exchange).
  std::uint32_t NextReceivePath(char* pszPath);
  template <class R>
  std::uint32_t ReadRecords(char cLetter);

  std::unique_ptr<CSParam> m_pInputParam;
  std::unique_ptr<CSParam> m_pOutputParam;
  std::unique_ptr<CNetMng> m_pNetMng;
  std::unique_ptr<CCserver> m_pServer;
  ULONG m_ulCommandID = 0;
  bool m_bSendCompress = true;
  bool m_bRecvUncompress = true;
  bool m_bConnected = false;
  std::vector<std::string> m_extNames;
  // Received files of this exchange, in order.
  std::vector<std::string> m_received;
};
