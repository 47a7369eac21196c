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

#endif
