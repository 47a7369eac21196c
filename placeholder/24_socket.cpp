/* Socket layer and socket buffers: the parts that are not built yet.
 *
 * Socket filters and socket diagnostics as the generic socket meets
 * them: not built yet.  No filter can be attached, so none is charged
 * and every buffer passes; nobody listens for destruction events, so a socket handed over is
 * destroyed at once.
 *
 * Control-group class ids and priority indexes of sockets: not built
 * yet.  No such group exists, so a socket records none.
 *
 * Classic filter programs: not built yet.  None can be built from user
 * space, so every program handed in is refused as invalid; the kernel's
 * own programs are accepted but run as a program that returns 0 for
 * every packet (the PTP classifier then recognises no frame).  Freeing
 * one releases it with its kept instructions.
 */
#include <kovra/kernel.h>
#include <kovra/skbuff.h>


#include <kovra/sock.h>
#include <kovra/net.h>
#include <kovra/errno.h>
#include <kovra/sock_diag.h>
#include <kovra/netprio_cgroup.h>

KOVRA_BEGIN_DECLS

bool sk_filter_charge(struct sock *sk, struct sk_filter *fp)
{
	return false;
}

void sk_filter_uncharge(struct sock *sk, struct sk_filter *fp) {}

int sk_filter_trim_cap(struct sock *sk, struct sk_buff *skb, unsigned int cap)
{
	return 0;
}


bool sock_diag_has_destroy_listeners(const struct sock *sk, int group)
{
	return false;
}

void sock_diag_broadcast_destroy(struct sock *sk)
{
	sk_destruct(sk);
}

void sock_update_classid(struct sock *sk) {}

void sock_update_netprioidx(struct sock *sk) {}

KOVRA_END_DECLS

#include <kovra/filter.h>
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

/* Packet socket rings and fanout groups: not built yet.  No ring can be
 * set up, so a socket never has one and every request is refused as an
 * option this socket does not offer; polling is the plain datagram poll
 * and mapping is refused.  No group can be joined: the fanout option is
 * refused the same way, a socket is never linked into a group, and
 * leaving one finds nothing to free. */
#include <kovra/if_packet.h>

KOVRA_BEGIN_DECLS

int packet_set_ring(struct sock *sk, union tpacket_req_u *req_u, int closing, int tx_ring)
{
	return closing ? 0 : -ENOPROTOOPT;
}

int tpacket_snd(struct packet_sock *po, struct msghdr *msg)
{
	return -EINVAL;
}

unsigned int packet_poll(struct file *file, struct socket *sock, struct poll_table_struct *wait)
{
	return datagram_poll(file, sock, wait);
}

int packet_mmap(struct file *file, struct socket *sock, struct vm_area_struct *vma)
{
	return -EINVAL;
}

int fanout_add(struct sock *sk, u16 id, u16 type_flags)
{
	return -ENOPROTOOPT;
}

struct packet_fanout *fanout_release(struct sock *sk)
{
	return nullptr;
}

void fanout_release_data(struct packet_fanout *f) {}

int fanout_set_data(struct packet_sock *po, char __user *data, unsigned int len)
{
	return -EINVAL;
}

void __fanout_link(struct sock *sk, struct packet_sock *po)
{
	dev_add_pack(&po->prot_hook);
}

void __fanout_unlink(struct sock *sk, struct packet_sock *po)
{
	__dev_remove_pack(&po->prot_hook);
}

KOVRA_END_DECLS
