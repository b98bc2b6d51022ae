// Compiled by wipe_probe.cmake, not linked: a secret in a local buffer, wiped as the buffer goes
// out of use. The wipe's length is not known here, so a kept wipe stays a call to memset.
#include <stddef.h>
#include <string.h>

#include "runtime/wipe.h"

void take_secret(unsigned char *buffer, size_t len);
void use_secret(const unsigned char *buffer, size_t len);

void probe(size_t len)
{
    unsigned char secret[512];
    take_secret(secret, len);
    use_secret(secret, len);
#ifdef WIPE_PROBE_PLAIN
    memset(secret, 0, len);  // the control: the optimiser drops this one
#else
    secure_wipe(secret, len);
#endif
}
