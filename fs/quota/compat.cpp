/* quotactl for 32-bit callers: three records are packed differently
 * there (no trailing padding after 32-bit fields); they are converted
 * through a native copy in scratch space below the caller's stack. */
#include <kovra/quotaops.h>
#include <kovra/compat.h>
#include <kovra/uaccess.h>
#include <kovra/errno.h>
#include <kovra/string.h>
#include <uapi/kovra/quota.h>

struct compat_if_dqblk {
	u64 dqb_bhardlimit;
	u64 dqb_bsoftlimit;
	u64 dqb_curspace;
	u64 dqb_ihardlimit;
	u64 dqb_isoftlimit;
	u64 dqb_curinodes;
	u64 dqb_btime;
	u64 dqb_itime;
	u32 dqb_valid;
} __attribute__((packed));
static_assert(sizeof(struct compat_if_dqblk) == 68 &&
	      __builtin_offsetof(struct compat_if_dqblk, dqb_valid) == 64);

struct compat_fs_qfilestat {
	u64 qfs_ino;
	u64 qfs_nblks;
	u32 qfs_nextents;
} __attribute__((packed));
static_assert(sizeof(struct compat_fs_qfilestat) == 20);

struct compat_fs_quota_stat {
	s8 qs_version;
	u16 qs_flags __attribute__((aligned(2)));
	s8 qs_pad;
	struct compat_fs_qfilestat qs_uquota __attribute__((aligned(4)));
	struct compat_fs_qfilestat qs_gquota;
	u32 qs_incoredqs;
	s32 qs_btimelimit;
	s32 qs_itimelimit;
	s32 qs_rtbtimelimit;
	u16 qs_bwarnlimit;
	u16 qs_iwarnlimit;
} __attribute__((packed));
static_assert(sizeof(struct compat_fs_quota_stat) == 68 &&
	      __builtin_offsetof(struct compat_fs_quota_stat, qs_flags) == 2 &&
	      __builtin_offsetof(struct compat_fs_quota_stat, qs_pad) == 4 &&
	      __builtin_offsetof(struct compat_fs_quota_stat, qs_uquota) == 8 &&
	      __builtin_offsetof(struct compat_fs_quota_stat, qs_gquota) == 28 &&
	      __builtin_offsetof(struct compat_fs_quota_stat, qs_incoredqs) == 48 &&
	      __builtin_offsetof(struct compat_fs_quota_stat, qs_btimelimit) == 52 &&
	      __builtin_offsetof(struct compat_fs_quota_stat, qs_bwarnlimit) == 64);

KOVRA_BEGIN_DECLS

long sys32_quotactl(unsigned int cmd, const char __user *special, u32 id, void __user *addr)
{
	unsigned int cmds = cmd >> SUBCMDSHIFT;
	struct if_dqblk __user *dqblk;
	struct fs_quota_stat __user *fsqstat;
	long ret;

	switch (cmds) {
	case Q_GETQUOTA: {
		struct if_dqblk kdq;

		dqblk = (struct if_dqblk __user *)compat_alloc_user_space(sizeof(struct if_dqblk));
		if (!dqblk)
			return -EFAULT;
		ret = SyS_quotactl(cmd, special, id, dqblk);
		if (ret)
			break;
		if (copy_from_user(&kdq, dqblk, sizeof(kdq)) ||
		    copy_to_user(addr, &kdq, sizeof(struct compat_if_dqblk)) ||
		    copy_to_user((char __user *)addr + offsetof(struct compat_if_dqblk, dqb_valid),
				 &kdq.dqb_valid, sizeof(kdq.dqb_valid)))
			ret = -EFAULT;
		break;
	}
	case Q_SETQUOTA: {
		struct if_dqblk kdq;

		dqblk = (struct if_dqblk __user *)compat_alloc_user_space(sizeof(struct if_dqblk));
		if (!dqblk)
			return -EFAULT;
		memset(&kdq, 0, sizeof(kdq));
		if (copy_from_user(&kdq, addr, sizeof(struct compat_if_dqblk)) ||
		    copy_to_user(dqblk, &kdq, sizeof(kdq)))
			return -EFAULT;
		ret = SyS_quotactl(cmd, special, id, dqblk);
		break;
	}
	case Q_XGETQSTAT: {
		struct fs_quota_stat kst;
		struct compat_fs_quota_stat cst;

		fsqstat = (struct fs_quota_stat __user *)compat_alloc_user_space(sizeof(kst));
		if (!fsqstat)
			return -EFAULT;
		ret = SyS_quotactl(cmd, special, id, fsqstat);
		if (ret)
			break;
		if (copy_from_user(&kst, fsqstat, sizeof(kst)))
			return -EFAULT;
		memset(&cst, 0, sizeof(cst));
		cst.qs_version = kst.qs_version;
		cst.qs_flags = kst.qs_flags;
		cst.qs_pad = kst.qs_pad;
		cst.qs_uquota.qfs_ino = kst.qs_uquota.qfs_ino;
		cst.qs_uquota.qfs_nblks = kst.qs_uquota.qfs_nblks;
		cst.qs_uquota.qfs_nextents = kst.qs_uquota.qfs_nextents;
		cst.qs_gquota.qfs_ino = kst.qs_gquota.qfs_ino;
		cst.qs_gquota.qfs_nblks = kst.qs_gquota.qfs_nblks;
		cst.qs_gquota.qfs_nextents = kst.qs_gquota.qfs_nextents;
		cst.qs_incoredqs = kst.qs_incoredqs;
		cst.qs_btimelimit = kst.qs_btimelimit;
		cst.qs_itimelimit = kst.qs_itimelimit;
		cst.qs_rtbtimelimit = kst.qs_rtbtimelimit;
		cst.qs_bwarnlimit = kst.qs_bwarnlimit;
		cst.qs_iwarnlimit = kst.qs_iwarnlimit;
		if (copy_to_user(addr, &cst, sizeof(cst)))
			ret = -EFAULT;
		break;
	}
	default:
		ret = SyS_quotactl(cmd, special, id, addr);
	}
	return ret;
}

KOVRA_END_DECLS
