// Writes JniCall's natives to OUTPUT, one "name signature" line each in the class's order, for the
// checks that are not C++. `natives_list OUTPUT NAME...` leaves the named natives out: the check's
// own test uses that to stand for a native that the list lacks.
#include <stdio.h>
#include <string.h>

#include "bridge/jni_natives.h"

namespace {

#define TALVO_ROW(name, signature) {#name, signature},
const char *const kNatives[][2] = {JNICALL_NATIVES(TALVO_ROW)};
#undef TALVO_ROW

bool named(const char *name, int argc, char **argv)
{
    for (int i = 2; i < argc; ++i)
        if (strcmp(argv[i], name) == 0)
            return true;
    return false;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: natives_list OUTPUT [NAME...]\n");
        return 2;
    }
    FILE *out = fopen(argv[1], "w");
    if (!out)
        return 1;
    for (const auto &native : kNatives)
        if (!named(native[0], argc, argv))
            fprintf(out, "%s %s\n", native[0], native[1]);
    return fclose(out) == 0 ? 0 : 1;
}
