// Loader: turns the scanner's tokens into values (through literal.h), nests blocks, parens and
// paths, builds construction values, finds script headers and raises syntax errors.
// Relies on scan.h, literal.h, series.h, symbol.h, context.h, types.h (val_construct) and error.h.
#pragma once
#include "scan.h"
#include "error.h"
#include <string>
#include <vector>

extern Series* ScanBuffer;      // stack of values under construction, kept for the process
extern Cell* ScanResultCell;    // block! of the finished scan; callers copy it at once

// The parts of the last syntax error raised, also when no error object could be made
// (before the error prototype exists: early boot and core tests).
struct SyntaxErrorRecord { int code; std::string arg1, arg2, near; };
extern SyntaxErrorRecord LastSyntaxError;

enum { SCAN_NESTING_LIMIT = 10000 };   // deeper nesting raises stack-overflow
enum { SCAN_MODE_ONE = 1, SCAN_MODE_HEADER = 2, SCAN_MODE_NO_HEADER = 3 };

void load_init();
Cell* load_source(const char* text, uint64_t length);
// mode null: whole text; otherwise an integer cell holding SCAN_MODE_*, set on return to
// the offset where scanning stopped.
Cell* load_script(const char* text, uint64_t length, Cell* header_slot, bool header_required,
                  Cell* mode);
Series* load_block(ScannerState* state, int closer);
// The build-time image maker's scan of a component script: the header block and the body as
// load_script scans them, the header neither bound nor made; after_header runs between the two.
void load_script_parts(const char* text, uint64_t length, Cell* header_block, Cell* body, void (*after_header)());
// A pre-scanned script: load_script's result and header from an image, or null when the image
// is damaged. With bind_body, the body comes bound as ctx_bind_global would bind it, and
// function_words (when given) lists the words so bound to a function (ctx_bind_functions).
Cell* load_image_script(const uint8_t* data, uint64_t size, Cell* header_slot, bool bind_body = false,
                        std::vector<Cell*>* function_words = nullptr);
int load_find_script_header(ScannerState* state);
int64_t load_script_header_offset(const char* text, uint64_t length);
Cell* load_check_needs(const Cell* needs);
Series* load_markup_split(const char* text, uint64_t length);
[[noreturn]] void load_syntax_error(int code, ScannerState* state, int token, const uint8_t* text,
                                    uint64_t length);
