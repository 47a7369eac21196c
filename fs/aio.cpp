/* Native asynchronous I/O.  A context owns a ring of completion events
 * that lives in the page cache of a file on the internal "aio" file
 * system and is mapped into its address space, so a program can collect
 * completions without entering the kernel.  Every request reserves its
 * ring slot before it is submitted, so the producer never finds the ring
 * full; free slots are cached per CPU to keep submission off a shared
 * counter.  A context's id is its ring's user address, and the ring
 * header names its slot in the address space's context table. */
#include <kovra/aio.h>
#include <kovra/anon_inodes.h>
#include <kovra/blkdev.h>
#include <kovra/completion.h>
#include <kovra/dcache.h>
#include <kovra/eventfd.h>
#include <kovra/file.h>
#include <kovra/fs.h>
#include <kovra/highmem.h>
#include <kovra/hrtimer.h>
#include <kovra/init.h>
#include <kovra/kernel.h>
#include <kovra/ktime.h>
#include <kovra/libfs.h>
#include <kovra/list.h>
#include <kovra/mm.h>
#include <kovra/mm_types.h>
#include <kovra/mman.h>
#include <kovra/mount.h>
#include <kovra/mutex.h>
#include <kovra/pagemap.h>
#include <kovra/percpu-refcount.h>
#include <kovra/percpu.h>
#include <kovra/printk.h>
#include <kovra/rcupdate.h>
#include <kovra/read_write.h>
#include <kovra/rwsem.h>
#include <kovra/sched.h>
#include <kovra/slab.h>
#include <kovra/spinlock.h>
#include <kovra/string.h>
#include <kovra/uio.h>
#include <kovra/wait.h>
#include <kovra/workqueue.h>
#include <kovra/bug.h>
#include <kovra/cache.h>
#include <kovra/cpumask.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/uaccess.h>
#include <asm/uaccess.h>
#include <uapi/kovra/mman.h>
#include <uapi/kovra/openflags.h>

KOVRA_BEGIN_DECLS

#define AIO_EVENTS_PER_PAGE	(PAGE_SIZE / sizeof(struct io_event))
/* The header takes the place of the first event record. */
#define AIO_EVENTS_OFFSET	(sizeof(struct aio_ring) / sizeof(struct io_event))
#define AIO_RING_PAGES		8

/* A timeout this long, in seconds, does not fit the clock: no limit. */
#define AIO_TIMEOUT_SEC_MAX	9223372036LL

struct kioctx_table {
	struct rcu_head rcu;
	unsigned int nr;
	struct kioctx *table[];
};

struct kioctx_cpu {
	unsigned int reqs_available;
};

struct ctx_rq_wait {
	struct completion comp;
	atomic_t count;
};

struct kioctx {
	struct percpu_ref users;
	atomic_t dead;
	struct percpu_ref reqs;
	unsigned long user_id;
	struct kioctx_cpu *cpu;
	unsigned int req_batch;
	unsigned int max_reqs;
	unsigned int nr_events;
	unsigned long mmap_base;
	unsigned long mmap_size;
	struct page **ring_pages;
	long nr_pages;
	struct work_struct free_work;
	struct ctx_rq_wait *rq_wait;

	/* Submitters, cancellers, consumers and the producer each keep to
	 * their own cache line. */
	alignas(SMP_CACHE_BYTES) atomic_t reqs_available;

	alignas(SMP_CACHE_BYTES) spinlock_t ctx_lock;
	struct list_head active_reqs __guarded_by(ctx_lock);

	alignas(SMP_CACHE_BYTES) struct mutex ring_lock;
	wait_queue_head_t wait;

	alignas(SMP_CACHE_BYTES) unsigned int tail;
	unsigned int completed_events;
	spinlock_t completion_lock;

	struct page *internal_pages[AIO_RING_PAGES];
	struct file *aio_ring_file;
	unsigned int id;
};

/* ki_cancel of a request whose cancellation has been asked for. */
#define KIOCB_CANCELLED		((kiocb_cancel_fn *)(~0UL))

struct aio_kiocb {
	struct kiocb common;
	struct kioctx *ki_ctx;
	kiocb_cancel_fn *ki_cancel;
	struct iocb __user *ki_user_iocb;
	u64 ki_user_data;
	/* On active_reqs once a cancel operation is set; never listed while
	 * next is null. */
	struct list_head ki_list;
	struct eventfd_ctx *ki_eventfd;
};

static DEFINE_SPINLOCK(aio_nr_lock);
unsigned long aio_nr;
unsigned long aio_max_nr = 0x10000;

static struct kmem_cache *kiocb_cachep;
static struct kmem_cache *kioctx_cachep;
static struct vfsmount *aio_mnt;

static struct io_event *ring_event_page(struct kioctx *ctx, unsigned long index)
{
	return (struct io_event *)kmap_atomic(ctx->ring_pages[index]);
}

/* --- The ring file ------------------------------------------------- */

static int aio_ring_mremap(struct vm_area_struct *vma)
{
	struct file *file = vma->vm_file;
	struct mm_struct *mm = vma->vm_mm;
	struct kioctx_table *table;
	int res = -EINVAL;

	spin_lock(&mm->ioctx_lock);
	rcu_read_lock();
	table = rcu_dereference(mm->ioctx_table);
	for (unsigned int i = 0; table && i < table->nr; i++) {
		struct kioctx *ctx = rcu_dereference(table->table[i]);

		if (ctx && ctx->aio_ring_file == file) {
			if (!ctx->dead.read()) {
				ctx->user_id = ctx->mmap_base = vma->vm_start;
				res = 0;
			}
			break;
		}
	}
	rcu_read_unlock();
	spin_unlock(&mm->ioctx_lock);
	return res;
}

static const struct vm_operations_struct aio_ring_vm_ops = {
	.mremap = aio_ring_mremap,
	.fault = filemap_fault,
	.map_pages = filemap_map_pages,
	.page_mkwrite = filemap_page_mkwrite,
};

static int aio_ring_mmap(struct file *file, struct vm_area_struct *vma)
{
	vma->vm_flags |= VM_DONTEXPAND;
	vma->vm_ops = &aio_ring_vm_ops;
	return 0;
}

static const struct file_operations aio_ring_fops = {
	.mmap = aio_ring_mmap,
};

static const struct address_space_operations aio_ctx_aops = {
	.set_page_dirty = __set_page_dirty_no_writeback,
};

static struct file *aio_private_file(struct kioctx *ctx, loff_t nr_pages)
{
	static const struct qstr this_name = { .hash = 0, .len = 5,
					       .name = (const unsigned char *)"[aio]" };
	struct file *file;
	struct path path;
	struct inode *inode = alloc_anon_inode(aio_mnt->mnt_sb);

	if (IS_ERR(inode))
		return (struct file *)inode;
	inode->i_mapping->a_ops = &aio_ctx_aops;
	inode->i_mapping->private_data = ctx;
	inode->i_size = PAGE_SIZE * nr_pages;

	path.dentry = d_alloc_pseudo(aio_mnt->mnt_sb, &this_name);
	if (!path.dentry) {
		iput(inode);
		return (struct file *)ERR_PTR(-ENOMEM);
	}
	path.mnt = mntget(aio_mnt);
	d_instantiate(path.dentry, inode);
	file = alloc_file(&path, FMODE_READ | FMODE_WRITE, &aio_ring_fops);
	if (IS_ERR(file)) {
		path_put(&path);
		return file;
	}
	file->f_flags = O_RDWR;
	return file;
}

static struct dentry *aio_mount(struct file_system_type *fs_type, int flags,
				const char *dev_name, void *data)
{
	static const struct dentry_operations ops = {
		.d_dname = simple_dname,
	};
	struct dentry *root = mount_pseudo_xattr(fs_type, "aio:", nullptr, nullptr, &ops,
						 AIO_RING_MAGIC);

	if (!IS_ERR(root))
		root->d_sb->s_iflags |= SB_I_NOEXEC;
	return root;
}

static struct file_system_type aio_fs = {
	.name = "aio",
	.mount = aio_mount,
	.kill_sb = kill_anon_super,
};

static int aio_setup(void)
{
	aio_mnt = kern_mount(&aio_fs);
	if (IS_ERR(aio_mnt))
		panic("Failed to create aio fs mount.");
	kiocb_cachep = kmem_cache_create("aio_kiocb", sizeof(struct aio_kiocb), 0,
					 SLAB_CACHELINE_ALIGN | SLAB_PANIC_ON_FAIL, nullptr);
	kioctx_cachep = kmem_cache_create("kioctx", sizeof(struct kioctx), 0,
					  SLAB_CACHELINE_ALIGN | SLAB_PANIC_ON_FAIL, nullptr);
	return 0;
}
__initcall(aio_setup);

/* Detaches the ring file first, so that page migration no longer finds
 * the context through it. */
static void put_aio_ring_file(struct kioctx *ctx)
{
	struct file *aio_ring_file = ctx->aio_ring_file;
	struct address_space *i_mapping;

	if (!aio_ring_file)
		return;
	truncate_setsize(file_inode(aio_ring_file), 0);
	i_mapping = aio_ring_file->f_inode->i_mapping;
	spin_lock(&i_mapping->private_lock);
	i_mapping->private_data = nullptr;
	ctx->aio_ring_file = nullptr;
	spin_unlock(&i_mapping->private_lock);
	fput(aio_ring_file);
}

static void aio_free_ring(struct kioctx *ctx)
{
	put_aio_ring_file(ctx);
	for (long i = 0; i < ctx->nr_pages; i++) {
		if (ctx->ring_pages[i]) {
			put_page(ctx->ring_pages[i]);
			ctx->ring_pages[i] = nullptr;
		}
	}
	if (ctx->ring_pages && ctx->ring_pages != ctx->internal_pages)
		kfree(ctx->ring_pages);
	ctx->ring_pages = nullptr;
	ctx->nr_pages = 0;
}

static int aio_setup_ring(struct kioctx *ctx, const struct aio_geometry *geo)
{
	struct mm_struct *mm = current->mm;
	unsigned long nr_pages = geo->nr_pages;
	unsigned long size, populate = 0;
	struct aio_ring *ring;
	struct file *file;
	long i;

	file = aio_private_file(ctx, (loff_t)nr_pages);
	if (IS_ERR(file)) {
		ctx->aio_ring_file = nullptr;
		return -ENOMEM;
	}
	ctx->aio_ring_file = file;

	ctx->ring_pages = ctx->internal_pages;
	if (nr_pages > AIO_RING_PAGES) {
		ctx->ring_pages = (struct page **)kcalloc(nr_pages, sizeof(struct page *),
							  GFP_KERNEL);
		if (!ctx->ring_pages) {
			put_aio_ring_file(ctx);
			return -ENOMEM;
		}
	}

	for (i = 0; i < (long)nr_pages; i++) {
		struct page *page = find_or_create_page(file->f_mapping, (unsigned long)i,
							GFP_HIGHUSER);

		if (!page)
			break;
		clear_highpage(page);
		SetPageUptodate(page);
		unlock_page(page);
		ctx->ring_pages[i] = page;
	}
	ctx->nr_pages = i;
	if (unlikely(i != (long)nr_pages)) {
		aio_free_ring(ctx);
		return -ENOMEM;
	}

	size = PAGE_SIZE * nr_pages;
	if (down_write_killable(&mm->mmap_sem)) {
		aio_free_ring(ctx);
		return -EINTR;
	}
	ctx->mmap_base = do_mmap(ctx->aio_ring_file, 0, size, PROT_READ | PROT_WRITE, MAP_SHARED,
				 0, 0, &populate);
	up_write(&mm->mmap_sem);
	if (IS_ERR_VALUE(ctx->mmap_base)) {
		ctx->mmap_base = 0;
		aio_free_ring(ctx);
		return -ENOMEM;
	}
	ctx->mmap_size = size;
	if (populate)
		mm_populate(ctx->mmap_base, populate);

	ctx->user_id = ctx->mmap_base;
	ctx->nr_events = geo->nr_events;

	ring = (struct aio_ring *)kmap_atomic(ctx->ring_pages[0]);
	ring->nr = ctx->nr_events;
	ring->id = ~0U;
	ring->head = ring->tail = 0;
	ring->magic = AIO_RING_MAGIC;
	ring->compat_features = AIO_RING_COMPAT_FEATURES;
	ring->incompat_features = AIO_RING_INCOMPAT_FEATURES;
	ring->header_length = sizeof(struct aio_ring);
	kunmap_atomic(ring);
	return 0;
}

/* --- Contexts ------------------------------------------------------ */

static void free_ioctx(struct work_struct *work)
{
	struct kioctx *ctx = container_of(work, struct kioctx, free_work);

	aio_free_ring(ctx);
	free_percpu(ctx->cpu);
	percpu_ref_exit(&ctx->reqs);
	percpu_ref_exit(&ctx->users);
	kmem_cache_free(kioctx_cachep, ctx);
}

static void free_ioctx_reqs(struct percpu_ref *ref)
{
	struct kioctx *ctx = container_of(ref, struct kioctx, reqs);

	/* The destroyer may return as soon as it is signalled. */
	if (ctx->rq_wait && ctx->rq_wait->count.dec_and_test())
		complete(&ctx->rq_wait->comp);
	INIT_WORK(&ctx->free_work, free_ioctx);
	schedule_work(&ctx->free_work);
}

static int kiocb_cancel(struct aio_kiocb *kiocb)
{
	kiocb_cancel_fn *old = __atomic_load_n(&kiocb->ki_cancel, __ATOMIC_RELAXED);

	do {
		if (!old || old == KIOCB_CANCELLED)
			return -EINVAL;
	} while (!__atomic_compare_exchange_n(&kiocb->ki_cancel, &old, KIOCB_CANCELLED, false,
					      __ATOMIC_SEQ_CST, __ATOMIC_RELAXED));
	return old(&kiocb->common);
}

/* The last holder of the context id is gone: stop what can be stopped and
 * let the requests drain. */
static void free_ioctx_users(struct percpu_ref *ref)
{
	struct kioctx *ctx = container_of(ref, struct kioctx, users);

	spin_lock_irq(&ctx->ctx_lock);
	while (!list_empty(&ctx->active_reqs)) {
		struct aio_kiocb *req = list_first_entry(&ctx->active_reqs, struct aio_kiocb,
							 ki_list);

		list_del_init(&req->ki_list);
		kiocb_cancel(req);
	}
	spin_unlock_irq(&ctx->ctx_lock);

	percpu_ref_kill(&ctx->reqs);
	percpu_ref_put(&ctx->reqs);
}

static int ioctx_add_table(struct kioctx *ctx, struct mm_struct *mm)
{
	struct kioctx_table *table, *old;
	struct aio_ring *ring;
	unsigned int new_nr;

	for (;;) {
		spin_lock(&mm->ioctx_lock);
		table = rcu_dereference_raw(mm->ioctx_table);
		if (table) {
			for (unsigned int i = 0; i < table->nr; i++) {
				if (table->table[i])
					continue;
				ctx->id = i;
				rcu_assign_pointer(table->table[i], ctx);
				spin_unlock(&mm->ioctx_lock);
				/* Page migration is held off by ring_lock. */
				ring = (struct aio_ring *)kmap_atomic(ctx->ring_pages[0]);
				ring->id = ctx->id;
				kunmap_atomic(ring);
				return 0;
			}
		}
		new_nr = (table ? table->nr : 1) * 4;
		spin_unlock(&mm->ioctx_lock);

		table = (struct kioctx_table *)kzalloc(sizeof(*table) +
						       sizeof(struct kioctx *) * new_nr,
						       GFP_KERNEL);
		if (!table)
			return -ENOMEM;
		table->nr = new_nr;

		spin_lock(&mm->ioctx_lock);
		old = rcu_dereference_raw(mm->ioctx_table);
		if (!old) {
			rcu_assign_pointer(mm->ioctx_table, table);
		} else if (table->nr > old->nr) {
			memcpy(table->table, old->table, old->nr * sizeof(struct kioctx *));
			rcu_assign_pointer(mm->ioctx_table, table);
			kfree_call_rcu(&old->rcu, offsetof(struct kioctx_table, rcu));
		} else {
			kfree(table);
		}
		spin_unlock(&mm->ioctx_lock);
	}
}

static void aio_nr_sub(unsigned int nr)
{
	spin_lock(&aio_nr_lock);
	if (WARN_ON(aio_nr - nr > aio_nr))
		aio_nr = 0;
	else
		aio_nr -= nr;
	spin_unlock(&aio_nr_lock);
}

static struct kioctx *ioctx_alloc(unsigned int nr_events)
{
	struct mm_struct *mm = current->mm;
	struct aio_geometry geo;
	struct kioctx *ctx;
	int err;

	err = aio_ring_geometry(nr_events, num_possible_cpus(), aio_max_nr, &geo);
	if (err == -EINVAL) {
		pr_debug("%s: EINVAL: ctx %lu nr_events %u\n", __func__, 0UL, nr_events);
		return (struct kioctx *)ERR_PTR(err);
	}
	if (err) {
		pr_debug("%s: ENOMEM: nr_events too high\n", __func__);
		return (struct kioctx *)ERR_PTR(err);
	}

	ctx = (struct kioctx *)kmem_cache_zalloc(kioctx_cachep, GFP_KERNEL);
	if (!ctx)
		return (struct kioctx *)ERR_PTR(-ENOMEM);
	ctx->max_reqs = geo.max_reqs;

	spin_lock_init(&ctx->ctx_lock);
	spin_lock_init(&ctx->completion_lock);
	mutex_init(&ctx->ring_lock);
	/* A half-built ring must not be migrated. */
	mutex_lock(&ctx->ring_lock);
	init_waitqueue_head(&ctx->wait);
	INIT_LIST_HEAD(&ctx->active_reqs);

	err = -ENOMEM;
	if (percpu_ref_init(&ctx->users, free_ioctx_users, 0, GFP_KERNEL))
		goto err;
	if (percpu_ref_init(&ctx->reqs, free_ioctx_reqs, 0, GFP_KERNEL))
		goto err;
	ctx->cpu = alloc_percpu(struct kioctx_cpu);
	if (!ctx->cpu)
		goto err;

	err = aio_setup_ring(ctx, &geo);
	if (err < 0)
		goto err;

	ctx->reqs_available.set((int)ctx->nr_events - 1);
	ctx->req_batch = geo.req_batch;

	spin_lock(&aio_nr_lock);
	if (aio_nr + ctx->max_reqs > 2 * aio_max_nr || aio_nr + ctx->max_reqs < aio_nr) {
		spin_unlock(&aio_nr_lock);
		err = -EAGAIN;
		goto err_ctx;
	}
	aio_nr += ctx->max_reqs;
	spin_unlock(&aio_nr_lock);

	percpu_ref_get(&ctx->users);	/* io_setup drops it */
	percpu_ref_get(&ctx->reqs);	/* free_ioctx_users drops it */

	err = ioctx_add_table(ctx, mm);
	if (err)
		goto err_cleanup;

	mutex_unlock(&ctx->ring_lock);
	return ctx;

err_cleanup:
	aio_nr_sub(ctx->max_reqs);
err_ctx:
	ctx->dead.set(1);
	if (ctx->mmap_size)
		vm_munmap(ctx->mmap_base, ctx->mmap_size);
	aio_free_ring(ctx);
err:
	mutex_unlock(&ctx->ring_lock);
	free_percpu(ctx->cpu);
	percpu_ref_exit(&ctx->reqs);
	percpu_ref_exit(&ctx->users);
	kmem_cache_free(kioctx_cachep, ctx);
	pr_debug("%s: error allocating ioctx %d\n", __func__, err);
	return (struct kioctx *)ERR_PTR(err);
}

/* Takes the context out of its table, unmaps its ring and lets it drain;
 * wait (may be null) is signalled once no request is left. */
static int kill_ioctx(struct mm_struct *mm, struct kioctx *ctx, struct ctx_rq_wait *wait)
{
	struct kioctx_table *table;

	spin_lock(&mm->ioctx_lock);
	if (ctx->dead.xchg(1)) {
		spin_unlock(&mm->ioctx_lock);
		return -EINVAL;
	}
	table = rcu_dereference_raw(mm->ioctx_table);
	WARN_ON(ctx != rcu_dereference_raw(table->table[ctx->id]));
	RCU_INIT_POINTER(table->table[ctx->id], nullptr);
	spin_unlock(&mm->ioctx_lock);

	/* Waiters in io_getevents see the context dead and leave. */
	wake_up_all(&ctx->wait);

	aio_nr_sub(ctx->max_reqs);
	if (ctx->mmap_size)
		vm_munmap(ctx->mmap_base, ctx->mmap_size);

	ctx->rq_wait = wait;
	percpu_ref_kill(&ctx->users);
	return 0;
}

void exit_aio(struct mm_struct *mm)
{
	struct kioctx_table *table = rcu_dereference_raw(mm->ioctx_table);
	struct ctx_rq_wait wait;
	int skipped = 0;

	if (!table)
		return;

	wait.count.set((int)table->nr);
	init_completion(&wait.comp);

	for (unsigned int i = 0; i < table->nr; ++i) {
		struct kioctx *ctx = rcu_dereference_protected(table->table[i], true);

		if (!ctx) {
			skipped++;
			continue;
		}
		/* The whole address space is going, and it may not be the
		 * current one: leave the ring mapping to the teardown. */
		ctx->mmap_size = 0;
		kill_ioctx(mm, ctx, &wait);
	}

	if (!wait.count.sub_and_test(skipped))
		wait_for_completion(&wait.comp);

	RCU_INIT_POINTER(mm->ioctx_table, nullptr);
	kfree(table);
}

static struct kioctx *lookup_ioctx(unsigned long ctx_id)
{
	struct aio_ring __user *ring = (struct aio_ring __user *)ctx_id;
	struct mm_struct *mm = current->mm;
	struct kioctx *ctx, *ret = nullptr;
	struct kioctx_table *table;
	unsigned int id;

	if (get_user(id, &ring->id))
		return nullptr;

	rcu_read_lock();
	table = rcu_dereference(mm->ioctx_table);
	if (!table || id >= table->nr)
		goto out;
	ctx = rcu_dereference(table->table[id]);
	if (ctx && ctx->user_id == ctx_id) {
		if (percpu_ref_tryget_live(&ctx->users))
			ret = ctx;
	}
out:
	rcu_read_unlock();
	return ret;
}

/* --- Ring slots ---------------------------------------------------- */

static void put_reqs_available(struct kioctx *ctx, unsigned int nr)
{
	struct kioctx_cpu *kcpu;
	unsigned long flags;

	local_irq_save(flags);
	kcpu = this_cpu_ptr(ctx->cpu);
	kcpu->reqs_available += nr;
	while (kcpu->reqs_available >= ctx->req_batch * 2) {
		kcpu->reqs_available -= ctx->req_batch;
		ctx->reqs_available.add((int)ctx->req_batch);
	}
	local_irq_restore(flags);
}

static bool get_reqs_available(struct kioctx *ctx)
{
	struct kioctx_cpu *kcpu;
	bool ret = false;
	unsigned long flags;

	local_irq_save(flags);
	kcpu = this_cpu_ptr(ctx->cpu);
	if (!kcpu->reqs_available) {
		int old, avail = ctx->reqs_available.read();

		do {
			if (avail < (int)ctx->req_batch)
				goto out;
			old = avail;
		} while (!ctx->reqs_available.try_cmpxchg(&avail, old - (int)ctx->req_batch));
		kcpu->reqs_available += ctx->req_batch;
	}
	ret = true;
	kcpu->reqs_available--;
out:
	local_irq_restore(flags);
	return ret;
}

/* Events consumed since the last refill go back to the free slots.  The
 * user may write head, so it is reduced first. */
static void refill_reqs_available(struct kioctx *ctx, unsigned int head, unsigned int tail)
{
	unsigned int events_in_ring, completed;

	head %= ctx->nr_events;
	if (head <= tail)
		events_in_ring = tail - head;
	else
		events_in_ring = ctx->nr_events - (head - tail);

	completed = ctx->completed_events;
	if (events_in_ring < completed)
		completed -= events_in_ring;
	else
		completed = 0;
	if (!completed)
		return;
	ctx->completed_events -= completed;
	put_reqs_available(ctx, completed);
}

static void user_refill_reqs_available(struct kioctx *ctx)
{
	spin_lock_irq(&ctx->completion_lock);
	if (ctx->completed_events) {
		struct aio_ring *ring = (struct aio_ring *)kmap_atomic(ctx->ring_pages[0]);
		unsigned int head = READ_ONCE(ring->head);

		kunmap_atomic(ring);
		refill_reqs_available(ctx, head, ctx->tail);
	}
	spin_unlock_irq(&ctx->completion_lock);
}

static struct aio_kiocb *aio_get_req(struct kioctx *ctx)
{
	struct aio_kiocb *req;

	if (!get_reqs_available(ctx)) {
		user_refill_reqs_available(ctx);
		if (!get_reqs_available(ctx))
			return nullptr;
	}
	req = (struct aio_kiocb *)kmem_cache_zalloc(kiocb_cachep, GFP_KERNEL | __GFP_NOWARN);
	if (unlikely(!req)) {
		put_reqs_available(ctx, 1);
		return nullptr;
	}
	percpu_ref_get(&ctx->reqs);
	req->ki_ctx = ctx;
	return req;
}

static void kiocb_free(struct aio_kiocb *req)
{
	if (req->common.ki_filp)
		fput(req->common.ki_filp);
	if (req->ki_eventfd)
		eventfd_ctx_put(req->ki_eventfd);
	kmem_cache_free(kiocb_cachep, req);
}

static bool kiocb_listed(struct aio_kiocb *req)
{
	return req->ki_list.next && !list_empty(&req->ki_list);
}

void kiocb_set_cancel_fn(struct kiocb *iocb, kiocb_cancel_fn *cancel)
{
	struct aio_kiocb *req = container_of(iocb, struct aio_kiocb, common);
	struct kioctx *ctx = req->ki_ctx;
	unsigned long flags;

	spin_lock_irqsave(&ctx->ctx_lock, flags);
	if (!kiocb_listed(req))
		list_add(&req->ki_list, &ctx->active_reqs);
	req->ki_cancel = cancel;
	spin_unlock_irqrestore(&ctx->ctx_lock, flags);
}
EXPORT_SYMBOL(kiocb_set_cancel_fn);

/* --- Completion ---------------------------------------------------- */

void aio_complete(struct kiocb *kiocb, long res, long res2)
{
	struct aio_kiocb *iocb = container_of(kiocb, struct aio_kiocb, common);
	struct kioctx *ctx = iocb->ki_ctx;
	struct aio_ring *ring;
	struct io_event *ev_page, *event;
	unsigned int tail, pos, head;
	unsigned long flags;

	if (kiocb->ki_flags & IOCB_WRITE) {
		struct file *file = kiocb->ki_filp;

		if (S_ISREG(file_inode(file)->i_mode))
			__sb_end_write(file_inode(file)->i_sb, SB_FREEZE_WRITE);
	}

	if (iocb->ki_list.next) {
		spin_lock_irqsave(&ctx->ctx_lock, flags);
		list_del_init(&iocb->ki_list);
		spin_unlock_irqrestore(&ctx->ctx_lock, flags);
	}

	spin_lock_irqsave(&ctx->completion_lock, flags);
	tail = ctx->tail;
	pos = tail + AIO_EVENTS_OFFSET;
	if (++tail >= ctx->nr_events)
		tail = 0;

	ev_page = ring_event_page(ctx, pos / AIO_EVENTS_PER_PAGE);
	event = ev_page + pos % AIO_EVENTS_PER_PAGE;
	event->obj = (u64)(unsigned long)iocb->ki_user_iocb;
	event->data = iocb->ki_user_data;
	event->res = res;
	event->res2 = res2;
	kunmap_atomic(ev_page);

	/* The event is in place before the tail says so. */
	__atomic_thread_fence(__ATOMIC_RELEASE);
	WRITE_ONCE(ctx->tail, tail);

	ring = (struct aio_ring *)kmap_atomic(ctx->ring_pages[0]);
	head = READ_ONCE(ring->head);
	WRITE_ONCE(ring->tail, tail);
	kunmap_atomic(ring);

	ctx->completed_events++;
	if (ctx->completed_events > 1)
		refill_reqs_available(ctx, head, tail);
	spin_unlock_irqrestore(&ctx->completion_lock, flags);

	if (iocb->ki_eventfd)
		eventfd_signal(iocb->ki_eventfd, 1);
	kiocb_free(iocb);

	/* Pairs with the waiter's check after queueing itself. */
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	if (waitqueue_active(&ctx->wait))
		wake_up(&ctx->wait);
	percpu_ref_put(&ctx->reqs);
}

/* --- Collecting events --------------------------------------------- */

static long aio_read_events_ring(struct kioctx *ctx, struct io_event __user *event, long nr)
{
	struct aio_ring *ring;
	unsigned int head, tail;
	long ret = 0;

	mutex_lock(&ctx->ring_lock);
	ring = (struct aio_ring *)kmap_atomic(ctx->ring_pages[0]);
	head = READ_ONCE(ring->head);
	tail = READ_ONCE(ring->tail);
	kunmap_atomic(ring);
	/* The events are read only after the tail that announced them. */
	__atomic_thread_fence(__ATOMIC_ACQUIRE);

	if (head == tail)
		goto out;
	head %= ctx->nr_events;
	tail %= ctx->nr_events;

	while (ret < nr) {
		long avail;
		unsigned int pos;
		struct io_event *ev;
		unsigned long copy_ret;

		if (head == tail)
			break;
		avail = (long)((head <= tail ? tail : ctx->nr_events) - head);
		pos = head + AIO_EVENTS_OFFSET;
		avail = min(avail, nr - ret);
		avail = min(avail, (long)(AIO_EVENTS_PER_PAGE - pos % AIO_EVENTS_PER_PAGE));

		ev = (struct io_event *)kmap(ctx->ring_pages[pos / AIO_EVENTS_PER_PAGE]);
		copy_ret = copy_to_user(event + ret, ev + pos % AIO_EVENTS_PER_PAGE,
					sizeof(*ev) * (unsigned long)avail);
		kunmap(ctx->ring_pages[pos / AIO_EVENTS_PER_PAGE]);
		if (unlikely(copy_ret)) {
			ret = -EFAULT;
			goto out;
		}
		ret += avail;
		head += (unsigned int)avail;
		head %= ctx->nr_events;
	}

	ring = (struct aio_ring *)kmap_atomic(ctx->ring_pages[0]);
	WRITE_ONCE(ring->head, head);
	kunmap_atomic(ring);
out:
	mutex_unlock(&ctx->ring_lock);
	return ret;
}

/* True when the caller is done: an error, or min_nr events copied. */
static bool aio_read_events(struct kioctx *ctx, long min_nr, long nr,
			    struct io_event __user *event, long *i)
{
	long ret = aio_read_events_ring(ctx, event + *i, nr - *i);

	if (ret > 0)
		*i += ret;
	if (unlikely(ctx->dead.read()))
		ret = -EINVAL;
	if (!*i)
		*i = ret;
	return ret < 0 || *i >= min_nr;
}

static long read_events(struct kioctx *ctx, long min_nr, long nr, struct io_event __user *event,
			struct timespec __user *timeout)
{
	ktime_t until = KTIME_MAX, expires = 0;
	bool timed_out = false;
	long ret = 0;

	if (timeout) {
		struct timespec ts;

		if (copy_from_user(&ts, timeout, sizeof(ts)))
			return -EFAULT;
		if (ts.tv_sec < AIO_TIMEOUT_SEC_MAX)
			until = timespec64_to_ktime(ts);
	}

	if (until <= 0) {
		aio_read_events(ctx, min_nr, nr, event, &ret);
		return ret;
	}
	if (until != KTIME_MAX)
		expires = ktime_add(ktime_get(), until);

	for (;;) {
		DEFINE_WAIT(wait);
		unsigned int seen_tail = READ_ONCE(ctx->tail);

		/* Reading the ring may sleep on ring_lock, so it is done
		 * awake; a completion after it moves the tail, which the
		 * check after queueing catches. */
		if (aio_read_events(ctx, min_nr, nr, event, &ret))
			break;
		if (signal_pending(current) || timed_out)
			break;
		prepare_to_wait(&ctx->wait, &wait, TASK_INTERRUPTIBLE);
		if (READ_ONCE(ctx->tail) == seen_tail && !ctx->dead.read() &&
		    !signal_pending(current)) {
			if (until == KTIME_MAX)
				schedule();
			else if (!schedule_hrtimeout_range(&expires, current->timer_slack_ns,
							   HRTIMER_MODE_ABS))
				timed_out = true;
		}
		finish_wait(&ctx->wait, &wait);
	}
	return ret;
}

/* --- Submission ---------------------------------------------------- */

static long aio_setup_rw(int rw, const struct iocb *iocb, struct iovec **iovec, bool vectored,
			 bool compat, struct iov_iter *iter)
{
	void __user *buf = (void __user *)(uintptr_t)iocb->aio_buf;
	size_t len = (size_t)iocb->aio_nbytes;

	if (!vectored) {
		long ret = import_single_range(rw, buf, len, *iovec, iter);

		*iovec = nullptr;
		return ret;
	}
	if (compat)
		return compat_import_iovec(rw, (const struct compat_iovec __user *)buf,
					   (unsigned int)len, UIO_FASTIOV, iovec, iter);
	return import_iovec(rw, (const struct iovec __user *)buf, (unsigned int)len, UIO_FASTIOV,
			    iovec, iter);
}

static long aio_ret(struct kiocb *req, long ret)
{
	switch (ret) {
	case -EIOCBQUEUED:
		return ret;
	case -ERESTARTSYS:
	case -ERESTARTNOINTR:
	case -ERESTARTNOHAND:
	case -ERESTART_RESTARTBLOCK:
		/* Other requests of the batch are running: no restart. */
		return -EINTR;
	default:
		aio_complete(req, ret, 0);
		return 0;
	}
}

static long aio_read(struct kiocb *req, const struct iocb *iocb, bool vectored, bool compat)
{
	struct iovec inline_vecs[UIO_FASTIOV], *iovec = inline_vecs;
	struct file *file = req->ki_filp;
	struct iov_iter iter;
	long ret;

	if (unlikely(!(file->f_mode & FMODE_READ)))
		return -EBADF;
	if (unlikely(!file->f_op->read_iter))
		return -EINVAL;

	ret = aio_setup_rw(READ, iocb, &iovec, vectored, compat, &iter);
	if (ret)
		return ret;
	ret = rw_verify_area(READ, file, &req->ki_pos, iov_iter_count(&iter));
	if (!ret)
		ret = aio_ret(req, file->f_op->read_iter(req, &iter));
	kfree(iovec);
	return ret;
}

static long aio_write(struct kiocb *req, const struct iocb *iocb, bool vectored, bool compat)
{
	struct iovec inline_vecs[UIO_FASTIOV], *iovec = inline_vecs;
	struct file *file = req->ki_filp;
	struct iov_iter iter;
	long ret;

	if (unlikely(!(file->f_mode & FMODE_WRITE)))
		return -EBADF;
	if (unlikely(!file->f_op->write_iter))
		return -EINVAL;

	ret = aio_setup_rw(WRITE, iocb, &iovec, vectored, compat, &iter);
	if (ret)
		return ret;
	ret = rw_verify_area(WRITE, file, &req->ki_pos, iov_iter_count(&iter));
	if (!ret) {
		bool regular = S_ISREG(file_inode(file)->i_mode);

		/* Held until aio_complete, which may run elsewhere. */
		if (regular)
			__sb_start_write(file_inode(file)->i_sb, SB_FREEZE_WRITE, true);
		req->ki_flags |= IOCB_WRITE;
		ret = aio_ret(req, file->f_op->write_iter(req, &iter));
		/* Refused before it started: aio_complete never runs, so the
		 * protection is released here. */
		if (ret && ret != -EIOCBQUEUED && regular)
			__sb_end_write(file_inode(file)->i_sb, SB_FREEZE_WRITE);
	}
	kfree(iovec);
	return ret;
}

static long io_submit_one(struct kioctx *ctx, struct iocb __user *user_iocb,
			  const struct iocb *iocb, bool compat)
{
	struct aio_kiocb *req;
	struct file *file;
	long ret;

	if (unlikely(iocb->aio_reserved1 || iocb->aio_reserved2)) {
		pr_debug("%s: EINVAL: reserve field set\n", __func__);
		return -EINVAL;
	}
	if (unlikely((s64)iocb->aio_nbytes < 0)) {
		pr_debug("%s: EINVAL: overflow check\n", __func__);
		return -EINVAL;
	}

	req = aio_get_req(ctx);
	if (unlikely(!req))
		return -EAGAIN;

	file = fget(iocb->aio_fildes);
	req->common.ki_filp = file;
	if (unlikely(!file)) {
		ret = -EBADF;
		goto out_put_req;
	}
	req->common.ki_pos = iocb->aio_offset;
	req->common.ki_complete = aio_complete;
	req->common.ki_flags = iocb_flags(file);

	if (iocb->aio_flags & IOCB_RESFD_FLAG) {
		struct eventfd_ctx *ev = eventfd_ctx_fdget((int)iocb->aio_resfd);

		if (IS_ERR(ev)) {
			ret = PTR_ERR(ev);
			goto out_put_req;
		}
		req->ki_eventfd = ev;
		req->common.ki_flags |= IOCB_EVENTFD;
	}

	if (unlikely(put_user(0U, &user_iocb->aio_key))) {
		pr_debug("%s: EFAULT: aio_key\n", __func__);
		ret = -EFAULT;
		goto out_put_req;
	}
	req->ki_user_iocb = user_iocb;
	req->ki_user_data = iocb->aio_data;

	switch (iocb->aio_lio_opcode) {
	case IOCB_CMD_PREAD:
		ret = aio_read(&req->common, iocb, false, compat);
		break;
	case IOCB_CMD_PWRITE:
		ret = aio_write(&req->common, iocb, false, compat);
		break;
	case IOCB_CMD_PREADV:
		ret = aio_read(&req->common, iocb, true, compat);
		break;
	case IOCB_CMD_PWRITEV:
		ret = aio_write(&req->common, iocb, true, compat);
		break;
	default:
		pr_debug("%s: invalid aio operation %d\n", __func__, iocb->aio_lio_opcode);
		ret = -EINVAL;
		break;
	}

	/* Accepted: the request completes, or completed, through the ring. */
	if (!ret || ret == -EIOCBQUEUED)
		return 0;
out_put_req:
	put_reqs_available(ctx, 1);
	percpu_ref_put(&ctx->reqs);
	kiocb_free(req);
	return ret;
}

long do_io_submit(aio_context_t ctx_id, long nr, struct iocb __user *__user *iocbpp, bool compat)
{
	struct kioctx *ctx;
	struct blk_plug plug;
	long ret = 0;
	long i;

	if (unlikely(nr < 0))
		return -EINVAL;
	if (unlikely(nr > LONG_MAX / (long)sizeof(*iocbpp)))
		nr = LONG_MAX / (long)sizeof(*iocbpp);
	if (unlikely(!access_ok(iocbpp, (unsigned long)nr * sizeof(*iocbpp))))
		return -EFAULT;

	ctx = lookup_ioctx(ctx_id);
	if (unlikely(!ctx)) {
		pr_debug("%s: EINVAL: invalid context id\n", __func__);
		return -EINVAL;
	}

	blk_start_plug(&plug);
	for (i = 0; i < nr; i++) {
		struct iocb __user *user_iocb;
		struct iocb tmp;

		if (unlikely(get_user(user_iocb, iocbpp + i))) {
			ret = -EFAULT;
			break;
		}
		if (unlikely(copy_from_user(&tmp, user_iocb, sizeof(tmp)))) {
			ret = -EFAULT;
			break;
		}
		ret = io_submit_one(ctx, user_iocb, &tmp, compat);
		if (ret)
			break;
	}
	blk_finish_plug(&plug);

	percpu_ref_put(&ctx->users);
	return i ? i : ret;
}

/* --- System calls -------------------------------------------------- */

long SyS_io_setup(unsigned int nr_events, aio_context_t __user *ctxp)
{
	struct kioctx *ioctx;
	unsigned long ctx;
	long ret;

	ret = get_user(ctx, ctxp);
	if (unlikely(ret))
		return ret;
	if (unlikely(ctx || nr_events == 0)) {
		pr_debug("%s: EINVAL: ctx %lu nr_events %u\n", __func__, ctx, nr_events);
		return -EINVAL;
	}

	ioctx = ioctx_alloc(nr_events);
	if (IS_ERR(ioctx))
		return PTR_ERR(ioctx);
	ret = put_user(ioctx->user_id, ctxp);
	if (ret)
		kill_ioctx(current->mm, ioctx, nullptr);
	percpu_ref_put(&ioctx->users);
	return ret;
}

long sys_io_destroy(aio_context_t ctx)
{
	struct kioctx *ioctx = lookup_ioctx(ctx);
	struct ctx_rq_wait wait;
	int ret;

	if (unlikely(!ioctx)) {
		pr_debug("%s: EINVAL: invalid context id\n", __func__);
		return -EINVAL;
	}
	init_completion(&wait.comp);
	wait.count.set(1);

	ret = kill_ioctx(current->mm, ioctx, &wait);
	percpu_ref_put(&ioctx->users);
	/* No request may still use the caller's buffers on return. */
	if (!ret)
		wait_for_completion(&wait.comp);
	return ret;
}

long SyS_io_submit(aio_context_t ctx_id, long nr, struct iocb __user *__user *iocbpp)
{
	return do_io_submit(ctx_id, nr, iocbpp, false);
}

static struct aio_kiocb *lookup_kiocb(struct kioctx *ctx, struct iocb __user *iocb)
	__must_hold(ctx->ctx_lock)
{
	struct aio_kiocb *kiocb;

	list_for_each_entry(kiocb, &ctx->active_reqs, ki_list) {
		if (kiocb->ki_user_iocb == iocb)
			return kiocb;
	}
	return nullptr;
}

long sys_io_cancel(aio_context_t ctx_id, struct iocb __user *iocb, struct io_event __user *result)
{
	struct aio_kiocb *kiocb;
	struct kioctx *ctx;
	u32 key;
	long ret;

	if (unlikely(get_user(key, &iocb->aio_key)))
		return -EFAULT;
	ctx = lookup_ioctx(ctx_id);
	if (unlikely(!ctx))
		return -EINVAL;

	ret = -EINVAL;
	spin_lock_irq(&ctx->ctx_lock);
	if (key == 0) {
		kiocb = lookup_kiocb(ctx, iocb);
		if (kiocb)
			ret = kiocb_cancel(kiocb);
	}
	spin_unlock_irq(&ctx->ctx_lock);

	/* The event still arrives through the ring; result stays as it was. */
	if (!ret)
		ret = -EINPROGRESS;
	percpu_ref_put(&ctx->users);
	return ret;
}

long SyS_io_getevents(aio_context_t ctx_id, long min_nr, long nr, struct io_event __user *events,
		      struct timespec __user *timeout)
{
	struct kioctx *ioctx = lookup_ioctx(ctx_id);
	long ret = -EINVAL;

	if (likely(ioctx)) {
		if (likely(min_nr <= nr && min_nr >= 0))
			ret = read_events(ioctx, min_nr, nr, events, timeout);
		percpu_ref_put(&ioctx->users);
	}
	if (!ret && signal_pending(current))
		ret = -EINTR;
	return ret;
}

KOVRA_END_DECLS
