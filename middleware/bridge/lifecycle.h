// The natives that open and close the link to the microcontroller.
#pragma once

#include <jni.h>

jint Mini_Init(JNIEnv *env, jobject self);
jint Mini_release(JNIEnv *env, jobject self);
