// The console loop: reads an expression, evaluates it, prints its value, until quit.
#pragma once

void con_loop();
