// The encryption components: the crypt port scheme with its component hook and native, and
// the RSA, DH and DSA natives with theirs. Relies on port.h and function.h.
#pragma once
#include "interp/function.h"

bool crypt_component_init();
bool rsa_component_init();
bool dh_dsa_component_init();
bool ssl_component_init();         // the ssl and tls port schemes

extern NativeFn CryptNatives[1];    // crypt-strength?
extern NativeFn RsaNatives[3];      // rsa-make-key rsa-generate-key rsa-encrypt
extern NativeFn DhDsaNatives[7];    // dh-make-key dh-generate-key dh-compute-key dsa-make-key
                                    // dsa-generate-key dsa-make-signature dsa-verify-signature
