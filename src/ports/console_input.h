// Line input for the console loop: a plain standard-input reader that gathers
// continuation lines while brackets or braces are open. The line editor replaces it.
#pragma once
#include "interp/series.h"

enum { CON_INPUT_CLOSED = -3 };
// Reads one expression's text into buffer (tail reset); its length, or CON_INPUT_CLOSED.
int64_t con_read_input(Series* buffer);
bool con_prompting();
bool con_interactive();   // standard input is a terminal   // standard input and output are terminals
void con_write(const char* bytes, uint64_t len);
// Set by the system port's prompt: false; the console loop ends after the current input.
extern bool ConsoleLoopStop;
