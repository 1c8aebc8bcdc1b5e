// CQZMail: the one way the server programs send mail. A caller fills one
// object with the sender, the recipients, a subject, a body and attachment
// files and calls Send; the object renders a MIME message into a server
// temporary file, hands it to KEM_SendEMail, keeps the SMTP result and its
// description, and appends a record of each sent mail to the daily sent-mail
// log when one is configured.
//
// server.ini [Mail], read once per process: MTAHOST (empty, "127.0.0.1" and
// "localhost" become "localhost"), MTAPORT (25), UseJISCodeForJapanese
// (False), CHARSET (us-ascii; used when the system encoding is not UTF-8),
// MailSentLog (path of the sent-mail log; empty: none). A mail whose texts
// hold bytes beyond ASCII is labelled UTF-8 where the charset would be
// us-ascii, so that its label always fits its bytes.
//
// Addresses, subjects and attachment names are put into header lines and SMTP
// commands: texts holding CR or LF are refused with QZ_INVALID_VALUE.
#pragma once

#include <cstdint>
#include <string>

#include "common/runtime/qztypes.h"

// The sender the mail activities fill in when none is configured; a mail sent
// from it draws a one-time advice to configure a real sender.
constexpr const char* QZ_DEFAULT_MAIL_SENDER = "qzserver@localhost";

// Bytes of one attachment slot: a path or display name of at most 256 characters.
constexpr ULONG QZ_MAIL_ATTACH_SLOT = 257;

class CQZMail {
 public:
  CQZMail();
  ~CQZMail();
  CQZMail(const CQZMail&) = delete;
  CQZMail& operator=(const CQZMail&) = delete;

  // Releases all texts and attachments; sets content type and charset from
  // the settings ("<type>; charset=utf-8" and "utf-8" with UTF-8).
  void Reset();
  void SetSMTPHost(const char* pszHost);
  void SetSMTPPort(int nPort);

  // Each put appends its text unchanged (callers add the ';' between
  // addresses). 4329 null/empty sender, 4328 null/empty To, 4330 null
  // subject, 1225 a text with CR or LF, 2000 no memory.
  std::uint32_t PutFrom(const char* pszText);
  std::uint32_t PutTo(const char* pszText);
  std::uint32_t PutReplyTo(const char* pszText);
  std::uint32_t PutCc(const char* pszText);
  std::uint32_t PutBcc(const char* pszText);
  std::uint32_t PutBody(const char* pszText);
  // Converted from Shift_JIS to ISO-2022-JP first when the JIS option is on.
  std::uint32_t PutSubject(const char* pszText);
  // 6003 when the file does not exist; 1225 for a path or name longer than
  // 256 characters or a name with CR or LF.
  std::uint32_t PutAttach(const char* pszPath, const char* pszDisplayName);
  std::uint32_t PutAttach(const char* pszPath);

  std::uint32_t Send();
  std::uint32_t Send(int bAllowEmptySubject);
  std::uint32_t Send(ULONG ulProcID, ULONG ulActSeq);
  // Renders and sends; 0, 4328 without To and Cc, 4039 when the SMTP
  // dialogue failed (GetErrorInfo tells how), or the rendering's failure.
  std::uint32_t Send(int bAllowEmptySubject, ULONG ulProcID, ULONG ulActSeq);
  // One call: Reset, the puts, Send.
  std::uint32_t Send(const char* pszFrom, const char* pszTo, const char* pszCc, const char* pszBcc,
                     const char* pszSubject, const char* pszMessage, ULONG ulProcID, ULONG ulActSeq);
  std::uint32_t Send(const char* pszFrom, const char* pszTo, const char* pszCc, const char* pszBcc,
                     const char* pszSubject, const char* pszMessage);

  // SMTP result of the last failed send and its description (128 bytes).
  void GetErrorInfo(int* pnErrorCode, char* pszErrorDesc);
  // Writes the MIME message file.
  std::uint32_t MakeMIMEBody(const char* pszPath, int bAllowEmptySubject);
  std::uint32_t MakeMIMEBody(const char* pszPath);
  // Today's sent-mail log path into a 257-byte buffer; "" when none is configured.
  static void GetEmailLogFileName(char* pszPath);

  char m_szSMTPHost[64];
  int m_nSMTPPort;
  char m_szContentType[64];
  char m_szCharSet[64];
  char* m_pszFrom = nullptr;
  ULONG m_ulFromLen = 0;
  char* m_pszReplyTo = nullptr;
  ULONG m_ulReplyToLen = 0;
  char* m_pszToList = nullptr;
  ULONG m_ulToListLen = 0;
  char* m_pszCcList = nullptr;
  ULONG m_ulCcListLen = 0;
  char* m_pszBccList = nullptr;
  ULONG m_ulBccListLen = 0;
  char* m_pszSubject = nullptr;
  ULONG m_ulSubjectLen = 0;
  char* m_pszMessage = nullptr;
  ULONG m_ulMessageLen = 0;
  char* m_pszAttachFilePathList = nullptr;
  ULONG m_ulAttachFilePathListLen = 0;
  char* m_pszAttachDisplayNameList = nullptr;
  ULONG m_ulAttachDisplayNameListLen = 0;
  std::uint32_t m_ulNumAttachFiles = 0;
  int nErrorCode = 0;
  char szErrorDesc[128];
  bool m_bUseNTDLL = false;
  bool m_bUseJISCodeForJapanese = false;

 private:
  std::uint32_t WriteSentLog(int bAllowEmptySubject, ULONG ulProcID, ULONG ulActSeq);
};

// Appends the ISO-2022-JP form of a Shift_JIS text to out.
void shiftJIStoJIS(const char* pszIn, std::string& out);
// Replaces every occurrence of find by replacement; the search goes on after
// each replacement. Nothing happens when an argument is null or find is empty.
void replaceAllString(std::string& text, const char* pszFind, const char* pszReplacement);
