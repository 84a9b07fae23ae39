// The encryption subsystem and its crypt component: the crypt port scheme with its component
// hook and native. Relies on port.h and function.h.
#pragma once
#include "interp/boot_system.h"
#include "interp/function.h"
#include "interp/boot_components.h"

bool crypt_component_init();
void crypt_port_declare();         // the crypt scheme's row

// As many rows as the components' native specs.
extern const NativeRow CryptNatives[NATIVE_COUNT_ENCRYPTION];

// Registers the encryption subsystem's components, natives and rows before boot.
void crypt_subsystem_init();
