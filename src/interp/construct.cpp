// Construction values: the value a loaded #[...] block stands for (none, logic, unset,
// datatypes, functions, objects, bitsets, images, positioned strings and blocks).
// Relies on types.h, context.h (objects) and function.h (functions).
#include "hash.h"
#include "host.h"
#include "list.h"
#include "types.h"
#include "function.h"
#include "cstr.h"
#include "image.h"

// Index from an optional integer after the series: 1-based in the text. Loaded text never
// makes a negative or past-tail index; such a construction is invalid.
static bool construct_index(const Cell* number, uint32_t tail, uint64_t* index) {
    if (number->type == T_END) { *index = 0; return true; }
    if (number->type != T_INTEGER || number[1].type != T_END) return false;
    int64_t i = (int64_t)val_int(number) - 1;
    if (i < 0 || i > (int64_t)tail) return false;
    *index = (uint64_t)i;
    return true;
}

bool val_construct(Cell* out, const Cell* block) {
    if (!type_is_any_block(block->type)) return false;
    const Cell* c = ser_cell(val_series(block), val_index(block));
    if (c->type != T_WORD) return false;
    uint32_t canon = sym_canon(val_word_sym(c));
    int datatype = type_from_word(c);
    int count = (int)val_count_to_end(c + 1);
    const Cell* rest = c + 1;

    if (datatype < 0) {
        const char* name = sym_name(canon);
        if (count != 0) return false;
        if (cstr_compare_nocase(name, "none") == 0) { val_init_none(out); return true; }
        if (cstr_compare_nocase(name, "true") == 0) { val_init_logic(out, true); return true; }
        if (cstr_compare_nocase(name, "false") == 0) { val_init_logic(out, false); return true; }
        return false;
    }
    switch (datatype) {
    case T_UNSET:
        if (count) return false;
        val_init_unset(out);
        return true;
    case T_NONE:
        if (count) return false;
        val_init_none(out);
        return true;
    case T_DATATYPE: {
        if (count != 1) return false;
        int n = type_from_word(rest);
        if (n < 0) return false;
        val_init_datatype(out, n);
        return true;
    }
    case T_FUNCTION:
        if (count != 2 || rest[0].type != T_BLOCK || rest[1].type != T_BLOCK) return false;
        *out = *func_make(&rest[0], &rest[1], nullptr);
        return true;
    case T_OBJECT: {
        if (count != 1 || rest[0].type != T_BLOCK) return false;
        if (!BaseObject || BaseObject->type != T_OBJECT) err_feature_na("object construction before boot");
        Series* spec = val_series(&rest[0]);
        Series* values = ctx_make_object(spec, val_context(BaseObject), nullptr, OBJ_PAIRS);
        *out = *ser_cell(values, 0);
        return true;
    }
    case T_IMAGE: {
        // A position follows the pixel data as a last integer (after a tuple it is the
        // transparency of make image!).
        if (count >= 3 && rest[count - 1].type == T_INTEGER && rest[count - 2].type == T_BINARY) {
            Cell items[8];
            if (count > 7) return false;
            for (int i = 0; i < count - 1; i++) items[i] = rest[i];
            val_init_end(&items[count - 1]);
            if (img_construct(out, items) != nullptr) return false;
            uint64_t index;
            if (!construct_index(&rest[count - 1], val_series(out)->tail, &index)) return false;
            val_set_index(out, (uint32_t)index);
            return true;
        }
        return count >= 1 && img_construct(out, rest) == nullptr;
    }
    case T_HASH:
    case T_LIST: {
        if (count < 1 || rest[0].type != T_BLOCK) return false;
        Series* s = val_series(&rest[0]);
        uint64_t index;
        if (!construct_index(&rest[1], s->tail, &index)) return false;
        // The loaded block is fresh: the hash or list takes it over from its head.
        val_init_series(out, T_BLOCK, s, 0);
        if (datatype == T_HASH) {
            hash_make(out);
            out->p.ser.index = index;
        } else {
            list_make(out, s->tail, true);
            out->p.ser.index = index < s->tail ? index + 2 : 0;   // nodes count from 2; 0 is the tail
        }
        return true;
    }
    case T_BITSET:
        if (count != 1 || rest[0].type != T_BINARY) return false;
        val_init_series(out, T_BITSET, val_series(&rest[0]), val_index(&rest[0]));
        return true;
    case T_STRUCT:
        if (count != 2 || rest[0].type != T_BLOCK || (rest[1].type != T_BLOCK && rest[1].type != T_NONE)) return false;
        *out = *Ports.struct_make(&rest[0], &rest[1]);
        return true;
    default:
        break;
    }
    if (type_is_any_string(datatype) || type_is_block_like(datatype)) {
        bool kind_ok = count >= 1 && (type_is_any_string(datatype) ? type_is_any_string(rest[0].type)
                                                                   : rest[0].type == T_BLOCK);
        if (!kind_ok) {   // a data element of the wrong kind leaves the plain block
            *out = *block;
            out->markers = 0;
            return true;
        }
        Series* s = val_series(&rest[0]);
        uint64_t index;
        if (!construct_index(&rest[1], s->tail, &index)) return false;
        val_init_series(out, datatype, s, index);
        return true;
    }
    // nothing else is constructible
    return false;
}
