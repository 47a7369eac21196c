/* Netlink, neighbour tables, routing core and IPsec: the parts that are not
 * built yet.
 *
 * IPsec security paths: not built yet.  None exists, so a packet buffer
 * never carries one to release. */
#include <kovra/kernel.h>
#include <kovra/skbuff.h>
#include <kovra/xfrm.h>

KOVRA_BEGIN_DECLS

void __secpath_destroy(struct sec_path *sp) {}

/* A socket's own IPsec policies: none can be set yet. */
int xfrm_sk_clone_policy(struct sock *sk, const struct sock *osk)
{
	return 0;
}

void xfrm_sk_free_policy(struct sock *sk) {}

KOVRA_END_DECLS

