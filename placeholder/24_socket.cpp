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
 *
 * Network namespaces: not built yet.  Only the first exists (it has a
 * namespace file), and per-namespace operations have nothing to set up. */
#include <kovra/kernel.h>
#include <kovra/skbuff.h>
#include <kovra/bug.h>
#include <kovra/jump_label.h>
#include <kovra/busy_poll.h>

KOVRA_BEGIN_DECLS

struct static_key_false memalloc_socks = STATIC_KEY_FALSE_INIT;

unsigned int sysctl_net_busy_poll;

struct sk_buff *__alloc_skb(unsigned int size, gfp_t priority, int flags, int node)
{
	return NULL;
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

#include <kovra/net_namespace.h>
#include <kovra/nsproxy.h>
#include <kovra/user_namespace.h>
#include <kovra/capability.h>
#include <kovra/task_lock.h>
#include <kovra/sock.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <uapi/kovra/sched.h>

KOVRA_BEGIN_DECLS

/* The only network namespace: never freed, so references are not
 * counted.  Its file number is taken from the shared pool when first
 * asked for, as a namespace made later would take one. */
struct net init_net = {
	.count = { 1 },
	.user_ns = &init_user_ns,
	.ns = { .stashed = { 0 }, .ops = &netns_operations, .inum = 0 },
};

static struct ns_common *netns_get(struct task_struct *task)
{
	struct net *net = nullptr;
	unsigned int inum, none = 0;

	task_lock(task);
	if (task->nsproxy)
		net = task->nsproxy->net_ns;
	task_unlock(task);
	if (!net)
		return nullptr;
	if (!__atomic_load_n(&net->ns.inum, __ATOMIC_ACQUIRE) && !proc_alloc_inum(&inum) &&
	    !__atomic_compare_exchange_n(&net->ns.inum, &none, inum, false, __ATOMIC_ACQ_REL,
					 __ATOMIC_ACQUIRE))
		proc_free_inum(inum);
	/* Without a number (no memory) the namespace has no file yet. */
	return __atomic_load_n(&net->ns.inum, __ATOMIC_ACQUIRE) ? &net->ns : nullptr;
}

static void netns_put(struct ns_common *ns) {}

static int netns_install(struct nsproxy *nsproxy, struct ns_common *ns)
{
	struct net *net = container_of(ns, struct net, ns);

	if (!ns_capable(net->user_ns, CAP_SYS_ADMIN) || !ns_capable(current_user_ns(), CAP_SYS_ADMIN))
		return -EPERM;
	nsproxy->net_ns = net;
	return 0;
}

static struct user_namespace *netns_owner(struct ns_common *ns)
{
	return container_of(ns, struct net, ns)->user_ns;
}

const struct proc_ns_operations netns_operations = {
	.name = "net",
	.type = CLONE_NEWNET,
	.get = netns_get,
	.put = netns_put,
	.install = netns_install,
	.owner = netns_owner,
	.get_parent = nullptr,
};

/* Network namespaces: not built yet.  Namespace sets share the empty
 * member; a new one is refused as by a kernel without them. */
struct net *copy_net_ns(unsigned long flags, struct user_namespace *user_ns, struct net *old_net)
{
	if (flags & CLONE_NEWNET)
		return (struct net *)ERR_PTR(-EINVAL);
	return old_net;
}

void put_net(struct net *net) {}

/* No namespace is made yet, so a subsystem has none to set up; the ones
 * that come with the network stack will run its operations. */
int register_pernet_subsys(struct pernet_operations *ops)
{
	return 0;
}

/* No socket exists to ask. */
struct net *sock_net(const struct sock *sk)
{
	return nullptr;
}

KOVRA_END_DECLS

#include <kovra/filter.h>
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
