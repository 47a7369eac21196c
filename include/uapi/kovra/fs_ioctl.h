/* The ioctl commands every file understands, those of regular files, and
 * their records.  C libraries define some of the same names with the same
 * values; theirs are kept when present. */
#ifndef _UAPI_KOVRA_FS_IOCTL_H
#define _UAPI_KOVRA_FS_IOCTL_H

#include <stdint.h>
#include <uapi/kovra/ioctls.h>

#ifndef FIONCLEX
#define FIONCLEX	0x5450
#define FIOCLEX		0x5451
#define FIOASYNC	0x5452
#define FIOQSIZE	0x5460
#endif
#ifndef FIONREAD
#endif
#ifndef FIONBIO
#endif

#define FIBMAP		0x1
#define FIGETBSZ	0x2
#define FIFREEZE	0xc0045877
#define FITHAW		0xc0045878
#define FS_IOC_FIEMAP	0xc020660b
#define FICLONE		0x40049409
#define FICLONERANGE	0x4020940d
#define FIDEDUPERANGE	0xc0189436
#define FS_IOC_RESVSP	0x40305828
#define FS_IOC_RESVSP64	0x4030582a

/* FICLONERANGE */
struct file_clone_range {
	int64_t src_fd;
	uint64_t src_offset;
	uint64_t src_length;
	uint64_t dest_offset;
};

/* FS_IOC_RESVSP: only l_whence, l_start and l_len are used. */
struct space_resv {
	int16_t l_type;
	int16_t l_whence;
	int64_t l_start;
	int64_t l_len;
	int32_t l_sysid;
	uint32_t l_pid;
	int32_t l_pad[4];
};

#ifdef __cplusplus
static_assert(sizeof(struct file_clone_range) == 32, "file_clone_range is 32 bytes");
static_assert(sizeof(struct space_resv) == 48, "space_resv is 48 bytes");
static_assert(__builtin_offsetof(struct space_resv, l_start) == 8, "l_start at 8");
static_assert(__builtin_offsetof(struct space_resv, l_sysid) == 24, "l_sysid at 24");
#endif

#endif
