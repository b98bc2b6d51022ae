// Natives for the PSAM slots and the SIM station. The byte methods give 1 or -1 (the IMSI write
// also -2), the int methods 1 or -1; Mini_psam_Detect gives the presence mask. A null array, or
// an input shorter than the call must read, fails at once with nothing sent and no exception
// pending; outputs are written only on success, apart from the password methods' detail byte.
// Array lengths are taken whole, never cut to a byte: each copy is bounded by the native buffer
// it fills, so the elements of a longer output array past that buffer are left as they were.
#pragma once

#include <jni.h>

jbyte Mini_psam_Detect(JNIEnv *env, jobject self);
jint Mini_psam_slotidx_sel(JNIEnv *env, jobject self, jbyte selector);
jbyte Mini_psam_apdu(JNIEnv *env, jobject self, jbyteArray apdu, jchar length, jbyte slot, jbyteArray response,
                     jcharArray response_length);
// A class that lacks one of the 34 fields gives -1 with the NoSuchFieldError pending.
jbyte Mini_psam_information_get(JNIEnv *env, jobject self, jobject info, jbyte slot, jbyteArray block,
                                jbyteArray block2);
jbyte Mini_psam_des_encrypt(JNIEnv *env, jobject self, jbyteArray data, jbyte length, jbyte slot, jbyteArray block,
                            jbyte mode, jbyteArray result);
jbyte Mini_psam_id_get(JNIEnv *env, jobject self, jbyte slot, jbyteArray block, jbyteArray id, jbyteArray extra);
jbyte Mini_psam_poweron_password_vef(JNIEnv *env, jobject self, jbyteArray password, jbyte length, jbyteArray detail,
                                     jbyte slot, jbyteArray block);
jbyte Mini_psam_poweron_password_modify(JNIEnv *env, jobject self, jbyteArray old_password, jbyte old_length,
                                        jbyteArray new_password, jbyte new_length, jbyteArray detail, jbyte slot,
                                        jbyteArray block);
jbyte Mini_sim_iccid_get(JNIEnv *env, jobject self, jbyteArray iccid, jbyteArray count);
jbyte Mini_sim_blank_check(JNIEnv *env, jobject self, jbyte check, jbyteArray flag, jbyteArray text1,
                           jbyteArray length1, jbyteArray text2, jbyteArray length2);
jbyte Mini_sim_imsi_write(JNIEnv *env, jobject self, jbyteArray imsi1, jbyteArray imsi2);
jint Mini_sim_smsc_write(JNIEnv *env, jobject self, jbyteArray smsc, jbyte selector);
jint Mini_sim_info_write(JNIEnv *env, jobject self, jbyte area, jbyte index, jbyte length, jbyteArray data,
                         jbyte selector);
jint Mini_sim_info_read(JNIEnv *env, jobject self, jbyte area, jbyte index, jbyteArray count, jbyteArray data,
                        jbyte selector);
