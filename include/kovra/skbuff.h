/*
 * Packet buffers.  A head (struct sk_buff) describes one contiguous data
 * area that ends in the shared information (struct skb_shared_info):
 * further data in up to 17 page fragments and a chain of further buffers.
 * Several heads may share one area (clones); dataref in the shared
 * information counts them, and only a head that neither shares its head
 * nor its data may write.
 */
#ifndef KOVRA_SKBUFF_H
#define KOVRA_SKBUFF_H

#include <kovra/types.h>
#include <kovra/compiler.h>
#include <kovra/gfp.h>
#include <kovra/rbtree.h>
#include <kovra/errno.h>
#include <kovra/spinlock_types.h>
#include <kovra/netdev_features.h>
#include <asm/checksum.h>

struct sock;
struct net_device;
struct napi_struct;
struct page;
struct dst_entry;
struct sec_path;
struct nf_conntrack;
struct nf_bridge_info;
struct kmem_cache;
struct iov_iter;
struct msghdr;
struct file;
struct socket;
struct poll_table_struct;
struct ts_config;
struct scatterlist;
struct pipe_inode_info;

/* Checksum state of a packet (ip_summed). */
#define CHECKSUM_NONE		0
#define CHECKSUM_UNNECESSARY	1
#define CHECKSUM_COMPLETE	2
#define CHECKSUM_PARTIAL	3

/* Fast-clone state (fclone). */
#define SKB_FCLONE_UNAVAILABLE	0
#define SKB_FCLONE_ORIG		1
#define SKB_FCLONE_CLONE	2

/* __alloc_skb flags. */
#define SKB_ALLOC_FLAG_FCLONE	0x01
#define SKB_ALLOC_FLAG_RX	0x02

/* Headroom every receive buffer starts with. */
#define SKB_RX_HEADROOM		64
#define SKB_FRAGS_MAX		17
#define MAX_SKB_FRAGS		SKB_FRAGS_MAX

/* tx_flags. */
#define SKBTX_HW_TSTAMP		0x01
#define SKBTX_SW_TSTAMP		0x02
#define SKBTX_IN_PROGRESS	0x04
#define SKBTX_DEV_ZEROCOPY	0x08
#define SKBTX_WIFI_STATUS	0x10
#define SKBTX_SHARED_FRAG	0x20
#define SKBTX_SCHED_TSTAMP	0x40

/* pkt_type. */
#define PACKET_HOST		0
#define PACKET_BROADCAST	1
#define PACKET_MULTICAST	2
#define PACKET_OTHERHOST	3
#define PACKET_OUTGOING		4
#define PACKET_LOOPBACK		5

/* dataref halves: all heads in the low 16 bits, payload-only heads in
 * the high 16 bits. */
#define SKB_DATAREF_SHIFT	16
#define SKB_DATAREF_MASK	((1 << SKB_DATAREF_SHIFT) - 1)

/* Bit 0 of _skb_refdst: no reference is held on the route. */
#define SKB_DST_NOREF		1UL
#define SKB_DST_PTRMASK		~(SKB_DST_NOREF)

/* Unset mac_header (and transport_header at allocation). */
#define SKB_HEADER_UNSET	0xffff

#define SKB_DATA_ALIGN(X)	(((X) + 63) & ~63U)
/* The head record rounded to a cache line, and the shared information. */
#define SKB_HEAD_TRUESIZE	256
#define SKB_SHINFO_SIZE		320
#define SKB_TRUESIZE(X)		((X) + SKB_HEAD_TRUESIZE + SKB_SHINFO_SIZE)
#define SKB_WITH_OVERHEAD(X)	((X) - SKB_SHINFO_SIZE)

/* A page fragment: one reference held on the page's head page. */
struct skb_frag_struct {
	struct page *page;
	u32 page_offset;
	u32 size;
};
typedef struct skb_frag_struct skb_frag_t;

struct skb_shared_hwtstamps {
	ktime_t hwtstamp;
};

/* A user zero-copy buffer's owner: told through callback when the kernel
 * no longer needs the user pages. */
struct ubuf_info {
	void (*callback)(struct ubuf_info *ubuf, bool zerocopy_success);
	void *ctx;
	unsigned long desc;
};

struct skb_shared_info {
	unsigned char nr_frags;
	u8 tx_flags;
	unsigned short gso_size;
	unsigned short gso_segs;
	unsigned short gso_type;
	struct sk_buff *frag_list;
	struct skb_shared_hwtstamps hwtstamps;
	u32 tskey;
	__be32 ip6_frag_id;
	atomic_t dataref;	/* allocation clears everything before this */
	void *destructor_arg;
	skb_frag_t frags[SKB_FRAGS_MAX];
};
static_assert(sizeof(struct skb_shared_info) == SKB_SHINFO_SIZE);
static_assert(__builtin_offsetof(struct skb_shared_info, frag_list) == 8);
static_assert(__builtin_offsetof(struct skb_shared_info, dataref) == 32);
static_assert(__builtin_offsetof(struct skb_shared_info, frags) == 48);

/* TCP's time stamp of a buffer. */
struct skb_mstamp {
	union {
		u64 v64;
		struct {
			u32 stamp_us;
			u32 stamp_jiffies;
		};
	};
};

struct sk_buff {
	union {
		struct {
			struct sk_buff *next;
			struct sk_buff *prev;
			union {
				ktime_t tstamp;
				struct skb_mstamp skb_mstamp;
			};
		};
		struct rb_node rbnode;
	};
	struct sock *sk;
	struct net_device *dev;
	char cb[48] __aligned(8);
	unsigned long _skb_refdst;
	void (*destructor)(struct sk_buff *skb);
	struct sec_path *sp;
	struct nf_conntrack *nfct;
	struct nf_bridge_info *nf_bridge;
	unsigned int len;
	unsigned int data_len;
	u16 mac_len;
	u16 hdr_len;
	u16 queue_mapping;
	u8 cloned : 1;
	u8 nohdr : 1;
	u8 fclone : 2;
	u8 peeked : 1;
	u8 head_frag : 1;
	u8 xmit_more : 1;
	u8 __unused_bit : 1;

	/* Cloned and copied in one piece, from here to headers_end. */
	u32 headers_start[0];
	u32 pkt_type : 3;
	u32 pfmemalloc : 1;
	u32 ignore_df : 1;
	u32 nfctinfo : 3;
	u32 nf_trace : 1;
	u32 ip_summed : 2;
	u32 ooo_okay : 1;
	u32 l4_hash : 1;
	u32 sw_hash : 1;
	u32 wifi_acked_valid : 1;
	u32 wifi_acked : 1;
	u32 no_fcs : 1;
	u32 encapsulation : 1;
	u32 encap_hdr_csum : 1;
	u32 csum_valid : 1;
	u32 csum_complete_sw : 1;
	u32 csum_level : 2;
	u32 csum_bad : 1;
	u32 ndisc_nodetype : 2;
	u32 ipvs_property : 1;
	u32 inner_protocol_type : 1;
	u32 remcsum_offload : 1;
	u16 tc_index;
	u16 tc_verd;
	union {
		__wsum csum;
		struct {
			u16 csum_start;
			u16 csum_offset;
		};
	};
	u32 priority;
	int skb_iif;
	u32 hash;
	__be16 vlan_proto;
	u16 vlan_tci;
	union {
		unsigned int napi_id;
		unsigned int sender_cpu;
	};
	u32 secmark;
	union {
		u32 mark;
		u32 reserved_tailroom;
	};
	union {
		__be16 inner_protocol;
		u8 inner_ipproto;
	};
	u16 inner_transport_header;
	u16 inner_network_header;
	u16 inner_mac_header;
	__be16 protocol;
	u16 transport_header;
	u16 network_header;
	u16 mac_header;
	u32 headers_end[0];

	/* Allocation clears everything before tail. */
	u32 tail;
	u32 end;
	unsigned char *head;
	unsigned char *data;
	unsigned int truesize;
	atomic_t users;
};
static_assert(SKB_DATA_ALIGN(sizeof(struct sk_buff)) == SKB_HEAD_TRUESIZE);
static_assert(__builtin_offsetof(struct sk_buff, rbnode) == 0 && sizeof(struct rb_node) == 24);

/* Segmentation types (gso_type bits); bit n matches device feature bit
 * 16 + n. */
enum {
	SKB_GSO_TCPV4 = 1 << 0,
	SKB_GSO_UDP = 1 << 1,
	SKB_GSO_DODGY = 1 << 2,
	SKB_GSO_TCP_ECN = 1 << 3,
	SKB_GSO_TCP_FIXEDID = 1 << 4,
	SKB_GSO_TCPV6 = 1 << 5,
	SKB_GSO_FCOE = 1 << 6,
	SKB_GSO_GRE = 1 << 7,
	SKB_GSO_GRE_CSUM = 1 << 8,
	SKB_GSO_IPXIP4 = 1 << 9,
	SKB_GSO_IPXIP6 = 1 << 10,
	SKB_GSO_UDP_TUNNEL = 1 << 11,
	SKB_GSO_UDP_TUNNEL_CSUM = 1 << 12,
	SKB_GSO_PARTIAL = 1 << 13,
	SKB_GSO_TUNNEL_REMCSUM = 1 << 14,
	SKB_GSO_SCTP = 1 << 15,
};
/* gso_size: segments follow the frag-list buffers. */
#define GSO_BY_FRAGS 0xFFFF

/* The segmentation control block: the last 16 bytes of cb, the first 32
 * staying the protocol layers' own. */
struct skb_gso_cb {
	union {
		int mac_offset;
		int data_offset;
	};
	int encap_level;
	__wsum csum;
	u16 csum_start;
};
#define SKB_SGO_CB_OFFSET 32
#define SKB_GSO_CB(skb) ((struct skb_gso_cb *)((skb)->cb + SKB_SGO_CB_OFFSET))
static_assert(sizeof(struct skb_gso_cb) == 16);

/* A fast-clone pair: skb2 is skb1's clone-in-waiting. */
struct sk_buff_fclones {
	struct sk_buff skb1;
	struct sk_buff skb2;
	atomic_t fclone_ref;
};

/* Whether the fast clone of skb is still held for sk: a transmission of
 * it has not left the host's queues yet. */
static inline bool skb_fclone_busy(const struct sock *sk, const struct sk_buff *skb)
{
	const struct sk_buff_fclones *fclones =
		(const struct sk_buff_fclones *)((const char *)skb -
						 __builtin_offsetof(struct sk_buff_fclones, skb1));

	return skb->fclone == SKB_FCLONE_ORIG && fclones->fclone_ref.read() > 1 &&
	       fclones->skb2.sk == sk;
}

/* A locked packet queue; next and prev first so that the head works as a
 * node of its own circular list. */
struct sk_buff_head {
	struct sk_buff *next;
	struct sk_buff *prev;
	u32 qlen;
	spinlock_t lock;
};

KOVRA_BEGIN_DECLS
extern struct kmem_cache *skbuff_head_cache;

/* ---------------------------------------------------------- geometry */

static inline struct skb_shared_info *skb_shinfo(const struct sk_buff *skb)
{
	return (struct skb_shared_info *)(skb->head + skb->end);
}
static inline unsigned char *skb_end_pointer(const struct sk_buff *skb)
{
	return skb->head + skb->end;
}
static inline unsigned int skb_end_offset(const struct sk_buff *skb)
{
	return skb->end;
}
static inline unsigned char *skb_tail_pointer(const struct sk_buff *skb)
{
	return skb->head + skb->tail;
}
static inline void skb_reset_tail_pointer(struct sk_buff *skb)
{
	skb->tail = skb->data - skb->head;
}
static inline void skb_set_tail_pointer(struct sk_buff *skb, const int offset)
{
	skb_reset_tail_pointer(skb);
	skb->tail += offset;
}
static inline bool skb_is_nonlinear(const struct sk_buff *skb)
{
	return skb->data_len;
}
static inline unsigned int skb_headlen(const struct sk_buff *skb)
{
	return skb->len - skb->data_len;
}
static inline unsigned int skb_headroom(const struct sk_buff *skb)
{
	return skb->data - skb->head;
}
/* Room after the data; none once data lives in pages. */
static inline int skb_tailroom(const struct sk_buff *skb)
{
	return skb_is_nonlinear(skb) ? 0 : (int)(skb->end - skb->tail);
}
static inline int skb_availroom(const struct sk_buff *skb)
{
	if (skb_is_nonlinear(skb))
		return 0;
	return skb->end - skb->tail - skb->reserved_tailroom;
}
/* Only on an empty buffer. */
static inline void skb_reserve(struct sk_buff *skb, int len)
{
	skb->data += len;
	skb->tail += len;
}

/* ---------------------------------------------------------- header offsets */

static inline bool skb_transport_header_was_set(const struct sk_buff *skb)
{
	return skb->transport_header != (u16)SKB_HEADER_UNSET;
}

static inline bool skb_pfmemalloc(const struct sk_buff *skb)
{
	return skb->pfmemalloc;
}

/* The receive queue a packet came in on, stored as index + 1. */
static inline void skb_record_rx_queue(struct sk_buff *skb, u16 rx_queue)
{
	skb->queue_mapping = rx_queue + 1;
}

static inline u16 skb_get_rx_queue(const struct sk_buff *skb)
{
	return skb->queue_mapping - 1;
}

static inline bool skb_rx_queue_recorded(const struct sk_buff *skb)
{
	return skb->queue_mapping != 0;
}

static inline void skb_set_queue_mapping(struct sk_buff *skb, u16 queue_mapping)
{
	skb->queue_mapping = queue_mapping;
}

static inline u16 skb_get_queue_mapping(const struct sk_buff *skb)
{
	return skb->queue_mapping;
}

/* Traffic-control verdict bits: where the packet is, and a classifier's
 * "do not classify again". */
#define SKB_TC_AT_INGRESS	0x1
#define SKB_TC_AT_EGRESS	0x2
#define SKB_TC_NCLS		0x4

static inline bool skb_skip_tc_classify(struct sk_buff *skb)
{
	if (skb->tc_verd & SKB_TC_NCLS) {
		skb->tc_verd &= ~SKB_TC_NCLS;
		return true;
	}
	return false;
}

static inline void skb_reset_tc(struct sk_buff *skb)
{
	skb->tc_verd = 0;
}

/* Scales a 32-bit value into [0, ep_ro). */
static inline u32 reciprocal_scale(u32 val, u32 ep_ro)
{
	return (u32)(((u64)val * ep_ro) >> 32);
}

static inline bool skb_mac_header_was_set(const struct sk_buff *skb)
{
	return skb->mac_header != (u16)SKB_HEADER_UNSET;
}
static inline unsigned char *skb_mac_header(const struct sk_buff *skb)
{
	return skb->head + skb->mac_header;
}
static inline void skb_reset_mac_header(struct sk_buff *skb)
{
	skb->mac_header = skb->data - skb->head;
}
static inline void skb_set_mac_header(struct sk_buff *skb, const int offset)
{
	skb_reset_mac_header(skb);
	skb->mac_header += offset;
}
static inline unsigned char *skb_network_header(const struct sk_buff *skb)
{
	return skb->head + skb->network_header;
}
static inline void skb_reset_network_header(struct sk_buff *skb)
{
	skb->network_header = skb->data - skb->head;
}
static inline void skb_set_network_header(struct sk_buff *skb, const int offset)
{
	skb_reset_network_header(skb);
	skb->network_header += offset;
}
static inline unsigned char *skb_transport_header(const struct sk_buff *skb)
{
	return skb->head + skb->transport_header;
}
static inline void skb_reset_transport_header(struct sk_buff *skb)
{
	skb->transport_header = skb->data - skb->head;
}
static inline void skb_set_transport_header(struct sk_buff *skb, const int offset)
{
	skb_reset_transport_header(skb);
	skb->transport_header += offset;
}
static inline void skb_reset_mac_len(struct sk_buff *skb)
{
	skb->mac_len = skb->network_header - skb->mac_header;
}

static inline int skb_network_offset(const struct sk_buff *skb)
{
	return skb_network_header(skb) - skb->data;
}
static inline int skb_transport_offset(const struct sk_buff *skb)
{
	return skb_transport_header(skb) - skb->data;
}
static inline int skb_checksum_start_offset(const struct sk_buff *skb)
{
	return skb->csum_start - skb_headroom(skb);
}

/* ---------------------------------------------------------- sharing */

static inline bool skb_cloned(const struct sk_buff *skb)
{
	return skb->cloned && (skb_shinfo(skb)->dataref.read() & SKB_DATAREF_MASK) != 1;
}
static inline bool skb_header_cloned(const struct sk_buff *skb)
{
	int dataref;

	if (!skb->cloned)
		return false;
	dataref = skb_shinfo(skb)->dataref.read();
	dataref = (dataref & SKB_DATAREF_MASK) - (dataref >> SKB_DATAREF_SHIFT);
	return dataref != 1;
}
static inline bool skb_clone_writable(const struct sk_buff *skb, unsigned int len)
{
	return !skb_header_cloned(skb) && skb_headroom(skb) + len <= skb->hdr_len;
}
/* This head will read only the payload from now on. */
static inline void __skb_header_release(struct sk_buff *skb)
{
	skb->nohdr = 1;
	skb_shinfo(skb)->dataref.set(1 + (1 << SKB_DATAREF_SHIFT));
}
static inline bool skb_shared(const struct sk_buff *skb)
{
	return skb->users.read() != 1;
}
static inline struct sk_buff *skb_get(struct sk_buff *skb)
{
	skb->users.inc();
	return skb;
}
static inline bool skb_head_is_locked(const struct sk_buff *skb);
static inline gfp_t skb_alloc_rx_flag(const struct sk_buff *skb)
{
	return skb->pfmemalloc ? SKB_ALLOC_FLAG_RX : 0;
}

/* ---------------------------------------------------------- fragments */

static inline unsigned int skb_frag_size(const skb_frag_t *frag)
{
	return frag->size;
}
static inline void skb_frag_size_set(skb_frag_t *frag, unsigned int size)
{
	frag->size = size;
}
static inline void skb_frag_size_add(skb_frag_t *frag, int delta)
{
	frag->size += delta;
}
static inline void skb_frag_size_sub(skb_frag_t *frag, int delta)
{
	frag->size -= delta;
}
static inline struct page *skb_frag_page(const skb_frag_t *frag)
{
	return frag->page;
}
void skb_frag_ref(struct sk_buff *skb, int i);
void skb_frag_unref(struct sk_buff *skb, int i);
/* The fragment's bytes in the kernel's direct map. */
void *skb_frag_address(const skb_frag_t *frag);
void skb_fill_page_desc(struct sk_buff *skb, int i, struct page *page, int off, int size);
static inline unsigned int skb_pagelen(const struct sk_buff *skb)
{
	const struct skb_shared_info *shinfo = skb_shinfo(skb);
	unsigned int len = 0;

	for (int i = shinfo->nr_frags - 1; i >= 0; i--)
		len += skb_frag_size(&shinfo->frags[i]);
	return len + skb_headlen(skb);
}
/* The shared information up to and including the used fragment slots. */
static inline size_t skb_shinfo_used_size(const struct sk_buff *skb)
{
	return __builtin_offsetof(struct skb_shared_info, frags) +
	       skb_shinfo(skb)->nr_frags * sizeof(skb_frag_t);
}
static inline bool skb_has_frag_list(const struct sk_buff *skb)
{
	return skb_shinfo(skb)->frag_list != nullptr;
}
static inline void skb_frag_list_init(struct sk_buff *skb)
{
	skb_shinfo(skb)->frag_list = nullptr;
}
#define skb_walk_frags(skb, iter) \
	for (iter = skb_shinfo(skb)->frag_list; iter; iter = iter->next)

static inline bool skb_head_is_locked(const struct sk_buff *skb)
{
	return !skb->head_frag || skb_cloned(skb);
}

/* ---------------------------------------------------------- routes */

static inline void skb_dst_set_noref_raw(struct sk_buff *skb, unsigned long refdst)
{
	skb->_skb_refdst = refdst;
}

/* The packet's route, or null. */
static inline struct dst_entry *skb_dst(const struct sk_buff *skb)
{
	return (struct dst_entry *)(skb->_skb_refdst & SKB_DST_PTRMASK);
}

/* Gives the packet dst with the caller's reference. */
static inline void skb_dst_set(struct sk_buff *skb, struct dst_entry *dst)
{
	skb->_skb_refdst = (unsigned long)dst;
}

/* ---------------------------------------------------------- allocation */

struct sk_buff *__alloc_skb(unsigned int size, gfp_t priority, int flags, int node);
struct sk_buff *__alloc_skb_head(gfp_t priority, int node);
struct sk_buff *__build_skb(void *data, unsigned int frag_size);
struct sk_buff *build_skb(void *data, unsigned int frag_size);
struct sk_buff *__netdev_alloc_skb(struct net_device *dev, unsigned int len, gfp_t gfp_mask);
struct sk_buff *__napi_alloc_skb(struct napi_struct *napi, unsigned int len, gfp_t gfp_mask);
void *netdev_alloc_frag(unsigned int fragsz);
void *napi_alloc_frag(unsigned int fragsz);
void skb_free_frag(void *addr);
struct sk_buff *alloc_skb_with_frags(unsigned long header_len, unsigned long data_len,
				     int max_page_order, int *errcode, gfp_t gfp_mask);
void *__kmalloc_reserve(size_t size, gfp_t flags, int node, bool *pfmemalloc);
void skb_init(void);

static inline struct sk_buff *alloc_skb(unsigned int size, gfp_t priority)
{
	return __alloc_skb(size, priority, 0, -1);
}
static inline struct sk_buff *alloc_skb_fclone(unsigned int size, gfp_t priority)
{
	return __alloc_skb(size, priority, SKB_ALLOC_FLAG_FCLONE, -1);
}
static inline struct sk_buff *alloc_skb_head(gfp_t priority)
{
	return __alloc_skb_head(priority, -1);
}
static inline struct sk_buff *netdev_alloc_skb(struct net_device *dev, unsigned int length)
{
	return __netdev_alloc_skb(dev, length, GFP_ATOMIC);
}
static inline struct sk_buff *dev_alloc_skb(unsigned int length)
{
	return netdev_alloc_skb(nullptr, length);
}
static inline struct sk_buff *napi_alloc_skb(struct napi_struct *napi, unsigned int length)
{
	return __napi_alloc_skb(napi, length, GFP_ATOMIC);
}

/* ---------------------------------------------------------- release */

static inline unsigned char *skb_inner_network_header(const struct sk_buff *skb)
{
	return skb->head + skb->inner_network_header;
}

static inline void skb_set_inner_transport_header(struct sk_buff *skb, const int offset)
{
	skb->inner_transport_header = skb->data - skb->head + offset;
}

void kfree_skb(struct sk_buff *skb);
void consume_skb(struct sk_buff *skb);
void __kfree_skb(struct sk_buff *skb);
void kfree_skb_list(struct sk_buff *segs);
void kfree_skb_partial(struct sk_buff *skb, bool head_stolen);
void napi_consume_skb(struct sk_buff *skb, int budget);
void __kfree_skb_flush(void);
void __kfree_skb_defer(struct sk_buff *skb);
void skb_release_head_state(struct sk_buff *skb);
void skb_release_data(struct sk_buff *skb);
void skb_release_all(struct sk_buff *skb);
void skb_free_head(struct sk_buff *skb);
void kfree_skbmem(struct sk_buff *skb);
void skb_scrub_packet(struct sk_buff *skb, bool xnet);

/* Calls and clears the destructor and forgets the owning socket. */
static inline void skb_orphan(struct sk_buff *skb)
{
	if (skb->destructor) {
		skb->destructor(skb);
		skb->destructor = nullptr;
		skb->sk = nullptr;
	}
}

/* ---------------------------------------------------------- queues */

static inline void __skb_queue_head_init(struct sk_buff_head *list)
{
	list->prev = list->next = (struct sk_buff *)list;
	list->qlen = 0;
}
void skb_queue_head_init(struct sk_buff_head *list);
static inline bool skb_queue_empty(const struct sk_buff_head *list)
{
	return list->next == (const struct sk_buff *)list;
}
static inline u32 skb_queue_len(const struct sk_buff_head *list)
{
	return list->qlen;
}
static inline bool skb_queue_is_last(const struct sk_buff_head *list, const struct sk_buff *skb)
{
	return skb->next == (const struct sk_buff *)list;
}
static inline struct sk_buff *skb_peek(const struct sk_buff_head *list)
{
	struct sk_buff *skb = list->next;

	return skb == (const struct sk_buff *)list ? nullptr : skb;
}
/* The buffer after skb in list, or null at the end. */
static inline struct sk_buff *skb_peek_next(struct sk_buff *skb, const struct sk_buff_head *list)
{
	struct sk_buff *next = skb->next;

	if (next == (const struct sk_buff *)list)
		next = nullptr;
	return next;
}

static inline struct sk_buff *skb_peek_tail(const struct sk_buff_head *list)
{
	struct sk_buff *skb = list->prev;

	return skb == (const struct sk_buff *)list ? nullptr : skb;
}
static inline void __skb_insert(struct sk_buff *newsk, struct sk_buff *prev, struct sk_buff *next,
				struct sk_buff_head *list)
{
	newsk->next = next;
	newsk->prev = prev;
	next->prev = prev->next = newsk;
	list->qlen++;
}
static inline void __skb_queue_after(struct sk_buff_head *list, struct sk_buff *prev,
				     struct sk_buff *newsk)
{
	__skb_insert(newsk, prev, prev->next, list);
}
static inline void __skb_queue_before(struct sk_buff_head *list, struct sk_buff *next,
				      struct sk_buff *newsk)
{
	__skb_insert(newsk, next->prev, next, list);
}
static inline void __skb_queue_head(struct sk_buff_head *list, struct sk_buff *newsk)
{
	__skb_queue_after(list, (struct sk_buff *)list, newsk);
}
static inline void __skb_queue_tail(struct sk_buff_head *list, struct sk_buff *newsk)
{
	__skb_queue_before(list, (struct sk_buff *)list, newsk);
}
static inline void __skb_unlink(struct sk_buff *skb, struct sk_buff_head *list)
{
	struct sk_buff *next = skb->next, *prev = skb->prev;

	list->qlen--;
	skb->next = skb->prev = nullptr;
	next->prev = prev;
	prev->next = next;
}
static inline struct sk_buff *__skb_dequeue(struct sk_buff_head *list)
{
	struct sk_buff *skb = skb_peek(list);

	if (skb)
		__skb_unlink(skb, list);
	return skb;
}
static inline struct sk_buff *__skb_dequeue_tail(struct sk_buff_head *list)
{
	struct sk_buff *skb = skb_peek_tail(list);

	if (skb)
		__skb_unlink(skb, list);
	return skb;
}
static inline void __skb_queue_purge(struct sk_buff_head *list)
{
	struct sk_buff *skb;

	while ((skb = __skb_dequeue(list)) != nullptr)
		kfree_skb(skb);
}
#define skb_queue_walk(queue, skb) \
	for (skb = (queue)->next; skb != (struct sk_buff *)(queue); skb = skb->next)
#define skb_queue_walk_safe(queue, skb, tmp)                                  \
	for (skb = (queue)->next, tmp = skb->next; skb != (struct sk_buff *)(queue); \
	     skb = tmp, tmp = skb->next)

void skb_queue_head(struct sk_buff_head *list, struct sk_buff *newsk);
void skb_queue_tail(struct sk_buff_head *list, struct sk_buff *newsk);
struct sk_buff *skb_dequeue(struct sk_buff_head *list);
struct sk_buff *skb_dequeue_tail(struct sk_buff_head *list);
void skb_append(struct sk_buff *old, struct sk_buff *newsk, struct sk_buff_head *list);
void skb_insert(struct sk_buff *old, struct sk_buff *newsk, struct sk_buff_head *list);
void skb_unlink(struct sk_buff *skb, struct sk_buff_head *list);
void skb_queue_purge(struct sk_buff_head *list);
void skb_rbtree_purge(struct rb_root *root);

/* ---------------------------------------------------------- boundaries */

/* Extends the data at the tail by len bytes and returns where they
 * start; past end stops the system. */
void *skb_put(struct sk_buff *skb, unsigned int len);
void *skb_push(struct sk_buff *skb, unsigned int len);
void *skb_pull(struct sk_buff *skb, unsigned int len);
void skb_trim(struct sk_buff *skb, unsigned int len);
void *pskb_put(struct sk_buff *skb, struct sk_buff *tail, int len);
[[nodiscard]] int skb_pad(struct sk_buff *skb, int pad);
void skb_add_rx_frag(struct sk_buff *skb, int i, struct page *page, int off, int size,
		     unsigned int truesize);
void skb_coalesce_rx_frag(struct sk_buff *skb, int i, int size, unsigned int truesize);

static inline void *__skb_put(struct sk_buff *skb, unsigned int len)
{
	void *tmp = skb_tail_pointer(skb);

	skb->tail += len;
	skb->len += len;
	return tmp;
}
static inline void *__skb_push(struct sk_buff *skb, unsigned int len)
{
	skb->data -= len;
	skb->len += len;
	return skb->data;
}
static inline void *__skb_pull(struct sk_buff *skb, unsigned int len)
{
	skb->len -= len;
	return skb->data += len;
}
static inline void __skb_trim(struct sk_buff *skb, unsigned int len)
{
	skb->len = len;
	skb_set_tail_pointer(skb, len);
}

/* ---------------------------------------------------------- clone, copy, reallocate */

struct sk_buff *skb_clone(struct sk_buff *skb, gfp_t gfp_mask);
struct sk_buff *__skb_clone(struct sk_buff *n, struct sk_buff *skb);
struct sk_buff *skb_morph(struct sk_buff *dst, struct sk_buff *src);
struct sk_buff *skb_clone_sk(struct sk_buff *skb);
void __copy_skb_header(struct sk_buff *new_, const struct sk_buff *old);
void copy_skb_header(struct sk_buff *new_, const struct sk_buff *old);
struct sk_buff *skb_copy(const struct sk_buff *skb, gfp_t gfp_mask);
struct sk_buff *__pskb_copy_fclone(struct sk_buff *skb, int headroom, gfp_t gfp_mask, bool fclone);
struct sk_buff *skb_copy_expand(const struct sk_buff *skb, int newheadroom, int newtailroom,
				gfp_t gfp_mask);
struct sk_buff *skb_realloc_headroom(struct sk_buff *skb, unsigned int headroom);
[[nodiscard]] int pskb_expand_head(struct sk_buff *skb, int nhead, int ntail, gfp_t gfp_mask);
void skb_headers_offset_update(struct sk_buff *skb, int off);
[[nodiscard]] int skb_ensure_writable(struct sk_buff *skb, int write_len);
[[nodiscard]] int skb_copy_ubufs(struct sk_buff *skb, gfp_t gfp_mask);
void skb_tx_error(struct sk_buff *skb);

static inline struct sk_buff *pskb_copy(struct sk_buff *skb, gfp_t gfp_mask)
{
	return __pskb_copy_fclone(skb, skb_headroom(skb), gfp_mask, false);
}
static inline int skb_orphan_frags(struct sk_buff *skb, gfp_t gfp_mask)
{
	if (likely(!(skb_shinfo(skb)->tx_flags & SKBTX_DEV_ZEROCOPY)))
		return 0;
	return skb_copy_ubufs(skb, gfp_mask);
}
static inline int __skb_cow(struct sk_buff *skb, unsigned int headroom, bool cloned)
{
	int delta = 0;

	if (headroom > skb_headroom(skb))
		delta = headroom - skb_headroom(skb);
	if (delta || cloned)
		return pskb_expand_head(skb, SKB_DATA_ALIGN(delta), 0, GFP_ATOMIC);
	return 0;
}
static inline int skb_cow(struct sk_buff *skb, unsigned int headroom)
{
	return __skb_cow(skb, headroom, skb_cloned(skb));
}
static inline int skb_cow_head(struct sk_buff *skb, unsigned int headroom)
{
	return __skb_cow(skb, headroom, skb_header_cloned(skb));
}
/* A head nobody else holds: the clone replaces a shared one. */
static inline struct sk_buff *skb_share_check(struct sk_buff *skb, gfp_t pri)
{
	if (skb_shared(skb)) {
		struct sk_buff *nskb = skb_clone(skb, pri);

		if (likely(nskb))
			consume_skb(skb);
		else
			kfree_skb(skb);
		skb = nskb;
	}
	return skb;
}

/* ---------------------------------------------------------- non-linear data */

void *__pskb_pull_tail(struct sk_buff *skb, int delta);
[[nodiscard]] int ___pskb_trim(struct sk_buff *skb, unsigned int len);
[[nodiscard]] int skb_copy_bits(const struct sk_buff *skb, int offset, void *to, int len);
[[nodiscard]] int skb_store_bits(struct sk_buff *skb, int offset, const void *from, int len);
void skb_split(struct sk_buff *skb, struct sk_buff *skb1, const u32 len);
int skb_shift(struct sk_buff *tgt, struct sk_buff *skb, int shiftlen);
int skb_prepare_for_shift(struct sk_buff *skb);
bool skb_try_coalesce(struct sk_buff *to, struct sk_buff *from, bool *fragstolen,
		      int *delta_truesize);
/* Removes the first len bytes into a new private data area. */
int pskb_carve(struct sk_buff *skb, const u32 len, gfp_t gfp);
struct sk_buff *pskb_extract(struct sk_buff *skb, int off, int to_copy, gfp_t gfp);
int skb_zerocopy_headlen(const struct sk_buff *from);
[[nodiscard]] int skb_zerocopy(struct sk_buff *to, struct sk_buff *from, int len, int hlen);
int skb_append_pagefrags(struct sk_buff *skb, struct page *page, int offset, size_t size);
/* Appends length bytes that getfrag copies from the caller's source into
 * the task's page fragment, charged to sk's write memory: 0, -EMSGSIZE,
 * -ENOMEM or -EFAULT. */
int skb_append_datato_frags(struct sock *sk, struct sk_buff *skb,
			    int (*getfrag)(void *from, char *to, int offset, int len, int odd,
					   struct sk_buff *skb),
			    void *from, int length);
int skb_cow_data(struct sk_buff *skb, int tailbits, struct sk_buff **trailer);

static inline bool pskb_may_pull(struct sk_buff *skb, unsigned int len)
{
	if (likely(len <= skb_headlen(skb)))
		return true;
	if (unlikely(len > skb->len))
		return false;
	return __pskb_pull_tail(skb, len - skb_headlen(skb)) != nullptr;
}
static inline void *__pskb_pull(struct sk_buff *skb, unsigned int len)
{
	if (len > skb_headlen(skb) && !__pskb_pull_tail(skb, len - skb_headlen(skb)))
		return nullptr;
	skb->len -= len;
	return skb->data += len;
}
static inline void *pskb_pull(struct sk_buff *skb, unsigned int len)
{
	return unlikely(len > skb->len) ? nullptr : __pskb_pull(skb, len);
}
static inline int skb_linearize(struct sk_buff *skb)
{
	if (!skb_is_nonlinear(skb))
		return 0;
	return __pskb_pull_tail(skb, skb->data_len) ? 0 : -ENOMEM;
}
static inline int __pskb_trim(struct sk_buff *skb, unsigned int len)
{
	if (skb->data_len)
		return ___pskb_trim(skb, len);
	__skb_trim(skb, len);
	return 0;
}
static inline int pskb_trim(struct sk_buff *skb, unsigned int len)
{
	return len < skb->len ? __pskb_trim(skb, len) : 0;
}
static inline bool skb_can_coalesce(struct sk_buff *skb, int i, const struct page *page, int off)
{
	if (i) {
		const skb_frag_t *frag = &skb_shinfo(skb)->frags[i - 1];

		return page == skb_frag_page(frag) && off == (int)(frag->page_offset + skb_frag_size(frag));
	}
	return false;
}

/* ---------------------------------------------------------- checksums */

struct skb_checksum_ops {
	__wsum (*update)(const void *mem, int len, __wsum wsum);
	__wsum (*combine)(__wsum csum, __wsum csum2, int offset, int len);
};

__wsum __skb_checksum(const struct sk_buff *skb, int offset, int len, __wsum csum,
		      const struct skb_checksum_ops *ops);
__wsum skb_checksum(const struct sk_buff *skb, int offset, int len, __wsum csum);
__wsum skb_copy_and_csum_bits(const struct sk_buff *skb, int offset, u8 *to, int len, __wsum csum);
void skb_copy_and_csum_dev(const struct sk_buff *skb, u8 *to);
__sum16 __skb_checksum_complete(struct sk_buff *skb);
__sum16 __skb_checksum_complete_head(struct sk_buff *skb, int len);

/* Whether a message whose checksum covers all of it (from skb->data, no
 * pseudo-header) is intact: the device's word first, else summed here. */
static inline bool skb_checksum_simple_ok(struct sk_buff *skb)
{
	if (skb->ip_summed == CHECKSUM_UNNECESSARY)
		return true;
	if (skb->ip_summed == CHECKSUM_COMPLETE && !csum_fold(skb->csum)) {
		skb->ip_summed = CHECKSUM_UNNECESSARY;
		return true;
	}
	skb->csum = 0;
	return !__skb_checksum_complete(skb);
}
bool skb_partial_csum_set(struct sk_buff *skb, u16 start, u16 off);
int skb_checksum_setup(struct sk_buff *skb, bool recalculate);
__sum16 *skb_checksum_setup_ip(struct sk_buff *skb, u8 proto, unsigned int off);
int skb_maybe_pull_tail(struct sk_buff *skb, unsigned int len, unsigned int max);
struct sk_buff *skb_checksum_trimmed(struct sk_buff *skb, unsigned int transport_len,
				     __sum16 (*skb_chkf)(struct sk_buff *skb));
void *skb_pull_rcsum(struct sk_buff *skb, unsigned int len);
void skb_postpull_rcsum(struct sk_buff *skb, const void *start, unsigned int len);
void skb_postpush_rcsum(struct sk_buff *skb, const void *start, unsigned int len);
void *skb_push_rcsum(struct sk_buff *skb, unsigned int len);
int pskb_trim_rcsum(struct sk_buff *skb, unsigned int len);
static inline bool skb_is_gso(const struct sk_buff *skb)
{
	return skb_shinfo(skb)->gso_size;
}

static inline int skb_tnl_header_len(const struct sk_buff *inner_skb)
{
	return (inner_skb->mac_header == (u16)SKB_HEADER_UNSET) ? 0 :
		inner_skb->mac_header - SKB_GSO_CB(inner_skb)->mac_offset;
}

static inline bool skb_has_shared_frag(const struct sk_buff *skb)
{
	return skb_is_nonlinear(skb) && skb_shinfo(skb)->tx_flags & SKBTX_SHARED_FRAG;
}

/* VLAN tags between the frame and the accelerated fields
 * (net/core/skbuff_vlan.cpp).  skb_vlan_untag frees the buffer and
 * returns null on failure; data must follow the Ethernet header.  Pop and
 * push need data at the MAC header. */
struct sk_buff *skb_vlan_untag(struct sk_buff *skb);
int __skb_vlan_pop(struct sk_buff *skb, u16 *vlan_tci);
int skb_vlan_pop(struct sk_buff *skb);
int skb_vlan_push(struct sk_buff *skb, __be16 vlan_proto, u16 vlan_tci);
/* Segmentation and GRO merging (net/core/skbuff_gso.cpp). */
struct sk_buff *skb_segment(struct sk_buff *head_skb, netdev_features_t features);
int skb_gro_receive(struct sk_buff **head, struct sk_buff *skb);
unsigned int skb_gso_transport_seglen(const struct sk_buff *skb);
bool skb_gso_validate_mtu(const struct sk_buff *skb, unsigned int mtu);
void __skb_warn_lro_forwarding(const struct sk_buff *skb);
static inline unsigned int skb_gso_network_seglen(const struct sk_buff *skb)
{
	return (unsigned int)(skb->transport_header - skb->network_header) +
	       skb_gso_transport_seglen(skb);
}

/* Datagram receive and copy helpers (net/core/datagram.cpp).  A buffer
 * taken without peeking has left the queue; a peeked one stays queued and
 * the caller holds a users reference.  *off is the peek offset left. */
struct sk_buff *__skb_try_recv_datagram(struct sock *sk, unsigned int flags, int *peeked,
					int *off, int *err, struct sk_buff **last);
struct sk_buff *__skb_recv_datagram(struct sock *sk, unsigned int flags, int *peeked, int *off,
				    int *err);
struct sk_buff *skb_recv_datagram(struct sock *sk, unsigned int flags, int noblock, int *err);
/* 0 to try again, 1 when no more data can come, or a negative error. */
int __skb_wait_for_more_packets(struct sock *sk, int *err, long *timeo_p,
				const struct sk_buff *skb);
/* A short copy into a full destination is a truncation, not a fault. */
int skb_copy_datagram_iter(const struct sk_buff *skb, int offset, struct iov_iter *to, int len);
int skb_copy_datagram_msg(const struct sk_buff *skb, int offset, struct msghdr *msg, int len);
int skb_copy_datagram_from_iter(struct sk_buff *skb, int offset, struct iov_iter *from, int len);
int zerocopy_sg_from_iter(struct sk_buff *skb, struct iov_iter *from);
int skb_copy_and_csum_datagram_msg(struct sk_buff *skb, int hlen, struct msghdr *msg);
void skb_free_datagram(struct sock *sk, struct sk_buff *skb);
void __skb_free_datagram_locked(struct sock *sk, struct sk_buff *skb, int len);
int skb_kill_datagram(struct sock *sk, struct sk_buff *skb, unsigned int flags);
unsigned int datagram_poll(struct file *file, struct socket *sock, struct poll_table_struct *wait);
/* Walking a buffer's data piece by piece (net/core/skbuff_seq.cpp).  A
 * block handed out by skb_seq_read may map a fragment: the reader must not
 * sleep until the last call or skb_abort_seq_read. */
struct skb_seq_state {
	u32 lower_offset;
	u32 upper_offset;
	u32 frag_idx;
	u32 stepped_offset;
	struct sk_buff *root_skb;
	struct sk_buff *cur_skb;
	u8 *frag_data;
};
void skb_prepare_seq_read(struct sk_buff *skb, unsigned int from, unsigned int to,
			  struct skb_seq_state *st);
unsigned int skb_seq_read(unsigned int consumed, const u8 **data, struct skb_seq_state *st);
void skb_abort_seq_read(struct skb_seq_state *st);
/* The offset of the first match after from, or UINT_MAX. */
unsigned int skb_find_text(struct sk_buff *skb, unsigned int from, unsigned int to,
			   struct ts_config *config);
/* Entries used, the last marked as the end (nomark: left open). */
int skb_to_sgvec(struct sk_buff *skb, struct scatterlist *sg, int offset, int len);
int skb_to_sgvec_nomark(struct sk_buff *skb, struct scatterlist *sg, int offset, int len);
/* Bytes queued into pipe by page references, or 0. */
int skb_splice_bits(struct sk_buff *skb, struct sock *sk, unsigned int offset,
		    struct pipe_inode_info *pipe, unsigned int tlen, unsigned int flags);
KOVRA_END_DECLS

#endif
