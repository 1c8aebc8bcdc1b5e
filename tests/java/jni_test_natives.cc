// Test natives for the Java driver: they read and write vectors through the
// library's own wrappers, so the driver sees what an adapter would get and
// what the host gets back in each output form.
#include <jni.h>

#include <cstring>

#include "client/jni/jni_util.h"
#include "common/runtime/qzmemory.h"

namespace {

char* Copy(const char* s) {
  const std::size_t n = std::strlen(s);
  char* c = static_cast<char*>(VyMalloc(static_cast<ULONG>(n + 1)));
  if (c != nullptr) std::memcpy(c, s, n);
  return c;
}

}  // namespace

extern "C" JNIEXPORT jint JNICALL Java_com_vy_qj_web_beans_TestNatives_echo(JNIEnv* env, jclass, jclass param,
                                                                            jobject in, jobject out) {
  CJParamsVector input(env, param, in);
  if (input.Failed()) return 19993;
  CJParamsVector output(env, param, out, CJParamsVector::Role::kOutput);
  const long n = input.size() * 2;
  if (n == 0) return 0;
  tagParamInfo* outs = static_cast<tagParamInfo*>(VyMalloc(static_cast<ULONG>(sizeof(tagParamInfo) * n)));
  const tagParamInfo* read = input;
  for (long i = 0; i < input.size(); ++i) {
    outs[2 * i].szValue = Copy(read[i].szName != nullptr ? read[i].szName : "<null>");
    outs[2 * i + 1].szValue = Copy(read[i].szValue != nullptr ? read[i].szValue : "<null>");
  }
  *static_cast<tagParamInfo**>(output) = outs;
  return static_cast<jint>(output.Update(n, 0));
}

extern "C" JNIEXPORT jint JNICALL Java_com_vy_qj_web_beans_TestNatives_fixed(JNIEnv* env, jclass, jstring name,
                                                                             jclass param, jobject out,
                                                                             jbyteArray value) {
  CUTFString fn(env, name);
  CJParamsVector output(env, param, out, CJParamsVector::Role::kOutput);
  const jsize len = env->GetArrayLength(value);
  tagParamInfo* outs = static_cast<tagParamInfo*>(VyMalloc(sizeof(tagParamInfo)));
  outs[0].szValue = static_cast<char*>(VyMalloc(static_cast<ULONG>(len + 1)));
  env->GetByteArrayRegion(value, 0, len, reinterpret_cast<jbyte*>(outs[0].szValue));
  *static_cast<tagParamInfo**>(output) = outs;
  return static_cast<jint>(output.Update(1, SAJniOutputForm(static_cast<char*>(fn))));
}

extern "C" JNIEXPORT jint JNICALL Java_com_vy_qj_web_beans_TestNatives_holders(JNIEnv* env, jclass, jobject sb,
                                                                               jobject qh, jobject user,
                                                                               jobject in, jobject lo) {
  CJStringBuffer buffer(env, sb);
  CQZQueryHandle handle(env, qh);
  CQZUser who(env, user);
  CQZInteger number(env, in);
  CQZLong big(env, lo);
  if (buffer.Failed() || handle.Failed() || who.Failed() || number.Failed() || big.Failed()) return 19993;
  auto replace = [](char** slot, const char* suffix) {
    const char* old = *slot != nullptr ? *slot : "";
    const std::size_t n = std::strlen(old) + std::strlen(suffix);
    char* next = static_cast<char*>(VyMalloc(static_cast<ULONG>(n + 1)));
    std::memcpy(next, old, std::strlen(old));
    std::memcpy(next + std::strlen(old), suffix, std::strlen(suffix));
    VyFree(*slot);
    *slot = next;
  };
  replace(buffer, "+");
  replace(handle, "-next");
  replace(who, "u1");
  *static_cast<long*>(number) += 1;
  *static_cast<double*>(big) *= 2;
  buffer.Update();
  handle.Update();
  who.Update();
  number.Update();
  big.Update();
  return 0;
}
