/*
 * Forwards to the shared myPs2 channel and maps its results to PS2_OK or PS2_FAILED: open and read
 * succeed only on exactly 1, write on any non-zero value, while cancel and close always report
 * success.
 */
#include "services/ps2.h"

#include "link/proc_ps2.h"

int Mini_ps2_init_mid(unsigned long baud, unsigned long data_bits, unsigned long stop_bits, unsigned long parity)
{
    return myPs2.ProcPS2Init(baud, data_bits, stop_bits, parity) == 1 ? PS2_OK : PS2_FAILED;
}

int Mini_ps2_write_mid(char *data, unsigned short len)
{
    return myPs2.ProcPS2Write(data, len) ? PS2_OK : PS2_FAILED;
}

int Mini_ps2_read_mid(char *line, unsigned short *len, unsigned long timeout)
{
    return myPs2.ReadData(line, len, timeout) == 1 ? PS2_OK : PS2_FAILED;
}

int Mini_ps2_read_exit_mid()
{
    myPs2.ReadDataExit();
    return PS2_OK;
}

int Mini_ps2_deinit_mid()
{
    myPs2.ProcPS2Deinit();
    return PS2_OK;
}
