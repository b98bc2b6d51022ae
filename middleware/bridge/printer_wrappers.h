// Natives for the printer: condition, density, temperature, and the print queue and its job.
// A null or too-short array gives -1 with nothing queued or sent.
#pragma once

#include <jni.h>

// 1 printed; -1 failed, with "DEBUG: Start Printer Fail" and then the step that failed and the
// job's result ("DEBUG: Print job stopped at ...") in the Android log.
jint Mini_printer_start(JNIEnv *env, jobject self);
jint Mini_printer_stop(JNIEnv *env, jobject self);
jint Mini_printer_status_get(JNIEnv *env, jobject self);
// parameters: at least 7 elements. 1 queued; -1 also when the queue has no room (nothing queued).
jint Mini_printer_parameter_set(JNIEnv *env, jobject self, jbyteArray parameters);
// text: read only for a mode other than 0, then non-null.
jint Mini_printer_font_print(JNIEnv *env, jobject self, jbyte mode, jbyteArray text);
// bitmap: at least width * height / 8 elements (width and height unsigned). The service's result
// (0, 104, 106: a width not a multiple of 8 among others), or -1 for the array.
jint Mini_printer_bmp_print(JNIEnv *env, jobject self, jshort width, jshort height, jbyteArray bitmap, jbyte location,
                            jbyte space);
jint Mini_printer_density_set(JNIEnv *env, jobject self, jbyte density);
// 1 paper (conditions 0, 99-102); 0 no paper (98); -1 the status could not be read (246, 247, 111).
jbyte Mini_printer_IsPaperExist(JNIEnv *env, jobject self);
jbyte Mini_printer_IsPrintOver(JNIEnv *env, jobject self, jbyteArray state);
// temperature: at least 1 element.
jbyte Mini_printer_TempDet(JNIEnv *env, jobject self, jintArray temperature);
