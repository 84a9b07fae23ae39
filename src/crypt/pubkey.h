// The public-key components: the RSA, DH and DSA natives with their component hooks.
// Relies on function.h.
#pragma once
#include "interp/function.h"
#include "interp/boot_components.h"

bool pubkey_rsa_component_init();
bool pubkey_dh_dsa_component_init();

// As many rows as the components' native specs.
extern const NativeRow RsaNatives[NATIVE_COUNT_RSA];
extern const NativeRow DhDsaNatives[NATIVE_COUNT_DH_DSA];
