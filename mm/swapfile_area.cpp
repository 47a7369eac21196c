/*
 * Swap areas: switching a block device or a file on and off as swap, the
 * header of its first page, the priorities that order the areas, the
 * extents that map slots to device pages, and /proc/swaps.
 *
 * Lock order: swapon_mutex, swap_lock, an area's lock, swap_avail_lock.
 * An entry of swap_info is never freed, so a pointer to an area stays
 * valid; its flags tell what state it is in.
 */
#include <kovra/swap.h>
#include <kovra/swapfile.h>
#include <kovra/swapops.h>
#include <kovra/swap_cgroup.h>
#include <kovra/kernel.h>
#include <kovra/backing-dev.h>
#include <kovra/blkdev.h>
#include <kovra/block_dev.h>
#include <kovra/bug.h>
#include <kovra/capability.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/file.h>
#include <kovra/fs.h>
#include <kovra/genhd.h>
#include <kovra/highmem.h>
#include <kovra/init.h>
#include <kovra/mm.h>
#include <kovra/mutex.h>
#include <kovra/namei.h>
#include <kovra/pagemap.h>
#include <kovra/percpu.h>
#include <kovra/poll.h>
#include <kovra/printk.h>
#include <kovra/proc_fs.h>
#include <kovra/random.h>
#include <kovra/sched.h>
#include <kovra/security.h>
#include <kovra/signal.h>
#include <kovra/seq_file.h>
#include <kovra/slab.h>
#include <kovra/spinlock.h>
#include <kovra/vmalloc.h>
#include <kovra/wait.h>
#include <uapi/kovra/openflags.h>
#include <kovra/frontswap.h>
#include "swap_header.h"
#include "swap_math.h"

KOVRA_BEGIN_DECLS

/* Every enabled area, highest priority first (the nodes hold it negated). */
PLIST_HEAD(swap_active_head);
/* The last priority given to an area that asked for none. */
static int least_priority;
static DEFINE_MUTEX(swapon_mutex);
/* Counts swapon and swapoff, so that pollers of /proc/swaps see each. */
static atomic_t proc_poll_event;
static DECLARE_WAIT_QUEUE_HEAD(proc_poll_wait);

/* ------------------------------------------------ extents */

int add_swap_extent(struct swap_info_struct *sis, unsigned long start_page,
		    unsigned long nr_pages, u64 start_block)
{
	struct swap_extent *se, *new_se;
	struct list_head *lh;

	if (start_page == 0) {
		se = &sis->first_swap_extent;
		sis->curr_swap_extent = se;
		se->start_page = 0;
		se->nr_pages = nr_pages;
		se->start_block = start_block;
		return 1;
	}
	lh = sis->first_swap_extent.list.prev;
	se = list_entry(lh, struct swap_extent, list);
	BUG_ON(se->start_page + se->nr_pages != start_page);
	if (se->start_block + se->nr_pages == start_block) {
		se->nr_pages += nr_pages;
		return 0;
	}
	new_se = (struct swap_extent *)kmalloc(sizeof(*se), GFP_KERNEL);
	if (!new_se)
		return -ENOMEM;
	new_se->start_page = start_page;
	new_se->nr_pages = nr_pages;
	new_se->start_block = start_block;
	list_add_tail(&new_se->list, &sis->first_swap_extent.list);
	return 1;
}

static void destroy_swap_extents(struct swap_info_struct *sis)
{
	while (!list_empty(&sis->first_swap_extent.list)) {
		struct swap_extent *se = list_first_entry(&sis->first_swap_extent.list,
							  struct swap_extent, list);

		list_del(&se->list);
		kfree(se);
	}
	if (sis->flags & SWP_FILE) {
		struct file *swap_file = sis->swap_file;
		struct address_space *mapping = swap_file->f_mapping;

		sis->flags &= ~SWP_FILE;
		if (mapping->a_ops->swap_deactivate)
			mapping->a_ops->swap_deactivate(swap_file);
	}
}

int generic_swapfile_activate(struct swap_info_struct *sis, struct file *swap_file, u64 *span)
{
	struct address_space *mapping = swap_file->f_mapping;
	struct inode *inode = mapping->host;
	unsigned int blkbits = inode->i_blkbits;
	unsigned long blocks_per_page = PAGE_SIZE >> blkbits;
	unsigned long page_no = 0, probe_block = 0, last_block;
	u64 lowest_block = ~0ULL, highest_block = 0;
	int nr_extents = 0;
	int ret;

	last_block = (unsigned long)(i_size_read(inode) >> blkbits);
	while (probe_block + blocks_per_page <= last_block && page_no < sis->max) {
		unsigned long first_block, block_in_page;

		cond_resched();
		first_block = bmap(inode, probe_block);
		if (first_block == 0)
			goto bad_bmap;
		/* The page must start on a page boundary of the device. */
		if (first_block & (blocks_per_page - 1)) {
			probe_block++;
			goto reprobe;
		}
		for (block_in_page = 1; block_in_page < blocks_per_page; block_in_page++) {
			unsigned long block = bmap(inode, probe_block + block_in_page);

			if (block == 0)
				goto bad_bmap;
			if (block != first_block + block_in_page) {
				probe_block++;
				goto reprobe;
			}
		}
		first_block >>= (PAGE_SHIFT - blkbits);
		if (page_no) {
			if (first_block < lowest_block)
				lowest_block = first_block;
			if (first_block > highest_block)
				highest_block = first_block;
		}
		ret = add_swap_extent(sis, page_no, 1, first_block);
		if (ret < 0)
			return ret;
		nr_extents += ret;
		page_no++;
		probe_block += blocks_per_page;
reprobe:
		continue;
	}
	ret = nr_extents;
	*span = lowest_block <= highest_block ? 1 + highest_block - lowest_block : 1;
	if (page_no == 0)
		page_no = 1;	/* swapon reports an empty file */
	sis->max = (unsigned int)page_no;
	sis->pages = (unsigned int)page_no - 1;
	sis->highest_bit = (unsigned int)page_no - 1;
	return ret;

bad_bmap:
	pr_err("swapon: swapfile has holes\n");
	return -EINVAL;
}

/* ------------------------------------------------ queries */

u64 swapdev_block(int type, unsigned long offset)
{
	struct block_device *bdev;

	if ((unsigned int)type >= READ_ONCE(nr_swapfiles))
		return 0;
	if (!(swap_info[type]->flags & SWP_WRITEOK))
		return 0;
	return map_swap_entry(swp_entry((unsigned long)type, offset), &bdev);
}

int swap_type_of(u32 device, u64 offset, struct block_device **bdev_p)
{
	spin_lock(&swap_lock);
	for (unsigned int type = 0; type < nr_swapfiles; type++) {
		struct swap_info_struct *sis = swap_info[type];
		struct block_device *bdev;

		if (!(sis->flags & SWP_WRITEOK))
			continue;
		if (!device) {
			if (bdev_p)
				*bdev_p = bdgrab(sis->bdev);
			spin_unlock(&swap_lock);
			return (int)type;
		}
		bdev = sis->bdev;
		if (bdev && bdev->bd_dev == device) {
			if (sis->first_swap_extent.start_block == offset) {
				if (bdev_p)
					*bdev_p = bdgrab(bdev);
				spin_unlock(&swap_lock);
				return (int)type;
			}
		}
	}
	spin_unlock(&swap_lock);
	return -ENODEV;
}

/* ------------------------------------------------ enabling */

/* Gives the area its priority and opens it for allocation (swap_lock and
 * the area's lock held). */
static void enable_swap_info(struct swap_info_struct *p, int prio, unsigned char *swap_map,
			     struct swap_cluster_info *cluster_info)
	__no_thread_safety_analysis
{
	if (prio >= 0)
		p->prio = (short)prio;
	else
		p->prio = (short)--least_priority;
	plist_node_init(&p->list, -p->prio);
	plist_node_init(&p->avail_list, -p->prio);
	p->swap_map = swap_map;
	p->cluster_info = cluster_info;
	p->flags |= SWP_WRITEOK;
	nr_swap_pages.add(p->pages);
	total_swap_pages += p->pages;
	plist_add(&p->list, &swap_active_head);
	swap_avail_add(p);
}

/* Takes a free entry of swap_info, or makes a new one. */
static struct swap_info_struct *alloc_swap_info(void)
{
	struct swap_info_struct *p;
	unsigned int type;

	p = (struct swap_info_struct *)kzalloc(sizeof(*p), GFP_KERNEL);
	if (!p)
		return (struct swap_info_struct *)ERR_PTR(-ENOMEM);

	spin_lock(&swap_lock);
	for (type = 0; type < nr_swapfiles; type++) {
		if (!(swap_info[type]->flags & SWP_USED))
			break;
	}
	if (type >= MAX_SWAPFILES) {
		spin_unlock(&swap_lock);
		kfree(p);
		return (struct swap_info_struct *)ERR_PTR(-EPERM);
	}
	if (type >= nr_swapfiles) {
		p->type = (signed char)type;
		swap_info[type] = p;
		/* The entry is complete before readers may index it. */
		__atomic_store_n(&nr_swapfiles, nr_swapfiles + 1, __ATOMIC_RELEASE);
	} else {
		kfree(p);
		p = swap_info[type];
	}
	/* A reused entry keeps only its type, its slot map being gone. */
	p->flags = SWP_USED;
	p->prio = 0;
	p->max = 0;
	p->swap_map = nullptr;
	p->cluster_info = nullptr;
	p->percpu_cluster = nullptr;
	p->pages = 0;
	p->inuse_pages = 0;
	p->lowest_bit = 0;
	p->highest_bit = 0;
	p->cluster_next = 0;
	p->cluster_nr = 0;
	p->bdev = nullptr;
	p->swap_file = nullptr;
	p->old_block_size = 0;
	p->frontswap_map = nullptr;
	p->frontswap_pages.set(0);
	p->free_clusters.head.flags = CLUSTER_NULL;
	p->free_clusters.head.data = 0;
	p->free_clusters.tail = p->free_clusters.head;
	p->discard_clusters = p->free_clusters;
	INIT_LIST_HEAD(&p->first_swap_extent.list);
	p->curr_swap_extent = &p->first_swap_extent;
	plist_node_init(&p->list, 0);
	plist_node_init(&p->avail_list, 0);
	spin_unlock(&swap_lock);
	spin_lock_init(&p->lock);
	return p;
}

/* Takes hold of the device or file; a regular file's inode stays locked
 * until swapon ends. */
static int claim_swapfile(struct swap_info_struct *p, struct inode *inode)
	__no_thread_safety_analysis
{
	int error;

	if (S_ISBLK(inode->i_mode)) {
		p->bdev = bdgrab(I_BDEV(inode));
		error = blkdev_get(p->bdev, FMODE_READ | FMODE_WRITE | FMODE_EXCL, p);
		if (error < 0) {
			p->bdev = nullptr;
			return error;
		}
		p->old_block_size = p->bdev->bd_block_size;
		error = set_blocksize(p->bdev, (int)PAGE_SIZE);
		if (error < 0)
			return error;
		p->flags |= SWP_BLKDEV;
	} else if (S_ISREG(inode->i_mode)) {
		p->bdev = inode->i_sb->s_bdev;
		inode_lock(inode);
		if (IS_SWAPFILE(inode))
			return -EBUSY;
	} else {
		return -EINVAL;
	}
	return 0;
}

/* The largest slot count a swap entry can address: the largest offset
 * that survives the trip through a page-table entry, plus one. */
static unsigned long swap_entry_limit(void)
{
	swp_entry_t e = pte_to_swp_entry(swp_entry_to_pte(swp_entry(0, ~0UL)));

	return swp_offset(e) + 1;
}

/* Checks the header: maxpages, or 0 after the message of the fault. */
static unsigned long read_swap_header(struct swap_info_struct *p, union swap_header *h,
				      struct inode *inode)
{
	struct swap_header_result res;
	unsigned long long size_pages = (unsigned long long)i_size_read(inode) >> PAGE_SHIFT;
	unsigned long limit = swap_entry_limit();

	switch (swap_header_check(h, limit, size_pages, S_ISREG(inode->i_mode), &res)) {
	case SWAP_HDR_OK:
		break;
	case SWAP_HDR_NO_SIGNATURE:
		pr_err("Unable to find swap-space signature\n");
		return 0;
	case SWAP_HDR_BAD_VERSION:
		pr_warn("Unable to handle swap header version %d\n", (int)h->info.version);
		return 0;
	case SWAP_HDR_SHORT:
		pr_warn("Swap area shorter than signature indicates\n");
		return 0;
	case SWAP_HDR_REFUSED:
		return 0;
	}
	if (res.truncated)
		pr_warn("Truncating oversized swap area, only using %luk out of %luk\n",
			res.maxpages << (PAGE_SHIFT - 10),
			(unsigned long)h->info.last_page << (PAGE_SHIFT - 10));
	p->lowest_bit = 1;
	p->cluster_next = 1;
	p->cluster_nr = 0;
	p->highest_bit = (unsigned int)(res.maxpages - 1);
	return res.maxpages;
}

static void count_cluster_used(struct swap_cluster_info *ci, unsigned long slot)
{
	if (ci)
		ci[slot / SLOTS_PER_CLUSTER].data += 1;
}

/* Marks the bad and header slots, counts them in their clusters and maps
 * the slots to the device: the number of extents or a negative error. */
static int setup_swap_map_and_extents(struct swap_info_struct *p, union swap_header *h,
				      unsigned char *swap_map, struct swap_cluster_info *ci,
				      unsigned long maxpages, u64 *span)
{
	unsigned long nr_good_pages = maxpages - 1;
	unsigned long nr_clusters = DIV_ROUND_UP(maxpages, SLOTS_PER_CLUSTER);
	int nr_extents = 0;

	for (u32 i = 0; i < h->info.nr_badpages; i++) {
		unsigned int page_nr = h->info.badpages[i];

		if (page_nr == 0 || page_nr > h->info.last_page)
			return -EINVAL;
		if (page_nr < maxpages) {
			swap_map[page_nr] = SLOT_BAD;
			nr_good_pages--;
			count_cluster_used(ci, page_nr);
		}
	}
	/* The last cluster is never free: its slots past the end count. */
	for (unsigned long i = maxpages; i < nr_clusters * SLOTS_PER_CLUSTER; i++)
		count_cluster_used(ci, i);

	if (nr_good_pages) {
		swap_map[0] = SLOT_BAD;
		count_cluster_used(ci, 0);
		p->max = (unsigned int)maxpages;
		p->pages = (unsigned int)nr_good_pages;
		if (S_ISBLK(p->swap_file->f_mapping->host->i_mode)) {
			nr_extents = add_swap_extent(p, 0, p->max, 0);
			*span = p->pages;
		} else {
			struct address_space *mapping = p->swap_file->f_mapping;

			if (mapping->a_ops->swap_activate) {
				nr_extents = mapping->a_ops->swap_activate(p, p->swap_file, span);
				if (nr_extents == 0) {
					p->flags |= SWP_FILE;
					nr_extents = add_swap_extent(p, 0, p->max, 0);
					*span = p->pages;
				}
			} else {
				nr_extents = generic_swapfile_activate(p, p->swap_file, span);
			}
		}
		if (nr_extents < 0)
			return nr_extents;
		nr_good_pages = p->pages;
	}
	if (!nr_good_pages) {
		pr_warn("Empty swap-file\n");
		return -EINVAL;
	}
	if (ci)
		swap_init_free_clusters(p, ci, nr_clusters);
	return nr_extents;
}

/* Discards the area's blocks, all but the header page: 0 or the first
 * error. */
static int discard_swap(struct swap_info_struct *si)
{
	struct swap_extent *se;
	u64 start_block, nr_blocks;
	int err = 0;

	se = &si->first_swap_extent;
	start_block = (se->start_block + 1) << (PAGE_SHIFT - 9);
	nr_blocks = ((u64)se->nr_pages - 1) << (PAGE_SHIFT - 9);
	if (nr_blocks) {
		err = blkdev_issue_discard(si->bdev, start_block, nr_blocks, GFP_KERNEL, 0);
		if (err)
			return err;
		cond_resched();
	}
	list_for_each_entry(se, &si->first_swap_extent.list, list) {
		start_block = se->start_block << (PAGE_SHIFT - 9);
		nr_blocks = (u64)se->nr_pages << (PAGE_SHIFT - 9);
		err = blkdev_issue_discard(si->bdev, start_block, nr_blocks, GFP_KERNEL, 0);
		if (err)
			break;
		cond_resched();
	}
	return err;
}

static void swaps_changed(void)
{
	proc_poll_event.inc();
	wake_up_interruptible(&proc_poll_wait);
}

long sys_swapon(const char __user *specialfile, int swap_flags)
	__no_thread_safety_analysis /* the inode lock spans the call */
{
	struct swap_info_struct *p;
	struct filename *name = nullptr;
	struct file *swap_file = nullptr;
	struct address_space *mapping;
	struct inode *inode = nullptr;
	struct page *page = nullptr;
	union swap_header *swap_header;
	unsigned char *swap_map = nullptr;
	struct swap_cluster_info *cluster_info = nullptr;
	unsigned long *frontswap_map = nullptr;
	unsigned long maxpages;
	u64 span = 0;
	int nr_extents;
	int prio;
	long error;

	if (swap_flags & ~SWAPON_FLAGS_VALID)
		return -EINVAL;
	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;

	p = alloc_swap_info();
	if (IS_ERR(p))
		return PTR_ERR(p);

	name = getname(specialfile);
	if (IS_ERR(name)) {
		error = PTR_ERR(name);
		name = nullptr;
		goto bad_swap;
	}
	swap_file = file_open_name(name, O_RDWR | O_LARGEFILE, 0);
	if (IS_ERR(swap_file)) {
		error = PTR_ERR(swap_file);
		swap_file = nullptr;
		goto bad_swap;
	}
	p->swap_file = swap_file;
	mapping = swap_file->f_mapping;
	inode = mapping->host;

	error = claim_swapfile(p, inode);
	if (unlikely(error))
		goto bad_swap;

	if (!mapping->a_ops->readpage) {
		error = -EINVAL;
		goto bad_swap;
	}
	page = read_mapping_page(mapping, 0, swap_file);
	if (IS_ERR(page)) {
		error = PTR_ERR(page);
		page = nullptr;
		goto bad_swap;
	}
	swap_header = (union swap_header *)kmap(page);

	maxpages = read_swap_header(p, swap_header, inode);
	if (unlikely(!maxpages)) {
		error = -EINVAL;
		goto bad_swap;
	}

	swap_map = (unsigned char *)vzalloc(maxpages);
	if (!swap_map) {
		error = -ENOMEM;
		goto bad_swap;
	}
	if (bdi_capabilities(inode_to_bdi(inode)) & BDI_CAP_STABLE_PAGES)
		p->flags |= SWP_STABLE_WRITES;

	if (p->bdev && blk_queue_flag(bdev_get_queue(p->bdev), QF_NONROT)) {
		unsigned long nr_clusters = DIV_ROUND_UP(maxpages, SLOTS_PER_CLUSTER);
		int cpu;

		p->flags |= SWP_SOLIDSTATE;
		/* Spread the writes of a flash device over its whole area. */
		p->cluster_next = 1 + (unsigned int)(prandom_u32() % p->highest_bit);
		cluster_info = (struct swap_cluster_info *)vzalloc(nr_clusters *
								   sizeof(*cluster_info));
		if (!cluster_info) {
			error = -ENOMEM;
			goto bad_swap;
		}
		p->percpu_cluster = alloc_percpu(struct percpu_cluster);
		if (!p->percpu_cluster) {
			error = -ENOMEM;
			goto bad_swap;
		}
		for_each_possible_cpu(cpu) {
			struct percpu_cluster *cluster = per_cpu_ptr(p->percpu_cluster, cpu);

			cluster->index.flags = CLUSTER_NULL;
			cluster->index.data = 0;
			cluster->next = 0;
		}
	}

	error = swap_cgroup_swapon(p->type, maxpages);
	if (error)
		goto bad_swap;

	nr_extents = setup_swap_map_and_extents(p, swap_header, swap_map, cluster_info, maxpages,
						&span);
	if (unlikely(nr_extents < 0)) {
		error = nr_extents;
		goto bad_swap;
	}

	if (p->bdev && (swap_flags & SWAPON_DISCARD) &&
	    blk_queue_discard(bdev_get_queue(p->bdev))) {
		p->flags |= SWP_DISCARDABLE | SWP_AREA_DISCARD | SWP_PAGE_DISCARD;
		if (swap_flags & SWAPON_DISCARD_AREA_ONLY)
			p->flags &= ~SWP_PAGE_DISCARD;
		else if (swap_flags & SWAPON_DISCARD_PAGES_ONLY)
			p->flags &= ~SWP_AREA_DISCARD;
		if (p->flags & SWP_AREA_DISCARD) {
			int err = discard_swap(p);

			if (unlikely(err))
				pr_err("swapon: discard_swap(%p): %d\n", p, err);
		}
	}

	/* frontswap: one bit per slot; without it the area is simply never
	 * offered to a back end. */
	frontswap_map = (unsigned long *)vzalloc(BITS_TO_LONGS(maxpages) * sizeof(long));

	mutex_lock(&swapon_mutex);
	prio = -1;
	if (swap_flags & SWAPON_PRIO_GIVEN)
		prio = swap_flags & SWAPON_PRIO_MASK;
	/* frontswap hook: the back ends learn of the area before it is
	 * enabled; a back end registering meanwhile finds the bitmap. */
	if (frontswap_enabled())
		__frontswap_init((unsigned int)p->type, frontswap_map);
	else
		p->frontswap_map = frontswap_map;
	spin_lock(&swap_lock);
	spin_lock(&p->lock);
	enable_swap_info(p, prio, swap_map, cluster_info);
	spin_unlock(&p->lock);
	spin_unlock(&swap_lock);
	pr_info("Adding %uk swap on %s.  Priority:%d extents:%d across:%lluk %s%s%s%s%s\n",
		p->pages << (PAGE_SHIFT - 10), name->name, p->prio, nr_extents,
		(unsigned long long)span << (PAGE_SHIFT - 10),
		(p->flags & SWP_SOLIDSTATE) ? "SS" : "",
		(p->flags & SWP_DISCARDABLE) ? "D" : "",
		(p->flags & SWP_AREA_DISCARD) ? "s" : "",
		(p->flags & SWP_PAGE_DISCARD) ? "c" : "",
		p->frontswap_map ? "FS" : "");
	mutex_unlock(&swapon_mutex);

	swaps_changed();
	if (S_ISREG(inode->i_mode))
		inode->i_flags |= S_SWAPFILE;
	error = 0;
	goto out;

bad_swap:
	if (p->percpu_cluster)
		free_percpu(p->percpu_cluster);
	p->percpu_cluster = nullptr;
	if (inode && S_ISBLK(inode->i_mode) && p->bdev) {
		if (p->old_block_size)
			set_blocksize(p->bdev, (int)p->old_block_size);
		blkdev_put(p->bdev, FMODE_READ | FMODE_WRITE | FMODE_EXCL);
	}
	destroy_swap_extents(p);
	swap_cgroup_swapoff(p->type);
	spin_lock(&swap_lock);
	p->swap_file = nullptr;
	p->flags = 0;
	spin_unlock(&swap_lock);
	vfree(swap_map);
	vfree(cluster_info);
	vfree(frontswap_map);
	if (swap_file) {
		if (inode && S_ISREG(inode->i_mode)) {
			inode_unlock(inode);
			inode = nullptr;
		}
		filp_close(swap_file, nullptr);
	}
out:
	if (page) {
		kunmap(page);
		put_page(page);
	}
	if (name)
		putname(name);
	if (inode && S_ISREG(inode->i_mode))
		inode_unlock(inode);
	return error;
}

/* ------------------------------------------------ switching off */

/* No area holds a used slot any more: no address space needs to stay on
 * the list that the unuse walks search. */
static void drain_mmlist(void)
{
	struct list_head *p, *next;

	for (unsigned int type = 0; type < nr_swapfiles; type++)
		if (swap_info[type]->inuse_pages)
			return;
	spin_lock(&mmlist_lock);
	list_for_each_safe(p, next, &init_mm.mmlist)
		list_del_init(p);
	spin_unlock(&mmlist_lock);
}

long sys_swapoff(const char __user *specialfile)
	__no_thread_safety_analysis
{
	struct swap_info_struct *p = nullptr;
	unsigned char *swap_map;
	struct swap_cluster_info *cluster_info;
	unsigned long *frontswap_map;
	struct file *swap_file, *victim;
	struct address_space *mapping;
	struct inode *inode;
	struct filename *pathname;
	struct percpu_cluster *percpu;
	unsigned int old_block_size;
	int err, found = 0;

	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	BUG_ON(!current->mm);

	pathname = getname(specialfile);
	if (IS_ERR(pathname))
		return PTR_ERR(pathname);
	victim = file_open_name(pathname, O_RDWR | O_LARGEFILE, 0);
	err = (int)PTR_ERR_OR_ZERO(victim);
	if (err)
		goto out;

	mapping = victim->f_mapping;
	spin_lock(&swap_lock);
	plist_for_each_entry(p, &swap_active_head, list) {
		if (p->flags & SWP_WRITEOK) {
			if (p->swap_file->f_mapping == mapping) {
				found = 1;
				break;
			}
		}
	}
	if (!found) {
		err = -EINVAL;
		spin_unlock(&swap_lock);
		goto out_dput;
	}
	if (!security_vm_enough_memory_mm(current->mm, p->pages)) {
		vm_unacct_memory(p->pages);
	} else {
		err = -ENOMEM;
		spin_unlock(&swap_lock);
		goto out_dput;
	}
	swap_avail_del(p);
	spin_lock(&p->lock);
	if (p->prio < 0) {
		struct swap_info_struct *si = p;

		/* Automatic priorities stay contiguous. */
		list_for_each_entry_continue(si, &swap_active_head.node_list, list.node_list) {
			si->prio++;
			si->list.prio--;
			si->avail_list.prio--;
		}
		least_priority++;
	}
	plist_del(&p->list, &swap_active_head);
	nr_swap_pages.sub(p->pages);
	total_swap_pages -= p->pages;
	p->flags &= ~SWP_WRITEOK;
	spin_unlock(&p->lock);
	spin_unlock(&swap_lock);

	current->signal->oom_flag_origin = true;
	err = try_to_unuse((unsigned int)p->type, false, 0);
	current->signal->oom_flag_origin = false;

	if (err) {
		/* Back in service, with what came in staying in memory. */
		spin_lock(&swap_lock);
		spin_lock(&p->lock);
		enable_swap_info(p, p->prio, p->swap_map, p->cluster_info);
		spin_unlock(&p->lock);
		spin_unlock(&swap_lock);
		goto out_dput;
	}

	destroy_swap_extents(p);
	free_swap_count_continuations(p);

	mutex_lock(&swapon_mutex);
	spin_lock(&swap_lock);
	spin_lock(&p->lock);
	drain_mmlist();

	/* A scan still running stops early and is waited out. */
	p->highest_bit = 0;
	while (p->flags >= SWP_SCANNING) {
		spin_unlock(&p->lock);
		spin_unlock(&swap_lock);
		schedule_timeout_uninterruptible(1);
		spin_lock(&swap_lock);
		spin_lock(&p->lock);
	}

	swap_file = p->swap_file;
	old_block_size = p->old_block_size;
	p->swap_file = nullptr;
	p->max = 0;
	swap_map = p->swap_map;
	p->swap_map = nullptr;
	cluster_info = p->cluster_info;
	p->cluster_info = nullptr;
	frontswap_map = p->frontswap_map;
	spin_unlock(&p->lock);
	spin_unlock(&swap_lock);
	/* frontswap hook: the back ends drop the whole area while its bitmap
	 * is still attached, then the bitmap goes. */
	if (frontswap_enabled())
		__frontswap_invalidate_area((unsigned int)p->type);
	p->frontswap_map = nullptr;
	mutex_unlock(&swapon_mutex);

	percpu = p->percpu_cluster;
	p->percpu_cluster = nullptr;
	if (percpu)
		free_percpu(percpu);
	vfree(swap_map);
	vfree(cluster_info);
	vfree(frontswap_map);
	swap_cgroup_swapoff(p->type);

	inode = swap_file->f_mapping->host;
	if (S_ISBLK(inode->i_mode)) {
		struct block_device *bdev = I_BDEV(inode);

		set_blocksize(bdev, (int)old_block_size);
		blkdev_put(bdev, FMODE_READ | FMODE_WRITE | FMODE_EXCL);
	} else {
		inode_lock(inode);
		inode->i_flags &= ~S_SWAPFILE;
		inode_unlock(inode);
	}
	filp_close(swap_file, nullptr);

	/* Only now may swapon take the entry again. */
	spin_lock(&swap_lock);
	p->flags = 0;
	spin_unlock(&swap_lock);

	err = 0;
	swaps_changed();

out_dput:
	filp_close(victim, nullptr);
out:
	putname(pathname);
	return err;
}

/* ------------------------------------------------ /proc/swaps */

#define SWAP_HEADER_TOKEN ((void *)1)

static void *swap_start(struct seq_file *swap, loff_t *pos) __acquires(swapon_mutex)
{
	loff_t l = *pos;

	mutex_lock(&swapon_mutex);
	if (!l)
		return SWAP_HEADER_TOKEN;
	for (unsigned int type = 0; type < __atomic_load_n(&nr_swapfiles, __ATOMIC_ACQUIRE); type++) {
		struct swap_info_struct *si = swap_info[type];

		if (!(si->flags & SWP_USED) || !si->swap_map)
			continue;
		if (!--l)
			return si;
	}
	return nullptr;
}

static void *swap_next(struct seq_file *swap, void *v, loff_t *pos)
{
	struct swap_info_struct *si = (struct swap_info_struct *)v;
	unsigned int type = v == SWAP_HEADER_TOKEN ? 0 : (unsigned int)si->type + 1;

	for (; type < __atomic_load_n(&nr_swapfiles, __ATOMIC_ACQUIRE); type++) {
		si = swap_info[type];
		if (!(si->flags & SWP_USED) || !si->swap_map)
			continue;
		++*pos;
		return si;
	}
	++*pos;
	return nullptr;
}

static void swap_stop(struct seq_file *swap, void *v) __releases(swapon_mutex)
{
	mutex_unlock(&swapon_mutex);
}

static int swap_show(struct seq_file *swap, void *v)
{
	struct swap_info_struct *si = (struct swap_info_struct *)v;
	struct file *file;
	int len;

	if (si == SWAP_HEADER_TOKEN) {
		seq_puts(swap, "Filename\t\t\t\tType\t\tSize\tUsed\tPriority\n");
		return 0;
	}
	file = si->swap_file;
	len = seq_file_path(swap, file, " \t\n\\");
	seq_printf(swap, "%*s%s\t%u\t%u\t%d\n", len < 40 ? 40 - len : 1, " ",
		   S_ISBLK(file_inode(file)->i_mode) ? "partition" : "file\t",
		   si->pages << (PAGE_SHIFT - 10), si->inuse_pages << (PAGE_SHIFT - 10), si->prio);
	return 0;
}

static const struct seq_operations swaps_op = {
	.start = swap_start,
	.stop = swap_stop,
	.next = swap_next,
	.show = swap_show,
};

static int swaps_open(struct inode *inode, struct file *file)
{
	struct seq_file *seq;
	int ret;

	ret = seq_open(file, &swaps_op);
	if (ret)
		return ret;
	seq = (struct seq_file *)file->private_data;
	seq->poll_event = proc_poll_event.read();
	return 0;
}

static unsigned int swaps_poll(struct file *file, poll_table *wait)
{
	struct seq_file *seq = (struct seq_file *)file->private_data;

	poll_wait(file, &proc_poll_wait, wait);
	if (seq->poll_event != proc_poll_event.read()) {
		seq->poll_event = proc_poll_event.read();
		return POLLIN | POLLRDNORM | POLLERR | POLLPRI;
	}
	return POLLIN | POLLRDNORM;
}

static const struct file_operations proc_swaps_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.poll = swaps_poll,
	.open = swaps_open,
	.release = seq_release,
};

static int __init procswaps_init(void)
{
	proc_create("swaps", 0, nullptr, &proc_swaps_operations);
	return 0;
}
device_initcall(procswaps_init);

static int __init max_swapfiles_check(void)
{
	return 0;
}
late_initcall(max_swapfiles_check);

KOVRA_END_DECLS
