/* Socket layer and socket buffers: the parts that are not built yet.
 *
 * Sockets: not built yet. No socket exists, so none may use the emergency
 * memory reserves, and no buffer has an owner to charge.
 *
 * Busy polling: not built yet.  No socket can be busy-polled, so select and
 * poll are never given a budget to spin.
 *
 * Socket system calls and sockfs: not built yet.  Their start-up runs
 * only what exists: the packet-buffer caches and the PTP classifier.
 *
 * Classic filter programs: not built yet.  None can be built from user
 * space, so every program handed in is refused as invalid; the kernel's
 * own programs are accepted but run as a program that returns 0 for
 * every packet (the PTP classifier then recognises no frame).  Freeing
 * one releases it with its kept instructions.
 */
#include <kovra/kernel.h>
#include <kovra/skbuff.h>
#include <kovra/init.h>
#include <kovra/ptp_classify.h>
#include <kovra/jump_label.h>
#include <kovra/busy_poll.h>

KOVRA_BEGIN_DECLS

struct static_key_false memalloc_socks = STATIC_KEY_FALSE_INIT;

unsigned int sysctl_net_busy_poll;
unsigned int sysctl_net_busy_read;

static int __init sock_init(void)
{
	skb_init();
	ptp_classifier_init();
	return 0;
}
core_initcall(sock_init);

KOVRA_END_DECLS

#include <kovra/sock.h>
#include <kovra/net_utils.h>

KOVRA_BEGIN_DECLS

/* Socket settings: no socket exists yet to use them. */
u32 sysctl_wmem_max = 212992;
u32 sysctl_rmem_max = 212992;
u32 sysctl_wmem_default = 212992;
u32 sysctl_rmem_default = 212992;
int sysctl_optmem_max = 20480;
int sysctl_tstamp_allow_data = 1;
int sysctl_max_skb_frags = 17;

void skb_set_owner_w(struct sk_buff *skb, struct sock *sk) {}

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

static unsigned int bpf_prog_run_none(const void *ctx, const struct bpf_prog *prog)
{
	return 0;
}

int bpf_prog_create(struct bpf_prog **pfp, struct sock_fprog_kern *fprog)
{
	struct bpf_prog *fp = (struct bpf_prog *)kzalloc(sizeof(*fp), GFP_KERNEL);

	if (!fp)
		return -ENOMEM;
	fp->len = fprog->len;
	fp->bpf_func = bpf_prog_run_none;
	*pfp = fp;
	return 0;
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
