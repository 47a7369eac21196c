/* Descriptor tables: the lowest free number is found through a two-level
 * bitmap, the table grows by doubling (copying under the lock, publishing
 * for lock-free readers, freeing the old one after a grace period), and
 * installation runs without the lock: it waits only while a shared table
 * is being resized. */
#include <kovra/fdtable.h>
#include <kovra/file.h>
#include <kovra/fs.h>
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/slab.h>
#include <kovra/vmalloc.h>
#include <kovra/mm_util.h>
#include <kovra/string.h>
#include <kovra/printk.h>
#include <kovra/sched.h>
#include <kovra/task_lock.h>
#include <kovra/resource.h>
#include <kovra/mutex.h>
#include <kovra/rcupdate.h>

KOVRA_BEGIN_DECLS

int sysctl_nr_open = 1024 * 1024;
int sysctl_nr_open_min = BITS_PER_LONG;
/* The largest multiple of 64 that a signed 32-bit int holds. */
int sysctl_nr_open_max = (int)((unsigned)INT_MAX & ~(BITS_PER_LONG - 1));
static_assert((unsigned)INT_MAX / 64 * 64 == 2147483584u);

struct files_struct init_files = {
	.count = { 1 },
	.resize_in_progress = false,
	.resize_wait = __WAIT_QUEUE_HEAD_INITIALIZER(init_files.resize_wait),
	.fdt = &init_files.fdtab,
	.fdtab = {
		.max_fds = NR_OPEN_DEFAULT,
		.fd = &init_files.fd_array[0],
		.close_on_exec = init_files.close_on_exec_init,
		.open_fds = init_files.open_fds_init,
		.full_fds_bits = init_files.full_fds_bits_init,
	},
	.file_lock = __SPIN_LOCK_UNLOCKED(init_files.file_lock),
};

KOVRA_END_DECLS

/* Big arrays come from the virtual-memory allocator, or when the ordinary
 * one has none at hand. */
static void *fd_alloc(size_t size)
{
	if (size <= 32768) {
		void *data = kmalloc(size, GFP_KERNEL_ACCOUNT | __GFP_NOWARN | __GFP_NORETRY);

		if (data)
			return data;
	}
	return __vmalloc(size, GFP_KERNEL_ACCOUNT, PAGE_KERNEL);
}

static void free_fdtable_rcu(struct rcu_head *rcu)
{
	__free_fdtable(container_of(rcu, struct fdtable, rcu));
}

static inline unsigned int pow2_at_least(unsigned int n)
{
	return n <= 1 ? 1 : 1u << (32 - __builtin_clz(n - 1));
}

#define BITBIT_NR(nr)	BITS_TO_LONGS(BITS_TO_LONGS(nr))
#define BITBIT_SIZE(nr)	(BITBIT_NR(nr) * sizeof(long))

/* nfdt holds at least as many slots as ofdt. */
static void copy_fd_bitmaps(struct fdtable *nfdt, struct fdtable *ofdt, unsigned int count)
{
	unsigned int cpy = count / BITS_PER_BYTE;
	unsigned int set = (nfdt->max_fds - count) / BITS_PER_BYTE;

	memcpy(nfdt->open_fds, ofdt->open_fds, cpy);
	memset((char *)nfdt->open_fds + cpy, 0, set);
	memcpy(nfdt->close_on_exec, ofdt->close_on_exec, cpy);
	memset((char *)nfdt->close_on_exec + cpy, 0, set);

	cpy = BITBIT_SIZE(count);
	set = BITBIT_SIZE(nfdt->max_fds) - cpy;
	memcpy(nfdt->full_fds_bits, ofdt->full_fds_bits, cpy);
	memset((char *)nfdt->full_fds_bits + cpy, 0, set);
}

static void copy_fdtable(struct fdtable *nfdt, struct fdtable *ofdt)
{
	unsigned int cpy, set;

	BUG_ON(nfdt->max_fds < ofdt->max_fds);
	cpy = ofdt->max_fds * sizeof(struct file *);
	set = (nfdt->max_fds - ofdt->max_fds) * sizeof(struct file *);
	memcpy(nfdt->fd, ofdt->fd, cpy);
	memset((char *)nfdt->fd + cpy, 0, set);
	copy_fd_bitmaps(nfdt, ofdt, ofdt->max_fds);
}

/* A table for descriptor nr: 1024-byte steps of the file array, doubling,
 * never beyond nr_open. */
static struct fdtable *alloc_fdtable(unsigned int nr)
{
	struct fdtable *fdt;
	void *data;

	nr /= (1024 / sizeof(struct file *));
	nr = pow2_at_least(nr + 1);
	nr *= (1024 / sizeof(struct file *));
	if (unlikely(nr > (unsigned)sysctl_nr_open))
		nr = (((unsigned)sysctl_nr_open - 1) | (BITS_PER_LONG - 1)) + 1;

	fdt = (struct fdtable *)kmalloc(sizeof(struct fdtable), GFP_KERNEL_ACCOUNT);
	if (!fdt)
		goto out;
	fdt->max_fds = nr;
	data = fd_alloc(nr * sizeof(struct file *));
	if (!data)
		goto out_fdt;
	fdt->fd = (struct file **)data;

	data = fd_alloc(max_t(size_t, 2 * nr / BITS_PER_BYTE + BITBIT_SIZE(nr), 64));
	if (!data)
		goto out_arr;
	fdt->open_fds = (unsigned long *)data;
	data = (char *)data + nr / BITS_PER_BYTE;
	fdt->close_on_exec = (unsigned long *)data;
	data = (char *)data + nr / BITS_PER_BYTE;
	fdt->full_fds_bits = (unsigned long *)data;
	return fdt;

out_arr:
	kvfree(fdt->fd);
out_fdt:
	kfree(fdt);
out:
	return nullptr;
}

/* file_lock held; dropped and retaken.  1 on success, or -ENOMEM/-EMFILE.
 * Not checked by the analysis. */
static int expand_fdtable(struct files_struct *files, unsigned int nr)
	__must_hold(files->file_lock) __no_thread_safety_analysis
{
	struct fdtable *new_fdt, *cur_fdt;

	spin_unlock(&files->file_lock);
	new_fdt = alloc_fdtable(nr);

	/* Every installer of a shared table has either seen the resize flag
	 * or finished its store into the old array before we copy it. */
	if (files->count.read_relaxed() > 1)
		synchronize_sched();

	spin_lock(&files->file_lock);
	if (!new_fdt)
		return -ENOMEM;
	/* nr_open may have shrunk meanwhile. */
	if (unlikely(new_fdt->max_fds <= nr)) {
		__free_fdtable(new_fdt);
		return -EMFILE;
	}
	cur_fdt = files->fdt;
	BUG_ON(nr < cur_fdt->max_fds);
	copy_fdtable(new_fdt, cur_fdt);
	rcu_assign_pointer(files->fdt, new_fdt);
	if (cur_fdt != &files->fdtab)
		call_rcu(&cur_fdt->rcu, free_fdtable_rcu);
	/* Installers seeing the new table see its contents. */
	__atomic_thread_fence(__ATOMIC_RELEASE);
	return 1;
}

/* file_lock held; may drop and retake it.  0: nothing changed; 1: grew or
 * waited for another expansion; negative: error; not checked. */
static int expand_files(struct files_struct *files, unsigned int nr)
	__must_hold(files->file_lock) __no_thread_safety_analysis
{
	struct fdtable *fdt;
	int expanded = 0;

repeat:
	fdt = files->fdt;
	if (nr < fdt->max_fds)
		return expanded;
	if (nr >= (unsigned)sysctl_nr_open)
		return -EMFILE;

	if (unlikely(files->resize_in_progress)) {
		spin_unlock(&files->file_lock);
		expanded = 1;
		wait_event(files->resize_wait, !files->resize_in_progress);
		spin_lock(&files->file_lock);
		goto repeat;
	}

	files->resize_in_progress = true;
	expanded = expand_fdtable(files, nr);
	files->resize_in_progress = false;

	wake_up_all(&files->resize_wait);
	return expanded;
}

static inline void __set_close_on_exec(unsigned int fd, struct fdtable *fdt)
{
	__set_bit(fd, fdt->close_on_exec);
}

static inline void __clear_close_on_exec(unsigned int fd, struct fdtable *fdt)
{
	if (test_bit(fd, fdt->close_on_exec))
		__clear_bit(fd, fdt->close_on_exec);
}

static inline void __set_open_fd(unsigned int fd, struct fdtable *fdt)
{
	__set_bit(fd, fdt->open_fds);
	fd /= BITS_PER_LONG;
	if (!~fdt->open_fds[fd])
		__set_bit(fd, fdt->full_fds_bits);
}

static inline void __clear_open_fd(unsigned int fd, struct fdtable *fdt)
{
	__clear_bit(fd, fdt->open_fds);
	__clear_bit(fd / BITS_PER_LONG, fdt->full_fds_bits);
}

/* The span of open descriptors: one past the last non-empty word, in
 * descriptors (at least one word). */
static unsigned int count_open_files(struct fdtable *fdt)
{
	unsigned int size = fdt->max_fds;
	unsigned int i;

	for (i = size / BITS_PER_LONG; i > 0;) {
		if (fdt->open_fds[--i])
			break;
	}
	i = (i + 1) * BITS_PER_LONG;
	return i;
}

static unsigned int find_next_fd(struct fdtable *fdt, unsigned int start)
{
	unsigned int maxfd = fdt->max_fds;
	unsigned int maxbit = maxfd / BITS_PER_LONG;
	unsigned int bitbit = start / BITS_PER_LONG;

	bitbit = (unsigned)find_next_zero_bit(fdt->full_fds_bits, maxbit, bitbit) * BITS_PER_LONG;
	if (bitbit > maxfd)
		return maxfd;
	if (bitbit > start)
		start = bitbit;
	return (unsigned)find_next_zero_bit(fdt->open_fds, maxfd, start);
}

static void __put_unused_fd(struct files_struct *files, unsigned int fd)
	__must_hold(files->file_lock)
{
	struct fdtable *fdt = files->fdt;

	__clear_open_fd(fd, fdt);
	if (fd < files->next_fd)
		files->next_fd = fd;
}

/* Closes every installed file of a table nobody uses any more. */
static void close_files(struct files_struct *files)
{
	/* No lock: the last user is gone. */
	struct fdtable *fdt = rcu_dereference_raw(files->fdt);
	unsigned int i, j = 0;

	for (;;) {
		unsigned long set;

		i = j * BITS_PER_LONG;
		if (i >= fdt->max_fds)
			break;
		set = fdt->open_fds[j++];
		while (set) {
			if (set & 1) {
				struct file *file = __atomic_exchange_n(&fdt->fd[i], nullptr,
									 __ATOMIC_ACQ_REL);
				if (file) {
					filp_close(file, files);
					cond_resched();
				}
			}
			i++;
			set >>= 1;
		}
	}
}

static int do_dup2(struct files_struct *files, struct file *file, unsigned fd, unsigned flags)
	__releases(files->file_lock)
{
	struct file *tofree;
	struct fdtable *fdt;

	/* An open in progress (number taken, nothing installed yet) may not
	 * be replaced: it would install over our file. */
	fdt = files->fdt;
	tofree = fdt->fd[fd];
	if (!tofree && test_bit(fd, fdt->open_fds))
		goto Ebusy;
	get_file(file);
	rcu_assign_pointer(fdt->fd[fd], file);
	__set_open_fd(fd, fdt);
	if (flags & O_CLOEXEC)
		__set_close_on_exec(fd, fdt);
	else
		__clear_close_on_exec(fd, fdt);
	spin_unlock(&files->file_lock);

	if (tofree)
		filp_close(tofree, files);
	return (int)fd;

Ebusy:
	spin_unlock(&files->file_lock);
	return -EBUSY;
}

static struct file *__fget(unsigned int fd, fmode_t mask)
{
	struct files_struct *files = current->files;
	struct file *file;

	rcu_read_lock();
loop:
	file = __fcheck_files(files, fd);
	if (file) {
		/* A file being released is never brought back; a slot that no
		 * longer names it (close or dup2 meanwhile) is read again. */
		if (file->f_mode & mask) {
			file = nullptr;
		} else {
			if (!file->f_count.inc_not_zero_acquire())
				goto loop;
			if (unlikely(file != __fcheck_files(files, fd))) {
				fput(file);
				goto loop;
			}
		}
	}
	rcu_read_unlock();
	return file;
}

/* A table that only this task uses cannot lose the file meanwhile: no
 * reference is needed. */
static unsigned long __fget_light(unsigned int fd, fmode_t mask)
{
	struct files_struct *files = current->files;
	struct file *file;

	if (files->count.read_relaxed() == 1) {
		file = __fcheck_files(files, fd);
		if (!file || unlikely(file->f_mode & mask))
			return 0;
		return (unsigned long)file;
	}
	file = __fget(fd, mask);
	if (!file)
		return 0;
	return FDPUT_FPUT | (unsigned long)file;
}

KOVRA_BEGIN_DECLS

void __free_fdtable(struct fdtable *fdt)
{
	kvfree(fdt->fd);
	kvfree(fdt->open_fds);
	kfree(fdt);
}

/* A table being built for fork is seen by nobody else yet: nothing to
 * lock against. */
static void files_init_unshared(struct files_struct *files) __no_thread_safety_analysis
{
	files->resize_in_progress = false;
	files->next_fd = 0;
}

struct files_struct *dup_fd(struct files_struct *oldf, int *errorp)
{
	struct files_struct *newf;
	struct file **old_fds, **new_fds;
	unsigned int open_files, i;
	struct fdtable *old_fdt, *new_fdt;

	*errorp = -ENOMEM;
	newf = (struct files_struct *)kmalloc(sizeof(*newf), GFP_KERNEL);
	if (!newf)
		goto out;

	newf->count.set_relaxed(1);
	init_waitqueue_head(&newf->resize_wait);
	spin_lock_init(&newf->file_lock);
	files_init_unshared(newf);
	new_fdt = &newf->fdtab;
	new_fdt->max_fds = NR_OPEN_DEFAULT;
	new_fdt->close_on_exec = newf->close_on_exec_init;
	new_fdt->open_fds = newf->open_fds_init;
	new_fdt->full_fds_bits = newf->full_fds_bits_init;
	new_fdt->fd = &newf->fd_array[0];

	spin_lock(&oldf->file_lock);
	old_fdt = oldf->fdt;
	open_files = count_open_files(old_fdt);

	/* The old table may grow while we allocate: count again each time. */
	while (unlikely(open_files > new_fdt->max_fds)) {
		spin_unlock(&oldf->file_lock);

		if (new_fdt != &newf->fdtab)
			__free_fdtable(new_fdt);

		new_fdt = alloc_fdtable(open_files - 1);
		if (!new_fdt) {
			*errorp = -ENOMEM;
			goto out_release;
		}
		/* Beyond nr_open (lowered since the descriptors were made). */
		if (unlikely(new_fdt->max_fds < open_files)) {
			__free_fdtable(new_fdt);
			*errorp = -EMFILE;
			goto out_release;
		}

		spin_lock(&oldf->file_lock);
		old_fdt = oldf->fdt;
		open_files = count_open_files(old_fdt);
	}

	copy_fd_bitmaps(new_fdt, old_fdt, open_files);

	old_fds = old_fdt->fd;
	new_fds = new_fdt->fd;

	for (i = open_files; i != 0; i--) {
		struct file *f = *old_fds++;

		if (f) {
			get_file(f);
		} else {
			/* Being opened by a sibling thread: free in the copy,
			 * since the open will install into the old table only. */
			__clear_open_fd(open_files - i, new_fdt);
		}
		rcu_assign_pointer(*new_fds++, f);
	}
	spin_unlock(&oldf->file_lock);

	memset(new_fds, 0, (new_fdt->max_fds - open_files) * sizeof(struct file *));

	rcu_assign_pointer(newf->fdt, new_fdt);
	return newf;

out_release:
	kfree(newf);
out:
	return nullptr;
}

struct files_struct *get_files_struct(struct task_struct *task)
{
	struct files_struct *files;

	task_lock(task);
	files = task->files;
	if (files)
		files->count.inc_relaxed();
	task_unlock(task);
	return files;
}

void put_files_struct(struct files_struct *files)
{
	if (files->count.dec_and_test_acq_rel()) {
		struct fdtable *fdt = rcu_dereference_raw(files->fdt);

		close_files(files);
		/* No lookups can race with us: the table may go now. */
		if (fdt != &files->fdtab)
			__free_fdtable(fdt);
		kfree(files);
	}
}

void reset_files_struct(struct files_struct *files)
{
	struct task_struct *tsk = current;
	struct files_struct *old;

	old = tsk->files;
	task_lock(tsk);
	tsk->files = files;
	task_unlock(tsk);
	put_files_struct(old);
}

void exit_files(struct task_struct *tsk)
{
	struct files_struct *files = tsk->files;

	if (files) {
		task_lock(tsk);
		tsk->files = nullptr;
		task_unlock(tsk);
		put_files_struct(files);
	}
}

int __alloc_fd(struct files_struct *files, unsigned start, unsigned end, unsigned flags)
{
	unsigned int fd;
	int error;
	struct fdtable *fdt;

	spin_lock(&files->file_lock);
repeat:
	fdt = files->fdt;
	fd = start;
	if (fd < files->next_fd)
		fd = files->next_fd;

	if (fd < fdt->max_fds)
		fd = find_next_fd(fdt, fd);

	error = -EMFILE;
	if (fd >= end)
		goto out;

	error = expand_files(files, fd);
	if (error < 0)
		goto out;
	/* The lock was dropped: look again. */
	if (error)
		goto repeat;

	if (start <= files->next_fd)
		files->next_fd = fd + 1;

	__set_open_fd(fd, fdt);
	if (flags & O_CLOEXEC)
		__set_close_on_exec(fd, fdt);
	else
		__clear_close_on_exec(fd, fdt);
	error = (int)fd;

	if (rcu_access_pointer(fdt->fd[fd]) != nullptr) {
		pr_warn("alloc_fd: slot %d not NULL!\n", fd);
		rcu_assign_pointer(fdt->fd[fd], nullptr);
	}

out:
	spin_unlock(&files->file_lock);
	return error;
}

static int alloc_fd(unsigned start, unsigned flags)
{
	return __alloc_fd(current->files, start, (unsigned)rlimit(RLIMIT_NOFILE), flags);
}

int get_unused_fd_flags(unsigned flags)
{
	return __alloc_fd(current->files, 0, (unsigned)rlimit(RLIMIT_NOFILE), flags);
}

void put_unused_fd(unsigned int fd)
{
	struct files_struct *files = current->files;

	spin_lock(&files->file_lock);
	__put_unused_fd(files, fd);
	spin_unlock(&files->file_lock);
}

void __fd_install(struct files_struct *files, unsigned int fd, struct file *file)
{
	struct fdtable *fdt;

	rcu_read_lock_sched();

	if (unlikely(__atomic_load_n(&files->resize_in_progress, __ATOMIC_ACQUIRE))) {
		rcu_read_unlock_sched();
		spin_lock(&files->file_lock);
		fdt = files->fdt;
		BUG_ON(fdt->fd[fd] != nullptr);
		rcu_assign_pointer(fdt->fd[fd], file);
		spin_unlock(&files->file_lock);
		return;
	}
	/* Pairs with the barrier before a new table is published. */
	__atomic_thread_fence(__ATOMIC_ACQUIRE);
	fdt = rcu_dereference_sched(files->fdt);
	BUG_ON(fdt->fd[fd] != nullptr);
	rcu_assign_pointer(fdt->fd[fd], file);
	rcu_read_unlock_sched();
}

void fd_install(unsigned int fd, struct file *file)
{
	__fd_install(current->files, fd, file);
}

int __close_fd(struct files_struct *files, unsigned int fd)
{
	struct file *file;
	struct fdtable *fdt;

	spin_lock(&files->file_lock);
	fdt = files->fdt;
	if (fd >= fdt->max_fds)
		goto out_unlock;
	file = fdt->fd[fd];
	if (!file)
		goto out_unlock;
	rcu_assign_pointer(fdt->fd[fd], nullptr);
	__clear_close_on_exec(fd, fdt);
	__put_unused_fd(files, fd);
	spin_unlock(&files->file_lock);
	return filp_close(file, files);

out_unlock:
	spin_unlock(&files->file_lock);
	return -EBADF;
}

void do_close_on_exec(struct files_struct *files)
{
	unsigned i;
	struct fdtable *fdt;

	spin_lock(&files->file_lock);
	for (i = 0;; i++) {
		unsigned long set;
		unsigned fd = i * BITS_PER_LONG;

		fdt = files->fdt;
		if (fd >= fdt->max_fds)
			break;
		set = fdt->close_on_exec[i];
		if (!set)
			continue;
		fdt->close_on_exec[i] = 0;
		for (; set; fd++, set >>= 1) {
			struct file *file;

			if (!(set & 1))
				continue;
			file = fdt->fd[fd];
			if (!file)
				continue;
			rcu_assign_pointer(fdt->fd[fd], nullptr);
			__put_unused_fd(files, fd);
			spin_unlock(&files->file_lock);
			filp_close(file, files);
			cond_resched();
			spin_lock(&files->file_lock);
		}
	}
	spin_unlock(&files->file_lock);
}

struct file *fget(unsigned int fd)
{
	return __fget(fd, FILE_MODE_PATH);
}

struct file *fget_raw(unsigned int fd)
{
	return __fget(fd, 0);
}

unsigned long __fdget(unsigned int fd)
{
	return __fget_light(fd, FILE_MODE_PATH);
}

unsigned long __fdget_raw(unsigned int fd)
{
	return __fget_light(fd, 0);
}

/* Takes or releases file->f_pos_lock on some paths only: not checked. */
unsigned long __fdget_pos(unsigned int fd)
	__no_thread_safety_analysis
{
	unsigned long v = __fdget(fd);
	struct file *file = (struct file *)(v & ~3UL);

	if (file && (file->f_mode & FILE_MODE_ATOMIC_POS)) {
		if (file_count(file) > 1) {
			v |= FDPUT_POS_UNLOCK;
			mutex_lock(&file->f_pos_lock);
		}
	}
	return v;
}

/* Releases the lock __fdget_pos took only for some files: not checked. */
void __f_unlock_pos(struct file *f)
	__no_thread_safety_analysis
{
	mutex_unlock(&f->f_pos_lock);
}

void set_close_on_exec(unsigned int fd, int flag)
{
	struct files_struct *files = current->files;
	struct fdtable *fdt;

	spin_lock(&files->file_lock);
	fdt = files->fdt;
	if (flag)
		__set_close_on_exec(fd, fdt);
	else
		__clear_close_on_exec(fd, fdt);
	spin_unlock(&files->file_lock);
}

bool get_close_on_exec(unsigned int fd)
{
	struct files_struct *files = current->files;
	struct fdtable *fdt;
	bool res;

	rcu_read_lock();
	fdt = rcu_dereference_raw(files->fdt);
	res = fd < fdt->max_fds && test_bit(fd, fdt->close_on_exec);
	rcu_read_unlock();
	return res;
}

int replace_fd(unsigned fd, struct file *file, unsigned flags)
{
	int err;
	struct files_struct *files = current->files;

	if (!file)
		return __close_fd(files, fd);

	if (fd >= rlimit(RLIMIT_NOFILE))
		return -EBADF;

	spin_lock(&files->file_lock);
	err = expand_files(files, fd);
	if (unlikely(err < 0))
		goto out_unlock;
	return do_dup2(files, file, fd, flags);

out_unlock:
	spin_unlock(&files->file_lock);
	return err;
}

long SyS_dup3(unsigned int oldfd, unsigned int newfd, int flags)
{
	int err = -EBADF;
	struct file *file;
	struct files_struct *files = current->files;

	if ((flags & ~O_CLOEXEC) != 0)
		return -EINVAL;
	if (unlikely(oldfd == newfd))
		return -EINVAL;
	if (newfd >= rlimit(RLIMIT_NOFILE))
		return -EBADF;

	spin_lock(&files->file_lock);
	err = expand_files(files, newfd);
	file = __fcheck_files(files, oldfd);
	if (unlikely(!file))
		goto Ebadf;
	if (unlikely(err < 0)) {
		if (err == -EMFILE)
			goto Ebadf;
		goto out_unlock;
	}
	return do_dup2(files, file, newfd, (unsigned)flags);

Ebadf:
	err = -EBADF;
out_unlock:
	spin_unlock(&files->file_lock);
	return err;
}

long sys_dup2(unsigned int oldfd, unsigned int newfd)
{
	if (unlikely(newfd == oldfd)) {
		struct files_struct *files = current->files;
		long retval = oldfd;

		rcu_read_lock();
		if (!__fcheck_files(files, oldfd))
			retval = -EBADF;
		rcu_read_unlock();
		return retval;
	}
	return SyS_dup3(oldfd, newfd, 0);
}

long sys_dup(unsigned int fildes)
{
	int ret = -EBADF;
	struct file *file = fget_raw(fildes);

	if (file) {
		ret = get_unused_fd_flags(0);
		if (ret >= 0)
			fd_install((unsigned)ret, file);
		else
			fput(file);
	}
	return ret;
}

int f_dupfd(unsigned int from, struct file *file, unsigned flags)
{
	int err;

	if (from >= rlimit(RLIMIT_NOFILE))
		return -EINVAL;
	err = alloc_fd(from, flags);
	if (err >= 0) {
		get_file(file);
		fd_install((unsigned)err, file);
	}
	return err;
}

int iterate_fd(struct files_struct *files, unsigned n,
	       int (*f)(const void *, struct file *, unsigned), const void *p)
{
	struct fdtable *fdt;
	int res = 0;

	if (!files)
		return 0;
	spin_lock(&files->file_lock);
	for (fdt = files->fdt; n < fdt->max_fds; n++) {
		struct file *file = rcu_dereference_protected(fdt->fd[n], 1);

		if (!file)
			continue;
		res = f(p, file, n);
		if (res)
			break;
	}
	spin_unlock(&files->file_lock);
	return res;
}

KOVRA_END_DECLS
