// Wiping secrets (passwords, DES data, card information) from memory that is about to go out of
// use: the compiler would drop a plain memset there, as nothing reads the bytes again.
#pragma once

#include <stddef.h>
#include <string.h>

// Android's C library has no explicit_bzero. The empty asm takes the pointer and claims to read
// memory, so the stores before it must stay.
inline void secure_wipe(void *memory, size_t len)
{
    memset(memory, 0, len);
    __asm__ __volatile__("" : : "r"(memory) : "memory");
}
