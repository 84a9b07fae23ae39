// The encryption components: the crypt port scheme with its component hook and native, and
// the RSA, DH and DSA natives with theirs. Relies on port.h and function.h.
#pragma once
#include "interp/boot_system.h"
#include "interp/function.h"
#include "interp/boot_components.h"

bool crypt_component_init();
bool pubkey_rsa_component_init();
bool pubkey_dh_dsa_component_init();
bool ssl_component_init();         // the ssl and tls port schemes
void crypt_port_declare();         // the crypt scheme's row
void ssl_scheme_declare();         // the ssl and tls rows

// As many rows as the components' native specs.
extern const NativeRow CryptNatives[NATIVE_COUNT_ENCRYPTION];
extern const NativeRow RsaNatives[NATIVE_COUNT_RSA];
extern const NativeRow DhDsaNatives[NATIVE_COUNT_DH_DSA];

// Registers the encryption subsystem's components, natives and rows before boot.
void crypt_subsystem_init();
