// Notifications to the desktop programs of logged-in users: a 43-byte header
// (csNotyHeaderMakeString) followed by the payload, over TCP to port base + 13
// or over UDP to port base + 12 of each target address. The base port is the
// caller's port, or this server's port from its server record when that is 0.
//
// server.ini [Notify] Protocol (read once per process): "UDP" in any case
// selects UDP, anything else TCP. Sends run on the caller's thread.
// A call without targets sends nothing.
#pragma once

#include <cstdint>

#include "common/runtime/qztypes.h"

// Protocol kinds of a work order.
constexpr UWORD QZ_NOTY_TCP = 1000;
constexpr UWORD QZ_NOTY_UDP = 1020;
// Ports relative to the base port.
constexpr UWORD QZ_NOTY_TCP_PORT_OFFSET = 13;
constexpr UWORD QZ_NOTY_UDP_PORT_OFFSET = 12;
// A UDP payload of this many bytes or more is refused.
constexpr ULONG QZ_NOTY_UDP_MAX_PAYLOAD = 4140;

// One target: the dotted IPv4 address of a user's machine.
typedef struct _VY_USERIP {
  char szUserIP[41];
} VY_USERIP, *LPVY_USERIP;

// The work order of one send; owned by the sender that runs it.
typedef struct _VY_NOTY_TPARAM {
  UWORD uwPort;
  char szVersion[3];
  char szType[17];
  UWORD uwProtKind;
  UWORD uwRepeatCnt;
  UWORD uwUserIPCnt;
  const VY_USERIP* lpUserIP;  // the caller's array, not owned
  ULONG ulDataLen;
  void* vpData;  // owned copy of the payload (VyMalloc)
} VY_NOTY_TPARAM, *LPVY_NOTY_TPARAM;

// Sends by the configured protocol. uwThreadFlag has no effect. Results: 0;
// 2000 no memory; 2111 payload too large for UDP; 2113 a target count of 0
// with a target array; 4007 no socket, a failed UDP send or a short TCP send; -1 (all bits) when
// the last TCP target could not be connected; a failure to find this
// server's port.
std::uint32_t suSendNotyWithPort(UWORD uwThreadFlag, UWORD uwPort, const char* szVersion, const char* szType,
                                 UWORD uwRepeatCnt, UWORD uwUserIPCnt, const VY_USERIP* lpUserIP, ULONG ulDataLen,
                                 const void* vpData);
std::uint32_t suSendNotyByTCPWithPort(UWORD uwThreadFlag, UWORD uwPort, const char* szVersion, const char* szType,
                                      UWORD uwUserIPCnt, const VY_USERIP* lpUserIP, ULONG ulDataLen,
                                      const void* vpData);
std::uint32_t suSendNotyByUDPWithPort(UWORD uwThreadFlag, UWORD uwPort, const char* szVersion, const char* szType,
                                      UWORD uwRepeatCnt, UWORD uwUserIPCnt, const VY_USERIP* lpUserIP,
                                      ULONG ulDataLen, const void* vpData);
// The [Notify] Protocol setting into a buffer of at least 128 bytes.
void uGetProtocolType(char* pszProtocol);
// The senders: each frees the work order (VyMalloc) and its payload copy.
std::uint32_t uSendNotyByTCP_Thread(LPVY_NOTY_TPARAM pParam);
std::uint32_t uSendNotyByUDP_Thread(LPVY_NOTY_TPARAM pParam);
