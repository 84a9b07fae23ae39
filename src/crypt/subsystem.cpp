// The encryption subsystem's rows: its components with their natives and hooks, and the digest rows
// of the checksum method table.
// Relies on the component table of the core; main calls crypt_subsystem_init before boot.
#include <iterator>
#include "crypt/crypt.h"
#include "crypt/digest.h"
#include "crypt/pubkey.h"
#include "crypt/ssl_port.h"
#include "interp/component.h"

void crypt_subsystem_init() {
    digest_register_methods();
    crypt_port_declare();
    ssl_scheme_declare();
    component_register("encryption", CryptNatives, std::size(CryptNatives), crypt_component_init);
    component_register("big numbers", nullptr, 0, nullptr);
    component_register("dh-dsa", DhDsaNatives, std::size(DhDsaNatives), pubkey_dh_dsa_component_init);
    component_register("rsa", RsaNatives, std::size(RsaNatives), pubkey_rsa_component_init);
    component_register("second encryption level", nullptr, 0, nullptr);
    component_register("ssl", nullptr, 0, ssl_component_init);
}
