/* Neighbour tables: per-family maps from a protocol address on a device to
 * a link-layer address and a reachability state, with the state machine
 * each entry runs, its queue of packets waiting for resolution, its cached
 * link-layer header, proxy entries and the tunable parameter sets. */
#ifndef KOVRA_NEIGHBOUR_H
#define KOVRA_NEIGHBOUR_H

#include <kovra/types.h>
#include <kovra/atomic.h>
#include <kovra/list.h>
#include <kovra/spinlock.h>
#include <kovra/seqlock.h>
#include <kovra/timer.h>
#include <kovra/workqueue.h>
#include <kovra/skbuff.h>
#include <kovra/rcupdate.h>
#include <kovra/jiffies.h>
#include <kovra/err.h>
#include <kovra/seq_file_net.h>
#include <uapi/kovra/neighbour.h>

struct net;
struct net_device;
struct proc_dir_entry;
struct neigh_sysctl_table;
struct ctl_table;
struct dst_entry;

/* A neighbour's cached link-layer header: the header ends on the first
 * 16-byte boundary of hh_data. */
#define HH_DATA_MOD	16
#define HH_DATA_OFF(__len) (HH_DATA_MOD - (((__len - 1) & (HH_DATA_MOD - 1)) + 1))
#define HH_DATA_ALIGN(__len) (((__len) + (HH_DATA_MOD - 1)) & ~(HH_DATA_MOD - 1))
struct hh_cache {
	u16 hh_len;		/* 0: not built yet */
	seqlock_t hh_lock;
	unsigned long hh_data[16];
};

/* Indexes of a parameter set's data; those from NEIGH_VAR_DATA_MAX on are
 * other views of stored values or of the table, seen only through sysctl. */
enum {
	NEIGH_VAR_MCAST_PROBES,
	NEIGH_VAR_UCAST_PROBES,
	NEIGH_VAR_APP_PROBES,
	NEIGH_VAR_MCAST_REPROBES,
	NEIGH_VAR_RETRANS_TIME,
	NEIGH_VAR_BASE_REACHABLE_TIME,
	NEIGH_VAR_DELAY_PROBE_TIME,
	NEIGH_VAR_GC_STALETIME,
	NEIGH_VAR_QUEUE_LEN_BYTES,
	NEIGH_VAR_PROXY_QLEN,
	NEIGH_VAR_ANYCAST_DELAY,
	NEIGH_VAR_PROXY_DELAY,
	NEIGH_VAR_LOCKTIME,
	NEIGH_VAR_DATA_MAX,
	NEIGH_VAR_QUEUE_LEN = NEIGH_VAR_DATA_MAX,
	NEIGH_VAR_RETRANS_TIME_MS,
	NEIGH_VAR_BASE_REACHABLE_TIME_MS,
	NEIGH_VAR_GC_INTERVAL,
	NEIGH_VAR_GC_THRESH1,
	NEIGH_VAR_GC_THRESH2,
	NEIGH_VAR_GC_THRESH3,
	NEIGH_VAR_MAX,
};
static_assert(NEIGH_VAR_DATA_MAX == 13 && NEIGH_VAR_MAX == 20);

/* Slots of neigh_tables; NEIGH_LINK_TABLE means the address already is a
 * link-layer address. */
enum {
	NEIGH_ARP_TABLE = 0,
	NEIGH_ND_TABLE = 1,
	NEIGH_DN_TABLE = 2,
	NEIGH_NR_TABLES,
	NEIGH_LINK_TABLE = NEIGH_NR_TABLES,
};

/* Update flags of neigh_update. */
#define NEIGH_UPD_OVERRIDE		0x00000001
#define NEIGH_UPD_WEAK_OVERRIDE		0x00000002
#define NEIGH_UPD_OVERRIDE_ROUTER	0x00000004
#define NEIGH_UPD_IS_ROUTER		0x40000000
#define NEIGH_UPD_ADMIN			0x80000000

/* Largest link-layer address an entry keeps. */
#define MAX_ADDR_LEN_NEIGH 32

struct neigh_table;

/* A parameter set: the table's default, or one per device that has the
 * protocol configured. */
struct neigh_parms {
	struct net *net;
	struct net_device *dev;
	struct list_head list;
	int (*neigh_setup)(struct neighbour *n);
	void (*neigh_cleanup)(struct neighbour *n);
	struct neigh_table *tbl;
	struct neigh_sysctl_table *sysctl_table;
	int dead;
	atomic_t refcnt;
	struct rcu_head callback_head;
	int reachable_time;
	int data[NEIGH_VAR_DATA_MAX];
	unsigned long data_state[1];	/* bit i: data[i] was set by hand */
};

static inline int neigh_var(const struct neigh_parms *p, int index)
{
	return READ_ONCE(p->data[index]);
}
#define NEIGH_VAR(p, attr) neigh_var((p), NEIGH_VAR_##attr)

/* Every parameter counts as set by hand: defaults no longer reach it. */
static inline void neigh_parms_data_state_setall(struct neigh_parms *p)
{
	p->data_state[0] = (1UL << NEIGH_VAR_DATA_MAX) - 1;
}

static inline void neigh_var_set(struct neigh_parms *p, int index, int val)
{
	p->data_state[0] |= 1UL << index;
	WRITE_ONCE(p->data[index], val);
}

/* Per-CPU counters of a table. */
struct neigh_statistics {
	unsigned long allocs;
	unsigned long destroys;
	unsigned long hash_grows;
	unsigned long res_failed;
	unsigned long lookups;
	unsigned long hits;
	unsigned long rcv_probes_mcast;
	unsigned long rcv_probes_ucast;
	unsigned long periodic_gc_runs;
	unsigned long forced_gc_runs;
	unsigned long unres_discards;
	unsigned long table_fulls;
};

#define NEIGH_CACHE_STAT_INC(tbl, field) this_cpu_inc((tbl)->stats->field)

/* What a family does with an entry. */
struct neigh_ops {
	int family;
	void (*solicit)(struct neighbour *n, struct sk_buff *skb);
	void (*error_report)(struct neighbour *n, struct sk_buff *skb);
	int (*output)(struct neighbour *n, struct sk_buff *skb);
	int (*connected_output)(struct neighbour *n, struct sk_buff *skb);
};

/* One neighbour entry; the protocol address ends it, and a device may ask
 * for a private area of neigh_priv_len bytes after that. */
struct neighbour {
	struct neighbour __rcu *next;
	struct neigh_table *tbl;
	struct neigh_parms *parms;
	unsigned long confirmed;
	unsigned long updated;
	rwlock_t lock;
	atomic_t refcnt;
	struct sk_buff_head arp_queue;
	unsigned int arp_queue_len_bytes;
	struct timer_list timer;
	unsigned long used;
	atomic_t probes;
	u8 flags;
	u8 nud_state;
	u8 type;
	u8 dead;
	seqlock_t ha_lock;
	unsigned char ha[MAX_ADDR_LEN_NEIGH] __aligned(8);
	struct hh_cache hh;
	int (*output)(struct neighbour *n, struct sk_buff *skb);
	const struct neigh_ops *ops;
	struct rcu_head rcu;
	struct net_device *dev;
	u8 primary_key[0];
};

/* A proxy entry: the table answers for key on dev (null: any device). */
struct pneigh_entry {
	struct pneigh_entry *next;
	struct net *net;
	struct net_device *dev;
	u8 flags;
	u8 key[0];
};

#define PNEIGH_HASHMASK 0xF

struct neigh_hash_table {
	struct neighbour __rcu **hash_buckets;
	unsigned int hash_shift;
	u32 hash_rnd[4];
	struct rcu_head rcu;
};

struct neigh_table {
	int family;
	int entry_size;
	int key_len;
	__be16 protocol;
	u32 (*hash)(const void *pkey, const struct net_device *dev, u32 *hash_rnd);
	bool (*key_eq)(const struct neighbour *n, const void *pkey);
	int (*constructor)(struct neighbour *n);
	int (*pconstructor)(struct pneigh_entry *n);
	void (*pdestructor)(struct pneigh_entry *n);
	void (*proxy_redo)(struct sk_buff *skb);
	const char *id;
	struct neigh_parms parms;
	struct list_head parms_list;
	int gc_interval;
	int gc_thresh1;
	int gc_thresh2;
	int gc_thresh3;
	unsigned long last_flush;
	struct delayed_work gc_work;
	struct timer_list proxy_timer;
	struct sk_buff_head proxy_queue;
	atomic_t entries;
	rwlock_t lock;
	unsigned long last_rand;
	struct neigh_statistics *stats;	/* per CPU */
	struct neigh_hash_table __rcu *nht;
	struct pneigh_entry **phash_buckets;
};

/* Control block of a delayed proxy request. */
struct neighbour_cb {
	unsigned long sched_next;
	unsigned int flags;
};
#define PROXY_QUEUED_LOCALLY 0x1
#define NEIGH_CB(skb) ((struct neighbour_cb *)(skb)->cb)

/* Bytes of true size of one full Ethernet frame: the packet-count views of
 * the queue limit divide and multiply by it. */
#define SKB_TRUESIZE_ETH_FRAME 2090

/* The private state of a family's /proc listing over a table. */
struct neigh_seq_state {
	struct seq_net_private p;
	struct neigh_table *tbl;
	struct neigh_hash_table *nht;
	void *(*neigh_sub_iter)(struct neigh_seq_state *state, struct neighbour *n, loff_t *pos);
	unsigned int bucket;
	unsigned int flags;
};
#define NEIGH_SEQ_NEIGH_ONLY	0x00000001
#define NEIGH_SEQ_IS_PNEIGH	0x00000002
#define NEIGH_SEQ_SKIP_NOARP	0x00000004

static inline void *neighbour_priv(const struct neighbour *n)
{
	return (char *)n + n->tbl->entry_size;
}

KOVRA_BEGIN_DECLS
extern struct neigh_table *neigh_tables[NEIGH_NR_TABLES];

void neigh_table_init(int index, struct neigh_table *tbl);
int neigh_table_clear(int index, struct neigh_table *tbl);
struct neighbour *neigh_lookup(struct neigh_table *tbl, const void *pkey, struct net_device *dev);
struct neighbour *neigh_lookup_nodev(struct neigh_table *tbl, struct net *net, const void *pkey);
struct neighbour *__neigh_create(struct neigh_table *tbl, const void *pkey,
				 struct net_device *dev, bool want_ref);
void neigh_destroy(struct neighbour *neigh);
int neigh_update(struct neighbour *neigh, const u8 *lladdr, u8 new_, u32 flags);
int __neigh_event_send(struct neighbour *neigh, struct sk_buff *skb);
void __neigh_set_probe_once(struct neighbour *neigh);
void neigh_changeaddr(struct neigh_table *tbl, struct net_device *dev);
int neigh_ifdown(struct neigh_table *tbl, struct net_device *dev);
int neigh_resolve_output(struct neighbour *neigh, struct sk_buff *skb);
int neigh_connected_output(struct neighbour *neigh, struct sk_buff *skb);
int neigh_direct_output(struct neighbour *neigh, struct sk_buff *skb);
/* The send path of a route through its neighbour: a confirmation the
 * route carries reaches the entry, and a connected entry with a cached
 * header sends with a copy of it. */
int dst_neigh_output(struct dst_entry *dst, struct neighbour *n, struct sk_buff *skb);
int neigh_xmit(int index, struct net_device *dev, const void *addr, struct sk_buff *skb);
struct neighbour *neigh_event_ns(struct neigh_table *tbl, u8 *lladdr, void *saddr,
				 struct net_device *dev);
void neigh_app_ns(struct neighbour *n);
struct neigh_parms *neigh_parms_alloc(struct net_device *dev, struct neigh_table *tbl);
void neigh_parms_release(struct neigh_table *tbl, struct neigh_parms *parms);
/* Drops a reference to a parameter set; the last one frees it. */
void neigh_parms_put(struct neigh_parms *parms);
unsigned long neigh_rand_reach_time(unsigned long base);
void neigh_for_each(struct neigh_table *tbl, void (*cb)(struct neighbour *, void *),
		    void *cookie);
void __neigh_for_each_release(struct neigh_table *tbl, int (*cb)(struct neighbour *));
void pneigh_enqueue(struct neigh_table *tbl, struct neigh_parms *p, struct sk_buff *skb);
struct pneigh_entry *pneigh_lookup(struct neigh_table *tbl, struct net *net, const void *key,
				   struct net_device *dev, int creat);
struct pneigh_entry *__pneigh_lookup(struct neigh_table *tbl, struct net *net, const void *key,
				     struct net_device *dev);
int pneigh_delete(struct neigh_table *tbl, struct net *net, const void *key,
		  struct net_device *dev);
/* Sends one probe: entered with neigh->lock held for writing, leaves it
 * released. */
void neigh_probe(struct neighbour *neigh);
/* Reports and drops the queue of a failed entry; entered and left with
 * neigh->lock held for writing. */
void neigh_invalidate(struct neighbour *neigh);
void neigh_add_timer(struct neighbour *n, unsigned long when);
int neigh_del_timer(struct neighbour *n);
/* The entry's message (neighbour_netlink.cpp): 0 or -EMSGSIZE. */
int neigh_fill_info(struct sk_buff *skb, struct neighbour *neigh, u32 pid, u32 seq, int type,
		    unsigned int flags);
/* Sends type about the entry to the neighbour group of its namespace. */
void __neigh_notify(struct neighbour *n, int type, int flags);
/* A parameter set's directory net/<family>/neigh/<device or "default">
 * (neighbour_sysctl.cpp): 0 or -ENOBUFS.  handler, when given, serves
 * the retransmit and reachable times instead of the generic ones. */
int neigh_sysctl_register(struct net_device *dev, struct neigh_parms *p,
			  int (*handler)(struct ctl_table *, int, void __user *, size_t *, loff_t *));
void neigh_sysctl_unregister(struct neigh_parms *p);
int neigh_proc_dointvec(struct ctl_table *ctl, int write, void __user *buffer, size_t *lenp,
			loff_t *ppos);
int neigh_proc_dointvec_jiffies(struct ctl_table *ctl, int write, void __user *buffer,
				size_t *lenp, loff_t *ppos);
int neigh_proc_dointvec_ms_jiffies(struct ctl_table *ctl, int write, void __user *buffer,
				   size_t *lenp, loff_t *ppos);
int neigh_proc_dointvec_userhz_jiffies(struct ctl_table *ctl, int write, void __user *buffer,
				       size_t *lenp, loff_t *ppos);
int neigh_proc_dointvec_zero_intmax(struct ctl_table *ctl, int write, void __user *buffer,
				    size_t *lenp, loff_t *ppos);
int neigh_proc_dointvec_unres_qlen(struct ctl_table *ctl, int write, void __user *buffer,
				   size_t *lenp, loff_t *ppos);
int neigh_proc_base_reachable_time(struct ctl_table *ctl, int write, void __user *buffer,
				   size_t *lenp, loff_t *ppos);
/* The generic iterator of a family's listing: neighbours of the file's
 * namespace, then proxy entries; the RCU read side is held from start to
 * stop. */
void *neigh_seq_start(struct seq_file *seq, loff_t *pos, struct neigh_table *tbl,
		      unsigned int neigh_seq_flags);
void *neigh_seq_next(struct seq_file *seq, void *v, loff_t *pos);
void neigh_seq_stop(struct seq_file *seq, void *v);
/* The /proc/net/stat file of a table (neighbour_netlink.cpp). */
extern const struct file_operations neigh_stat_seq_fops;

static inline void neigh_release(struct neighbour *neigh)
{
	if (neigh->refcnt.dec_and_test())
		neigh_destroy(neigh);
}

static inline struct neighbour *neigh_clone(struct neighbour *neigh)
{
	if (neigh)
		neigh->refcnt.inc();
	return neigh;
}

#define neigh_hold(n) (n)->refcnt.inc()

/* The front of every resolving send: 0 when the packet may go out now, 1
 * when it was queued or freed. */
static inline int neigh_event_send(struct neighbour *neigh, struct sk_buff *skb)
{
	unsigned long now = jiffies;

	if (READ_ONCE(neigh->used) != now)
		WRITE_ONCE(neigh->used, now);
	if (!(READ_ONCE(neigh->nud_state) &
	      (NEIGH_STATES_CONNECTED | NEIGH_STATE_DELAY | NEIGH_STATE_PROBE)))
		return __neigh_event_send(neigh, skb);
	return 0;
}

static inline struct neighbour *__neigh_lookup(struct neigh_table *tbl, const void *pkey,
					       struct net_device *dev, int creat)
{
	struct neighbour *n = neigh_lookup(tbl, pkey, dev);

	if (n || !creat)
		return n;
	n = __neigh_create(tbl, pkey, dev, true);
	return IS_ERR(n) ? nullptr : n;
}

static inline struct neighbour *neigh_create(struct neigh_table *tbl, const void *pkey,
					     struct net_device *dev)
{
	return __neigh_create(tbl, pkey, dev, true);
}
KOVRA_END_DECLS

#endif
