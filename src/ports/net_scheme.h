// The network schemes: tcp, udp, icmp, listen and dns, their handlers, waits and modes.
#pragma once
#include "ports/scheme.h"

Cell* sch_net(Context* frame, int action);
Cell* sch_listen(Context* frame, int action);
Cell* sch_dns(Context* frame, int action);
int sch_net_wait(WaitItem* item, const Cell* port);
int sch_listen_wait(WaitItem* item, const Cell* port);
int sch_dns_wait(WaitItem* item, const Cell* port);
void sch_net_parse_host(const Cell* port, const Cell* spec);
uint32_t sch_net_async_flags(const Cell* port);
void sch_net_store_async(const Cell* port, uint32_t bits);
void sch_net_set_modes(const Cell* port, Series* pairs);
void sch_net_get_modes(const Cell* port, Series* pairs);
void net_scheme_declare();    // tcp, udp, icmp, listen and dns
void net_scheme_register();   // at their places
int sch_net_socket(const Cell* port);   // the descriptor of an open tcp, udp or listen port, else -1

