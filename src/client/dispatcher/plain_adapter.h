// The plain adapter of an API function: one facade operation whose
// parameters, in order, are its positional inputs and then the addresses of
// its outputs. The operation's own signature says how each input is read
// (const char* text in place, long number, bool boolean, double date, int
// or char character) and how each output is made (char** text taken over,
// long* number, bool* boolean, double* date, int* character). A char**
// among the inputs (an input follows it) is a query handle: it gets a copy
// of its input value and is returned as an output. The facade is a template
// parameter, so the same adapter runs against the session facade CQZSession
// or a recording fake. A row of the function table (api_table.def) whose
// policy is Plain or Keep gets this adapter generated with the row's
// minimum and policy (SARowAdapter, adapters.h); the row's kinds must equal
// the operation's, checked at build time.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "client/dispatcher/disp_param.h"
#include "common/runtime/qzmemory.h"

template <class T>
inline constexpr bool kSAIsInput =
    std::is_same_v<T, const char*> || std::is_same_v<T, long> || std::is_same_v<T, bool> ||
    std::is_same_v<T, double> || std::is_same_v<T, int> || std::is_same_v<T, char>;
template <class T>
inline constexpr bool kSAIsOutput = std::is_same_v<T, char**> || std::is_same_v<T, long*> ||
                                    std::is_same_v<T, bool*> || std::is_same_v<T, double*> ||
                                    std::is_same_v<T, int*>;

// What an argument holds while the operation runs: an input's value, or the
// variable an output's address points at.
template <class T>
using SAArgStore = std::conditional_t<kSAIsOutput<T>, std::remove_pointer_t<T>, T>;

// The kind letter of an argument, as the function table writes it: t text,
// n number, b boolean, d date, i character as int, c character as char.
template <class T>
inline constexpr char kSAKind = std::is_same_v<std::remove_pointer_t<T>, char*> || std::is_same_v<T, const char*> ? 't'
                                : std::is_same_v<std::remove_pointer_t<T>, long>                             ? 'n'
                                : std::is_same_v<std::remove_pointer_t<T>, bool>                             ? 'b'
                                : std::is_same_v<std::remove_pointer_t<T>, double>                           ? 'd'
                                : std::is_same_v<std::remove_pointer_t<T>, int>                              ? 'i'
                                : std::is_same_v<T, char>                                                    ? 'c'
                                                                                                             : '?';

// Argument i of A... is a query handle: a char** among the inputs (some
// input follows it). The adapter hands it a copy of its input value and
// returns what the operation left there as an output.
template <class... A>
constexpr bool SAIsHandle(std::size_t i) {
  constexpr bool in[] = {kSAIsInput<A>..., false};
  constexpr bool text[] = {std::is_same_v<A, char**>..., false};
  if (i >= sizeof...(A) || !text[i]) return false;
  for (std::size_t j = i + 1; j < sizeof...(A); ++j)
    if (in[j]) return true;
  return false;
}

// Argument i is read from an input: an input or a query handle.
template <class... A>
constexpr bool SAReadsInput(std::size_t i) {
  constexpr bool in[] = {kSAIsInput<A>..., false};
  return i < sizeof...(A) && (in[i] || SAIsHandle<A...>(i));
}

// The kinds of an operation's inputs (Output false; a query handle is h) or
// outputs (a query handle is t), in order, zero-terminated.
template <bool Output, class... A>
constexpr std::array<char, sizeof...(A) + 1> SAKindsOf() {
  constexpr char kind[] = {kSAKind<A>..., '\0'};
  constexpr bool out[] = {kSAIsOutput<A>..., false};
  std::array<char, sizeof...(A) + 1> kinds{};
  std::size_t n = 0;
  for (std::size_t i = 0; i < sizeof...(A); ++i) {
    if (Output ? out[i] : SAReadsInput<A...>(i)) kinds[n++] = !Output && SAIsHandle<A...>(i) ? 'h' : kind[i];
  }
  return kinds;
}

// The kinds of a facade operation's signature.
template <class M>
struct SASignature;
template <class Facade, class... A>
struct SASignature<long (Facade::*)(A...)> {
  static constexpr std::array<char, sizeof...(A) + 1> kInKinds = SAKindsOf<false, A...>();
  static constexpr std::array<char, sizeof...(A) + 1> kOutKinds = SAKindsOf<true, A...>();
  static constexpr std::string_view kIn{kInKinds.data()};
  static constexpr std::string_view kOut{kOutKinds.data()};
};

template <class... A>
constexpr long SAInputCountOf() {
  long n = 0;
  for (std::size_t i = 0; i < sizeof...(A); ++i) n += SAReadsInput<A...>(i) ? 1 : 0;
  return n;
}
// Inputs read (query handles among them) and outputs made (query handles
// among them).
template <class... A>
inline constexpr long kSAInputCount = SAInputCountOf<A...>();
template <class... A>
inline constexpr long kSAOutputCount = (0L + ... + (kSAIsOutput<A> ? 1L : 0L));

namespace sa_plain {

// The position among the inputs (or outputs) of argument I.
template <std::size_t I, bool Output, class... A>
constexpr long PositionOf() {
  constexpr bool out[] = {kSAIsOutput<A>..., false};
  long n = 0;
  for (std::size_t i = 0; i < I; ++i) n += (Output ? out[i] : SAReadsInput<A...>(i)) ? 1 : 0;
  return n;
}

template <class T>
long Read(const tagParamInfo& p, T& v) {
  if constexpr (std::is_same_v<T, const char*>) {
    v = p.szValue;
  } else if constexpr (std::is_same_v<T, long>) {
    return CDispUtil::GetData(p, v);
  } else if constexpr (std::is_same_v<T, bool>) {
    return CDispUtil::GetDataBool(p, v);
  } else if constexpr (std::is_same_v<T, double>) {
    return CDispUtil::GetData(p, v);
  } else {
    CDispUtil::GetData(p, v);
  }
  return 0;
}

template <class T>
void Write(CDispOutputs& out, long i, T& v) {
  if constexpr (std::is_same_v<T, char*>) {
    out.Text(i, v);
    v = nullptr;
  } else if constexpr (std::is_same_v<T, long>) {
    out.Number(i, v);
  } else if constexpr (std::is_same_v<T, bool>) {
    out.Bool(i, v);
  } else if constexpr (std::is_same_v<T, double>) {
    out.Date(i, v);
  } else {
    out.Char(i, v);
  }
}

}  // namespace sa_plain

// lMin: the fewest inputs accepted (at least the operation's input count);
// fKeep: with no outputs, a success leaves the caller's output count and
// array as they were.
template <class Facade, class... A, std::size_t... I>
long SAPlainAdapterImpl(long (Facade::*op)(A...), long lMin, bool fKeep, long lInParamCount,
                        tagParamInfo* pParams, long* plOutParamCount, tagParamInfo** ppOutParams,
                        std::index_sequence<I...>) {
  static_assert(((kSAIsInput<A> || kSAIsOutput<A>) && ...), "an argument type the plain adapter cannot carry");
  try {
    Facade facade;
    if (lMin < kSAInputCount<A...>) lMin = kSAInputCount<A...>;
    if (lInParamCount < lMin || (lMin > 0 && pParams == nullptr)) return 19000;
    std::tuple<SAArgStore<A>...> args{};
    // Texts not handed on (a query handle's copy, the texts of a failed or
    // throwing operation) are freed on every way out.
    auto freeTexts = [&] {
      (
          [&] {
            if constexpr (std::is_same_v<A, char**>) {
              VyFree(std::get<I>(args));
              std::get<I>(args) = nullptr;
            }
          }(),
          ...);
    };
    struct TextGuard {
      decltype(freeTexts)& free;
      ~TextGuard() { free(); }
    } guard{freeTexts};
    long code = 0;
    // Inputs by position; the first empty number, boolean or date ends the call.
    (void)((code == 0 && [&] {
              if constexpr (kSAIsInput<A>) {
                code = sa_plain::Read(pParams[sa_plain::PositionOf<I, false, A...>()], std::get<I>(args));
              } else if constexpr (SAIsHandle<A...>(I)) {
                // The one input copied (an empty value is absent): the
                // operation may replace it.
                CDispUtil::GetData(pParams[sa_plain::PositionOf<I, false, A...>()], std::get<I>(args), true);
              }
              return true;
            }()) && ...);
    if (code != 0) return code;
    auto pass = [](auto& stored) -> auto {
      using S = std::remove_reference_t<decltype(stored)>;
      return static_cast<S*>(&stored);
    };
    long result = (facade.*op)([&]() -> A {
      if constexpr (kSAIsOutput<A>) {
        return pass(std::get<I>(args));
      } else {
        return std::get<I>(args);
      }
    }()...);
    if (result != 0) return result;
    if constexpr (kSAOutputCount<A...> == 0) {
      return fKeep ? 0 : SAHandNone(0, plOutParamCount, ppOutParams);
    } else {
      CDispOutputs out(kSAOutputCount<A...>);
      (
          [&] {
            if constexpr (kSAIsOutput<A>) {
              sa_plain::Write(out, sa_plain::PositionOf<I, true, A...>(), std::get<I>(args));
            }
          }(),
          ...);
      return out.Hand(plOutParamCount, ppOutParams);
    }
  } catch (...) {
    return 19993;
  }
}

template <class Facade, class... A>
long SAPlainAdapter(long (Facade::*op)(A...), long lInParamCount, tagParamInfo* pParams, long* plOutParamCount,
                    tagParamInfo** ppOutParams) {
  return SAPlainAdapterImpl<Facade>(op, 0, false, lInParamCount, pParams, plOutParamCount, ppOutParams,
                                    std::index_sequence_for<A...>{});
}

// The same with the minimum and the output policy of a table row.
template <class Facade, class... A>
long SAPlainAdapter(long (Facade::*op)(A...), long lMin, bool fKeep, long lInParamCount, tagParamInfo* pParams,
                    long* plOutParamCount, tagParamInfo** ppOutParams) {
  return SAPlainAdapterImpl<Facade>(op, lMin, fKeep, lInParamCount, pParams, plOutParamCount, ppOutParams,
                                    std::index_sequence_for<A...>{});
}
