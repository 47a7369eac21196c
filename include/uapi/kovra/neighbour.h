/* Neighbour and forwarding-database messages: the ndmsg header and its
 * attributes. */
#ifndef _UAPI_KOVRA_NEIGHBOUR_H
#define _UAPI_KOVRA_NEIGHBOUR_H

#include <stdint.h>

struct ndmsg {
	uint8_t ndm_family;
	uint8_t ndm_pad1;
	uint16_t ndm_pad2;
	int32_t ndm_ifindex;
	uint16_t ndm_state;
	uint8_t ndm_flags;
	uint8_t ndm_type;
};

enum {
	NDA_UNSPEC,
	NDA_DST,
	NDA_LLADDR,
	NDA_CACHEINFO,
	NDA_PROBES,
	NDA_VLAN,
	NDA_PORT,
	NDA_VNI,
	NDA_IFINDEX,
	NDA_MASTER,
	NDA_LINK_NETNSID,
	__NDA_MAX
};
#define NDA_MAX (__NDA_MAX - 1)

/* ndm_flags. */
#define NTF_USE		0x01
#define NTF_SELF	0x02
#define NTF_MASTER	0x04

/* ndm_state. */
#define NUD_PERMANENT	0x80

/* Reachability states of a neighbour entry (ndm_state), one bit each. */
#define NEIGH_STATE_NONE	0x00
#define NEIGH_STATE_INCOMPLETE	0x01
#define NEIGH_STATE_REACHABLE	0x02
#define NEIGH_STATE_STALE	0x04
#define NEIGH_STATE_DELAY	0x08
#define NEIGH_STATE_PROBE	0x10
#define NEIGH_STATE_FAILED	0x20
#define NEIGH_STATE_NOARP	0x40
#define NEIGH_STATE_PERMANENT	0x80
/* States with a running timer; whose address may be used; that send
 * without any check. */
#define NEIGH_STATES_TIMED	0x1B
#define NEIGH_STATES_VALID	0xDE
#define NEIGH_STATES_CONNECTED	0xC2

/* Neighbour flag bits (ndm_flags). */
#define NEIGH_FLAG_USE		0x01
#define NEIGH_FLAG_PROXY	0x08
#define NEIGH_FLAG_ROUTER	0x80

/* NDA_CACHEINFO: ages in 1/100 s. */
struct nda_cacheinfo {
	uint32_t ndm_confirmed;
	uint32_t ndm_used;
	uint32_t ndm_updated;
	uint32_t ndm_refcnt;
};

/* Neighbour-table messages. */
struct ndtmsg {
	uint8_t ndtm_family;
	uint8_t ndtm_pad1;
	uint16_t ndtm_pad2;
};

struct ndt_config {
	uint16_t ndtc_key_len;
	uint16_t ndtc_entry_size;
	uint32_t ndtc_entries;
	uint32_t ndtc_last_flush;
	uint32_t ndtc_last_rand;
	uint32_t ndtc_hash_rnd;
	uint32_t ndtc_hash_mask;
	uint32_t ndtc_hash_chain_gc;
	uint32_t ndtc_proxy_qlen;
};

struct ndt_stats {
	uint64_t ndts_allocs;
	uint64_t ndts_destroys;
	uint64_t ndts_hash_grows;
	uint64_t ndts_res_failed;
	uint64_t ndts_lookups;
	uint64_t ndts_hits;
	uint64_t ndts_rcv_probes_mcast;
	uint64_t ndts_rcv_probes_ucast;
	uint64_t ndts_periodic_gc_runs;
	uint64_t ndts_forced_gc_runs;
	uint64_t ndts_table_fulls;
};

enum {
	NDTA_UNSPEC,
	NDTA_NAME,
	NDTA_THRESH1,
	NDTA_THRESH2,
	NDTA_THRESH3,
	NDTA_CONFIG,
	NDTA_PARMS,
	NDTA_STATS,
	NDTA_GC_INTERVAL,
	NDTA_PAD,
	__NDTA_MAX
};
#define NDTA_MAX (__NDTA_MAX - 1)

enum {
	NDTPA_UNSPEC,
	NDTPA_IFINDEX,
	NDTPA_REFCNT,
	NDTPA_REACHABLE_TIME,
	NDTPA_BASE_REACHABLE_TIME,
	NDTPA_RETRANS_TIME,
	NDTPA_GC_STALETIME,
	NDTPA_DELAY_PROBE_TIME,
	NDTPA_QUEUE_LEN,
	NDTPA_APP_PROBES,
	NDTPA_UCAST_PROBES,
	NDTPA_MCAST_PROBES,
	NDTPA_ANYCAST_DELAY,
	NDTPA_PROXY_DELAY,
	NDTPA_PROXY_QLEN,
	NDTPA_LOCKTIME,
	NDTPA_QUEUE_LENBYTES,
	NDTPA_MCAST_REPROBES,
	NDTPA_PAD,
	__NDTPA_MAX
};
#define NDTPA_MAX (__NDTPA_MAX - 1)

#ifdef __cplusplus
static_assert(sizeof(struct ndmsg) == 12 && sizeof(struct nda_cacheinfo) == 16);
static_assert(sizeof(struct ndtmsg) == 4 && sizeof(struct ndt_config) == 32);
static_assert(sizeof(struct ndt_stats) == 88);
static_assert(NDTPA_MCAST_REPROBES == 17 && NDTA_PAD == 9);
#endif

#endif
