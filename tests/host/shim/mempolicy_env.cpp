/* Host stand-ins for the policy text and node arithmetic: the node states
 * (tests fill N_MEMORY), the default policy, and a policy constructor that
 * checks modes and masks the way the kernel's does, on the host heap. */
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/mempolicy.h>
#include <kovra/mmzone.h>
#include <cstring>

namespace kovra {

nodemask_t node_states[NR_NODE_STATES];

struct mempolicy default_policy = {
	.refcnt = ATOMIC_INIT(1),
	.mode = MPOL_PREFERRED,
	.flags = MPOL_FL_LOCAL,
	.v = {},
	.w = {},
};

struct mempolicy *mpol_new(unsigned short mode, unsigned short flags, nodemask_t *nodes)
{
	if (mode == MPOL_DEFAULT)
		return nodes_empty(*nodes) ? nullptr : (struct mempolicy *)ERR_PTR(-EINVAL);
	if (mode == MPOL_PREFERRED) {
		if (nodes_empty(*nodes) && (flags & MPOL_FL_USER_MASK))
			return (struct mempolicy *)ERR_PTR(-EINVAL);
	} else if (nodes_empty(*nodes)) {
		return (struct mempolicy *)ERR_PTR(-EINVAL);
	}
	struct mempolicy *pol = new struct mempolicy;
	std::memset(pol, 0, sizeof(*pol));
	pol->refcnt.set(1);
	pol->mode = mode;
	pol->flags = flags;
	return pol;
}

void __mpol_put(struct mempolicy *pol)
{
	if (pol->refcnt.dec_and_test())
		delete pol;
}

} // namespace kovra
