/* Packets that a hook handed to a user-space queue: the entry that keeps
 * a packet with its traversal state until the queue handler re-injects
 * it, and the per-namespace handler slot. */
#ifndef KOVRA_NETFILTER_QUEUE_H
#define KOVRA_NETFILTER_QUEUE_H

#include <kovra/netfilter.h>

struct nf_queue_entry {
	struct list_head list;		/* the handler's */
	struct sk_buff *skb;
	unsigned int id;		/* the handler's */
	struct nf_hook_state state;
	u16 size;			/* bytes of the entry with its family data */
	/* route_key_size bytes of family data follow */
};

/* The family data stored after an entry. */
static inline void *nf_queue_entry_reroute(struct nf_queue_entry *entry)
{
	return entry + 1;
}

struct nf_queue_handler {
	/* 0 when queued; -ESRCH when nothing listens on that queue. */
	int (*outfn)(struct nf_queue_entry *entry, unsigned int queuenum);
	/* Drops every queued packet that would resume at entry. */
	void (*nf_hook_drop)(struct net *net, const struct nf_hook_entry *entry);
};

KOVRA_BEGIN_DECLS
void nf_register_queue_handler(struct net *net, const struct nf_queue_handler *qh);
void nf_unregister_queue_handler(struct net *net);
void nf_queue_nf_hook_drop(struct net *net, const struct nf_hook_entry *entry);
/* 1: bypassed, go on from *entryp; 0: queued, or freed. */
int nf_queue(struct sk_buff *skb, struct nf_hook_state *state, struct nf_hook_entry **entryp,
	     unsigned int verdict);
/* The handler's answer for one packet; frees the entry. */
void nf_reinject(struct nf_queue_entry *entry, unsigned int verdict);
void nf_queue_entry_get_refs(struct nf_queue_entry *entry);
void nf_queue_entry_release_refs(struct nf_queue_entry *entry);
KOVRA_END_DECLS

#endif
