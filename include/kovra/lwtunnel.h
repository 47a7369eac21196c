/* Lightweight tunnels: encapsulation state that a route carries, built,
 * compared, sized and dumped through the operations its encapsulation
 * type registered, and the packet paths that hand packets to it. */
#ifndef KOVRA_LWTUNNEL_H
#define KOVRA_LWTUNNEL_H

#include <kovra/types.h>
#include <kovra/atomic.h>
#include <uapi/kovra/lwtunnel.h>

struct net;
struct net_device;
struct sock;
struct sk_buff;
struct nlattr;
struct module;
struct rtnexthop;

/* lwtunnel_state.flags, set by the route code. */
#define LWTUNNEL_STATE_OUTPUT_REDIRECT	0x1	/* output through lwtunnel_output */
#define LWTUNNEL_STATE_INPUT_REDIRECT	0x2	/* input through lwtunnel_input */
#define LWTUNNEL_STATE_XMIT_REDIRECT	0x4	/* transmit through lwtunnel_xmit */

/* Results of an xmit operation (or a negative error). */
enum {
	LWTUNNEL_XMIT_DONE,	/* the packet was sent */
	LWTUNNEL_XMIT_CONTINUE,	/* go on with normal transmission */
};

struct lwtunnel_state {
	u16 type;
	u16 flags;
	atomic_t refcnt;	/* next hops and destination entries */
	int (*orig_output)(struct net *net, struct sock *sk, struct sk_buff *skb);
	int (*orig_input)(struct sk_buff *skb);
	int len;		/* bytes of data */
	u16 headroom;
	u8 data[] __attribute__((__aligned__(8)));
};

struct lwtunnel_encap_ops {
	int (*build_state)(struct net_device *dev, struct nlattr *encap, unsigned int family,
			   const void *cfg, struct lwtunnel_state **ts);
	int (*output)(struct net *net, struct sock *sk, struct sk_buff *skb);
	int (*input)(struct sk_buff *skb);
	int (*fill_encap)(struct sk_buff *skb, struct lwtunnel_state *lwtstate);
	int (*get_encap_size)(struct lwtunnel_state *lwtstate);
	int (*cmp_encap)(struct lwtunnel_state *a, struct lwtunnel_state *b);
	int (*xmit)(struct sk_buff *skb);
	struct module *owner;
};

KOVRA_BEGIN_DECLS
/* 0; -1 when the slot is taken (add) or holds other ops (del); -ERANGE
 * out of range.  Deleting waits for the readers of the old ops. */
int lwtunnel_encap_add_ops(const struct lwtunnel_encap_ops *op, unsigned int num);
int lwtunnel_encap_del_ops(const struct lwtunnel_encap_ops *op, unsigned int num);
/* A zeroed state with room for encap_len bytes of data, or null. */
struct lwtunnel_state *lwtunnel_state_alloc(int encap_len);
int lwtunnel_build_state(struct net_device *dev, u16 encap_type, struct nlattr *encap,
			 unsigned int family, const void *cfg, struct lwtunnel_state **lws);
/* Under RTNL, which it may drop around a module request. */
int lwtunnel_valid_encap_type(u16 encap_type);
int lwtunnel_valid_encap_type_attr(struct nlattr *attr, int remaining);
int lwtunnel_fill_encap(struct sk_buff *skb, struct lwtunnel_state *lwtstate);
int lwtunnel_get_encap_size(struct lwtunnel_state *lwtstate);
int lwtunnel_cmp_encap(struct lwtunnel_state *a, struct lwtunnel_state *b);
int lwtunnel_output(struct net *net, struct sock *sk, struct sk_buff *skb);
int lwtunnel_input(struct sk_buff *skb);
int lwtunnel_xmit(struct sk_buff *skb);
/* Frees a state whose count reached 0 and unpins its type's module. */
void lwtstate_free(struct lwtunnel_state *lws);

static inline struct lwtunnel_state *lwtstate_get(struct lwtunnel_state *lws)
{
	if (lws)
		lws->refcnt.inc();
	return lws;
}

static inline void lwtstate_put(struct lwtunnel_state *lws)
{
	if (lws && lws->refcnt.dec_and_test())
		lwtstate_free(lws);
}
KOVRA_END_DECLS

#endif
