#include "services/link.h"

#include "link/proc_com.h"
#include "protocol/codec_system.h"
#include "protocol/packet_service.h"
#include "runtime/events.h"
#include "runtime/logout.h"
#include "services/spool.h"

int Mini_handshake_mid()
{
    // After a hang-up the link is closed as Mini_handshake_release_mid closes it, then opened afresh;
    // the waits are left alone, since the hang-up ended those of the lost link.
    if (myCom.ProcComCloseIfLineLost())
        Pro_BufDeinitAfterHangUp();
    if (!myCom.ProcComInit())
        return -1;
    {
        // The first opening also empties the print rings: never while a job reads them.
        PrintLock job;
        Pro_BufInit();
    }
    return Pro_Service_Exchange(0x00, 0x01, HANDSHAKE_TIMEOUT_MS, Pro_0001_Pack, Pro_0001_Unpack);
}

int Mini_handshake_release_mid()
{
    myCom.ProcComDeinit();
    Pro_BufDeinit();
    return 0;
}

int Mini_log_switch_mid(unsigned char sw)
{
    PRODLL_DEBUG = sw;
    return sw;
}

int Mini_wait_timeout_set_mid(unsigned int ms)
{
    Pro_WaitTimeout = ms;
    return ms;
}
