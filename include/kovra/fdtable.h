/* Descriptor tables: a process's file descriptors index a files_struct
 * shared by the threads cloned with it.  The table grows; lookups read it
 * under RCU without the lock. */
#ifndef KOVRA_FDTABLE_H
#define KOVRA_FDTABLE_H

#include <kovra/types.h>
#include <kovra/spinlock.h>
#include <kovra/wait.h>
#include <kovra/rcupdate.h>
#include <kovra/bitops.h>
#include <kovra/file.h>

struct file;
struct task_struct;
struct ctl_table;

/* The capacity of the embedded table. */
#define NR_OPEN_DEFAULT BITS_PER_LONG

struct fdtable {
	unsigned int max_fds;		/* a multiple of 64 */
	struct file **fd;		/* null: nothing installed */
	unsigned long *close_on_exec;
	unsigned long *open_fds;	/* allocated, maybe not yet installed */
	unsigned long *full_fds_bits;	/* one bit per all-ones word of open_fds */
	struct rcu_head rcu;
};

struct files_struct {
	atomic_t count;			/* tasks and temporary holders */
	/* Also read without the lock, with acquire ordering, by
	 * __fd_install under RCU-sched: see there. */
	bool resize_in_progress __guarded_by(file_lock);
	wait_queue_head_t resize_wait;
	/* Replaced under file_lock; lookups read it under RCU alone, through
	 * rcu_dereference, and so do the table's last user and a table not
	 * yet shared. */
	struct fdtable *fdt __guarded_by(file_lock);
	struct fdtable fdtab;
	/* Guards the current table's bitmaps and the growth of the table;
	 * the file slots are written under it and read under RCU.  Growth
	 * drops it to allocate; iterate_fd's callbacks run under it, so
	 * they take only locks that nest inside it. */
	spinlock_t file_lock;
	unsigned int next_fd __guarded_by(file_lock);	/* nothing below it is free */
	unsigned long close_on_exec_init[1];
	unsigned long open_fds_init[1];
	unsigned long full_fds_bits_init[1];
	struct file *fd_array[NR_OPEN_DEFAULT];
};

/* What fdget returns: the file and whether the caller must put a
 * reference (FDPUT_FPUT) or unlock the position (FDPUT_POS_UNLOCK).  The
 * packed form carries the flags in the pointer's low bits. */
struct fd {
	struct file *file;
	unsigned int flags;
};
#define FDPUT_FPUT		1
#define FDPUT_POS_UNLOCK	2

KOVRA_BEGIN_DECLS
extern struct files_struct init_files;
extern int sysctl_nr_open;
extern int sysctl_nr_open_min;
extern int sysctl_nr_open_max;

/* Table lifetime: dup_fd copies for fork (null and *errorp on failure);
 * the last put_files_struct closes every file. */
struct files_struct *dup_fd(struct files_struct *oldf, int *errorp);
struct files_struct *get_files_struct(struct task_struct *task);
void put_files_struct(struct files_struct *files);
void reset_files_struct(struct files_struct *files);
void exit_files(struct task_struct *tsk);
void __free_fdtable(struct fdtable *fdt);

/* Allocation and installation.  __alloc_fd gives the lowest free number
 * in [start, end), growing the table, or -EMFILE. */
int __alloc_fd(struct files_struct *files, unsigned start, unsigned end, unsigned flags);
int get_unused_fd_flags(unsigned flags);
void put_unused_fd(unsigned int fd);
void __fd_install(struct files_struct *files, unsigned int fd, struct file *file);
void fd_install(unsigned int fd, struct file *file);

/* Closing. */
int __close_fd(struct files_struct *files, unsigned int fd);
void do_close_on_exec(struct files_struct *files);
void set_close_on_exec(unsigned int fd, int flag);
bool get_close_on_exec(unsigned int fd);

/* Lookups under RCU: a reference on the file fd names, or null.  fget
 * refuses path-only files, fget_raw does not. */
struct file *fget_raw(unsigned int fd);
unsigned long __fdget(unsigned int fd);
unsigned long __fdget_raw(unsigned int fd);
unsigned long __fdget_pos(unsigned int fd);
void __f_unlock_pos(struct file *f);

/* Duplication. */
int f_dupfd(unsigned int from, struct file *file, unsigned flags);
int replace_fd(unsigned fd, struct file *file, unsigned flags);
long SyS_dup3(unsigned int oldfd, unsigned int newfd, int flags);
long sys_dup2(unsigned int oldfd, unsigned int newfd);
long sys_dup(unsigned int fildes);

/* Calls f(p, file, fd) for every installed descriptor from n upward until
 * one returns non-zero; returns that value. */
int iterate_fd(struct files_struct *files, unsigned n,
	       int (*f)(const void *, struct file *, unsigned), const void *p);

/* The current table, for a reader inside an RCU read-side section: a
 * table replaced by growth is freed only after a grace period. */
static inline struct fdtable *files_fdtable(struct files_struct *files) __must_hold_rcu
{
	return rcu_dereference_raw(files->fdt);
}

static inline struct file *__fcheck_files(struct files_struct *files, unsigned int fd)
{
	struct fdtable *fdt = rcu_dereference_raw(files->fdt);

	if (fd < fdt->max_fds)
		return rcu_dereference_raw(fdt->fd[fd]);
	return nullptr;
}

static inline struct fd __to_fd(unsigned long v)
{
	return (struct fd){ (struct file *)(v & ~3UL), (unsigned int)(v & 3) };
}

static inline struct fd fdget(unsigned int fd)
{
	return __to_fd(__fdget(fd));
}

static inline struct fd fdget_raw(unsigned int fd)
{
	return __to_fd(__fdget_raw(fd));
}

static inline struct fd fdget_pos(unsigned int fd)
{
	return __to_fd(__fdget_pos(fd));
}

static inline void fdput(struct fd f)
{
	if (f.flags & FDPUT_FPUT)
		fput(f.file);
}

static inline void fdput_pos(struct fd f)
{
	if (f.flags & FDPUT_POS_UNLOCK)
		__f_unlock_pos(f.file);
	fdput(f);
}
KOVRA_END_DECLS

#endif
