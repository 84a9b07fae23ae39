// Build-time image maker: scans the boot script and each component with the interpreter's own
// scanner and writes them as pre-scanned images (C++ arrays), so that the boot needs no scanner.
// Relies on the core (boot_core_init, load_source, load_script_parts, bootimg_write), pack.h
// and the subsystems' check of their rows; the components' native specs are checked here.
// Usage: vantu_image OUTPUT.cpp boot_script=FILE --components NAME=FILE[+FILE...]...
// A script with anything an image cannot hold (a header whose text the language keeps, a value
// with no image form, a scan that changes the global context) is packed as text instead.
#include <cstring>
#include "interp/boot.h"
#include "interp/bootimg.h"
#include "interp/collector.h"
#include "interp/component.h"
#include "interp/hooks.h"
#include "interp/context.h"
#include "interp/cstr.h"
#include "interp/load.h"
#include "interp/natives.h"
#include "interp/boot_tables.h"
#include "interp/symbol.h"
#include "main/subsystems.h"
#include "pack.h"

static std::vector<uint32_t>* WatchedSymbols;   // the section whose scan is running

static void watch(uint32_t id) { WatchedSymbols->push_back(id); }

static ImageSection HeaderSection, BodySection;

static void to_body() { WatchedSymbols = &BodySection.symbols; }

// Header fields whose values come from the script's text or from the running system.
static bool header_keeps_text(const Cell* header_block) {
    Series* s = val_series(header_block);
    for (uint32_t i = 0; i < s->tail; i++) {
        const Cell* c = ser_cell(s, i);
        if (!type_is_any_word(c->type)) continue;
        const char* name = sym_name(val_word_sym(c));
        if (cstr_compare_nocase(name, "Content") == 0 || cstr_compare_nocase(name, "Needs") == 0) return true;
    }
    return false;
}

// The natives block of the scanned boot script (the outer block of its blocks comes first).
static void check_boot_natives(const Cell* body) {
    Series* top = val_series(body);
    Series* blocks = top->tail && ser_cell(top, 0)->type == T_BLOCK ? val_series(ser_cell(top, 0)) : nullptr;
    Cell* natives = blocks && blocks->tail > BOOT_BLOCK_NATIVES ? ser_cell(blocks, BOOT_BLOCK_NATIVES) : nullptr;
    uint32_t count;
    const NativeRow* rows = native_main_rows(&count);
    native_check_table(natives && natives->type == T_BLOCK ? val_series(natives) : nullptr, 0, rows, count);
}

// The image of one script, or false with the reason.
static bool make_image(const std::string& name, const std::vector<unsigned char>& data, bool boot_script, std::string* out,
                       std::string* why) {
    const std::string text(data.begin(), data.end());   // the scanner reads the NUL after the text
    HeaderSection.symbols.clear();
    BodySection.symbols.clear();
    Cell header_block, body;
    uint32_t globals = ctx_slots(GlobalContext);
    Cell error;
    void (*unwatched)(uint32_t) = Hooks.symbol_interned;
    bool scanned = err_try([&] {
        Hooks.symbol_interned = watch;
        if (boot_script) {
            WatchedSymbols = &BodySection.symbols;
            body = *load_source(text.c_str(), text.size());
        } else {
            WatchedSymbols = &HeaderSection.symbols;
            load_script_parts(text.c_str(), text.size(), &header_block, &body, to_body);
        }
    }, &error);
    Hooks.symbol_interned = unwatched;
    if (!scanned) {
        *why = "the script does not scan";
        return false;
    }
    // A construction value binds its words at scan time: the boot would miss that binding.
    if (ctx_slots(GlobalContext) != globals) {
        *why = "its scan adds words to the global context";
        return false;
    }
    if (!boot_script && header_keeps_text(&header_block)) {
        *why = "its header keeps the script's text or checks the system";
        return false;
    }
    // The start reads the image without checking its native specs: they are checked here, the
    // boot script's against the core's rows.
    if (boot_script) check_boot_natives(&body);
    else component_check_natives(name.c_str(), val_series(&body), val_index(&body));
    HeaderSection.block = &header_block;
    BodySection.block = &body;
    return bootimg_write(boot_script ? nullptr : &HeaderSection, BodySection, out, why);
}

// The scheme rows the subsystems declared, checked against the booted core as the native rows
// are: most schemes start only when the program runs, so a mistake in a row stops the build
// here rather than in a run that happens to open that scheme.
static void check_scheme_rows() { main_check_subsystem_rows(); }

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s OUTPUT.cpp boot_script=FILE --components NAME=FILE...\n", argv[0]);
        return 2;
    }
    main_register_subsystems();
    boot_core_init();
    check_scheme_rows();
    GcEnabled = false;   // every scanned block stays until written
    pack::Output output;
    int status = pack::each_script(argc, argv, [&](const std::string& name, std::vector<unsigned char>& data, bool component) {
        std::string image, why;
        if (make_image(name, data, !component, &image, &why)) {
            output.add(name, (const unsigned char*)image.data(), image.size(), component);
            return true;
        }
        std::fprintf(stderr, "vantu_image: %s stays text: %s\n", name.c_str(), why.c_str());
        std::vector<unsigned char> packed;
        if (!pack::compressed_form(data, packed)) return false;
        output.add(name, packed.data(), packed.size(), component);
        return true;
    });
    if (status) return status;
    return output.write(argv[1]) ? 0 : 1;
}
