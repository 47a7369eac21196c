/* A swap type of the self-tests' own: the first unused slot of the swap
 * table (or a new one), marked used with its lock and list nodes ready and
 * nothing else set; the caller gives it slots and maps.  Null when the table
 * is full or memory is short. */
#ifndef KOVRA_TESTS_KERNEL_KST_SWAP_H
#define KOVRA_TESTS_KERNEL_KST_SWAP_H

#include <kovra/kernel.h>
#include <kovra/plist.h>
#include <kovra/slab.h>
#include <kovra/spinlock.h>
#include <kovra/swap.h>
#include <kovra/swapfile.h>

static inline struct swap_info_struct *kst_swap_type_take(void)
{
	struct swap_info_struct *si = nullptr;
	unsigned int type;

	spin_lock(&swap_lock);
	for (type = 0; type < nr_swapfiles; type++)
		if (!(swap_info[type]->flags & SWP_USED))
			break;
	if (type < nr_swapfiles) {
		si = swap_info[type];
		si->flags = SWP_USED;
	}
	spin_unlock(&swap_lock);
	if (!si) {
		si = (struct swap_info_struct *)kzalloc(sizeof(*si), GFP_KERNEL);
		if (!si)
			return nullptr;
		spin_lock(&swap_lock);
		type = nr_swapfiles;
		if (type >= MAX_SWAPFILES) {
			spin_unlock(&swap_lock);
			kfree(si);
			return nullptr;
		}
		si->type = (signed char)type;
		si->flags = SWP_USED;
		swap_info[type] = si;
		WRITE_ONCE(nr_swapfiles, type + 1);
		spin_unlock(&swap_lock);
	}
	spin_lock_init(&si->lock);
	plist_node_init(&si->list, 0);
	plist_node_init(&si->avail_list, 0);
	return si;
}

#endif
