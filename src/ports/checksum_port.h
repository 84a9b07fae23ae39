// The checksum scheme.
#pragma once

void checksum_port_declare();
void checksum_port_init();
