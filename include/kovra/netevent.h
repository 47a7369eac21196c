/* The netevent chain: neighbour updates, redirects and neighbour
 * parameter changes, announced to interested drivers.  Callbacks may run
 * in softirq context and must not sleep. */
#ifndef KOVRA_NETEVENT_H
#define KOVRA_NETEVENT_H

#include <kovra/types.h>

struct dst_entry;
struct neighbour;
struct notifier_block;

/* Events and their data. */
enum netevent_notif_type {
	NETEVENT_NEIGH_UPDATE = 1,		/* the struct neighbour */
	NETEVENT_REDIRECT,			/* a struct netevent_redirect */
	NETEVENT_DELAY_PROBE_TIME_UPDATE,	/* the struct neigh_parms */
};

struct netevent_redirect {
	struct dst_entry *old;		/* the destination replaced */
	struct dst_entry *new_;		/* its replacement */
	struct neighbour *neigh;	/* the new gateway's neighbour */
	const void *daddr;		/* the redirected destination address */
};

KOVRA_BEGIN_DECLS
int register_netevent_notifier(struct notifier_block *nb);
int unregister_netevent_notifier(struct notifier_block *nb);
/* The result of the last callback (NOTIFY_DONE without any). */
int call_netevent_notifiers(unsigned long val, void *v);
KOVRA_END_DECLS

#endif
