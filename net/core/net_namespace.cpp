/* Network namespaces: creation for clone and unshare, batched teardown on
 * the "netns" work queue, the per-namespace operations of every network
 * component with their private blocks, the ids by which one namespace
 * names another, and the namespace files behind setns. */
#include <kovra/net_namespace.h>
#include <kovra/kernel.h>
#include <kovra/init.h>
#include <kovra/bug.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include <kovra/cache.h>
#include <kovra/mutex.h>
#include <kovra/spinlock.h>
#include <kovra/rculist.h>
#include <kovra/workqueue.h>
#include <kovra/cred.h>
#include <kovra/capability.h>
#include <kovra/user_namespace.h>
#include <kovra/nsproxy.h>
#include <kovra/task_lock.h>
#include <kovra/sched.h>
#include <kovra/pid.h>
#include <kovra/file.h>
#include <kovra/fs.h>
#include <kovra/rtnetlink.h>
#include <uapi/kovra/sched.h>

KOVRA_BEGIN_DECLS

static LIST_HEAD(pernet_list);
static struct list_head *first_device = &pernet_list;
/* Creation, teardown and pernet registration; always before RTNL. */
DEFINE_MUTEX(net_mutex);

LIST_HEAD(net_namespace_list);

struct net init_net = {
	.passive = ATOMIC_INIT(1),
	.count = ATOMIC_INIT(1),
	.dev_base_head = LIST_HEAD_INIT(init_net.dev_base_head),
};
bool init_net_initialized;

static struct kmem_cache *net_cachep;
static struct workqueue_struct *netns_wq;
static DEFINE_IDA(net_generic_ids);

/* Slots of a new generic array: grows to the largest id handed out. */
static unsigned int max_gen_ptrs = 13;

static struct net_generic *net_alloc_generic(void)
{
	struct net_generic *ng;
	size_t size = sizeof(*ng) + max_gen_ptrs * sizeof(void *);

	ng = (struct net_generic *)kzalloc(size, GFP_KERNEL);
	if (ng)
		ng->len = max_gen_ptrs;
	return ng;
}

static void net_generic_free_rcu(struct rcu_head *head)
{
	kfree(container_of(head, struct net_generic, rcu));
}

static int net_assign_generic(struct net *net, unsigned int id, void *data)
{
	struct net_generic *ng, *old_ng;

	BUG_ON(!mutex_is_locked(&net_mutex));
	BUG_ON(id == 0);

	old_ng = rcu_dereference_protected(net->gen, true);
	ng = old_ng;
	if (old_ng->len >= id)
		goto assign;

	ng = net_alloc_generic();
	if (!ng)
		return -ENOMEM;
	/* Readers may still hold the old array: they see either, and the old
	 * one stays until a grace period has passed. */
	memcpy(&ng->ptr, &old_ng->ptr, old_ng->len * sizeof(void *));
	rcu_assign_pointer(net->gen, ng);
	call_rcu(&old_ng->rcu, net_generic_free_rcu);
assign:
	ng->ptr[id - 1] = data;
	return 0;
}

static bool ops_has_block(const struct pernet_operations *ops)
{
	return ops->id && ops->size;
}

static int ops_init(const struct pernet_operations *ops, struct net *net)
{
	void *data = nullptr;
	int err;

	if (ops_has_block(ops)) {
		data = kzalloc(ops->size, GFP_KERNEL);
		if (!data)
			return -ENOMEM;
		err = net_assign_generic(net, *ops->id, data);
		if (err) {
			kfree(data);
			return err;
		}
	}
	if (!ops->init)
		return 0;
	err = ops->init(net);
	if (err)
		kfree(data);	/* the slot is not used again */
	return err;
}

static void ops_free(const struct pernet_operations *ops, struct net *net)
{
	if (ops_has_block(ops))
		kfree(net_generic(net, *ops->id));
}

static void ops_exit_list(const struct pernet_operations *ops, struct list_head *net_exit_list)
{
	struct net *net;

	if (ops->exit)
		list_for_each_entry(net, net_exit_list, exit_list)
			ops->exit(net);
	if (ops->exit_batch)
		ops->exit_batch(net_exit_list);
}

static void ops_free_list(const struct pernet_operations *ops, struct list_head *net_exit_list)
{
	struct net *net;

	if (ops_has_block(ops))
		list_for_each_entry(net, net_exit_list, exit_list)
			ops_free(ops, net);
}

/* Runs every component's init for a namespace not yet on the list; on a
 * failure the ones that ran are undone in reverse. */
static int setup_net(struct net *net, struct user_namespace *user_ns)
{
	const struct pernet_operations *ops, *saved_ops;
	LIST_HEAD(net_exit_list);
	int error = 0;

	net->count.set(1);
	net->passive.set(1);
	net->dev_base_seq = 1;
	net->user_ns = user_ns;
	idr_init(&net->netns_ids);
	spin_lock_init(&net->nsid_lock);

	list_for_each_entry(ops, &pernet_list, list) {
		error = ops_init(ops, net);
		if (error < 0)
			goto out_undo;
	}
	return 0;

out_undo:
	list_add(&net->exit_list, &net_exit_list);
	saved_ops = ops;
	list_for_each_entry_continue_reverse(ops, &pernet_list, list)
		ops_exit_list(ops, &net_exit_list);
	ops = saved_ops;
	list_for_each_entry_continue_reverse(ops, &pernet_list, list)
		ops_free_list(ops, &net_exit_list);
	rcu_barrier();
	return error;
}

static struct ucounts *inc_net_namespaces(struct user_namespace *ns)
{
	return inc_ucount(ns, current_euid(), UCOUNT_NET_NAMESPACES);
}

static void dec_net_namespaces(struct ucounts *ucounts)
{
	dec_ucount(ucounts, UCOUNT_NET_NAMESPACES);
}

static struct net *net_alloc(void)
{
	struct net_generic *ng;
	struct net *net;

	ng = net_alloc_generic();
	if (!ng)
		return nullptr;
	net = (struct net *)kmem_cache_zalloc(net_cachep, GFP_KERNEL);
	if (!net) {
		kfree(ng);
		return nullptr;
	}
	INIT_LIST_HEAD(&net->dev_base_head);
	rcu_assign_pointer(net->gen, ng);
	return net;
}

static void net_free(struct net *net)
{
	kfree(rcu_access_pointer(net->gen));
	kmem_cache_free(net_cachep, net);
}

void net_drop_ns(void *p)
{
	struct net *ns = (struct net *)p;

	if (ns && ns->passive.dec_and_test())
		net_free(ns);
}

struct net *copy_net_ns(unsigned long flags, struct user_namespace *user_ns, struct net *old_net)
{
	struct ucounts *ucounts;
	struct net *net;
	int rv;

	if (!(flags & CLONE_NEWNET))
		return get_net(old_net);

	ucounts = inc_net_namespaces(user_ns);
	if (!ucounts)
		return (struct net *)ERR_PTR(-ENOSPC);

	net = net_alloc();
	if (!net) {
		dec_net_namespaces(ucounts);
		return (struct net *)ERR_PTR(-ENOMEM);
	}

	get_user_ns(user_ns);
	mutex_lock(&net_mutex);
	net->ucounts = ucounts;
	rv = setup_net(net, user_ns);
	if (rv == 0) {
		rtnl_lock();
		list_add_tail_rcu(&net->list, &net_namespace_list);
		rtnl_unlock();
	}
	mutex_unlock(&net_mutex);
	if (rv < 0) {
		dec_net_namespaces(ucounts);
		put_user_ns(user_ns);
		net_drop_ns(net);
		return (struct net *)ERR_PTR(rv);
	}
	return net;
}

static DEFINE_SPINLOCK(cleanup_list_lock);
static LIST_HEAD(cleanup_list);	/* namespaces whose count reached 0 */

static void unhash_nsid(struct net *net, struct net *last);

static void cleanup_net(struct work_struct *work)
{
	const struct pernet_operations *ops;
	struct net *net, *tmp;
	LIST_HEAD(net_kill_list);
	LIST_HEAD(net_exit_list);

	spin_lock_irq(&cleanup_list_lock);
	list_replace_init(&cleanup_list, &net_kill_list);
	spin_unlock_irq(&cleanup_list_lock);

	mutex_lock(&net_mutex);
	rtnl_lock();
	list_for_each_entry(net, &net_kill_list, cleanup_list) {
		list_del_rcu(&net->list);
		list_add_tail(&net->exit_list, &net_exit_list);
		unhash_nsid(net, nullptr);
	}
	rtnl_unlock();

	/* Nobody walking the namespace list may still be inside one of
	 * the namespaces that go now. */
	synchronize_rcu();

	list_for_each_entry_reverse(ops, &pernet_list, list)
		ops_exit_list(ops, &net_exit_list);
	list_for_each_entry_reverse(ops, &pernet_list, list)
		ops_free_list(ops, &net_exit_list);

	mutex_unlock(&net_mutex);

	/* Every deferred free the exit hooks queued has run after this. */
	rcu_barrier();

	list_for_each_entry_safe(net, tmp, &net_exit_list, exit_list) {
		list_del_init(&net->exit_list);
		dec_net_namespaces(net->ucounts);
		put_user_ns(net->user_ns);
		net_drop_ns(net);
	}
}

static DECLARE_WORK(net_cleanup_work, cleanup_net);

void __put_net(struct net *net)
{
	unsigned long flags;

	spin_lock_irqsave(&cleanup_list_lock, flags);
	list_add(&net->cleanup_list, &cleanup_list);
	spin_unlock_irqrestore(&cleanup_list_lock, flags);

	queue_work(netns_wq, &net_cleanup_work);
}

/* Peer ids. */

static int net_eq_idr(int id, void *net, void *peer)
{
	if (net_eq((struct net *)net, (struct net *)peer))
		return id ? id : -1;	/* the walk stops on non-zero */
	return 0;
}

/* The id under which net knows peer, or -1: the first entry in id order.
 * Caller holds nsid_lock. */
static int __peernet2id(struct net *net, struct net *peer)
{
	int id = idr_for_each(&net->netns_ids, net_eq_idr, peer);

	if (id > 0)
		return id;
	if (id == -1)
		return 0;
	return -1;
}

/* As __peernet2id, allocating the lowest free id when there is none and
 * alloc is set; *alloc tells whether one was made. */
static int __peernet2id_alloc(struct net *net, struct net *peer, bool *alloc)
{
	int id = __peernet2id(net, peer);
	bool alloc_it = *alloc;

	*alloc = false;
	if (id >= 0)
		return id;
	if (alloc_it) {
		id = idr_alloc(&net->netns_ids, peer, 0, 0, GFP_ATOMIC);
		if (id >= 0) {
			*alloc = true;
			return id;
		}
	}
	return -1;
}

int peernet2id_alloc(struct net *net, struct net *peer)
{
	unsigned long flags;
	bool alloc;
	int id;

	if (net->count.read() == 0)
		return -1;
	spin_lock_irqsave(&net->nsid_lock, flags);
	alloc = peer->count.read() != 0;
	id = __peernet2id_alloc(net, peer, &alloc);
	spin_unlock_irqrestore(&net->nsid_lock, flags);
	/* A new id would be announced with RTM_NEWNSID here; no routing
	 * netlink socket exists yet to hear it. */
	return id;
}

int peernet2id(struct net *net, struct net *peer)
{
	unsigned long flags;
	int id;

	spin_lock_irqsave(&net->nsid_lock, flags);
	id = __peernet2id(net, peer);
	spin_unlock_irqrestore(&net->nsid_lock, flags);
	return id;
}

bool peernet_has_id(struct net *net, struct net *peer)
{
	return peernet2id(net, peer) >= 0;
}

struct net *get_net_ns_by_id(struct net *net, int id)
{
	unsigned long flags;
	struct net *peer;

	if (id < 0)
		return nullptr;
	rcu_read_lock();
	spin_lock_irqsave(&net->nsid_lock, flags);
	peer = (struct net *)idr_find(&net->netns_ids, id);
	if (peer)
		peer = maybe_get_net(peer);
	spin_unlock_irqrestore(&net->nsid_lock, flags);
	rcu_read_unlock();
	return peer;
}

/* Removes net from the id map of every namespace still listed, then
 * destroys net's own map.  Caller holds net_mutex and RTNL. */
static void unhash_nsid(struct net *net, struct net *last)
{
	struct net *tmp;

	list_for_each_entry(tmp, &net_namespace_list, list) {
		int id;

		spin_lock_irq(&tmp->nsid_lock);
		id = __peernet2id(tmp, net);
		if (id >= 0)
			idr_remove(&tmp->netns_ids, id);
		spin_unlock_irq(&tmp->nsid_lock);
		/* RTM_DELNSID for id would go to tmp here: no routing netlink
		 * socket exists yet. */
	}
	spin_lock_irq(&net->nsid_lock);
	idr_destroy(&net->netns_ids);
	spin_unlock_irq(&net->nsid_lock);
}

struct net *get_net_ns_by_pid(int pid)
{
	struct task_struct *tsk;
	struct net *net = (struct net *)ERR_PTR(-ESRCH);

	rcu_read_lock();
	tsk = find_task_by_vpid(pid);
	if (tsk) {
		task_lock(tsk);
		if (tsk->nsproxy)
			net = get_net(tsk->nsproxy->net_ns);
		task_unlock(tsk);
	}
	rcu_read_unlock();
	return net;
}

struct net *get_net_ns_by_fd(int fd)
{
	struct file *file;
	struct ns_common *ns;
	struct net *net;

	file = proc_ns_fget(fd);
	if (IS_ERR(file))
		return (struct net *)file;
	ns = get_proc_ns(file_inode(file));
	if (ns->ops == &netns_operations)
		net = get_net(container_of(ns, struct net, ns));
	else
		net = (struct net *)ERR_PTR(-EINVAL);
	fput(file);
	return net;
}

/* Registration. */

static int __register_pernet_operations(struct list_head *list, struct pernet_operations *ops)
{
	struct net *net;
	int error;
	LIST_HEAD(net_exit_list);

	list_add_tail(&ops->list, list);
	if (ops->init || ops_has_block(ops)) {
		list_for_each_entry(net, &net_namespace_list, list) {
			error = ops_init(ops, net);
			if (error)
				goto out_undo;
			list_add_tail(&net->exit_list, &net_exit_list);
		}
	}
	return 0;

out_undo:
	list_del(&ops->list);
	ops_exit_list(ops, &net_exit_list);
	ops_free_list(ops, &net_exit_list);
	rcu_barrier();
	return error;
}

static void __unregister_pernet_operations(struct pernet_operations *ops)
{
	struct net *net;
	LIST_HEAD(net_exit_list);

	list_del(&ops->list);
	list_for_each_entry(net, &net_namespace_list, list)
		list_add_tail(&net->exit_list, &net_exit_list);
	ops_exit_list(ops, &net_exit_list);
	ops_free_list(ops, &net_exit_list);
	rcu_barrier();
}

static int register_pernet_operations(struct list_head *list, struct pernet_operations *ops)
{
	int error;

	if (ops->id) {
again:
		error = ida_get_new_above(&net_generic_ids, 1, (int *)ops->id);
		if (error < 0) {
			if (error == -EAGAIN) {
				ida_pre_get(&net_generic_ids, GFP_KERNEL);
				goto again;
			}
			return error;
		}
		max_gen_ptrs = max(max_gen_ptrs, *ops->id);
	}
	error = __register_pernet_operations(list, ops);
	if (error && ops->id)
		ida_remove(&net_generic_ids, *ops->id);
	return error;
}

static void unregister_pernet_operations(struct pernet_operations *ops)
{
	__unregister_pernet_operations(ops);
	if (ops->id)
		ida_remove(&net_generic_ids, *ops->id);
}

int register_pernet_subsys(struct pernet_operations *ops)
{
	int error;

	mutex_lock(&net_mutex);
	error = register_pernet_operations(first_device, ops);
	mutex_unlock(&net_mutex);
	return error;
}

void unregister_pernet_subsys(struct pernet_operations *ops)
{
	mutex_lock(&net_mutex);
	unregister_pernet_operations(ops);
	mutex_unlock(&net_mutex);
}

int register_pernet_device(struct pernet_operations *ops)
{
	int error;

	mutex_lock(&net_mutex);
	error = register_pernet_operations(&pernet_list, ops);
	if (!error && first_device == &pernet_list)
		first_device = &ops->list;
	mutex_unlock(&net_mutex);
	return error;
}

void unregister_pernet_device(struct pernet_operations *ops)
{
	mutex_lock(&net_mutex);
	if (&ops->list == first_device)
		first_device = first_device->next;
	unregister_pernet_operations(ops);
	mutex_unlock(&net_mutex);
}

/* Namespace files. */

static struct ns_common *netns_get(struct task_struct *task)
{
	struct net *net = nullptr;

	task_lock(task);
	if (task->nsproxy)
		net = get_net(task->nsproxy->net_ns);
	task_unlock(task);
	return net ? &net->ns : nullptr;
}

static struct net *to_net_ns(struct ns_common *ns)
{
	return container_of(ns, struct net, ns);
}

static void netns_put(struct ns_common *ns)
{
	put_net(to_net_ns(ns));
}

static int netns_install(struct nsproxy *nsproxy, struct ns_common *ns)
{
	struct net *net = to_net_ns(ns);

	if (!ns_capable(net->user_ns, CAP_SYS_ADMIN) || !ns_capable(current_user_ns(), CAP_SYS_ADMIN))
		return -EPERM;
	put_net(nsproxy->net_ns);
	nsproxy->net_ns = get_net(net);
	return 0;
}

static struct user_namespace *netns_owner(struct ns_common *ns)
{
	return to_net_ns(ns)->user_ns;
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

static int net_ns_net_init(struct net *net)
{
	net->ns.ops = &netns_operations;
	net->ns.stashed.set(0);
	return proc_alloc_inum(&net->ns.inum);
}

static void net_ns_net_exit(struct net *net)
{
	proc_free_inum(net->ns.inum);
}

static struct pernet_operations net_ns_ops = {
	.init = net_ns_net_init,
	.exit = net_ns_net_exit,
};

static int __init net_ns_init(void)
{
	struct net_generic *ng;

	net_cachep = kmem_cache_create("net_namespace", sizeof(struct net), SMP_CACHE_BYTES,
				       SLAB_PANIC_ON_FAIL, nullptr);

	netns_wq = alloc_ordered_workqueue("netns", WQ_MEM_RECLAIM);
	if (!netns_wq)
		panic("Could not create netns workq");

	ng = net_alloc_generic();
	if (!ng)
		panic("Could not allocate generic netns");
	rcu_assign_pointer(init_net.gen, ng);

	mutex_lock(&net_mutex);
	if (setup_net(&init_net, &init_user_ns))
		panic("Could not setup the initial network namespace");
	init_net_initialized = true;
	rtnl_lock();
	list_add_tail_rcu(&init_net.list, &net_namespace_list);
	rtnl_unlock();
	mutex_unlock(&net_mutex);

	register_pernet_subsys(&net_ns_ops);
	/* The namespace-id requests of routing netlink come with its
	 * sockets. */
	return 0;
}
pure_initcall(net_ns_init);

KOVRA_END_DECLS
