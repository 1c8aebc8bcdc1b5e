// The Java host's one native method: the API name and a vector of parameter
// objects in, one parameter object per output appended to the second vector.
#include <jni.h>

#include "client/dispatcher/dispatcher.h"
#include "client/jni/jni_util.h"
#include "client/sa_log.h"

namespace {

jint Refused(const char* szName) {
  SA_ERR("the Java entry refused the call of %s = 19993\n", szName != nullptr ? szName : "an API name it cannot read");
  return 19993;
}

}  // namespace

extern "C" JNIEXPORT jint JNICALL Java_com_vy_qj_web_beans_Dispatcher_dispatch(JNIEnv* env, jobject /*obj*/,
                                                                               jstring jsFunctionName,
                                                                               jclass jcParam, jobject joInParams,
                                                                               jobject joOutParams) {
  try {
    // Every object is checked for its class before a method of it is
    // called (the host's declaration of the native method may take any
    // objects); a wrong one is logged by its wrapper, and the call by name.
    CUTFString name(env, jsFunctionName);
    if (name.Failed()) return Refused(nullptr);
    CJParamsVector in(env, jcParam, joInParams, CJParamsVector::Role::kInput);
    if (in.Failed()) return Refused(name);
    CJParamsVector out(env, jcParam, joOutParams, CJParamsVector::Role::kOutput);
    if (out.Failed()) return Refused(name);
    long outCount = 0;
    long result = Dispatch(static_cast<char*>(name), in.size(), in, &outCount, out, true);
    if (outCount > 0) {
      const long written = out.Update(outCount, SAJniOutputForm(static_cast<char*>(name)));
      if (written != 0) result = written;
    }
    return static_cast<jint>(result);
  } catch (...) {
    SAJniCleared(env, "the Java entry");
    return 19993;
  }
}
