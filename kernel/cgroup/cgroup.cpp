/* Control groups: the object model (hierarchies, groups, csses and the
 * interned css_sets that tasks point to), task migration with the
 * controllers' veto, the fork and exit hooks, controller enabling and the
 * css life cycle, the "cgroup" and "cgroup2" file systems with their
 * interface files, start-up, boot options and the /proc files. */
#include <kovra/cgroup.h>
#include <kovra/cgroup-defs.h>
#include <kovra/kernfs.h>
#include <kovra/seq_file.h>
#include <kovra/sched.h>
#include <kovra/sched_signal.h>
#include <kovra/sched_task.h>
#include <kovra/task_lock.h>
#include <kovra/slab.h>
#include <kovra/vmalloc.h>
#include <kovra/mm_util.h>
#include <kovra/string.h>
#include <kovra/kstrtox.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/bug.h>
#include <kovra/printk.h>
#include <kovra/init.h>
#include <kovra/export.h>
#include <kovra/rculist.h>
#include <kovra/rcupdate.h>
#include <kovra/spinlock.h>
#include <kovra/percpu-rwsem.h>
#include <kovra/rcu_sync.h>
#include <kovra/hash.h>
#include <kovra/pid.h>
#include <kovra/pid_namespace.h>
#include <kovra/nsproxy.h>
#include <kovra/cred.h>
#include <kovra/capability.h>
#include <kovra/user_namespace.h>
#include <kovra/fs.h>
#include <kovra/file.h>
#include <kovra/mount.h>
#include <kovra/sysfs.h>
#include <kovra/proc_fs.h>
#include <kovra/umh.h>
#include <kovra/namei.h>
#include <kovra/sprintf.h>
#include <kovra/fdtable.h>
#include <kovra/delay.h>
#include <kovra/jiffies.h>
#include <kovra/delayacct.h>
#include <uapi/kovra/sched.h>
#include <uapi/kovra/cgroupstats.h>
#include "cgroup-internal.h"

KOVRA_BEGIN_DECLS

/* ------------------------------------------------------------ globals */

DEFINE_MUTEX(cgroup_mutex);
DEFINE_SPINLOCK(css_set_lock);
static DEFINE_SPINLOCK(cgroup_idr_lock);
static DEFINE_SPINLOCK(cgroup_file_kn_lock);
static DEFINE_SPINLOCK(release_agent_path_lock);
struct percpu_rw_semaphore cgroup_threadgroup_rwsem;

struct cgroup_subsys *cgroup_subsys[CGROUP_SUBSYS_COUNT] = {
	&cpuset_cgrp_subsys, &cpu_cgrp_subsys,	      &cpuacct_cgrp_subsys, &io_cgrp_subsys,
	&memory_cgrp_subsys, &devices_cgrp_subsys,    &freezer_cgrp_subsys, &net_cls_cgrp_subsys,
	&perf_event_cgrp_subsys, &net_prio_cgrp_subsys, &pids_cgrp_subsys,
};

const char *cgroup_subsys_name[CGROUP_SUBSYS_COUNT] = {
	"cpuset", "cpu", "cpuacct", "io", "memory", "devices", "freezer", "net_cls", "perf_event",
	"net_prio", "pids",
};

static const char *const cgroup_legacy_names[CGROUP_SUBSYS_COUNT] = {
	"cpuset", "cpu", "cpuacct", "blkio", "memory", "devices", "freezer", "net_cls", "perf_event",
	"net_prio", "pids",
};

#define CGROUP_SUBSYS_KEYS(x)                                                       \
	DEFINE_STATIC_KEY_TRUE(x##_cgrp_subsys_enabled_key);                          \
	EXPORT_SYMBOL_GPL(x##_cgrp_subsys_enabled_key);                               \
	DEFINE_STATIC_KEY_TRUE(x##_cgrp_subsys_on_dfl_key);                           \
	EXPORT_SYMBOL_GPL(x##_cgrp_subsys_on_dfl_key);
CGROUP_SUBSYS_KEYS(cpuset)
CGROUP_SUBSYS_KEYS(cpu)
CGROUP_SUBSYS_KEYS(cpuacct)
CGROUP_SUBSYS_KEYS(io)
CGROUP_SUBSYS_KEYS(memory)
CGROUP_SUBSYS_KEYS(devices)
CGROUP_SUBSYS_KEYS(freezer)
CGROUP_SUBSYS_KEYS(net_cls)
CGROUP_SUBSYS_KEYS(perf_event)
CGROUP_SUBSYS_KEYS(net_prio)
CGROUP_SUBSYS_KEYS(pids)

struct static_key_true *const cgroup_subsys_enabled_key[CGROUP_SUBSYS_COUNT] = {
	&cpuset_cgrp_subsys_enabled_key,  &cpu_cgrp_subsys_enabled_key,
	&cpuacct_cgrp_subsys_enabled_key, &io_cgrp_subsys_enabled_key,
	&memory_cgrp_subsys_enabled_key,  &devices_cgrp_subsys_enabled_key,
	&freezer_cgrp_subsys_enabled_key, &net_cls_cgrp_subsys_enabled_key,
	&perf_event_cgrp_subsys_enabled_key, &net_prio_cgrp_subsys_enabled_key,
	&pids_cgrp_subsys_enabled_key,
};

struct static_key_true *const cgroup_subsys_on_dfl_key[CGROUP_SUBSYS_COUNT] = {
	&cpuset_cgrp_subsys_on_dfl_key,	 &cpu_cgrp_subsys_on_dfl_key,
	&cpuacct_cgrp_subsys_on_dfl_key, &io_cgrp_subsys_on_dfl_key,
	&memory_cgrp_subsys_on_dfl_key,	 &devices_cgrp_subsys_on_dfl_key,
	&freezer_cgrp_subsys_on_dfl_key, &net_cls_cgrp_subsys_on_dfl_key,
	&perf_event_cgrp_subsys_on_dfl_key, &net_prio_cgrp_subsys_on_dfl_key,
	&pids_cgrp_subsys_on_dfl_key,
};

struct cgroup_root cgrp_dfl_root;
EXPORT_SYMBOL_GPL(cgrp_dfl_root);

struct css_set init_css_set;

LIST_HEAD(cgroup_roots);
int cgroup_root_count;
static struct idr cgroup_hierarchy_idr;
static struct hlist_head css_set_table[1 << CSS_SET_HASH_BITS];
int css_set_count = 1;
static u64 css_serial_nr_next = 1;
bool use_task_css_set_links;
bool cgrp_dfl_visible;
u16 cgrp_dfl_implicit_ss_mask;
u16 cgrp_dfl_inhibit_ss_mask;
u16 cgroup_disable_mask;
u16 cgroup_no_v1_mask;
static u16 have_fork_callback, have_exit_callback, have_free_callback, have_canfork_callback;
static struct workqueue_struct *cgroup_destroy_wq;
static struct workqueue_struct *cgroup_pidlist_destroy_wq;


#define for_each_subsys(ss, ssid)                                                   \
	for ((ssid) = 0; (ssid) < CGROUP_SUBSYS_COUNT && (((ss) = cgroup_subsys[ssid]) || true); \
	     (ssid)++)
#define for_each_subsys_which(ss, ssid, mask)                                       \
	for_each_subsys(ss, ssid) if ((mask) & (1U << (ssid)))
#define for_each_root(root) list_for_each_entry(root, &cgroup_roots, root_list)
#define hash_for_each_cset(cset, i)                                                 \
	for ((i) = 0; (i) < (1 << CSS_SET_HASH_BITS); (i)++)                         \
		hlist_for_each_entry((cset), &css_set_table[i], hlist)

bool cgroup_ssid_enabled(int ssid)
{
	return static_key_enabled(cgroup_subsys_enabled_key[ssid]);
}

bool cgroup_on_dfl(const struct cgroup *cgrp)
{
	return cgrp->root == &cgrp_dfl_root;
}

bool cgroup_is_dead(const struct cgroup *cgrp)
{
	return !(cgrp->self.flags & CSS_ONLINE);
}

struct cgroup *cgroup_parent(struct cgroup *cgrp)
{
	struct cgroup_subsys_state *parent_css = cgrp->self.parent;

	return parent_css ? container_of(parent_css, struct cgroup, self) : nullptr;
}

bool cgroup_is_descendant(struct cgroup *cgrp, struct cgroup *ancestor)
{
	if (cgrp->root != ancestor->root || cgrp->level < ancestor->level)
		return false;
	return cgrp->ancestor_ids[ancestor->level] == ancestor->id;
}

static struct cgroup_subsys_state *cgroup_css(struct cgroup *cgrp, struct cgroup_subsys *ss)
{
	if (ss)
		return rcu_dereference_raw(cgrp->subsys[ss->id]);
	return &cgrp->self;
}

static struct cgroup *kn_cgroup(struct kernfs_node *kn)
{
	if (kernfs_type(kn) == KERNFS_DIR)
		return (struct cgroup *)kn->priv;
	return (struct cgroup *)kn->parent->priv;
}

/* ------------------------------------------------------------ references */

void css_get(struct cgroup_subsys_state *css)
{
	if (!(css->flags & CSS_NO_REF))
		percpu_ref_get(&css->refcnt);
}
EXPORT_SYMBOL_GPL(css_get);

void css_put(struct cgroup_subsys_state *css)
{
	if (!(css->flags & CSS_NO_REF))
		percpu_ref_put(&css->refcnt);
}
EXPORT_SYMBOL_GPL(css_put);

bool css_tryget_online(struct cgroup_subsys_state *css)
{
	if (css->flags & CSS_NO_REF)
		return true;
	return percpu_ref_tryget_live(&css->refcnt);
}
EXPORT_SYMBOL_GPL(css_tryget_online);

bool css_tryget(struct cgroup_subsys_state *css)
{
	if (css->flags & CSS_NO_REF)
		return true;
	return percpu_ref_tryget(&css->refcnt);
}

void cgroup_get(struct cgroup *cgrp)
{
	WARN_ON_ONCE(cgroup_is_dead(cgrp));
	css_get(&cgrp->self);
}

void cgroup_put(struct cgroup *cgrp)
{
	css_put(&cgrp->self);
}

bool cgroup_tryget(struct cgroup *cgrp)
{
	return css_tryget(&cgrp->self);
}

struct cgroup_subsys_state *cgroup_get_e_css(struct cgroup *cgrp, struct cgroup_subsys *ss)
{
	struct cgroup_subsys_state *css;

	rcu_read_lock();
	do {
		css = cgroup_css(cgrp, ss);
		if (css && css_tryget_online(css))
			goto out;
		cgrp = cgroup_parent(cgrp);
	} while (cgrp);
	css = init_css_set.subsys[ss->id];
	css_get(css);
out:
	rcu_read_unlock();
	return css;
}

struct cgroup_subsys_state *css_from_id(int id, struct cgroup_subsys *ss)
{
	return (struct cgroup_subsys_state *)idr_find(&ss->css_idr, id);
}

static int cgroup_idr_alloc(struct idr *idr, void *ptr, int start, int end, gfp_t gfp)
{
	int ret;

	idr_preload(gfp);
	spin_lock_bh(&cgroup_idr_lock);
	ret = idr_alloc(idr, ptr, start, end, gfp & ~__GFP_DIRECT_RECLAIM);
	spin_unlock_bh(&cgroup_idr_lock);
	idr_preload_end();
	return ret;
}

static void cgroup_idr_replace(struct idr *idr, void *ptr, int id)
{
	spin_lock_bh(&cgroup_idr_lock);
	idr_replace(idr, ptr, id);
	spin_unlock_bh(&cgroup_idr_lock);
}

static void cgroup_idr_remove(struct idr *idr, int id)
{
	spin_lock_bh(&cgroup_idr_lock);
	idr_remove(idr, id);
	spin_unlock_bh(&cgroup_idr_lock);
}

struct css_set *task_css_set(struct task_struct *task)
{
	return rcu_dereference_raw(task->cgroups);
}

struct cgroup_subsys_state *task_css(struct task_struct *task, int subsys_id)
{
	return task_css_set(task)->subsys[subsys_id];
}

struct cgroup_subsys_state *of_css(struct kernfs_open_file *of)
{
	struct cgroup *cgrp = (struct cgroup *)of->kn->parent->priv;
	struct cftype *cft = of_cft(of);

	if (cft->ss)
		return rcu_dereference_raw(cgrp->subsys[cft->ss->id]);
	return &cgrp->self;
}
EXPORT_SYMBOL_GPL(of_css);

struct cftype *of_cft(struct kernfs_open_file *of)
{
	return (struct cftype *)of->kn->priv;
}

struct cgroup_subsys_state *seq_css(struct seq_file *seq)
{
	return of_css((struct kernfs_open_file *)seq->private_);
}

struct cftype *seq_cft(struct seq_file *seq)
{
	return of_cft((struct kernfs_open_file *)seq->private_);
}

/* ------------------------------------------------------------ css_sets */

struct cgrp_cset_link {
	struct cgroup *cgrp;
	struct css_set *cset;
	struct list_head cset_link;	/* on cgrp->cset_links */
	struct list_head cgrp_link;	/* on cset->cgrp_links */
};

void get_css_set(struct css_set *cset)
{
	cset->refcount.inc();
}

static bool css_set_populated(struct css_set *cset)
{
	return !list_empty(&cset->tasks) || !list_empty(&cset->mg_tasks);
}

static void css_free_cset_rcu(struct rcu_head *head)
{
	kfree(container_of(head, struct css_set, callback_head));
}

void put_css_set_locked(struct css_set *cset)
{
	struct cgrp_cset_link *link, *tmp_link;
	struct cgroup_subsys *ss;
	int ssid;

	if (!cset->refcount.dec_and_test())
		return;
	for_each_subsys(ss, ssid) {
		list_del(&cset->e_cset_node[ssid]);
		css_put(cset->subsys[ssid]);
	}
	hlist_del(&cset->hlist);
	css_set_count--;
	list_for_each_entry_safe(link, tmp_link, &cset->cgrp_links, cgrp_link) {
		list_del(&link->cset_link);
		list_del(&link->cgrp_link);
		if (cgroup_parent(link->cgrp))
			cgroup_put(link->cgrp);
		kfree(link);
	}
	call_rcu(&cset->callback_head, css_free_cset_rcu);
}

void put_css_set(struct css_set *cset)
{
	unsigned long flags;

	if (cset->refcount.add_unless(-1, 1))
		return;
	spin_lock_irqsave(&css_set_lock, flags);
	put_css_set_locked(cset);
	spin_unlock_irqrestore(&css_set_lock, flags);
}

static unsigned long css_set_hash(struct cgroup_subsys_state *css[])
{
	u64 key = 0;
	int i;

	for (i = 0; i < CGROUP_SUBSYS_COUNT; i++)
		key += (u64)(unsigned long)css[i];
	key ^= key >> 16;
	return (unsigned long)hash_64(key, CSS_SET_HASH_BITS);
}

static void hash_css_set(struct css_set *cset)
{
	hlist_add_head(&cset->hlist, &css_set_table[css_set_hash(cset->subsys)]);
}

static void cgroup_update_populated(struct cgroup *cgrp, bool populated);

static void css_set_update_populated(struct css_set *cset, bool populated)
{
	struct cgrp_cset_link *link;

	list_for_each_entry(link, &cset->cgrp_links, cgrp_link)
		cgroup_update_populated(link->cgrp, populated);
}

static struct cgroup_subsys_state *cgroup_e_css(struct cgroup *cgrp, struct cgroup_subsys *ss)
{
	if (!(cgrp->root->subsys_mask & (1U << ss->id)))
		return nullptr;
	while (cgroup_parent(cgrp) &&
	       !(cgroup_parent(cgrp)->subtree_ss_mask & (1U << ss->id)))
		cgrp = cgroup_parent(cgrp);
	return cgroup_css(cgrp, ss);
}

static bool compare_css_sets(struct css_set *cset, struct css_set *old_cset,
			     struct cgroup *new_cgrp, struct cgroup_subsys_state *tmpl[])
{
	struct list_head *l1, *l2;

	if (memcmp(tmpl, cset->subsys, sizeof(cset->subsys)))
		return false;
	l1 = &cset->cgrp_links;
	l2 = &old_cset->cgrp_links;
	while (1) {
		struct cgrp_cset_link *link1, *link2;
		struct cgroup *cgrp1, *cgrp2;

		l1 = l1->next;
		l2 = l2->next;
		if (l1 == &cset->cgrp_links) {
			BUG_ON(l2 != &old_cset->cgrp_links);
			break;
		}
		BUG_ON(l2 == &old_cset->cgrp_links);
		link1 = list_entry(l1, struct cgrp_cset_link, cgrp_link);
		link2 = list_entry(l2, struct cgrp_cset_link, cgrp_link);
		cgrp1 = link1->cgrp;
		cgrp2 = link2->cgrp;
		BUG_ON(cgrp1->root != cgrp2->root);
		if (cgrp1->root == new_cgrp->root) {
			if (cgrp1 != new_cgrp)
				return false;
		} else if (cgrp1 != cgrp2) {
			return false;
		}
	}
	return true;
}

static void free_cgrp_cset_links(struct list_head *links_to_free)
{
	struct cgrp_cset_link *link, *tmp_link;

	list_for_each_entry_safe(link, tmp_link, links_to_free, cset_link) {
		list_del(&link->cset_link);
		kfree(link);
	}
}

static int allocate_cgrp_cset_links(int count, struct list_head *tmp_links)
{
	struct cgrp_cset_link *link;
	int i;

	INIT_LIST_HEAD(tmp_links);
	for (i = 0; i < count; i++) {
		link = (struct cgrp_cset_link *)kzalloc(sizeof(*link), GFP_KERNEL);
		if (!link) {
			free_cgrp_cset_links(tmp_links);
			return -ENOMEM;
		}
		list_add(&link->cset_link, tmp_links);
	}
	return 0;
}

static void link_css_set(struct list_head *tmp_links, struct css_set *cset, struct cgroup *cgrp)
{
	struct cgrp_cset_link *link;

	BUG_ON(list_empty(tmp_links));
	if (cgroup_on_dfl(cgrp))
		cset->dfl_cgrp = cgrp;
	link = list_first_entry(tmp_links, struct cgrp_cset_link, cset_link);
	link->cset = cset;
	link->cgrp = cgrp;
	list_move_tail(&link->cset_link, &cgrp->cset_links);
	list_add_tail(&link->cgrp_link, &cset->cgrp_links);
	if (cgroup_parent(cgrp))
		cgroup_get(cgrp);
}

static struct css_set *find_existing_css_set(struct css_set *old_cset, struct cgroup *cgrp,
					     struct cgroup_subsys_state *tmpl[])
{
	struct cgroup_root *root = cgrp->root;
	struct cgroup_subsys *ss;
	struct css_set *cset;
	int i;

	for_each_subsys(ss, i) {
		if (root->subsys_mask & (1U << i))
			tmpl[i] = cgroup_e_css(cgrp, ss);
		else
			tmpl[i] = old_cset->subsys[i];
	}
	hlist_for_each_entry(cset, &css_set_table[css_set_hash(tmpl)], hlist) {
		if (compare_css_sets(cset, old_cset, cgrp, tmpl))
			return cset;
	}
	return nullptr;
}

static void init_css_set_lists(struct css_set *cset)
{
	int i;

	cset->refcount.set(1);
	INIT_LIST_HEAD(&cset->tasks);
	INIT_LIST_HEAD(&cset->mg_tasks);
	INIT_LIST_HEAD(&cset->task_iters);
	INIT_HLIST_NODE(&cset->hlist);
	INIT_LIST_HEAD(&cset->cgrp_links);
	INIT_LIST_HEAD(&cset->mg_preload_node);
	INIT_LIST_HEAD(&cset->mg_node);
	for (i = 0; i < CGROUP_SUBSYS_COUNT; i++)
		INIT_LIST_HEAD(&cset->e_cset_node[i]);
}

struct css_set *find_css_set(struct css_set *old_cset, struct cgroup *cgrp)
{
	struct cgroup_subsys_state *tmpl[CGROUP_SUBSYS_COUNT] = {};
	struct list_head tmp_links;
	struct cgrp_cset_link *link;
	struct cgroup_subsys *ss;
	struct css_set *cset;
	int ssid;

	spin_lock_irq(&css_set_lock);
	cset = find_existing_css_set(old_cset, cgrp, tmpl);
	if (cset)
		get_css_set(cset);
	spin_unlock_irq(&css_set_lock);
	if (cset)
		return cset;

	cset = (struct css_set *)kzalloc(sizeof(*cset), GFP_KERNEL);
	if (!cset)
		return nullptr;
	if (allocate_cgrp_cset_links(cgroup_root_count, &tmp_links) < 0) {
		kfree(cset);
		return nullptr;
	}
	init_css_set_lists(cset);
	memcpy(cset->subsys, tmpl, sizeof(cset->subsys));

	spin_lock_irq(&css_set_lock);
	list_for_each_entry(link, &old_cset->cgrp_links, cgrp_link) {
		struct cgroup *c = link->cgrp;

		if (c->root == cgrp->root)
			c = cgrp;
		link_css_set(&tmp_links, cset, c);
	}
	BUG_ON(!list_empty(&tmp_links));
	css_set_count++;
	hash_css_set(cset);
	for_each_subsys(ss, ssid) {
		struct cgroup_subsys_state *css = cset->subsys[ssid];

		list_add_tail(&cset->e_cset_node[ssid], &css->cgroup->e_csets[ssid]);
		css_get(css);
	}
	spin_unlock_irq(&css_set_lock);
	return cset;
}

struct cgroup *cset_cgroup_from_root(struct css_set *cset, struct cgroup_root *root)
{
	struct cgroup *res = nullptr;

	if (cset == &init_css_set) {
		res = &root->cgrp;
	} else {
		struct cgrp_cset_link *link;

		list_for_each_entry(link, &cset->cgrp_links, cgrp_link) {
			if (link->cgrp->root == root) {
				res = link->cgrp;
				break;
			}
		}
	}
	BUG_ON(!res);
	return res;
}

static struct cgroup *task_cgroup_from_root(struct task_struct *task, struct cgroup_root *root)
{
	return cset_cgroup_from_root(task_css_set(task), root);
}

/* ------------------------------------------------------------ populated */

static void cgroup_file_notify_locked(struct cgroup_file *cfile);
static void check_for_release(struct cgroup *cgrp);

static void cgroup_update_populated(struct cgroup *cgrp, bool populated)
{
	do {
		bool was_populated = cgrp->populated_cnt;

		if (populated)
			cgrp->populated_cnt++;
		else
			cgrp->populated_cnt--;
		if (was_populated == !!cgrp->populated_cnt)
			break;
		check_for_release(cgrp);
		cgroup_file_notify(&cgrp->events_file);
		cgrp = cgroup_parent(cgrp);
	} while (cgrp);
}

/* ------------------------------------------------------------ walkers */

struct cgroup_subsys_state *css_next_child(struct cgroup_subsys_state *pos,
					   struct cgroup_subsys_state *parent)
{
	struct cgroup_subsys_state *next;

	if (!pos) {
		next = list_entry_rcu(parent->children.next, struct cgroup_subsys_state, sibling);
	} else if (likely(!(pos->flags & CSS_RELEASED))) {
		next = list_entry_rcu(pos->sibling.next, struct cgroup_subsys_state, sibling);
	} else {
		list_for_each_entry_rcu(next, &parent->children, sibling)
			if (next->serial_nr > pos->serial_nr)
				break;
	}
	if (&next->sibling != &parent->children)
		return next;
	return nullptr;
}

struct cgroup_subsys_state *css_next_descendant_pre(struct cgroup_subsys_state *pos,
						    struct cgroup_subsys_state *root)
{
	struct cgroup_subsys_state *next;

	if (!pos)
		return root;
	next = css_next_child(nullptr, pos);
	if (next)
		return next;
	while (pos != root) {
		next = css_next_child(pos, pos->parent);
		if (next)
			return next;
		pos = pos->parent;
	}
	return nullptr;
}

struct cgroup_subsys_state *css_rightmost_descendant(struct cgroup_subsys_state *pos)
{
	struct cgroup_subsys_state *last, *tmp;

	do {
		last = pos;
		pos = nullptr;
		css_for_each_child(tmp, last)
			pos = tmp;
	} while (pos);
	return last;
}

static struct cgroup_subsys_state *css_leftmost_descendant(struct cgroup_subsys_state *pos)
{
	struct cgroup_subsys_state *last;

	do {
		last = pos;
		pos = css_next_child(nullptr, pos);
	} while (pos);
	return last;
}

struct cgroup_subsys_state *css_next_descendant_post(struct cgroup_subsys_state *pos,
						     struct cgroup_subsys_state *root)
{
	struct cgroup_subsys_state *next;

	if (!pos)
		return css_leftmost_descendant(root);
	if (pos == root)
		return nullptr;
	next = css_next_child(pos, pos->parent);
	if (next)
		return css_leftmost_descendant(next);
	return pos->parent;
}

bool css_has_online_children(struct cgroup_subsys_state *css)
{
	struct cgroup_subsys_state *child;
	bool ret = false;

	rcu_read_lock();
	css_for_each_child(child, css) {
		if (child->flags & CSS_ONLINE) {
			ret = true;
			break;
		}
	}
	rcu_read_unlock();
	return ret;
}

/* ------------------------------------------------------------ task iteration */

static void css_task_iter_advance_css_set(struct css_task_iter *it)
{
	struct list_head *l = it->cset_pos;
	struct cgrp_cset_link *link;
	struct css_set *cset;

	do {
		l = l->next;
		if (l == it->cset_head) {
			it->cset_pos = nullptr;
			it->task_pos = nullptr;
			return;
		}
		if (it->ss) {
			cset = (struct css_set *)((char *)(l - it->ss->id) -
						 offsetof(struct css_set, e_cset_node));
		} else {
			link = list_entry(l, struct cgrp_cset_link, cset_link);
			cset = link->cset;
		}
	} while (!css_set_populated(cset));

	it->cset_pos = l;
	if (!list_empty(&cset->tasks))
		it->task_pos = cset->tasks.next;
	else
		it->task_pos = cset->mg_tasks.next;
	it->tasks_head = &cset->tasks;
	it->mg_tasks_head = &cset->mg_tasks;

	if (it->cur_cset) {
		list_del(&it->iters_node);
		put_css_set_locked(it->cur_cset);
	}
	get_css_set(cset);
	it->cur_cset = cset;
	list_add(&it->iters_node, &cset->task_iters);
}

static void css_task_iter_advance(struct css_task_iter *it)
{
	struct list_head *l = it->task_pos;

	WARN_ON_ONCE(!l);
	l = l->next;
	if (l == it->tasks_head)
		l = it->mg_tasks_head->next;
	if (l == it->mg_tasks_head)
		css_task_iter_advance_css_set(it);
	else
		it->task_pos = l;
}

void css_task_iter_start(struct cgroup_subsys_state *css, struct css_task_iter *it)
{
	WARN_ON_ONCE(!use_task_css_set_links);
	memset(it, 0, sizeof(*it));
	spin_lock_irq(&css_set_lock);
	it->ss = css->ss;
	if (it->ss)
		it->cset_pos = &css->cgroup->e_csets[css->ss->id];
	else
		it->cset_pos = &css->cgroup->cset_links;
	it->cset_head = it->cset_pos;
	css_task_iter_advance_css_set(it);
	spin_unlock_irq(&css_set_lock);
}

struct task_struct *css_task_iter_next(struct css_task_iter *it)
{
	if (it->cur_task) {
		put_task_struct(it->cur_task);
		it->cur_task = nullptr;
	}
	spin_lock_irq(&css_set_lock);
	if (it->task_pos) {
		it->cur_task = list_entry(it->task_pos, struct task_struct, cg_list);
		get_task_struct(it->cur_task);
		css_task_iter_advance(it);
	}
	spin_unlock_irq(&css_set_lock);
	return it->cur_task;
}

void css_task_iter_end(struct css_task_iter *it)
{
	if (it->cur_cset) {
		spin_lock_irq(&css_set_lock);
		list_del(&it->iters_node);
		put_css_set_locked(it->cur_cset);
		spin_unlock_irq(&css_set_lock);
	}
	if (it->cur_task)
		put_task_struct(it->cur_task);
}

/* ------------------------------------------------------------ migration */

static void css_set_move_task(struct task_struct *task, struct css_set *from_cset,
			      struct css_set *to_cset, bool use_mg_tasks)
{
	if (to_cset && !css_set_populated(to_cset))
		css_set_update_populated(to_cset, true);
	if (from_cset) {
		struct css_task_iter *it, *pos;

		WARN_ON_ONCE(list_empty(&task->cg_list));
		list_for_each_entry_safe(it, pos, &from_cset->task_iters, iters_node)
			if (it->task_pos == &task->cg_list)
				css_task_iter_advance(it);
		list_del_init(&task->cg_list);
		if (!css_set_populated(from_cset))
			css_set_update_populated(from_cset, false);
	} else {
		WARN_ON_ONCE(!list_empty(&task->cg_list));
	}
	if (to_cset) {
		WARN_ON_ONCE(task->flags & PF_EXITING);
		rcu_assign_pointer(task->cgroups, to_cset);
		list_add_tail(&task->cg_list, use_mg_tasks ? &to_cset->mg_tasks : &to_cset->tasks);
	}
}

static void cgroup_taskset_init(struct cgroup_taskset *tset)
{
	INIT_LIST_HEAD(&tset->src_csets);
	INIT_LIST_HEAD(&tset->dst_csets);
	tset->csets = &tset->src_csets;
	tset->ssid = 0;
	tset->cur_cset = nullptr;
	tset->cur_task = nullptr;
}

static void cgroup_taskset_add(struct task_struct *task, struct cgroup_taskset *tset)
{
	struct css_task_iter *it, *pos;
	struct css_set *cset;

	if (task->flags & PF_EXITING)
		return;
	if (list_empty(&task->cg_list))
		return;
	cset = task_css_set(task);
	if (!cset->mg_src_cgrp)
		return;
	/* A walk standing on the task would follow it onto mg_tasks and on
	 * from its end, skipping the tasks behind it: it moves on first, and
	 * meets the task again at the tail of mg_tasks. */
	list_for_each_entry_safe(it, pos, &cset->task_iters, iters_node)
		if (it->task_pos == &task->cg_list)
			css_task_iter_advance(it);
	list_move_tail(&task->cg_list, &cset->mg_tasks);
	if (list_empty(&cset->mg_node))
		list_add_tail(&cset->mg_node, &tset->src_csets);
	if (list_empty(&cset->mg_dst_cset->mg_node))
		list_move_tail(&cset->mg_dst_cset->mg_node, &tset->dst_csets);
}

struct task_struct *cgroup_taskset_first(struct cgroup_taskset *tset,
					 struct cgroup_subsys_state **dst_cssp)
{
	tset->cur_cset = list_first_entry(tset->csets, struct css_set, mg_node);
	tset->cur_task = nullptr;
	return cgroup_taskset_next(tset, dst_cssp);
}

struct task_struct *cgroup_taskset_next(struct cgroup_taskset *tset,
					struct cgroup_subsys_state **dst_cssp)
{
	struct css_set *cset = tset->cur_cset;
	struct task_struct *task = tset->cur_task;

	while (&cset->mg_node != tset->csets) {
		if (!task)
			task = list_first_entry(&cset->mg_tasks, struct task_struct, cg_list);
		else
			task = list_next_entry(task, cg_list);
		if (&task->cg_list != &cset->mg_tasks) {
			tset->cur_cset = cset;
			tset->cur_task = task;
			if (cset->mg_dst_cset)
				*dst_cssp = cset->mg_dst_cset->subsys[tset->ssid];
			else
				*dst_cssp = cset->subsys[tset->ssid];
			return task;
		}
		cset = list_next_entry(cset, mg_node);
		task = nullptr;
	}
	return nullptr;
}

int cgroup_taskset_migrate(struct cgroup_taskset *tset, struct cgroup_root *root)
{
	struct cgroup_subsys *ss;
	struct task_struct *task, *tmp_task;
	struct css_set *cset, *tmp_cset;
	int ssid, failed_ssid = 0, ret = 0;

	if (list_empty(&tset->src_csets))
		return 0;

	for_each_subsys_which(ss, ssid, root->subsys_mask) {
		if (ss->can_attach) {
			tset->ssid = ssid;
			ret = ss->can_attach(tset);
			if (ret) {
				failed_ssid = ssid;
				goto out_cancel_attach;
			}
		}
	}

	spin_lock_irq(&css_set_lock);
	list_for_each_entry(cset, &tset->src_csets, mg_node) {
		list_for_each_entry_safe(task, tmp_task, &cset->mg_tasks, cg_list) {
			struct css_set *from_cset = task_css_set(task);
			struct css_set *to_cset = cset->mg_dst_cset;

			get_css_set(to_cset);
			css_set_move_task(task, from_cset, to_cset, true);
			put_css_set_locked(from_cset);
		}
	}
	spin_unlock_irq(&css_set_lock);

	tset->csets = &tset->dst_csets;
	for_each_subsys_which(ss, ssid, root->subsys_mask) {
		if (ss->attach) {
			tset->ssid = ssid;
			ss->attach(tset);
		}
	}
	goto out_release_tset;

out_cancel_attach:
	for_each_subsys_which(ss, ssid, root->subsys_mask) {
		if (ssid == failed_ssid)
			break;
		if (ss->cancel_attach) {
			tset->ssid = ssid;
			ss->cancel_attach(tset);
		}
	}
out_release_tset:
	spin_lock_irq(&css_set_lock);
	list_splice_init(&tset->dst_csets, &tset->src_csets);
	list_for_each_entry_safe(cset, tmp_cset, &tset->src_csets, mg_node) {
		list_splice_tail_init(&cset->mg_tasks, &cset->tasks);
		list_del_init(&cset->mg_node);
	}
	spin_unlock_irq(&css_set_lock);
	return ret;
}

static bool cgroup_may_migrate_to(struct cgroup *dst_cgrp)
{
	return !cgroup_on_dfl(dst_cgrp) || !cgroup_parent(dst_cgrp) ||
	       !dst_cgrp->subtree_control;
}

void cgroup_migrate_finish(struct list_head *preloaded_csets)
{
	struct css_set *cset, *tmp_cset;

	spin_lock_irq(&css_set_lock);
	list_for_each_entry_safe(cset, tmp_cset, preloaded_csets, mg_preload_node) {
		cset->mg_src_cgrp = nullptr;
		cset->mg_dst_cgrp = nullptr;
		cset->mg_dst_cset = nullptr;
		list_del_init(&cset->mg_preload_node);
		put_css_set_locked(cset);
	}
	spin_unlock_irq(&css_set_lock);
}

void cgroup_migrate_add_src(struct css_set *src_cset, struct cgroup *dst_cgrp,
			    struct list_head *preloaded_csets)
{
	struct cgroup *src_cgrp;

	if (src_cset->dead)
		return;
	src_cgrp = cset_cgroup_from_root(src_cset, dst_cgrp->root);
	if (!list_empty(&src_cset->mg_preload_node))
		return;
	WARN_ON(src_cset->mg_src_cgrp);
	WARN_ON(src_cset->mg_dst_cgrp);
	WARN_ON(!list_empty(&src_cset->mg_tasks));
	WARN_ON(!list_empty(&src_cset->mg_node));
	src_cset->mg_src_cgrp = src_cgrp;
	src_cset->mg_dst_cgrp = dst_cgrp;
	get_css_set(src_cset);
	list_add(&src_cset->mg_preload_node, preloaded_csets);
}

int cgroup_migrate_prepare_dst(struct list_head *preloaded_csets)
{
	LIST_HEAD(csets);
	struct css_set *src_cset, *tmp_cset;

	list_for_each_entry_safe(src_cset, tmp_cset, preloaded_csets, mg_preload_node) {
		struct css_set *dst_cset;

		dst_cset = find_css_set(src_cset, src_cset->mg_dst_cgrp);
		if (!dst_cset) {
			list_splice_tail(&csets, preloaded_csets);
			cgroup_migrate_finish(preloaded_csets);
			return -ENOMEM;
		}
		WARN_ON_ONCE(src_cset->mg_dst_cset || dst_cset->mg_dst_cset);
		if (src_cset == dst_cset) {
			src_cset->mg_src_cgrp = nullptr;
			src_cset->mg_dst_cgrp = nullptr;
			list_del_init(&src_cset->mg_preload_node);
			put_css_set(src_cset);
			put_css_set(dst_cset);
			continue;
		}
		src_cset->mg_dst_cset = dst_cset;
		if (list_empty(&dst_cset->mg_preload_node))
			list_add(&dst_cset->mg_preload_node, &csets);
		else
			put_css_set(dst_cset);
	}
	list_splice_tail(&csets, preloaded_csets);
	return 0;
}

int cgroup_migrate(struct task_struct *leader, bool threadgroup, struct cgroup_root *root)
{
	struct cgroup_taskset tset;
	struct task_struct *task;

	cgroup_taskset_init(&tset);
	spin_lock_irq(&css_set_lock);
	rcu_read_lock();
	task = leader;
	do {
		cgroup_taskset_add(task, &tset);
		if (!threadgroup)
			break;
	} while_each_thread(leader, task);
	rcu_read_unlock();
	spin_unlock_irq(&css_set_lock);
	return cgroup_taskset_migrate(&tset, root);
}

int cgroup_attach_task(struct cgroup *dst_cgrp, struct task_struct *leader, bool threadgroup)
{
	LIST_HEAD(preloaded_csets);
	struct task_struct *task;
	int ret;

	if (!cgroup_may_migrate_to(dst_cgrp))
		return -EBUSY;
	spin_lock_irq(&css_set_lock);
	rcu_read_lock();
	task = leader;
	do {
		cgroup_migrate_add_src(task_css_set(task), dst_cgrp, &preloaded_csets);
		if (!threadgroup)
			break;
	} while_each_thread(leader, task);
	rcu_read_unlock();
	spin_unlock_irq(&css_set_lock);

	ret = cgroup_migrate_prepare_dst(&preloaded_csets);
	if (!ret)
		ret = cgroup_migrate(leader, threadgroup, dst_cgrp->root);
	cgroup_migrate_finish(&preloaded_csets);
	return ret;
}

int cgroup_attach_task_all(struct task_struct *from, struct task_struct *tsk)
{
	struct cgroup_root *root;
	int retval = 0;

	mutex_lock(&cgroup_mutex);
	percpu_down_write(&cgroup_threadgroup_rwsem);
	for_each_root(root) {
		struct cgroup *from_cgrp;

		if (root == &cgrp_dfl_root)
			continue;
		spin_lock_irq(&css_set_lock);
		from_cgrp = task_cgroup_from_root(from, root);
		spin_unlock_irq(&css_set_lock);
		retval = cgroup_attach_task(from_cgrp, tsk, false);
		if (retval)
			break;
	}
	percpu_up_write(&cgroup_threadgroup_rwsem);
	mutex_unlock(&cgroup_mutex);
	return retval;
}
EXPORT_SYMBOL_GPL(cgroup_attach_task_all);

int cgroup_transfer_tasks(struct cgroup *to, struct cgroup *from)
{
	LIST_HEAD(preloaded_csets);
	struct cgrp_cset_link *link;
	struct css_task_iter it;
	struct task_struct *task;
	int ret;

	if (!cgroup_may_migrate_to(to))
		return -EBUSY;
	mutex_lock(&cgroup_mutex);
	percpu_down_write(&cgroup_threadgroup_rwsem);
	spin_lock_irq(&css_set_lock);
	list_for_each_entry(link, &from->cset_links, cset_link)
		cgroup_migrate_add_src(link->cset, to, &preloaded_csets);
	spin_unlock_irq(&css_set_lock);

	ret = cgroup_migrate_prepare_dst(&preloaded_csets);
	if (ret)
		goto out_err;
	do {
		css_task_iter_start(&from->self, &it);
		task = css_task_iter_next(&it);
		if (task)
			get_task_struct(task);
		css_task_iter_end(&it);
		if (task) {
			ret = cgroup_migrate(task, false, to->root);
			put_task_struct(task);
		}
	} while (task && !ret);
out_err:
	cgroup_migrate_finish(&preloaded_csets);
	percpu_up_write(&cgroup_threadgroup_rwsem);
	mutex_unlock(&cgroup_mutex);
	return ret;
}

/* ------------------------------------------------------------ fork and exit */

void cgroup_threadgroup_change_begin(struct task_struct *tsk)
{
	percpu_down_read(&cgroup_threadgroup_rwsem);
}

void cgroup_threadgroup_change_end(struct task_struct *tsk)
{
	percpu_up_read(&cgroup_threadgroup_rwsem);
}

void cgroup_fork(struct task_struct *child)
{
	RCU_INIT_POINTER(child->cgroups, &init_css_set);
	INIT_LIST_HEAD(&child->cg_list);
}

int cgroup_can_fork(struct task_struct *child)
{
	struct cgroup_subsys *ss;
	int i, j, ret;

	for_each_subsys_which(ss, i, have_canfork_callback) {
		ret = ss->can_fork(child);
		if (ret)
			goto out_revert;
	}
	return 0;
out_revert:
	for_each_subsys(ss, j) {
		if (j >= i)
			break;
		if (ss->cancel_fork)
			ss->cancel_fork(child);
	}
	return ret;
}

void cgroup_cancel_fork(struct task_struct *child)
{
	struct cgroup_subsys *ss;
	int i;

	for_each_subsys(ss, i)
		if (ss->cancel_fork)
			ss->cancel_fork(child);
}

void cgroup_post_fork(struct task_struct *child)
{
	struct cgroup_subsys *ss;
	int i;

	if (use_task_css_set_links) {
		struct css_set *cset;

		spin_lock_irq(&css_set_lock);
		cset = task_css_set(current);
		if (list_empty(&child->cg_list)) {
			get_css_set(cset);
			css_set_move_task(child, nullptr, cset, false);
		}
		spin_unlock_irq(&css_set_lock);
	}
	for_each_subsys_which(ss, i, have_fork_callback)
		ss->fork(child);
}

void cgroup_exit(struct task_struct *tsk)
{
	struct cgroup_subsys *ss;
	struct css_set *cset;
	int i;

	cset = task_css_set(tsk);
	if (!list_empty(&tsk->cg_list)) {
		spin_lock_irq(&css_set_lock);
		css_set_move_task(tsk, cset, nullptr, false);
		spin_unlock_irq(&css_set_lock);
	} else {
		get_css_set(cset);
	}
	for_each_subsys_which(ss, i, have_exit_callback)
		ss->exit(tsk);
}

void cgroup_free(struct task_struct *task)
{
	struct css_set *cset = task_css_set(task);
	struct cgroup_subsys *ss;
	int ssid;

	for_each_subsys_which(ss, ssid, have_free_callback)
		ss->free(task);
	put_css_set(cset);
}

/* The first mount puts every task on its css_set's list. */
static void cgroup_enable_task_cg_lists(void)
{
	struct task_struct *p, *g;

	spin_lock_irq(&css_set_lock);
	if (use_task_css_set_links)
		goto out_unlock;
	use_task_css_set_links = true;
	read_lock(&tasklist_lock);
	for_each_process(g) for_each_thread(g, p) {
		WARN_ON_ONCE(!list_empty(&p->cg_list) || task_css_set(p) != &init_css_set);
		spin_lock(&p->sighand->siglock);
		if (!(p->flags & PF_EXITING)) {
			struct css_set *cset = task_css_set(p);

			if (!css_set_populated(cset))
				css_set_update_populated(cset, true);
			list_add_tail(&p->cg_list, &cset->tasks);
			get_css_set(cset);
		}
		spin_unlock(&p->sighand->siglock);
	}
	read_unlock(&tasklist_lock);
out_unlock:
	spin_unlock_irq(&css_set_lock);
}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

/* ------------------------------------------------------------ masks */

static u16 cgroup_control(struct cgroup *cgrp)
{
	struct cgroup *parent = cgroup_parent(cgrp);
	u16 root_ss_mask = (u16)cgrp->root->subsys_mask;

	if (parent)
		return parent->subtree_control;
	if (cgroup_on_dfl(cgrp))
		root_ss_mask &= ~(cgrp_dfl_inhibit_ss_mask | cgrp_dfl_implicit_ss_mask);
	return root_ss_mask;
}

static u16 cgroup_ss_mask(struct cgroup *cgrp)
{
	struct cgroup *parent = cgroup_parent(cgrp);

	if (parent)
		return parent->subtree_ss_mask;
	return (u16)cgrp->root->subsys_mask;
}

static bool css_visible(struct cgroup_subsys_state *css)
{
	struct cgroup_subsys *ss = css->ss;
	struct cgroup *cgrp = css->cgroup;

	if (cgroup_control(cgrp) & (1 << ss->id))
		return true;
	if (!(cgroup_ss_mask(cgrp) & (1 << ss->id)))
		return false;
	return cgroup_on_dfl(cgrp) && ss->implicit_on_dfl;
}

static u16 cgroup_calc_subtree_ss_mask(u16 subtree_control, u16 this_ss_mask)
{
	u16 cur_ss_mask = subtree_control;
	struct cgroup_subsys *ss;
	int ssid;

	cur_ss_mask |= cgrp_dfl_implicit_ss_mask;
	while (true) {
		u16 new_ss_mask = cur_ss_mask;

		for_each_subsys_which(ss, ssid, cur_ss_mask)
			new_ss_mask |= (u16)ss->depends_on;
		new_ss_mask &= this_ss_mask;
		if (new_ss_mask == cur_ss_mask)
			break;
		cur_ss_mask = new_ss_mask;
	}
	return cur_ss_mask;
}

void cgroup_print_ss_mask(struct seq_file *seq, u16 ss_mask)
{
	struct cgroup_subsys *ss;
	bool printed = false;
	int ssid;

	for_each_subsys_which(ss, ssid, ss_mask) {
		if (printed)
			seq_putc(seq, ' ');
		seq_printf(seq, "%s", ss->name);
		printed = true;
	}
	if (printed)
		seq_putc(seq, '\n');
}

/* ------------------------------------------------------------ files */

static void cgroup_file_notify_locked(struct cgroup_file *cfile)
{
	if (cfile->kn)
		kernfs_notify(cfile->kn);
}

void cgroup_file_notify(struct cgroup_file *cfile)
{
	unsigned long flags;

	spin_lock_irqsave(&cgroup_file_kn_lock, flags);
	cgroup_file_notify_locked(cfile);
	spin_unlock_irqrestore(&cgroup_file_kn_lock, flags);
}

static char *cgroup_file_name(struct cgroup *cgrp, const struct cftype *cft, char *buf)
{
	struct cgroup_subsys *ss = cft->ss;

	if (ss && !(cft->flags & CFTYPE_NO_PREFIX) && !(cgrp->root->flags & CGRP_ROOT_NOPREFIX))
		snprintf(buf, CGROUP_FILE_NAME_MAX, "%s.%s",
			 cgroup_on_dfl(cgrp) ? ss->name : ss->legacy_name, cft->name);
	else
		strlcpy(buf, cft->name, CGROUP_FILE_NAME_MAX);
	return buf;
}

static umode_t cgroup_file_mode(const struct cftype *cft)
{
	umode_t mode = 0;

	if (cft->read_u64 || cft->read_s64 || cft->seq_show)
		mode |= 0444;
	if (cft->write_u64 || cft->write_s64 || cft->write) {
		if (cft->flags & CFTYPE_WORLD_WRITABLE)
			mode |= 0222;
		else
			mode |= 0200;
	}
	return mode;
}

static int cgroup_kn_set_ugid(struct kernfs_node *kn)
{
	struct iattr iattr = {};

	iattr.ia_valid = IA_UID | IA_GID;
	iattr.ia_uid = current_fsuid();
	iattr.ia_gid = current_fsgid();
	if (uid_eq(iattr.ia_uid, GLOBAL_ROOT_UID) && gid_eq(iattr.ia_gid, GLOBAL_ROOT_GID))
		return 0;
	return kernfs_setattr(kn, &iattr);
}

static int cgroup_add_file(struct cgroup_subsys_state *css, struct cgroup *cgrp,
			   struct cftype *cft)
{
	char name[CGROUP_FILE_NAME_MAX];
	struct kernfs_node *kn;
	int ret;

	kn = __kernfs_create_file(cgrp->kn, cgroup_file_name(cgrp, cft, name),
				  cgroup_file_mode(cft), 0, cft->kf_ops, cft, nullptr, nullptr);
	if (IS_ERR(kn))
		return (int)PTR_ERR(kn);
	ret = cgroup_kn_set_ugid(kn);
	if (ret) {
		kernfs_remove(kn);
		return ret;
	}
	if (cft->file_offset) {
		struct cgroup_file *cfile = (struct cgroup_file *)((char *)css + cft->file_offset);

		spin_lock_irq(&cgroup_file_kn_lock);
		cfile->kn = kn;
		spin_unlock_irq(&cgroup_file_kn_lock);
	}
	return 0;
}

static void cgroup_rm_file(struct cgroup *cgrp, const struct cftype *cft)
{
	char name[CGROUP_FILE_NAME_MAX];

	if (cft->file_offset) {
		struct cgroup_subsys_state *css = cgroup_css(cgrp, cft->ss);
		struct cgroup_file *cfile = (struct cgroup_file *)((char *)css + cft->file_offset);

		spin_lock_irq(&cgroup_file_kn_lock);
		cfile->kn = nullptr;
		spin_unlock_irq(&cgroup_file_kn_lock);
	}
	kernfs_remove_by_name_ns(cgrp->kn, cgroup_file_name(cgrp, cft, name), nullptr);
}

static int cgroup_addrm_files(struct cgroup_subsys_state *css, struct cgroup *cgrp,
			      struct cftype cfts[], bool is_add)
{
	struct cftype *cft, *cft_end = nullptr;
	int ret = 0;

restart:
	for (cft = cfts; cft != cft_end && cft->name[0] != '\0'; cft++) {
		if ((cft->flags & __CFTYPE_ONLY_ON_DFL) && !cgroup_on_dfl(cgrp))
			continue;
		if ((cft->flags & __CFTYPE_NOT_ON_DFL) && cgroup_on_dfl(cgrp))
			continue;
		if ((cft->flags & CFTYPE_NOT_ON_ROOT) && !cgroup_parent(cgrp))
			continue;
		if ((cft->flags & CFTYPE_ONLY_ON_ROOT) && cgroup_parent(cgrp))
			continue;
		if (is_add) {
			ret = cgroup_add_file(css, cgrp, cft);
			if (ret) {
				pr_warn("cgroup: %s: failed to add %s, err=%d\n", "cgroup_addrm_files",
					cft->name, ret);
				cft_end = cft;
				is_add = false;
				goto restart;
			}
		} else {
			cgroup_rm_file(cgrp, cft);
		}
	}
	return ret;
}

static int css_populate_dir(struct cgroup_subsys_state *css)
{
	struct cgroup *cgrp = css->cgroup;
	struct cftype *cfts, *failed_cfts;
	int ret;

	if ((css->flags & CSS_VISIBLE) || !cgrp->kn)
		return 0;
	if (!css->ss) {
		if (cgroup_on_dfl(cgrp))
			cfts = cgroup_dfl_base_files;
		else
			cfts = cgroup_legacy_base_files;
		return cgroup_addrm_files(&cgrp->self, cgrp, cfts, true);
	}
	list_for_each_entry(cfts, &css->ss->cfts, node) {
		ret = cgroup_addrm_files(css, cgrp, cfts, true);
		if (ret < 0) {
			failed_cfts = cfts;
			goto err;
		}
	}
	css->flags |= CSS_VISIBLE;
	return 0;
err:
	list_for_each_entry(cfts, &css->ss->cfts, node) {
		if (cfts == failed_cfts)
			break;
		cgroup_addrm_files(css, cgrp, cfts, false);
	}
	return ret;
}

static void css_clear_dir(struct cgroup_subsys_state *css)
{
	struct cgroup *cgrp = css->cgroup;
	struct cftype *cfts;

	if (!(css->flags & CSS_VISIBLE))
		return;
	css->flags &= ~CSS_VISIBLE;
	list_for_each_entry(cfts, &css->ss->cfts, node)
		cgroup_addrm_files(css, cgrp, cfts, false);
}

static int cgroup_apply_cftypes(struct cftype *cfts, bool is_add)
{
	struct cgroup_subsys *ss = cfts[0].ss;
	struct cgroup *root = &ss->root->cgrp;
	struct cgroup_subsys_state *css;
	int ret = 0;

	css_for_each_descendant_pre(css, cgroup_css(root, ss)) {
		struct cgroup *cgrp = css->cgroup;

		if (!(css->flags & CSS_VISIBLE))
			continue;
		ret = cgroup_addrm_files(css, cgrp, cfts, is_add);
		if (ret)
			break;
	}
	if (is_add && !ret)
		kernfs_activate(root->kn);
	return ret;
}

static ssize_t cgroup_file_write(struct kernfs_open_file *of, char *buf, size_t nbytes,
				 loff_t off);
static int cgroup_seqfile_show(struct seq_file *m, void *arg);
static void *cgroup_seqfile_start(struct seq_file *seq, loff_t *ppos);
static void *cgroup_seqfile_next(struct seq_file *seq, void *v, loff_t *ppos);
static void cgroup_seqfile_stop(struct seq_file *seq, void *v);

static struct kernfs_ops cgroup_kf_single_ops = {
	.seq_show = cgroup_seqfile_show,
	.atomic_write_len = PAGE_SIZE,
	.write = cgroup_file_write,
};

static struct kernfs_ops cgroup_kf_ops = {
	.seq_show = cgroup_seqfile_show,
	.seq_start = cgroup_seqfile_start,
	.seq_next = cgroup_seqfile_next,
	.seq_stop = cgroup_seqfile_stop,
	.atomic_write_len = PAGE_SIZE,
	.write = cgroup_file_write,
};

static void cgroup_exit_cftypes(struct cftype *cfts)
{
	struct cftype *cft;

	for (cft = cfts; cft->name[0] != '\0'; cft++) {
		if (cft->kf_ops && cft->kf_ops != &cgroup_kf_ops && cft->kf_ops != &cgroup_kf_single_ops)
			kfree(cft->kf_ops);
		cft->kf_ops = nullptr;
		cft->ss = nullptr;
		cft->flags &= ~(__CFTYPE_ONLY_ON_DFL | __CFTYPE_NOT_ON_DFL);
	}
}

static int cgroup_init_cftypes(struct cgroup_subsys *ss, struct cftype *cfts)
{
	struct cftype *cft;

	for (cft = cfts; cft->name[0] != '\0'; cft++) {
		struct kernfs_ops *kf_ops;

		WARN_ON(cft->ss || cft->kf_ops);
		kf_ops = cft->seq_start ? &cgroup_kf_ops : &cgroup_kf_single_ops;
		if (cft->max_write_len && cft->max_write_len != PAGE_SIZE) {
			struct kernfs_ops *dup = (struct kernfs_ops *)kmalloc(sizeof(*dup), GFP_KERNEL);

			if (!dup) {
				cgroup_exit_cftypes(cfts);
				return -ENOMEM;
			}
			*dup = *kf_ops;
			dup->atomic_write_len = cft->max_write_len;
			kf_ops = dup;
		}
		cft->kf_ops = kf_ops;
		cft->ss = ss;
	}
	return 0;
}

static int cgroup_rm_cftypes_locked(struct cftype *cfts)
{
	if (!cfts || !cfts[0].ss)
		return -ENOENT;
	list_del(&cfts->node);
	cgroup_apply_cftypes(cfts, false);
	cgroup_exit_cftypes(cfts);
	return 0;
}

int cgroup_rm_cftypes(struct cftype *cfts)
{
	int ret;

	mutex_lock(&cgroup_mutex);
	ret = cgroup_rm_cftypes_locked(cfts);
	mutex_unlock(&cgroup_mutex);
	return ret;
}

int cgroup_add_cftypes(struct cgroup_subsys *ss, struct cftype *cfts)
{
	int ret;

	if (!cgroup_ssid_enabled(ss->id))
		return 0;
	if (!cfts || cfts[0].name[0] == '\0')
		return 0;
	ret = cgroup_init_cftypes(ss, cfts);
	if (ret)
		return ret;
	mutex_lock(&cgroup_mutex);
	list_add_tail(&cfts->node, &ss->cfts);
	ret = cgroup_apply_cftypes(cfts, true);
	if (ret)
		cgroup_rm_cftypes_locked(cfts);
	mutex_unlock(&cgroup_mutex);
	return ret;
}

int cgroup_add_dfl_cftypes(struct cgroup_subsys *ss, struct cftype *cfts)
{
	struct cftype *cft;

	for (cft = cfts; cft && cft->name[0] != '\0'; cft++)
		cft->flags |= __CFTYPE_ONLY_ON_DFL;
	return cgroup_add_cftypes(ss, cfts);
}

int cgroup_add_legacy_cftypes(struct cgroup_subsys *ss, struct cftype *cfts)
{
	struct cftype *cft;

	for (cft = cfts; cft && cft->name[0] != '\0'; cft++)
		cft->flags |= __CFTYPE_NOT_ON_DFL;
	return cgroup_add_cftypes(ss, cfts);
}

static int cgroup_seqfile_show(struct seq_file *m, void *arg)
{
	struct cftype *cft = seq_cft(m);
	struct cgroup_subsys_state *css = seq_css(m);

	if (cft->seq_show)
		return cft->seq_show(m, arg);
	if (cft->read_u64)
		seq_printf(m, "%llu\n", (unsigned long long)cft->read_u64(css, cft));
	else if (cft->read_s64)
		seq_printf(m, "%lld\n", (long long)cft->read_s64(css, cft));
	else
		return -EINVAL;
	return 0;
}

static void *cgroup_seqfile_start(struct seq_file *seq, loff_t *ppos)
{
	return seq_cft(seq)->seq_start(seq, ppos);
}

static void *cgroup_seqfile_next(struct seq_file *seq, void *v, loff_t *ppos)
{
	return seq_cft(seq)->seq_next(seq, v, ppos);
}

static void cgroup_seqfile_stop(struct seq_file *seq, void *v)
{
	if (seq_cft(seq)->seq_stop)
		seq_cft(seq)->seq_stop(seq, v);
}

static ssize_t cgroup_file_write(struct kernfs_open_file *of, char *buf, size_t nbytes,
				 loff_t off)
{
	struct cftype *cft = of_cft(of);
	struct cgroup_subsys_state *css;
	int ret;

	if (cft->write)
		return cft->write(of, buf, nbytes, off);
	rcu_read_lock();
	css = of_css(of);
	rcu_read_unlock();
	if (cft->write_u64) {
		unsigned long long v;

		ret = kstrtoull(buf[0] == '+' ? buf + 1 : buf, 0, &v);
		if (!ret)
			ret = cft->write_u64(css, cft, v);
	} else if (cft->write_s64) {
		long long v;

		ret = kstrtoll(buf, 0, &v);
		if (!ret)
			ret = cft->write_s64(css, cft, v);
	} else {
		ret = -EINVAL;
	}
	return ret ?: (ssize_t)nbytes;
}

/* ------------------------------------------------------------ locking a group */

static void cgroup_lock_and_drain_offline(struct cgroup *cgrp);

struct cgroup *cgroup_kn_lock_live(struct kernfs_node *kn, bool drain_offline)
	__no_thread_safety_analysis
{
	struct cgroup *cgrp = kn_cgroup(kn);

	if (!cgroup_tryget(cgrp))
		return nullptr;
	kernfs_break_active_protection(kn);
	if (drain_offline)
		cgroup_lock_and_drain_offline(cgrp);
	else
		mutex_lock(&cgroup_mutex);
	if (!cgroup_is_dead(cgrp))
		return cgrp;
	mutex_unlock(&cgroup_mutex);
	kernfs_unbreak_active_protection(kn);
	cgroup_put(cgrp);
	return nullptr;
}

void cgroup_kn_unlock(struct kernfs_node *kn)
	__no_thread_safety_analysis
{
	struct cgroup *cgrp = kn_cgroup(kn);

	mutex_unlock(&cgroup_mutex);
	kernfs_unbreak_active_protection(kn);
	cgroup_put(cgrp);
}

/* ------------------------------------------------------------ css life cycle */

static void css_free_work_fn(struct work_struct *work)
{
	struct cgroup_subsys_state *css = container_of(work, struct cgroup_subsys_state, destroy_work);
	struct cgroup_subsys *ss = css->ss;
	struct cgroup *cgrp = css->cgroup;

	percpu_ref_exit(&css->refcnt);
	if (ss) {
		struct cgroup_subsys_state *parent = css->parent;
		int id = css->id;

		ss->css_free(css);
		if (id >= 0)
			cgroup_idr_remove(&ss->css_idr, id);
		cgroup_put(cgrp);
		if (parent)
			css_put(parent);
	} else {
		cgrp->root->nr_cgrps.dec();
		cgroup1_pidlist_destroy_all(cgrp);
		cancel_work_sync(&cgrp->release_agent_work);
		if (cgroup_parent(cgrp)) {
			cgroup_put(cgroup_parent(cgrp));
			kernfs_put(cgrp->kn);
			kfree(cgrp);
		} else {
			cgroup_destroy_root(cgrp->root);
		}
	}
}

static void css_free_rcu_fn(struct rcu_head *rcu_head)
{
	struct cgroup_subsys_state *css = container_of(rcu_head, struct cgroup_subsys_state,
						       callback_head);

	INIT_WORK(&css->destroy_work, css_free_work_fn);
	queue_work(cgroup_destroy_wq, &css->destroy_work);
}

static void css_release_work_fn(struct work_struct *work)
{
	struct cgroup_subsys_state *css = container_of(work, struct cgroup_subsys_state, destroy_work);
	struct cgroup_subsys *ss = css->ss;
	struct cgroup *cgrp = css->cgroup;

	mutex_lock(&cgroup_mutex);
	css->flags |= CSS_RELEASED;
	list_del_rcu(&css->sibling);
	if (ss) {
		if (css->id >= 0)
			cgroup_idr_replace(&ss->css_idr, nullptr, css->id);
		if (ss->css_released)
			ss->css_released(css);
	} else {
		cgroup_idr_remove(&cgrp->root->cgroup_idr, cgrp->id);
		cgrp->id = -1;
		if (cgrp->kn)
			RCU_INIT_POINTER(*(void __rcu __force **)&cgrp->kn->priv, nullptr);
	}
	mutex_unlock(&cgroup_mutex);
	call_rcu(&css->callback_head, css_free_rcu_fn);
}

static void css_release(struct percpu_ref *ref)
{
	struct cgroup_subsys_state *css = container_of(ref, struct cgroup_subsys_state, refcnt);

	INIT_WORK(&css->destroy_work, css_release_work_fn);
	queue_work(cgroup_destroy_wq, &css->destroy_work);
}

static void init_and_link_css(struct cgroup_subsys_state *css, struct cgroup_subsys *ss,
			      struct cgroup *cgrp)
{
	cgroup_get(cgrp);
	memset(css, 0, sizeof(*css));
	css->cgroup = cgrp;
	css->ss = ss;
	css->id = -1;
	INIT_LIST_HEAD(&css->sibling);
	INIT_LIST_HEAD(&css->children);
	css->serial_nr = css_serial_nr_next++;
	css->online_cnt.set(0);
	if (cgroup_parent(cgrp)) {
		css->parent = cgroup_css(cgroup_parent(cgrp), ss);
		css_get(css->parent);
	}
	BUG_ON(cgroup_css(cgrp, ss));
}

static int online_css(struct cgroup_subsys_state *css)
{
	struct cgroup_subsys *ss = css->ss;
	int ret = 0;

	if (ss->css_online)
		ret = ss->css_online(css);
	if (!ret) {
		css->flags |= CSS_ONLINE;
		rcu_assign_pointer(css->cgroup->subsys[ss->id], css);
		css->online_cnt.inc();
		if (css->parent)
			css->parent->online_cnt.inc();
	}
	return ret;
}

static void offline_css(struct cgroup_subsys_state *css)
{
	struct cgroup_subsys *ss = css->ss;

	if (!(css->flags & CSS_ONLINE))
		return;
	if (ss->css_reset)
		ss->css_reset(css);
	if (ss->css_offline)
		ss->css_offline(css);
	css->flags &= ~CSS_ONLINE;
	RCU_INIT_POINTER(css->cgroup->subsys[ss->id], nullptr);
	wake_up_all(&css->cgroup->offline_waitq);
}

static struct cgroup_subsys_state *css_create(struct cgroup *cgrp, struct cgroup_subsys *ss)
{
	struct cgroup *parent = cgroup_parent(cgrp);
	struct cgroup_subsys_state *parent_css = cgroup_css(parent, ss);
	struct cgroup_subsys_state *css;
	int err;

	css = ss->css_alloc(parent_css);
	if (!css)
		css = (struct cgroup_subsys_state *)ERR_PTR(-ENOMEM);
	if (IS_ERR(css))
		return css;
	init_and_link_css(css, ss, cgrp);
	err = percpu_ref_init(&css->refcnt, css_release, 0, GFP_KERNEL);
	if (err)
		goto err_free_css;
	err = cgroup_idr_alloc(&ss->css_idr, nullptr, 2, 0, GFP_KERNEL);
	if (err < 0)
		goto err_free_css;
	css->id = err;
	list_add_tail_rcu(&css->sibling, &parent_css->children);
	cgroup_idr_replace(&ss->css_idr, css, css->id);
	err = online_css(css);
	if (err)
		goto err_list_del;
	if (ss->broken_hierarchy && !ss->warned_broken_hierarchy && cgroup_parent(parent)) {
		pr_warn("cgroup: %s (%d) created nested cgroup for controller \"%s\" which has incomplete hierarchy support. Nested cgroups may change behavior in the future.\n",
			current->comm, current->pid, ss->name);
		if (!strcmp(ss->name, "memory"))
			pr_warn("cgroup: \"memory\" requires setting use_hierarchy to 1 on the root\n");
		ss->warned_broken_hierarchy = true;
	}
	return css;

err_list_del:
	list_del_rcu(&css->sibling);
err_free_css:
	call_rcu(&css->callback_head, css_free_rcu_fn);
	return (struct cgroup_subsys_state *)ERR_PTR(err);
}

static void css_killed_work_fn(struct work_struct *work)
{
	struct cgroup_subsys_state *css = container_of(work, struct cgroup_subsys_state, destroy_work);

	mutex_lock(&cgroup_mutex);
	do {
		offline_css(css);
		css_put(css);
		css = css->parent;
	} while (css && css->online_cnt.dec_and_test());
	mutex_unlock(&cgroup_mutex);
}

static void css_killed_ref_fn(struct percpu_ref *ref)
{
	struct cgroup_subsys_state *css = container_of(ref, struct cgroup_subsys_state, refcnt);

	if (css->online_cnt.dec_and_test()) {
		INIT_WORK(&css->destroy_work, css_killed_work_fn);
		queue_work(cgroup_destroy_wq, &css->destroy_work);
	}
}

static bool css_is_dying(struct cgroup_subsys_state *css)
{
	return !(css->flags & CSS_NO_REF) && percpu_ref_is_dying(&css->refcnt);
}

static void kill_css(struct cgroup_subsys_state *css)
{
	if (css_is_dying(css))
		return;
	css_clear_dir(css);
	css_get(css);
	percpu_ref_kill_and_confirm(&css->refcnt, css_killed_ref_fn);
}


/* ------------------------------------------------------------ control */

#define cgroup_for_each_live_descendant_pre(dsct, d_css, cgrp)                     \
	css_for_each_descendant_pre((d_css), &(cgrp)->self)                          \
		if (({ (dsct) = (d_css)->cgroup; cgroup_is_dead(dsct); })) {}        \
		else
#define cgroup_for_each_live_descendant_post(dsct, d_css, cgrp)                    \
	css_for_each_descendant_post((d_css), &(cgrp)->self)                         \
		if (({ (dsct) = (d_css)->cgroup; cgroup_is_dead(dsct); })) {}        \
		else

static void cgroup_lock_and_drain_offline(struct cgroup *cgrp)
	__no_thread_safety_analysis
{
	struct cgroup *dsct;
	struct cgroup_subsys_state *d_css;
	struct cgroup_subsys *ss;
	int ssid;

restart:
	mutex_lock(&cgroup_mutex);
	cgroup_for_each_live_descendant_post(dsct, d_css, cgrp) {
		for_each_subsys(ss, ssid) {
			struct cgroup_subsys_state *css = cgroup_css(dsct, ss);
			DEFINE_WAIT(wait);

			if (!css || !css_is_dying(css))
				continue;
			cgroup_get(dsct);
			prepare_to_wait(&dsct->offline_waitq, &wait, TASK_UNINTERRUPTIBLE);
			mutex_unlock(&cgroup_mutex);
			schedule();
			finish_wait(&dsct->offline_waitq, &wait);
			cgroup_put(dsct);
			goto restart;
		}
	}
}

static void cgroup_propagate_control(struct cgroup *cgrp)
{
	struct cgroup *dsct;
	struct cgroup_subsys_state *d_css;

	cgroup_for_each_live_descendant_pre(dsct, d_css, cgrp) {
		dsct->subtree_control &= cgroup_control(dsct);
		dsct->subtree_ss_mask =
			cgroup_calc_subtree_ss_mask(dsct->subtree_control, cgroup_ss_mask(dsct));
	}
}

static void cgroup_save_control(struct cgroup *cgrp)
{
	struct cgroup *dsct;
	struct cgroup_subsys_state *d_css;

	cgroup_for_each_live_descendant_pre(dsct, d_css, cgrp) {
		dsct->old_subtree_control = dsct->subtree_control;
		dsct->old_subtree_ss_mask = dsct->subtree_ss_mask;
	}
}

static void cgroup_restore_control(struct cgroup *cgrp)
{
	struct cgroup *dsct;
	struct cgroup_subsys_state *d_css;

	cgroup_for_each_live_descendant_post(dsct, d_css, cgrp) {
		dsct->subtree_control = dsct->old_subtree_control;
		dsct->subtree_ss_mask = dsct->old_subtree_ss_mask;
	}
}

static int cgroup_apply_control_enable(struct cgroup *cgrp)
{
	struct cgroup *dsct;
	struct cgroup_subsys_state *d_css;
	struct cgroup_subsys *ss;
	int ssid, ret;

	cgroup_for_each_live_descendant_pre(dsct, d_css, cgrp) {
		for_each_subsys(ss, ssid) {
			struct cgroup_subsys_state *css = cgroup_css(dsct, ss);

			WARN_ON_ONCE(css && css_is_dying(css));
			if (!(cgroup_ss_mask(dsct) & (1 << ss->id)))
				continue;
			if (!css) {
				css = css_create(dsct, ss);
				if (IS_ERR(css))
					return (int)PTR_ERR(css);
			}
			if (css_visible(css)) {
				ret = css_populate_dir(css);
				if (ret)
					return ret;
			}
		}
	}
	return 0;
}

static void cgroup_apply_control_disable(struct cgroup *cgrp)
{
	struct cgroup *dsct;
	struct cgroup_subsys_state *d_css;
	struct cgroup_subsys *ss;
	int ssid;

	cgroup_for_each_live_descendant_post(dsct, d_css, cgrp) {
		for_each_subsys(ss, ssid) {
			struct cgroup_subsys_state *css = cgroup_css(dsct, ss);

			if (!css)
				continue;
			WARN_ON_ONCE(css_is_dying(css));
			if (css->parent && !(cgroup_ss_mask(dsct) & (1 << ss->id))) {
				kill_css(css);
			} else if (!css_visible(css)) {
				css_clear_dir(css);
				if (ss->css_reset)
					ss->css_reset(css);
			}
		}
	}
}

static int cgroup_update_dfl_csses(struct cgroup *cgrp)
{
	LIST_HEAD(preloaded_csets);
	struct cgroup_taskset tset;
	struct cgroup_subsys_state *d_css;
	struct cgroup *dsct;
	struct css_set *src_cset;
	int ret;

	cgroup_taskset_init(&tset);
	percpu_down_write(&cgroup_threadgroup_rwsem);
	spin_lock_irq(&css_set_lock);
	cgroup_for_each_live_descendant_pre(dsct, d_css, cgrp) {
		struct cgrp_cset_link *link;

		list_for_each_entry(link, &dsct->cset_links, cset_link)
			cgroup_migrate_add_src(link->cset, dsct, &preloaded_csets);
	}
	spin_unlock_irq(&css_set_lock);

	ret = cgroup_migrate_prepare_dst(&preloaded_csets);
	if (ret)
		goto out_finish;
	spin_lock_irq(&css_set_lock);
	list_for_each_entry(src_cset, &preloaded_csets, mg_preload_node) {
		struct task_struct *task, *ntask;

		if (!src_cset->mg_src_cgrp)
			break;
		list_for_each_entry_safe(task, ntask, &src_cset->tasks, cg_list)
			cgroup_taskset_add(task, &tset);
	}
	spin_unlock_irq(&css_set_lock);
	ret = cgroup_taskset_migrate(&tset, cgrp->root);
out_finish:
	cgroup_migrate_finish(&preloaded_csets);
	percpu_up_write(&cgroup_threadgroup_rwsem);
	return ret;
}

static int cgroup_apply_control(struct cgroup *cgrp)
{
	int ret;

	cgroup_propagate_control(cgrp);
	ret = cgroup_apply_control_enable(cgrp);
	if (ret)
		return ret;
	return cgroup_update_dfl_csses(cgrp);
}

static void cgroup_finalize_control(struct cgroup *cgrp, int ret)
{
	if (ret) {
		cgroup_restore_control(cgrp);
		cgroup_propagate_control(cgrp);
	}
	cgroup_apply_control_disable(cgrp);
}

int rebind_subsystems(struct cgroup_root *dst_root, u16 ss_mask)
{
	struct cgroup *dcgrp = &dst_root->cgrp;
	struct cgroup_subsys *ss;
	int ssid, i, ret;

	for_each_subsys_which(ss, ssid, ss_mask) {
		if (css_next_child(nullptr, cgroup_css(&ss->root->cgrp, ss)) && !ss->implicit_on_dfl)
			return -EBUSY;
		if (ss->root != &cgrp_dfl_root && dst_root != &cgrp_dfl_root)
			return -EBUSY;
	}

	for_each_subsys_which(ss, ssid, ss_mask) {
		struct cgroup_root *src_root = ss->root;
		struct cgroup *scgrp = &src_root->cgrp;
		struct cgroup_subsys_state *css = cgroup_css(scgrp, ss);
		struct css_set *cset;

		WARN_ON(!css || cgroup_css(dcgrp, ss));
		src_root->subsys_mask &= ~(1U << ssid);
		WARN_ON(cgroup_apply_control(scgrp));
		cgroup_finalize_control(scgrp, 0);

		RCU_INIT_POINTER(scgrp->subsys[ssid], nullptr);
		rcu_assign_pointer(dcgrp->subsys[ssid], css);
		ss->root = dst_root;
		css->cgroup = dcgrp;

		spin_lock_irq(&css_set_lock);
		hash_for_each_cset(cset, i)
			list_move_tail(&cset->e_cset_node[ss->id], &dcgrp->e_csets[ss->id]);
		spin_unlock_irq(&css_set_lock);

		dst_root->subsys_mask |= 1U << ssid;
		if (dst_root == &cgrp_dfl_root) {
			static_branch_enable(cgroup_subsys_on_dfl_key[ssid]);
		} else {
			dcgrp->subtree_control |= 1 << ssid;
			static_branch_disable(cgroup_subsys_on_dfl_key[ssid]);
		}
		ret = cgroup_apply_control(dcgrp);
		if (ret)
			pr_warn("cgroup: partial failure to rebind %s controller (err=%d)\n", ss->name,
				ret);
		if (ss->bind)
			ss->bind(css);
	}
	kernfs_activate(dcgrp->kn);
	return 0;
}

/* ------------------------------------------------------------ release agent */

static void check_for_release(struct cgroup *cgrp)
{
	if (test_bit(CGRP_NOTIFY_ON_RELEASE, &cgrp->flags) && !cgrp->populated_cnt &&
	    !css_has_online_children(&cgrp->self) && !cgroup_is_dead(cgrp))
		schedule_work(&cgrp->release_agent_work);
}

static void cgroup_release_agent(struct work_struct *work)
	__no_thread_safety_analysis
{
	struct cgroup *cgrp = container_of(work, struct cgroup, release_agent_work);
	char *pathbuf = nullptr, *agentbuf = nullptr;
	char *argv[3], *envp[3];
	int ret;

	mutex_lock(&cgroup_mutex);
	pathbuf = (char *)kmalloc(PATH_MAX, GFP_KERNEL);
	agentbuf = (char *)kmalloc(PATH_MAX, GFP_KERNEL);
	if (!pathbuf || !agentbuf)
		goto out;
	spin_lock(&release_agent_path_lock);
	strlcpy(agentbuf, cgrp->root->release_agent_path, PATH_MAX);
	spin_unlock(&release_agent_path_lock);
	if (!agentbuf[0])
		goto out;
	spin_lock_irq(&css_set_lock);
	ret = cgroup_path_ns_locked(cgrp, pathbuf, PATH_MAX, &init_cgroup_ns);
	spin_unlock_irq(&css_set_lock);
	if (ret < 0 || ret >= PATH_MAX)
		goto out;
	argv[0] = agentbuf;
	argv[1] = pathbuf;
	argv[2] = nullptr;
	envp[0] = (char *)"HOME=/";
	envp[1] = (char *)"PATH=/sbin:/bin:/usr/sbin:/usr/bin";
	envp[2] = nullptr;
	mutex_unlock(&cgroup_mutex);
	call_usermodehelper(argv[0], argv, envp, UMH_WAIT_EXEC);
	goto out_free;
out:
	mutex_unlock(&cgroup_mutex);
out_free:
	kfree(agentbuf);
	kfree(pathbuf);
}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

/* ------------------------------------------------------------ paths */

int cgroup_path_ns_locked(struct cgroup *cgrp, char *buf, size_t buflen,
			  struct cgroup_namespace *ns)
{
	struct cgroup *root = cset_cgroup_from_root(ns->root_cset, cgrp->root);

	return kernfs_path_from_node(cgrp->kn, root->kn, buf, buflen);
}

int cgroup_path_ns(struct cgroup *cgrp, char *buf, size_t buflen, struct cgroup_namespace *ns)
{
	int ret;

	mutex_lock(&cgroup_mutex);
	spin_lock_irq(&css_set_lock);
	ret = cgroup_path_ns_locked(cgrp, buf, buflen, ns);
	spin_unlock_irq(&css_set_lock);
	mutex_unlock(&cgroup_mutex);
	return ret;
}
EXPORT_SYMBOL_GPL(cgroup_path_ns);

int task_cgroup_path(struct task_struct *task, char *buf, size_t buflen)
{
	struct cgroup_root *root;
	int hierarchy_id = 1;
	int ret;

	mutex_lock(&cgroup_mutex);
	spin_lock_irq(&css_set_lock);
	root = (struct cgroup_root *)idr_get_next(&cgroup_hierarchy_idr, &hierarchy_id);
	if (root) {
		ret = cgroup_path_ns_locked(task_cgroup_from_root(task, root), buf, buflen,
					    &init_cgroup_ns);
	} else {
		ret = (int)strlcpy(buf, "/", buflen);
	}
	spin_unlock_irq(&css_set_lock);
	mutex_unlock(&cgroup_mutex);
	return ret;
}
EXPORT_SYMBOL_GPL(task_cgroup_path);

/* ------------------------------------------------------------ hierarchies */

static void init_cgroup_housekeeping(struct cgroup *cgrp)
{
	int ssid;

	INIT_LIST_HEAD(&cgrp->self.sibling);
	INIT_LIST_HEAD(&cgrp->self.children);
	INIT_LIST_HEAD(&cgrp->cset_links);
	INIT_LIST_HEAD(&cgrp->pidlists);
	mutex_init(&cgrp->pidlist_mutex);
	cgrp->self.cgroup = cgrp;
	cgrp->self.flags |= CSS_ONLINE;
	for (ssid = 0; ssid < CGROUP_SUBSYS_COUNT; ssid++)
		INIT_LIST_HEAD(&cgrp->e_csets[ssid]);
	init_waitqueue_head(&cgrp->offline_waitq);
	INIT_WORK(&cgrp->release_agent_work, cgroup_release_agent);
}

static void init_cgroup_root(struct cgroup_root *root, struct cgroup_sb_opts *opts)
{
	struct cgroup *cgrp = &root->cgrp;

	INIT_LIST_HEAD(&root->root_list);
	root->nr_cgrps.set(1);
	cgrp->root = root;
	init_cgroup_housekeeping(cgrp);
	idr_init(&root->cgroup_idr);
	root->flags = opts->flags;
	if (opts->release_agent)
		strlcpy(root->release_agent_path, opts->release_agent, PATH_MAX);
	if (opts->name)
		strlcpy(root->name, opts->name, MAX_CGROUP_ROOT_NAMELEN);
	if (opts->cpuset_clone_children)
		set_bit(CGRP_CPUSET_CLONE_CHILDREN, &root->cgrp.flags);
}

static int cgroup_setup_root(struct cgroup_root *root, u16 ss_mask)
{
	LIST_HEAD(tmp_links);
	struct cgroup *root_cgrp = &root->cgrp;
	struct css_set *cset;
	int i, ret;

	ret = cgroup_idr_alloc(&root->cgroup_idr, root_cgrp, 1, 2, GFP_KERNEL);
	if (ret < 0)
		goto out;
	root_cgrp->id = ret;
	root_cgrp->ancestor_ids[0] = ret;

	ret = percpu_ref_init(&root_cgrp->self.refcnt, css_release, 0, GFP_KERNEL);
	if (ret)
		goto out;
	ret = allocate_cgrp_cset_links(2 * css_set_count, &tmp_links);
	if (ret)
		goto cancel_ref;
	ret = idr_alloc_cyclic(&cgroup_hierarchy_idr, root, 0, 0, GFP_KERNEL);
	if (ret < 0)
		goto cancel_ref;
	root->hierarchy_id = ret;

	root->kf_root = kernfs_create_root(&cgroup_kf_syscall_ops, KERNFS_ROOT_CREATE_DEACTIVATED,
					   root_cgrp);
	if (IS_ERR(root->kf_root)) {
		ret = (int)PTR_ERR(root->kf_root);
		goto exit_root_id;
	}
	root_cgrp->kn = root->kf_root->kn;

	ret = css_populate_dir(&root_cgrp->self);
	if (ret)
		goto destroy_root;
	ret = rebind_subsystems(root, ss_mask);
	if (ret)
		goto destroy_root;

	list_add(&root->root_list, &cgroup_roots);
	cgroup_root_count++;
	spin_lock_irq(&css_set_lock);
	hash_for_each_cset(cset, i) {
		link_css_set(&tmp_links, cset, root_cgrp);
		if (css_set_populated(cset))
			cgroup_update_populated(root_cgrp, true);
	}
	spin_unlock_irq(&css_set_lock);
	BUG_ON(!list_empty(&root_cgrp->self.children));
	BUG_ON(root->nr_cgrps.read() != 1);
	kernfs_activate(root_cgrp->kn);
	ret = 0;
	goto out;

destroy_root:
	kernfs_destroy_root(root->kf_root);
	root->kf_root = nullptr;
exit_root_id:
	idr_remove(&cgroup_hierarchy_idr, root->hierarchy_id);
cancel_ref:
	percpu_ref_exit(&root_cgrp->self.refcnt);
out:
	free_cgrp_cset_links(&tmp_links);
	return ret;
}

void cgroup_destroy_root(struct cgroup_root *root)
	__no_thread_safety_analysis
{
	struct cgroup *cgrp = &root->cgrp;
	struct cgrp_cset_link *link, *tmp_link;

	cgroup_lock_and_drain_offline(&cgrp_dfl_root.cgrp);
	BUG_ON(root->nr_cgrps.read());
	BUG_ON(!list_empty(&cgrp->self.children));
	WARN_ON(rebind_subsystems(&cgrp_dfl_root, (u16)root->subsys_mask));

	spin_lock_irq(&css_set_lock);
	list_for_each_entry_safe(link, tmp_link, &cgrp->cset_links, cset_link) {
		list_del(&link->cset_link);
		list_del(&link->cgrp_link);
		kfree(link);
	}
	spin_unlock_irq(&css_set_lock);
	if (!list_empty(&root->root_list)) {
		list_del(&root->root_list);
		cgroup_root_count--;
	}
	idr_remove(&cgroup_hierarchy_idr, root->hierarchy_id);
	mutex_unlock(&cgroup_mutex);
	kernfs_destroy_root(root->kf_root);
	idr_destroy(&root->cgroup_idr);
	kfree(root);
}

static struct cgroup_root *cgroup_root_from_kf(struct kernfs_root *kf_root)
{
	struct cgroup *root_cgrp = (struct cgroup *)kf_root->kn->priv;

	return root_cgrp->root;
}

static u16 cgroup_usable_v1_mask(void)
{
	u16 mask = 0;
	int i;

	for (i = 0; i < CGROUP_SUBSYS_COUNT; i++)
		if (cgroup_ssid_enabled(i) && !(cgroup_no_v1_mask & (1U << i)))
			mask |= (u16)(1U << i);
	return mask;
}

static int parse_cgroupfs_options(char *data, struct cgroup_sb_opts *opts)
{
	return cgroup_parse_options(data, opts, cgroup_legacy_names,
				    CGROUP_SUBSYS_COUNT, cgroup_usable_v1_mask());
}

/* The initial user namespace's administrator alone chooses the program
 * that the kernel runs with full privilege when a group empties. */
static bool cgroup_may_set_release_agent(void)
{
	return capable(CAP_SYS_ADMIN);
}

static int cgroup_remount(struct kernfs_root *kf_root, int *flags, char *data)
	__no_thread_safety_analysis
{
	struct cgroup_root *root = cgroup_root_from_kf(kf_root);
	struct cgroup_sb_opts opts = {};
	u16 added_mask, removed_mask;
	int ret;

	if (root == &cgrp_dfl_root) {
		pr_err("cgroup: remount is not allowed\n");
		return -EINVAL;
	}
	cgroup_lock_and_drain_offline(&cgrp_dfl_root.cgrp);
	ret = parse_cgroupfs_options(data, &opts);
	if (ret)
		goto out_unlock;
	if (opts.subsys_mask != root->subsys_mask || opts.release_agent)
		pr_warn("cgroup: option changes via remount are deprecated (pid=%d comm=%s)\n",
			task_tgid_nr_ns(current, &init_pid_ns), current->comm);
	if (opts.release_agent && !cgroup_may_set_release_agent()) {
		ret = -EPERM;
		goto out_unlock;
	}
	added_mask = opts.subsys_mask & (u16)~root->subsys_mask;
	removed_mask = (u16)root->subsys_mask & (u16)~opts.subsys_mask;
	if ((opts.flags ^ root->flags) || (opts.name && strcmp(opts.name, root->name))) {
		pr_err("cgroup: option or name mismatch, new: 0x%x \"%s\", old: 0x%x \"%s\"\n",
		       opts.flags, opts.name ?: "", root->flags, root->name);
		ret = -EINVAL;
		goto out_unlock;
	}
	if (!list_empty(&root->cgrp.self.children)) {
		ret = -EBUSY;
		goto out_unlock;
	}
	ret = rebind_subsystems(root, added_mask);
	if (ret)
		goto out_unlock;
	WARN_ON(rebind_subsystems(&cgrp_dfl_root, removed_mask));
	if (opts.release_agent) {
		spin_lock(&release_agent_path_lock);
		strlcpy(root->release_agent_path, opts.release_agent, PATH_MAX);
		spin_unlock(&release_agent_path_lock);
	}
out_unlock:
	kfree(opts.release_agent);
	kfree(opts.name);
	mutex_unlock(&cgroup_mutex);
	return ret;
}

static int cgroup_show_options(struct seq_file *seq, struct kernfs_root *kf_root)
{
	struct cgroup_root *root = cgroup_root_from_kf(kf_root);
	struct cgroup_subsys *ss;
	int ssid;

	if (root != &cgrp_dfl_root)
		for_each_subsys_which(ss, ssid, root->subsys_mask)
			seq_printf(seq, ",%s", ss->legacy_name);
	if (root->flags & CGRP_ROOT_NOPREFIX)
		seq_puts(seq, ",noprefix");
	if (root->flags & CGRP_ROOT_XATTR)
		seq_puts(seq, ",xattr");
	spin_lock(&release_agent_path_lock);
	if (root->release_agent_path[0]) {
		seq_puts(seq, ",release_agent=");
		seq_escape(seq, root->release_agent_path, ", \t\n\\");
	}
	spin_unlock(&release_agent_path_lock);
	if (test_bit(CGRP_CPUSET_CLONE_CHILDREN, &root->cgrp.flags))
		seq_puts(seq, ",clone_children");
	if (root->name[0]) {
		seq_puts(seq, ",name=");
		seq_escape(seq, root->name, ", \t\n\\");
	}
	return 0;
}

static int cgroup_show_path(struct seq_file *sf, struct kernfs_node *kf_node,
			    struct kernfs_root *kf_root)
{
	struct cgroup_namespace *ns = current->nsproxy->cgroup_ns;
	struct cgroup_root *kf_cgroot = cgroup_root_from_kf(kf_root);
	struct cgroup *ns_cgroup;
	char *buf;
	int len;

	buf = (char *)kmalloc(PATH_MAX, GFP_KERNEL);
	if (!buf)
		return -ENOMEM;
	spin_lock_irq(&css_set_lock);
	ns_cgroup = cset_cgroup_from_root(ns->root_cset, kf_cgroot);
	len = kernfs_path_from_node(kf_node, ns_cgroup->kn, buf, PATH_MAX);
	spin_unlock_irq(&css_set_lock);
	if (len >= PATH_MAX)
		len = -ERANGE;
	else if (len > 0)
		seq_escape(sf, buf, " \t\n\\");
	kfree(buf);
	return len < 0 ? len : 0;
}

static int restart_syscall(void)
{
	set_tsk_thread_flag(current, TIF_SIGPENDING);
	return -ERESTARTNOINTR;
}

static struct dentry *cgroup_mount(struct file_system_type *fs_type, int flags,
				   const char *unused_dev_name, void *data)
	__no_thread_safety_analysis
{
	bool is_v2 = fs_type == &cgroup2_fs_type;
	struct super_block *pinned_sb = nullptr;
	struct cgroup_namespace *ns = current->nsproxy->cgroup_ns;
	struct cgroup_subsys *ss;
	struct cgroup_root *root = nullptr;
	struct cgroup_sb_opts opts = {};
	struct dentry *dentry;
	int ret, i;
	bool new_sb = false;

	get_cgroup_ns(ns);
	if (!ns_capable(ns->user_ns, CAP_SYS_ADMIN)) {
		put_cgroup_ns(ns);
		return (struct dentry *)ERR_PTR(-EPERM);
	}
	if (!use_task_css_set_links)
		cgroup_enable_task_cg_lists();

	if (is_v2) {
		if (data && *(char *)data) {
			pr_err("cgroup: cgroup2: unknown option \"%s\"\n", (char *)data);
			put_cgroup_ns(ns);
			return (struct dentry *)ERR_PTR(-EINVAL);
		}
		cgrp_dfl_visible = true;
		root = &cgrp_dfl_root;
		cgroup_get(&root->cgrp);
		goto out_mount;
	}

	cgroup_lock_and_drain_offline(&cgrp_dfl_root.cgrp);
	ret = parse_cgroupfs_options((char *)data, &opts);
	if (ret)
		goto out_unlock;
	if (opts.release_agent && !cgroup_may_set_release_agent()) {
		ret = -EPERM;
		goto out_unlock;
	}

	for_each_subsys(ss, i) {
		if (!(opts.subsys_mask & (1U << i)) || ss->root == &cgrp_dfl_root)
			continue;
		if (!percpu_ref_tryget_live(&ss->root->cgrp.self.refcnt)) {
			mutex_unlock(&cgroup_mutex);
			msleep(10);
			ret = restart_syscall();
			goto out_free;
		}
		cgroup_put(&ss->root->cgrp);
	}

	for_each_root(root) {
		bool name_match = false;

		if (root == &cgrp_dfl_root)
			continue;
		if (opts.name) {
			if (strcmp(opts.name, root->name))
				continue;
			name_match = true;
		}
		if ((opts.subsys_mask || opts.none) && (opts.subsys_mask != root->subsys_mask)) {
			if (!name_match)
				continue;
			ret = -EBUSY;
			goto out_unlock;
		}
		if (root->flags ^ opts.flags)
			pr_warn("cgroup: new mount options do not match the existing superblock, will be ignored\n");

		pinned_sb = kernfs_pin_sb(root->kf_root, nullptr);
		if (IS_ERR(pinned_sb) || !percpu_ref_tryget_live(&root->cgrp.self.refcnt)) {
			mutex_unlock(&cgroup_mutex);
			if (!IS_ERR_OR_NULL(pinned_sb))
				deactivate_super(pinned_sb);
			msleep(10);
			ret = restart_syscall();
			goto out_free;
		}
		ret = 0;
		goto out_unlock;
	}

	if (!opts.subsys_mask && !opts.none) {
		ret = -EINVAL;
		goto out_unlock;
	}
	if (ns != &init_cgroup_ns) {
		ret = -EPERM;
		goto out_unlock;
	}
	root = (struct cgroup_root *)kzalloc(sizeof(*root), GFP_KERNEL);
	if (!root) {
		ret = -ENOMEM;
		goto out_unlock;
	}
	init_cgroup_root(root, &opts);
	ret = cgroup_setup_root(root, opts.subsys_mask);
	if (ret) {
		idr_destroy(&root->cgroup_idr);
		kfree(root);
	}

out_unlock:
	mutex_unlock(&cgroup_mutex);
out_free:
	kfree(opts.release_agent);
	kfree(opts.name);
	if (ret) {
		put_cgroup_ns(ns);
		return (struct dentry *)ERR_PTR(ret);
	}
out_mount:
	dentry = kernfs_mount_ns(fs_type, flags, root->kf_root,
				 is_v2 ? CGROUP2_SUPER_MAGIC : CGROUP_SUPER_MAGIC, &new_sb, nullptr);
	if (!IS_ERR(dentry) && ns != &init_cgroup_ns) {
		struct dentry *nsdentry;
		struct cgroup *cgrp;

		mutex_lock(&cgroup_mutex);
		spin_lock_irq(&css_set_lock);
		cgrp = cset_cgroup_from_root(ns->root_cset, root);
		spin_unlock_irq(&css_set_lock);
		mutex_unlock(&cgroup_mutex);
		nsdentry = kernfs_node_dentry(cgrp->kn, dentry->d_sb);
		dput(dentry);
		dentry = nsdentry;
	}
	if (IS_ERR(dentry) || !new_sb)
		cgroup_put(&root->cgrp);
	if (pinned_sb) {
		WARN_ON(new_sb);
		deactivate_super(pinned_sb);
	}
	put_cgroup_ns(ns);
	return dentry;
}

static void cgroup_kill_sb(struct super_block *sb)
{
	struct kernfs_root *kf_root = kernfs_root_from_sb(sb);
	struct cgroup_root *root = cgroup_root_from_kf(kf_root);

	if (!list_empty(&root->cgrp.self.children) || root == &cgrp_dfl_root)
		cgroup_put(&root->cgrp);
	else
		percpu_ref_kill(&root->cgrp.self.refcnt);
	kernfs_kill_sb(sb);
}

struct file_system_type cgroup_fs_type = {
	.name = "cgroup",
	.fs_flags = FSTYPE_USERNS_MOUNT,
	.mount = cgroup_mount,
	.kill_sb = cgroup_kill_sb,
};

struct file_system_type cgroup2_fs_type = {
	.name = "cgroup2",
	.fs_flags = FSTYPE_USERNS_MOUNT,
	.mount = cgroup_mount,
	.kill_sb = cgroup_kill_sb,
};

/* ------------------------------------------------------------ directories */

static struct cgroup *cgroup_create(struct cgroup *parent)
{
	struct cgroup_root *root = parent->root;
	struct cgroup *cgrp, *tcgrp;
	int level = parent->level + 1;
	int ret;

	cgrp = (struct cgroup *)kzalloc(sizeof(*cgrp) + sizeof(cgrp->ancestor_ids[0]) * (level + 1),
					GFP_KERNEL);
	if (!cgrp)
		return (struct cgroup *)ERR_PTR(-ENOMEM);
	ret = percpu_ref_init(&cgrp->self.refcnt, css_release, 0, GFP_KERNEL);
	if (ret)
		goto out_free_cgrp;
	cgrp->id = cgroup_idr_alloc(&root->cgroup_idr, nullptr, 2, 0, GFP_KERNEL);
	if (cgrp->id < 0) {
		ret = -ENOMEM;
		goto out_cancel_ref;
	}
	init_cgroup_housekeeping(cgrp);
	cgrp->self.parent = &parent->self;
	cgrp->root = root;
	cgrp->level = level;
	for (tcgrp = cgrp; tcgrp; tcgrp = cgroup_parent(tcgrp))
		cgrp->ancestor_ids[tcgrp->level] = tcgrp->id;
	if (test_bit(CGRP_NOTIFY_ON_RELEASE, &parent->flags))
		set_bit(CGRP_NOTIFY_ON_RELEASE, &cgrp->flags);
	if (test_bit(CGRP_CPUSET_CLONE_CHILDREN, &parent->flags))
		set_bit(CGRP_CPUSET_CLONE_CHILDREN, &cgrp->flags);
	cgrp->self.serial_nr = css_serial_nr_next++;
	list_add_tail_rcu(&cgrp->self.sibling, &cgroup_parent(cgrp)->self.children);
	root->nr_cgrps.inc();
	cgroup_get(parent);
	cgroup_idr_replace(&root->cgroup_idr, cgrp, cgrp->id);
	if (!cgroup_on_dfl(cgrp))
		cgrp->subtree_control = cgroup_control(cgrp);
	cgroup_propagate_control(cgrp);
	return cgrp;

out_cancel_ref:
	percpu_ref_exit(&cgrp->self.refcnt);
out_free_cgrp:
	kfree(cgrp);
	return (struct cgroup *)ERR_PTR(ret);
}

static int cgroup_destroy_locked(struct cgroup *cgrp);

static int cgroup_mkdir(struct kernfs_node *parent_kn, const char *name, umode_t mode)
	__no_thread_safety_analysis
{
	struct cgroup *parent, *cgrp;
	struct kernfs_node *kn;
	int ret;

	/* A newline would make /proc/N/cgroup unparsable. */
	if (strchr(name, '\n'))
		return -EINVAL;
	parent = cgroup_kn_lock_live(parent_kn, false);
	if (!parent)
		return -ENODEV;
	cgrp = cgroup_create(parent);
	if (IS_ERR(cgrp)) {
		ret = (int)PTR_ERR(cgrp);
		goto out_unlock;
	}
	kn = kernfs_create_dir_ns(parent->kn, name, mode, cgrp, nullptr);
	if (IS_ERR(kn)) {
		ret = (int)PTR_ERR(kn);
		goto out_destroy;
	}
	cgrp->kn = kn;
	kernfs_get(kn);
	ret = cgroup_kn_set_ugid(kn);
	if (ret)
		goto out_destroy;
	ret = css_populate_dir(&cgrp->self);
	if (ret)
		goto out_destroy;
	ret = cgroup_apply_control_enable(cgrp);
	if (ret)
		goto out_destroy;
	kernfs_activate(kn);
	ret = 0;
	goto out_unlock;

out_destroy:
	cgroup_destroy_locked(cgrp);
out_unlock:
	cgroup_kn_unlock(parent_kn);
	return ret;
}

static int cgroup_destroy_locked(struct cgroup *cgrp)
{
	struct cgroup_subsys_state *css;
	struct cgrp_cset_link *link;
	int ssid;

	if (cgrp->populated_cnt)
		return -EBUSY;
	if (css_has_online_children(&cgrp->self))
		return -EBUSY;
	cgrp->self.flags &= ~CSS_ONLINE;
	spin_lock_irq(&css_set_lock);
	list_for_each_entry(link, &cgrp->cset_links, cset_link)
		link->cset->dead = true;
	spin_unlock_irq(&css_set_lock);
	for (ssid = 0; ssid < CGROUP_SUBSYS_COUNT; ssid++) {
		css = cgroup_css(cgrp, cgroup_subsys[ssid]);
		if (css)
			kill_css(css);
	}
	if (cgrp->kn)
		kernfs_remove(cgrp->kn);
	if (cgroup_parent(cgrp))
		check_for_release(cgroup_parent(cgrp));
	percpu_ref_kill(&cgrp->self.refcnt);
	return 0;
}

static int cgroup_rmdir(struct kernfs_node *kn)
	__no_thread_safety_analysis
{
	struct cgroup *cgrp;
	int ret;

	cgrp = cgroup_kn_lock_live(kn, false);
	if (!cgrp)
		return 0;
	ret = cgroup_destroy_locked(cgrp);
	cgroup_kn_unlock(kn);
	return ret;
}

static int cgroup_rename(struct kernfs_node *kn, struct kernfs_node *new_parent,
			 const char *new_name_str)
{
	struct cgroup *cgrp = (struct cgroup *)kn->priv;
	int ret;

	if (kernfs_type(kn) != KERNFS_DIR)
		return -ENOTDIR;
	if (kn->parent != new_parent)
		return -EIO;
	if (cgroup_on_dfl(cgrp))
		return -EPERM;
	kernfs_break_active_protection(new_parent);
	kernfs_break_active_protection(kn);
	mutex_lock(&cgroup_mutex);
	ret = kernfs_rename_ns(kn, new_parent, new_name_str, nullptr);
	mutex_unlock(&cgroup_mutex);
	kernfs_unbreak_active_protection(kn);
	kernfs_unbreak_active_protection(new_parent);
	return ret;
}

struct kernfs_syscall_ops cgroup_kf_syscall_ops = {
	.remount_fs = cgroup_remount,
	.show_options = cgroup_show_options,
	.mkdir = cgroup_mkdir,
	.rmdir = cgroup_rmdir,
	.rename = cgroup_rename,
	.show_path = cgroup_show_path,
};

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

/* ------------------------------------------------------------ pid lists */

struct cgroup_pidlist {
	struct {
		enum cgroup_filetype type;
		struct pid_namespace *ns;
	} key;
	int *list;
	int length;
	struct list_head links;
	struct cgroup *owner;
	struct delayed_work destroy_dwork;
};

static void *pidlist_allocate(int count)
{
	size_t size = (size_t)count * sizeof(int);

	if (size > 8192)
		return vmalloc(size);
	return kmalloc(size, GFP_KERNEL);
}

void cgroup1_pidlist_destroy_all(struct cgroup *cgrp)
{
	struct cgroup_pidlist *l, *tmp_l;

	mutex_lock(&cgrp->pidlist_mutex);
	list_for_each_entry_safe(l, tmp_l, &cgrp->pidlists, links)
		mod_delayed_work(cgroup_pidlist_destroy_wq, &l->destroy_dwork, 0);
	mutex_unlock(&cgrp->pidlist_mutex);
	flush_workqueue(cgroup_pidlist_destroy_wq);
	BUG_ON(!list_empty(&cgrp->pidlists));
}

static void cgroup_pidlist_destroy_work_fn(struct work_struct *work)
{
	struct delayed_work *dwork = to_delayed_work(work);
	struct cgroup_pidlist *l = container_of(dwork, struct cgroup_pidlist, destroy_dwork);
	struct cgroup_pidlist *tofree = nullptr;

	mutex_lock(&l->owner->pidlist_mutex);
	if (!delayed_work_pending(dwork)) {
		list_del(&l->links);
		kvfree(l->list);
		put_pid_ns(l->key.ns);
		tofree = l;
	}
	mutex_unlock(&l->owner->pidlist_mutex);
	kfree(tofree);
}

static struct cgroup_pidlist *cgroup_pidlist_find(struct cgroup *cgrp, enum cgroup_filetype type)
{
	struct pid_namespace *ns = task_active_pid_ns(current);
	struct cgroup_pidlist *l;

	list_for_each_entry(l, &cgrp->pidlists, links)
		if (l->key.type == type && l->key.ns == ns)
			return l;
	return nullptr;
}

static struct cgroup_pidlist *cgroup_pidlist_find_create(struct cgroup *cgrp,
							 enum cgroup_filetype type)
{
	struct cgroup_pidlist *l = cgroup_pidlist_find(cgrp, type);

	if (l)
		return l;
	l = (struct cgroup_pidlist *)kzalloc(sizeof(*l), GFP_KERNEL);
	if (!l)
		return nullptr;
	INIT_DELAYED_WORK(&l->destroy_dwork, cgroup_pidlist_destroy_work_fn);
	l->key.type = type;
	l->key.ns = get_pid_ns(task_active_pid_ns(current));
	l->owner = cgrp;
	list_add(&l->links, &cgrp->pidlists);
	return l;
}

static int cgroup_task_count(const struct cgroup *cgrp)
{
	struct cgrp_cset_link *link;
	int count = 0;

	spin_lock_irq(&css_set_lock);
	list_for_each_entry(link, &cgrp->cset_links, cset_link)
		count += link->cset->refcount.read();
	spin_unlock_irq(&css_set_lock);
	return count;
}

static int pidlist_array_load(struct cgroup *cgrp, enum cgroup_filetype type,
			      struct cgroup_pidlist **lp)
{
	struct pid_namespace *ns = task_active_pid_ns(current);
	struct cgroup_pidlist *l;
	struct css_task_iter it;
	struct task_struct *tsk;
	int *array, length, n = 0;

	length = cgroup_task_count(cgrp);
	array = (int *)pidlist_allocate(length ?: 1);
	if (!array)
		return -ENOMEM;
	css_task_iter_start(&cgrp->self, &it);
	while ((tsk = css_task_iter_next(&it))) {
		int pid;

		if (n == length)
			break;
		if (type == CGROUP_FILE_PROCS)
			pid = task_tgid_nr_ns(tsk, ns);
		else
			pid = task_pid_nr_ns(tsk, ns);
		if (pid > 0)
			array[n++] = pid;
	}
	css_task_iter_end(&it);
	length = cgroup_pidlist_sort(array, n, cgroup_on_dfl(cgrp), type == CGROUP_FILE_PROCS);

	l = cgroup_pidlist_find_create(cgrp, type);
	if (!l) {
		kvfree(array);
		return -ENOMEM;
	}
	kvfree(l->list);
	l->list = array;
	l->length = length;
	*lp = l;
	return 0;
}

static int cmppid_key(struct cgroup *cgrp, int pid)
{
	return cgroup_on_dfl(cgrp) ? cgroup_pid_fry(pid) : pid;
}

static void *cgroup_pidlist_start(struct seq_file *s, loff_t *pos)
	__no_thread_safety_analysis
{
	struct kernfs_open_file *of = (struct kernfs_open_file *)s->private_;
	struct cgroup *cgrp = (struct cgroup *)of->kn->parent->priv;
	struct cgroup_pidlist *l;
	enum cgroup_filetype type = (enum cgroup_filetype)seq_cft(s)->private_;
	int index = 0, pid = (int)*pos;
	int *iter, ret;

	mutex_lock(&cgrp->pidlist_mutex);
	if (of->priv)
		of->priv = cgroup_pidlist_find(cgrp, type);
	if (!of->priv) {
		ret = pidlist_array_load(cgrp, type, (struct cgroup_pidlist **)&of->priv);
		if (ret)
			return ERR_PTR(ret);
	}
	l = (struct cgroup_pidlist *)of->priv;
	if (pid) {
		int end = l->length;

		while (index < end) {
			int mid = (index + end) / 2;

			if (cmppid_key(cgrp, l->list[mid]) == pid) {
				index = mid;
				break;
			} else if (cmppid_key(cgrp, l->list[mid]) <= pid) {
				index = mid + 1;
			} else {
				end = mid;
			}
		}
	}
	if (index >= l->length)
		return nullptr;
	iter = l->list + index;
	*pos = cmppid_key(cgrp, *iter);
	return iter;
}

static void cgroup_pidlist_stop(struct seq_file *s, void *v)
	__no_thread_safety_analysis
{
	struct kernfs_open_file *of = (struct kernfs_open_file *)s->private_;
	struct cgroup *cgrp = (struct cgroup *)of->kn->parent->priv;
	struct cgroup_pidlist *l = (struct cgroup_pidlist *)of->priv;

	if (l)
		mod_delayed_work(cgroup_pidlist_destroy_wq, &l->destroy_dwork,
				 CGROUP_PIDLIST_DESTROY_DELAY);
	mutex_unlock(&cgrp->pidlist_mutex);
}

static void *cgroup_pidlist_next(struct seq_file *s, void *v, loff_t *pos)
{
	struct kernfs_open_file *of = (struct kernfs_open_file *)s->private_;
	struct cgroup *cgrp = (struct cgroup *)of->kn->parent->priv;
	struct cgroup_pidlist *l = (struct cgroup_pidlist *)of->priv;
	int *p = (int *)v;
	int *end = l->list + l->length;

	p++;
	if (p >= end)
		return nullptr;
	*pos = cmppid_key(cgrp, *p);
	return p;
}

static int cgroup_pidlist_show(struct seq_file *s, void *v)
{
	seq_printf(s, "%d\n", *(int *)v);
	return 0;
}

/* ------------------------------------------------------------ base files */

static bool cgroup_procs_write_permission(struct task_struct *task, struct cgroup *dst_cgrp,
					  struct kernfs_open_file *of, int *err)
{
	const struct cred *cred = current_cred();
	const struct cred *tcred = get_task_cred(task);
	int ret = 0;

	if (!uid_eq(cred->euid, GLOBAL_ROOT_UID) && !uid_eq(cred->euid, tcred->uid) &&
	    !uid_eq(cred->euid, tcred->suid))
		ret = -EACCES;
	if (!ret && cgroup_on_dfl(dst_cgrp)) {
		struct super_block *sb = of->file->f_path.dentry->d_sb;
		struct cgroup *cgrp;
		struct inode *inode;

		spin_lock_irq(&css_set_lock);
		cgrp = task_cgroup_from_root(task, &cgrp_dfl_root);
		spin_unlock_irq(&css_set_lock);
		while (!cgroup_is_descendant(dst_cgrp, cgrp))
			cgrp = cgroup_parent(cgrp);
		ret = -ENOMEM;
		inode = kernfs_get_inode(sb, cgrp->procs_file.kn);
		if (inode) {
			ret = inode_permission(inode, PERM_WRITE);
			iput(inode);
		}
	}
	put_cred(tcred);
	*err = ret;
	return !ret;
}

static ssize_t __cgroup_procs_write(struct kernfs_open_file *of, char *buf, size_t nbytes,
				    loff_t off, bool threadgroup)
	__no_thread_safety_analysis
{
	struct task_struct *tsk;
	struct cgroup_subsys *ss;
	struct cgroup *cgrp;
	long long pid;
	int ssid, ret;

	if (kstrtoll(strstrip(buf), 0, &pid) || pid < 0)
		return -EINVAL;
	cgrp = cgroup_kn_lock_live(of->kn, false);
	if (!cgrp)
		return -ENODEV;
	percpu_down_write(&cgroup_threadgroup_rwsem);
	rcu_read_lock();
	if (pid) {
		tsk = find_task_by_vpid((int)pid);
		if (!tsk) {
			ret = -ESRCH;
			goto out_unlock_rcu;
		}
	} else {
		tsk = current;
	}
	if (threadgroup)
		tsk = tsk->group_leader;
	if (tsk == kthreadd_task || (tsk->flags & PF_NO_SETAFFINITY)) {
		ret = -EINVAL;
		goto out_unlock_rcu;
	}
	get_task_struct(tsk);
	rcu_read_unlock();
	if (cgroup_procs_write_permission(tsk, cgrp, of, &ret))
		ret = cgroup_attach_task(cgrp, tsk, threadgroup);
	put_task_struct(tsk);
	goto out_unlock_threadgroup;

out_unlock_rcu:
	rcu_read_unlock();
out_unlock_threadgroup:
	percpu_up_write(&cgroup_threadgroup_rwsem);
	for_each_subsys(ss, ssid)
		if (ss->post_attach)
			ss->post_attach();
	cgroup_kn_unlock(of->kn);
	return ret ?: (ssize_t)nbytes;
}

static ssize_t cgroup_procs_write(struct kernfs_open_file *of, char *buf, size_t nbytes,
				  loff_t off)
{
	return __cgroup_procs_write(of, buf, nbytes, off, true);
}

static ssize_t cgroup_tasks_write(struct kernfs_open_file *of, char *buf, size_t nbytes,
				  loff_t off)
{
	return __cgroup_procs_write(of, buf, nbytes, off, false);
}

static int cgroup_controllers_show(struct seq_file *seq, void *v)
{
	cgroup_print_ss_mask(seq, cgroup_control(seq_css(seq)->cgroup));
	return 0;
}

static int cgroup_subtree_control_show(struct seq_file *seq, void *v)
{
	cgroup_print_ss_mask(seq, seq_css(seq)->cgroup->subtree_control);
	return 0;
}

static ssize_t cgroup_subtree_control_write(struct kernfs_open_file *of, char *buf,
					    size_t nbytes, loff_t off)
	__no_thread_safety_analysis
{
	u16 enable, disable, recognised = 0;
	struct cgroup *cgrp, *child;
	struct cgroup_subsys *ss;
	int ssid, ret;

	for_each_subsys(ss, ssid)
		if (cgroup_ssid_enabled(ssid) && !(cgrp_dfl_inhibit_ss_mask & (1U << ssid)))
			recognised |= (u16)(1U << ssid);
	ret = cgroup_parse_subtree_control(buf, cgroup_subsys_name, CGROUP_SUBSYS_COUNT,
					   recognised, &enable, &disable);
	if (ret)
		return ret;
	cgrp = cgroup_kn_lock_live(of->kn, true);
	if (!cgrp)
		return -ENODEV;

	for_each_subsys(ss, ssid) {
		u16 bit = (u16)(1U << ssid);

		if (enable & bit) {
			if (cgrp->subtree_control & bit) {
				enable &= (u16)~bit;
				continue;
			}
			if (!(cgroup_control(cgrp) & bit)) {
				ret = -ENOENT;
				goto out_unlock;
			}
		} else if (disable & bit) {
			if (!(cgrp->subtree_control & bit)) {
				disable &= (u16)~bit;
				continue;
			}
			list_for_each_entry(child, &cgrp->self.children, self.sibling) {
				if (!cgroup_is_dead(child) && (child->subtree_control & bit)) {
					ret = -EBUSY;
					goto out_unlock;
				}
			}
		}
	}
	if (!enable && !disable) {
		ret = 0;
		goto out_unlock;
	}
	if (enable && cgroup_parent(cgrp)) {
		struct cgrp_cset_link *link;

		/* css_sets pinned by namespaces may be linked though empty. */
		spin_lock_irq(&css_set_lock);
		ret = 0;
		list_for_each_entry(link, &cgrp->cset_links, cset_link) {
			if (css_set_populated(link->cset)) {
				ret = -EBUSY;
				break;
			}
		}
		spin_unlock_irq(&css_set_lock);
		if (ret)
			goto out_unlock;
	}
	cgroup_save_control(cgrp);
	cgrp->subtree_control |= enable;
	cgrp->subtree_control &= (u16)~disable;
	ret = cgroup_apply_control(cgrp);
	cgroup_finalize_control(cgrp, ret);
	kernfs_activate(cgrp->kn);
out_unlock:
	cgroup_kn_unlock(of->kn);
	return ret ?: (ssize_t)nbytes;
}

static int cgroup_events_show(struct seq_file *seq, void *v)
{
	seq_printf(seq, "populated %d\n", seq_css(seq)->cgroup->populated_cnt ? 1 : 0);
	return 0;
}

/* "notify_on_release" and "cgroup.clone_children": the group flag whose
 * bit number is the file's private value. */
static u64 cgroup_flag_read(struct cgroup_subsys_state *css, struct cftype *cft)
{
	return test_bit((int)cft->private_, &css->cgroup->flags);
}

static int cgroup_flag_write(struct cgroup_subsys_state *css, struct cftype *cft, u64 val)
{
	if (val)
		set_bit((int)cft->private_, &css->cgroup->flags);
	else
		clear_bit((int)cft->private_, &css->cgroup->flags);
	return 0;
}

static int cgroup_sane_behavior_show(struct seq_file *seq, void *v)
{
	seq_puts(seq, "0\n");
	return 0;
}

static int cgroup_release_agent_show(struct seq_file *seq, void *v)
{
	struct cgroup *cgrp = seq_css(seq)->cgroup;

	spin_lock(&release_agent_path_lock);
	seq_puts(seq, cgrp->root->release_agent_path);
	spin_unlock(&release_agent_path_lock);
	seq_putc(seq, '\n');
	return 0;
}

static ssize_t cgroup_release_agent_write(struct kernfs_open_file *of, char *buf, size_t nbytes,
					  loff_t off)
	__no_thread_safety_analysis
{
	struct cgroup *cgrp;

	/* The file's mode and the namespace owner's rights are not enough:
	 * the agent runs with the kernel's full privilege. */
	if (!cgroup_may_set_release_agent())
		return -EPERM;
	cgrp = cgroup_kn_lock_live(of->kn, false);
	if (!cgrp)
		return -ENODEV;
	spin_lock(&release_agent_path_lock);
	strlcpy(cgrp->root->release_agent_path, strstrip(buf), PATH_MAX);
	spin_unlock(&release_agent_path_lock);
	cgroup_kn_unlock(of->kn);
	return (ssize_t)nbytes;
}

#define CFT(n) .name = n
struct cftype cgroup_dfl_base_files[] = {
	{ CFT("cgroup.procs"), .file_offset = offsetof(struct cgroup, procs_file),
	  .seq_show = cgroup_pidlist_show, .seq_start = cgroup_pidlist_start,
	  .seq_next = cgroup_pidlist_next, .seq_stop = cgroup_pidlist_stop,
	  .write = cgroup_procs_write },
	{ CFT("cgroup.controllers"), .seq_show = cgroup_controllers_show },
	{ CFT("cgroup.subtree_control"), .seq_show = cgroup_subtree_control_show,
	  .write = cgroup_subtree_control_write },
	{ CFT("cgroup.events"), .flags = CFTYPE_NOT_ON_ROOT,
	  .file_offset = offsetof(struct cgroup, events_file), .seq_show = cgroup_events_show },
	{},
};

struct cftype cgroup_legacy_base_files[] = {
	{ CFT("cgroup.procs"), .private_ = CGROUP_FILE_PROCS, .seq_show = cgroup_pidlist_show,
	  .seq_start = cgroup_pidlist_start, .seq_next = cgroup_pidlist_next,
	  .seq_stop = cgroup_pidlist_stop, .write = cgroup_procs_write },
	{ CFT("cgroup.clone_children"), .private_ = CGRP_CPUSET_CLONE_CHILDREN,
	  .read_u64 = cgroup_flag_read, .write_u64 = cgroup_flag_write },
	{ CFT("cgroup.sane_behavior"), .flags = CFTYPE_ONLY_ON_ROOT,
	  .seq_show = cgroup_sane_behavior_show },
	{ CFT("tasks"), .private_ = CGROUP_FILE_TASKS, .seq_show = cgroup_pidlist_show,
	  .seq_start = cgroup_pidlist_start, .seq_next = cgroup_pidlist_next,
	  .seq_stop = cgroup_pidlist_stop, .write = cgroup_tasks_write },
	{ CFT("notify_on_release"), .private_ = CGRP_NOTIFY_ON_RELEASE,
	  .read_u64 = cgroup_flag_read, .write_u64 = cgroup_flag_write },
	{ CFT("release_agent"), .max_write_len = PATH_MAX - 1, .flags = CFTYPE_ONLY_ON_ROOT,
	  .seq_show = cgroup_release_agent_show, .write = cgroup_release_agent_write },
	{},
};
#undef CFT

/* ------------------------------------------------------------ start-up */

static void cgroup_init_subsys(struct cgroup_subsys *ss, bool early)
{
	struct cgroup_subsys_state *css;

	mutex_lock(&cgroup_mutex);
	idr_init(&ss->css_idr);
	INIT_LIST_HEAD(&ss->cfts);
	ss->root = &cgrp_dfl_root;
	css = ss->css_alloc(nullptr);
	BUG_ON(IS_ERR_OR_NULL(css));
	init_and_link_css(css, ss, &cgrp_dfl_root.cgrp);
	css->flags |= CSS_NO_REF;
	if (early)
		css->id = 1;
	else
		css->id = cgroup_idr_alloc(&ss->css_idr, css, 1, 2, GFP_KERNEL);
	BUG_ON(css->id < 0);
	init_css_set.subsys[ss->id] = css;
	have_fork_callback |= (u16)((bool)ss->fork << ss->id);
	have_exit_callback |= (u16)((bool)ss->exit << ss->id);
	have_free_callback |= (u16)((bool)ss->free << ss->id);
	have_canfork_callback |= (u16)((bool)ss->can_fork << ss->id);
	BUG_ON(!list_empty(&init_task.tasks));
	BUG_ON(online_css(css));
	mutex_unlock(&cgroup_mutex);
}

void __init cgroup_init_early(void)
{
	static struct cgroup_sb_opts opts;
	struct cgroup_subsys *ss;
	int i;

	init_css_set_lists(&init_css_set);
	init_cgroup_root(&cgrp_dfl_root, &opts);
	cgrp_dfl_root.cgrp.self.flags |= CSS_NO_REF;
	RCU_INIT_POINTER(init_task.cgroups, &init_css_set);
	INIT_LIST_HEAD(&init_task.cg_list);
	for_each_subsys(ss, i) {
		WARN(!ss->css_alloc || !ss->css_free || ss->name || ss->id,
		     "invalid cgroup_subsys %d:%s css_alloc=%p css_free=%p id:name=%d:%s\n", i,
		     cgroup_subsys_name[i], (void *)ss->css_alloc, (void *)ss->css_free, ss->id,
		     ss->name);
		WARN(strlen(cgroup_subsys_name[i]) > MAX_CGROUP_TYPE_NAMELEN,
		     "cgroup_subsys_name %s too long\n", cgroup_subsys_name[i]);
		ss->id = i;
		ss->name = cgroup_subsys_name[i];
		if (!ss->legacy_name)
			ss->legacy_name = cgroup_legacy_names[i];
		if (ss->early_init)
			cgroup_init_subsys(ss, true);
	}
}

static int proc_cgroupstats_show(struct seq_file *m, void *v);

static int cgroupstats_open(struct inode *inode, struct file *file)
{
	return single_open(file, proc_cgroupstats_show, nullptr);
}

static const struct file_operations proc_cgroupstats_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = cgroupstats_open,
	.release = single_release,
};

void __init cgroup_init(void)
{
	struct cgroup_subsys *ss;
	int ssid;

	BUG_ON(percpu_init_rwsem(&cgroup_threadgroup_rwsem));
	BUG_ON(cgroup_init_cftypes(nullptr, cgroup_dfl_base_files));
	BUG_ON(cgroup_init_cftypes(nullptr, cgroup_legacy_base_files));
	/* Writers never wait for a grace period: readers always take the
	 * slow path. */
	rcu_sync_enter_start(&cgroup_threadgroup_rwsem.rss);
	get_user_ns(init_cgroup_ns.user_ns);
	idr_init(&cgroup_hierarchy_idr);

	mutex_lock(&cgroup_mutex);
	hash_css_set(&init_css_set);
	BUG_ON(cgroup_setup_root(&cgrp_dfl_root, 0));
	mutex_unlock(&cgroup_mutex);

	for_each_subsys(ss, ssid) {
		if (ss->early_init) {
			struct cgroup_subsys_state *css = init_css_set.subsys[ss->id];

			css->id = cgroup_idr_alloc(&ss->css_idr, css, 1, 2, GFP_KERNEL);
			BUG_ON(css->id < 0);
		} else {
			cgroup_init_subsys(ss, false);
		}
		list_add_tail(&init_css_set.e_cset_node[ssid], &cgrp_dfl_root.cgrp.e_csets[ssid]);
		if (cgroup_disable_mask & (1U << ssid)) {
			static_branch_disable(cgroup_subsys_enabled_key[ssid]);
			pr_info("Disabling %s control group subsystem\n", ss->name);
			continue;
		}
		if (cgroup_no_v1_mask & (1U << ssid))
			pr_info("Disabling %s control group subsystem in v1 mounts\n", ss->name);
		cgrp_dfl_root.subsys_mask |= 1U << ss->id;
		if (ss->implicit_on_dfl)
			cgrp_dfl_implicit_ss_mask |= (u16)(1U << ss->id);
		else if (!ss->dfl_cftypes)
			cgrp_dfl_inhibit_ss_mask |= (u16)(1U << ss->id);
		if (ss->dfl_cftypes == ss->legacy_cftypes) {
			WARN_ON(cgroup_add_cftypes(ss, ss->dfl_cftypes));
		} else {
			WARN_ON(cgroup_add_dfl_cftypes(ss, ss->dfl_cftypes));
			WARN_ON(cgroup_add_legacy_cftypes(ss, ss->legacy_cftypes));
		}
		if (ss->bind)
			ss->bind(init_css_set.subsys[ssid]);
	}

	hlist_del(&init_css_set.hlist);
	hash_css_set(&init_css_set);

	WARN_ON(sysfs_create_mount_point(fs_kobj, "cgroup"));
	WARN_ON(register_filesystem(&cgroup_fs_type));
	WARN_ON(register_filesystem(&cgroup2_fs_type));
	WARN_ON(!proc_create("cgroups", 0, nullptr, &proc_cgroupstats_operations));
}

static int __init cgroup_wq_init(void)
{
	cgroup_destroy_wq = alloc_workqueue("cgroup_destroy", 0, 1);
	BUG_ON(!cgroup_destroy_wq);
	cgroup_pidlist_destroy_wq = alloc_workqueue("cgroup_pidlist_destroy", 0, 1);
	BUG_ON(!cgroup_pidlist_destroy_wq);
	return 0;
}
core_initcall(cgroup_wq_init);

static void cgroup_parse_ss_list(char *str, u16 *mask, bool allow_all)
{
	struct cgroup_subsys *ss;
	char *token;
	int i;

	while ((token = strsep(&str, ",")) != nullptr) {
		if (!*token)
			continue;
		if (allow_all && !strcmp(token, "all")) {
			*mask = 0xffff;
			break;
		}
		for_each_subsys(ss, i) {
			if (strcmp(token, cgroup_subsys_name[i]) && strcmp(token, cgroup_legacy_names[i]))
				continue;
			*mask |= (u16)(1U << i);
		}
	}
}

static int __init cgroup_disable(char *str)
{
	cgroup_parse_ss_list(str, &cgroup_disable_mask, false);
	return 1;
}
__setup("cgroup_disable=", cgroup_disable);

static int __init cgroup_no_v1(char *str)
{
	cgroup_parse_ss_list(str, &cgroup_no_v1_mask, true);
	return 1;
}
__setup("cgroup_no_v1=", cgroup_no_v1);

/* ------------------------------------------------------------ /proc */

static int proc_cgroupstats_show(struct seq_file *m, void *v)
{
	struct cgroup_subsys *ss;
	int i;

	seq_puts(m, "#subsys_name\thierarchy\tnum_cgroups\tenabled\n");
	mutex_lock(&cgroup_mutex);
	for_each_subsys(ss, i)
		seq_printf(m, "%s\t%d\t%d\t%d\n", ss->legacy_name, ss->root->hierarchy_id,
			   ss->root->nr_cgrps.read(), cgroup_ssid_enabled(i) ? 1 : 0);
	mutex_unlock(&cgroup_mutex);
	return 0;
}

int proc_cgroup_show(struct seq_file *m, struct pid_namespace *ns, struct pid *pid,
		     struct task_struct *tsk)
{
	struct cgroup_root *root;
	char *buf;
	int retval = 0;

	buf = (char *)kmalloc(PATH_MAX, GFP_KERNEL);
	if (!buf)
		return -ENOMEM;
	mutex_lock(&cgroup_mutex);
	spin_lock_irq(&css_set_lock);
	for_each_root(root) {
		struct cgroup_subsys *ss;
		struct cgroup *cgrp;
		int ssid, count = 0;

		if (root == &cgrp_dfl_root && !cgrp_dfl_visible)
			continue;
		seq_printf(m, "%d:", root->hierarchy_id);
		if (root != &cgrp_dfl_root)
			for_each_subsys_which(ss, ssid, root->subsys_mask)
				seq_printf(m, "%s%s", count++ ? "," : "", ss->legacy_name);
		if (root->name[0])
			seq_printf(m, "%sname=%s", count ? "," : "", root->name);
		seq_putc(m, ':');
		cgrp = task_cgroup_from_root(tsk, root);
		if (cgroup_on_dfl(cgrp) || !(tsk->flags & PF_EXITING)) {
			retval = cgroup_path_ns_locked(cgrp, buf, PATH_MAX,
						       current->nsproxy->cgroup_ns);
			if (retval >= PATH_MAX)
				retval = -ENAMETOOLONG;
			if (retval < 0)
				goto out_unlock;
			seq_puts(m, buf);
		} else {
			seq_puts(m, "/");
		}
		if (cgroup_on_dfl(cgrp) && cgroup_is_dead(cgrp))
			seq_puts(m, " (deleted)\n");
		else
			seq_putc(m, '\n');
	}
	retval = 0;
out_unlock:
	spin_unlock_irq(&css_set_lock);
	mutex_unlock(&cgroup_mutex);
	kfree(buf);
	return retval;
}

/* ------------------------------------------------------------ lookups */

struct cgroup *cgroup_get_from_path(const char *path)
{
	struct kernfs_node *kn;
	struct cgroup *cgrp;

	mutex_lock(&cgroup_mutex);
	kn = kernfs_walk_and_get_ns(cgrp_dfl_root.cgrp.kn, path, nullptr);
	if (kn) {
		if (kernfs_type(kn) == KERNFS_DIR) {
			cgrp = (struct cgroup *)kn->priv;
			cgroup_get(cgrp);
		} else {
			cgrp = (struct cgroup *)ERR_PTR(-ENOTDIR);
		}
		kernfs_put(kn);
	} else {
		cgrp = (struct cgroup *)ERR_PTR(-ENOENT);
	}
	mutex_unlock(&cgroup_mutex);
	return cgrp;
}
EXPORT_SYMBOL_GPL(cgroup_get_from_path);

struct cgroup_subsys_state *css_tryget_online_from_dir(struct dentry *dentry,
						       struct cgroup_subsys *ss)
{
	struct kernfs_node *kn = kernfs_node_from_dentry(dentry);
	struct file_system_type *s_type = dentry->d_sb->s_type;
	struct cgroup_subsys_state *css = nullptr;
	struct cgroup *cgrp;

	if ((s_type != &cgroup_fs_type && s_type != &cgroup2_fs_type) || !kn ||
	    kernfs_type(kn) != KERNFS_DIR)
		return (struct cgroup_subsys_state *)ERR_PTR(-EBADF);
	rcu_read_lock();
	cgrp = (struct cgroup *)rcu_dereference_raw(kn->priv);
	if (cgrp)
		css = cgroup_css(cgrp, ss);
	if (!css || !css_tryget_online(css))
		css = (struct cgroup_subsys_state *)ERR_PTR(-ENOENT);
	rcu_read_unlock();
	return css;
}

struct cgroup *cgroup_get_from_fd(int fd)
{
	struct cgroup_subsys_state *css;
	struct cgroup *cgrp;
	struct file *f;

	f = fget_raw((unsigned int)fd);
	if (!f)
		return (struct cgroup *)ERR_PTR(-EBADF);
	css = css_tryget_online_from_dir(f->f_path.dentry, nullptr);
	fput(f);
	if (IS_ERR(css))
		return (struct cgroup *)css;
	cgrp = css->cgroup;
	if (!cgroup_on_dfl(cgrp)) {
		cgroup_put(cgrp);
		return (struct cgroup *)ERR_PTR(-EBADF);
	}
	return cgrp;
}
EXPORT_SYMBOL_GPL(cgroup_get_from_fd);

int cgroupstats_build(struct cgroupstats *stats, struct dentry *dentry)
{
	struct kernfs_node *kn = kernfs_node_from_dentry(dentry);
	struct css_task_iter it;
	struct task_struct *tsk;
	struct cgroup *cgrp;

	/* A directory of a version-1 hierarchy only. */
	if (dentry->d_sb->s_type != &cgroup_fs_type || !kn || kernfs_type(kn) != KERNFS_DIR)
		return -EINVAL;

	mutex_lock(&cgroup_mutex);
	rcu_read_lock();
	cgrp = (struct cgroup *)rcu_dereference(kn->priv);
	if (!cgrp || cgroup_is_dead(cgrp)) {
		rcu_read_unlock();
		mutex_unlock(&cgroup_mutex);
		return -ENOENT;
	}
	rcu_read_unlock();

	css_task_iter_start(&cgrp->self, &it);
	while ((tsk = css_task_iter_next(&it))) {
		switch (READ_ONCE(tsk->state)) {
		case TASK_RUNNING:
			stats->nr_running++;
			break;
		case TASK_INTERRUPTIBLE:
			stats->nr_sleeping++;
			break;
		case TASK_UNINTERRUPTIBLE:
			stats->nr_uninterruptible++;
			break;
		case TASK_STOPPED:
			stats->nr_stopped++;
			break;
		default:
			if (tsk->delays && (tsk->delays->flags & DELAYACCT_PF_BLKIO))
				stats->nr_io_wait++;
			break;
		}
	}
	css_task_iter_end(&it);

	mutex_unlock(&cgroup_mutex);
	return 0;
}

KOVRA_END_DECLS
