/* The bsg command header: one SCSI command or transport request, its
 * buffers and, on the way back, its outcome; 160 bytes in native byte
 * order.  Shared with user programs. */
#ifndef UAPI_KOVRA_BSG_H
#define UAPI_KOVRA_BSG_H

#include <stdint.h>

#define BSG_GUARD		0x51	/* 'Q' */
#define BSG_PROTOCOL_SCSI	0
#define BSG_SUB_PROTOCOL_SCSI_CMD	0
#define BSG_SUB_PROTOCOL_SCSI_TRANSPORT	2
/* sg_io_v4.flags: queue at the tail (the default is the head). */
#define BSG_FLAG_Q_AT_TAIL	0x10

/* ioctls of a bsg node besides the generic SCSI ones. */
#define BSG_GET_COMMAND_Q	0x2270
#define BSG_SET_COMMAND_Q	0x2271

struct sg_io_v4 {
	int32_t guard;
	uint32_t protocol;
	uint32_t subprotocol;
	uint32_t request_len;
	uint64_t request;
	uint64_t request_tag;
	uint32_t request_attr;
	uint32_t request_priority;
	uint32_t request_extra;
	uint32_t max_response_len;
	uint64_t response;
	uint32_t dout_iovec_count;
	uint32_t dout_xfer_len;
	uint32_t din_iovec_count;
	uint32_t din_xfer_len;
	uint64_t dout_xferp;
	uint64_t din_xferp;
	uint32_t timeout;		/* ms; 0: the default */
	uint32_t flags;
	uint64_t usr_ptr;
	uint32_t spare_in;
	uint32_t driver_status;
	uint32_t transport_status;
	uint32_t device_status;
	uint32_t retry_delay;
	uint32_t info;
	uint32_t duration;		/* ms */
	uint32_t response_len;
	int32_t din_resid;
	int32_t dout_resid;
	uint64_t generated_tag;
	uint32_t spare_out;
	uint32_t padding;
};

#endif
