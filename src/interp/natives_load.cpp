// The load, save, do and script? natives: text, files and binaries into values, molded values
// out to files and binaries, evaluation of any value, and scripts run under their own system/script.
// Relies on the loader (load.h), the molder, the evaluator and the port layer for files and urls.
#include "boot_tables.h"
#include "codec.h"
#include "debug.h"
#include "hooks.h"
#include "host.h"
#include "load.h"
#include "mold.h"
#include "natives_load.h"
#include "startup.h"
#include "types.h"
#include "interp/boot_slots_core.h"


// ---- files and urls ----

static uint32_t checked_index(const Cell* v) {
    uint32_t i = val_index(v);
    if (i > val_series(v)->tail) err_raise(ERR_PAST_END);
    return i;
}

// The whole content through the port layer, which checks the security policy and closes the
// port again; an error result is raised.
static Cell read_whole(const Cell* source, bool binary) {
    Cell r = *Ports.read_all(source, binary);
    if (r.type == T_ERROR) err_throw(&r);
    return r;
}

// ---- images and sounds ----

// True when the bytes are an image or a sound, decoded into out. Data with a format's whole
// signature are that format's: the decoder's bad-image for damaged ones is raised, so that a
// script tells them from text.
static bool load_media(const Series* bytes, uint32_t index, Cell* out) {
    const uint8_t* p = bytes->data + index;
    uint64_t n = bytes->tail - index;
    const CodecRow* row = codec_recognise(p, n);
    if (!row) return false;
    if (!row->decode) err_feature_na(row->feature);
    val_init_none(out);
    row->decode(p, n, out);
    return out->type != T_NONE;   // a decoder that gives nothing leaves the data as they are
}

// ---- load ----

static void bind_result(Cell* result) {
    if (result->type >= T_BLOCK && result->type <= T_LIT_PATH)
        ctx_bind_global(ser_cell(val_series(result), checked_index(result)));
    else if (type_is_any_word(result->type))
        ctx_bind_word(GlobalContext, result, true);
}

// Scans the text of a string value from its index into the result of load.
static void load_text(const Cell* source, bool header, bool next, bool all, Cell* out) {
    Series* s = val_series(source);
    uint32_t index = checked_index(source);
    const char* text = (const char*)s->data + index;
    uint64_t length = s->tail - index;
    Cell mode, header_value;
    val_init_none(&header_value);
    Cell* mode_cell = nullptr;
    if (next) {
        val_init_integer(&mode, header ? SCAN_MODE_HEADER : SCAN_MODE_ONE);
        mode_cell = &mode;
    } else if (!header && all) {
        val_init_integer(&mode, SCAN_MODE_NO_HEADER);
        mode_cell = &mode;
    }
    Cell body = *load_script(text, length, &header_value, header, mode_cell);
    if (body.type == T_ERROR) {   // the header's needs are not met
        *out = body;
        return;
    }
    Series* block = val_series(&body);
    if (header) ser_insert(block, 0, &header_value, 1);
    if (next) {
        Cell rest = *source;
        // Nothing scanned: the rest is the tail, so that walking a text ends.
        uint32_t offset = block->tail ? (uint32_t)val_int(&mode) : (uint32_t)length;
        if (offset > length) offset = (uint32_t)length;
        val_set_index(&rest, index + offset);
        rest.markers = 0;
        *ser_append_cell(block) = rest;
    }
    if (!all && block->tail == 1) {
        *out = *ser_cell(block, 0);
        out->markers = 0;
    } else {
        *out = body;
    }
}

Cell* native_load(Context* frame, Position* pos) {
    GcHold hold;   // nothing is evaluated here; new values stay unreachable until returned
    Cell source = *arg(frame, LOAD_ARG_SOURCE);
    bool header = ref_on(frame, LOAD_REF_HEADER), next = ref_on(frame, LOAD_REF_NEXT);
    bool markup = ref_on(frame, LOAD_REF_MARKUP), all = ref_on(frame, LOAD_REF_ALL);
    Cell result;
    if (markup && source.type == T_STRING) {
        uint32_t index = checked_index(&source);
        Series* s = val_series(&source);
        val_init_series(&result, T_BLOCK, load_markup_split((const char*)s->data + index, s->tail - index), 0);
        *ResultCell = result;
        return ResultCell;
    }
    if (ref_on(frame, LOAD_REF_LIBRARY)) {
        if (source.type != T_FILE) {
            Cell expected, given;
            val_init_datatype(&expected, T_FILE);
            val_init_datatype(&given, source.type);
            err_raise_arg2(ERR_EXPECT_SET, &expected, &given);
        }
        return Ports.make_library(&source);
    }
    bool read = source.type == T_FILE || source.type == T_URL;
    if (read) {
        Cell content = read_whole(&source, true);
        if (content.type != T_BINARY && content.type != T_STRING) {
            *ResultCell = content;
            return ResultCell;
        }
        source = content;
    }
    if (source.type == T_BINARY || (read && source.type == T_STRING)) {
        Series* bytes = val_series(&source);
        uint32_t index = checked_index(&source);
        Cell held = source;
        GcProtect keep;
        gc_protect_value(&held);
        if (load_media(bytes, index, &result)) {
            *ResultCell = result;
            return ResultCell;
        }
        if (!read) {
            *ResultCell = source;
            return ResultCell;
        }
        ser_set_tail(bytes, (uint32_t)(index + ser_convert_line_ends(bytes->data + index, bytes->tail - index)));
        source.type = T_STRING;
        if (markup) {
            Series* parts = load_markup_split((const char*)bytes->data + index, bytes->tail - index);
            val_init_series(&result, T_BLOCK, parts, 0);
            *ResultCell = result;
            return ResultCell;
        }
    }
    if (source.type == T_STRING) {
        load_text(&source, header, next, all, &result);
        if (result.type == T_ERROR) {
            *ResultCell = result;
            return ResultCell;
        }
    } else {   // a block datatype
        uint32_t index = checked_index(&source);
        if (source.type == T_BLOCK) val_init_series(&result, T_BLOCK, ser_copy_block(val_series(&source), index, 0, true), 0);
        else result = source;
    }
    bind_result(&result);
    *ResultCell = result;
    return ResultCell;
}

// ---- save ----

// VANTU [ ... ] and a line feed; an object's fields are written as the header block itself.
static void save_header(const Cell* data, Series* out) {
    ser_append_cstr(out, "VANTU ");
    if (data->type == T_OBJECT) {
        Series* text = mold_value(data, nullptr, nullptr);
        static const char prefix[] = "make object! ";
        uint32_t skip = (text->tail >= sizeof prefix - 1 && std::memcmp(text->data, prefix, sizeof prefix - 1) == 0)
                            ? (uint32_t)(sizeof prefix - 1) : 0;
        ser_append(out, text->data + skip, text->tail - skip);
    } else {
        mold_value(data, out, nullptr);
    }
    ser_append_bytes(out, "\n", 1);
}

Cell* native_save(Context* frame, Position* pos) {
    Cell where = *arg(frame, SAVE_ARG_WHERE), value = *arg(frame, SAVE_ARG_VALUE);
    bool all = ref_on(frame, SAVE_REF_ALL);
    GcHold hold;
    mold_reset();
    Series* encoded = nullptr;
    if (ref_on(frame, SAVE_REF_BMP) || ref_on(frame, SAVE_REF_PNG)) {
        if (value.type != T_IMAGE) err_raise_invalid_arg(&value);
        const CodecRow* codec = codec_find(ref_on(frame, SAVE_REF_BMP) ? "bmp" : "png");
        if (!codec || !codec->encode) err_feature_na(ref_on(frame, SAVE_REF_BMP) ? "BMP encoding" : "PNG encoding");
        encoded = codec->encode(&value);
    }
    if (encoded) {
        // An image file goes out as its bytes, without a header.
        if (where.type == T_BINARY) {
            ser_append(val_series(&where), encoded->data, encoded->tail);
        } else {
            Cell bytes;
            val_init_series(&bytes, T_BINARY, encoded, 0);
            GcProtect keep;
            gc_protect_value(&bytes);
            Ports.write_all(&where, &bytes, true);
        }
        return UnsetCell;
    }
    Series* out = ser_make(256, 1, true);
    ser_set_tail(out, 0);
    if (ref_on(frame, SAVE_REF_HEADER)) {
        Cell data = *arg(frame, SAVE_ARG_HEADER_DATA);
        save_header(&data, out);
    }
    MoldOptions options = mold_options(all, false);
    if (value.type == T_BLOCK && val_series(&value)->tail >= (uint64_t)checked_index(&value) + 2)
        mold_block_only(&value, out, &options);
    else
        mold_value(&value, out, &options);
    if (where.type == T_BINARY) {
        ser_append(val_series(&where), out->data, out->tail);
    } else {
        Cell text;
        val_init_series(&text, T_STRING, out, 0);
        Ports.write_all(&where, &text, false);
    }
    return UnsetCell;
}

// ---- do ----

// [value rest] after the next expression at index; a break, return, exit or throw is handed back.
static void do_next_expression(Series* block, uint32_t index, Cell* out) {
    Position at{block, index > block->tail ? block->tail : index};
    Position saved = NearPosition;
    NearPosition = at;
    Cell value = *eval_next(&at, false);
    NearPosition = saved;
    if (value.type == T_ERROR) {
        if (err_is_throw(&value)) {
            *out = value;
            return;
        }
        err_throw(&value);
    }
    GcProtect keep;
    gc_protect_value(&value);
    Series* pair = ser_make_block(nullptr, 2);
    *ser_append_cell(pair) = value;
    val_init_series(ser_append_cell(pair), T_BLOCK, block, at.index);
    val_init_series(out, T_BLOCK, pair, 0);
}

static void do_block(Series* block, uint32_t index, bool next, Cell* out) {
    Cell held;
    val_init_series(&held, T_BLOCK, block, 0);
    GcProtect keep;
    gc_protect_value(&held);
    if (next) do_next_expression(block, index, out);
    else *out = *eval_do_block(block, index);
}

static bool options_quiet() {
    Cell* quiet = startup_options_field(SYSOPT_QUIET);
    return quiet && quiet->type == T_LOGIC && val_logic(quiet);
}

// The directory a script file lies in, with its last "/"; a url script keeps the current one.
static Cell script_directory(const Cell* source) {
    GcHold hold;
    Cell dir;
    if (source->type != T_FILE) {
        Cell* current = startup_script_field(SYSSCRIPT_PATH);
        if (current) dir = *current;
        else val_init_none(&dir);
        return dir;
    }
    Series* full = Ports.file_full_path(NoneCell, source);
    uint32_t cut = full->tail;
    while (cut > 0 && full->data[cut - 1] != '/') cut--;
    val_init_string(&dir, (const char*)full->data, cut);
    dir.type = T_FILE;
    return dir;
}

// Runs a script file or url with a new system/script, which is put back however the script ends.
static void do_script(const Cell* source, bool has_args, const Cell* args, bool next, Cell* out) {
    Cell content = *Ports.read_all(source, false);
    if (content.type != T_STRING) {   // an error or none is handed back
        *out = content;
        return;
    }
    Series* text = val_series(&content);
    uint32_t index = checked_index(&content);
    Cell text_value = content;
    GcProtect keep;
    gc_protect_value(&text_value);
    Cell directory = script_directory(source);
    gc_protect_value(&directory);

    Cell* slot = boot_system_value(SYS_SCRIPT);
    if (!slot || slot->type != T_OBJECT) err_feature_na("system/script");
    Cell parent = *slot;
    Context* copy = ctx_copy(val_context(&parent), false);
    Cell script;
    val_init_object(&script, T_OBJECT, copy);
    *ctx_value(copy, 0) = script;
    gc_protect_value(&script);

    Cell header;
    val_init_none(&header);
    Cell body = *load_script((const char*)text->data + index, text->tail - index, &header, true, nullptr);
    if (body.type == T_ERROR) {   // the header's needs are not met
        *out = body;
        return;
    }
    gc_protect_value(&body);
    gc_protect_value(&header);
    Cell* title = startup_object_field(&header, STDSCRIPT_TITLE);
    Cell* date = startup_object_field(&header, STDSCRIPT_DATE);
    *startup_object_field(&script, SYSSCRIPT_HEADER) = header;
    *startup_object_field(&script, SYSSCRIPT_PATH) = directory;
    if (has_args) *startup_object_field(&script, SYSSCRIPT_ARGS) = *args;
    else val_init_none(startup_object_field(&script, SYSSCRIPT_ARGS));
    if (!options_quiet()) {
        Cell t = title ? *title : *NoneCell, d = date ? *date : *NoneCell;
        dbg_printf("Script: %r (%r)", &t, &d);
    }
    *startup_object_field(&script, SYSSCRIPT_PARENT) = parent;
    if (title) *startup_object_field(&script, SYSSCRIPT_TITLE) = *title;
    else val_init_none(startup_object_field(&script, SYSSCRIPT_TITLE));

    *boot_system_value(SYS_SCRIPT) = script;
    Series* block = val_series(&body);
    ctx_bind_global(ser_cells(block));
    try {
        do_block(block, 0, next, out);
    } catch (...) {
        if (Cell* s = boot_system_value(SYS_SCRIPT)) *s = parent;
        throw;
    }
    if (Cell* s = boot_system_value(SYS_SCRIPT)) *s = parent;
}

// A path whose head names a function applies it with the path's refinements.
static bool do_function_path(const Cell* path, Position* pos, Cell* out) {
    Series* s = val_series(path);
    uint32_t i = val_index(path);
    if (i >= s->tail || !type_is_any_word(ser_cell(s, i)->type)) return false;
    Cell first = *ser_cell(s, i);
    Cell* v = ctx_word_get_quiet(&first);
    if (!v || !type_is_any_function(v->type)) return false;
    Cell fn = *v;
    if (fn.type == T_OP) fn.type = T_ACTION;
    Cell refinements;
    val_init_series(&refinements, T_BLOCK, s, i + 1);
    Position none_left{val_series(BlockCell), val_series(BlockCell)->tail};
    *out = *func_apply(&fn, pos ? pos : &none_left, &first, &refinements);
    return true;
}

Cell* native_do(Context* frame, Position* pos) {
    Cell value = *arg(frame, DO_ARG_VALUE);
    bool has_args = ref_on(frame, DO_REF_ARGS), next = ref_on(frame, DO_REF_NEXT);
    Cell args = *arg(frame, DO_ARG_ARG);
    if (value.type == T_WORD || value.type == T_GET_WORD) value = *ctx_word_get(&value);
    Cell result;
    switch (value.type) {
    case T_NATIVE: case T_ACTION: case T_OP: case T_FUNCTION: case T_ROUTINE: {
        if (value.type == T_OP) value.type = T_ACTION;   // a prefix call
        Position none_left{val_series(BlockCell), val_series(BlockCell)->tail};
        result = *func_apply(&value, pos ? pos : &none_left, nullptr, nullptr);
        break;
    }
    case T_EVENT:
        Hooks.dispatch_event(&value);   // handed to the faces
        result = *UnsetCell;
        break;
    case T_STRING: {
        uint32_t index = checked_index(&value);
        Series* s = val_series(&value);
        Cell scanned = *load_source((const char*)s->data + index, s->tail - index);
        GcProtect keep;
        gc_protect_value(&scanned);
        Series* block = val_series(&scanned);
        ctx_bind_global(ser_cells(block));
        do_block(block, 0, next, &result);
        break;
    }
    case T_FILE: case T_URL:
        do_script(&value, has_args, &args, next, &result);
        break;
    case T_BLOCK: case T_PAREN:
        do_block(val_series(&value), checked_index(&value), next, &result);
        break;
    case T_PATH: case T_SET_PATH: case T_LIT_PATH:
        if (do_function_path(&value, pos, &result)) break;
        if (value.type == T_PATH) {
            Series* one = ser_make_block(&value, 1);
            do_block(one, 0, false, &result);
        } else {
            result = value;
        }
        break;
    default:
        result = value;
        break;
    }
    *ResultCell = result;
    return ResultCell;
}

// ---- script? ----

Cell* native_script_q(Context* frame, Position* pos) {
    GcHold hold;
    Cell value = *arg(frame, SCRIPT_Q_ARG_VALUE);
    if (value.type == T_FILE || value.type == T_URL) value = read_whole(&value, false);
    if (value.type != T_STRING) return NoneCell;
    Series* s = val_series(&value);
    uint32_t index = checked_index(&value);
    int64_t offset = load_script_header_offset((const char*)s->data + index, s->tail - index);
    if (offset < 0) return NoneCell;
    val_set_index(&value, index + (uint64_t)offset);
    *ResultCell = value;
    return ResultCell;
}
