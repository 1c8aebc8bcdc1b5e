// The Java host's one native method: the API name and a vector of parameter
// objects in, one parameter object per output appended to the second vector.
#include <jni.h>

#include "client/dispatcher/dispatcher.h"
#include "client/jni/jni_util.h"

extern "C" JNIEXPORT jint JNICALL Java_com_vy_qj_web_beans_Dispatcher_dispatch(JNIEnv* env, jobject /*obj*/,
                                                                               jstring jsFunctionName,
                                                                               jclass jcParam, jobject joInParams,
                                                                               jobject joOutParams) {
  try {
    CUTFString name(env, jsFunctionName);
    if (name.Failed()) return 19993;
    CJParamsVector in(env, jcParam, joInParams);
    if (in.Failed()) return 19993;
    CJParamsVector out(env, jcParam, joOutParams);
    if (out.Failed()) return 19993;
    long outCount = 0;
    long result = Dispatch(static_cast<char*>(name), in.size(), in, &outCount, out, true);
    if (outCount > 0) {
      const long written = out.Update(outCount, SAJniOutputForm(static_cast<char*>(name)));
      if (written != 0) result = written;
    }
    return static_cast<jint>(result);
  } catch (...) {
    if (env->ExceptionCheck()) env->ExceptionClear();
    return 19993;
  }
}
