// The ssl component: its hook registers the ssl and tls port schemes, declared beforehand.
// Relies on nothing; the schemes live in ssl_port.cpp.
#pragma once

bool ssl_component_init();
void ssl_scheme_declare();   // the ssl and tls rows, before anything boots
