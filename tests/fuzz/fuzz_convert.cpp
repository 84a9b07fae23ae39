// Conversions between datatypes: to and make of edge values and of the input's own bytes into
// every datatype, debase, enbase, dehex and checksum; whatever they give must mold and form,
// a made scalar, date, time or image molds with /all to text that loads back to the same text,
// and enbase then debase gives the bytes back. Relies on fuzz_support.h.
#include "fuzz_support.h"

namespace {

const char* const values[] = {
    "0", "1", "-1", "2147483647", "-2147483648", "0.0", "-0.0", "1E+308", "-1.7976931348623157E+308",
    "4.94065645841247E-324", "0.5", "$0.00", "$999999999999999", "-$1E14", "0:00", "596522:00",
    "-596522:00", "23:59:59.999999999", "1-Jan-0000", "31-Dec-16383/23:59:59+12:00", "1-Jan-2000/0:00-8:30",
    "255.255.255.255.255.255.255.255.255.255", "1.2", "2147483647x-2147483648", "-1x-1", "#\"^@\"",
    "#\"^(FF)\"", "\"\"", "\"abc\"", "\"12\"", "\"-2147483649\"", "\"1.5E400\"", "\"$1\"", "\"1:00\"",
    "\"1-1-2000\"", "\"a/b\"", "\"[a\"", "\"#{FF}\"", "\"1x2\"", "\"1.2.3\"", "\"a b\"", "#{}", "#{00FF}",
    "#{FFFFFFFF}", "%a/b", "%\"\"", "http://x/y", "a@b", "<t a>", "#iss", "[]", "[1 2 3]",
    "[1 2147483647 0]", "[2147483647 0 0]", "[596523 0 0]", "[-2147483648 -2147483648 -1.5]",
    "[2000 1 1 1:00 5:30]", "[1 13 2000]", "[31 2 1E10]", "[a b]", "[1x2]", "[255 256]", "first [(1)]",
    "first [a/b]", "'a", "first [a:]", "first [:a]", "/r", "none", "true", "false", "integer!",
    "make object! [a: 1]", "func [x][x]", "make bitset! \"abc\"", "make image! 2x2", "make hash! [a 1]",
    "make list! [1 2]", "fz-string", "fz-binary", "skip fz-string 2", "fz-past", "fz-block",
    "[16383 12 31 23:59:59]", "[16384 1 1]", "[1 1 65535]", "[31 12 16383 24:00]", "2147482799",
    "2147482800", "-2147482800.5", "[596522 59 59.999]", "[-596522 -59 -59]", "[596522 60 0]",
    "skip make image! [2x2 1.2.3] 3", "tail make image! 1x1", "next make image! [1x2 #{010203} #{80}]",
};

const char* const types[] = {
    "none!", "logic!", "integer!", "decimal!", "money!", "time!", "date!", "char!", "pair!", "tuple!",
    "bitset!", "string!", "issue!", "binary!", "file!", "email!", "url!", "tag!", "image!", "block!",
    "paren!", "path!", "set-path!", "lit-path!", "hash!", "list!", "word!", "set-word!", "get-word!",
    "lit-word!", "refinement!", "object!", "function!", "datatype!", "error!", "unset!", "event!",
    "number!", "series!",
};

const char* const natives[] = {
    "debase fz-string", "debase/base fz-string 2", "debase/base fz-string 16", "debase/base fz-string 64",
    "dehex fz-string", "checksum fz-binary", "checksum/tcp fz-binary", "checksum/secure fz-binary",
    "checksum/method fz-binary 'md5", "checksum/method fz-binary 'sha1", "to-hex 2147483647",
    "to-hex -2147483648", "enbase/base fz-binary 2", "enbase/base fz-binary 85", "debase/base fz-string 3",
    "to string! fz-binary", "to integer! fz-binary", "to decimal! fz-string", "to tuple! fz-binary",
    "to char! fz-string", "to word! fz-string", "to block! fz-string", "load fz-string", "form fz-block",
};

// Values of these datatypes, however made, have text that loads: mold/all, load, and mold/all
// again must give the same text.
void reloads(const Cell* v, const std::string& made_by) {
    switch (v->type) {
    case T_NONE: case T_LOGIC: case T_INTEGER: case T_TIME: case T_DATE: case T_CHAR: case T_PAIR:
    case T_TUPLE: case T_IMAGE: case T_BINARY:
        break;
    default:
        return;
    }
    std::string text, again;
    if (!fuzz_mold(v, true, &text)) return;
    Cell back;
    int code = 0;
    if (!fuzz_try([&] { back = *load_source(text.c_str(), text.size()); }, &code)) {
        if (code == 330 || code == 903) return;   // the symbol table or global context is full
        fuzz_fail("a made value's mold/all does not load", made_by, text);
    }
    gc_protect_value(&back);
    Series* s = val_series(&back);
    if (s->tail != 1) fuzz_fail("a made value molds to several", made_by, text);
    Cell got = *ser_cell(s, 0);
    if (!fuzz_mold(&got, true, &again) || again != text) fuzz_fail("a made value loads as another", text, again);
    gc_unprotect(1);
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_boot();
    FuzzInput in(data, size);
    uint8_t split = in.byte();
    size_t n = size > 1 ? split % size : 0;
    std::string bytes((const char*)data + (size - n), n);   // the input's last bytes as data
    in.size = size - n;
    fuzz_set_bytes("fz-string", T_STRING, (const uint8_t*)bytes.data(), bytes.size());
    fuzz_set_bytes("fz-binary", T_BINARY, (const uint8_t*)bytes.data(), bytes.size());
    fuzz_eval("fz-past: skip copy \"abcd\" 3 clear head fz-past fz-block: to block! fz-binary");
    while (in.more()) {
        uint8_t what = in.byte();
        std::string text;
        if (what < 160) text = std::string(what & 1 ? "make " : "to ") + in.pick(types) + " " + in.pick(values);
        else text = in.pick(natives);
        Cell r;
        if (!fuzz_eval(text, &r)) continue;
        std::string out;
        fuzz_mold(&r, false, &out);
        fuzz_mold(&r, true, &out);
        fuzz_mold(&r, false, &out, nullptr, true);
        reloads(&r, text);
    }
    // enbase and debase are inverses in every base
    for (const char* base : {"2", "16", "64"}) {
        std::string text = std::string("strict-equal? fz-binary debase/base enbase/base fz-binary ") + base + " " + base;
        Cell r;
        int code = 0;
        if (!fuzz_eval(text, &r, &code)) fuzz_fail("enbase then debase raised", text, std::to_string(code));
        if (!val_is(&r, T_LOGIC) || !val_logic(&r)) fuzz_fail("debase of enbase changed the bytes", text, bytes);
    }
    return 0;
}
