// Bytes from the operating system's secure random generator, for keys, secrets and random/secure.
// Relies on the platform's getrandom.
#pragma once
#include <cstddef>

// Fills the buffer completely; a generator that cannot answer ends the program (never weak bytes).
void entropy_fill(void* buffer, size_t length);
