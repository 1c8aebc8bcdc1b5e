// Client of the outside queue-transport gateway: puts messages and file
// references into its named transports and takes them out (commands 80200
// to 80203 over the FIFO protocol of fifo_client.h; public FIFO
// "qotpipe<port>", private pairs "fifo/fifoin..." and "fifo/fifoout...").
// One object per thread; an object may be reused, one operation at a time.
#pragma once

#include <cstdint>

#include "server/support/fifo_client.h"

// Longest header or message a dequeue takes from the gateway.
inline constexpr std::uint32_t kQOTMaxItemLength = 64u * 1024u * 1024u;

class CQZSQOT : public CQZFifoClient {
 public:
  CQZSQOT();
  ~CQZSQOT() override = default;

  // 1270 when the transport name is null or header and message both are.
  std::uint32_t Enqueue(const char* lpszTransportName, const char* lpszHeaderMessage, const char* lpszMessage);
  std::uint32_t EnqueueFile(const char* lpszTransportName, const char* lpszHeaderMessage, const char* lpszFile);
  // The out texts are set to null, then to new buffers (VyFree) for each
  // item the gateway sent with a length other than 0. 1270 without a
  // transport name; 1225 for an item longer than kQOTMaxItemLength.
  std::uint32_t Dequeue(const char* lpszTransportName, char** lpszHeaderMessage, char** lpszMessage);
  std::uint32_t DequeueFile(const char* lpszTransportName, char** lpszHeaderMessage, char** lpszFile);

  static const FifoServiceNames& Names();

 private:
  std::uint32_t Put(std::uint32_t ulCommand, const char* lpszTransportName, const char* lpszHeaderMessage,
                    const char* lpszMessage);
  std::uint32_t Take(std::uint32_t ulCommand, const char* lpszTransportName, char** lpszHeaderMessage,
                     char** lpszMessage);
  std::uint32_t ReadItem(char** out, const char* pszName);
  std::uint32_t Open(const char* pszOperation);
  std::uint32_t Acknowledged();
};
