/* Frames on the wire of the network test double in tap mode: builders and
 * a parser for Ethernet, ARP, IPv4 and ICMP (with their checksums), and
 * the tap itself: np0 carries 10.0.0.1/24 and the test plays 10.0.0.2
 * behind /dev/kst_tap.  Addresses are kept in network order (as they sit
 * in the frame); the other multi-byte fields in host order. */
#ifndef KOVRA_VM_NETFRAME_H
#define KOVRA_VM_NETFRAME_H

#include <stdint.h>

#define NF_ETH_HLEN 14
#define NF_ETH_P_IP 0x0800
#define NF_ETH_P_ARP 0x0806
#define NF_ARP_LEN 28
#define NF_IP_HLEN 20
#define NF_ICMP_HLEN 8
#define NF_MIN_FRAME 60		/* shorter frames are padded up to this */
#define NF_MAX_FRAME 1514

#define NF_ARP_REQUEST 1
#define NF_ARP_REPLY 2

#define NF_IP_DF 0x4000
#define NF_IP_MF 0x2000

#define NF_ICMP_ECHOREPLY 0
#define NF_ICMP_UNREACH 3
#define NF_ICMP_ECHO 8
#define NF_ICMP_TIME_EXCEEDED 11
#define NF_ICMP_PARAMPROB 12
#define NF_ICMP_TIMESTAMP 13
#define NF_ICMP_TIMESTAMPREPLY 14

/* 10.0.0.1 (np0), 10.0.0.2 (the peer), 10.0.0.255 (the subnet's
 * broadcast), in network order. */
#define NF_ADDR(a, b, c, d) \
	((uint32_t)(((uint32_t)(d) << 24) | ((uint32_t)(c) << 16) | ((uint32_t)(b) << 8) | (uint32_t)(a)))
#define NF_HOST_IP NF_ADDR(10, 0, 0, 1)
#define NF_PEER_IP NF_ADDR(10, 0, 0, 2)
#define NF_BCAST_IP NF_ADDR(10, 0, 0, 255)

extern const uint8_t nf_peer_mac[6];	/* 02:00:00:00:00:99 */
extern const uint8_t nf_bcast_mac[6];	/* ff:ff:ff:ff:ff:ff */

/* The Internet checksum: nf_csum_add accumulates a 32-bit partial sum
 * (odd lengths padded with a zero byte), nf_csum_fold folds and
 * complements it; nf_csum does both for one block.  A block that holds
 * its own correct checksum sums to 0. */
uint32_t nf_csum_add(uint32_t sum, const void *data, unsigned int len);
uint16_t nf_csum_fold(uint32_t sum);
uint16_t nf_csum(const void *data, unsigned int len);

/* The IPv4 header a builder writes: ihl 5 unless opt_len is set (a
 * multiple of 4, at most 40, the options copied from opts). */
struct nf_ip {
	uint32_t saddr, daddr;
	uint8_t proto, ttl, tos;
	uint16_t id, frag_off;	/* flags and offset, as in the header */
	const uint8_t *opts;
	unsigned int opt_len;
};

/* The builders write a whole frame into buf (room for NF_MAX_FRAME
 * bytes) and return its length, padded to NF_MIN_FRAME; 0 when it would
 * not fit.  The IPv4 ones fill tot_len and the header checksum, the ICMP
 * one its checksum over header and data. */
unsigned int nf_build_eth(uint8_t *buf, const uint8_t *dst, const uint8_t *src, uint16_t type);
unsigned int nf_build_arp(uint8_t *buf, const uint8_t *eth_dst, const uint8_t *eth_src, uint16_t op,
			  const uint8_t *sha, uint32_t sip, const uint8_t *tha, uint32_t tip);
unsigned int nf_build_ip(uint8_t *buf, const uint8_t *dst, const uint8_t *src, const struct nf_ip *ip,
			 const void *payload, unsigned int plen);
unsigned int nf_build_icmp(uint8_t *buf, const uint8_t *dst, const uint8_t *src, const struct nf_ip *ip,
			   uint8_t type, uint8_t code, uint32_t rest, const void *data, unsigned int dlen);

/* After a test changed fields of a built frame: the IPv4 header checksum,
 * or the ICMP checksum over icmp_len bytes, written again. */
void nf_fix_ip_csum(uint8_t *frame);
void nf_fix_icmp_csum(uint8_t *frame, unsigned int icmp_len);

/* A frame taken apart.  Pointers point into the parsed frame. */
struct nf_frame {
	uint8_t dst[6], src[6];
	uint16_t type;
	int is_arp;		/* an Ethernet/IPv4 ARP packet of full length */
	uint16_t arp_op;
	uint8_t arp_sha[6], arp_tha[6];
	uint32_t arp_sip, arp_tip;
	int is_ip;		/* a version 4 header of ihl >= 5 within the frame */
	uint8_t ihl, tos, ttl, proto;
	uint16_t tot_len, id, frag_off;
	uint32_t saddr, daddr;
	int ip_csum_ok;
	const uint8_t *l4;	/* the payload: tot_len - ihl * 4 bytes, cut to the frame */
	unsigned int l4_len;
	int is_icmp;		/* protocol 1 with a whole ICMP header */
	uint8_t icmp_type, icmp_code;
	uint16_t icmp_id, icmp_seq;
	uint32_t icmp_rest;	/* the header's last word, host order */
	int icmp_csum_ok;
	const uint8_t *icmp_data;
	unsigned int icmp_data_len;
};

/* 0, or -1 for a frame shorter than an Ethernet header. */
int nf_parse(const void *frame, unsigned int len, struct nf_frame *f);

/* The tap: the test double's module loaded in tap mode, np0 up with
 * 10.0.0.1/24, its address and index. */
struct nf_tap {
	int fd;			/* /dev/kst_tap */
	int sock;		/* for interface ioctls */
	uint8_t mac[6];		/* np0's */
	int ifindex;
};

/* 0 or -errno (the step that failed is printed as a "# " line). */
int nf_tap_setup(struct nf_tap *t);
/* np0 down, the tap closed, the module unloaded: 0 or -errno. */
int nf_tap_teardown(struct nf_tap *t);
/* 0 or -errno. */
int nf_tap_send(struct nf_tap *t, const void *frame, unsigned int len);
/* The next frame np0 sent, waiting up to wait_ms of guest time: its
 * length, 0 when none came. */
int nf_tap_recv(struct nf_tap *t, void *buf, unsigned int size, int wait_ms);
/* Frames until one that match accepts (its length, parsed into f), or 0
 * when none came within wait_ms; ARP requests for 10.0.0.2 are answered
 * on the way when answer_arp is set, and the others are counted in
 * *skipped (when not null).  match may be null: any IPv4 frame. */
typedef int (*nf_match_fn)(const struct nf_frame *f, void *arg);
int nf_tap_expect(struct nf_tap *t, void *buf, unsigned int size, struct nf_frame *f,
		  nf_match_fn match, void *arg, int answer_arp, int *skipped, int wait_ms);
/* Answers an ARP request (parsed) for 10.0.0.2 with the peer's address:
 * 1 when answered, 0 when it was not such a request, -errno. */
int nf_tap_answer_arp(struct nf_tap *t, const struct nf_frame *f);
/* Sends an ICMP echo request from the peer to dst (with IP identifier,
 * echo identifier and sequence) carrying dlen bytes of data. */
int nf_tap_send_echo(struct nf_tap *t, uint32_t dst, uint16_t id, uint16_t seq, const void *data,
		     unsigned int dlen);

/* Matches an ICMP echo reply whose echo identifier is *(uint16_t *)arg
 * (any identifier when arg is null). */
int nf_match_icmp_echo_reply(const struct nf_frame *f, void *arg);

/* What np0 sends before the reply to a fresh echo request (echo
 * identifier id) to 10.0.0.1: frames are handled in order, so whatever an
 * earlier frame drew comes first.  The count of those that match accepts
 * (null: all but answered ARP requests), the last of them in *last (when
 * not null; its data lies in a buffer the next call reuses), or -1 when
 * the reply did not come within wait_ms of the frame before. */
int nf_tap_frames_before_echo(struct nf_tap *t, uint16_t id, nf_match_fn match, void *arg,
			      struct nf_frame *last, int wait_ms);

/* A counter of /proc/net/snmp or /proc/net/netstat ("Ip", "InHdrErrors";
 * "IpExt", "InCsumErrors"; "IcmpMsg", "InType8"): its value, or -1 when
 * neither file has it. */
long nf_snmp(const char *group, const char *name);

/* A small seeded generator (xorshift64*): the same seed, the same run. */
uint32_t nf_rand(uint64_t *state);

#endif
