// The text natives of Varo: a face's text size, caret and offset both ways, and line info,
// all through the text layout of gui/text.h.
#include "gui/text_natives.h"
#include "gui/face.h"
#include "gui/text.h"
#include "interp/function.h"
#include "interp/series.h"
#include "interp/boot_slots_varo.h"

// Each native takes its cells from the call frame, runs one text_layout mode with no window, and
// answers through the shared ResultCell, which the next answer overwrites. The layout measures
// points from inside the face's edge and counts positions from the current index of the face's
// text, so the caret natives convert both on the way in and out.
static Cell* text_pair_result(int x, int y) {
    val_clear(ResultCell, T_PAIR);
    ResultCell->p.pair.x = x;
    ResultCell->p.pair.y = y;
    return ResultCell;
}

static void face_edge_size(const Cell* face, int* x, int* y) {
    int width, height;
    face_size(nullptr, face, &width, &height);
    face_edge(face, width, height, x, y);
}

// A face whose text is not a string counts from 0.
static int text_index_of(const Cell* face) {
    Cell* text = face_field(face, FACE_TEXT);
    return type_is_any_string(text->type) ? (int)val_index(text) : 0;
}

Cell* native_size_text(Context* frame, Position*) {
    const Cell* face = arg(frame, SIZE_TEXT_ARG_FACE);
    int width = 0, height = 0;
    if (!face_is(face) || !text_layout(nullptr, TEXT_SIZE, face, &width, &height, nullptr)) return text_pair_result(0, 0);
    return text_pair_result(width, height);
}

Cell* native_offset_to_caret(Context* frame, Position*) {
    const Cell* face = arg(frame, OFFSET_TO_CARET_ARG_FACE);
    const Cell* point = arg(frame, OFFSET_TO_CARET_ARG_OFFSET);
    if (!face_is(face)) return NoneCell;
    int ex, ey;
    face_edge_size(face, &ex, &ey);
    int x = 0, y = 0;
    face_pair(point, &x, &y);
    // With an edge of 2x2, an offset of 12x7 reaches the layout as 10x5.
    x -= ex;
    y -= ey;
    if (!text_layout(nullptr, TEXT_POINT_TO_POSITION, face, &x, &y, nullptr)) return NoneCell;
    Cell* text = face_field(face, FACE_TEXT);
    if (!type_is_any_string(text->type)) return NoneCell;
    *ResultCell = *text;
    // The layout's position is relative: text standing at index 3 and an answer of 4 give index 7.
    val_set_index(ResultCell, val_index(text) + x);
    return ResultCell;
}

Cell* native_caret_to_offset(Context* frame, Position*) {
    const Cell* face = arg(frame, CARET_TO_OFFSET_ARG_FACE);
    const Cell* at = arg(frame, CARET_TO_OFFSET_ARG_OFFSET);
    if (!face_is(face)) return NoneCell;
    // A caret before the face's own text index comes out negative and answers none.
    int x = (int)val_index(at) - text_index_of(face), y = 0;
    if (x < 0 || !text_layout(nullptr, TEXT_POSITION_TO_POINT, face, &x, &y, nullptr)) return NoneCell;
    int ex, ey;
    face_edge_size(face, &ex, &ey);
    return text_pair_result(x + ex, y + ey);
}

Cell* native_textinfo(Context* frame, Position*) {
    const Cell* face = arg(frame, TEXTINFO_ARG_FACE);
    Cell info = *arg(frame, TEXTINFO_ARG_LINE_INFO);
    const Cell* line = arg(frame, TEXTINFO_ARG_LINE);
    if (!face_is(face)) return NoneCell;
    int which, by_position;
    if (type_is_any_string(line->type)) {
        // A string stands for the line that holds its position; a number is taken as the line
        // number itself.
        which = (int)val_index(line) - text_index_of(face);
        by_position = 1;
    } else {
        which = line->type == T_INTEGER ? val_int(line) : (int)val_decimal(line);
        by_position = 0;
    }
    if (which < 0 || !text_layout(nullptr, TEXT_LINE_INFO, face, &which, &by_position, &info)) return NoneCell;
    *ResultCell = info;
    return ResultCell;
}
