/* The TCP header as it is on the wire (multi-byte fields in network
 * order; bit fields laid out for a little-endian machine). */
#ifndef UAPI_KOVRA_TCP_H
#define UAPI_KOVRA_TCP_H

#include <stdint.h>

struct tcphdr {
	uint16_t source;
	uint16_t dest;
	uint32_t seq;
	uint32_t ack_seq;
	uint16_t res1 : 4, doff : 4, fin : 1, syn : 1, rst : 1, psh : 1, ack : 1, urg : 1, ece : 1,
		cwr : 1;
	uint16_t window;
	uint16_t check;
	uint16_t urg_ptr;
};

/* The header as five 32-bit words; the fourth holds data offset, flags
 * and window (the header-prediction word). */
union tcp_word_hdr {
	struct tcphdr hdr;
	uint32_t words[5];
};

#define tcp_flag_word(tp) (((union tcp_word_hdr *)(tp))->words[3])

/* The flag byte (header byte 13). */
#define TCPHDR_FIN 0x01
#define TCPHDR_SYN 0x02
#define TCPHDR_RST 0x04
#define TCPHDR_PSH 0x08
#define TCPHDR_ACK 0x10
#define TCPHDR_URG 0x20
#define TCPHDR_ECE 0x40
#define TCPHDR_CWR 0x80

/* Socket options of level IPPROTO_TCP (6). */
#define TCP_NODELAY		1	/* send small segments at once */
#define TCP_MAXSEG		2	/* largest segment size */
#define TCP_CORK		3	/* hold partial segments */
#define TCP_KEEPIDLE		4	/* idle seconds before keepalive probes */
#define TCP_KEEPINTVL		5	/* seconds between keepalive probes */
#define TCP_KEEPCNT		6	/* keepalive probes before dropping */
#define TCP_SYNCNT		7	/* SYN retransmissions */
#define TCP_LINGER2		8	/* life time of an orphaned FIN_WAIT2 */
#define TCP_DEFER_ACCEPT	9	/* wake the listener only with data */
#define TCP_WINDOW_CLAMP	10	/* bound on the advertised window */
#define TCP_INFO		11	/* connection information (struct tcp_info) */
#define TCP_QUICKACK		12	/* leave interactive (delayed ACK) mode */
#define TCP_CONGESTION		13	/* congestion-control algorithm by name */
#define TCP_MD5SIG		14	/* MD5 signature key */
#define TCP_THIN_LINEAR_TIMEOUTS 16	/* no exponential backoff for thin streams */
#define TCP_THIN_DUPACK		17	/* fast retransmit on one duplicate ACK */
#define TCP_USER_TIMEOUT	18	/* ms unacknowledged data may wait */
#define TCP_REPAIR		19	/* repair mode */
#define TCP_REPAIR_QUEUE	20	/* queue that TCP_QUEUE_SEQ names */
#define TCP_QUEUE_SEQ		21	/* the selected queue's sequence */
#define TCP_REPAIR_OPTIONS	22	/* negotiated options (struct tcp_repair_opt) */
#define TCP_FASTOPEN		23	/* Fast Open queue length */
#define TCP_TIMESTAMP		24	/* timestamp clock offset */
#define TCP_NOTSENT_LOWAT	25	/* not-sent bytes for writability */
#define TCP_CC_INFO		26	/* congestion-control information */
#define TCP_SAVE_SYN		27	/* keep incoming SYN headers */
#define TCP_SAVED_SYN		28	/* read the saved SYN headers */
#define TCP_REPAIR_WINDOW	29	/* windows (struct tcp_repair_window) */

/* A negotiated option for TCP_REPAIR_OPTIONS: opt_code is the option's
 * kind (MSS, window scale, SACK permitted, timestamps). */
struct tcp_repair_opt {
	uint32_t opt_code;
	uint32_t opt_val;
};

struct tcp_repair_window {
	uint32_t snd_wl1;
	uint32_t snd_wnd;
	uint32_t max_window;
	uint32_t rcv_wnd;
	uint32_t rcv_wup;
};

/* tcpi_options bits. */
#define TCPI_OPT_TIMESTAMPS	1
#define TCPI_OPT_SACK		2
#define TCPI_OPT_WSCALE		4
#define TCPI_OPT_ECN		8	/* ECN was negotiated */
#define TCPI_OPT_ECN_SEEN	16	/* at least one ECT seen */
#define TCPI_OPT_SYN_DATA	32	/* SYN data acknowledged */

/* Connection information (TCP_INFO); times in microseconds or (last_*)
 * milliseconds. */
struct tcp_info {
	uint8_t tcpi_state;
	uint8_t tcpi_ca_state;
	uint8_t tcpi_retransmits;
	uint8_t tcpi_probes;
	uint8_t tcpi_backoff;
	uint8_t tcpi_options;
	uint8_t tcpi_snd_wscale : 4, tcpi_rcv_wscale : 4;
	uint8_t tcpi_delivery_rate_app_limited : 1;

	uint32_t tcpi_rto;
	uint32_t tcpi_ato;
	uint32_t tcpi_snd_mss;
	uint32_t tcpi_rcv_mss;

	uint32_t tcpi_unacked;
	uint32_t tcpi_sacked;
	uint32_t tcpi_lost;
	uint32_t tcpi_retrans;
	uint32_t tcpi_fackets;

	uint32_t tcpi_last_data_sent;
	uint32_t tcpi_last_ack_sent;
	uint32_t tcpi_last_data_recv;
	uint32_t tcpi_last_ack_recv;

	uint32_t tcpi_pmtu;
	uint32_t tcpi_rcv_ssthresh;
	uint32_t tcpi_rtt;
	uint32_t tcpi_rttvar;
	uint32_t tcpi_snd_ssthresh;
	uint32_t tcpi_snd_cwnd;
	uint32_t tcpi_advmss;
	uint32_t tcpi_reordering;

	uint32_t tcpi_rcv_rtt;
	uint32_t tcpi_rcv_space;

	uint32_t tcpi_total_retrans;

	uint64_t tcpi_pacing_rate;
	uint64_t tcpi_max_pacing_rate;
	uint64_t tcpi_bytes_acked;
	uint64_t tcpi_bytes_received;
	uint32_t tcpi_segs_out;
	uint32_t tcpi_segs_in;

	uint32_t tcpi_notsent_bytes;
	uint32_t tcpi_min_rtt;
	uint32_t tcpi_data_segs_in;
	uint32_t tcpi_data_segs_out;

	uint64_t tcpi_delivery_rate;
};

static_assert(sizeof(struct tcp_repair_opt) == 8, "tcp_repair_opt layout");
static_assert(sizeof(struct tcp_repair_window) == 20, "tcp_repair_window layout");
static_assert(sizeof(struct tcp_info) == 168, "tcp_info layout");
static_assert(__builtin_offsetof(struct tcp_info, tcpi_rto) == 8, "tcp_info layout");
static_assert(__builtin_offsetof(struct tcp_info, tcpi_pacing_rate) == 104, "tcp_info layout");
static_assert(__builtin_offsetof(struct tcp_info, tcpi_segs_out) == 136, "tcp_info layout");
static_assert(__builtin_offsetof(struct tcp_info, tcpi_delivery_rate) == 160, "tcp_info layout");

#endif
