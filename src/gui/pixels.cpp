// Pixel memory of the decoders: large fresh buffers are faulted in whole before being written.
// Relies on madvise (Linux); advice the system does not know is ignored.
#include "gui/pixels.h"
#include <sys/mman.h>
#include <unistd.h>

void pix_prefault(uint32_t* pixels, uint64_t count) {
    const uint64_t huge = 2u << 20;
    uint64_t bytes = count * 4;
    if (bytes < 4 * huge) return;   // small images fault in quickly enough
    uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
    uintptr_t start = ((uintptr_t)pixels + page - 1) & ~(page - 1);
    uintptr_t end = ((uintptr_t)pixels + bytes) & ~(page - 1);
    if (end <= start) return;
#ifdef MADV_HUGEPAGE
    madvise((void*)start, end - start, MADV_HUGEPAGE);
#endif
#ifdef MADV_POPULATE_WRITE
    madvise((void*)start, end - start, MADV_POPULATE_WRITE);
#endif
}
