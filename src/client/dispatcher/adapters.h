// The adapters of the function table. Every row of api_table.def becomes a
// type SARow_<Name> holding its descriptor columns; the adapter of a row is
//   - for a Special or Refuse row, DF_<Op>, which its family writes beside
//     the table (QZ_SA_ADAPTER below, or by hand); the row declares it;
//   - for a Plain or Keep row whose operation CQZSession has, the plain
//     adapter generated from the row (SARowAdapter);
//   - else the build stops: every row has an adapter.
#pragma once

#include <cstddef>
#include <string_view>
#include <type_traits>

#include "client/dispatcher/dispatcher.h"
#include "client/dispatcher/plain_adapter.h"
#include "client/session.h"

enum class SAPolicy { kPlain, kKeep, kRefuse, kSpecial };

// The row forms of a facade whose names carry overloads.
template <class F>
struct SARowForms {};
template <>
struct SARowForms<CQZSession> : CQZSessionRowForms {};

// The adapter a Special or Refuse row's family writes, DF_<Op>: declared
// by the row, its address the row's kOwn.
#define QZ_SA_OWN_Plain(Op)
#define QZ_SA_OWN_Keep(Op)
#define QZ_SA_OWN_Special(Op) long DF_##Op(long, tagParamInfo*, long*, tagParamInfo**);
#define QZ_SA_OWN_Refuse(Op) QZ_SA_OWN_Special(Op)
#define QZ_SA_OWN_MEMBER_Plain(Op)
#define QZ_SA_OWN_MEMBER_Keep(Op)
#define QZ_SA_OWN_MEMBER_Special(Op) static constexpr DispatchFunction kOwn = &DF_##Op;
#define QZ_SA_OWN_MEMBER_Refuse(Op) QZ_SA_OWN_MEMBER_Special(Op)

// Each row as a type: its columns, its own adapter kOwn where it has one,
// and Operation<F>(), the member pointer of the operation it names in
// facade F, or null while F has none.
#define QZ_API(Name, Op, Min, In, Fn, Out, Policy)                                            \
  QZ_SA_OWN_##Policy(Op)                                                                      \
  struct SARow_##Name {                                                                       \
    static constexpr std::string_view kName = #Name, kOp = #Op, kFn = #Fn, kIn = In, kOut = Out; \
    static constexpr long kMin = Min;                                                         \
    static constexpr SAPolicy kPolicy = SAPolicy::k##Policy;                                  \
    QZ_SA_OWN_MEMBER_##Policy(Op)                                                             \
    template <class F>                                                                        \
    static constexpr auto Operation() {                                                       \
      if constexpr (requires { &F::Fn; }) {                                                   \
        return &F::Fn;                                                                        \
      } else if constexpr (requires { SARowForms<F>::Fn; }) {                                 \
        return SARowForms<F>::Fn;                                                             \
      } else {                                                                                \
        return nullptr;                                                                       \
      }                                                                                       \
    }                                                                                         \
  };
#include "client/dispatcher/api_table.def"

// The descriptor columns of every row, in table order.
struct SADescriptor {
  std::string_view name, op;
  long min;
  std::string_view in, fn, out;
  SAPolicy policy;
};
inline constexpr SADescriptor kSADescriptors[] = {
#define QZ_API(Name, Op, Min, In, Fn, Out, Policy) {#Name, #Op, Min, In, #Fn, Out, SAPolicy::k##Policy},
#include "client/dispatcher/api_table.def"
};

// A family's DF_<Op> as the instance of its adapter template for the
// library's facade (or transport): QZ_SA_ADAPTER(Op, SAWebLogin<CQZSession>).
#define QZ_SA_ADAPTER(Op, ...)                                                                                 \
  long DF_##Op(long lInParamCount, tagParamInfo* pParams, long* plOutParamCount, tagParamInfo** ppOutParams) { \
    return __VA_ARGS__(lInParamCount, pParams, plOutParamCount, ppOutParams);                                 \
  }

// True when the row's adapter is generated from it for facade F.
template <class F, class Row>
constexpr bool SAIsGenerated() {
  if constexpr (Row::kPolicy == SAPolicy::kPlain || Row::kPolicy == SAPolicy::kKeep) {
    return !std::is_same_v<decltype(Row::template Operation<F>()), std::nullptr_t>;
  } else {
    return false;
  }
}

// The plain adapter of an operation with a row's minimum and policy. Its
// template arguments are the row's values, so two names of one adapter get
// one and the same function.
template <class F, auto Op, long Min, bool Keep>
long SAGeneratedAdapter(long lInParamCount, tagParamInfo* pParams, long* plOutParamCount,
                        tagParamInfo** ppOutParams) {
  return SAPlainAdapter<F>(Op, Min, Keep, lInParamCount, pParams, plOutParamCount, ppOutParams);
}

// The generated adapter of a row for facade F, its kinds checked against the
// operation's signature.
template <class F, class Row>
constexpr DispatchFunction SARowAdapter() {
  constexpr auto op = Row::template Operation<F>();
  using Sig = SASignature<std::remove_const_t<decltype(op)>>;
  static_assert(Sig::kIn == Row::kIn, "the row's input kinds differ from its operation's parameters");
  static_assert(Sig::kOut == Row::kOut, "the row's output kinds differ from its operation's parameters");
  static_assert(Row::kMin >= static_cast<long>(Row::kIn.size()), "a row's minimum is below its inputs");
  static_assert(Row::kPolicy != SAPolicy::kKeep || Row::kOut.empty(), "a Keep row has no outputs");
  return &SAGeneratedAdapter<F, op, Row::kMin, Row::kPolicy == SAPolicy::kKeep>;
}

// The adapter generated from a row for facade F, or null where the row has
// none (not Plain or Keep, or F lacks its operation): the table of a test
// facade.
template <class F, class Row>
constexpr DispatchFunction SAGeneratedOrNull() {
  if constexpr (SAIsGenerated<F, Row>()) {
    return SARowAdapter<F, Row>();
  } else {
    return nullptr;
  }
}

template <class Row>
inline constexpr bool kSANoAdapter = false;

// The adapter of a row in the function table.
template <class Row>
constexpr DispatchFunction SATableAdapter() {
  if constexpr (requires { Row::kOwn; }) {
    return Row::kOwn;
  } else if constexpr (SAIsGenerated<CQZSession, Row>()) {
    return SARowAdapter<CQZSession, Row>();
  } else {
    static_assert(kSANoAdapter<Row>, "a row without an adapter: write its DF_<Op> or give the facade its operation");
    return nullptr;
  }
}
