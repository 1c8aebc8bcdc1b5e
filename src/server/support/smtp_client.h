// SMTP delivery of one prepared MIME message file: connect, greeting, HELO
// (or EHLO and AUTH LOGIN when configured), MAIL FROM, one RCPT TO per
// recipient, DATA with dot-stuffing, QUIT. The result is 0 or one of the
// small negative codes below; GetMailDescByErrorCode gives its description.
//
// server.ini [Mail] settings, read once per process:
//   SMTP_AUTH (FALSE)          TRUE: EHLO and AUTH LOGIN instead of HELO
//   AUTH_USERNAME, AUTH_PASSWORD  the login (the password is never logged)
//   SMTP_AUTH_CLEARTEXT (FALSE)   TRUE: AUTH LOGIN also on a connection
//                              without TLS when the host offers no STARTTLS
//   SMTP_TLS_VERIFY (TRUE)     check the host's certificate after STARTTLS
//   TIMEOUT (10)               seconds to wait for each reply line
//   NUM_SMTP_GREETING_LINES (1) lines of the host's greeting
// $HOME/bin/ksendemail2.ini [SEND]: MAIL-FROM (sender when none is given),
// RCPT-TO-OPT (text after every RCPT TO address).
//
// An address list is one or more addresses separated by ';' (blanks around an
// address are dropped, empty elements skipped). Addresses holding CR, LF, '<'
// or '>' are refused before anything is sent for them.
#pragma once

// Results of KEM_SendEMail.
constexpr int KEM_OK = 0;
constexpr int KEM_ERR_SIZE = -1;      // 552, message exceeds the size limit
constexpr int KEM_ERR_CONNECT = -2;   // no connection
constexpr int KEM_ERR_GREETING = -3;  // no 2XX greeting
constexpr int KEM_ERR_HELO = -4;      // HELO / EHLO / STARTTLS / AUTH refused
constexpr int KEM_ERR_FROM = -5;      // MAIL FROM refused
constexpr int KEM_ERR_RCPT = -6;      // a recipient of To, Cc or Bcc refused
constexpr int KEM_ERR_DATA = -7;      // DATA not answered 3XX
constexpr int KEM_ERR_DELIVERY = -8;  // message refused after CRLF.CRLF

// Longest address accepted.
constexpr int KEM_MAX_ADDRESS = 255;

// Runs the dialogue; the message file is removed when the call ends whatever
// the outcome (iMIMEBodyFileDeleteFlag is kept for callers and not used).
int KEM_SendEMail(const char* szSMTPHost, int nSMTPPort, const char* szFrom, const char* szToList,
                  const char* szCcList, const char* szBccList, const char* szBodyFile,
                  int iMIMEBodyFileDeleteFlag);
// Description of a KEM_SendEMail result; "Undefined Error" for other values.
const char* GetMailDescByErrorCode(int nErrorCode);
// Three leading decimal digits of a reply line as a number; 0 for null.
int GetSmtpReturnCode(const char* lpszLine);

// Settings (see above). GetSMTP_AuthInfo copies the credentials into buffers
// of 101 and 769 bytes.
int UseSMTPAuth();
void GetSMTP_AuthInfo(char* pszUser, char* pszPassword);
int GetSMTPTimeOutInSeconds();
int GetNumOfSMTPGreetingLines();

// The sender into a buffer of KEM_MAX_ADDRESS + 1 bytes: szFrom, else
// [SEND] MAIL-FROM of the per-user file, else the effective user's login name.
void KEM_GetFromAddress(char* lpszOut, const char* szFrom);
// The RCPT TO option: "NULL" (any case) none; a non-empty text itself; an
// empty text reads [SEND] RCPT-TO-OPT of the per-user file. The result lives
// in a process-wide buffer.
const char* KEM_Get_RCPTTO_OPT(const char* lpszOption);
// Reads the per-user mail file ($HOME/bin/ksendemail2.ini) into a buffer of
// K_PROFILE_LINE bytes; the default without HOME or value.
int KEM_GetProfileDefaultString(const char* lpszSection, const char* lpszEntry, char* lpszValue,
                                const char* lpszDefault);
// One RCPT TO per address of the list on a plain connection; 0 when every
// address was accepted, else -6 (every address is still tried).
int KEM_SetToAddress(int nSock, const char* lpszList);
// "RCPT TO: <address> option" and its reply: 0 for 2XX, else -6.
int KEM_SendCommand_RCPT_TO(int nSock, const char* lpszAddress, const char* lpszOption);
// Appends a record of one send to $HOME/bin/ksendemail2.log.
void KEM_WriteLOG(const char* szFrom, const char* szToList, const char* szOption, int nResult);

// Socket helpers on plain TCP descriptors.
// A connected socket (positive), or -2 unknown host, -3 port 0, -4 no
// socket, -5 connect failed or not done within 15 seconds.
int KHostConnect(const char* lpszHost, int nPort);
// The text's bytes in one send; what the send returned.
int KSockWriteData(int nSock, const char* lpszText);
// One line (LF kept) into the buffer, at most nMax - 1 bytes; the number of
// bytes before the LF. Each byte is waited for at most the reply time-out.
int KSockReadOneLineData(int nSock, char* lpszBuffer, int nMax);
// 0 when the socket becomes readable / writable within the time, else -1.
int KSockReadable(int nSock, int nSec, int nMicroSec);
int KSockWriteable(int nSock, int nSec, int nMicroSec);
// Waits up to the time for data, then one line; an empty buffer and 0 when
// none arrives.
int KSockReadableOneLineData(int nSock, char* lpszBuffer, int nMax, int nSec, int nMicroSec);
// Closes and sets *pnSock to -1; -1 when it was already closed.
int KSockClose(int* pnSock);
// Marks an expired connect wait (the connect wait here uses poll, so nothing
// installs it as a signal handler).
void KTick_func(int nSignal);
