/* The 32-bit system calls whose arguments the generic compatibility layer
 * cannot take: 64-bit values split over two registers, the 32-bit stat64
 * record and the old one-argument mmap. */
#ifndef ASM_X86_IA32_H
#define ASM_X86_IA32_H

#include <kovra/types.h>

/* The stat64 record as 32-bit programs read it: 96 bytes, packed. */
struct stat64 {
	u64 st_dev;
	u8 __pad0[4];
	u32 __st_ino;
	u32 st_mode;
	u32 st_nlink;
	u32 st_uid;
	u32 st_gid;
	u64 st_rdev;
	u8 __pad3[4];
	s64 st_size;
	u32 st_blksize;
	s64 st_blocks;
	u32 st_atime;
	u32 st_atime_nsec;
	u32 st_mtime;
	u32 st_mtime_nsec;
	u32 st_ctime;
	u32 st_ctime_nsec;
	u64 st_ino;
} __attribute__((packed));

static_assert(sizeof(struct stat64) == 96);
static_assert(__builtin_offsetof(struct stat64, __st_ino) == 12);
static_assert(__builtin_offsetof(struct stat64, st_rdev) == 32);
static_assert(__builtin_offsetof(struct stat64, st_size) == 44);
static_assert(__builtin_offsetof(struct stat64, st_blksize) == 52);
static_assert(__builtin_offsetof(struct stat64, st_blocks) == 56);
static_assert(__builtin_offsetof(struct stat64, st_atime) == 64);
static_assert(__builtin_offsetof(struct stat64, st_ino) == 88);

/* The old mmap's argument block. */
struct mmap_arg_struct32 {
	u32 addr;
	u32 len;
	u32 prot;
	u32 flags;
	u32 fd;
	u32 offset;
};

static_assert(sizeof(struct mmap_arg_struct32) == 24);

struct kstat;

KOVRA_BEGIN_DECLS
/* The stat64 encoding of a device number: minor bits 0-7, major, then
 * minor bits 8-19. */
static inline u64 huge_encode_dev(u32 dev)
{
	u32 major = dev >> 20, minor = dev & 0xfffff;

	return (minor & 0xff) | (major << 8) | ((u64)(minor & 0xfff00) << 12);
}

int cp_stat64(struct stat64 __user *ubuf, struct kstat *stat);

long sys32_waitpid(u32 pid, u32 stat_addr, u32 options);
long sys32_mmap(u32 arg);
long sys32_pread(u32 fd, u32 buf, u32 count, u32 poslo, u32 poshi);
long sys32_pwrite(u32 fd, u32 buf, u32 count, u32 poslo, u32 poshi);
long sys32_truncate64(u32 filename, u32 offset_low, u32 offset_high);
long sys32_ftruncate64(u32 fd, u32 offset_low, u32 offset_high);
long sys32_stat64(u32 filename, u32 statbuf);
long sys32_lstat64(u32 filename, u32 statbuf);
long sys32_fstat64(u32 fd, u32 statbuf);
long sys32_readahead(u32 fd, u32 offset_lo, u32 offset_hi, u32 count);
long sys32_fadvise64(u32 fd, u32 offset_lo, u32 offset_hi, u32 len, u32 advice);
long sys32_fadvise64_64(u32 fd, u32 offset_lo, u32 offset_hi, u32 len_lo, u32 len_hi,
			u32 advice);
long sys32_fstatat(u32 dfd, u32 filename, u32 statbuf, u32 flag);
long sys32_sync_file_range(u32 fd, u32 off_lo, u32 off_hi, u32 n_lo, u32 n_hi, u32 flags);
long sys32_fallocate(u32 fd, u32 mode, u32 offset_lo, u32 offset_hi, u32 len_lo, u32 len_hi);
KOVRA_END_DECLS

#endif
