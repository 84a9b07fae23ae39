// The ssl component: its hook registers the ssl and tls port schemes.
// Relies on nothing; the schemes live in ssl_port.cpp.
#pragma once

bool ssl_component_init();
