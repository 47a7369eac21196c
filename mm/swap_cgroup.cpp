/*
 * Swap accounting records: for each slot of each swap area, the memory id
 * of the group that the slot is charged to.  An area's records live in
 * whole pages reached through an array, built at swapon and freed at
 * swapoff, so that a large area needs no large contiguous block.
 */
#include <kovra/swap_cgroup.h>
#include <kovra/memcontrol.h>
#include <kovra/swapops.h>
#include <kovra/mm.h>
#include <kovra/gfp.h>
#include <kovra/vmalloc.h>
#include <kovra/mutex.h>
#include <kovra/spinlock.h>
#include <kovra/printk.h>
#include <kovra/errno.h>

KOVRA_BEGIN_DECLS

struct swap_cgroup {
	unsigned short id;
};
static_assert(sizeof(struct swap_cgroup) * SC_PER_PAGE == 4096);

struct swap_cgroup_ctrl {
	struct page **map;
	unsigned long length;
	spinlock_t lock;
};

static struct swap_cgroup_ctrl swap_cgroup_ctrl[MAX_SWAPFILES];

/* Serialises building and tearing down an area's table. */
static DEFINE_MUTEX(swap_cgroup_mutex);

/* One zero-filled page per array entry; on failure the pages made so far
 * are freed again. */
static int swap_cgroup_prepare(int type)
{
	struct swap_cgroup_ctrl *ctrl = &swap_cgroup_ctrl[type];
	unsigned long idx;

	for (idx = 0; idx < ctrl->length; idx++) {
		struct page *page = alloc_page(GFP_KERNEL | __GFP_ZERO);

		if (!page)
			goto not_enough_page;
		ctrl->map[idx] = page;
	}
	return 0;
not_enough_page:
	while (idx--)
		__free_page(ctrl->map[idx]);
	return -ENOMEM;
}

static struct swap_cgroup *lookup_swap_cgroup(swp_entry_t ent, struct swap_cgroup_ctrl **ctrlp)
{
	unsigned long offset = swp_offset(ent);
	struct swap_cgroup_ctrl *ctrl = &swap_cgroup_ctrl[swp_type(ent)];
	struct swap_cgroup *sc;

	if (ctrlp)
		*ctrlp = ctrl;
	sc = (struct swap_cgroup *)page_address(ctrl->map[offset / SC_PER_PAGE]);
	return sc + offset % SC_PER_PAGE;
}

unsigned short swap_cgroup_cmpxchg(swp_entry_t ent, unsigned short old, unsigned short new_id)
{
	struct swap_cgroup_ctrl *ctrl;
	struct swap_cgroup *sc = lookup_swap_cgroup(ent, &ctrl);
	unsigned long flags;
	unsigned short retval;

	spin_lock_irqsave(&ctrl->lock, flags);
	retval = sc->id;
	if (retval == old)
		sc->id = new_id;
	else
		retval = 0;
	spin_unlock_irqrestore(&ctrl->lock, flags);
	return retval;
}

unsigned short swap_cgroup_record(swp_entry_t ent, unsigned short id)
{
	struct swap_cgroup_ctrl *ctrl;
	struct swap_cgroup *sc = lookup_swap_cgroup(ent, &ctrl);
	unsigned long flags;
	unsigned short old;

	spin_lock_irqsave(&ctrl->lock, flags);
	old = sc->id;
	sc->id = id;
	spin_unlock_irqrestore(&ctrl->lock, flags);
	return old;
}

unsigned short lookup_swap_cgroup_id(swp_entry_t ent)
{
	return READ_ONCE(lookup_swap_cgroup(ent, nullptr)->id);
}

int swap_cgroup_swapon(int type, unsigned long max_pages)
{
	struct swap_cgroup_ctrl *ctrl;
	unsigned long length;
	struct page **array;

	if (!do_swap_account)
		return 0;

	length = swap_cgroup_map_length(max_pages);
	array = (struct page **)vzalloc(length * sizeof(void *));
	if (!array)
		goto nomem;

	ctrl = &swap_cgroup_ctrl[type];
	mutex_lock(&swap_cgroup_mutex);
	ctrl->length = length;
	ctrl->map = array;
	spin_lock_init(&ctrl->lock);
	if (swap_cgroup_prepare(type)) {
		ctrl->map = nullptr;
		ctrl->length = 0;
		mutex_unlock(&swap_cgroup_mutex);
		vfree(array);
		goto nomem;
	}
	mutex_unlock(&swap_cgroup_mutex);
	return 0;
nomem:
	pr_info("couldn't allocate enough memory for swap_cgroup\n");
	pr_info("swap_cgroup can be disabled by swapaccount=0 boot option\n");
	return -ENOMEM;
}

void swap_cgroup_swapoff(int type)
{
	struct swap_cgroup_ctrl *ctrl;
	struct page **map;
	unsigned long length;

	if (!do_swap_account)
		return;

	mutex_lock(&swap_cgroup_mutex);
	ctrl = &swap_cgroup_ctrl[type];
	map = ctrl->map;
	length = ctrl->length;
	ctrl->map = nullptr;
	ctrl->length = 0;
	mutex_unlock(&swap_cgroup_mutex);

	if (map) {
		for (unsigned long i = 0; i < length; i++) {
			if (map[i])
				__free_page(map[i]);
		}
		vfree(map);
	}
}

KOVRA_END_DECLS
