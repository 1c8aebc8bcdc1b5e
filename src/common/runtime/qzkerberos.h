// Kerberos single-sign-on helper: the security-package calls of context
// establishment, impersonation and message sealing, and a process-wide table
// of authentication sequences keyed by session key or principal name.
//
// No Kerberos security package is present on this platform: every package
// operation that would establish, use or verify a security context answers
// QZ_ERROR_NOT_SUPPORTED and leaves its outputs untouched, so no caller can
// take an unchecked principal as authenticated. The client side starts
// (InitPackage 0) and GenClientContext answers 0 with no token and no
// completion, so a client context never completes and no ticket is made.
// The entry table works in full.
#pragma once

#include <cstdint>

#include "common/runtime/qztypes.h"

// Opaque handles of the security package.
typedef void* gss_ctx_id_t;
typedef void* gss_OID;

// One authentication sequence.
typedef struct _AUTH_SEQ {
  std::uint32_t fNewConversation;  // 1 while no token has been exchanged
  std::uint32_t fHaveCtxtHandle;   // 1 once a security context exists
  gss_ctx_id_t hctxt;              // null before a context exists
} AUTH_SEQ, *PAUTH_SEQ;

// Slots added to the entry table each time it is full.
constexpr ULONG QZ_KERBEROS_TABLE_GROWTH = 5000;

class CQZKerberos {
 public:
  CQZKerberos();
  // Calls TermPackage.
  virtual ~CQZKerberos();

  // 0: the client side starts.
  std::uint32_t InitPackage();
  // Package operations below (but GenClientContext): QZ_ERROR_NOT_SUPPORTED
  // (no package), outputs untouched. GenClientContext: 0, *pcbOut 0 (no
  // token) and *pfDone 0 (never complete).
  std::uint32_t GenServerContext(const char* szPrincipalName, const unsigned char* pIn, ULONG cbIn,
                                 unsigned char* pOut, ULONG* pcbOut, int* pfDone);
  std::uint32_t GenClientContext(const char* szPrincipalName, const unsigned char* pIn, ULONG cbIn,
                                 unsigned char* pOut, ULONG* pcbOut, int* pfDone);
  std::uint32_t ImpersonateContext(const char* szPrincipalName);
  std::uint32_t EncryptMessage(const char* szPrincipalName, const void* pvMessage, ULONG cbMessage, ULONG nSeqNo,
                               void** ppvSealedMessage, ULONG* pcbSealedMessage);
  std::uint32_t DecryptMessage(const char* szPrincipalName, const void* pvSealedMessage, ULONG cbSealedMessage,
                               ULONG cbMessage, ULONG nSeqNo, void** ppvMessage);
  std::uint32_t ParseOID(const char* szmechanism, gss_OID* oid);
  // Releasing: nothing to release; 0.
  std::uint32_t TermPackage();
  std::uint32_t RevertContext(const char* szPrincipalName);
  // Ends a session's context; its entry stays in the table. 0.
  std::uint32_t TermSession(const char* psKey, ULONG ulServer);

  // Entry table (shared by all objects and both sides; ulServer non-zero is
  // the server side). Keys compare without regard to ASCII case; duplicates
  // are kept. Results: 0, 2000 no memory, 3000 no such entry or no key.
  // A new sequence (new conversation, no context) under psKey.
  static std::uint32_t InitSession(const char* psKey, ULONG ulServer);
  static std::uint32_t AddEntry(const char* pszKey, void* pData, ULONG ulServer);
  // The data of the first matching entry; a null key gives 0 with *ppData untouched.
  static std::uint32_t GetEntry(const char* pszKey, void** ppData);
  // 0 when an entry exists or the key is null, else 3000.
  static std::uint32_t CheckEntry(const char* pszKey);
  // Removes the first matching entry and hands its data (not freed) to *ppData.
  static std::uint32_t DeleteEntry(const char* pszKey, void** ppData, ULONG ulServer);
  // Slots in use (the high-water mark) and allocated.
  static ULONG GetEntryCount();
  static ULONG GetEntryCapacity();

  // Last failure text; set by the operations the platform cannot perform.
  char m_szError[512];
};
