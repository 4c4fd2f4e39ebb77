// Arbitrary bytes as an AIFF file: the reader must give a status, never crash or hang.
#include "formats/aiff.h"

#include "fuzz_scratch.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const char *path = fuzzInputFile(data, size);
    if (path == nullptr)
        return 0;

    aiffFILE file{};
    file.filename = path;
    const aiff_status status = aiff_read_open(&file);
    // Any status outside the enumeration aborts the run.
    if (status < 0 || status >= AIFF_STATUS_COUNT)
        std::abort();
    if (status == AIFF_OK) {
        // On success, these are the ranges the reader must guarantee.
        if (file.fp == nullptr || file.channels < 1 || file.channels > 64 || (file.bits != 8 && file.bits != 16) ||
            file.samplerate < 1 || file.samplerate > 144000)
            std::abort();
        unsigned char sample[64];
        (void)!std::fread(sample, 1, sizeof sample, file.fp);
        aiff_print_info(&file);
    } else if (file.fp != nullptr) {
        // A failed open must leave no stream open.
        std::abort();
    }
    aiff_print_status(status);
    // Close runs for success and failure alike.
    aiff_read_close(&file);
    return 0;
}
