// The certificate functions of qzau (Windows): the user's signing
// certificate from the store "My" (Windows 7 or later) or from the smart
// card through its CSP (earlier systems), its chain verified, the private
// key proved by a PIN-protected test signature, and the subject handed to
// the control for single sign-on. The tables, log texts and dump formats
// are the portable mscapi_core.h; the client log is client_log.h.
//
// Every context, key, provider, store and buffer is released on every path
// (scoped owners); a function that fails hands no certificate to its
// caller; a certificate handed out is a duplicate the caller releases.
#pragma once

#include <windows.h>
#include <wincrypt.h>

#include <cstddef>
#include <cstdint>

#include "client/autoupdate/mscapi_core.h"

namespace qzau::win {

// 0 and the subject DN (at most 511 characters) of the certificate that
// passed the PIN challenge; else the failing step's code, buffer untouched.
DWORD QZCryptoAPI_GetSubject(char* subject /* 512 bytes */);
DWORD QZCryptoAPI_Login(PCCERT_CONTEXT* cert, const char* pin);
DWORD QZCryptoAPI_SelectCertificateForSigningData(PCCERT_CONTEXT* cert);
// A detached PKCS #7 signature of the message; its bytes on the C run-time
// heap (free), null on failure.
DWORD QZCryptoAPI_SignMessageEx(const CRYPT_DATA_BLOB* message, CRYPT_DATA_BLOB* signature, PCCERT_CONTEXT cert,
                                const char* hash_name, const char* pin);
DWORD QZCryptoAPI_VerifyCertificate(PCCERT_CONTEXT cert);
DWORD QZCryptoAPI_GetProvAndReaderName(char* provider /* 512 */, char* reader /* 256 */, DWORD dialog_flags);

DWORD _QZCryptoAPI_GetSubjectFromCert(PCCERT_CONTEXT cert, char* dn, std::size_t size);
DWORD _QZCryptoAPI_GetCurrentUserDNByCertificateEx(PCCERT_CONTEXT cert, char* dn, std::size_t size);
DWORD _GetNonRepCertFromCacheIfOnlyOneExists(PCCERT_CONTEXT* cert);
DWORD _SelectNonRepCertFromCache(PCCERT_CONTEXT* cert);
DWORD _SelectCertFromCard(const char* eku_filter, PCCERT_CONTEXT* cert);
DWORD _Challenge(PCCERT_CONTEXT cert, const char* pin);
bool isWindows7OrLater();

// What the dumps show of a certificate.
CertRecord RecordOfCertificate(PCCERT_CONTEXT cert);
// The system's message text of a code, as the log writes it.
const char* _GetErrorText(DWORD code);

}  // namespace qzau::win
