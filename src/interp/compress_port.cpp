// The compress scheme: data written to the port is compressed or decompressed as it comes;
// copy or read takes the output so far. The zlib stream lives in memory owned by the port.
// Relies on the port layer and zlib.
#include "port.h"

static Cell* sch_compress(Context* frame, int action) { err_feature_na("compress port"); }

void compress_port_init() { port_register_scheme("compress", sch_compress, nullptr); }
