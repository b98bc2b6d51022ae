// Printer control: condition, density, print-head temperature, and starting or discarding the
// queued print job. Every call waits for a running print job (see PrintLock in services/spool.h).
#pragma once

// 0 no condition; 98 no paper; 99-102 other printer conditions; 111 empty reply or only bits 5-7
// set; 246 no reply within the reply wait; 247 port not open.
int Mini_printer_status_get_mid();
// The density byte goes out unchanged. 0 done; 111 empty reply; another status byte; 246; 247.
int Mini_printer_density_set_mid(unsigned char density);
// temperature: the reading (0-255) on success only. 0; a non-zero status byte or 111 (also for a
// success without its reading byte), as a signed byte; -9 port not open; -10 no reply.
int Mini_printer_TempDet_mid(unsigned short *temperature);
// Pro_PrintStart's result (services/spool.h).
int Mini_printer_start_mid();
// Discards the queue; a job already with the printer is not interrupted.
void Mini_printer_stop_mid();
