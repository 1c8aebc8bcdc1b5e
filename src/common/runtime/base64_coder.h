// Base64 text coder: standard alphabet with '=' padding on output, lenient
// on input (line breaks and blanks are skipped, nothing is refused).
#pragma once

class Base64Coder {
 public:
  // One unit of work: up to four bytes or 6-bit values and how many are used.
  struct TempBucket {
    unsigned char nData[4];
    unsigned char nSize;
    void Clear() {
      nData[0] = nData[1] = nData[2] = nData[3] = 0;
      nSize = 0;
    }
  };

  Base64Coder();
  virtual ~Base64Coder();
  Base64Coder(const Base64Coder&) = delete;
  Base64Coder& operator=(const Base64Coder&) = delete;

  // Encodes length bytes; the text is then EncodedMessage().
  virtual void Encode(const char* data, long length);
  // Decodes length characters; the bytes are then DecodedMessage().
  virtual void Decode(const char* text, long length);
  // Encode/Decode of a zero-terminated text; a null text does nothing.
  virtual void Encode(const char* text);
  virtual void Decode(const char* text);

  // Decoded bytes / encoded text, owned by the coder and valid until the
  // next call on it. Both are followed by a zero byte.
  virtual const char* DecodedMessage() const;
  virtual const char* EncodedMessage() const;
  long GetDecodedDataLength() const { return m_nDDataLen; }
  long GetEncodedDataLength() const { return m_nEDataLen; }

  // Makes the buffer's capacity at least size and empties it.
  virtual void AllocEncode(long size);
  virtual void AllocDecode(long size);
  // Loads the encoded buffer, dropping line-break and blank characters.
  virtual void SetEncodeBuffer(const char* text, long length);
  virtual void SetDecodeBuffer(const char* data, long length);

 protected:
  virtual void _EncodeToBuffer(const TempBucket& data, unsigned char* out);
  virtual void _DecodeToBuffer(const TempBucket& data, unsigned char* out);
  virtual void _EncodeRaw(TempBucket& out, const TempBucket& in);
  virtual void _DecodeRaw(TempBucket& out, const TempBucket& in);
  virtual bool _IsBadMimeChar(unsigned char c);

  // Builds m_DecodeTable once per process.
  static void Init();

  unsigned char* m_pDBuffer = nullptr;
  unsigned char* m_pEBuffer = nullptr;
  long m_nDBufLen = 0;
  long m_nEBufLen = 0;
  long m_nDDataLen = 0;
  long m_nEDataLen = 0;

  static unsigned char m_DecodeTable[256];
  static bool m_Init;
};
