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

struct filename;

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
	f->f_count.inc_relaxed();
	return f;
}

static inline long file_count(const struct file *f)
{
	return f->f_count.read_relaxed();
}

/* The open file of descriptor fd with a reference, or null (path-only
 * files included). */
struct file *fget(unsigned int fd);

/* The opened word of an open in progress: the file was created by it, or
 * has been opened (and must be released with fput on failure). */
#define FILE_CREATED	1
#define FILE_OPENED	2

static inline struct inode *file_inode(const struct file *f)
{
	return f->f_inode;
}

/* Opening (fs/open.cpp).  The open calls return the new descriptor or an
 * error; the others the open file or an error pointer. */
long do_sys_open(int dfd, const char __user *filename, int flags, umode_t mode);
long SyS_open(const char __user *filename, int flags, umode_t mode);
long SyS_openat(int dfd, const char __user *filename, int flags, umode_t mode);
long SyS_creat(const char __user *pathname, umode_t mode);
struct file *file_open_name(struct filename *name, int flags, umode_t mode);
struct file *filp_open(const char *filename, int flags, umode_t mode);
struct file *file_open_root(struct dentry *dentry, struct vfsmount *mnt, const char *filename,
			    int flags, umode_t mode);
struct file *dentry_open(const struct path *path, int flags, const struct cred *cred);
int vfs_open(const struct path *path, struct file *file, const struct cred *cred);
struct file *filp_clone_open(struct file *oldfile);
/* For a file system's atomic open: opens file on dentry and sets
 * FILE_OPENED; finish_no_open only hands dentry back (returns 1). */
int finish_open(struct file *file, struct dentry *dentry,
		int (*open)(struct inode *, struct file *), int *opened);
int finish_no_open(struct file *file, struct dentry *dentry);
/* Open methods: -EOVERFLOW for a file beyond 2 GiB opened without
 * O_LARGEFILE; no seeking or positional I/O. */
int generic_file_open(struct inode *inode, struct file *filp);
int nonseekable_open(struct inode *inode, struct file *filp);
int open_check_o_direct(struct file *f);
long sys_vhangup(void);

/* Closing: flush, then the closer's directory watches and record locks,
 * then the reference.  The result is the flush's. */
int filp_close(struct file *filp, void *id);
/* The close system call; an interrupted flush reports -EINTR, and the
 * descriptor is closed all the same. */
long SyS_close(unsigned int fd);
KOVRA_END_DECLS

#endif
