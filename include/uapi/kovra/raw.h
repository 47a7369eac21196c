/* The ICMP type filter of raw IPv4 sockets of protocol 1. */
#ifndef _UAPI_KOVRA_RAW_H
#define _UAPI_KOVRA_RAW_H

#include <stdint.h>

#ifndef SOL_RAW
#define SOL_RAW		255
#endif
/* The only option of level SOL_RAW: bit t set drops ICMP type t (< 32). */
#define ICMP_FILTER	1

struct icmp_filter {
	uint32_t data;
};

#endif
