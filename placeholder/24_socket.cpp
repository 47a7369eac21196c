/* Socket layer and socket buffers: the parts that are not built yet.
 *
 * Sockets: not built yet. No socket exists, so none may use the emergency
 * memory reserves.
 *
 * Busy polling: not built yet.  No socket can be busy-polled, so select and
 * poll are never given a budget to spin.
 *
 * Packet buffers: not built yet.  None can be allocated; extending one at
 * its tail works on whatever buffer a caller built itself.
 *
 * Classic filter programs: not built yet.  None can be built, so every
 * program handed in is refused as invalid; freeing one (only the kernel's
 * own, made by hand) releases it with its kept instructions.
 */
#include <kovra/kernel.h>
#include <kovra/skbuff.h>
#include <kovra/bug.h>
#include <kovra/jump_label.h>
#include <kovra/busy_poll.h>

KOVRA_BEGIN_DECLS

struct static_key_false memalloc_socks = STATIC_KEY_FALSE_INIT;

unsigned int sysctl_net_busy_poll;
unsigned int sysctl_net_busy_read;

struct sk_buff *__alloc_skb(unsigned int size, gfp_t priority, int flags, int node)
{
	return NULL;
}

/* Nothing hands out a buffer yet, so there is never one to free. */
void kfree_skb(struct sk_buff *skb)
{
	WARN_ON_ONCE(skb);
}

void *skb_put(struct sk_buff *skb, unsigned int len)
{
	void *tmp = skb_tail_pointer(skb);

	BUG_ON(skb_is_nonlinear(skb) || len > skb->end - skb->tail);
	skb->tail += len;
	skb->len += len;
	return tmp;
}

KOVRA_END_DECLS

#include <kovra/sock.h>
#include <kovra/net_utils.h>
#include <kovra/ratelimit.h>
#include <kovra/jiffies.h>

KOVRA_BEGIN_DECLS

/* Socket settings: no socket exists yet to use them. */
u32 sysctl_wmem_max = 212992;
u32 sysctl_rmem_max = 212992;
u32 sysctl_wmem_default = 212992;
u32 sysctl_rmem_default = 212992;
int sysctl_optmem_max = 20480;
int sysctl_tstamp_allow_data = 1;
int sysctl_max_skb_frags = 17;

/* Warnings of the network code: 5 seconds, a burst of 10. */
DEFINE_RATELIMIT_STATE(net_ratelimit_state, 5 * HZ, 10);

/* No socket exists to ask. */
struct net *sock_net(const struct sock *sk)
{
	return nullptr;
}

KOVRA_END_DECLS

#include <kovra/filter.h>
#include <kovra/errno.h>
#include <kovra/slab.h>

KOVRA_BEGIN_DECLS

int bpf_prog_create_from_user(struct bpf_prog **pfp, struct sock_fprog *fprog,
			      bpf_aux_classic_check_t trans, bool save_orig)
{
	return -EINVAL;
}

void bpf_prog_destroy(struct bpf_prog *fp)
{
	if (!fp)
		return;
	if (fp->orig_prog) {
		kfree(fp->orig_prog->filter);
		kfree(fp->orig_prog);
	}
	kfree(fp);
}

KOVRA_END_DECLS
