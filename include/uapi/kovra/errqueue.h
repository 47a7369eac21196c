/* The extended error record of a socket's error queue. */
#ifndef _UAPI_KOVRA_ERRQUEUE_H
#define _UAPI_KOVRA_ERRQUEUE_H

#include <stdint.h>

struct sock_extended_err {
	uint32_t ee_errno;
	uint8_t ee_origin;
	uint8_t ee_type;
	uint8_t ee_code;
	uint8_t ee_pad;
	uint32_t ee_info;
	uint32_t ee_data;
};

#define SO_EE_ORIGIN_NONE		0
#define SO_EE_ORIGIN_LOCAL		1
#define SO_EE_ORIGIN_ICMP		2
#define SO_EE_ORIGIN_ICMP6		3
#define SO_EE_ORIGIN_TIMESTAMPING	4
#define SO_EE_ORIGIN_TXSTATUS		4

/* What a time-stamp report says happened to the packet. */
#define SCM_TSTAMP_SND		0
#define SCM_TSTAMP_SCHED	1
#define SCM_TSTAMP_ACK		2

#endif
