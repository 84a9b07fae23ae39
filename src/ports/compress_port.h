// The compress scheme.
#pragma once
#include <cstdint>

void compress_port_declare();
void compress_port_init();
uint32_t compress_port_streams();   // zlib streams held by open compress ports
