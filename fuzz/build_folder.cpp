// Linked into every libFuzzer binary: a run by hand writes into the build folder, never into the
// source tree. Without a directory on the command line a target fuzzes the build's copy of its seed
// corpus, and without -artifact_prefix its crashes go beside the binary, not into the working
// directory.
#include <string.h>

#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static std::vector<char *> args;
    static std::string artifacts = "-artifact_prefix=" TALVO_FUZZ_ARTIFACTS;
    static std::string corpus = TALVO_FUZZ_CORPUS;
    bool prefixed = false, inputs = false;
    for (int i = 0; i < *argc; ++i) {
        args.push_back((*argv)[i]);
        if (i == 0)
            continue;
        if (strncmp((*argv)[i], "-artifact_prefix=", 17) == 0)
            prefixed = true;
        else if ((*argv)[i][0] != '-')
            inputs = true;
    }
    if (!prefixed)
        args.push_back(&artifacts[0]);
    if (!inputs)
        args.push_back(&corpus[0]);
    args.push_back(nullptr);
    *argc = static_cast<int>(args.size() - 1);
    *argv = args.data();
    return 0;
}
