// Pixel memory of the decoders: large fresh buffers are faulted in whole before being written.
// Relies on the operating system's memory advice (Linux), and on nothing when it has none.
#pragma once
#include <cstdint>

// Asks for the pages of a large pixel area at once (in huge pages where the system has them):
// one request in place of a fault for every page that the decoder's first write would make.
void pix_prefault(uint32_t* pixels, uint64_t count);
