// Correlation keys of callback messages from the outside integration engine.
// The engine calls back with a SOAP message naming an engine, a process and
// an event, with the event's data as an XML document in a CDATA section; a
// key-scheme document says, per event, which values of the event data make
// up the key. The key reads "<engine>.<process>.<key name>" followed by
// "[<value>]" for every key path of the event, e.g. E.P.K[7][x].
//
// Key scheme: Key elements anywhere; in a Key the first EventName names its
// event, the first Name is the key name, and KeyEvent elements hold an
// EventName and XPath elements (steps of element names separated by "/").
// Callback message, below its root: the first EngineName, ProcessName and
// Events; in it the first Event with its first Name and Data, whose first
// CDATA section child is the event data document.
#pragma once

#include <cstdint>
#include <vector>

#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMElement.hpp>

#include "server/support/xml_util.h"

// Result of SetCallBackSOAPMsg when an element the key needs is missing.
constexpr std::uint32_t QZ_NEON_ELEMENT_MISSING = 0xFFFFFFFFu;

class CNeonCallBackSOAPMsgUtil {
 public:
  // Creates the parser; a failure is logged and every later call fails.
  CNeonCallBackSOAPMsgUtil();
  virtual ~CNeonCallBackSOAPMsgUtil();
  CNeonCallBackSOAPMsgUtil(const CNeonCallBackSOAPMsgUtil&) = delete;
  CNeonCallBackSOAPMsgUtil& operator=(const CNeonCallBackSOAPMsgUtil&) = delete;

  // Parses and keeps the key scheme: 0, or 1270 (also for a document that is
  // not well-formed or when there is no parser).
  std::uint32_t SetKeySchemeXML(char* pszKeyScheme);
  // Parses the callback message and builds the key: 0, 0xFFFFFFFF when an
  // expected element is missing, 1270 on a failure of the XML library.
  std::uint32_t SetCallBackSOAPMsg(char* pszSOAPMessage);
  // The key as a new byte string (VyFree) in the XML encoding mode; 0 or 1270.
  std::uint32_t GetNeonKey(char** ppszKey);

 private:
  // Parses a text; the document stays valid until this object is destroyed.
  xercesc::DOMDocument* Parse(const char* pszText);
  void AppendValue(xercesc::DOMDocument* pData, const XMLCh* pxProcess, const XMLCh* pxPath);

  CXMLUtil m_util;
  bool m_bParser = false;
  xercesc::XercesDOMParser* m_pParser = nullptr;
  xercesc::DOMDocument* m_pdKeySchemeDoc = nullptr;
  std::vector<xercesc::DOMDocument*> m_docs;  // adopted from the parser, released at the end
  CXStr m_cXNeonKey;
};

// One call: parser, key scheme, message, key. On success *ppszKey is a new
// byte string the caller frees with VyFree. 0, the first failing step's code,
// or 1270 on an exception.
std::uint32_t GetNEONKey(char* pszKeyScheme, char* pszSOAPMessage, char** ppszKey);
