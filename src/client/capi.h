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
// the inputs in order (S a length-prefixed text, U a big-endian ULONG, A a
// counted ULONG array, B a counted block, F a ULONG 1 or 0 whose file
// follows the message). The reply is the four-byte acknowledgement; for 0
// (and the codes that still carry outputs) one message whose first text is
// the letter string naming the outputs: S, U, A, B, files C/F/R/Y (received
// into new client temporary files "_qzsa1..."), N (an absent file); other
// letters are skipped. The connection is closed at the end of sendAndRecv.
#pragma once

#include <cstdint>
#include <memory>

#include "client/sparam.h"
#include "common/runtime/qztypes.h"

class CNetMng;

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
  std::uint32_t setConnInfo(const char* szIP, ULONG ulPort);
  void setCommand(ULONG ulCommandID) { m_ulCommandID = ulCommandID; }
  // isFile other than 1: a text (S); 1: a file to send (F).
  std::uint32_t addInputParam(const char* pszValue, int isFile);
  std::uint32_t addInputParam(ULONG ulValue);
  std::uint32_t addInputParam(const ULONG* pValues, ULONG ulCount);
  std::uint32_t addInputParam(const char* pBytes, ULONG ulCount);

  // Sends the command and its inputs, reads the acknowledgement and the
  // outputs, closes the connection. The acknowledgement when it is not 0
  // (1330 when the server shuts down), else 0 or the first transfer error.
  std::uint32_t sendAndRecv();

  // Outputs by position; QZ_OUT_OF_RANGE past the last one.
  ULONG getOutParamCount() const { return m_pOutputParam->getParamCount(); }
  std::uint32_t getOutParamValue(ULONG ulIndex, ULONG* pulValue) const;
  // The text or path into a buffer of ulSize bytes (cut to fit); an entry
  // without one gives the empty text.
  std::uint32_t getOutParamValue(ULONG ulIndex, char* pszBuffer, ULONG ulSize) const;
  const PARAMSTRUCT* getOutParam(ULONG ulIndex) const { return m_pOutputParam->getParam(ulIndex); }

  // The last server a request of this process connected to ("" and 0
  // before the first); read as one unit.
  static void GetLastServer(char* pszAddress, ULONG ulSize, ULONG* pulPort);

 private:
  std::uint32_t SendInputs();
  std::uint32_t ReadOutputs(const char* pszLetters);

  std::unique_ptr<CSParam> m_pInputParam;
  std::unique_ptr<CSParam> m_pOutputParam;
  std::unique_ptr<CNetMng> m_pNetMng;
  ULONG m_ulCommandID = 0;
  bool m_bSendCompress = true;
  bool m_bRecvUncompress = true;
  bool m_bConnected = false;
};
