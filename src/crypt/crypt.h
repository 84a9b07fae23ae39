// The encryption components: the crypt port scheme with its component hook and native, and
// the RSA, DH and DSA natives with theirs. Relies on port.h and function.h.
#pragma once
#include "interp/function.h"

bool crypt_component_init();
bool pubkey_rsa_component_init();
bool pubkey_dh_dsa_component_init();
bool ssl_component_init();         // the ssl and tls port schemes

extern const NativeRow CryptNatives[1];
extern const NativeRow RsaNatives[3];
extern const NativeRow DhDsaNatives[7];

// Registers the encryption subsystem's components, natives and rows before boot.
void crypt_subsystem_init();
