/* Memory policies: the policy objects, which one governs an allocation,
 * the page-allocation entry points that apply it, rebinding when a task's
 * allowed nodes change, the NUMA-balancing queries and start-up. */
#define pr_fmt(fmt) "mempolicy: " fmt

#include <kovra/mempolicy.h>
#include <kovra/bug.h>
#include <kovra/cpuset.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/gfp.h>
#include <kovra/hugetlb.h>
#include <kovra/init.h>
#include <kovra/mm.h>
#include <kovra/mm_types.h>
#include <kovra/mman.h>
#include <kovra/mmzone.h>
#include <kovra/fs.h>
#include <kovra/pagemap.h>
#include <kovra/preempt.h>
#include <kovra/printk.h>
#include <kovra/rwsem.h>
#include <kovra/sched.h>
#include <kovra/slab.h>
#include <kovra/smp.h>
#include <kovra/start.h>
#include <kovra/string.h>
#include <kovra/task_lock.h>
#include <kovra/vmstat.h>
#include <asm/pgtable.h>
#include "mempolicy_internal.h"

KOVRA_BEGIN_DECLS

struct kmem_cache *policy_cache;
struct kmem_cache *sn_cache;

/* Local allocation: what a task without a policy of its own gets before
 * the per-node policies exist, and in interrupts. */
struct mempolicy default_policy = {
	.refcnt = ATOMIC_INIT(1),
	.mode = MPOL_PREFERRED,
	.flags = MPOL_FL_LOCAL,
	.v = {},
	.w = {},
};

/* Filled by numa_policy_init; mode 0 marks an entry not filled yet. */
static struct mempolicy preferred_node_policy[MAX_NUMNODES];

struct mempolicy_operations {
	int (*create)(struct mempolicy *pol, const nodemask_t *nodes);
	void (*rebind)(struct mempolicy *pol, const nodemask_t *newmask,
		       enum mpol_rebind_step step);
};

static bool mpol_store_user_nodemask(const struct mempolicy *pol)
{
	return pol->flags & MPOL_FL_USER_MASK;
}

/* ------------------------------------------------------------ creating */

static int mpol_new_interleave(struct mempolicy *pol, const nodemask_t *nodes)
{
	if (!nodes || nodes_empty(*nodes))
		return -EINVAL;
	pol->v.nodes = *nodes;
	return 0;
}

static int mpol_new_preferred(struct mempolicy *pol, const nodemask_t *nodes)
{
	if (!nodes)
		pol->flags |= MPOL_FL_LOCAL;
	else if (nodes_empty(*nodes))
		return -EINVAL;
	else
		pol->v.preferred_node = (short)first_node(*nodes);
	return 0;
}

static void mpol_rebind_default(struct mempolicy *pol, const nodemask_t *newmask,
				enum mpol_rebind_step step)
{
}

/* The task running the rebind keeps its round-robin node inside what its
 * interleave may now use. */
static void mpol_rebind_nodemask_op(struct mempolicy *pol, const nodemask_t *newmask,
				    enum mpol_rebind_step step)
{
	nodemask_t tmp = mpol_rebind_nodemask(pol, newmask, step);
	struct task_struct *me = current;

	if (me->il_next < 0 || !node_isset(me->il_next, tmp)) {
		int next = next_node_in(me->il_next, tmp);

		me->il_next = (short)(next < MAX_NUMNODES ? next : numa_node_id());
	}
}

static const struct mempolicy_operations mpol_ops[MPOL_MAX] = {
	[MPOL_DEFAULT] = { nullptr, mpol_rebind_default },
	[MPOL_PREFERRED] = { mpol_new_preferred, mpol_rebind_preferred },
	[MPOL_BIND] = { mpol_new_interleave, mpol_rebind_nodemask_op },
	[MPOL_INTERLEAVE] = { mpol_new_interleave, mpol_rebind_nodemask_op },
	[MPOL_LOCAL] = { nullptr, nullptr },
};

struct mempolicy *mpol_new(unsigned short mode, unsigned short flags, nodemask_t *nodes)
{
	static const nodemask_t none = NODE_MASK_NONE;
	struct mempolicy *pol;

	if (!nodes)
		nodes = const_cast<nodemask_t *>(&none);
	if (mode == MPOL_DEFAULT) {
		if (!nodes_empty(*nodes))
			return (struct mempolicy *)ERR_PTR(-EINVAL);
		return nullptr;
	}
	if (mode == MPOL_PREFERRED) {
		/* An empty preferred mask means local allocation, which has
		 * no nodes a flag could describe. */
		if (nodes_empty(*nodes) && (flags & MPOL_FL_USER_MASK))
			return (struct mempolicy *)ERR_PTR(-EINVAL);
	} else if (mode == MPOL_LOCAL) {
		if (!nodes_empty(*nodes))
			return (struct mempolicy *)ERR_PTR(-EINVAL);
		mode = MPOL_PREFERRED;
	} else if (mode >= MPOL_MAX || nodes_empty(*nodes)) {
		return (struct mempolicy *)ERR_PTR(-EINVAL);
	}
	pol = (struct mempolicy *)kmem_cache_alloc(policy_cache, GFP_KERNEL);
	if (!pol)
		return (struct mempolicy *)ERR_PTR(-ENOMEM);
	memset(pol, 0, sizeof(*pol));
	pol->refcnt.set(1);
	pol->mode = mode;
	pol->flags = flags;
	return pol;
}

int mpol_set_nodemask(struct mempolicy *pol, const nodemask_t *nodes)
{
	nodemask_t mask1, mask2;

	if (!pol)
		return 0;
	nodes_and(mask1, cpuset_current_mems_allowed, node_states[N_MEMORY]);
	if (pol->mode == MPOL_PREFERRED && (!nodes || nodes_empty(*nodes)))
		return mpol_ops[MPOL_PREFERRED].create(pol, nullptr);
	if (pol->flags & MPOL_FL_RELATIVE)
		mpol_relative_nodemask(&mask2, nodes, &mask1);
	else
		nodes_and(mask2, *nodes, mask1);
	if (mpol_store_user_nodemask(pol))
		pol->w.user_nodemask = *nodes;
	else
		pol->w.cpuset_mems_allowed = cpuset_current_mems_allowed;
	return mpol_ops[pol->mode].create(pol, &mask2);
}

/* ------------------------------------------------------------ references */

void __mpol_put(struct mempolicy *pol)
{
	if (pol->refcnt.dec_and_test())
		kmem_cache_free(policy_cache, pol);
}

static void mpol_rebind_policy(struct mempolicy *pol, const nodemask_t *newmask,
			       enum mpol_rebind_step step)
{
	if (!pol)
		return;
	if (!mpol_store_user_nodemask(pol) && step == MPOL_REBIND_ONCE &&
	    nodes_equal(pol->w.cpuset_mems_allowed, *newmask))
		return;
	if (step == MPOL_REBIND_STEP1 && (pol->flags & MPOL_FL_REBINDING))
		return;
	BUG_ON(step == MPOL_REBIND_STEP2 && !(pol->flags & MPOL_FL_REBINDING));
	BUG_ON(step >= MPOL_REBIND_NSTEP);
	if (step == MPOL_REBIND_STEP1)
		pol->flags |= MPOL_FL_REBINDING;
	else if (step == MPOL_REBIND_STEP2)
		pol->flags &= (unsigned short)~MPOL_FL_REBINDING;
	mpol_ops[pol->mode].rebind(pol, newmask, step);
}

struct mempolicy *__mpol_dup(struct mempolicy *old)
{
	struct mempolicy *pol = (struct mempolicy *)kmem_cache_alloc(policy_cache, GFP_KERNEL);

	if (!pol)
		return (struct mempolicy *)ERR_PTR(-ENOMEM);
	if (old == current->mempolicy) {
		task_lock(current);
		*pol = *old;
		task_unlock(current);
	} else {
		*pol = *old;
	}
	/* A copy taken between the two steps of a rebind must not keep the
	 * widened mask. */
	if (current_cpuset_is_being_rebound()) {
		nodemask_t mems = cpuset_mems_allowed(current);

		mpol_rebind_policy(pol, &mems,
				   (pol->flags & MPOL_FL_REBINDING) ? MPOL_REBIND_STEP2
								    : MPOL_REBIND_ONCE);
	}
	pol->refcnt.set(1);
	return pol;
}

int vma_dup_policy(struct vm_area_struct *src, struct vm_area_struct *dst)
{
	struct mempolicy *pol = mpol_dup(src->vm_policy);

	if (IS_ERR(pol))
		return (int)PTR_ERR(pol);
	dst->vm_policy = pol;
	return 0;
}

bool __mpol_equal(struct mempolicy *a, struct mempolicy *b)
{
	if (!a || !b)
		return false;
	if (a->mode != b->mode || a->flags != b->flags)
		return false;
	if (mpol_store_user_nodemask(a) && !nodes_equal(a->w.user_nodemask, b->w.user_nodemask))
		return false;
	switch (a->mode) {
	case MPOL_BIND:
	case MPOL_INTERLEAVE:
		return nodes_equal(a->v.nodes, b->v.nodes);
	case MPOL_PREFERRED:
		return a->v.preferred_node == b->v.preferred_node;
	default:
		BUG();
	}
}

/* ------------------------------------------------------------ which policy */

struct mempolicy *task_mempolicy(struct task_struct *tsk)
{
	return tsk->mempolicy;
}

struct mempolicy *get_task_policy(struct task_struct *p)
{
	struct mempolicy *pol = p->mempolicy;
	int node;

	if (pol)
		return pol;
	node = numa_node_id();
	if (node != NUMA_NO_NODE) {
		pol = &preferred_node_policy[node];
		if (pol->mode)
			return pol;
	}
	return &default_policy;
}

struct mempolicy *__get_vma_policy(struct vm_area_struct *vma, unsigned long addr)
{
	struct mempolicy *pol;

	if (!vma)
		return nullptr;
	if (vma->vm_ops && vma->vm_ops->get_policy)
		return vma->vm_ops->get_policy(vma, addr);
	pol = vma->vm_policy;
	/* A shared range's policy may be replaced under us: the caller
	 * holds a reference of its own and drops it with mpol_cond_put. */
	if (pol && (pol->flags & MPOL_FL_SHARED))
		mpol_get(pol);
	return pol;
}

struct mempolicy *get_vma_policy(struct vm_area_struct *vma, unsigned long addr)
{
	struct mempolicy *pol = __get_vma_policy(vma, addr);

	return pol ? pol : get_task_policy(current);
}

bool vma_migratable(struct vm_area_struct *vma)
{
	if (vma->vm_flags & (VM_IO | VM_PFNMAP))
		return false;
	if (vma->vm_file && gfp_zone(mapping_gfp_mask(vma->vm_file->f_mapping)) < policy_zone)
		return false;
	return true;
}

bool vma_policy_mof(struct vm_area_struct *vma)
{
	struct mempolicy *pol;

	if (vma->vm_ops && vma->vm_ops->get_policy) {
		bool ret;

		pol = vma->vm_ops->get_policy(vma, vma->vm_start);
		ret = pol && (pol->flags & MPOL_FL_MOVE_ON_FAULT);
		mpol_cond_put(pol);
		return ret;
	}
	pol = vma->vm_policy;
	if (!pol)
		pol = get_task_policy(current);
	return pol->flags & MPOL_FL_MOVE_ON_FAULT;
}

/* ------------------------------------------------------------ interleave */

/* Round robin over the policy's nodes, for allocations with no address. */
static int interleave_nodes(struct mempolicy *pol)
{
	struct task_struct *me = current;
	int nid = me->il_next;
	int next = next_node_in(nid, pol->v.nodes);

	if (next < MAX_NUMNODES)
		me->il_next = (short)next;
	return nid;
}

static int offset_il_node(struct mempolicy *pol, unsigned long off)
{
	int nid = interleave_offset_node(&pol->v.nodes, off);

	return nid == NUMA_NO_NODE ? numa_node_id() : nid;
}

int interleave_nid(struct mempolicy *pol, struct vm_area_struct *vma, unsigned long addr,
		   unsigned int shift)
{
	if (vma)
		return offset_il_node(pol, interleave_offset(vma->vm_pgoff, vma->vm_start, addr,
							     shift));
	return interleave_nodes(pol);
}

/* ------------------------------------------------------------ zonelists */

static struct zonelist *policy_zonelist(gfp_t gfp, struct mempolicy *pol, int nd)
{
	switch (pol->mode) {
	case MPOL_PREFERRED:
		if (!(pol->flags & MPOL_FL_LOCAL))
			nd = pol->v.preferred_node;
		break;
	case MPOL_BIND:
		/* Only this node may be used: one of the policy's then. */
		if ((gfp & __GFP_THISNODE) && !node_isset(nd, pol->v.nodes))
			nd = first_node(pol->v.nodes);
		break;
	default:
		BUG();
	}
	return node_zonelist(nd, gfp);
}

static nodemask_t *policy_nodemask(gfp_t gfp, struct mempolicy *pol)
{
	enum zone_type zone = policy_zone;

	if (pol->mode != MPOL_BIND)
		return nullptr;
	BUG_ON(zone == ZONE_MOVABLE);
	/* Nodes that only have movable memory bind movable requests only. */
	if (!nodes_intersects(pol->v.nodes, node_states[N_MEMORY]))
		zone = ZONE_MOVABLE;
	if (gfp_zone(gfp) >= zone && cpuset_nodemask_valid_mems_allowed(&pol->v.nodes))
		return &pol->v.nodes;
	return nullptr;
}

/* ------------------------------------------------------------ allocation */

static struct page *alloc_page_interleave(gfp_t gfp, unsigned int order, int nid)
{
	struct zonelist *zl = node_zonelist(nid, gfp);
	struct page *page = __alloc_pages(gfp, order, zl);

	if (page && page_zone(page) == zonelist_zone(&zl->_zonerefs[0]))
		inc_zone_page_state(page, NUMA_INTERLEAVE_HIT);
	return page;
}

struct page *alloc_pages_current(gfp_t gfp, unsigned int order)
{
	struct mempolicy *pol = &default_policy;
	unsigned int cookie = 0;
	struct page *page;

	if (!in_interrupt() && !(gfp & __GFP_THISNODE))
		pol = get_task_policy(current);
	do {
		if (cpusets_enabled())
			cookie = read_mems_allowed_begin();
		if (pol->mode == MPOL_INTERLEAVE)
			page = alloc_page_interleave(gfp, order, interleave_nodes(pol));
		else
			page = __alloc_pages_nodemask(gfp, order,
						      policy_zonelist(gfp, pol, numa_node_id()),
						      policy_nodemask(gfp, pol));
		/* A cpuset change racing with us must not fail the request. */
	} while (!page && cpusets_enabled() && read_mems_allowed_retry(cookie));
	return page;
}

struct page *alloc_pages_vma(gfp_t gfp, int order, struct vm_area_struct *vma,
			     unsigned long addr, int node, bool hugepage)
{
	unsigned int cookie = 0;
	struct mempolicy *pol;
	struct page *page;
	nodemask_t *nmask;

	if (node == NUMA_NO_NODE)
		node = numa_node_id();
retry:
	pol = get_vma_policy(vma, addr);
	if (cpusets_enabled())
		cookie = read_mems_allowed_begin();

	if (pol->mode == MPOL_INTERLEAVE) {
		int nid = interleave_nid(pol, vma, addr, PAGE_SHIFT + (unsigned int)order);

		mpol_cond_put(pol);
		page = alloc_page_interleave(gfp, (unsigned int)order, nid);
		goto out;
	}
	if (hugepage) {
		int hpage_node = node;

		if (pol->mode == MPOL_PREFERRED && !(pol->flags & MPOL_FL_LOCAL))
			hpage_node = pol->v.preferred_node;
		nmask = policy_nodemask(gfp, pol);
		/* A huge page is worth having only where it was asked for;
		 * elsewhere the fault falls back to small pages. */
		if (!nmask || node_isset(hpage_node, *nmask)) {
			mpol_cond_put(pol);
			page = __alloc_pages(gfp | __GFP_THISNODE, (unsigned int)order,
					     node_zonelist(hpage_node, gfp | __GFP_THISNODE));
			goto out;
		}
	}
	nmask = policy_nodemask(gfp, pol);
	page = __alloc_pages_nodemask(gfp, (unsigned int)order, policy_zonelist(gfp, pol, node),
				      nmask);
	mpol_cond_put(pol);
out:
	if (!page && cpusets_enabled() && read_mems_allowed_retry(cookie))
		goto retry;
	return page;
}

struct zonelist *huge_zonelist(struct vm_area_struct *vma, unsigned long addr, gfp_t gfp,
			       struct mempolicy **mpol, nodemask_t **nodemask)
{
	struct zonelist *zl;

	*mpol = get_vma_policy(vma, addr);
	*nodemask = nullptr;
	if ((*mpol)->mode == MPOL_INTERLEAVE) {
		zl = node_zonelist(interleave_nid(*mpol, vma, addr,
						  huge_page_shift(hstate_vma(vma))), gfp);
	} else {
		zl = policy_zonelist(gfp, *mpol, numa_node_id());
		if ((*mpol)->mode == MPOL_BIND)
			*nodemask = &(*mpol)->v.nodes;
	}
	return zl;
}

/* The first node of the mask in the local node's fallback order, among
 * zones up to the normal zone; the local node when there is none. */
static int bind_first_node(const struct mempolicy *pol, int local)
{
	struct zoneref *z = first_zones_zonelist(node_zonelist(local, GFP_KERNEL), ZONE_NORMAL,
						 const_cast<nodemask_t *>(&pol->v.nodes));

	return z->zone ? zone_to_nid(z->zone) : local;
}

int mempolicy_slab_node(void)
{
	int node = numa_mem_id();
	struct mempolicy *pol;

	if (in_interrupt())
		return node;
	pol = current->mempolicy;
	if (!pol || (pol->flags & MPOL_FL_LOCAL))
		return node;
	switch (pol->mode) {
	case MPOL_PREFERRED:
		return pol->v.preferred_node;
	case MPOL_INTERLEAVE:
		return interleave_nodes(pol);
	case MPOL_BIND:
		return bind_first_node(pol, node);
	default:
		BUG();
	}
}

bool init_nodemask_of_mempolicy(nodemask_t *mask)
{
	struct mempolicy *pol;

	if (!mask || !current->mempolicy)
		return false;
	task_lock(current);
	pol = current->mempolicy;
	switch (pol->mode) {
	case MPOL_PREFERRED:
		*mask = nodemask_of_node((pol->flags & MPOL_FL_LOCAL) ? numa_node_id()
								     : pol->v.preferred_node);
		break;
	case MPOL_BIND:
	case MPOL_INTERLEAVE:
		*mask = pol->v.nodes;
		break;
	default:
		BUG();
	}
	task_unlock(current);
	return true;
}

bool mempolicy_nodemask_intersects(struct task_struct *tsk, const nodemask_t *mask)
{
	struct mempolicy *pol;
	bool ret = true;

	if (!mask)
		return true;
	task_lock(tsk);
	pol = tsk->mempolicy;
	if (pol && (pol->mode == MPOL_BIND || pol->mode == MPOL_INTERLEAVE))
		ret = nodes_intersects(pol->v.nodes, *mask);
	task_unlock(tsk);
	return ret;
}

/* ------------------------------------------------------------ task policy */

long do_set_mempolicy(unsigned short mode, unsigned short flags, nodemask_t *nodes)
{
	nodemask_t none = NODE_MASK_NONE;
	struct mempolicy *pol, *old;
	int ret;

	if (!nodes)
		nodes = &none;
	pol = mpol_new(mode, flags, nodes);
	if (IS_ERR(pol))
		return PTR_ERR(pol);
	task_lock(current);
	ret = mpol_set_nodemask(pol, nodes);
	if (ret) {
		task_unlock(current);
		mpol_put(pol);
		return ret;
	}
	old = current->mempolicy;
	current->mempolicy = pol;
	if (pol && pol->mode == MPOL_INTERLEAVE && !nodes_empty(pol->v.nodes))
		current->il_next = (short)first_node(pol->v.nodes);
	task_unlock(current);
	mpol_put(old);
	return 0;
}

void mpol_put_task_policy(struct task_struct *tsk)
{
	struct mempolicy *pol;

	task_lock(tsk);
	pol = tsk->mempolicy;
	tsk->mempolicy = nullptr;
	task_unlock(tsk);
	mpol_put(pol);
}

void numa_default_policy(void)
{
	do_set_mempolicy(MPOL_DEFAULT, 0, nullptr);
}

void mpol_rebind_task(struct task_struct *tsk, const nodemask_t *newmask,
		      enum mpol_rebind_step step)
{
	mpol_rebind_policy(tsk->mempolicy, newmask, step);
}

void mpol_rebind_mm(struct mm_struct *mm, nodemask_t *newmask)
{
	down_write(&mm->mmap_sem);
	for (struct vm_area_struct *vma = mm->mmap; vma; vma = vma->vm_next)
		mpol_rebind_policy(vma->vm_policy, newmask, MPOL_REBIND_ONCE);
	up_write(&mm->mmap_sem);
}

/* ------------------------------------------------------------ balancing */

int mpol_misplaced(struct page *page, struct vm_area_struct *vma, unsigned long addr)
{
	int curnid = page_to_nid(page);
	int thiscpu = raw_smp_processor_id();
	int thisnid = cpu_to_node(thiscpu);
	struct mempolicy *pol;
	int polnid, ret = -1;

	BUG_ON(!vma);
	pol = get_vma_policy(vma, addr);
	if (!(pol->flags & MPOL_FL_MOVE_ON_FAULT))
		goto out;

	switch (pol->mode) {
	case MPOL_INTERLEAVE:
		BUG_ON(addr < vma->vm_start || addr >= vma->vm_end);
		polnid = offset_il_node(pol, vma->vm_pgoff + ((addr - vma->vm_start) >> PAGE_SHIFT));
		break;
	case MPOL_PREFERRED:
		polnid = (pol->flags & MPOL_FL_LOCAL) ? numa_node_id() : pol->v.preferred_node;
		break;
	case MPOL_BIND:
		if (node_isset(curnid, pol->v.nodes))
			goto out;
		polnid = bind_first_node(pol, numa_node_id());
		break;
	default:
		BUG();
	}
	if (pol->flags & MPOL_FL_MOVE_TO_CPU_NODE) {
		polnid = thisnid;
		if (!should_numa_migrate_memory(current, page, curnid, thiscpu))
			goto out;
	}
	if (curnid != polnid)
		ret = polnid;
out:
	mpol_cond_put(pol);
	return ret;
}

unsigned long change_prot_numa(struct vm_area_struct *vma, unsigned long start,
			       unsigned long end)
{
	unsigned long nr = change_protection(vma, start, end, PAGE_NONE, 0, 1);

	if (nr)
		count_vm_events(NUMA_PTE_UPDATES, (long)nr);
	return nr;
}

/* ------------------------------------------------------------ start-up */

/* 1 "enable", -1 "disable", 0 not given. */
static int numabalancing_override;

static int __init setup_numabalancing(char *str)
{
	if (str && !strcmp(str, "enable")) {
		numabalancing_override = 1;
		return 1;
	}
	if (str && !strcmp(str, "disable")) {
		numabalancing_override = -1;
		return 1;
	}
	pr_warn("Unable to parse numa_balancing=\n");
	return 0;
}

static void __init check_numabalancing_enable(void)
{
	if (numabalancing_override)
		set_numabalancing_state(numabalancing_override == 1);
	if (num_node_state(N_ONLINE) > 1 && !numabalancing_override) {
		pr_info("%s automatic NUMA balancing. Configure with numa_balancing= or the "
			"kernel.numa_balancing sysctl\n",
			"Disabling");
		set_numabalancing_state(false);
	}
}

void __init numa_policy_init(void)
{
	nodemask_t interleave = NODE_MASK_NONE;
	unsigned long largest = 0;
	int nid, prefer = 0;

	policy_cache = kmem_cache_create("numa_policy", sizeof(struct mempolicy), 0,
					 SLAB_PANIC_ON_FAIL, nullptr);
	sn_cache = kmem_cache_create("shared_policy_node", sizeof(struct sp_node), 0,
				     SLAB_PANIC_ON_FAIL, nullptr);

	for_each_node(nid) {
		struct mempolicy *pol = &preferred_node_policy[nid];

		pol->refcnt.set(1);
		pol->flags = MPOL_FL_MOVE_ON_FAULT | MPOL_FL_MOVE_TO_CPU_NODE;
		pol->v.preferred_node = (short)nid;
		pol->mode = MPOL_PREFERRED;
	}

	/* Start-up allocations are spread over the nodes big enough to take
	 * a share; on a machine of tiny nodes, the biggest takes them all. */
	for_each_node_state(nid, N_MEMORY) {
		unsigned long total = NODE_DATA(nid)->node_present_pages;

		if (largest < total) {
			largest = total;
			prefer = nid;
		}
		if ((total << PAGE_SHIFT) >= (16UL << 20))
			node_set(nid, interleave);
	}
	if (nodes_empty(interleave))
		node_set(prefer, interleave);
	if (do_set_mempolicy(MPOL_INTERLEAVE, 0, &interleave))
		pr_err("%s: interleaving failed\n", __func__);

	check_numabalancing_enable();
}

KOVRA_END_DECLS

__setup("numa_balancing=", setup_numabalancing);
