/* Queueing disciplines: the Qdisc record, the operations of a kind, the
 * built-in disciplines every device starts with and the run loop that
 * hands their packets to the driver. */
#ifndef KOVRA_SCH_GENERIC_H
#define KOVRA_SCH_GENERIC_H

#include <kovra/types.h>
#include <kovra/list.h>
#include <kovra/spinlock.h>
#include <kovra/seqlock.h>
#include <kovra/atomic.h>
#include <kovra/rcupdate.h>
#include <kovra/netdevice.h>
#include <kovra/skbuff.h>

struct sk_buff;
struct module;
struct nlattr;
struct tcmsg;
struct gnet_dump;
struct qdisc_size_table;
struct tcf_proto;

#define TC_H_MAJ_MASK 0xFFFF0000U
#define TC_H_MIN_MASK 0x0000FFFFU
#define TC_H_MAJ(h) ((h) & TC_H_MAJ_MASK)
#define TC_H_MIN(h) ((h) & TC_H_MIN_MASK)
#define TC_H_MAKE(maj, min) (((maj) & TC_H_MAJ_MASK) | ((min) & TC_H_MIN_MASK))
#define TC_HANDLE_ROOT 0xFFFFFFFFU
#define TC_HANDLE_INGRESS 0xFFFFFFF1U
#define TC_H_ROOT TC_HANDLE_ROOT
#define TC_PRIO_MAX 15
#define TCA_OPTIONS 2

enum qdisc_state_t {
	__QDISC_STATE_SCHED,
	__QDISC_STATE_DEACTIVATED,
};

#define QDISC_F_BUILTIN		0x1
#define QDISC_F_INGRESS		0x2
#define QDISC_F_CAN_BYPASS	0x4
#define QDISC_F_MQROOT		0x8
#define QDISC_F_ONETXQUEUE	0x10
#define QDISC_F_CPUSTATS	0x20
#define QDISC_F_NOPARENT	0x40
#define QDISC_F_WARN_NONWC	0x10000

/* The qdisc's own packet list; its lock is the qdisc's root lock. */
struct qdisc_skb_head {
	struct sk_buff *head;
	struct sk_buff *tail;
	u32 qlen;
	spinlock_t lock;
};

struct gnet_stats_basic_packed {
	u64 bytes;
	u32 packets;
} __attribute__((packed));

struct gnet_stats_queue {
	u32 qlen;
	u32 backlog;
	u32 drops;
	u32 requeues;
	u32 overlimits;
};

struct gnet_stats_rate_est64 {
	u64 bps;
	u64 pps;
};

struct Qdisc {
	int (*enqueue)(struct sk_buff *skb, struct Qdisc *sch, struct sk_buff **to_free);
	struct sk_buff *(*dequeue)(struct Qdisc *sch);
	unsigned int flags;
	u32 limit;
	const struct Qdisc_ops *ops;
	struct qdisc_size_table __rcu *stab;
	struct hlist_node hash;
	u32 handle;
	u32 parent;
	void *u32_node;
	struct netdev_queue *dev_queue;
	struct gnet_stats_rate_est64 rate_est;
	void *cpu_bstats;
	void *cpu_qstats;
	struct sk_buff *gso_skb __aligned(64);
	struct qdisc_skb_head q;
	struct gnet_stats_basic_packed bstats;
	seqcount_t running;
	struct gnet_stats_queue qstats;
	unsigned long state;
	struct Qdisc *next_sched;
	struct sk_buff *skb_bad_txq;
	struct rcu_head callback_head;
	int padded;
	atomic_t refcnt;
	spinlock_t busylock __aligned(64);
};

struct qdisc_walker {
	int stop;
	int skip;
	int count;
	int (*fn)(struct Qdisc *q, unsigned long cl, struct qdisc_walker *w);
};

struct Qdisc_class_ops {
	struct netdev_queue *(*select_queue)(struct Qdisc *sch, struct tcmsg *tcm);
	int (*graft)(struct Qdisc *sch, unsigned long cl, struct Qdisc *new_, struct Qdisc **old);
	struct Qdisc *(*leaf)(struct Qdisc *sch, unsigned long cl);
	void (*qlen_notify)(struct Qdisc *sch, unsigned long cl);
	unsigned long (*get)(struct Qdisc *sch, u32 classid);
	void (*put)(struct Qdisc *sch, unsigned long cl);
	int (*change)(struct Qdisc *sch, u32 classid, u32 parentid, struct nlattr **tca,
		      unsigned long *arg);
	int (*delete_)(struct Qdisc *sch, unsigned long cl);
	void (*walk)(struct Qdisc *sch, struct qdisc_walker *arg);
	struct tcf_proto __rcu **(*tcf_chain)(struct Qdisc *sch, unsigned long cl);
	bool (*tcf_cl_offload)(u32 classid);
	unsigned long (*bind_tcf)(struct Qdisc *sch, unsigned long parent, u32 classid);
	void (*unbind_tcf)(struct Qdisc *sch, unsigned long cl);
	int (*dump)(struct Qdisc *sch, unsigned long cl, struct sk_buff *skb, struct tcmsg *tcm);
	int (*dump_stats)(struct Qdisc *sch, unsigned long cl, struct gnet_dump *d);
};

struct Qdisc_ops {
	struct Qdisc_ops *next;
	const struct Qdisc_class_ops *cl_ops;
	char id[IFNAMSIZ];
	int priv_size;
	int (*enqueue)(struct sk_buff *skb, struct Qdisc *sch, struct sk_buff **to_free);
	struct sk_buff *(*dequeue)(struct Qdisc *sch);
	struct sk_buff *(*peek)(struct Qdisc *sch);
	int (*init)(struct Qdisc *sch, struct nlattr *arg);
	void (*reset)(struct Qdisc *sch);
	void (*destroy)(struct Qdisc *sch);
	int (*change)(struct Qdisc *sch, struct nlattr *arg);
	void (*attach)(struct Qdisc *sch);
	int (*dump)(struct Qdisc *sch, struct sk_buff *skb);
	int (*dump_stats)(struct Qdisc *sch, struct gnet_dump *d);
	struct module *owner;
};

/* Per-packet data of the queueing layer, in the packet's control block. */
struct qdisc_skb_cb {
	unsigned int pkt_len;
	u16 slave_dev_queue_mapping;
	u16 tc_classid;
	unsigned char data[20];
};

/* The precomputed transmission time of a rate. */
struct tc_ratespec {
	unsigned char cell_log;
	u8 linklayer;
	unsigned short overhead;
	short cell_align;
	unsigned short mpu;
	u32 rate;
};

struct psched_ratecfg {
	u64 rate_bytes_ps;
	u32 mult;
	u16 overhead;
	u8 linklayer;
	u8 shift;
};

struct tc_prio_qopt {
	int bands;
	u8 priomap[TC_PRIO_MAX + 1];
};
static_assert(sizeof(struct tc_prio_qopt) == 20);

/* The traffic-control message header. */
struct tcmsg {
	unsigned char tcm_family;
	unsigned char tcm__pad1;
	unsigned short tcm__pad2;
	int tcm_ifindex;
	u32 tcm_handle;
	u32 tcm_parent;
	u32 tcm_info;
};
static_assert(sizeof(struct tcmsg) == 20);

KOVRA_BEGIN_DECLS
static inline void *qdisc_priv(struct Qdisc *q)
{
	return (char *)q + ALIGN(sizeof(struct Qdisc), 64);
}

static inline struct qdisc_skb_cb *qdisc_skb_cb(const struct sk_buff *skb);

static inline struct net_device *qdisc_dev(const struct Qdisc *qdisc)
{
	return qdisc->dev_queue->dev;
}

static inline spinlock_t *qdisc_lock(struct Qdisc *qdisc)
{
	return &qdisc->q.lock;
}

static inline bool qdisc_is_running(const struct Qdisc *qdisc)
{
	return READ_ONCE(qdisc->running.sequence) & 1;
}

static inline bool qdisc_run_begin(struct Qdisc *qdisc)
{
	if (qdisc_is_running(qdisc))
		return false;
	raw_write_seqcount_begin(&qdisc->running);
	return true;
}

static inline void qdisc_run_end(struct Qdisc *qdisc)
{
	raw_write_seqcount_end(&qdisc->running);
}

static inline bool qdisc_tx_is_noop(const struct net_device *dev);

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS
extern struct Qdisc noop_qdisc;
extern struct netdev_queue noop_netdev_queue;
extern struct Qdisc_ops noop_qdisc_ops;
extern struct Qdisc_ops pfifo_fast_ops;
extern struct Qdisc_ops noqueue_qdisc_ops;
extern struct Qdisc_ops mq_qdisc_ops;
extern const struct Qdisc_ops *default_qdisc_ops;
struct Qdisc *qdisc_alloc(struct netdev_queue *dev_queue, const struct Qdisc_ops *ops);
struct Qdisc *qdisc_create_dflt(struct netdev_queue *dev_queue, const struct Qdisc_ops *ops,
				unsigned int parentid);
void qdisc_destroy(struct Qdisc *qdisc);
void qdisc_reset(struct Qdisc *qdisc);
void __qdisc_run(struct Qdisc *q);
int sch_direct_xmit(struct sk_buff *skb, struct Qdisc *q, struct net_device *dev,
		    struct netdev_queue *txq, spinlock_t *root_lock, bool validate);
void psched_ratecfg_precompute(struct psched_ratecfg *r, const struct tc_ratespec *conf,
			       u64 rate64);
struct Qdisc *dev_graft_qdisc(struct netdev_queue *dev_queue, struct Qdisc *qdisc);
/* Links a dropped packet on the caller's to-free list and counts it. */
int qdisc_drop(struct sk_buff *skb, struct Qdisc *sch, struct sk_buff **to_free);

/* Not built yet (placeholders): the qdisc registry and hash, size tables
 * and rate estimators. */
void qdisc_hash_add(struct Qdisc *q);
void qdisc_hash_del(struct Qdisc *q);
void qdisc_put_stab(struct qdisc_size_table *tab);
void gen_kill_estimator(struct gnet_stats_basic_packed *bstats,
			struct gnet_stats_rate_est64 *rate_est);
/* Statistics dumping: 0, or -1 when the record does not fit. */
int gnet_stats_copy_basic(const seqcount_t *running, struct gnet_dump *d,
			  struct gnet_stats_basic_packed *b);
int gnet_stats_copy_queue(struct gnet_dump *d, struct gnet_stats_queue *q, u32 qlen);
KOVRA_END_DECLS

KOVRA_BEGIN_DECLS
static inline struct qdisc_skb_cb *qdisc_skb_cb(const struct sk_buff *skb)
{
	return (struct qdisc_skb_cb *)skb->cb;
}

static inline unsigned int qdisc_pkt_len(const struct sk_buff *skb)
{
	return qdisc_skb_cb(skb)->pkt_len;
}

static inline bool qdisc_tx_is_noop(const struct net_device *dev)
{
	for (unsigned int i = 0; i < dev->num_tx_queues; i++) {
		struct netdev_queue *txq = netdev_get_tx_queue(dev, i);

		if (rcu_access_pointer(txq->qdisc) != &noop_qdisc)
			return false;
	}
	return true;
}

static inline void qdisc_run(struct Qdisc *q)
{
	if (qdisc_run_begin(q))
		__qdisc_run(q);
}

KOVRA_END_DECLS

#endif
