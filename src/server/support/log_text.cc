#include "server/support/log_text.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

void AppendEscaped(std::string* out, const char* text, std::size_t len) {
  for (std::size_t i = 0; i < len; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != 0x7f) {
      out->push_back(static_cast<char>(c));
    } else if (c == '\n') {
      out->append("\\n");
    } else if (c == '\r') {
      out->append("\\r");
    } else if (c == '\t') {
      out->append("\\t");
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out->append(hex);
    }
  }
}

// One conversion formatted by printf with its '*' values; its bytes (a %c
// of 0 is one byte).
template <typename T>
std::string Piece(const std::string& spec, const int* stars, int count, T value) {
  auto run = [&](char* buf, std::size_t size) {
    switch (count) {
      case 0: return std::snprintf(buf, size, spec.c_str(), value);
      case 1: return std::snprintf(buf, size, spec.c_str(), stars[0], value);
      default: return std::snprintf(buf, size, spec.c_str(), stars[0], stars[1], value);
    }
  };
  char small[256];
  const int n = run(small, sizeof small);
  if (n < 0) return std::string();
  if (static_cast<std::size_t>(n) < sizeof small) return std::string(small, static_cast<std::size_t>(n));
  std::vector<char> big(static_cast<std::size_t>(n) + 1);
  run(big.data(), big.size());
  return std::string(big.data(), static_cast<std::size_t>(n));
}

enum class ELength { kNone, kChar, kShort, kLong, kLongLong, kMax, kSize, kPtrDiff, kLongDouble };

// The length modifiers of a conversion, the two-letter ones first.
struct LengthMark {
  const char* text;
  ELength length;
};
constexpr LengthMark kLengthMarks[] = {
    {"hh", ELength::kChar}, {"ll", ELength::kLongLong}, {"h", ELength::kShort},
    {"l", ELength::kLong},  {"q", ELength::kLongLong},  {"j", ELength::kMax},
    {"z", ELength::kSize},  {"t", ELength::kPtrDiff},   {"L", ELength::kLongDouble},
};

}  // namespace

std::string QZEscapeLogText(const char* text, std::size_t len) {
  std::string out;
  if (text != nullptr) AppendEscaped(&out, text, len);
  return out;
}

std::string QZFormatLogText(const char* fmt, va_list ap, std::size_t limit) {
  if (fmt == nullptr) return std::string();
  const int savedErrno = errno;
  va_list args;
  va_copy(args, ap);
  std::string out;
  const char* p = fmt;
  // Once past the limit the rest would only be cut.
  while (*p != '\0' && out.size() <= limit) {
    if (*p != '%') {
      const char* next = std::strchr(p, '%');
      const std::size_t n = next != nullptr ? static_cast<std::size_t>(next - p) : std::strlen(p);
      out.append(p, n);
      p += n;
      continue;
    }
    const char* start = p++;
    if (*p == '%') {
      out.push_back('%');
      ++p;
      continue;
    }
    int stars[2] = {0, 0};
    int starCount = 0;
    while (*p != '\0' && std::strchr("-+ #0'", *p) != nullptr) ++p;
    if (*p == '*') {
      stars[starCount++] = va_arg(args, int);
      ++p;
    } else {
      while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
    }
    if (*p == '.') {
      ++p;
      if (*p == '*') {
        stars[starCount++] = va_arg(args, int);
        ++p;
      } else {
        while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
      }
    }
    ELength length = ELength::kNone;
    for (const LengthMark& m : kLengthMarks) {
      const std::size_t n = std::strlen(m.text);
      if (std::strncmp(p, m.text, n) == 0) {
        length = m.length;
        p += n;
        break;
      }
    }
    const char conversion = *p;
    if (conversion == '\0') {
      // A format that ends inside a conversion: its text as it stands.
      out.append(start);
      break;
    }
    ++p;
    const std::string spec(start, static_cast<std::size_t>(p - start));
    switch (conversion) {
      case 'd':
      case 'i':
        switch (length) {
          case ELength::kLong: out += Piece(spec, stars, starCount, va_arg(args, long)); break;
          case ELength::kLongLong: out += Piece(spec, stars, starCount, va_arg(args, long long)); break;
          case ELength::kMax: out += Piece(spec, stars, starCount, va_arg(args, std::intmax_t)); break;
          case ELength::kSize: out += Piece(spec, stars, starCount, va_arg(args, std::ptrdiff_t)); break;
          case ELength::kPtrDiff: out += Piece(spec, stars, starCount, va_arg(args, std::ptrdiff_t)); break;
          default: out += Piece(spec, stars, starCount, va_arg(args, int)); break;
        }
        break;
      case 'u':
      case 'o':
      case 'x':
      case 'X':
        switch (length) {
          case ELength::kLong: out += Piece(spec, stars, starCount, va_arg(args, unsigned long)); break;
          case ELength::kLongLong: out += Piece(spec, stars, starCount, va_arg(args, unsigned long long)); break;
          case ELength::kMax: out += Piece(spec, stars, starCount, va_arg(args, std::uintmax_t)); break;
          case ELength::kSize: out += Piece(spec, stars, starCount, va_arg(args, std::size_t)); break;
          case ELength::kPtrDiff: out += Piece(spec, stars, starCount, va_arg(args, std::ptrdiff_t)); break;
          default: out += Piece(spec, stars, starCount, va_arg(args, unsigned int)); break;
        }
        break;
      case 'c': {
        const std::string c = Piece(spec, stars, starCount, va_arg(args, int));
        AppendEscaped(&out, c.data(), c.size());
        break;
      }
      case 's': {
        if (length == ELength::kLong) {
          out += Piece(spec, stars, starCount, va_arg(args, const wchar_t*));
          break;
        }
        const char* value = va_arg(args, const char*);
        const std::string text = Piece(spec, stars, starCount, value != nullptr ? value : "(null)");
        // The line end of a line passed whole as the message's last text.
        const bool keepEnd = *p == '\0' && !text.empty() && text.back() == '\n';
        AppendEscaped(&out, text.data(), text.size() - (keepEnd ? 1 : 0));
        if (keepEnd) out.push_back('\n');
        break;
      }
      case 'p': out += Piece(spec, stars, starCount, va_arg(args, void*)); break;
      case 'f':
      case 'F':
      case 'e':
      case 'E':
      case 'g':
      case 'G':
      case 'a':
      case 'A':
        if (length == ELength::kLongDouble) {
          out += Piece(spec, stars, starCount, va_arg(args, long double));
        } else {
          out += Piece(spec, stars, starCount, va_arg(args, double));
        }
        break;
      case 'n': (void)va_arg(args, void*); break;
      case 'm': out += std::strerror(savedErrno); break;
      default: out += spec; break;
    }
  }
  va_end(args);
  if (out.size() > limit) {
    out.resize(limit);
    const std::size_t fmtLen = std::strlen(fmt);
    if (!out.empty() && fmtLen > 0 && fmt[fmtLen - 1] == '\n') out.back() = '\n';
  }
  return out;
}
