/* Connection-tracking entries and bridge packet-filter state, as the
 * packet buffers that carry them see them. */
#ifndef KOVRA_NF_CONNTRACK_H
#define KOVRA_NF_CONNTRACK_H

#include <kovra/types.h>
#include <kovra/atomic.h>
#include <kovra/slab.h>

struct nf_conntrack {
	atomic_t use;
};

struct net_device;

/* Freed with kfree on the last put.  The bridge ports a packet came in
 * on and leaves by, when known. */
struct nf_bridge_info {
	atomic_t use;
	struct net_device *physindev;
	struct net_device *physoutdev;
};

KOVRA_BEGIN_DECLS
/* Destroys an entry whose last reference went. */
void nf_conntrack_destroy(struct nf_conntrack *nfct);

static inline void nf_conntrack_get(struct nf_conntrack *nfct)
{
	if (nfct)
		nfct->use.inc();
}
static inline void nf_conntrack_put(struct nf_conntrack *nfct)
{
	if (nfct && nfct->use.dec_and_test())
		nf_conntrack_destroy(nfct);
}
static inline void nf_bridge_get(struct nf_bridge_info *nf_bridge)
{
	if (nf_bridge)
		nf_bridge->use.inc();
}
static inline void nf_bridge_put(struct nf_bridge_info *nf_bridge)
{
	if (nf_bridge && nf_bridge->use.dec_and_test())
		kfree(nf_bridge);
}
KOVRA_END_DECLS

#endif
