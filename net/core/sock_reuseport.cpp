/* SO_REUSEPORT groups.  Every change happens under one lock with bottom
 * halves off, since datagram receive may add sockets from softirq; the
 * selection runs locklessly and may see either the old or the grown array,
 * both valid until a grace period has passed. */
#include <kovra/sock_reuseport.h>
#include <kovra/sock.h>
#include <kovra/skbuff.h>
#include <kovra/filter.h>
#include <kovra/slab.h>
#include <kovra/spinlock.h>
#include <kovra/printk.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/string.h>

KOVRA_BEGIN_DECLS

static DEFINE_SPINLOCK(reuseport_lock);

#define reuseport_deref(p) rcu_dereference_protected((p), lockdep_is_held(&reuseport_lock))

static struct sock_reuseport *__reuseport_alloc(unsigned int max_socks)
{
	size_t size = sizeof(struct sock_reuseport) + sizeof(struct sock *) * max_socks;
	struct sock_reuseport *reuse = (struct sock_reuseport *)kzalloc(size, GFP_ATOMIC);

	if (!reuse)
		return nullptr;
	reuse->max_socks = (u16)max_socks;
	return reuse;
}

int reuseport_alloc(struct sock *sk)
{
	struct sock_reuseport *reuse;

	spin_lock_bh(&reuseport_lock);
	/* A socket that attached a program before binding already has a
	 * group; it gets a fresh one and the old one is left alone. */
	WARN_ONCE(reuseport_deref(sk->sk_reuseport_cb), "multiple allocations for the same socket");
	reuse = __reuseport_alloc(REUSEPORT_INIT_SOCKS);
	if (!reuse) {
		spin_unlock_bh(&reuseport_lock);
		return -ENOMEM;
	}
	reuse->socks[0] = sk;
	reuse->num_socks = 1;
	rcu_assign_pointer(sk->sk_reuseport_cb, reuse);
	spin_unlock_bh(&reuseport_lock);
	return 0;
}
EXPORT_SYMBOL(reuseport_alloc);

static void reuseport_free_plain_rcu(struct rcu_head *head)
{
	kfree(container_of(head, struct sock_reuseport, rcu));
}

static void reuseport_free_rcu(struct rcu_head *head)
{
	struct sock_reuseport *reuse = container_of(head, struct sock_reuseport, rcu);
	struct bpf_prog *prog = rcu_dereference_protected(reuse->prog, 1);

	if (prog)
		bpf_prog_destroy(prog);
	kfree(reuse);
}

static struct sock_reuseport *reuseport_grow(struct sock_reuseport *reuse)
{
	unsigned int more = 2U * reuse->max_socks;
	struct sock_reuseport *more_reuse;

	if (more > U16_MAX)
		return nullptr;
	more_reuse = __reuseport_alloc(more);
	if (!more_reuse)
		return nullptr;
	more_reuse->num_socks = reuse->num_socks;
	more_reuse->prog = reuse->prog;
	memcpy(more_reuse->socks, reuse->socks, reuse->num_socks * sizeof(struct sock *));
	for (unsigned int i = 0; i < reuse->num_socks; ++i)
		rcu_assign_pointer(reuse->socks[i]->sk_reuseport_cb, more_reuse);
	/* The program moved with the members: free the old array only. */
	call_rcu(&reuse->rcu, reuseport_free_plain_rcu);
	return more_reuse;
}

int reuseport_add_sock(struct sock *sk, struct sock *sk2)
{
	struct sock_reuseport *reuse;

	if (!rcu_access_pointer(sk2->sk_reuseport_cb)) {
		int err = reuseport_alloc(sk2);

		if (err)
			return err;
	}
	spin_lock_bh(&reuseport_lock);
	reuse = (struct sock_reuseport *)reuseport_deref(sk2->sk_reuseport_cb);
	WARN_ONCE(reuseport_deref(sk->sk_reuseport_cb), "socket already in reuseport group");
	if (reuse->num_socks == reuse->max_socks) {
		reuse = reuseport_grow(reuse);
		if (!reuse) {
			spin_unlock_bh(&reuseport_lock);
			return -ENOMEM;
		}
	}
	reuse->socks[reuse->num_socks] = sk;
	/* Selection counts only members whose slot it can already see:
	 * the release pairs with the acquire of reuseport_select_sock. */
	__atomic_store_n(&reuse->num_socks, (u16)(reuse->num_socks + 1), __ATOMIC_RELEASE);
	rcu_assign_pointer(sk->sk_reuseport_cb, reuse);
	spin_unlock_bh(&reuseport_lock);
	return 0;
}
EXPORT_SYMBOL(reuseport_add_sock);

void reuseport_detach_sock(struct sock *sk)
{
	struct sock_reuseport *reuse;

	spin_lock_bh(&reuseport_lock);
	reuse = (struct sock_reuseport *)reuseport_deref(sk->sk_reuseport_cb);
	rcu_assign_pointer(sk->sk_reuseport_cb, nullptr);
	if (reuse) {
		for (unsigned int i = 0; i < reuse->num_socks; i++) {
			if (reuse->socks[i] == sk) {
				reuse->socks[i] = reuse->socks[reuse->num_socks - 1];
				reuse->num_socks--;
				if (reuse->num_socks == 0)
					call_rcu(&reuse->rcu, reuseport_free_rcu);
				break;
			}
		}
	}
	spin_unlock_bh(&reuseport_lock);
}
EXPORT_SYMBOL(reuseport_detach_sock);

struct bpf_prog *reuseport_attach_prog(struct sock *sk, struct bpf_prog *prog)
{
	struct sock_reuseport *reuse;
	struct bpf_prog *old_prog;

	spin_lock_bh(&reuseport_lock);
	reuse = (struct sock_reuseport *)reuseport_deref(sk->sk_reuseport_cb);
	old_prog = reuseport_deref(reuse->prog);
	rcu_assign_pointer(reuse->prog, prog);
	spin_unlock_bh(&reuseport_lock);
	return old_prog;
}
EXPORT_SYMBOL(reuseport_attach_prog);

static struct sock *run_bpf(struct sock_reuseport *reuse, u16 socks, struct bpf_prog *prog,
			    struct sk_buff *skb, int hdr_len)
{
	struct sk_buff *nskb = nullptr;
	u32 index;

	if (skb_shared(skb)) {
		nskb = skb_clone(skb, GFP_ATOMIC);
		if (!nskb)
			return nullptr;
		skb = nskb;
	}
	/* The program sees the payload behind the transport header. */
	if (!pskb_pull(skb, (unsigned int)hdr_len)) {
		kfree_skb(nskb);
		return nullptr;
	}
	index = BPF_PROG_RUN(prog, skb);
	__skb_push(skb, (unsigned int)hdr_len);
	consume_skb(nskb);
	if (index >= socks)
		return nullptr;
	return reuse->socks[index];
}

struct sock *reuseport_select_sock(struct sock *sk, u32 hash, struct sk_buff *skb, int hdr_len)
{
	struct sock_reuseport *reuse;
	struct bpf_prog *prog;
	struct sock *sk2 = nullptr;
	u16 socks;

	rcu_read_lock();
	reuse = (struct sock_reuseport *)rcu_dereference(sk->sk_reuseport_cb);
	/* A group still being built has no members to offer. */
	if (!reuse)
		goto out;
	prog = rcu_dereference(reuse->prog);
	socks = __atomic_load_n(&reuse->num_socks, __ATOMIC_ACQUIRE);
	if (likely(socks)) {
		if (prog && skb)
			sk2 = run_bpf(reuse, socks, prog, skb, hdr_len);
		else
			sk2 = reuse->socks[((u64)hash * socks) >> 32];
	}
out:
	rcu_read_unlock();
	return sk2;
}
EXPORT_SYMBOL(reuseport_select_sock);

KOVRA_END_DECLS
