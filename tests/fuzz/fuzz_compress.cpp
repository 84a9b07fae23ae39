// decompress and the compress port: any bytes decompress to a string or raise, also fed to a
// port in pieces; any data compresses and decompresses back, in one piece or many, in both
// formats, and the port's output equals compress. Relies on fuzz_support.h and the port layer.
#include "fuzz_support.h"

namespace {

const char* const helpers =
    "fz-stream: func [direction algorithm data size /local p out] ["
    "    p: open compose [scheme: 'compress direction: (to-lit-word direction)"
    "        algorithm: (either word? algorithm [to-lit-word algorithm] [none])]"
    "    out: copy #{}"
    "    while [not tail? data] ["
    "        insert p copy/part data size data: skip data size append out any [copy p #{}]"
    "    ]"
    "    if direction = 'compress [update p]"
    "    append out any [copy p #{}]"
    "    close p"
    "    out"
    "]"
    "fz-same: func [a b] [strict-equal? to binary! a to binary! b]";

const char* const properties[] = {
    "fz-same fz-data decompress compress fz-data",
    "fz-same compress fz-data fz-stream 'compress none fz-data fz-size",
    "fz-same fz-data fz-stream 'decompress none compress fz-data fz-size",
    "fz-same fz-data fz-stream 'decompress 'deflate fz-stream 'compress 'deflate fz-data fz-size fz-size",
    "fz-same fz-data decompress skip join #{0000} compress fz-data 2",
};

// Damaged data may raise anything but must not crash.
const char* const damaged[] = {
    "decompress fz-data",
    "decompress skip fz-data 1",
    "fz-stream 'decompress none fz-data fz-size",
    "fz-stream 'decompress 'deflate fz-data fz-size",
};

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = false;
    fuzz_boot();
    if (!ready) {
        if (!fuzz_eval(helpers)) fuzz_fail("helpers do not load", helpers);
        ready = true;
    }
    if (size < 1) return 0;
    Cell piece;
    val_init_integer(&piece, 1 + data[0] % 64);
    fuzz_set("fz-size", &piece);
    // a huge length trailer only asks for a huge string: keep it to a megabyte
    std::string bytes((const char*)data + 1, size - 1);
    if (bytes.size() >= 4 && (uint8_t)bytes[bytes.size() - 1] != 0) bytes[bytes.size() - 1] = 0;
    if (bytes.size() >= 4) bytes[bytes.size() - 2] &= 0x0F;
    fuzz_set_bytes("fz-data", T_BINARY, (const uint8_t*)bytes.data(), bytes.size());
    for (const char* text : damaged) fuzz_eval(text);
    for (const char* text : properties) {
        Cell r;
        int code = 0;
        if (!fuzz_eval(text, &r, &code)) fuzz_fail("round trip raised", text, std::to_string(code));
        if (!val_is(&r, T_LOGIC) || !val_logic(&r)) fuzz_fail("round trip changed the data", text, fuzz_shown(bytes));
    }
    return 0;
}
