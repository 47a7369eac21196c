/* TCP connection states (the skc_state byte) and their bit masks, which
 * the generic socket code tests too. */
#ifndef KOVRA_TCP_STATES_H
#define KOVRA_TCP_STATES_H

enum {
	TCP_ESTABLISHED = 1,
	TCP_SYN_SENT,
	TCP_SYN_RECV,
	TCP_FIN_WAIT1,
	TCP_FIN_WAIT2,
	TCP_TIME_WAIT,
	TCP_CLOSE,
	TCP_CLOSE_WAIT,
	TCP_LAST_ACK,
	TCP_LISTEN,
	TCP_CLOSING,
	TCP_NEW_SYN_RECV,

	TCP_MAX_STATES
};

/* Sets of states are tested with 1 << state. */
enum {
	TCPF_ESTABLISHED = (1 << TCP_ESTABLISHED),
	TCPF_SYN_SENT = (1 << TCP_SYN_SENT),
	TCPF_SYN_RECV = (1 << TCP_SYN_RECV),
	TCPF_FIN_WAIT1 = (1 << TCP_FIN_WAIT1),
	TCPF_FIN_WAIT2 = (1 << TCP_FIN_WAIT2),
	TCPF_TIME_WAIT = (1 << TCP_TIME_WAIT),
	TCPF_CLOSE = (1 << TCP_CLOSE),
	TCPF_CLOSE_WAIT = (1 << TCP_CLOSE_WAIT),
	TCPF_LAST_ACK = (1 << TCP_LAST_ACK),
	TCPF_LISTEN = (1 << TCP_LISTEN),
	TCPF_CLOSING = (1 << TCP_CLOSING),
	TCPF_NEW_SYN_RECV = (1 << TCP_NEW_SYN_RECV),
};

static_assert(TCP_CLOSE == 7 && TCP_LISTEN == 10 && TCP_MAX_STATES == 13);

#endif
