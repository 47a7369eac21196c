/* Direct access to persistent memory.  Data moves between user memory and
 * the device's memory once, with no page-cache copy; a mapping maps the
 * device page itself.  Because nothing is cached, the page-cache tree of
 * such a file keeps per index only what the fault, truncation and fsync
 * paths must agree on: which sector backs the page, whether it was
 * written through a mapping since the last sync, and a lock bit that
 * serialises them without holding tree_lock across sleeping work. */
#include <kovra/dax.h>
#include <kovra/blkdev.h>
#include <kovra/block_dev.h>
#include <kovra/bug.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/file.h>
#include <kovra/fs.h>
#include <kovra/fs_iomap.h>
#include <kovra/genhd.h>
#include <kovra/gfp.h>
#include <kovra/init.h>
#include <kovra/kernel.h>
#include <kovra/memcontrol.h>
#include <kovra/memory_remap.h>
#include <kovra/mm.h>
#include <kovra/page-flags.h>
#include <kovra/pagemap.h>
#include <kovra/pagevec.h>
#include <kovra/radix-tree.h>
#include <kovra/sched.h>
#include <kovra/string.h>
#include <kovra/uio.h>
#include <kovra/vmstat.h>
#include <kovra/wait.h>
#include <kovra/writeback.h>
#include <asm/processor.h>
#include <asm/set_memory.h>

KOVRA_BEGIN_DECLS

/* ------------------------------------------------------- device memory */

/* The queue stays entered while the memory is used, so that the device
 * cannot go away under a copy. */
static long dax_map_atomic(struct block_device *bdev, struct blk_dax_ctl *dax)
{
	struct request_queue *q = bdev_get_queue(bdev);
	long rc;

	dax->addr = ERR_PTR(-EIO);
	if (blk_queue_enter(q, true) != 0)
		return -EIO;
	rc = bdev_direct_access(bdev, dax);
	if (rc < 0) {
		dax->addr = ERR_PTR(rc);
		blk_queue_exit(q);
	}
	return rc;
}

static void dax_unmap_atomic(struct block_device *bdev, const struct blk_dax_ctl *dax)
{
	if (IS_ERR(dax->addr))
		return;
	blk_queue_exit(bdev_get_queue(bdev));
}

/* Data reaches persistence only once the processor caches holding it are
 * written back. */
static void wb_cache_pmem(void *addr, size_t size)
{
	clflush_cache_range(addr, (unsigned int)size);
}

/* Copies from user memory stream past the caches; from kernel memory the
 * plain copy goes through them, so those lines are written back. */
static size_t copy_from_iter_pmem(void *addr, size_t bytes, struct iov_iter *i)
{
	size_t len = copy_from_iter_nocache(addr, bytes, i);

	if (!iter_is_iovec(i))
		wb_cache_pmem(addr, bytes);
	return len;
}

static void clear_pmem(void *addr, size_t size)
{
	memset(addr, 0, size);
	wb_cache_pmem(addr, size);
}

struct page *read_dax_sector(struct block_device *bdev, sector_t n)
{
	struct page *page = alloc_pages(GFP_KERNEL, 0);
	struct blk_dax_ctl dax = {
		.sector = n & ~(sector_t)(PAGE_SIZE / 512 - 1),
		.size = PAGE_SIZE,
	};
	long rc;

	if (!page)
		return (struct page *)ERR_PTR(-ENOMEM);
	rc = dax_map_atomic(bdev, &dax);
	if (rc < 0) {
		__free_pages(page, 0);
		return (struct page *)ERR_PTR(rc);
	}
	/* No processor here reports recoverable machine checks, so there is
	 * no poisoned line the plain copy would have to survive. */
	memcpy(page_address(page), dax.addr, PAGE_SIZE);
	dax_unmap_atomic(bdev, &dax);
	return page;
}

/* ------------------------------------------------------- entry locks */

#define DAX_WAIT_TABLE_BITS 12
#define DAX_WAIT_TABLE_ENTRIES (1 << DAX_WAIT_TABLE_BITS)

static wait_queue_head_t wait_table[DAX_WAIT_TABLE_ENTRIES];

static int __init init_dax_wait_table(void)
{
	for (int i = 0; i < DAX_WAIT_TABLE_ENTRIES; i++)
		init_waitqueue_head(wait_table + i);
	return 0;
}
fs_initcall(init_dax_wait_table);

static wait_queue_head_t *dax_entry_waitqueue(struct address_space *mapping, unsigned long index)
{
	u64 hash = ((u64)(unsigned long)mapping ^ index) * 0x61c8864680b583ebULL;

	return wait_table + (hash >> (64 - DAX_WAIT_TABLE_BITS));
}

struct exceptional_entry_key {
	struct address_space *mapping;
	unsigned long index;
};

struct wait_exceptional_entry_queue {
	wait_queue_t wait;
	struct exceptional_entry_key key;
};

/* Heads are shared between entries: only the waiters of this entry. */
static int wake_exceptional_entry_func(wait_queue_t *wait, unsigned int mode, int sync, void *keyp)
{
	struct exceptional_entry_key *key = (struct exceptional_entry_key *)keyp;
	struct wait_exceptional_entry_queue *ewait =
		container_of(wait, struct wait_exceptional_entry_queue, wait);

	if (key->mapping != ewait->key.mapping || key->index != ewait->key.index)
		return 0;
	return autoremove_wake_function(wait, mode, sync, nullptr);
}

static bool slot_locked(void **slot)
{
	return (unsigned long)radix_tree_deref_slot_protected(slot) & RADIX_DAX_ENTRY_LOCK;
}

static void *lock_slot(void **slot)
{
	unsigned long entry = (unsigned long)radix_tree_deref_slot_protected(slot);

	entry |= RADIX_DAX_ENTRY_LOCK;
	radix_tree_replace_slot(slot, (void *)entry);
	return (void *)entry;
}

static void *unlock_slot(void **slot)
{
	unsigned long entry = (unsigned long)radix_tree_deref_slot_protected(slot);

	entry &= ~RADIX_DAX_ENTRY_LOCK;
	radix_tree_replace_slot(slot, (void *)entry);
	return (void *)entry;
}

/* The entry at index once nobody holds its lock: none, a (hole) page or
 * an unlocked exceptional entry.  Called and returns with tree_lock held;
 * drops it while it sleeps. */
static void *get_unlocked_mapping_entry(struct address_space *mapping, unsigned long index,
					void ***slotp)
	__must_hold(mapping->tree_lock)
{
	wait_queue_head_t *wq = dax_entry_waitqueue(mapping, index);
	struct wait_exceptional_entry_queue ewait;
	void *entry, **slot;

	init_waitqueue_func_entry(&ewait.wait, wake_exceptional_entry_func);
	ewait.wait.private_ = current;
	INIT_LIST_HEAD(&ewait.wait.task_list);
	ewait.key.mapping = mapping;
	ewait.key.index = index;

	for (;;) {
		entry = __radix_tree_lookup(&mapping->page_tree, index, nullptr, &slot);
		if (!entry || !radix_tree_exceptional_entry(entry) || !slot_locked(slot)) {
			if (slotp)
				*slotp = slot;
			return entry;
		}
		prepare_to_wait_exclusive(wq, &ewait.wait, TASK_UNINTERRUPTIBLE);
		spin_unlock_irq(&mapping->tree_lock);
		schedule();
		finish_wait(wq, &ewait.wait);
		spin_lock_irq(&mapping->tree_lock);
	}
}

void dax_wake_mapping_entry_waiter(struct address_space *mapping, unsigned long index,
				   void *entry, bool wake_all)
{
	wait_queue_head_t *wq = dax_entry_waitqueue(mapping, index);

	/* Waiters test and queue under tree_lock, and every caller changed
	 * the entry under it before this: testing the head unlocked loses no
	 * wake-up. */
	if (waitqueue_active(wq)) {
		struct exceptional_entry_key key = { mapping, index };

		__wake_up(wq, TASK_NORMAL, wake_all ? 0 : 1, &key);
	}
}

/* The entry at index, locked: an exceptional entry (a new empty one when
 * there was none) or a locked, referenced hole page; or an error
 * pointer. */
static void *grab_mapping_entry(struct address_space *mapping, unsigned long index)
{
	void *entry, **slot;

restart:
	spin_lock_irq(&mapping->tree_lock);
	entry = get_unlocked_mapping_entry(mapping, index, &slot);
	if (!entry) {
		int err;

		spin_unlock_irq(&mapping->tree_lock);
		err = radix_tree_preload(mapping_gfp_mask(mapping) & ~__GFP_HIGHMEM);
		if (err)
			return ERR_PTR(err);
		entry = (void *)((unsigned long)RADIX_DAX_EMPTY | RADIX_DAX_ENTRY_LOCK);
		spin_lock_irq(&mapping->tree_lock);
		err = radix_tree_insert(&mapping->page_tree, index, entry);
		radix_tree_preload_end();
		if (err) {
			spin_unlock_irq(&mapping->tree_lock);
			/* Somebody else made one meanwhile: wait for theirs. */
			if (err == -EEXIST)
				goto restart;
			return ERR_PTR(err);
		}
		mapping->nrexceptional++;
		spin_unlock_irq(&mapping->tree_lock);
		return entry;
	}
	if (!radix_tree_exceptional_entry(entry)) {
		struct page *page = (struct page *)entry;

		get_page(page);
		spin_unlock_irq(&mapping->tree_lock);
		lock_page(page);
		/* Truncated while we slept for the page lock. */
		if (unlikely(page->mapping != mapping)) {
			unlock_page(page);
			put_page(page);
			goto restart;
		}
		return page;
	}
	entry = lock_slot(slot);
	spin_unlock_irq(&mapping->tree_lock);
	return entry;
}

void dax_unlock_mapping_entry(struct address_space *mapping, unsigned long index)
{
	void *entry, **slot;

	spin_lock_irq(&mapping->tree_lock);
	entry = __radix_tree_lookup(&mapping->page_tree, index, nullptr, &slot);
	if (WARN_ON_ONCE(!entry || !radix_tree_exceptional_entry(entry) || !slot_locked(slot))) {
		spin_unlock_irq(&mapping->tree_lock);
		return;
	}
	entry = unlock_slot(slot);
	spin_unlock_irq(&mapping->tree_lock);
	dax_wake_mapping_entry_waiter(mapping, index, entry, false);
}
EXPORT_SYMBOL(dax_unlock_mapping_entry);

static void put_locked_mapping_entry(struct address_space *mapping, unsigned long index,
				     void *entry)
{
	if (!radix_tree_exceptional_entry(entry)) {
		unlock_page((struct page *)entry);
		put_page((struct page *)entry);
	} else {
		dax_unlock_mapping_entry(mapping, index);
	}
}

int dax_delete_mapping_entry(struct address_space *mapping, unsigned long index)
{
	void *entry;

	spin_lock_irq(&mapping->tree_lock);
	entry = get_unlocked_mapping_entry(mapping, index, nullptr);
	/* The caller found an exceptional entry here, and only truncation
	 * removes them, which the file system serialises. */
	if (WARN_ON_ONCE(!entry || !radix_tree_exceptional_entry(entry))) {
		spin_unlock_irq(&mapping->tree_lock);
		return 0;
	}
	radix_tree_delete(&mapping->page_tree, index);
	mapping->nrexceptional--;
	spin_unlock_irq(&mapping->tree_lock);
	/* The entry is gone: nobody is left to pass the lock on. */
	dax_wake_mapping_entry_waiter(mapping, index, entry, true);
	return 1;
}

/* ------------------------------------------------------- faults */

static bool buffer_written(const struct buffer_head *bh)
{
	return buffer_mapped(bh) && !buffer_unwritten(bh);
}

static sector_t to_sector(const struct buffer_head *bh, const struct inode *inode)
{
	return bh->b_blocknr << (inode->i_blkbits - 9);
}

static int copy_user_dax(struct block_device *bdev, sector_t sector, size_t size,
			 struct page *to)
{
	struct blk_dax_ctl dax = { .sector = sector, .size = (long)size };

	if (dax_map_atomic(bdev, &dax) < 0)
		return (int)PTR_ERR(dax.addr);
	memcpy(page_address(to), dax.addr, PAGE_SIZE);
	dax_unmap_atomic(bdev, &dax);
	return 0;
}

/* A read over a hole maps a zero-filled page, which replaces the empty
 * entry (and wakes its waiters) as it enters the cache. */
static int dax_load_hole(struct address_space *mapping, void *entry, struct vm_fault *vmf)
{
	struct page *page;

	if (!radix_tree_exceptional_entry(entry)) {
		vmf->page = (struct page *)entry;
		return VMF_LOCKED;
	}
	page = find_or_create_page(mapping, vmf->pgoff, vmf->gfp_mask | __GFP_ZERO);
	if (!page) {
		put_locked_mapping_entry(mapping, vmf->pgoff, entry);
		return VMF_OOM;
	}
	vmf->page = page;
	return VMF_LOCKED;
}

/* Records the sector behind the locked entry (or in place of the locked
 * hole page): the new locked entry, or an error pointer. */
static void *dax_insert_mapping_entry(struct address_space *mapping, struct vm_fault *vmf,
				      void *entry, sector_t sector)
{
	struct radix_tree_root *page_tree = &mapping->page_tree;
	unsigned long index = vmf->pgoff;
	bool hole_fill = false;
	void *new_entry;
	int error;

	if (vmf->flags & FF_WRITE)
		__mark_inode_dirty(mapping->host, INODE_DIRTY_PAGES);

	if (!radix_tree_exceptional_entry(entry)) {
		hole_fill = true;
		/* Every process mapping the zero page must fault again and
		 * find the block. */
		unmap_mapping_range(mapping, (loff_t)index << PAGE_SHIFT, PAGE_SIZE, 0);
		error = radix_tree_preload(vmf->gfp_mask & ~__GFP_HIGHMEM);
		if (error)
			return ERR_PTR(error);
	}

	new_entry = (void *)((unsigned long)RADIX_DAX_ENTRY(sector) | RADIX_DAX_ENTRY_LOCK);
	spin_lock_irq(&mapping->tree_lock);
	if (hole_fill) {
		__delete_from_page_cache((struct page *)entry, nullptr);
		/* The cache's reference; the caller keeps its own. */
		put_page((struct page *)entry);
		error = radix_tree_insert(page_tree, index, new_entry);
		if (error) {
			new_entry = ERR_PTR(error);
			goto unlock;
		}
		mapping->nrexceptional++;
	} else {
		void **slot;
		void *ret = __radix_tree_lookup(page_tree, index, nullptr, &slot);

		WARN_ON_ONCE(ret != entry);
		radix_tree_replace_slot(slot, new_entry);
	}
	if (vmf->flags & FF_WRITE)
		radix_tree_tag_set(page_tree, index, PAGECACHE_TAG_DIRTY);
unlock:
	spin_unlock_irq(&mapping->tree_lock);
	if (hole_fill) {
		radix_tree_preload_end();
		if (mapping->a_ops->freepage)
			mapping->a_ops->freepage((struct page *)entry);
		unlock_page((struct page *)entry);
		put_page((struct page *)entry);
	}
	return new_entry;
}

static int dax_insert_mapping(struct address_space *mapping, struct block_device *bdev,
			      sector_t sector, size_t size, void **entryp,
			      struct vm_area_struct *vma, struct vm_fault *vmf)
{
	unsigned long vaddr = (unsigned long)vmf->virtual_address;
	struct blk_dax_ctl dax = { .sector = sector, .size = (long)size };
	void *ret;

	if (dax_map_atomic(bdev, &dax) < 0)
		return (int)PTR_ERR(dax.addr);
	dax_unmap_atomic(bdev, &dax);

	ret = dax_insert_mapping_entry(mapping, vmf, *entryp, dax.sector);
	if (IS_ERR(ret))
		return (int)PTR_ERR(ret);
	*entryp = ret;
	return vm_insert_mixed(vma, vaddr, dax.pfn);
}

/* -EBUSY: another fault installed the same page-table entry first. */
static int dax_fault_return(int error, int major)
{
	if (error == -ENOMEM)
		return VMF_OOM | major;
	if (error < 0 && error != -EBUSY)
		return VMF_SIGBUS | major;
	return VMF_NOPAGE | major;
}

/* A copy-on-write fault hands its still-locked entry (a page-cache page or
 * a DAX entry) to the caller, which installs the copy and then unlocks. */
static int dax_cow_handoff(struct vm_fault *vmf, void *entry)
{
	if (!radix_tree_exceptional_entry(entry)) {
		vmf->page = (struct page *)entry;
		return VMF_LOCKED;
	}
	vmf->entry = entry;
	return VMF_DAX_LOCKED;
}

int dax_fault(struct vm_area_struct *vma, struct vm_fault *vmf, get_block_t get_block)
{
	struct file *file = vma->vm_file;
	struct address_space *mapping = file->f_mapping;
	struct inode *inode = mapping->host;
	unsigned blkbits = inode->i_blkbits;
	struct buffer_head bh;
	unsigned long size;
	sector_t block;
	int error, major = 0;
	void *entry;

	size = (unsigned long)((i_size_read(inode) + PAGE_SIZE - 1) >> PAGE_SHIFT);
	if (vmf->pgoff >= size)
		return VMF_SIGBUS;

	memset(&bh, 0, sizeof(bh));
	block = (sector_t)vmf->pgoff << (PAGE_SHIFT - blkbits);
	bh.b_bdev = inode->i_sb->s_bdev;
	bh.b_size = PAGE_SIZE;

	entry = grab_mapping_entry(mapping, vmf->pgoff);
	if (IS_ERR(entry)) {
		error = (int)PTR_ERR(entry);
		goto out;
	}

	error = get_block(inode, block, &bh, 0);
	/* A page that is not covered whole means a corrupt file system. */
	if (!error && bh.b_size < PAGE_SIZE)
		error = -EIO;
	if (error)
		goto unlock_entry;

	if (vmf->cow_page) {
		struct page *new_page = vmf->cow_page;

		if (buffer_written(&bh))
			error = copy_user_dax(bh.b_bdev, to_sector(&bh, inode), bh.b_size, new_page);
		else
			clear_page(page_address(new_page));
		if (error)
			goto unlock_entry;
		/* The caller installs its copy and then unlocks. */
		return dax_cow_handoff(vmf, entry);
	}

	if (!buffer_mapped(&bh)) {
		if (vmf->flags & FF_WRITE) {
			error = get_block(inode, block, &bh, 1);
			count_vm_event(PGMAJFAULT);
			mem_cgroup_count_vm_event(vma->vm_mm, PGMAJFAULT);
			major = VMF_MAJOR;
			if (!error && bh.b_size < PAGE_SIZE)
				error = -EIO;
			if (error)
				goto unlock_entry;
		} else {
			return dax_load_hole(mapping, entry, vmf);
		}
	}

	/* Fresh or unwritten blocks hold stale data: the file system must
	 * have zeroed them before answering. */
	WARN_ON_ONCE(buffer_unwritten(&bh) || buffer_new(&bh));
	error = dax_insert_mapping(mapping, bh.b_bdev, to_sector(&bh, inode), bh.b_size, &entry,
				   vma, vmf);
unlock_entry:
	put_locked_mapping_entry(mapping, vmf->pgoff, entry);
out:
	return dax_fault_return(error, major);
}
EXPORT_SYMBOL_GPL(dax_fault);

/* Huge pages of device memory are not mapped here: the caller falls
 * back to 4 KiB faults. */
int dax_pmd_fault(struct vm_area_struct *vma, unsigned long address, pmd_t *pmd,
		  unsigned int flags, get_block_t get_block)
{
	return VMF_FALLBACK;
}
EXPORT_SYMBOL_GPL(dax_pmd_fault);

int dax_pfn_mkwrite(struct vm_area_struct *vma, struct vm_fault *vmf)
{
	struct address_space *mapping = vma->vm_file->f_mapping;
	unsigned long index = vmf->pgoff;
	void *entry;

	spin_lock_irq(&mapping->tree_lock);
	entry = get_unlocked_mapping_entry(mapping, index, nullptr);
	if (entry && radix_tree_exceptional_entry(entry)) {
		radix_tree_tag_set(&mapping->page_tree, index, PAGECACHE_TAG_DIRTY);
		/* The wake-up that let us through may have been meant for
		 * the next waiter. */
		dax_wake_mapping_entry_waiter(mapping, index, entry, false);
	}
	spin_unlock_irq(&mapping->tree_lock);
	return VMF_NOPAGE;
}
EXPORT_SYMBOL_GPL(dax_pfn_mkwrite);

/* Block size equals the page size, so one extent always covers the
 * page. */
int iomap_dax_fault(struct vm_area_struct *vma, struct vm_fault *vmf,
		    const struct iomap_ops *ops)
{
	struct address_space *mapping = vma->vm_file->f_mapping;
	struct inode *inode = mapping->host;
	loff_t pos = (loff_t)vmf->pgoff << PAGE_SHIFT;
	struct iomap iomap = {};
	unsigned flags = 0;
	int error, major = 0;
	sector_t sector;
	void *entry;

	if (pos >= i_size_read(inode))
		return VMF_SIGBUS;

	entry = grab_mapping_entry(mapping, vmf->pgoff);
	if (IS_ERR(entry)) {
		error = (int)PTR_ERR(entry);
		goto out;
	}

	if ((vmf->flags & FF_WRITE) && !vmf->cow_page)
		flags |= MAP_FOR_WRITE;

	error = ops->iomap_begin(inode, pos, PAGE_SIZE, flags, &iomap);
	if (error)
		goto unlock_entry;
	if (WARN_ON_ONCE(iomap.offset + (loff_t)iomap.length < pos + (loff_t)PAGE_SIZE)) {
		error = -EIO;
		goto unlock_entry;
	}

	sector = iomap.blkno + (sector_t)((pos - iomap.offset) >> 9);

	if (vmf->cow_page) {
		switch (iomap.type) {
		case EXTENT_HOLE:
		case EXTENT_UNWRITTEN:
			clear_page(page_address(vmf->cow_page));
			break;
		case EXTENT_MAPPED:
			error = copy_user_dax(iomap.bdev, sector, PAGE_SIZE, vmf->cow_page);
			break;
		default:
			WARN_ON_ONCE(1);
			error = -EIO;
			break;
		}
		if (error)
			goto unlock_entry;
		return dax_cow_handoff(vmf, entry);
	}

	switch (iomap.type) {
	case EXTENT_MAPPED:
		if (iomap.flags & EXTENT_NEW) {
			count_vm_event(PGMAJFAULT);
			mem_cgroup_count_vm_event(vma->vm_mm, PGMAJFAULT);
			major = VMF_MAJOR;
		}
		error = dax_insert_mapping(mapping, iomap.bdev, sector, PAGE_SIZE, &entry, vma, vmf);
		break;
	case EXTENT_UNWRITTEN:
	case EXTENT_HOLE:
		if (!(vmf->flags & FF_WRITE))
			return dax_load_hole(mapping, entry, vmf);
		/* A write must have been given blocks. */
		WARN_ON_ONCE(1);
		error = -EIO;
		break;
	default:
		WARN_ON_ONCE(1);
		error = -EIO;
		break;
	}

unlock_entry:
	put_locked_mapping_entry(mapping, vmf->pgoff, entry);
out:
	return dax_fault_return(error, major);
}
EXPORT_SYMBOL_GPL(iomap_dax_fault);

/* ------------------------------------------------------- writeback */

static int dax_writeback_one(struct block_device *bdev, struct address_space *mapping,
			     unsigned long index, void *entry)
{
	struct radix_tree_root *page_tree = &mapping->page_tree;
	unsigned long type = RADIX_DAX_TYPE(entry);
	struct blk_dax_ctl dax;
	void **slot;
	long ret = 0;

	spin_lock_irq(&mapping->tree_lock);
	/* Truncated or changed since the lookup, or flushed by another
	 * fsync meanwhile. */
	if (!__radix_tree_lookup(page_tree, index, nullptr, &slot))
		goto unlock;
	if (*slot != entry)
		goto unlock;
	if (!radix_tree_tag_get(page_tree, index, PAGECACHE_TAG_TOWRITE))
		goto unlock;
	if (WARN_ON_ONCE(type != RADIX_DAX_PTE && type != RADIX_DAX_PMD)) {
		ret = -EIO;
		goto unlock;
	}
	dax.sector = RADIX_DAX_SECTOR(entry);
	dax.size = type == RADIX_DAX_PMD ? (long)PMD_SIZE : (long)PAGE_SIZE;
	/* Mapping the device may sleep. */
	spin_unlock_irq(&mapping->tree_lock);

	ret = dax_map_atomic(bdev, &dax);
	if (ret < 0)
		return (int)ret;
	if (WARN_ON_ONCE(ret < dax.size)) {
		ret = -EIO;
		goto unmap;
	}
	wb_cache_pmem(dax.addr, (size_t)dax.size);

	spin_lock_irq(&mapping->tree_lock);
	radix_tree_tag_clear(page_tree, index, PAGECACHE_TAG_TOWRITE);
	spin_unlock_irq(&mapping->tree_lock);
unmap:
	dax_unmap_atomic(bdev, &dax);
	return (int)ret;

unlock:
	spin_unlock_irq(&mapping->tree_lock);
	return (int)ret;
}

int dax_writeback_mapping_range(struct address_space *mapping, struct block_device *bdev,
				struct writeback_control *wbc)
{
	struct inode *inode = mapping->host;
	unsigned long start_index, end_index, pmd_index;
	unsigned long indices[PAGEVEC_SIZE];
	void *entries[PAGEVEC_SIZE];
	void *entry;

	if (WARN_ON_ONCE(inode->i_blkbits != PAGE_SHIFT))
		return -EIO;
	if (!mapping_nrexceptional(mapping) || wbc->sync_mode != WB_SYNC_ALL)
		return 0;

	start_index = (unsigned long)(wbc->range_start >> PAGE_SHIFT);
	end_index = (unsigned long)(wbc->range_end >> PAGE_SHIFT);
	pmd_index = start_index & ~((PMD_SIZE >> PAGE_SHIFT) - 1);

	rcu_read_lock();
	entry = radix_tree_lookup(&mapping->page_tree, pmd_index);
	rcu_read_unlock();
	/* A huge entry below the start covers it: flush it whole.  A hole
	 * page there is no entry, whatever its address bits look like. */
	if (entry && radix_tree_exceptional_entry(entry) && RADIX_DAX_TYPE(entry) == RADIX_DAX_PMD)
		start_index = pmd_index;

	tag_pages_for_writeback(mapping, start_index, end_index);

	for (;;) {
		unsigned int nr = find_get_entries_tag(mapping, start_index, PAGECACHE_TAG_TOWRITE,
						       PAGEVEC_SIZE, entries, indices);

		if (!nr)
			return 0;
		/* Flushed entries leave the tagged set, so the search starts
		 * at the same index again. */
		for (unsigned int i = 0; i < nr; i++) {
			int ret;

			if (indices[i] > end_index)
				return 0;
			ret = dax_writeback_one(bdev, mapping, indices[i], entries[i]);
			if (ret < 0)
				return ret;
		}
	}
}
EXPORT_SYMBOL_GPL(dax_writeback_mapping_range);

/* ------------------------------------------------------- zeroing */

static bool dax_range_is_aligned(struct block_device *bdev, unsigned int offset,
				 unsigned int length)
{
	unsigned short sector_size = queue_logical_block_size(bdev_get_queue(bdev));

	return IS_ALIGNED(offset, sector_size) && IS_ALIGNED(length, sector_size);
}

int __dax_zero_page_range(struct block_device *bdev, sector_t sector, unsigned int offset,
			  unsigned int length)
{
	struct blk_dax_ctl dax = { .sector = sector, .size = PAGE_SIZE };

	/* Whole device blocks are the device's job. */
	if (dax_range_is_aligned(bdev, offset, length))
		return blkdev_issue_zeroout(bdev, sector + (offset >> 9), length >> 9, GFP_NOFS,
					    true);
	if (dax_map_atomic(bdev, &dax) < 0)
		return (int)PTR_ERR(dax.addr);
	clear_pmem((char *)dax.addr + offset, length);
	dax_unmap_atomic(bdev, &dax);
	return 0;
}
EXPORT_SYMBOL_GPL(__dax_zero_page_range);

int dax_zero_page_range(struct inode *inode, loff_t from, unsigned length, get_block_t get_block)
{
	struct buffer_head bh;
	unsigned long index = (unsigned long)(from >> PAGE_SHIFT);
	unsigned offset = (unsigned)(from & (PAGE_SIZE - 1));
	int err;

	if (!length)
		return 0;
	BUG_ON(offset + length > PAGE_SIZE);

	memset(&bh, 0, sizeof(bh));
	bh.b_bdev = inode->i_sb->s_bdev;
	bh.b_size = PAGE_SIZE;
	err = get_block(inode, index, &bh, 0);
	if (err < 0)
		return err;
	if (buffer_written(&bh))
		return __dax_zero_page_range(bh.b_bdev, to_sector(&bh, inode), offset, length);
	return err;
}
EXPORT_SYMBOL_GPL(dax_zero_page_range);

int dax_truncate_page(struct inode *inode, loff_t from, get_block_t get_block)
{
	unsigned length = (unsigned)(PAGE_ALIGN(from) - from);

	return dax_zero_page_range(inode, from, length, get_block);
}
EXPORT_SYMBOL_GPL(dax_truncate_page);

/* ------------------------------------------------------- read and write */

static ssize_t dax_io(struct inode *inode, struct iov_iter *iter, loff_t start, loff_t end,
		      get_block_t get_block, struct buffer_head *bh)
{
	unsigned blkbits = inode->i_blkbits;
	loff_t pos = start, max = start, bh_max = start;
	bool is_write = iov_iter_rw(iter) == WRITE;
	struct block_device *bdev = nullptr;
	struct blk_dax_ctl dax = {};
	sector_t file_blks;
	bool hole = false;
	long rc = 0;

	dax.addr = ERR_PTR(-EIO);
	file_blks = (sector_t)((i_size_read(inode) + (1 << blkbits) - 1) >> blkbits);
	if (!is_write)
		end = min(end, i_size_read(inode));

	while (pos < end) {
		size_t len;

		if (pos == max) {
			unsigned long page = (unsigned long)(pos >> PAGE_SHIFT);
			sector_t block = (sector_t)page << (PAGE_SHIFT - blkbits);
			unsigned first = (unsigned)(pos - ((loff_t)block << blkbits));
			long size;

			if (pos == bh_max) {
				bh->b_size = (size_t)PAGE_ALIGN(end - pos);
				bh->b_state = 0;
				rc = get_block(inode, block, bh, is_write);
				if (rc)
					break;
				bh_max = pos - first + (loff_t)bh->b_size;
				bdev = bh->b_bdev;
				/* New blocks inside the file, or unwritten ones
				 * being written, would expose stale data. */
				WARN_ON_ONCE((buffer_new(bh) && block < file_blks) ||
					     (is_write && buffer_unwritten(bh)));
			} else {
				unsigned done = (unsigned)(bh->b_size - (bh_max - (pos - first)));

				bh->b_blocknr += done >> blkbits;
				bh->b_size -= done;
			}

			hole = !is_write && !buffer_written(bh);
			if (hole) {
				size = (long)bh->b_size - first;
			} else {
				long map_len;

				dax_unmap_atomic(bdev, &dax);
				dax.sector = to_sector(bh, inode);
				dax.size = (long)bh->b_size;
				map_len = dax_map_atomic(bdev, &dax);
				if (map_len < 0) {
					rc = map_len;
					break;
				}
				dax.addr = (char *)dax.addr + first;
				size = map_len - first;
			}
			/* Unsigned, so that the sum cannot overflow. */
			max = (loff_t)min((u64)pos + (u64)size, (u64)end);
		}

		if (is_write)
			len = copy_from_iter_pmem(dax.addr, (size_t)(max - pos), iter);
		else if (!hole)
			len = copy_to_iter(dax.addr, (size_t)(max - pos), iter);
		else
			len = iov_iter_zero((size_t)(max - pos), iter);

		if (!len) {
			rc = -EFAULT;
			break;
		}
		pos += (loff_t)len;
		if (!IS_ERR(dax.addr))
			dax.addr = (char *)dax.addr + len;
	}

	if (bdev)
		dax_unmap_atomic(bdev, &dax);
	return pos == start ? rc : pos - start;
}

/* Takes the inode lock for reads with DIO_LOCKING only: not checked. */
ssize_t dax_do_io(struct kiocb *iocb, struct inode *inode, struct iov_iter *iter,
		  get_block_t get_block, dio_iodone_t end_io, int flags)
	__no_thread_safety_analysis
{
	bool locked = (flags & DIO_LOCKING) && iov_iter_rw(iter) == READ;
	loff_t pos = iocb->ki_pos;
	loff_t end = pos + (loff_t)iov_iter_count(iter);
	struct buffer_head bh;
	ssize_t retval;

	memset(&bh, 0, sizeof(bh));
	bh.b_bdev = inode->i_sb->s_bdev;

	if (locked)
		inode_lock(inode);
	/* Truncation waits for counted I/O. */
	if (!(flags & DIO_SKIP_DIO_COUNT))
		inode_dio_begin(inode);

	retval = dax_io(inode, iter, pos, end, get_block, &bh);

	if (locked)
		inode_unlock(inode);
	if (end_io) {
		int err = end_io(iocb, pos, retval, bh.b_private);

		if (err)
			retval = err;
	}
	if (!(flags & DIO_SKIP_DIO_COUNT))
		inode_dio_end(inode);
	return retval;
}
EXPORT_SYMBOL_GPL(dax_do_io);

static loff_t iomap_dax_actor(struct inode *inode, loff_t pos, loff_t length, void *data,
			      struct iomap *iomap)
{
	struct iov_iter *iter = (struct iov_iter *)data;
	bool is_write = iov_iter_rw(iter) == WRITE;
	loff_t end = pos + length, done = 0;
	ssize_t ret = 0;

	if (!is_write) {
		end = min(end, i_size_read(inode));
		if (pos >= end)
			return 0;
		if (iomap->type == EXTENT_HOLE || iomap->type == EXTENT_UNWRITTEN)
			return (loff_t)iov_iter_zero((size_t)min(length, end - pos), iter);
	}

	/* A write must have been given blocks. */
	if (WARN_ON_ONCE(iomap->type != EXTENT_MAPPED))
		return -EIO;

	while (pos < end) {
		unsigned offset = (unsigned)(pos & (PAGE_SIZE - 1));
		struct blk_dax_ctl dax = {};
		ssize_t map_len;

		if (fatal_signal_pending(current)) {
			ret = -EINTR;
			break;
		}

		dax.sector = iomap->blkno + (sector_t)(((pos & (loff_t)PAGE_MASK) - iomap->offset) >> 9);
		dax.size = (long)PAGE_ALIGN(length + offset);
		map_len = dax_map_atomic(iomap->bdev, &dax);
		if (map_len < 0) {
			ret = map_len;
			break;
		}

		dax.addr = (char *)dax.addr + offset;
		map_len -= offset;
		if (map_len > end - pos)
			map_len = end - pos;

		if (is_write)
			map_len = (ssize_t)copy_from_iter_pmem(dax.addr, (size_t)map_len, iter);
		else
			map_len = (ssize_t)copy_to_iter(dax.addr, (size_t)map_len, iter);
		dax_unmap_atomic(iomap->bdev, &dax);
		if (map_len <= 0) {
			ret = map_len ? map_len : -EFAULT;
			break;
		}

		pos += map_len;
		length -= map_len;
		done += map_len;
	}

	return done ? done : ret;
}

ssize_t iomap_dax_rw(struct kiocb *iocb, struct iov_iter *iter, const struct iomap_ops *ops)
{
	struct address_space *mapping = iocb->ki_filp->f_mapping;
	struct inode *inode = mapping->host;
	loff_t pos = iocb->ki_pos, ret = 0, done = 0;
	unsigned flags = 0;

	if (iov_iter_rw(iter) == WRITE)
		flags |= MAP_FOR_WRITE;

	/* Zero pages that stood for holes read through a mapping must not
	 * hide what this writes, nor outlive blocks it fills. */
	if (mapping_nrpages(mapping)) {
		ret = invalidate_inode_pages2_range(
			mapping, (unsigned long)(pos >> PAGE_SHIFT),
			(unsigned long)((pos + (loff_t)iov_iter_count(iter) - 1) >> PAGE_SHIFT));
		WARN_ON_ONCE(ret);
	}

	while (iov_iter_count(iter)) {
		ret = iomap_apply(inode, pos, (loff_t)iov_iter_count(iter), flags, ops, iter,
				  iomap_dax_actor);
		if (ret <= 0)
			break;
		pos += ret;
		done += ret;
	}

	iocb->ki_pos += done;
	return done ? done : ret;
}
EXPORT_SYMBOL_GPL(iomap_dax_rw);

KOVRA_END_DECLS
