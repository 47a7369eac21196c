/* The inode cache: one inode per (super block, number or key), found
 * through one global hash, kept on per-super-block LRU lists while
 * unused, and evicted when its last reference and the caches let go. */
#include <kovra/fs.h>
#include <kovra/export.h>
#include <kovra/dcache.h>
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/init.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include <kovra/printk.h>
#include <kovra/percpu.h>
#include <kovra/cpumask.h>
#include <kovra/sched.h>
#include <kovra/preempt.h>
#include <kovra/large_hash.h>
#include <kovra/kstrtox.h>
#include <kovra/security.h>
#include <kovra/posix_acl.h>
#include <kovra/fsnotify.h>
#include <kovra/wait_bit.h>
#include <kovra/list_lru.h>
#include <kovra/shrinker.h>
#include <kovra/sysctl.h>
#include <kovra/pagemap.h>
#include <kovra/hash.h>

KOVRA_BEGIN_DECLS

struct inodes_stat_t inodes_stat;

static unsigned int i_hash_mask;
static unsigned int i_hash_shift;
static struct hlist_head *inode_hashtable;
static DEFINE_SPINLOCK(inode_hash_lock);
static struct kmem_cache *inode_cachep;
static unsigned long ihash_entries;

static DEFINE_PER_CPU(long, nr_inodes);
static DEFINE_PER_CPU(long, nr_unused);
static DEFINE_PER_CPU(unsigned int, last_ino);

KOVRA_END_DECLS

static int no_open(struct inode *inode, struct file *file)
{
	return -ENXIO;
}

static const struct inode_operations empty_iops = {};
static const struct address_space_operations empty_aops = {};

KOVRA_BEGIN_DECLS

const struct file_operations no_open_fops = { .open = no_open };

/* ----------------------------------------------------- statistics */

long get_nr_inodes(void)
{
	return sum_percpu_count(&nr_inodes);
}

long get_nr_inodes_unused(void)
{
	return sum_percpu_count(&nr_unused);
}

long get_nr_dirty_inodes(void)
{
	long nr_dirty = get_nr_inodes() - get_nr_inodes_unused();

	return nr_dirty > 0 ? nr_dirty : 0;
}

void inodes_stat_refresh(void)
{
	inodes_stat.nr_inodes = get_nr_inodes();
	inodes_stat.nr_unused = get_nr_inodes_unused();
}

int proc_nr_inodes(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
		   loff_t *ppos)
{
	inodes_stat_refresh();
	return proc_doulongvec_minmax(table, write, buffer, lenp, ppos);
}

/* ----------------------------------------------------- allocation */

int inode_init_always(struct super_block *sb, struct inode *inode)
{
	struct address_space *const mapping = &inode->i_data;

	inode->i_sb = sb;
	inode->i_blkbits = sb->s_blocksize_bits;
	inode->i_flags = 0;
	inode->i_count.set_relaxed(1);
	inode->i_op = &empty_iops;
	inode->i_fop = &no_open_fops;
	inode->__i_nlink = 1;
	inode->i_opflags = 0;
	if (sb->s_xattr)
		inode->i_opflags |= IOP_XATTR;
	inode->i_uid.val = 0;
	inode->i_gid.val = 0;
	inode->i_writecount.set_relaxed(0);
	inode->i_size = 0;
	inode->i_blocks = 0;
	inode->i_bytes = 0;
	inode->i_generation = 0;
	inode->i_pipe = nullptr;
	inode->i_rdev = 0;
	inode->dirtied_when = 0;
	inode->i_wb_frn_winner = 0;
	inode->i_wb_frn_avg_time = 0;
	inode->i_wb_frn_history = 0;

	if (security_inode_alloc(inode))
		return -ENOMEM;
	spin_lock_init(&inode->i_lock);
	init_rwsem(&inode->i_rwsem);
	inode->i_dio_count.set_relaxed(0);

	mapping->a_ops = &empty_aops;
	mapping->host = inode;
	mapping->i_mmap_writable.set_relaxed(0);
	mapping->flags = 0;
	mapping_set_gfp_mask(mapping, GFP_HIGHUSER_MOVABLE);
	mapping->private_data = nullptr;
	mapping->writeback_index = 0;
	inode->i_private = nullptr;
	inode->i_mapping = mapping;
	INIT_HLIST_HEAD(&inode->i_dentry);
	inode->i_acl = inode->i_default_acl = ACL_NOT_CACHED;
	inode->i_fsnotify_mask = 0;
	inode->i_flctx = nullptr;
	this_cpu_add(nr_inodes, 1);
	return 0;
}

KOVRA_END_DECLS

static void i_callback(struct rcu_head *head)
{
	struct inode *inode = container_of(head, struct inode, i_rcu);

	kmem_cache_free(inode_cachep, inode);
}

static void __destroy_inode(struct inode *inode)
{
	BUG_ON(inode_has_buffers(inode));
	inode_io_list_del(inode);
	security_inode_free(inode);
	__fsnotify_inode_delete(inode);
	locks_free_lock_context(inode);
	if (!inode->i_nlink) {
		WARN_ON(inode->i_sb->s_remove_count.read_relaxed() == 0);
		inode->i_sb->s_remove_count.dec_relaxed();
	}
	if (inode->i_acl && !is_uncached_acl(inode->i_acl))
		posix_acl_release(inode->i_acl);
	if (inode->i_default_acl && !is_uncached_acl(inode->i_default_acl))
		posix_acl_release(inode->i_default_acl);
	this_cpu_add(nr_inodes, -1);
}

static void destroy_inode(struct inode *inode)
{
	BUG_ON(!list_empty(&inode->i_lru));
	__destroy_inode(inode);
	if (inode->i_sb->s_op->destroy_inode)
		inode->i_sb->s_op->destroy_inode(inode);
	else
		call_rcu(&inode->i_rcu, i_callback);
}

KOVRA_BEGIN_DECLS

struct inode *alloc_inode(struct super_block *sb)
{
	struct inode *inode;

	if (sb->s_op->alloc_inode)
		inode = sb->s_op->alloc_inode(sb);
	else
		inode = (struct inode *)kmem_cache_alloc(inode_cachep, GFP_KERNEL);
	if (!inode)
		return nullptr;

	if (unlikely(inode_init_always(sb, inode))) {
		if (inode->i_sb->s_op->destroy_inode)
			inode->i_sb->s_op->destroy_inode(inode);
		else
			kmem_cache_free(inode_cachep, inode);
		return nullptr;
	}
	return inode;
}

void free_inode_nonrcu(struct inode *inode)
{
	kmem_cache_free(inode_cachep, inode);
}

void inode_init_once(struct inode *inode)
{
	memset(inode, 0, sizeof(*inode));
	INIT_HLIST_NODE(&inode->i_hash);
	INIT_LIST_HEAD(&inode->i_devices);
	INIT_LIST_HEAD(&inode->i_io_list);
	INIT_LIST_HEAD(&inode->i_wb_list);
	INIT_LIST_HEAD(&inode->i_lru);
	INIT_LIST_HEAD(&inode->i_sb_list);
	address_space_init_once(&inode->i_data);
}

/* Radix-tree nodes of a page cache come from a per-CPU preload taken
 * before tree_lock, and are charged to the inserting task's group. */
/* Not checked: the mapping is new, nobody else reaches it. */
void address_space_init_once(struct address_space *mapping)
	__no_thread_safety_analysis
{
	memset(mapping, 0, sizeof(*mapping));
	INIT_RADIX_TREE(&mapping->page_tree, GFP_ATOMIC | __GFP_ACCOUNT);
	spin_lock_init(&mapping->tree_lock);
	init_rwsem(&mapping->i_mmap_rwsem);
	INIT_LIST_HEAD(&mapping->private_list);
	spin_lock_init(&mapping->private_lock);
	mapping->i_mmap = RB_ROOT;
}

KOVRA_END_DECLS

static void init_once(void *foo)
{
	inode_init_once((struct inode *)foo);
}

KOVRA_BEGIN_DECLS

void inode_sb_list_add(struct inode *inode)
{
	spin_lock(&inode->i_sb->s_inode_list_lock);
	list_add(&inode->i_sb_list, &inode->i_sb->s_inodes);
	spin_unlock(&inode->i_sb->s_inode_list_lock);
}

KOVRA_END_DECLS

static void inode_sb_list_del(struct inode *inode)
{
	if (!list_empty(&inode->i_sb_list)) {
		spin_lock(&inode->i_sb->s_inode_list_lock);
		list_del_init(&inode->i_sb_list);
		spin_unlock(&inode->i_sb->s_inode_list_lock);
	}
}

KOVRA_BEGIN_DECLS

struct inode *new_inode_pseudo(struct super_block *sb)
{
	struct inode *inode = alloc_inode(sb);

	if (inode) {
		spin_lock(&inode->i_lock);
		inode->i_state = 0;
		spin_unlock(&inode->i_lock);
		INIT_LIST_HEAD(&inode->i_sb_list);
	}
	return inode;
}

struct inode *new_inode(struct super_block *sb)
{
	struct inode *inode = new_inode_pseudo(sb);

	if (inode)
		inode_sb_list_add(inode);
	return inode;
}
EXPORT_SYMBOL(new_inode);

/* ----------------------------------------------------------- the LRU */

static void inode_lru_list_add(struct inode *inode)
{
	if (list_lru_add(&inode->i_sb->s_inode_lru, &inode->i_lru))
		this_cpu_add(nr_unused, 1);
}

void inode_add_lru(struct inode *inode) __must_hold(inode->i_lock)
{
	if (!(inode->i_state & (INODE_DIRTY_ALL | INODE_SYNC | INODE_FREEING | INODE_WILL_FREE)) &&
	    !inode->i_count.read_relaxed() &&
	    (inode->i_sb->s_flags & MSF_ACTIVE))
		inode_lru_list_add(inode);
}

KOVRA_END_DECLS

static_assert((INODE_DIRTY_ALL | INODE_SYNC | INODE_FREEING | INODE_WILL_FREE) == 0x8b7);

static void inode_lru_list_del(struct inode *inode)
{
	if (list_lru_del(&inode->i_sb->s_inode_lru, &inode->i_lru))
		this_cpu_add(nr_unused, -1);
}

/* ----------------------------------------------------------- hashing */

static unsigned long hash(struct super_block *sb, unsigned long hashval)
{
	unsigned long tmp;

	tmp = (hashval * (unsigned long)sb) ^ (GOLDEN_RATIO_64 + hashval) / 64;
	tmp = tmp ^ ((tmp ^ GOLDEN_RATIO_64) >> i_hash_shift);
	return tmp & i_hash_mask;
}

KOVRA_BEGIN_DECLS

void __insert_inode_hash(struct inode *inode, unsigned long hashval)
{
	struct hlist_head *b = inode_hashtable + hash(inode->i_sb, hashval);

	spin_lock(&inode_hash_lock);
	spin_lock(&inode->i_lock);
	hlist_add_head(&inode->i_hash, b);
	spin_unlock(&inode->i_lock);
	spin_unlock(&inode_hash_lock);
}
EXPORT_SYMBOL(__insert_inode_hash);

void __remove_inode_hash(struct inode *inode)
{
	spin_lock(&inode_hash_lock);
	spin_lock(&inode->i_lock);
	hlist_del_init(&inode->i_hash);
	spin_unlock(&inode->i_lock);
	spin_unlock(&inode_hash_lock);
}

void __iget(struct inode *inode)
{
	inode->i_count.inc_relaxed();
}

void ihold(struct inode *inode)
{
	WARN_ON(inode->i_count.fetch_inc_relaxed() < 1);
}

struct inode *igrab(struct inode *inode)
{
	spin_lock(&inode->i_lock);
	if (!(inode->i_state & (INODE_FREEING | INODE_WILL_FREE))) {
		__iget(inode);
		spin_unlock(&inode->i_lock);
	} else {
		spin_unlock(&inode->i_lock);
		inode = nullptr;
	}
	return inode;
}

KOVRA_END_DECLS

/* Drops i_lock and inode_hash_lock, sleeps until the inode's eviction
 * wakes bit 3, and retakes inode_hash_lock; not checked. */
static void __wait_on_freeing_inode(struct inode *inode)
	__no_thread_safety_analysis
{
	wait_queue_head_t *wq;
	struct wait_bit_queue wait;

	init_wait_bit_queue(&wait, &inode->i_state, INODE_NEW_BIT, wake_bit_function);
	wq = bit_waitqueue(&inode->i_state, INODE_NEW_BIT);
	prepare_to_wait(wq, &wait.wait, TASK_UNINTERRUPTIBLE);
	spin_unlock(&inode->i_lock);
	spin_unlock(&inode_hash_lock);
	schedule();
	finish_wait(wq, &wait.wait);
	spin_lock(&inode_hash_lock);
}

/* The search of a bucket: other keys and other super blocks are skipped;
 * an inode being freed is waited for and the bucket searched again; the
 * one found is returned with a reference.  inode_hash_lock is held.
 * Not checked by the analysis. */
static struct inode *find_inode(struct super_block *sb, struct hlist_head *head,
				int (*test)(struct inode *, void *), void *data)
	__no_thread_safety_analysis
{
	struct inode *inode = nullptr;

repeat:
	hlist_for_each_entry(inode, head, i_hash) {
		if (inode->i_sb != sb)
			continue;
		if (!test(inode, data))
			continue;
		spin_lock(&inode->i_lock);
		if (inode->i_state & (INODE_FREEING | INODE_WILL_FREE)) {
			__wait_on_freeing_inode(inode);
			goto repeat;
		}
		__iget(inode);
		spin_unlock(&inode->i_lock);
		return inode;
	}
	return nullptr;
}

/* Lookups by number are lookups by key with the number as key. */
static int test_ino(struct inode *inode, void *data)
{
	return inode->i_ino == *(unsigned long *)data;
}

static int set_ino(struct inode *inode, void *data)
{
	inode->i_ino = *(unsigned long *)data;
	return 0;
}

KOVRA_BEGIN_DECLS

void wait_on_inode(struct inode *inode)
{
	wait_on_bit(&inode->i_state, INODE_NEW_BIT, TASK_UNINTERRUPTIBLE);
}

void unlock_new_inode(struct inode *inode)
{
	spin_lock(&inode->i_lock);
	WARN_ON(!(inode->i_state & INODE_NEW));
	inode->i_state &= ~INODE_NEW;
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	wake_up_bit(&inode->i_state, INODE_NEW_BIT);
	spin_unlock(&inode->i_lock);
}

KOVRA_END_DECLS

/* A found inode is usable once it is no longer new; one that was
 * unhashed meanwhile (its read failed) is dropped.  False: search again. */
static bool wait_found_inode(struct inode *inode)
{
	wait_on_inode(inode);
	if (unlikely(inode_unhashed(inode))) {
		iput(inode);
		return false;
	}
	return true;
}

KOVRA_BEGIN_DECLS

struct inode *iget5_locked(struct super_block *sb, unsigned long hashval,
			   int (*test)(struct inode *, void *), int (*set)(struct inode *, void *),
			   void *data)
{
	struct hlist_head *head = inode_hashtable + hash(sb, hashval);
	struct inode *inode;

again:
	spin_lock(&inode_hash_lock);
	inode = find_inode(sb, head, test, data);
	spin_unlock(&inode_hash_lock);

	if (inode) {
		if (!wait_found_inode(inode))
			goto again;
		return inode;
	}

	/* Allocated without the lock: search again before inserting. */
	inode = alloc_inode(sb);
	if (inode) {
		struct inode *old;

		spin_lock(&inode_hash_lock);
		old = find_inode(sb, head, test, data);
		if (!old) {
			if (set(inode, data))
				goto set_failed;

			spin_lock(&inode->i_lock);
			inode->i_state = INODE_NEW;
			hlist_add_head(&inode->i_hash, head);
			spin_unlock(&inode->i_lock);
			inode_sb_list_add(inode);
			spin_unlock(&inode_hash_lock);
			return inode;
		}

		spin_unlock(&inode_hash_lock);
		destroy_inode(inode);
		inode = old;
		if (!wait_found_inode(inode))
			goto again;
	}
	return inode;

set_failed:
	spin_unlock(&inode_hash_lock);
	destroy_inode(inode);
	return nullptr;
}

struct inode *iget_locked(struct super_block *sb, unsigned long ino)
{
	return iget5_locked(sb, ino, test_ino, set_ino, &ino);
}

struct inode *ilookup5_nowait(struct super_block *sb, unsigned long hashval,
			      int (*test)(struct inode *, void *), void *data)
{
	struct hlist_head *head = inode_hashtable + hash(sb, hashval);
	struct inode *inode;

	spin_lock(&inode_hash_lock);
	inode = find_inode(sb, head, test, data);
	spin_unlock(&inode_hash_lock);
	return inode;
}

struct inode *ilookup5(struct super_block *sb, unsigned long hashval,
		       int (*test)(struct inode *, void *), void *data)
{
	struct inode *inode;

	do {
		inode = ilookup5_nowait(sb, hashval, test, data);
	} while (inode && !wait_found_inode(inode));
	return inode;
}

struct inode *ilookup(struct super_block *sb, unsigned long ino)
{
	return ilookup5(sb, ino, test_ino, &ino);
}

struct inode *find_inode_nowait(struct super_block *sb, unsigned long hashval,
				int (*match)(struct inode *, unsigned long, void *), void *data)
{
	struct hlist_head *head = inode_hashtable + hash(sb, hashval);
	struct inode *inode, *ret_inode = nullptr;
	int mval;

	spin_lock(&inode_hash_lock);
	hlist_for_each_entry(inode, head, i_hash) {
		if (inode->i_sb != sb)
			continue;
		mval = match(inode, hashval, data);
		if (mval == 0)
			continue;
		if (mval == 1)
			ret_inode = inode;
		goto out;
	}
out:
	spin_unlock(&inode_hash_lock);
	return ret_inode;
}

/* Takes or releases old->i_lock on some paths only: not checked. */
int insert_inode_locked4(struct inode *inode, unsigned long hashval,
			 int (*test)(struct inode *, void *), void *data)
	__no_thread_safety_analysis
{
	struct super_block *sb = inode->i_sb;
	struct hlist_head *head = inode_hashtable + hash(sb, hashval);

	for (;;) {
		struct inode *old = nullptr;

		spin_lock(&inode_hash_lock);
		hlist_for_each_entry(old, head, i_hash) {
			if (old->i_sb != sb)
				continue;
			if (!test(old, data))
				continue;
			spin_lock(&old->i_lock);
			/* Inodes on their way out do not count. */
			if (old->i_state & (INODE_FREEING | INODE_WILL_FREE)) {
				spin_unlock(&old->i_lock);
				continue;
			}
			break;
		}
		if (likely(!old)) {
			spin_lock(&inode->i_lock);
			inode->i_state |= INODE_NEW;
			hlist_add_head(&inode->i_hash, head);
			spin_unlock(&inode->i_lock);
			spin_unlock(&inode_hash_lock);
			return 0;
		}
		__iget(old);
		spin_unlock(&old->i_lock);
		spin_unlock(&inode_hash_lock);
		wait_on_inode(old);
		if (unlikely(!inode_unhashed(old))) {
			iput(old);
			return -EBUSY;
		}
		iput(old);
	}
}

int insert_inode_locked(struct inode *inode)
{
	unsigned long ino = inode->i_ino;

	return insert_inode_locked4(inode, ino, test_ino, &ino);
}

/* ---------------------------------------------------------- numbers */

#define LAST_INO_BATCH 1024
static atomic_t shared_last_ino;

unsigned int get_next_ino(void)
{
	unsigned int *p;
	unsigned int res;

	preempt_disable();
	p = this_cpu_ptr(&last_ino);
	res = *p;
	if (unlikely((res & (LAST_INO_BATCH - 1)) == 0)) {
		int next = shared_last_ino.add_return_relaxed(LAST_INO_BATCH);

		res = (unsigned int)next - LAST_INO_BATCH;
	}
	res++;
	/* 0 is not a valid inode number. */
	if (unlikely(!res))
		res++;
	*p = res;
	preempt_enable();
	return res;
}
EXPORT_SYMBOL(get_next_ino);

KOVRA_END_DECLS

static int test_inode_iunique(struct super_block *sb, unsigned long ino)
{
	struct hlist_head *b = inode_hashtable + hash(sb, ino);
	struct inode *inode;

	spin_lock(&inode_hash_lock);
	hlist_for_each_entry(inode, b, i_hash) {
		if (inode->i_ino == ino && inode->i_sb == sb) {
			spin_unlock(&inode_hash_lock);
			return 0;
		}
	}
	spin_unlock(&inode_hash_lock);
	return 1;
}

KOVRA_BEGIN_DECLS

unsigned long iunique(struct super_block *sb, unsigned long max_reserved)
{
	static DEFINE_SPINLOCK(iunique_lock);
	static unsigned int counter;
	unsigned long res;

	spin_lock(&iunique_lock);
	do {
		if (counter <= max_reserved)
			counter = max_reserved + 1;
		res = counter++;
	} while (!test_inode_iunique(sb, res));
	spin_unlock(&iunique_lock);
	return res;
}

/* ---------------------------------------------------------- release */

/* An inode being evicted (INODE_FREEING, off the hash and the LRU) is
 * reached by no one else: its state is read and written without i_lock. */
static unsigned long evicted_inode_state(struct inode *inode) __no_thread_safety_analysis
{
	return inode->i_state;
}

static void evicted_inode_mark_clear(struct inode *inode) __no_thread_safety_analysis
{
	inode->i_state = INODE_FREEING | INODE_CLEAR;
}

void clear_inode(struct inode *inode)
{
	spin_lock_irq(&inode->i_data.tree_lock);
	BUG_ON(inode->i_data.nrpages);
	BUG_ON(inode->i_data.nrexceptional);
	spin_unlock_irq(&inode->i_data.tree_lock);
	BUG_ON(!list_empty(&inode->i_data.private_list));
	BUG_ON(!(evicted_inode_state(inode) & INODE_FREEING));
	BUG_ON(evicted_inode_state(inode) & INODE_CLEAR);
	evicted_inode_mark_clear(inode);
}
EXPORT_SYMBOL(clear_inode);

KOVRA_END_DECLS

static void evict(struct inode *inode)
{
	const struct super_operations *op = inode->i_sb->s_op;

	BUG_ON(!(evicted_inode_state(inode) & INODE_FREEING));
	BUG_ON(!list_empty(&inode->i_lru));

	if (!list_empty(&inode->i_io_list))
		inode_io_list_del(inode);
	inode_sb_list_del(inode);

	inode_wait_for_writeback(inode);

	if (op->evict_inode) {
		op->evict_inode(inode);
	} else {
		truncate_inode_pages_final(&inode->i_data);
		clear_inode(inode);
	}
	if (S_ISBLK(inode->i_mode) && inode->i_bdev)
		bd_forget(inode);
	if (S_ISCHR(inode->i_mode) && inode->i_cdev)
		cd_forget(inode);

	remove_inode_hash(inode);

	spin_lock(&inode->i_lock);
	wake_up_bit(&inode->i_state, INODE_NEW_BIT);
	BUG_ON(inode->i_state != (INODE_FREEING | INODE_CLEAR));
	spin_unlock(&inode->i_lock);

	destroy_inode(inode);
}

static void dispose_list(struct list_head *head)
{
	while (!list_empty(head)) {
		struct inode *inode = list_first_entry(head, struct inode, i_lru);

		list_del_init(&inode->i_lru);
		evict(inode);
		cond_resched();
	}
}

/* Takes or releases inode->i_lock on some paths only: not checked. */
static void iput_final(struct inode *inode)
	__no_thread_safety_analysis
{
	struct super_block *sb = inode->i_sb;
	const struct super_operations *op = inode->i_sb->s_op;
	int drop;

	WARN_ON(inode->i_state & INODE_NEW);

	if (op->drop_inode)
		drop = op->drop_inode(inode);
	else
		drop = !inode->i_nlink || inode_unhashed(inode);

	if (!drop && (sb->s_flags & MSF_ACTIVE)) {
		inode->i_state |= INODE_REFERENCED;
		inode_add_lru(inode);
		spin_unlock(&inode->i_lock);
		return;
	}

	if (!drop) {
		inode->i_state |= INODE_WILL_FREE;
		spin_unlock(&inode->i_lock);
		write_inode_now(inode, 1);
		spin_lock(&inode->i_lock);
		WARN_ON(inode->i_state & INODE_NEW);
		inode->i_state &= ~INODE_WILL_FREE;
	}

	inode->i_state |= INODE_FREEING;
	if (!list_empty(&inode->i_lru))
		inode_lru_list_del(inode);
	spin_unlock(&inode->i_lock);

	evict(inode);
}

KOVRA_BEGIN_DECLS

/* Takes or releases inode->i_lock on some paths only: not checked. */
void iput(struct inode *inode)
	__no_thread_safety_analysis
{
	if (!inode)
		return;
	BUG_ON(inode->i_state & INODE_CLEAR);
retry:
	/* The drop to zero takes i_lock with it: lookups take references
	 * under the same lock, so they and the final put cannot cross. */
	if (atomic_dec_and_lock(&inode->i_count, &inode->i_lock)) {
		if (inode->i_nlink && (inode->i_state & INODE_DIRTY_TIME)) {
			inode->i_count.inc_relaxed();
			inode->i_state &= ~INODE_DIRTY_TIME;
			spin_unlock(&inode->i_lock);
			__mark_inode_dirty(inode, INODE_DIRTY_SYNC);
			goto retry;
		}
		iput_final(inode);
	}
}
EXPORT_SYMBOL(iput);

int generic_delete_inode(struct inode *inode)
{
	return 1;
}
EXPORT_SYMBOL(generic_delete_inode);

KOVRA_END_DECLS

/* Takes or releases lru_lock on some paths only: not checked. */
static enum lru_status inode_lru_isolate(struct list_head *item, struct list_lru_one *lru,
					 spinlock_t *lru_lock, void *arg)
	__no_thread_safety_analysis
{
	struct list_head *freeable = (struct list_head *)arg;
	struct inode *inode = container_of(item, struct inode, i_lru);

	/* Reclaim holds the LRU lock: never wait for i_lock under it. */
	if (!spin_trylock(&inode->i_lock))
		return LRU_SKIP;

	if (inode->i_count.read_relaxed() ||
	    (inode->i_state & ~INODE_REFERENCED)) {
		list_lru_isolate(lru, &inode->i_lru);
		spin_unlock(&inode->i_lock);
		this_cpu_add(nr_unused, -1);
		return LRU_REMOVED;
	}

	if (inode->i_state & INODE_REFERENCED) {
		inode->i_state &= ~INODE_REFERENCED;
		spin_unlock(&inode->i_lock);
		return LRU_ROTATE;
	}

	if (inode_has_buffers(inode) || inode->i_data.nrpages) {
		__iget(inode);
		spin_unlock(&inode->i_lock);
		spin_unlock(lru_lock);
		if (remove_inode_buffers(inode))
			invalidate_mapping_pages(&inode->i_data, 0, -1UL);
		iput(inode);
		spin_lock(lru_lock);
		return LRU_RETRY;
	}

	WARN_ON(inode->i_state & INODE_NEW);
	inode->i_state |= INODE_FREEING;
	list_lru_isolate_move(lru, &inode->i_lru, freeable);
	spin_unlock(&inode->i_lock);

	this_cpu_add(nr_unused, -1);
	return LRU_REMOVED;
}

KOVRA_BEGIN_DECLS

long prune_icache_sb(struct super_block *sb, struct shrink_control *sc)
{
	LIST_HEAD(freeable);
	long freed;

	freed = list_lru_walk_one(&sb->s_inode_lru, sc->nid, sc->memcg, inode_lru_isolate,
				  &freeable, &sc->nr_to_scan);
	dispose_list(&freeable);
	return freed;
}

void evict_inodes(struct super_block *sb)
{
	struct inode *inode, *next;
	LIST_HEAD(dispose);

again:
	spin_lock(&sb->s_inode_list_lock);
	list_for_each_entry_safe(inode, next, &sb->s_inodes, i_sb_list) {
		if (inode->i_count.read_relaxed())
			continue;

		spin_lock(&inode->i_lock);
		if (inode->i_state & (INODE_NEW | INODE_FREEING | INODE_WILL_FREE)) {
			spin_unlock(&inode->i_lock);
			continue;
		}

		inode->i_state |= INODE_FREEING;
		inode_lru_list_del(inode);
		spin_unlock(&inode->i_lock);
		list_add(&inode->i_lru, &dispose);

		/* Long lists: give the processor up and start over. */
		if (test_tsk_need_resched(current)) {
			spin_unlock(&sb->s_inode_list_lock);
			cond_resched();
			dispose_list(&dispose);
			goto again;
		}
	}
	spin_unlock(&sb->s_inode_list_lock);

	dispose_list(&dispose);
}

int invalidate_inodes(struct super_block *sb, bool kill_dirty)
{
	int busy = 0;
	struct inode *inode, *next;
	LIST_HEAD(dispose);

	spin_lock(&sb->s_inode_list_lock);
	list_for_each_entry_safe(inode, next, &sb->s_inodes, i_sb_list) {
		spin_lock(&inode->i_lock);
		if (inode->i_state & (INODE_NEW | INODE_FREEING | INODE_WILL_FREE)) {
			spin_unlock(&inode->i_lock);
			continue;
		}
		if ((inode->i_state & INODE_DIRTY_ALL) && !kill_dirty) {
			spin_unlock(&inode->i_lock);
			busy = 1;
			continue;
		}
		if (inode->i_count.read_relaxed()) {
			spin_unlock(&inode->i_lock);
			busy = 1;
			continue;
		}

		inode->i_state |= INODE_FREEING;
		inode_lru_list_del(inode);
		spin_unlock(&inode->i_lock);
		list_add(&inode->i_lru, &dispose);
	}
	spin_unlock(&sb->s_inode_list_lock);

	dispose_list(&dispose);
	return busy;
}

/* ------------------------------------------------------------ misc */

void inode_dio_wait(struct inode *inode)
{
	while (inode->i_dio_count.read_acquire()) {
		wait_queue_head_t *wq = bit_waitqueue(&inode->i_state, INODE_DIO_WAKEUP_BIT);
		struct wait_bit_queue q;

		init_wait_bit_queue(&q, &inode->i_state, INODE_DIO_WAKEUP_BIT, wake_bit_function);
		prepare_to_wait(wq, &q.wait, TASK_UNINTERRUPTIBLE);
		if (inode->i_dio_count.read_acquire())
			schedule();
		finish_wait(wq, &q.wait);
	}
}
EXPORT_SYMBOL(inode_dio_wait);

/* Counts a direct I/O in flight, so that truncation waits for it. */
void inode_dio_begin(struct inode *inode)
{
	inode->i_dio_count.inc();
}
EXPORT_SYMBOL(inode_dio_begin);

void inode_dio_end(struct inode *inode)
{
	if (inode->i_dio_count.dec_and_test())
		wake_up_bit(&inode->i_state, INODE_DIO_WAKEUP_BIT);
}
EXPORT_SYMBOL(inode_dio_end);

int inode_needs_sync(struct inode *inode)
{
	if ((inode->i_sb->s_flags & MSF_SYNCHRONOUS) || (inode->i_flags & S_SYNC))
		return 1;
	if (S_ISDIR(inode->i_mode) &&
	    ((inode->i_sb->s_flags & (MSF_SYNCHRONOUS | MSF_DIRSYNC)) ||
	     (inode->i_flags & (S_SYNC | S_DIRSYNC))))
		return 1;
	return 0;
}

void inode_nohighmem(struct inode *inode)
{
	mapping_set_gfp_mask(inode->i_mapping, GFP_USER);
}

unsigned long bmap(struct inode *inode, unsigned long block)
{
	if (inode->i_mapping->a_ops->bmap)
		return inode->i_mapping->a_ops->bmap(inode->i_mapping, block);
	return 0;
}

/* --------------------------------------------------------- start-up */

static int __init set_ihash_entries(char *str)
{
	if (!str)
		return 0;
	ihash_entries = simple_strtoul(str, &str, 0);
	return 1;
}
__setup("ihash_entries=", set_ihash_entries);

void __init inode_init_early(void)
{
	unsigned int loop;

	if (hashdist)
		return;

	inode_hashtable = (struct hlist_head *)
		alloc_large_system_hash("Inode-cache", sizeof(struct hlist_head), ihash_entries,
					14, HASH_EARLY, &i_hash_shift, &i_hash_mask, 0, 0);
	for (loop = 0; loop < (1U << i_hash_shift); loop++)
		INIT_HLIST_HEAD(&inode_hashtable[loop]);
}

void __init inode_init(void)
{
	unsigned int loop;

	inode_cachep = kmem_cache_create("inode_cache", sizeof(struct inode), 0,
					 SLAB_RECLAIMABLE | SLAB_PANIC_ON_FAIL | SLAB_SPREAD_NODES |
					 SLAB_MEMCG_CHARGED, init_once);

	if (!hashdist)
		return;

	inode_hashtable = (struct hlist_head *)
		alloc_large_system_hash("Inode-cache", sizeof(struct hlist_head), ihash_entries,
					14, 0, &i_hash_shift, &i_hash_mask, 0, 0);
	for (loop = 0; loop < (1U << i_hash_shift); loop++)
		INIT_HLIST_HEAD(&inode_hashtable[loop]);
}

KOVRA_END_DECLS
