// Natives for the PS2 port, the GPIO-driven devices and the device families without support.
// Unless a line says otherwise: 1 success, -1 failure.
#pragma once

#include <jni.h>

// Baud, data bits, stop bits, parity as Mini_ps2_init_mid takes them.
jint Mini_ps2_init(JNIEnv *env, jobject self, jint baud, jint data_bits, jint stop_bits, jint parity);
// -1 without writing for a count below 0 or above 255, or a missing or shorter array.
jint Mini_ps2_write(JNIEnv *env, jobject self, jbyteArray data, jshort count);
// line needs 129 bytes and length one element, else -1 and the line stays for the next read.
// 1: length[0] = the line's bytes (0x0D counted) and line holds them and a zero byte; or
// length[0] = 0, line untouched, when Mini_ps2_read_exit cancelled the wait. -1: time-out (a
// negative timeout waits without limit), channel not open, closed meanwhile or hung up; both
// arrays untouched.
jint Mini_ps2_read(JNIEnv *env, jobject self, jbyteArray line, jshortArray length, jint timeout);
jint Mini_ps2_read_exit(JNIEnv *env, jobject self);  // always 1
jint Mini_ps2_deinit(JNIEnv *env, jobject self);     // always 1, once the port is closed

jint Mini_audio_init(JNIEnv *env, jobject self);
jint Mini_audio_switch(JNIEnv *env, jobject self, jbyte sw);
jint Mini_audio_deinit(JNIEnv *env, jobject self);  // always 1
jint Mini_modem_reset(JNIEnv *env, jobject self);
jint Mini_battery_update(JNIEnv *env, jobject self, jbyte state, jshort value);
jint Mini_key_keep_switch(JNIEnv *env, jobject self, jbyte sw);

jint Mini_key_get_key(JNIEnv *env, jobject self, jbyte key);  // 245
jint Mini_modem_init(JNIEnv *env, jobject self);              // 1
jint Mini_modem_deinit(JNIEnv *env, jobject self);            // 1
jint Mini_rfid_close(JNIEnv *env, jobject self);              // 0
jint Mini_rfid_halt(JNIEnv *env, jobject self);               // 0
jint Mini_rfid_card_is_remove(JNIEnv *env, jobject self);     // 0
// 245; the arrays are not touched.
jint Mini_rfid_search(JNIEnv *env, jobject self, jbyte mode, jbyteArray id, jbyteArray answer);
// 245; the first min(length, 1023) bytes of tracks become 0 (a null array: nothing written).
jint Mini_magnetic_swipe(JNIEnv *env, jobject self, jbyteArray tracks, jbyte mode);
// -1 (or 1 where marked), nothing called, no argument touched.
jint Mini_rfid_send_apdu(JNIEnv *env, jobject self, jbyteArray apdu, jint len, jbyteArray answer, jintArray answer_len);
jint Mini_modem_rec_data(JNIEnv *env, jobject self, jbyteArray data, jintArray len, jbyte timeout);
jint Mini_camera_ratio(JNIEnv *env, jobject self, jint width, jint height);
jint Mini_pic_ana(JNIEnv *env, jobject self, jbyteArray a, jbyteArray b, jint c, jbyteArray d, jintArray e);
jint Mini_camera_play(JNIEnv *env, jobject self, jbyteArray a, jbyteArray b, jintArray c);  // 1
jint Mini_camera_switch(JNIEnv *env, jobject self, jbyte sw);                               // 1
