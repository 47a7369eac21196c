/* The netlink connector's message format (netlink protocol 11). */
#ifndef _UAPI_KOVRA_CONNECTOR_H
#define _UAPI_KOVRA_CONNECTOR_H

#include <stdint.h>

/* Process events: the connector address and multicast group 1. */
#define CN_IDX_PROC	0x1
#define CN_VAL_PROC	0x1

/* The biggest message data the connector accepts from user space. */
#define CONNECTOR_MAX_MSG_SIZE	16384

/* A connector address. */
struct cb_id {
	uint32_t idx;
	uint32_t val;
};

/* Header of one connector message; len bytes of data follow. */
struct cn_msg {
	struct cb_id id;
	uint32_t seq;
	uint32_t ack;
	uint16_t len;
	uint16_t flags;
	uint8_t data[0];
};

#endif
