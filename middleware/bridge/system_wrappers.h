// Natives for the settings, the system information and the indicators.
#pragma once

#include <jni.h>

jint Mini_log_switch(JNIEnv *env, jobject self, jbyte sw);
jint Mini_wait_timeout_set(JNIEnv *env, jobject self, jint ms);
// A null array gives -1; an array of any length gets at most 127 bytes of the text.
jint Mini_version_get(JNIEnv *env, jobject self, jbyte kind, jbyteArray text);
// Null or empty arrays give -1 without a query.
jint Mini_battery_detect(JNIEnv *env, jobject self, jbyteArray state, jshortArray value);
jint Mini_manufacturers_get(JNIEnv *env, jobject self, jbyteArray code);
jint Mini_led_switch(JNIEnv *env, jobject self, jbyte selector, jbyte sw);
jint Mini_buzzer_switch(JNIEnv *env, jobject self, jbyte sw);
