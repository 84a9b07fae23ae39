// The encryption subsystem's rows of the checksum method table (sha1, md4, md5).
#pragma once

void digest_register_methods();
