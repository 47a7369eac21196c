/* The user's message headers and control messages of the socket calls. */
#ifndef _UAPI_KOVRA_SOCKET_H
#define _UAPI_KOVRA_SOCKET_H

#include <stdint.h>

struct iovec;

/* The message header of sendmsg and recvmsg. */
struct user_msghdr {
	void *msg_name;
	int msg_namelen;
	struct iovec *msg_iov;
	uint64_t msg_iovlen;
	void *msg_control;
	uint64_t msg_controllen;
	unsigned int msg_flags;
};

/* One entry of sendmmsg and recvmmsg. */
struct mmsghdr {
	struct user_msghdr msg_hdr;
	unsigned int msg_len;
};

/* A control message; its data follows the header, and the next message
 * starts at the next multiple of 8. */
struct cmsghdr {
	uint64_t cmsg_len;
	int cmsg_level;
	int cmsg_type;
};

#define MSG_OOB		0x1
#define MSG_PEEK	0x2
#define MSG_DONTROUTE	0x4
#define MSG_CTRUNC	0x8
#define MSG_TRUNC	0x20
#define MSG_CONFIRM	0x800
#define MSG_WAITFORONE	0x10000
#define MSG_BATCH	0x40000
#define MSG_CMSG_CLOEXEC 0x40000000
#define MSG_CMSG_COMPAT	0x80000000

/* Options at level SOL_SOCKET (1); some double as control-message types. */
#define SO_DEBUG		1
#define SO_REUSEADDR		2
#define SO_TYPE			3
#define SO_ERROR		4
#define SO_DONTROUTE		5
#define SO_BROADCAST		6
#define SO_SNDBUF		7
#define SO_RCVBUF		8
#define SO_KEEPALIVE		9
#define SO_OOBINLINE		10
#define SO_NO_CHECK		11
#define SO_PRIORITY		12
#define SO_LINGER		13
#define SO_BSDCOMPAT		14
#define SO_REUSEPORT		15
#define SO_PASSCRED		16
#define SO_PEERCRED		17
#define SO_RCVLOWAT		18
#define SO_SNDLOWAT		19
#define SO_RCVTIMEO		20
#define SO_SNDTIMEO		21
#define SO_BINDTODEVICE		25
#define SO_ATTACH_FILTER	26
#define SO_DETACH_FILTER	27
#define SO_PEERNAME		28
#define SO_TIMESTAMP		29
#define SO_ACCEPTCONN		30
#define SO_PEERSEC		31
#define SO_SNDBUFFORCE		32
#define SO_RCVBUFFORCE		33
#define SO_PASSSEC		34
#define SO_TIMESTAMPNS		35
#define SO_MARK			36
#define SO_TIMESTAMPING		37
#define SO_PROTOCOL		38
#define SO_DOMAIN		39
#define SO_RXQ_OVFL		40
#define SO_WIFI_STATUS		41
#define SO_PEEK_OFF		42
#define SO_NOFCS		43
#define SO_LOCK_FILTER		44
#define SO_SELECT_ERR_QUEUE	45
#define SO_BUSY_POLL		46
#define SO_MAX_PACING_RATE	47
#define SO_BPF_EXTENSIONS	48
#define SO_INCOMING_CPU		49
#define SO_ATTACH_BPF		50
#define SO_ATTACH_REUSEPORT_CBPF 51
#define SO_ATTACH_REUSEPORT_EBPF 52
#define SO_CNX_ADVICE		53

/* Socket-level control messages of a send. */
#define SCM_RIGHTS		1
#define SCM_CREDENTIALS		2
#define SCM_SECURITY		3

/* Transmit time-stamp requests a send may carry. */
#define SOF_TIMESTAMPING_TX_HARDWARE	0x1
#define SOF_TIMESTAMPING_TX_SOFTWARE	0x2
#define SOF_TIMESTAMPING_TX_SCHED	0x100
#define SOF_TIMESTAMPING_TX_ACK		0x200
#define SOF_TIMESTAMPING_RX_HARDWARE	0x4
#define SOF_TIMESTAMPING_RX_SOFTWARE	0x8
#define SOF_TIMESTAMPING_SOFTWARE	0x10
#define SOF_TIMESTAMPING_SYS_HARDWARE	0x20
#define SOF_TIMESTAMPING_RAW_HARDWARE	0x40
#define SOF_TIMESTAMPING_OPT_ID		0x80
#define SOF_TIMESTAMPING_OPT_CMSG	0x400
#define SOF_TIMESTAMPING_OPT_TSONLY	0x800
#define SOF_TIMESTAMPING_MASK		0xfff
#define SOF_TIMESTAMPING_TX_RECORD_MASK                                       \
	(SOF_TIMESTAMPING_TX_HARDWARE | SOF_TIMESTAMPING_TX_SOFTWARE |         \
	 SOF_TIMESTAMPING_TX_SCHED | SOF_TIMESTAMPING_TX_ACK)

#endif
