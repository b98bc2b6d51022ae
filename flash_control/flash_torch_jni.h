// JNI layer of libmerrow: the natives of the engineering test screen's class.
#pragma once

#include <jni.h>

#ifdef __cplusplus
extern "C" {
#endif

extern const char *classPathName;
// The bound is repeated in the definition, so adding a native means changing both; a larger bound
// without a new row would register an empty entry.
extern JNINativeMethod methods[6];

jint Open_torch_flash_dev(JNIEnv *env, jobject thiz, jint unused);
void Close_torch_flash_dev(JNIEnv *env, jobject thiz, jint descriptor);
void Set_Strobe_Torch_OnOff(JNIEnv *env, jobject thiz, jint descriptor, jint value);
void Set_Strobe_Torch_duty(JNIEnv *env, jobject thiz, jint descriptor, jint duty);
void Set_Strobe_Flash_On(JNIEnv *env, jobject thiz, jint descriptor, jint value);
// Returns the state the driver reports, or -1 when the ioctl fails.
jint Get_Strobe_Flash_State(JNIEnv *env, jobject thiz, jint descriptor);

JNIEXPORT jint JNI_OnLoad(JavaVM *vm, void *reserved);

#ifdef __cplusplus
}
#endif
