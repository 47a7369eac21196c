/* The packet-filter hook core: filter, translation and tracking code
 * attaches functions at fixed points of each protocol's packet path, and
 * their verdicts decide whether a packet goes on, is dropped, is taken
 * over, or waits in a user-space queue until it is re-injected. */
#ifndef KOVRA_NETFILTER_H
#define KOVRA_NETFILTER_H

#include <kovra/types.h>
#include <kovra/list.h>
#include <kovra/jump_label.h>
#include <kovra/rcupdate.h>
#include <kovra/net_namespace.h>
#include <kovra/netfilter_defs.h>
#include <asm/checksum.h>

struct sk_buff;
struct sock;
struct net_device;
struct module;
struct dst_entry;
struct flowi;
struct nf_queue_entry;
struct nf_conntrack;
struct nf_hook_state;

typedef unsigned int nf_hookfn(void *priv, struct sk_buff *skb, const struct nf_hook_state *state);
typedef int nf_okfn(struct net *net, struct sock *sk, struct sk_buff *skb);

/* A registration, owned by the registrant. */
struct nf_hook_ops {
	struct list_head list;		/* in nf_hook_list (all namespaces) */
	nf_hookfn *hook;
	struct net_device *dev;		/* NFPROTO_NETDEV only */
	void *priv;
	u8 pf;
	unsigned int hooknum;
	int priority;			/* lower runs first */
};

/* One registration in one namespace: a copy of the record, so that a
 * traversal reads only the entry. */
struct nf_hook_entry {
	struct nf_hook_entry __rcu *next;
	struct nf_hook_ops ops;
	const struct nf_hook_ops *orig_ops;
};

/* One traversal, built on the caller's stack. */
struct nf_hook_state {
	unsigned int hook;
	int thresh;			/* entries below this priority are skipped */
	u8 pf;
	struct net_device *in;
	struct net_device *out;
	struct sock *sk;
	struct net *net;
	struct nf_hook_entry *hook_entries;	/* where traversal starts or resumes */
	nf_okfn *okfn;
};

/* What the core needs of a protocol family. */
struct nf_afinfo {
	unsigned short family;
	__sum16 (*checksum)(struct sk_buff *skb, unsigned int hook, unsigned int dataoff,
			    u8 protocol);
	__sum16 (*checksum_partial)(struct sk_buff *skb, unsigned int hook, unsigned int dataoff,
				    unsigned int len, u8 protocol);
	int (*route)(struct net *net, struct dst_entry **dst, struct flowi *fl, bool strict);
	void (*saveroute)(const struct sk_buff *skb, struct nf_queue_entry *entry);
	int (*reroute)(struct net *net, struct sk_buff *skb, const struct nf_queue_entry *entry);
	int route_key_size;
};

/* Socket options that a filter module serves for a family: set and get
 * ranges are half-open, [min, max). */
struct nf_sockopt_ops {
	struct list_head list;
	u8 pf;
	int set_optmin;
	int set_optmax;
	int (*set)(struct sock *sk, int optval, void __user *user, unsigned int len);
	int (*compat_set)(struct sock *sk, int optval, void __user *user, unsigned int len);
	int get_optmin;
	int get_optmax;
	int (*get)(struct sock *sk, int optval, void __user *user, int *len);
	int (*compat_get)(struct sock *sk, int optval, void __user *user, int *len);
	struct module *owner;
};

KOVRA_BEGIN_DECLS
/* Per family and hook number: on while any namespace has a registration. */
extern struct static_key nf_hooks_needed[NFPROTO_NUMPROTO][NF_MAX_HOOKS];
extern const struct nf_afinfo __rcu *nf_afinfo[NFPROTO_NUMPROTO];
/* Set by a connection-tracking module. */
extern void (*ip_ct_attach)(struct sk_buff *, const struct sk_buff *);
extern void (*nf_ct_destroy)(struct nf_conntrack *);

/* Start-up from the socket layer: 0 or a negative error. */
int netfilter_init(void);

int nf_register_net_hook(struct net *net, const struct nf_hook_ops *ops);
void nf_unregister_net_hook(struct net *net, const struct nf_hook_ops *ops);
int nf_register_net_hooks(struct net *net, const struct nf_hook_ops *reg, unsigned int n);
void nf_unregister_net_hooks(struct net *net, const struct nf_hook_ops *reg, unsigned int n);
/* Every namespace, present and future; the underscore forms expect RTNL. */
int nf_register_hook(struct nf_hook_ops *reg);
void nf_unregister_hook(struct nf_hook_ops *reg);
int nf_register_hooks(struct nf_hook_ops *reg, unsigned int n);
void nf_unregister_hooks(struct nf_hook_ops *reg, unsigned int n);
int _nf_register_hook(struct nf_hook_ops *reg);
void _nf_unregister_hook(struct nf_hook_ops *reg);
int _nf_register_hooks(struct nf_hook_ops *reg, unsigned int n);
void _nf_unregister_hooks(struct nf_hook_ops *reg, unsigned int n);

/* 1: the caller goes on with okfn; 0: the packet was consumed; negative:
 * a filter dropped it with that error. */
int nf_hook_slow(struct sk_buff *skb, struct nf_hook_state *state);
/* Runs the hooks from *entryp on; returns the first verdict that is not
 * an accept, with *entryp on the entry that gave it (null at the end). */
unsigned int nf_iterate(struct sk_buff *skb, struct nf_hook_state *state,
			struct nf_hook_entry **entryp);
/* Runs a device's ingress hooks: negative when the packet was taken
 * (stolen, queued or dropped). */
int nf_hook_ingress(struct sk_buff *skb);

int nf_register_afinfo(const struct nf_afinfo *afinfo);
void nf_unregister_afinfo(const struct nf_afinfo *afinfo);
static inline const struct nf_afinfo *nf_get_afinfo(unsigned short family)
{
	return rcu_dereference(nf_afinfo[family]);
}

/* 1 when the first len bytes of the packet may be written. */
int skb_make_writable(struct sk_buff *skb, unsigned int writable_len);

void nf_ct_attach(struct sk_buff *new_, const struct sk_buff *skb);
void nf_conntrack_destroy(struct nf_conntrack *nfct);

int nf_register_sockopt(struct nf_sockopt_ops *reg);
void nf_unregister_sockopt(struct nf_sockopt_ops *reg);
int nf_setsockopt(struct sock *sk, u8 pf, int optval, char __user *opt, unsigned int len);
int nf_getsockopt(struct sock *sk, u8 pf, int optval, char __user *opt, int *len);
int compat_nf_setsockopt(struct sock *sk, u8 pf, int optval, char __user *opt, unsigned int len);
int compat_nf_getsockopt(struct sock *sk, u8 pf, int optval, char __user *opt, int *len);
KOVRA_END_DECLS

/* Whether any namespace has a hook at (pf, hook): one patched branch when
 * both are constants, as on every protocol path. */
static __always_inline bool nf_hooks_active(u8 pf, unsigned int hook)
{
	if (__builtin_constant_p(pf) && __builtin_constant_p(hook))
		return static_key_false(&nf_hooks_needed[pf][hook]);
	return nf_hooks_needed[pf][hook].enabled.read() != 0;
}

/* The hook entry point of protocol code: 1 when the caller goes on with
 * okfn, else what nf_hook_slow said.  Entries below thresh are skipped. */
static inline int nf_hook_thresh(u8 pf, unsigned int hook, struct net *net, struct sock *sk,
				 struct sk_buff *skb, struct net_device *indev,
				 struct net_device *outdev, nf_okfn *okfn, int thresh)
{
	struct nf_hook_entry *hook_head;
	int ret = 1;

	if (!nf_hooks_active(pf, hook))
		return 1;
	rcu_read_lock();
	hook_head = rcu_dereference(net->nf.hooks[pf][hook]);
	if (hook_head) {
		struct nf_hook_state state = {
			.hook = hook,
			.thresh = thresh,
			.pf = pf,
			.in = indev,
			.out = outdev,
			.sk = sk,
			.net = net,
			.hook_entries = hook_head,
			.okfn = okfn,
		};
		ret = nf_hook_slow(skb, &state);
	}
	rcu_read_unlock();
	return ret;
}

static inline int nf_hook(u8 pf, unsigned int hook, struct net *net, struct sock *sk,
			  struct sk_buff *skb, struct net_device *indev, struct net_device *outdev,
			  nf_okfn *okfn)
{
	return nf_hook_thresh(pf, hook, net, sk, skb, indev, outdev, okfn, NF_IP_PRI_FIRST);
}

/* As nf_hook, calling okfn itself when the packet goes on. */
static inline int NF_HOOK(u8 pf, unsigned int hook, struct net *net, struct sock *sk,
			  struct sk_buff *skb, struct net_device *in, struct net_device *out,
			  nf_okfn *okfn)
{
	int ret = nf_hook(pf, hook, net, sk, skb, in, out, okfn);

	if (ret == 1)
		ret = okfn(net, sk, skb);
	return ret;
}

#endif
