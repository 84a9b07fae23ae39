// The table of OpenSSL calls: libcrypto and libssl opened with dlopen on first use, each name
// looked up in them. Relies on the dynamic loader of src/ports and the error system's fatal exit.
#include "crypt/ossl.h"
#include "ports/dynlib.h"
#include "interp/error.h"
#include <cstring>
#undef OPENSSL_init_crypto   // the table's entry is called here, before the table is ready

OsslCalls Ossl;
int OsslState;

#define OSSL_STRING(x) #x
#define OSSL_SONAME(lib, major) "lib" lib ".so." OSSL_STRING(major)

#define OSSL_NAME(name) #name,
// The names, in the table's order.
static const char* const ossl_names[] = {OSSL_CALLS(OSSL_NAME)};

void ossl_load() {
    static_assert(sizeof(OsslCalls) == sizeof(ossl_names) / sizeof(ossl_names[0]) * sizeof(void*),
                  "one name per entry of the table");
    // Its start runs once: when that failed, the library stays unusable for this run.
    if (OsslState < 0) err_raise(ERR_NO_MEMORY);
    // The libraries of the OpenSSL release the program was built with.
    const char* message = nullptr;
    void* handles[2] = {dl_open(OSSL_SONAME("crypto", OPENSSL_VERSION_MAJOR), &message), nullptr};
    bool short_of_memory = !handles[0] && message && std::strstr(message, "memory");
    if (handles[0]) {
        handles[1] = dl_open(OSSL_SONAME("ssl", OPENSSL_VERSION_MAJOR), &message);
        short_of_memory = !handles[1] && message && std::strstr(message, "memory");
    }
    if (short_of_memory) {   // the loader may succeed later
        if (handles[0]) dl_close(handles[0]);
        err_raise(ERR_NO_MEMORY);
    }
    if (!handles[0] || !handles[1]) err_fatal_exit("Cannot load the OpenSSL libraries");
    OsslCalls found;
    void** into = (void**)&found;
    for (size_t k = 0; k < sizeof(ossl_names) / sizeof(ossl_names[0]); k++) {
        void* p = dl_symbol(handles[0], ossl_names[k]);
        if (!p) p = dl_symbol(handles[1], ossl_names[k]);
        if (!p) err_fatal_exit("Cannot load the OpenSSL libraries");
        into[k] = p;
    }
    Ossl = found;
    // Started here, where a failure is seen, rather than inside the first call made.
    if (Ossl.OPENSSL_init_crypto(0, nullptr) != 1) {
        OsslState = -1;
        err_raise(ERR_NO_MEMORY);
    }
    OsslState = 1;
}

bool ossl_short_of_memory() {
    bool short_of_memory = false;
    for (unsigned long e; (e = ERR_get_error()) != 0;)
        short_of_memory = short_of_memory || ERR_GET_REASON(e) == ERR_R_MALLOC_FAILURE;
    return short_of_memory;
}
