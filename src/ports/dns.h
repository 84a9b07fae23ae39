// Lookup slots shared by the dns scheme and the network device, the requests they send to the
// resolver process, and the standing reader of its replies. Relies on resolver.h for the
// socket and wait.h for waiting until a slot is answered.
#pragma once
#include "ports/port.h"

struct WaitItem;

enum { DNS_SLOTS_MAX = 256, DNS_NAME_MAX = 253 };
// DNS_LOST: the resolver process ended while the request was pending.
enum : uint8_t { DNS_ADDRESS_TO_NAME = 1, DNS_SENT = 2, DNS_ANSWERED = 4, DNS_FAILED = 8, DNS_LOST = 16 };

struct DnsSlot {
    DnsSlot* next;
    DnsSlot* prev;
    int32_t id;          // 1 to 256
    int32_t request;     // number of the last request sent for it
    uint32_t address;    // answer of a name lookup, network byte order
    char name[256];      // answer of an address lookup
    uint8_t state;
};

int dev_dns_slot_alloc();            // the id, or -1 when all 256 are in use
DnsSlot* dev_dns_slot_find(int id);
void dev_dns_slot_free(int id);
// Sends the request for a string or tuple; 1 sent, 0 not. Raises invalid-spec for a bad value.
int dev_dns_start(int id, const Cell* value);
// The answer into out: a tuple, a string, none when the lookup failed, or the integer -3
// (not answered, no wait) or -1 (no such slot, or nothing asked). Raises timeout when the
// resolver process ended before it answered, or did not answer within timeout_ms (negative:
// the dns scheme's timeout).
void dev_dns_result(int id, bool wait, Cell* out, int64_t timeout_ms = -1);
void dev_dns_wait_item(WaitItem* item, int id);
int dev_dns_answered(int id);
// Until the slot is answered; timeout after timeout_ms (negative: the dns scheme's timeout).
void dev_dns_wait(int id, int64_t timeout_ms);
// system/schemes/dns/timeout, else the default scheme's, in milliseconds.
int64_t dev_dns_timeout_ms();
// 0 when the lookup failed; timeout raises when the resolver does not answer in time.
uint32_t dev_dns_name_to_address(const char* name);
const char* dev_dns_address_to_name(uint32_t address); // static text, or null
void dev_dns_read_sync(const Cell* value, Cell* out);
// Callback of the standing item on the resolver socket.
void dev_dns_reply_reader(WaitItem* item);
// Takes a reply datagram as the reader does (for the reader itself and for tests).
void dev_dns_take_reply(const char* text, uint64_t length);
// Adds the standing reader once the resolver socket exists; removes it again.
void dev_dns_standing_start();
void dev_dns_standing_stop();
// Fails every request sent: the resolver is gone.
void dev_dns_fail_all();
