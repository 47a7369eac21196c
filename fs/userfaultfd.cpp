/*
 * Userfault descriptors: missing-page faults that a user thread resolves.
 *
 * Anonymous areas registered with a descriptor get no zero-filled page on
 * first touch.  The faulting thread queues a message on the descriptor
 * and sleeps with mmap_sem released; a monitor thread reads the message,
 * installs the contents with the copy or zero-page command, and that
 * wakes the thread, whose fault is then repeated from the start.
 *
 * A waiter lives on the faulting thread's stack.  It sits on
 * fault_pending_wqh until read, then on fault_wqh until woken; one lock
 * (fault_pending_wqh's) guards both queues.  The wake function takes a
 * woken waiter off its queue with a self-linking removal, and the thread
 * checks that without the lock before it goes on, so that nobody touches
 * the waiter after its thread has left.  Moving a waiter from one queue
 * to the other unlinks it by hand (never leaving it self-linked) inside a
 * write section of refile_seq, which lets wake_userfault test both queues
 * for sleepers without the lock.
 *
 * Lock order: mmap_sem, then fd_wqh's lock, then fault_pending_wqh's.
 */
#include <kovra/kernel.h>
#include <kovra/anon_inodes.h>
#include <kovra/bug.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/fdtable.h>
#include <kovra/file.h>
#include <kovra/fs.h>
#include <kovra/init.h>
#include <kovra/list.h>
#include <kovra/mm.h>
#include <kovra/mm_types.h>
#include <kovra/poll.h>
#include <kovra/rwsem.h>
#include <kovra/sched.h>
#include <kovra/sched_mm.h>
#include <kovra/security.h>
#include <kovra/seq_file.h>
#include <kovra/seqlock.h>
#include <kovra/slab.h>
#include <kovra/spinlock.h>
#include <kovra/string.h>
#include <kovra/uaccess.h>
#include <kovra/userfaultfd_k.h>
#include <kovra/wait.h>
#include <uapi/kovra/openflags.h>
#include <uapi/kovra/userfaultfd.h>
#include <asm/pgtable.h>
#include <asm/uaccess.h>

static_assert(sizeof(struct uffd_msg) == 32);
static_assert(offsetof(struct uffd_msg, arg.pagefault.flags) == 8);
static_assert(offsetof(struct uffd_msg, arg.pagefault.address) == 16);
static_assert(sizeof(struct uffdio_api) == 24);
static_assert(sizeof(struct uffdio_range) == 16);
static_assert(sizeof(struct uffdio_register) == 32);
static_assert(offsetof(struct uffdio_register, mode) == 16);
static_assert(sizeof(struct uffdio_copy) == 40);
static_assert(offsetof(struct uffdio_copy, copy) == 32);
static_assert(sizeof(struct uffdio_zeropage) == 32);
static_assert(offsetof(struct uffdio_zeropage, zeropage) == 24);
static_assert(UFFD_API_IOCTLS == 0x8000000000000003ULL);
static_assert(UFFD_API_RANGE_IOCTLS == 0x1C);
static_assert(UFFD_IOC_API == ((3U << 30) | (sizeof(struct uffdio_api) << 16) | (0xAA << 8) | 0x3F));
static_assert(UFFD_IOC_REGISTER ==
	      ((3U << 30) | (sizeof(struct uffdio_register) << 16) | (0xAA << 8) | 0x00));
static_assert(UFFD_IOC_UNREGISTER ==
	      ((2U << 30) | (sizeof(struct uffdio_range) << 16) | (0xAA << 8) | 0x01));
static_assert(UFFD_IOC_WAKE == ((2U << 30) | (sizeof(struct uffdio_range) << 16) | (0xAA << 8) | 0x02));
static_assert(UFFD_IOC_COPY == ((3U << 30) | (sizeof(struct uffdio_copy) << 16) | (0xAA << 8) | 0x03));
static_assert(UFFD_IOC_ZEROPAGE ==
	      ((3U << 30) | (sizeof(struct uffdio_zeropage) << 16) | (0xAA << 8) | 0x04));
static_assert(VM_UFFD_MISSING == 0x200 && VM_UFFD_WP == 0x1000);

/* Every command bit, as fdinfo shows it. */
#define UFFD_API_ALL_IOCTLS	(UFFD_API_IOCTLS | UFFD_API_RANGE_IOCTLS)

#define UFFD_SHARED_FCNTL_FLAGS	(O_CLOEXEC | O_NONBLOCK)
#define UFFD_FLAGS_SET		UFFD_SHARED_FCNTL_FLAGS

enum userfaultfd_state {
	UFFD_STATE_WAIT_API = 0,
	UFFD_STATE_RUNNING = 1,
};

struct userfaultfd_ctx {
	wait_queue_head_t fault_pending_wqh;	/* unread faults; its lock guards fault_wqh */
	wait_queue_head_t fault_wqh;		/* read faults waiting to be woken */
	wait_queue_head_t fd_wqh;		/* readers and pollers */
	seqcount_t refile_seq;			/* odd while a waiter moves between queues */
	atomic_t refcount;			/* the file and each sleeping fault */
	unsigned int flags;
	enum userfaultfd_state state;
	bool released;
	struct mm_struct *mm;			/* its structure pinned, not its mappings */
};

struct userfaultfd_wait_queue {
	struct uffd_msg msg;
	wait_queue_t wq;
	struct userfaultfd_ctx *ctx;
};

/* len 0 covers every address. */
struct userfaultfd_wake_range {
	unsigned long start;
	unsigned long len;
};

KOVRA_BEGIN_DECLS

static struct kmem_cache *userfaultfd_ctx_cachep;

static int userfaultfd_wake_function(wait_queue_t *wq, unsigned int mode, int wake_flags,
				     void *key)
{
	struct userfaultfd_wake_range *range = (struct userfaultfd_wake_range *)key;
	struct userfaultfd_wait_queue *uwq = container_of(wq, struct userfaultfd_wait_queue, wq);
	unsigned long address = uwq->msg.arg.pagefault.address;
	int ret;

	if (range->len && (address < range->start || address - range->start >= range->len))
		return 0;
	ret = wake_up_state((struct task_struct *)wq->private_, mode);
	/* Woken once only.  Once the self-linked entry is visible the
	 * thread may leave and its stack frame with the entry is gone. */
	if (ret)
		list_del_init(&wq->task_list);
	return ret;
}

static void userfaultfd_ctx_get(struct userfaultfd_ctx *ctx)
{
	int old = ctx->refcount.fetch_inc_relaxed();

	BUG_ON(old <= 0);
}

static void userfaultfd_ctx_put(struct userfaultfd_ctx *ctx)
{
	if (ctx->refcount.dec_return_acq_rel())
		return;
	BUG_ON(waitqueue_active(&ctx->fault_pending_wqh));
	BUG_ON(waitqueue_active(&ctx->fault_wqh));
	BUG_ON(waitqueue_active(&ctx->fd_wqh));
	mmdrop(ctx->mm);
	kmem_cache_free(userfaultfd_ctx_cachep, ctx);
}

static struct uffd_msg userfault_msg(unsigned long address, unsigned int flags,
				     unsigned long reason)
{
	struct uffd_msg msg;

	memset(&msg, 0, sizeof(msg));
	msg.event = UFFD_EVENT_PAGEFAULT;
	msg.arg.pagefault.address = address;
	if (flags & FF_WRITE)
		msg.arg.pagefault.flags |= UFFD_PAGEFAULT_FLAG_WRITE;
	if (reason & VM_UFFD_WP)
		msg.arg.pagefault.flags |= UFFD_PAGEFAULT_FLAG_WP;
	return msg;
}

/* Whether the fault is still unresolved: a lock-free walk, under the
 * mmap_sem the fault holds, that only reads entries. */
static bool userfaultfd_must_wait(struct userfaultfd_ctx *ctx, unsigned long address)
{
	struct mm_struct *mm = ctx->mm;
	pgd_t *pgd = pgd_offset(mm, address);
	pud_t *pud;
	pmd_t *pmd, pmdval;
	pte_t *pte;

	if (!pgd_present(*pgd))
		return true;
	pud = pud_offset(pgd, address);
	if (!pud_present(*pud))
		return true;
	pmd = pmd_offset(pud, address);
	pmdval = __pmd(READ_ONCE(pmd->pmd));
	if (!pmd_present(pmdval))
		return true;
	if (pmd_trans_huge(pmdval))
		return false;
	pte = pte_offset_map(pmd, address);
	return pte_none(__pte(READ_ONCE(pte->pte)));
}

/* Takes or releases mm->mmap_sem on some paths only: not checked. */
int handle_userfault(struct fault_env *fe, unsigned long reason)
	__no_thread_safety_analysis
{
	struct mm_struct *mm = fe->vma->vm_mm;
	struct userfaultfd_ctx *ctx = fe->vma->vm_userfaultfd_ctx.ctx;
	struct userfaultfd_wait_queue uwq;
	bool must_wait, return_to_userland;
	long blocking_state;
	int ret = VMF_SIGBUS;

	if (!ctx)
		return ret;
	BUG_ON(ctx->mm != mm);
	BUG_ON(reason & ~(VM_UFFD_MISSING | VM_UFFD_WP));
	if (READ_ONCE(ctx->released) || (current->flags & PF_EXITING))
		return ret;
	/* Only a fault that may drop mmap_sem can wait; one that asks
	 * not to wait must always be allowed to retry. */
	if (unlikely(!(fe->flags & FF_ALLOW_RETRY))) {
		BUG_ON(fe->flags & FF_RETRY_NOWAIT);
		return ret;
	}
	ret = VMF_RETRY;
	if (fe->flags & FF_RETRY_NOWAIT)
		return ret;

	userfaultfd_ctx_get(ctx);
	init_waitqueue_func_entry(&uwq.wq, userfaultfd_wake_function);
	uwq.wq.private_ = current;
	uwq.msg = userfault_msg(fe->address, fe->flags, reason);
	uwq.ctx = ctx;

	return_to_userland = (fe->flags & (FF_USER | FF_KILLABLE)) == (FF_USER | FF_KILLABLE);
	blocking_state = return_to_userland ? TASK_INTERRUPTIBLE : TASK_KILLABLE;

	/* At the head, so that the queue's tail is the oldest fault. */
	spin_lock(&ctx->fault_pending_wqh.lock);
	__add_wait_queue(&ctx->fault_pending_wqh, &uwq.wq);
	set_current_state(blocking_state);
	spin_unlock(&ctx->fault_pending_wqh.lock);

	must_wait = userfaultfd_must_wait(ctx, fe->address);
	up_read(&mm->mmap_sem);

	if (likely(must_wait && !READ_ONCE(ctx->released) &&
		   (return_to_userland ? !signal_pending(current) : !fatal_signal_pending(current)))) {
		wake_up_poll(&ctx->fd_wqh, POLLIN);
		schedule();
		ret |= VMF_MAJOR;
	}
	__set_current_state(TASK_RUNNING);

	/* The signal is handled on the way out and the access faults
	 * again afterwards; the fault code expects mmap_sem held. */
	if (return_to_userland && signal_pending(current) && !fatal_signal_pending(current)) {
		down_read(&mm->mmap_sem);
		ret = 0;
	}

	/* A waker that took the entry off left it self-linked; only one
	 * still queued (a signal, a spurious wake-up) needs the lock. */
	if (!list_empty_careful(&uwq.wq.task_list)) {
		spin_lock(&ctx->fault_pending_wqh.lock);
		list_del(&uwq.wq.task_list);
		spin_unlock(&ctx->fault_pending_wqh.lock);
	}

	userfaultfd_ctx_put(ctx);
	return ret;
}

static void __wake_userfault(struct userfaultfd_ctx *ctx, struct userfaultfd_wake_range *range)
{
	spin_lock(&ctx->fault_pending_wqh.lock);
	if (waitqueue_active(&ctx->fault_pending_wqh))
		__wake_up_locked_key(&ctx->fault_pending_wqh, TASK_NORMAL, range);
	if (waitqueue_active(&ctx->fault_wqh))
		__wake_up_locked_key(&ctx->fault_wqh, TASK_NORMAL, range);
	spin_unlock(&ctx->fault_pending_wqh.lock);
}

static void wake_userfault(struct userfaultfd_ctx *ctx, struct userfaultfd_wake_range *range)
{
	unsigned int seq;
	bool need_wakeup;

	/* Order the page installed by the caller before the test for
	 * sleepers, against a fault that queued itself and then found no
	 * page in its own walk. */
	__atomic_thread_fence(__ATOMIC_SEQ_CST);

	/* A waiter between the two queues is on neither: repeat the test
	 * across such a move. */
	do {
		seq = read_seqcount_begin(&ctx->refile_seq);
		need_wakeup = waitqueue_active(&ctx->fault_pending_wqh) ||
			      waitqueue_active(&ctx->fault_wqh);
		cond_resched();
	} while (read_seqcount_retry(&ctx->refile_seq, seq));
	if (need_wakeup)
		__wake_userfault(ctx, range);
}

static int userfaultfd_release(struct inode *inode, struct file *file)
{
	struct userfaultfd_ctx *ctx = (struct userfaultfd_ctx *)file->private_data;
	struct mm_struct *mm = ctx->mm;
	struct userfaultfd_wake_range range = { 0, 0 };

	/* Before mmap_sem: a fault retried after this must not wait. */
	WRITE_ONCE(ctx->released, true);

	if (mmget_not_zero(mm)) {
		struct vm_area_struct *vma, *prev = nullptr;

		down_write(&mm->mmap_sem);
		for (vma = mm->mmap; vma; vma = vma->vm_next) {
			unsigned long new_flags;

			cond_resched();
			BUG_ON(!!vma->vm_userfaultfd_ctx.ctx ^
			       !!(vma->vm_flags & (VM_UFFD_MISSING | VM_UFFD_WP)));
			if (vma->vm_userfaultfd_ctx.ctx != ctx) {
				prev = vma;
				continue;
			}
			new_flags = vma->vm_flags & ~(VM_UFFD_MISSING | VM_UFFD_WP);
			prev = vma_merge(mm, prev, vma->vm_start, vma->vm_end, new_flags, vma->anon_vma,
					 vma->vm_file, vma->vm_pgoff, vma->vm_policy,
					 vm_userfaultfd_ctx{ nullptr });
			if (prev)
				vma = prev;
			else
				prev = vma;
			vma->vm_flags = new_flags;
			vma->vm_userfaultfd_ctx.ctx = nullptr;
		}
		up_write(&mm->mmap_sem);
		mmput(mm);
	}

	/* Every fault, read or not, goes back and repeats: its area is
	 * plain anonymous memory now, or it fails as released. */
	spin_lock(&ctx->fault_pending_wqh.lock);
	__wake_up_locked_key(&ctx->fault_pending_wqh, TASK_NORMAL, &range);
	__wake_up_locked_key(&ctx->fault_wqh, TASK_NORMAL, &range);
	spin_unlock(&ctx->fault_pending_wqh.lock);

	wake_up_poll(&ctx->fd_wqh, POLLHUP);
	userfaultfd_ctx_put(ctx);
	return 0;
}

/* The oldest unread fault, under fault_pending_wqh's lock. */
static struct userfaultfd_wait_queue *find_userfault(struct userfaultfd_ctx *ctx)
{
	if (!waitqueue_active(&ctx->fault_pending_wqh))
		return nullptr;
	return container_of(list_entry(ctx->fault_pending_wqh.task_list.prev, wait_queue_t, task_list),
			    struct userfaultfd_wait_queue, wq);
}

static unsigned int userfaultfd_poll(struct file *file, poll_table *wait)
{
	struct userfaultfd_ctx *ctx = (struct userfaultfd_ctx *)file->private_data;

	poll_wait(file, &ctx->fd_wqh, wait);
	if (ctx->state == UFFD_STATE_WAIT_API)
		return POLLERR;
	/* A fault may be resolved before it is read, so a blocking read
	 * could sleep after poll said readable: only non-blocking
	 * descriptors can be polled. */
	if (!(file->f_flags & O_NONBLOCK))
		return POLLERR;
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	return waitqueue_active(&ctx->fault_pending_wqh) ? POLLIN : 0;
}

static ssize_t userfaultfd_ctx_read(struct userfaultfd_ctx *ctx, bool no_wait,
				    struct uffd_msg *msg)
{
	wait_queue_t wait = __WAITQUEUE_INITIALIZER(wait, current);
	struct userfaultfd_wait_queue *uwq;
	ssize_t ret;

	spin_lock_irq(&ctx->fd_wqh.lock);
	__add_wait_queue(&ctx->fd_wqh, &wait);
	for (;;) {
		set_current_state(TASK_INTERRUPTIBLE);
		spin_lock(&ctx->fault_pending_wqh.lock);
		uwq = find_userfault(ctx);
		if (uwq) {
			/* Unlinked and relinked by hand: a self-linked entry
			 * would let its thread leave while we hold it. */
			write_seqcount_begin(&ctx->refile_seq);
			list_del(&uwq->wq.task_list);
			__add_wait_queue(&ctx->fault_wqh, &uwq->wq);
			write_seqcount_end(&ctx->refile_seq);
			*msg = uwq->msg;
			spin_unlock(&ctx->fault_pending_wqh.lock);
			ret = 0;
			break;
		}
		spin_unlock(&ctx->fault_pending_wqh.lock);
		if (signal_pending(current)) {
			ret = -ERESTARTSYS;
			break;
		}
		if (no_wait) {
			ret = -EAGAIN;
			break;
		}
		spin_unlock_irq(&ctx->fd_wqh.lock);
		schedule();
		spin_lock_irq(&ctx->fd_wqh.lock);
	}
	__remove_wait_queue(&ctx->fd_wqh, &wait);
	__set_current_state(TASK_RUNNING);
	spin_unlock_irq(&ctx->fd_wqh.lock);
	return ret;
}

static ssize_t userfaultfd_read(struct file *file, char __user *buf, size_t count, loff_t *ppos)
{
	struct userfaultfd_ctx *ctx = (struct userfaultfd_ctx *)file->private_data;
	bool no_wait = file->f_flags & O_NONBLOCK;
	struct uffd_msg msg;
	ssize_t ret = 0, err;

	if (ctx->state == UFFD_STATE_WAIT_API)
		return -EINVAL;
	while (count >= sizeof(msg)) {
		err = userfaultfd_ctx_read(ctx, no_wait, &msg);
		if (err < 0)
			return ret ? ret : err;
		if (copy_to_user(buf, &msg, sizeof(msg)))
			return ret ? ret : -EFAULT;
		ret += (ssize_t)sizeof(msg);
		buf += sizeof(msg);
		count -= sizeof(msg);
		/* Only the first message is waited for. */
		no_wait = true;
	}
	return ret ? ret : -EINVAL;
}

static int validate_range(struct mm_struct *mm, u64 start, u64 len)
{
	u64 task_size = mm->task_size;

	if ((start & ~PAGE_MASK) || (len & ~PAGE_MASK) || !len)
		return -EINVAL;
	if (start < mmap_min_addr || start >= task_size || len > task_size - start)
		return -EINVAL;
	return 0;
}

/* Gives [start, end) of every area it overlaps missing-page tracking by
 * ctx, or no tracking when ctx is null, merging with or splitting from
 * the neighbours.  Areas already so are left alone.  A split that fails
 * stops the walk, the areas before it keeping their change. */
static int userfaultfd_set_range(struct vm_area_struct *vma, struct vm_area_struct *prev,
				 unsigned long start, unsigned long end, struct userfaultfd_ctx *ctx)
{
	int ret = 0;

	if (vma->vm_start < start)
		prev = vma;
	do {
		unsigned long new_flags = (vma->vm_flags & ~(VM_UFFD_MISSING | VM_UFFD_WP)) |
					  (ctx ? VM_UFFD_MISSING : 0);

		cond_resched();
		if (vma->vm_userfaultfd_ctx.ctx != ctx || vma->vm_flags != new_flags) {
			ret = vma_modify_flags_uffd(&vma, &prev, max(start, vma->vm_start),
						    min(end, vma->vm_end), new_flags,
						    vm_userfaultfd_ctx{ ctx });
			if (ret)
				break;
			vma->vm_flags = new_flags;
			vma->vm_userfaultfd_ctx.ctx = ctx;
		}
		prev = vma;
		start = vma->vm_end;
		vma = vma->vm_next;
	} while (vma && vma->vm_start < end);
	return ret;
}

/* Registration (new_ctx = ctx) and unregistration (new_ctx null) of a
 * range: every area it overlaps must be plain anonymous memory and, to be
 * registered, not tracked by another descriptor; all are checked before
 * any changes. */
static int userfaultfd_change_range(struct userfaultfd_ctx *ctx, const struct uffdio_range *range,
				    struct userfaultfd_ctx *new_ctx)
{
	struct mm_struct *mm = ctx->mm;
	struct vm_area_struct *vma, *prev, *cur;
	unsigned long start, end;
	int ret;

	ret = validate_range(mm, range->start, range->len);
	if (ret)
		return ret;
	start = range->start;
	end = start + range->len;

	if (!mmget_not_zero(mm))
		return -ENOMEM;
	down_write(&mm->mmap_sem);
	vma = find_vma_prev(mm, start, &prev);
	ret = -ENOMEM;
	if (!vma)
		goto out_unlock;
	ret = -EINVAL;
	if (vma->vm_start >= end)
		goto out_unlock;
	for (cur = vma; cur && cur->vm_start < end; cur = cur->vm_next) {
		BUG_ON(!!cur->vm_userfaultfd_ctx.ctx ^
		       !!(cur->vm_flags & (VM_UFFD_MISSING | VM_UFFD_WP)));
		ret = -EINVAL;
		if (!vma_is_anonymous(cur))
			goto out_unlock;
		ret = -EBUSY;
		if (new_ctx && cur->vm_userfaultfd_ctx.ctx && cur->vm_userfaultfd_ctx.ctx != new_ctx)
			goto out_unlock;
	}
	ret = userfaultfd_set_range(vma, prev, start, end, new_ctx);
out_unlock:
	up_write(&mm->mmap_sem);
	mmput(mm);
	return ret;
}

static int userfaultfd_register(struct userfaultfd_ctx *ctx, unsigned long arg)
{
	struct uffdio_register __user *user_reg = (struct uffdio_register __user *)arg;
	struct uffdio_register reg;
	int ret;

	if (copy_from_user(&reg, user_reg, sizeof(reg) - sizeof(reg.ioctls)))
		return -EFAULT;
	/* Only missing-page tracking is offered. */
	if (reg.mode != UFFD_REGISTER_MISSING)
		return -EINVAL;
	ret = userfaultfd_change_range(ctx, &reg.range, ctx);
	if (!ret && put_user(UFFD_API_RANGE_IOCTLS, &user_reg->ioctls))
		ret = -EFAULT;
	return ret;
}

/* Areas of any descriptor lose their tracking.  Faults already waiting
 * stay asleep until a wake or the close of their descriptor. */
static int userfaultfd_unregister(struct userfaultfd_ctx *ctx, unsigned long arg)
{
	struct uffdio_range range;

	if (copy_from_user(&range, (const void __user *)arg, sizeof(range)))
		return -EFAULT;
	return userfaultfd_change_range(ctx, &range, nullptr);
}

static int userfaultfd_wake(struct userfaultfd_ctx *ctx, unsigned long arg)
{
	struct uffdio_range range;
	struct userfaultfd_wake_range wr;
	int ret;

	if (copy_from_user(&range, (const void __user *)arg, sizeof(range)))
		return -EFAULT;
	ret = validate_range(ctx->mm, range.start, range.len);
	if (ret)
		return ret;
	wr.start = range.start;
	wr.len = range.len;
	/* len is not 0 here: a wake always has a range. */
	wake_userfault(ctx, &wr);
	return 0;
}

/* What copy and zero-page share once their records are checked: fill
 * the range (copies of src, or the zero page when zeropage), store the
 * result in the user's record at `out`, wake the faults of the filled
 * part unless asked not to, and say whether all of it was done. */
static int userfaultfd_fill(struct userfaultfd_ctx *ctx, unsigned long start, unsigned long src,
			    unsigned long len, bool zeropage, s64 __user *out, bool dontwake)
{
	struct userfaultfd_wake_range range;
	long result = -EINVAL;

	if (mmget_not_zero(ctx->mm)) {
		result = zeropage ? mfill_zeropage(ctx->mm, start, len)
				  : mcopy_atomic(ctx->mm, start, src, len);
		mmput(ctx->mm);
	}
	if (put_user((u64)result, out))
		return -EFAULT;
	if (result < 0)
		return (int)result;
	BUG_ON(!result);
	if (!dontwake) {
		range.start = start;
		range.len = (unsigned long)result;
		wake_userfault(ctx, &range);
	}
	return (unsigned long)result == len ? 0 : -EAGAIN;
}

static int userfaultfd_copy(struct userfaultfd_ctx *ctx, unsigned long arg)
{
	struct uffdio_copy __user *user_copy = (struct uffdio_copy __user *)arg;
	struct uffdio_copy copy;
	int ret;

	if (copy_from_user(&copy, user_copy, sizeof(copy) - sizeof(copy.copy)))
		return -EFAULT;
	ret = validate_range(ctx->mm, copy.dst, copy.len);
	if (ret)
		return ret;
	if (copy.src + copy.len <= copy.src)
		return -EINVAL;
	if (copy.mode & ~UFFD_COPY_DONTWAKE)
		return -EINVAL;
	return userfaultfd_fill(ctx, copy.dst, copy.src, copy.len, false, &user_copy->copy,
				copy.mode & UFFD_COPY_DONTWAKE);
}

static int userfaultfd_zeropage(struct userfaultfd_ctx *ctx, unsigned long arg)
{
	struct uffdio_zeropage __user *user_zp = (struct uffdio_zeropage __user *)arg;
	struct uffdio_zeropage zp;
	int ret;

	if (copy_from_user(&zp, user_zp, sizeof(zp) - sizeof(zp.zeropage)))
		return -EFAULT;
	ret = validate_range(ctx->mm, zp.range.start, zp.range.len);
	if (ret)
		return ret;
	if (zp.mode & ~UFFD_ZEROPAGE_DONTWAKE)
		return -EINVAL;
	return userfaultfd_fill(ctx, zp.range.start, 0, zp.range.len, true, &user_zp->zeropage,
				zp.mode & UFFD_ZEROPAGE_DONTWAKE);
}

static int userfaultfd_api(struct userfaultfd_ctx *ctx, unsigned long arg)
{
	struct uffdio_api __user *user_api = (struct uffdio_api __user *)arg;
	struct uffdio_api api;

	if (ctx->state != UFFD_STATE_WAIT_API)
		return -EINVAL;
	if (copy_from_user(&api, user_api, sizeof(api)))
		return -EFAULT;
	if (api.api != UFFD_API_VERSION || api.features != UFFD_API_FEATURES) {
		memset(&api, 0, sizeof(api));
		if (copy_to_user(user_api, &api, sizeof(api)))
			return -EFAULT;
		return -EINVAL;
	}
	api.features = UFFD_API_FEATURES;
	api.ioctls = UFFD_API_IOCTLS;
	if (copy_to_user(user_api, &api, sizeof(api)))
		return -EFAULT;
	ctx->state = UFFD_STATE_RUNNING;
	return 0;
}

static long userfaultfd_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	struct userfaultfd_ctx *ctx = (struct userfaultfd_ctx *)file->private_data;

	if (cmd != UFFD_IOC_API && ctx->state == UFFD_STATE_WAIT_API)
		return -EINVAL;
	switch (cmd) {
	case UFFD_IOC_API:
		return userfaultfd_api(ctx, arg);
	case UFFD_IOC_REGISTER:
		return userfaultfd_register(ctx, arg);
	case UFFD_IOC_UNREGISTER:
		return userfaultfd_unregister(ctx, arg);
	case UFFD_IOC_WAKE:
		return userfaultfd_wake(ctx, arg);
	case UFFD_IOC_COPY:
		return userfaultfd_copy(ctx, arg);
	case UFFD_IOC_ZEROPAGE:
		return userfaultfd_zeropage(ctx, arg);
	}
	return -EINVAL;
}

static void userfaultfd_show_fdinfo(struct seq_file *m, struct file *file)
{
	struct userfaultfd_ctx *ctx = (struct userfaultfd_ctx *)file->private_data;
	unsigned long pending = 0, total = 0;
	struct list_head *pos;

	spin_lock(&ctx->fault_pending_wqh.lock);
	list_for_each(pos, &ctx->fault_pending_wqh.task_list)
		pending++;
	total = pending;
	list_for_each(pos, &ctx->fault_wqh.task_list)
		total++;
	spin_unlock(&ctx->fault_pending_wqh.lock);

	seq_printf(m, "pending:\t%lu\ntotal:\t%lu\nAPI:\t%Lx:%x:%Lx\n", pending, total,
		   UFFD_API_VERSION, (unsigned int)UFFD_API_FEATURES, UFFD_API_ALL_IOCTLS);
}

static const struct file_operations userfaultfd_fops = {
	.llseek = noop_llseek,
	.read = userfaultfd_read,
	.poll = userfaultfd_poll,
	.unlocked_ioctl = userfaultfd_ioctl,
	/* The records have one layout for 32-bit and 64-bit callers. */
	.compat_ioctl = userfaultfd_ioctl,
	.release = userfaultfd_release,
	.show_fdinfo = userfaultfd_show_fdinfo,
};

static void init_once_userfaultfd_ctx(void *mem)
{
	struct userfaultfd_ctx *ctx = (struct userfaultfd_ctx *)mem;

	init_waitqueue_head(&ctx->fault_pending_wqh);
	init_waitqueue_head(&ctx->fault_wqh);
	init_waitqueue_head(&ctx->fd_wqh);
	ctx->refile_seq.sequence = 0;
}

long SyS_userfaultfd(int flags)
{
	struct userfaultfd_ctx *ctx;
	struct file *file;
	int fd;

	fd = get_unused_fd_flags((unsigned int)flags & UFFD_SHARED_FCNTL_FLAGS);
	if (fd < 0)
		return fd;
	BUG_ON(!current->mm);

	if (flags & ~UFFD_FLAGS_SET) {
		put_unused_fd((unsigned int)fd);
		return -EINVAL;
	}
	ctx = (struct userfaultfd_ctx *)kmem_cache_alloc(userfaultfd_ctx_cachep, GFP_KERNEL);
	if (!ctx) {
		put_unused_fd((unsigned int)fd);
		return -ENOMEM;
	}
	ctx->refcount.set_relaxed(1);
	ctx->flags = (unsigned int)flags;
	ctx->state = UFFD_STATE_WAIT_API;
	ctx->released = false;
	ctx->mm = current->mm;
	/* The structure, not its mappings: the areas may go, the record
	 * stays until the context does. */
	ctx->mm->mm_count.inc_relaxed();

	file = anon_inode_getfile("[userfaultfd]", &userfaultfd_fops, ctx,
				  O_RDWR | (flags & UFFD_SHARED_FCNTL_FLAGS));
	if (IS_ERR(file)) {
		mmdrop(ctx->mm);
		kmem_cache_free(userfaultfd_ctx_cachep, ctx);
		put_unused_fd((unsigned int)fd);
		return PTR_ERR(file);
	}
	fd_install((unsigned int)fd, file);
	return fd;
}

static int __init userfaultfd_init(void)
{
	userfaultfd_ctx_cachep = kmem_cache_create("userfaultfd_ctx_cache",
						   sizeof(struct userfaultfd_ctx), 0,
						   SLAB_CACHELINE_ALIGN | SLAB_PANIC_ON_FAIL,
						   init_once_userfaultfd_ctx);
	return 0;
}
device_initcall(userfaultfd_init);

KOVRA_END_DECLS
