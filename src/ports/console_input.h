// Console input: the key decoder that turns terminal bytes into canonical key sequences, the
// pending input, the lone Escape key, the line editor with history and Tab completion, and the
// reader that joins lines until brackets balance. Without a terminal the plain paths stand.
#pragma once
#include <string>
#include "interp/series.h"

struct WaitItem;

enum { CON_ESCAPE = -2, CON_INPUT_CLOSED = -3, CON_NO_DATA = -4, CON_DECODER_SIZE = 32 };

struct ConsoleState {
    int set_up;                // buffers exist and the terminal was tried
    int terminal;              // the terminal is in raw mode and its keys are decoded
    int prompting;             // the console loop prints prompts and results
    int escape;                // 0, or CON_ESCAPE after the Escape key broke the evaluation
    int partial;               // the rest of the last line is still in the line buffer
    int tab_count;
    int decoder_state;         // 0 idle, 1 a lone ESC waits, 2 collecting a key sequence
    uint8_t decoder[CON_DECODER_SIZE];
    int decoder_count;
    int64_t deadline_us;       // when a lone ESC becomes the Escape key
    WaitItem* timer;
    std::string pending;       // decoded bytes not yet consumed
    std::string line;          // the line being edited
    uint64_t line_taken;       // bytes of a finished line already handed out
};

extern ConsoleState Console;
// Where the decoder takes its bytes: descriptor 0 without waiting. 1 with a byte, 0 with none.
extern int (*con_byte_source)(uint8_t* byte);
// Posts [escape] to the system port; set by the system port when it exists.

void con_setup();
int console_read_byte(uint8_t* byte);
void console_read_key(WaitItem* item);
void con_escape_timeout(WaitItem* item);
int con_break();
int con_poll_escape();
void con_clear_escape();
void con_show_escape();
int con_input_count();
int con_wait_input(int milliseconds);
int con_queue_input_byte(uint8_t byte);
int con_queue_input_text(const char* text);
int con_queue_input_number(int64_t n);
int64_t con_edit_line(Series* buffer, uint64_t max, bool wait, bool raw);
int64_t con_read_line(Series* buffer);
// Reads one expression's text into buffer (tail reset); its length, or a negative state.
int64_t con_read_input(Series* buffer);
void con_history_add(const char* text, uint64_t len);

// Console output goes through the terminal layer when standard output is the console.
bool con_terminal_output();
bool con_prompting();
bool con_interactive();
void con_eval_poll();       // the evaluator's Escape poll   // standard input is a terminal
void con_write(const char* bytes, uint64_t len);
// Set by the system port's prompt: false; the console loop ends after the current input.
extern bool ConsoleLoopStop;
