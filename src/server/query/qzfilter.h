// The filter document that every list and search command takes: a root
// element (normally FILTER, with an optional RECORD attribute) holding one
// KEY element per criterion (NAME, OPERATOR, VALUE, QUERYID). A KEY with
// content carries a nested filter document, its sub-filter.
//
// The reader is a one-pass scanner over the raw text, not an XML parser: it
// finds the record name, walks the KEY elements in document order, keeps each
// key's attributes as heap texts, keeps a key's content as its sub-filter
// text and converts and entity-decodes the values. It judges nothing: which
// names and operators are valid is for the query builders to decide. A
// malformed text yields fewer keys or null attributes, never an error.
#pragma once

#include <cstdint>

// One KEY. Every text is a VyMalloc copy or null (absent or blank).
class CQZFilter {
 public:
  CQZFilter();
  CQZFilter(const char* szKey, const char* szOperator, const char* szValue, const char* szQueryID,
            const char* szSubFilterXML);
  CQZFilter(const char* szKey, const char* szOperator, const char* szValue, const char* szQueryID,
            const char* szSubFilterXML, const char* pszEncoding);
  virtual ~CQZFilter();
  CQZFilter(const CQZFilter&) = delete;
  CQZFilter& operator=(const CQZFilter&) = delete;

  const char* GetKey() const { return m_szKey; }
  const char* GetOperator() const { return m_szOperator; }
  // The value after conversion and entity decoding.
  const char* GetValue() const { return m_szValue; }
  const char* GetSubFilterXML() const { return m_szSubFilterXML; }
  // The value read as a decimal 32-bit number the way atol reads it (leading
  // blanks, optional sign, digits up to the first other character); 0 when
  // absent.
  std::int32_t GetLongValue() const;
  // The QUERYID text read the same way; 0 when absent.
  std::int32_t GetQueryID() const;

  // A new VyMalloc text (the caller frees it) or null: the value converted
  // from UTF-8 to the server's narrow form unless this key's encoding is
  // "US-ASCII", then "&lt;", "&gt;", "&amp;" and "&quot;" decoded in one
  // pass (a decoded character is not looked at again). Null for a null or
  // empty result and for any conversion failure.
  char* GetUndecoratedString(const char* szDecorated) const;

 private:
  void Init(const char* szKey, const char* szOperator, const char* szValue, const char* szQueryID,
            const char* szSubFilterXML, const char* pszEncoding);

  char* m_szKey = nullptr;
  char* m_szOperator = nullptr;
  char* m_szValue = nullptr;
  char* m_szSubFilterXML = nullptr;
  char* m_szQueryID = nullptr;
  char* m_pszEncoding = nullptr;
};

// One parsed filter document: its record name, its keys in document order
// and the location its ISARCHIVE keys ask for.
class CQZFilters {
 public:
  // An empty set.
  CQZFilters();
  // Parses with the root tag FILTER.
  explicit CQZFilters(const char* szFilterXML);
  // Parses with the given root tag (null or empty: FILTER).
  CQZFilters(const char* szFilterXML, const char* szTagName);
  // Keeps a non-empty encoding name (handed to every key), then parses.
  CQZFilters(const char* szFilterXML, const char* szTagName, const char* pszEncoding);
  virtual ~CQZFilters();
  CQZFilters(const CQZFilters&) = delete;
  CQZFilters& operator=(const CQZFilters&) = delete;

  // Reads the document into this set; always 0. A null text gives no keys.
  std::uint32_t Parse(const char* szFilterXML, const char* szTagName);

  std::int32_t GetCount() const { return m_lFilterCount; }
  // The key at the position; null outside 0 .. count-1.
  CQZFilter* GetAt(std::int32_t lIndex) const;
  // The first key whose name equals szKey without regard to case; keys
  // without a name never match; null for none or a null szKey.
  CQZFilter* GetAt(const char* szKey) const;
  const char* GetRecordName() const { return m_szRecordName; }
  // 0 no ISARCHIVE key, 1 instance, 2 archive, 3 both.
  std::int32_t GetLocation() const { return m_lLocation; }

  // Appends a key built from the texts and this set's encoding name; the new
  // count (unchanged when the key array cannot grow).
  std::int32_t AddFilter(const char* szName, const char* szOperator, const char* szValue, const char* szQueryID,
                         const char* szSubFilterXML);

  // Scanner steps of Parse.
  // Sets the record name from the RECORD attribute of the root element.
  void GetRecordName(const char* szFilterXML, const char* szTagName);
  // Reads the KEY element found first at or after szFilter, when it starts
  // before szEndTag (the scan limit), and adds it; where the next search
  // starts, or null to stop.
  const char* FindKey(const char* szFilter, const char* szEndTag);
  // The value of the attribute whose name starts at szStart: the text
  // between the first two double quotes after it, both before szEnd, with
  // blanks trimmed; *pszBuffer gets a new copy, or null.
  static void GetAttributeValue(const char* szStart, const char* szEnd, char** pszBuffer);
  // *pszDestination gets a new copy of the inclusive range szFrom..szTo;
  // nothing for an empty range.
  static void CopyString(const char* szFrom, const char* szTo, char** pszDestination);
  // Moves *p forward (up to szLimit, exclusive) or backward (down to
  // szLimit, inclusive) over white space; the number of characters skipped.
  static int SkipForward(const char** p, const char* szLimit);
  static int SkipBackward(const char** p, const char* szLimit);

 private:
  void Clear();

  std::int32_t m_lAllocatedFilterCount = 0;
  std::int32_t m_lFilterCount = 0;
  char* m_szRecordName = nullptr;
  CQZFilter** m_pFilter = nullptr;
  std::int32_t m_lLocation = 0;
  char* m_pszEncoding = nullptr;
};
