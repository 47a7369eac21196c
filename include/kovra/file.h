/* Open file objects: their allocation, the system-wide count and limit,
 * references, and the release at the last reference. */
#ifndef KOVRA_FILE_H
#define KOVRA_FILE_H

#include <kovra/types.h>
#include <kovra/fs.h>

struct ctl_table;

/* The "file-nr" and "file-max" table. */
struct files_stat_struct {
	unsigned long nr_files;		/* read from the per-CPU count */
	unsigned long nr_free_files;	/* always 0 */
	unsigned long max_files;
};

/* The lowest max_files, whatever the memory. */
#define NR_FILE 8192

KOVRA_BEGIN_DECLS
extern struct files_stat_struct files_stat;

/* A zeroed file with one reference and the caller's credentials, or
 * -ENFILE beyond max_files (unless CAP_SYS_ADMIN), -ENOMEM, or a security
 * module's refusal. */
struct file *get_empty_filp(void);
/* get_empty_filp, then path (whose references pass to the file), mode
 * with the can-read/can-write bits the operations allow, and fop. */
struct file *alloc_file(const struct path *path, fmode_t mode, const struct file_operations *fop);
/* Drops a reference; the last one queues the release (task work, or the
 * delayed list from interrupts and kernel threads).  Null is allowed. */
void fput(struct file *file);
/* Drops a reference and releases at once: kernel threads only. */
void __fput_sync(struct file *file);
/* Drops a reference of a file that was never opened: no release, no
 * path to put. */
void put_filp(struct file *file);
/* Runs every pending delayed release now, in the caller. */
void flush_delayed_fput(void);
unsigned long get_max_files(void);
/* The approximate number of files (never below 0). */
long get_nr_files(void);
/* "file-nr": refreshes nr_files and formats the three values. */
int proc_nr_files(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
		  loff_t *ppos);

static inline struct file *get_file(struct file *f)
{
	__atomic_fetch_add(&f->f_count.counter, 1, __ATOMIC_RELAXED);
	return f;
}

static inline long file_count(const struct file *f)
{
	return __atomic_load_n(&f->f_count.counter, __ATOMIC_RELAXED);
}

/* The open file of descriptor fd with a reference, or null (path-only
 * files included). */
struct file *fget(unsigned int fd);

/* Closing: flush, then the closer's directory watches and record locks,
 * then the reference.  The result is the flush's. */
int filp_close(struct file *filp, void *id);
/* The close system call; an interrupted flush reports -EINTR, and the
 * descriptor is closed all the same. */
long SyS_close(unsigned int fd);
KOVRA_END_DECLS

#endif
