// Prints the first draws of the manufacturer-code challenge's generator in a fresh process.
#include <stdio.h>
#include <stdlib.h>

#include "services/system.h"

int main()
{
    // Calling into the library keeps it linked, and its load-time seeding runs before main. With
    // no link open the call fails at once, drawing one challenge.
    if (Mini_manufacturers_get_mid(nullptr) != -9)
        return 1;
    for (int i = 0; i < 4; ++i)
        printf("%ld ", lrand48());
    printf("\n");
    return 0;
}
