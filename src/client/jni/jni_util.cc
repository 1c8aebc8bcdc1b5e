#include "client/jni/jni_util.h"

#include <cctype>
#include <cstring>
#include <string>

#include <xercesc/util/XMLString.hpp>

#include "client/sa_log.h"
#include "common/runtime/qzmemory.h"
#include "server/support/xml_util.h"

namespace {

char* CopyBytes(const char* s, std::size_t n) {
  char* c = static_cast<char*>(VyMalloc(static_cast<ULONG>(n + 1)));
  if (c == nullptr) {
    SA_ERR("Out of memory\n");
    return nullptr;
  }
  std::memcpy(c, s, n);
  return c;
}

// A copy of a Java string's modified UTF-8, or null (absent, exception or
// no memory); the string's bytes are handed back at once.
char* StringCopy(JNIEnv* env, jstring s, bool& failed) {
  if (s == nullptr) return nullptr;
  const char* bytes = env->GetStringUTFChars(s, nullptr);
  if (bytes == nullptr || env->ExceptionCheck()) {
    failed = env->ExceptionCheck();
    return nullptr;
  }
  char* copy = CopyBytes(bytes, std::strlen(bytes));
  env->ReleaseStringUTFChars(s, bytes);
  return copy;
}

bool IsCont(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

int SAJniOutputForm(const char* szFunctionName) {
  std::string lower = szFunctionName != nullptr ? szFunctionName : "";
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower.find("taviklogin") != std::string::npos) return 1;
  if (lower.find("tavikgetworkitemcontext") != std::string::npos) return 2;
  return 0;
}

char* SAJniModifiedUtf8(const char* szBytes) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(szBytes != nullptr ? szBytes : "");
  std::string out;
  while (*p != 0) {
    const unsigned char c = *p;
    std::size_t len = 0;
    if (c < 0x80) {
      len = 1;
    } else if (c >= 0xC0 && c <= 0xDF && IsCont(p[1])) {
      // Two bytes; C0 80 is the encoded zero, other overlong forms are bad.
      if (c >= 0xC2 || (c == 0xC0 && p[1] == 0x80)) len = 2;
    } else if (c >= 0xE0 && c <= 0xEF && IsCont(p[1]) && IsCont(p[2])) {
      if (c != 0xE0 || p[1] >= 0xA0) len = 3;
    }
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      ++p;
    } else {
      out.append(reinterpret_cast<const char*>(p), len);
      p += len;
    }
  }
  char* r = static_cast<char*>(VyMalloc(static_cast<ULONG>(out.size() + 1)));
  if (r != nullptr) std::memcpy(r, out.data(), out.size());
  return r;
}

namespace {

// The text of a Java string, "?" when it cannot be read (exception cleared).
std::string JavaText(JNIEnv* env, jstring s) {
  if (s == nullptr) return "null";
  bool failed = false;
  char* copy = StringCopy(env, s, failed);
  if (env->ExceptionCheck()) env->ExceptionClear();
  std::string text = copy != nullptr ? copy : "?";
  VyFree(copy);
  return text;
}

}  // namespace

bool SAJniIsA(JNIEnv* pEnv, jobject obj, const char* szClass) {
  if (obj == nullptr) return true;
  jclass cls = pEnv->FindClass(szClass);
  if (SAJniCleared(pEnv, std::string("the lookup of ") + szClass) || cls == nullptr) return false;
  const bool is = pEnv->IsInstanceOf(obj, cls) == JNI_TRUE;
  pEnv->DeleteLocalRef(cls);
  return is;
}

std::string SAJniClassName(JNIEnv* pEnv, jobject obj, bool fIsClass) {
  if (obj == nullptr) return "null";
  jclass classClass = pEnv->FindClass("java/lang/Class");
  if (pEnv->ExceptionCheck() || classClass == nullptr) {
    pEnv->ExceptionClear();
    return "?";
  }
  const jmethodID getName = pEnv->GetMethodID(classClass, "getName", "()Ljava/lang/String;");
  pEnv->DeleteLocalRef(classClass);
  if (pEnv->ExceptionCheck() || getName == nullptr) {
    pEnv->ExceptionClear();
    return "?";
  }
  jclass own = fIsClass ? nullptr : pEnv->GetObjectClass(obj);
  jstring name = static_cast<jstring>(pEnv->CallObjectMethod(fIsClass ? obj : own, getName));
  if (own != nullptr) pEnv->DeleteLocalRef(own);
  if (pEnv->ExceptionCheck()) {
    pEnv->ExceptionClear();
    return "?";
  }
  std::string text = JavaText(pEnv, name);
  if (name != nullptr) pEnv->DeleteLocalRef(name);
  return text;
}

namespace {

// Whether a class object is one of a primitive type (int.class), on which
// no method can be looked up; true, logged, when that cannot be learned.
bool PrimitiveClass(JNIEnv* env, jclass cls) {
  jclass classClass = env->FindClass("java/lang/Class");
  if (SAJniCleared(env, "the lookup of java/lang/Class") || classClass == nullptr) return true;
  const jmethodID isPrimitive = env->GetMethodID(classClass, "isPrimitive", "()Z");
  env->DeleteLocalRef(classClass);
  if (SAJniCleared(env, "the lookup of Class.isPrimitive") || isPrimitive == nullptr) return true;
  const jboolean primitive = env->CallBooleanMethod(cls, isPrimitive);
  return SAJniCleared(env, "Class.isPrimitive") || primitive == JNI_TRUE;
}

}  // namespace

bool SAJniCleared(JNIEnv* pEnv, const std::string& what) {
  if (!pEnv->ExceptionCheck()) return false;
  jthrowable thrown = pEnv->ExceptionOccurred();
  pEnv->ExceptionClear();
  const std::string cls = SAJniClassName(pEnv, thrown);
  if (thrown != nullptr) pEnv->DeleteLocalRef(thrown);
  SA_ERR("%s threw %s\n", what.c_str(), cls.c_str());
  return true;
}

CUTFString::CUTFString(JNIEnv* pEnv, jstring jStr) : m_pEnv(pEnv), m_jStr(jStr) {
  if (jStr == nullptr) return;
  if (!SAJniIsA(pEnv, jStr, "java/lang/String")) {
    SA_ERR("a %s where a java.lang.String is wanted\n", SAJniClassName(pEnv, jStr).c_str());
    m_fFailed = true;
    m_jStr = nullptr;
    return;
  }
  m_pszStr = const_cast<char*>(pEnv->GetStringUTFChars(jStr, nullptr));
  if (SAJniCleared(pEnv, "the text of a java.lang.String")) {
    m_fFailed = true;
    if (m_pszStr != nullptr) pEnv->ReleaseStringUTFChars(jStr, m_pszStr);
    m_pszStr = nullptr;
  }
}

CUTFString::~CUTFString() {
  if (m_pszStr != nullptr) m_pEnv->ReleaseStringUTFChars(m_jStr, m_pszStr);
}

bool CJParamsVector::Pending(const std::string& what) {
  if (!SAJniCleared(m_pEnv, what)) return false;
  m_fFailed = true;
  return true;
}

CJParamsVector::CJParamsVector(JNIEnv* pEnv, jclass jclParam, jobject vector, Role role)
    : m_pEnv(pEnv), m_role(role), m_Vector(vector), m_jclParam(jclParam) {
  m_fFailed = true;
  if (vector == nullptr) {
    SA_ERR("the %s vector is null\n", Which());
    return;
  }
  if (jclParam == nullptr) {
    SA_ERR("the parameter class is null\n");
    return;
  }
  if (!SAJniIsA(pEnv, jclParam, "java/lang/Class")) {
    SA_ERR("the parameter class is a %s, not a java.lang.Class\n", SAJniClassName(pEnv, jclParam).c_str());
    return;
  }
  if (PrimitiveClass(pEnv, jclParam)) {
    SA_ERR("the parameter class %s is a primitive type\n", SAJniClassName(pEnv, jclParam, true).c_str());
    return;
  }
  m_fFailed = false;
  m_jclVector = pEnv->GetObjectClass(vector);
  if (!Lookup() || role == Role::kOutput) return;
  const jint n = pEnv->CallIntMethod(vector, m_jmSize);
  if (Pending("size of the input vector") || n <= 0) return;
  Read(n);
}

// The methods of the vector's class and of the parameter class, in this
// order; the first that is missing stops the call, naming what is needed.
bool CJParamsVector::Lookup() {
  struct Method {
    jmethodID CJParamsVector::*member;
    bool onVector;
    const char* name;
    const char* signature;
  };
  static constexpr Method kMethods[] = {
      {&CJParamsVector::m_jmSize, true, "size", "()I"},
      {&CJParamsVector::m_jmElementAt, true, "elementAt", "(I)Ljava/lang/Object;"},
      {&CJParamsVector::m_jmAddElement, true, "addElement", "(Ljava/lang/Object;)V"},
      {&CJParamsVector::m_jmGetName, false, "getName", "()Ljava/lang/String;"},
      {&CJParamsVector::m_jmGetValue, false, "getValue", "()[B"},
      {&CJParamsVector::m_jmSetName, false, "setName", "(Ljava/lang/String;)V"},
      {&CJParamsVector::m_jmSetValue, false, "setValue", "([B)V"},
      {&CJParamsVector::m_jmSetStringValue, false, "setValue", "(Ljava/lang/String;)V"},
  };
  for (const Method& m : kMethods) {
    this->*m.member = m_pEnv->GetMethodID(m.onVector ? m_jclVector : m_jclParam, m.name, m.signature);
    if (!m_pEnv->ExceptionCheck() && this->*m.member != nullptr) continue;
    m_pEnv->ExceptionClear();
    m_fFailed = true;
    if (m.onVector) {
      SA_ERR("the %s vector, a %s, has no method %s %s (a vector needs size ()I, elementAt (I)Ljava/lang/Object; "
             "and addElement (Ljava/lang/Object;)V)\n",
             Which(), SAJniClassName(m_pEnv, m_jclVector, true).c_str(), m.name, m.signature);
    } else {
      SA_ERR("the parameter class %s has no method %s %s (a parameter class needs getName ()Ljava/lang/String;, "
             "getValue ()[B, setName (Ljava/lang/String;)V, setValue ([B)V and setValue (Ljava/lang/String;)V)\n",
             SAJniClassName(m_pEnv, m_jclParam, true).c_str(), m.name, m.signature);
    }
    return false;
  }
  return true;
}

// Each element: fetched, checked for the parameter class (a null element
// is an absent parameter), its name and value bytes copied.
void CJParamsVector::Read(jint n) {
  m_pParamInfo = static_cast<tagParamInfo*>(VyMalloc(static_cast<ULONG>(sizeof(tagParamInfo) * n)));
  if (m_pParamInfo == nullptr) {
    SA_ERR("Out of memory\n");
    return;
  }
  for (jint i = 0; i < n; ++i) {
    const std::string at = " element " + std::to_string(i) + " of the input vector";
    jobject element = m_pEnv->CallObjectMethod(m_Vector, m_jmElementAt, i);
    if (Pending("elementAt of" + at)) return;
    m_lSize = i + 1;
    tagParamInfo& entry = m_pParamInfo[i];
    if (element == nullptr) continue;
    if (m_pEnv->IsInstanceOf(element, m_jclParam) != JNI_TRUE) {
      SA_ERR("%s is a %s, not a %s\n", at.c_str() + 1, SAJniClassName(m_pEnv, element).c_str(),
             SAJniClassName(m_pEnv, m_jclParam, true).c_str());
      m_pEnv->DeleteLocalRef(element);
      m_fFailed = true;
      return;
    }
    jstring name = static_cast<jstring>(m_pEnv->CallObjectMethod(element, m_jmGetName));
    if (Pending("getName of" + at)) {
      m_pEnv->DeleteLocalRef(element);
      return;
    }
    bool failed = false;
    entry.szName = StringCopy(m_pEnv, name, failed);
    if (name != nullptr) m_pEnv->DeleteLocalRef(name);
    if (Pending("the name of" + at) || failed) {
      m_fFailed = true;
      m_pEnv->DeleteLocalRef(element);
      return;
    }
    jbyteArray value = static_cast<jbyteArray>(m_pEnv->CallObjectMethod(element, m_jmGetValue));
    m_pEnv->DeleteLocalRef(element);
    if (Pending("getValue of" + at)) return;
    if (value == nullptr) continue;
    const jsize len = m_pEnv->GetArrayLength(value);
    jbyte* bytes = m_pEnv->GetByteArrayElements(value, nullptr);
    if (Pending("the value of" + at) || bytes == nullptr) {
      m_fFailed = true;
      m_pEnv->DeleteLocalRef(value);
      return;
    }
    const void* zero = std::memchr(bytes, 0, static_cast<std::size_t>(len));
    const std::size_t used = zero != nullptr ? static_cast<std::size_t>(static_cast<const jbyte*>(zero) - bytes)
                                             : static_cast<std::size_t>(len);
    entry.szValue = static_cast<char*>(VyMalloc(static_cast<ULONG>(len + 1)));
    if (entry.szValue == nullptr) {
      SA_ERR("Out of memory\n");
    } else {
      std::memcpy(entry.szValue, bytes, used);
    }
    m_pEnv->ReleaseByteArrayElements(value, bytes, JNI_ABORT);
    m_pEnv->DeleteLocalRef(value);
  }
}

CJParamsVector::~CJParamsVector() {
  CDispUtil::FreeParams(m_pParamInfo, m_lSize);
  if (m_jclVector != nullptr) m_pEnv->DeleteLocalRef(m_jclVector);
}

CJParamsVector::operator tagParamInfo**() {
  CDispUtil::FreeParams(m_pParamInfo, m_lSize);
  m_pParamInfo = nullptr;
  m_lSize = 0;
  return &m_pParamInfo;
}

jstring CJParamsVector::NewUtf8String(const char* bytes) {
  char* valid = SAJniModifiedUtf8(bytes);
  if (valid == nullptr) return nullptr;
  jstring s = m_pEnv->NewStringUTF(valid);
  VyFree(valid);
  return s;
}

long CJParamsVector::Update(long lSize, int nCase) {
  m_lSize = lSize > 0 ? lSize : 0;
  if (m_fFailed || m_jmAddElement == nullptr) return 19993;
  for (long i = 0; i < m_lSize; ++i) {
    const std::string at = " output " + std::to_string(i);
    const char* value = m_pParamInfo[i].szValue != nullptr ? m_pParamInfo[i].szValue : "";
    jobject element = m_pEnv->AllocObject(m_jclParam);
    if (Pending("the new parameter object of" + at)) return 19993;
    jstring name = m_pEnv->NewStringUTF("");
    if (Pending("the name of" + at)) {
      m_pEnv->DeleteLocalRef(element);
      return 19993;
    }
    m_pEnv->CallVoidMethod(element, m_jmSetName, name);
    m_pEnv->DeleteLocalRef(name);
    if (Pending("setName of" + at)) {
      m_pEnv->DeleteLocalRef(element);
      return 19993;
    }
    long made = 0;
    if (nCase == 1 || nCase == 2) {
      jstring s = nullptr;
      if (nCase == 1) {
        CXStr text(value);
        const XMLCh* uni = text.GetUni();
        const jsize n = uni != nullptr ? static_cast<jsize>(xercesc::XMLString::stringLen(uni)) : 0;
        static const jchar kEmpty = 0;
        s = m_pEnv->NewString(uni != nullptr ? reinterpret_cast<const jchar*>(uni) : &kEmpty, n);
      } else {
        s = NewUtf8String(value);
      }
      if (s == nullptr && !m_pEnv->ExceptionCheck()) made = 19033;
      if (!Pending("the text of" + at) && made == 0) m_pEnv->CallVoidMethod(element, m_jmSetStringValue, s);
      if (s != nullptr) m_pEnv->DeleteLocalRef(s);
    } else {
      const jsize n = static_cast<jsize>(std::strlen(value));
      jbyteArray a = m_pEnv->NewByteArray(n);
      if (!Pending("the bytes of" + at)) {
        m_pEnv->SetByteArrayRegion(a, 0, n, reinterpret_cast<const jbyte*>(value));
        if (!Pending("the bytes of" + at)) m_pEnv->CallVoidMethod(element, m_jmSetValue, a);
      }
      if (a != nullptr) m_pEnv->DeleteLocalRef(a);
    }
    if (made != 0 || Pending("setValue of" + at)) {
      m_pEnv->DeleteLocalRef(element);
      return made != 0 ? made : 19993;
    }
    m_pEnv->CallVoidMethod(m_Vector, m_jmAddElement, element);
    m_pEnv->DeleteLocalRef(element);
    if (Pending("addElement of the output vector")) return 19993;
  }
  return 0;
}

// Holders.

namespace {

// A method id, or null with the exception cleared.
jmethodID Method(JNIEnv* env, jobject jo, const char* name, const char* sig, bool& failed) {
  if (failed || jo == nullptr) {
    failed = true;
    return nullptr;
  }
  jclass cls = env->GetObjectClass(jo);
  jmethodID m = env->GetMethodID(cls, name, sig);
  env->DeleteLocalRef(cls);
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    failed = true;
    return nullptr;
  }
  return m;
}

bool Cleared(JNIEnv* env, bool& failed) {
  if (!env->ExceptionCheck()) return false;
  env->ExceptionClear();
  failed = true;
  return true;
}

// The text of a Java string returned by a method, as a VyMalloc copy.
char* CallString(JNIEnv* env, jobject jo, jmethodID m, bool& failed) {
  if (failed) return nullptr;
  jstring s = static_cast<jstring>(env->CallObjectMethod(jo, m));
  if (Cleared(env, failed)) return nullptr;
  char* copy = StringCopy(env, s, failed);
  if (s != nullptr) env->DeleteLocalRef(s);
  Cleared(env, failed);
  return copy;
}

void CallSetString(JNIEnv* env, jobject jo, jmethodID m, const char* text, bool& failed) {
  if (failed) return;
  char* valid = SAJniModifiedUtf8(text);
  jstring s = valid != nullptr ? env->NewStringUTF(valid) : nullptr;
  VyFree(valid);
  if (Cleared(env, failed) || s == nullptr) {
    failed = true;
    return;
  }
  env->CallVoidMethod(jo, m, s);
  env->DeleteLocalRef(s);
  Cleared(env, failed);
}

}  // namespace

CJStringBuffer::CJStringBuffer(JNIEnv* pEnv, jobject jo) : CJHolder(pEnv, jo) {
  m_jmToString = Method(pEnv, jo, "toString", "()Ljava/lang/String;", m_fFailed);
  m_jmLength = Method(pEnv, jo, "length", "()I", m_fFailed);
  m_jmDelete = Method(pEnv, jo, "delete", "(II)Ljava/lang/StringBuffer;", m_fFailed);
  m_jmAppend = Method(pEnv, jo, "append", "(Ljava/lang/String;)Ljava/lang/StringBuffer;", m_fFailed);
  m_value = CallString(pEnv, jo, m_jmToString, m_fFailed);
}

void CJStringBuffer::Update() {
  if (m_fFailed) return;
  const jint n = m_pEnv->CallIntMethod(m_jo, m_jmLength);
  if (Cleared(m_pEnv, m_fFailed)) return;
  jobject r = m_pEnv->CallObjectMethod(m_jo, m_jmDelete, 0, n);
  if (r != nullptr) m_pEnv->DeleteLocalRef(r);
  if (Cleared(m_pEnv, m_fFailed)) return;
  char* valid = SAJniModifiedUtf8(m_value);
  jstring s = valid != nullptr ? m_pEnv->NewStringUTF(valid) : nullptr;
  VyFree(valid);
  if (Cleared(m_pEnv, m_fFailed) || s == nullptr) return;
  r = m_pEnv->CallObjectMethod(m_jo, m_jmAppend, s);
  if (r != nullptr) m_pEnv->DeleteLocalRef(r);
  m_pEnv->DeleteLocalRef(s);
  Cleared(m_pEnv, m_fFailed);
}

CQZQueryHandle::CQZQueryHandle(JNIEnv* pEnv, jobject jo) : CJHolder(pEnv, jo) {
  m_jmGet = Method(pEnv, jo, "getQueryHandle", "()Ljava/lang/String;", m_fFailed);
  m_jmSet = Method(pEnv, jo, "setQueryHandle", "(Ljava/lang/String;)V", m_fFailed);
  m_value = CallString(pEnv, jo, m_jmGet, m_fFailed);
}
void CQZQueryHandle::Update() { CallSetString(m_pEnv, m_jo, m_jmSet, m_value, m_fFailed); }

CQZUser::CQZUser(JNIEnv* pEnv, jobject jo) : CJHolder(pEnv, jo) {
  m_jmSet = Method(pEnv, jo, "setUserID", "(Ljava/lang/String;)V", m_fFailed);
}
void CQZUser::Update() { CallSetString(m_pEnv, m_jo, m_jmSet, m_value, m_fFailed); }

template <class V, class J>
CQZNumber<V, J>::CQZNumber(JNIEnv* pEnv, jobject jo) : CJHolder<V>(pEnv, jo) {
  constexpr bool kInt = std::is_same_v<J, jint>;
  m_jmGet = Method(pEnv, jo, "getValue", kInt ? "()I" : "()J", this->m_fFailed);
  m_jmSet = Method(pEnv, jo, "setValue", kInt ? "(I)V" : "(J)V", this->m_fFailed);
  if (this->m_fFailed) return;
  if constexpr (kInt) {
    this->m_value = pEnv->CallIntMethod(jo, m_jmGet);
  } else {
    this->m_value = static_cast<double>(pEnv->CallLongMethod(jo, m_jmGet));
  }
  Cleared(pEnv, this->m_fFailed);
}

template <class V, class J>
void CQZNumber<V, J>::Update() {
  if (this->m_fFailed) return;
  this->m_pEnv->CallVoidMethod(this->m_jo, m_jmSet, static_cast<J>(this->m_value));
  Cleared(this->m_pEnv, this->m_fFailed);
}

template class CQZNumber<long, jint>;
template class CQZNumber<double, jlong>;
