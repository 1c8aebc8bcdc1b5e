// The Java side of the client API: wrappers over Java strings, vectors of
// parameter objects and single-value holders, used by the native entry
// Java_com_vy_qj_web_beans_Dispatcher_dispatch. Every object from the host
// is checked for null and for its class before a method of it is called;
// a wrong one, a missing method and a Java exception each stop the wrapper
// with a line in the library log naming the object, and Failed() reports
// it (the exception cleared). Local references are deleted as soon as each
// element has been read or written, so a vector of any length never
// exhausts them.
#pragma once

#include <jni.h>

#include <string>
#include <type_traits>

#include "client/dispatcher/disp_param.h"
#include "common/runtime/qzmemory.h"

// 0 byte array value, 1 string from the local code page, 2 string from
// modified UTF-8: chosen by the API name (any case).
int SAJniOutputForm(const char* szFunctionName);

// The bytes as valid modified UTF-8: each byte that cannot start or continue
// a valid sequence becomes U+FFFD. A new VyMalloc text, or null without memory.
char* SAJniModifiedUtf8(const char* szBytes);

// Whether obj is null or an instance of the named class ("java/lang/String");
// false, logged, when the class cannot be found.
bool SAJniIsA(JNIEnv* pEnv, jobject obj, const char* szClass);
// The Java name of obj's class ("java.lang.String", "[B"), of the class
// itself when fIsClass; "null" for null, "?" when it cannot be learned.
std::string SAJniClassName(JNIEnv* pEnv, jobject obj, bool fIsClass = false);
// A pending Java exception cleared and logged ("<what> threw <class>");
// false when none was pending.
bool SAJniCleared(JNIEnv* pEnv, const std::string& what);

class CUTFString {
 public:
  CUTFString() = default;
  CUTFString(JNIEnv* pEnv, jstring jStr);
  virtual ~CUTFString();
  CUTFString(const CUTFString&) = delete;
  CUTFString& operator=(const CUTFString&) = delete;
  operator char*() const { return m_pszStr; }
  bool Failed() const { return m_fFailed; }

 private:
  JNIEnv* m_pEnv = nullptr;
  jstring m_jStr = nullptr;
  char* m_pszStr = nullptr;
  bool m_fFailed = false;
};

class CJParamsVector {
 public:
  // An input vector is read element by element; an output vector only
  // takes outputs: what the host placed in it beforehand is never read.
  enum class Role { kInput, kOutput };
  CJParamsVector(JNIEnv* pEnv, jclass jclParam, jobject vector, Role role = Role::kInput);
  virtual ~CJParamsVector();
  CJParamsVector(const CJParamsVector&) = delete;
  CJParamsVector& operator=(const CJParamsVector&) = delete;

  long size() const { return m_lSize; }
  operator tagParamInfo*() const { return m_pParamInfo; }
  // The slot an adapter stores its output array in: the entries read
  // before are freed first, so nothing read is lost when it does.
  operator tagParamInfo**();
  // Takes the adapter's lSize outputs and appends one parameter object per
  // output to the vector in the given form. 0, or 19993 when a Java call
  // raised an exception (cleared; the elements added so far stay), 19033
  // when an output text cannot be made (nothing more is added).
  long Update(long lSize, int nCase);
  // An object of a wrong class, a missing method or a Java exception
  // stopped the reading (logged; the exception cleared).
  bool Failed() const { return m_fFailed; }

 private:
  // A pending exception cleared and logged as thrown by what; sets Failed.
  bool Pending(const std::string& what);
  bool Lookup();
  void Read(jint n);
  const char* Which() const { return m_role == Role::kInput ? "input" : "output"; }
  jstring NewUtf8String(const char* bytes);

  JNIEnv* m_pEnv;
  Role m_role;
  tagParamInfo* m_pParamInfo = nullptr;
  jobject m_Vector;
  long m_lSize = 0;
  bool m_fFailed = false;
  jclass m_jclVector = nullptr;
  jmethodID m_jmSize = nullptr, m_jmElementAt = nullptr, m_jmAddElement = nullptr;
  jclass m_jclParam;
  jmethodID m_jmSetName = nullptr, m_jmGetName = nullptr, m_jmSetValue = nullptr, m_jmGetValue = nullptr,
            m_jmSetStringValue = nullptr;
};

// Holders of single Java values: each reads the value in its constructor and
// writes it back with Update; Failed() after a Java exception (cleared).
// CJHolder is what they share: the environment, the object, the value the
// adapter reads and writes (a text is a VyMalloc copy, freed with the
// holder) and the failure flag.
template <class V>
class CJHolder {
 public:
  CJHolder(const CJHolder&) = delete;
  CJHolder& operator=(const CJHolder&) = delete;
  operator V*() { return &m_value; }
  bool Failed() const { return m_fFailed; }

 protected:
  CJHolder(JNIEnv* pEnv, jobject jo) : m_pEnv(pEnv), m_jo(jo) {}
  ~CJHolder() {
    if constexpr (std::is_same_v<V, char*>) VyFree(m_value);
  }

  JNIEnv* m_pEnv;
  jobject m_jo;
  V m_value{};
  bool m_fFailed = false;
};

class CJStringBuffer : public CJHolder<char*> {
 public:
  CJStringBuffer(JNIEnv* pEnv, jobject jo);
  virtual ~CJStringBuffer() = default;
  void Update();

 private:
  jmethodID m_jmToString = nullptr, m_jmLength = nullptr, m_jmDelete = nullptr, m_jmAppend = nullptr;
};

class CQZQueryHandle : public CJHolder<char*> {
 public:
  CQZQueryHandle(JNIEnv* pEnv, jobject jo);
  void Update();

 private:
  jmethodID m_jmGet = nullptr, m_jmSet = nullptr;
};

class CQZUser : public CJHolder<char*> {
 public:
  CQZUser(JNIEnv* pEnv, jobject jo);
  void Update();

 private:
  jmethodID m_jmSet = nullptr;
};

// A Java number holder: CQZInteger a Java int (32-bit range) read as a
// long, CQZLong a Java long read as a double.
template <class V, class J>
class CQZNumber : public CJHolder<V> {
 public:
  CQZNumber(JNIEnv* pEnv, jobject jo);
  void Update();

 private:
  jmethodID m_jmGet = nullptr, m_jmSet = nullptr;
};
using CQZInteger = CQZNumber<long, jint>;
using CQZLong = CQZNumber<double, jlong>;
extern template class CQZNumber<long, jint>;
extern template class CQZNumber<double, jlong>;

class CJBool {
 public:
  explicit CJBool(jboolean b) : m_b(b != 0) {}
  virtual ~CJBool() = default;
  operator bool*() { return &m_b; }

 private:
  bool m_b;
};
