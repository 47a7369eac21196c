/* The 32-bit entry points of the file-system calls: the records 32-bit
 * programs pass (32-bit longs and pointers, 16-bit device numbers and
 * IDs, their own packing) and the calls that convert them around the
 * native implementations. */
#ifndef KOVRA_COMPAT_FS_H
#define KOVRA_COMPAT_FS_H

#include <kovra/types.h>
#include <kovra/compat_time.h>
#include <asm/compat.h>

struct compat_iovec;
struct compat_sigset;
struct pollfd;
struct file_handle;

struct compat_stat {
	u16 st_dev;
	u16 __pad1;
	u32 st_ino;
	u16 st_mode;
	u16 st_nlink;
	u16 st_uid;
	u16 st_gid;
	u16 st_rdev;
	u16 __pad2;
	u32 st_size;
	u32 st_blksize;
	u32 st_blocks;
	u32 st_atime;
	u32 st_atime_nsec;
	u32 st_mtime;
	u32 st_mtime_nsec;
	u32 st_ctime;
	u32 st_ctime_nsec;
	u32 __unused4;
	u32 __unused5;
};
static_assert(sizeof(struct compat_stat) == 64 && __builtin_offsetof(struct compat_stat, st_size) == 20 &&
	      __builtin_offsetof(struct compat_stat, st_atime) == 32 &&
	      __builtin_offsetof(struct compat_stat, __unused4) == 56);

struct compat_statfs {
	s32 f_type;
	s32 f_bsize;
	s32 f_blocks;
	s32 f_bfree;
	s32 f_bavail;
	s32 f_files;
	s32 f_ffree;
	s32 f_fsid[2];
	s32 f_namelen;
	s32 f_frsize;
	s32 f_flags;
	s32 f_spare[4];
};
static_assert(sizeof(struct compat_statfs) == 64 &&
	      __builtin_offsetof(struct compat_statfs, f_namelen) == 36 &&
	      __builtin_offsetof(struct compat_statfs, f_spare) == 48);

struct compat_statfs64 {
	u32 f_type;
	u32 f_bsize;
	u64 f_blocks;
	u64 f_bfree;
	u64 f_bavail;
	u64 f_files;
	u64 f_ffree;
	s32 f_fsid[2];
	u32 f_namelen;
	u32 f_frsize;
	u32 f_flags;
	u32 f_spare[4];
} __attribute__((packed, aligned(4)));
static_assert(sizeof(struct compat_statfs64) == 84 &&
	      __builtin_offsetof(struct compat_statfs64, f_fsid) == 48 &&
	      __builtin_offsetof(struct compat_statfs64, f_spare) == 68);

struct compat_ustat {
	s32 f_tfree;
	u32 f_tinode;
	char f_fname[6];
	char f_fpack[6];
};
static_assert(sizeof(struct compat_ustat) == 20);

struct compat_flock {
	s16 l_type;
	s16 l_whence;
	s32 l_start;
	s32 l_len;
	s32 l_pid;
};
static_assert(sizeof(struct compat_flock) == 16);

struct compat_flock64 {
	s16 l_type;
	s16 l_whence;
	s64 l_start;
	s64 l_len;
	s32 l_pid;
} __attribute__((packed));
static_assert(sizeof(struct compat_flock64) == 24 &&
	      __builtin_offsetof(struct compat_flock64, l_start) == 4 &&
	      __builtin_offsetof(struct compat_flock64, l_pid) == 20);

/* getdents: the name, a NUL and the entry type in the last byte. */
struct compat_kovra_dirent {
	u32 d_ino;
	u32 d_off;
	u16 d_reclen;
	char d_name[1];
};
static_assert(__builtin_offsetof(struct compat_kovra_dirent, d_name) == 10);

struct compat_old_kovra_dirent {
	u32 d_ino;
	u32 d_offset;
	u16 d_namlen;
	char d_name[1];
};
static_assert(__builtin_offsetof(struct compat_old_kovra_dirent, d_name) == 10);

struct compat_utimbuf {
	s32 actime;
	s32 modtime;
};
static_assert(sizeof(struct compat_utimbuf) == 8);

struct compat_sel_arg_struct {
	u32 n;
	compat_uptr_t inp;
	compat_uptr_t outp;
	compat_uptr_t exp;
	compat_uptr_t tvp;
};
static_assert(sizeof(struct compat_sel_arg_struct) == 20);

/* The largest offset and size the 32-bit records hold. */
#define COMPAT_OFF_T_MAX	0x7fffffff
#define COMPAT_LOFF_T_MAX	0x7fffffffffffffffLL

KOVRA_BEGIN_DECLS
long compat_sys_newstat(const char __user *filename, struct compat_stat __user *statbuf);
long compat_sys_newlstat(const char __user *filename, struct compat_stat __user *statbuf);
long compat_sys_newfstatat(int dfd, const char __user *filename, struct compat_stat __user *statbuf,
			   int flag);
long compat_sys_newfstat(unsigned int fd, struct compat_stat __user *statbuf);
long compat_sys_statfs(const char __user *pathname, struct compat_statfs __user *buf);
long compat_sys_fstatfs(unsigned int fd, struct compat_statfs __user *buf);
long compat_sys_statfs64(const char __user *pathname, u32 sz, struct compat_statfs64 __user *buf);
long compat_sys_fstatfs64(unsigned int fd, u32 sz, struct compat_statfs64 __user *buf);
long compat_sys_ustat(unsigned int dev, struct compat_ustat __user *u);
long compat_sys_utime(const char __user *filename, struct compat_utimbuf __user *t);
long compat_sys_utimes(const char __user *filename, struct compat_timeval __user *t);
long compat_sys_futimesat(unsigned int dfd, const char __user *filename,
			  struct compat_timeval __user *t);
long compat_sys_utimensat(unsigned int dfd, const char __user *filename,
			  struct compat_timespec __user *t, int flags);
long compat_sys_fcntl64(unsigned int fd, unsigned int cmd, u32 arg);
long compat_sys_fcntl(unsigned int fd, unsigned int cmd, u32 arg);
long compat_sys_old_readdir(unsigned int fd, struct compat_old_kovra_dirent __user *dirent,
			    u32 count);
long compat_sys_getdents(unsigned int fd, struct compat_kovra_dirent __user *dirent, u32 count);
long compat_sys_getdents64(unsigned int fd, void __user *dirent, u32 count);
long compat_sys_open(const char __user *filename, int flags, umode_t mode);
long compat_sys_openat(int dfd, const char __user *filename, int flags, umode_t mode);
int compat_core_sys_select(int n, u32 __user *inp, u32 __user *outp, u32 __user *exp,
			   struct timespec *end_time);
long compat_sys_select(int n, u32 __user *inp, u32 __user *outp, u32 __user *exp,
		       struct compat_timeval __user *tvp);
long compat_sys_old_select(struct compat_sel_arg_struct __user *arg);
long compat_sys_pselect6(int n, u32 __user *inp, u32 __user *outp, u32 __user *exp,
			 struct compat_timespec __user *tsp, void __user *sig);
long compat_sys_ppoll(struct pollfd __user *ufds, unsigned int nfds,
		      struct compat_timespec __user *tsp, const struct compat_sigset __user *sigmask,
		      u32 sigsetsize);
long compat_sys_io_setup(unsigned int nr_reqs, u32 __user *ctx32p);
long compat_sys_io_getevents(u32 ctx_id, s32 min_nr, s32 nr, void __user *events,
			     struct compat_timespec __user *timeout);
long compat_sys_io_submit(u32 ctx_id, int nr, u32 __user *iocb);
long compat_sys_mount(const char __user *dev_name, const char __user *dir_name,
		      const char __user *type, u32 flags, const void __user *data);
KOVRA_END_DECLS

#endif
