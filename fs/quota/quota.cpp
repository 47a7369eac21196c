/* quotactl(2): decodes the command, finds the super block mounted on the
 * named block device, checks the caller's rights, converts the user
 * records (classic and XFS-style) to the common records and calls the
 * file system's quota-control operations. */
#include <kovra/quotaops.h>
#include <kovra/fs.h>
#include <kovra/namei.h>
#include <kovra/block_dev.h>
#include <kovra/capability.h>
#include <kovra/cred.h>
#include <kovra/user_namespace.h>
#include <kovra/security.h>
#include <kovra/string.h>
#include <kovra/err.h>
#include <kovra/uaccess.h>
#include <kovra/syscalls.h>
#include <uapi/kovra/quota.h>

static_assert(sizeof(struct if_dqblk) == 72 && __builtin_offsetof(struct if_dqblk, dqb_valid) == 64);
static_assert(sizeof(struct if_nextdqblk) == 72 &&
	      __builtin_offsetof(struct if_nextdqblk, dqb_id) == 68);
static_assert(sizeof(struct if_dqinfo) == 24 && __builtin_offsetof(struct if_dqinfo, dqi_valid) == 20);
static_assert(sizeof(struct fs_disk_quota) == 112 &&
	      __builtin_offsetof(struct fs_disk_quota, d_itimer) == 56 &&
	      __builtin_offsetof(struct fs_disk_quota, d_iwarns) == 64 &&
	      __builtin_offsetof(struct fs_disk_quota, d_rtb_hardlimit) == 72 &&
	      __builtin_offsetof(struct fs_disk_quota, d_rtbtimer) == 96 &&
	      __builtin_offsetof(struct fs_disk_quota, d_padding4) == 104);
static_assert(sizeof(struct fs_quota_stat) == 80 &&
	      __builtin_offsetof(struct fs_quota_stat, qs_uquota) == 8 &&
	      __builtin_offsetof(struct fs_quota_stat, qs_gquota) == 32 &&
	      __builtin_offsetof(struct fs_quota_stat, qs_incoredqs) == 56 &&
	      __builtin_offsetof(struct fs_quota_stat, qs_bwarnlimit) == 72);
static_assert(sizeof(struct fs_quota_statv) == 160 &&
	      __builtin_offsetof(struct fs_quota_statv, qs_incoredqs) == 4 &&
	      __builtin_offsetof(struct fs_quota_statv, qs_pquota) == 56 &&
	      __builtin_offsetof(struct fs_quota_statv, qs_btimelimit) == 80 &&
	      __builtin_offsetof(struct fs_quota_statv, qs_pad2) == 96);
static_assert(QCF_INO_SOFT == FS_DQ_ISOFT && QCF_RT_SPACE == FS_DQ_RTBCOUNT &&
	      QCF_SPC_WARNS == FS_DQ_BWARNS);

KOVRA_BEGIN_DECLS

/* Commands that change state wait for a frozen file system to thaw. */
static bool quotactl_cmd_write(int cmd)
{
	switch (cmd) {
	case Q_GETFMT:
	case Q_GETINFO:
	case Q_SYNC:
	case Q_XGETQSTAT:
	case Q_XGETQSTATV:
	case Q_XGETQUOTA:
	case Q_XGETNEXTQUOTA:
	case Q_XQUOTASYNC:
		return false;
	}
	return true;
}

static int check_quotactl_permission(struct super_block *sb, int type, int cmd, u32 id)
{
	switch (cmd) {
	/* Anyone may read the settings and sync. */
	case Q_GETFMT:
	case Q_SYNC:
	case Q_GETINFO:
	case Q_XGETQSTAT:
	case Q_XGETQSTATV:
	case Q_XQUOTASYNC:
		break;
	/* One's own user or group limits. */
	case Q_GETQUOTA:
	case Q_XGETQUOTA:
		if ((type == USRQUOTA && uid_eq(current_euid(), make_kuid(current_user_ns(), id))) ||
		    (type == GRPQUOTA && in_egroup_p(make_kgid(current_user_ns(), id))))
			break;
		[[fallthrough]];
	default:
		if (!capable(CAP_SYS_ADMIN))
			return -EPERM;
	}
	return security_quotactl(cmd, type, (int)id, sb);
}

static void quota_sync_one(struct super_block *sb, void *arg)
{
	int type = *(int *)arg;

	if (sb->s_qcop && sb->s_qcop->quota_sync && (sb->s_quota_types & (1u << type)))
		sb->s_qcop->quota_sync(sb, type);
}

static int quota_sync_all(int type)
{
	int ret;

	if (type >= MAXQUOTAS)
		return -EINVAL;
	ret = security_quotactl(Q_SYNC, type, 0, nullptr);
	if (!ret)
		iterate_supers(quota_sync_one, &type);
	return ret;
}

static int quota_quotaon(struct super_block *sb, int type, u32 id, const struct path *path)
{
	if (!sb->s_qcop->quota_on && !sb->s_qcop->quota_enable)
		return -ENOSYS;
	if (sb->s_qcop->quota_enable)
		return sb->s_qcop->quota_enable(sb, qtype_enforce_flag(type));
	if (IS_ERR(path))
		return (int)PTR_ERR(path);
	return sb->s_qcop->quota_on(sb, type, (int)id, path);
}

static int quota_quotaoff(struct super_block *sb, int type)
{
	if (!sb->s_qcop->quota_off && !sb->s_qcop->quota_disable)
		return -ENOSYS;
	if (sb->s_qcop->quota_disable)
		return sb->s_qcop->quota_disable(sb, qtype_enforce_flag(type));
	return sb->s_qcop->quota_off(sb, type);
}

static int quota_getfmt(struct super_block *sb, int type, void __user *addr)
{
	u32 fmt;

	mutex_lock(&sb_dqopt(sb)->dqonoff_mutex);
	if (!sb_has_quota_active(sb, type)) {
		mutex_unlock(&sb_dqopt(sb)->dqonoff_mutex);
		return -ESRCH;
	}
	fmt = (u32)sb_dqopt(sb)->info[type].dqi_format->qf_fmt_id;
	mutex_unlock(&sb_dqopt(sb)->dqonoff_mutex);
	if (copy_to_user(addr, &fmt, sizeof(fmt)))
		return -EFAULT;
	return 0;
}

static int quota_getinfo(struct super_block *sb, int type, void __user *addr)
{
	struct qc_state state;
	struct qc_type_state *tstate;
	struct if_dqinfo uinfo;
	int ret;

	if (!sb->s_qcop->get_state)
		return -ENOSYS;
	ret = sb->s_qcop->get_state(sb, &state);
	if (ret)
		return ret;
	tstate = state.s_state + type;
	if (!(tstate->flags & QCIF_ACCT_ENABLED))
		return -ESRCH;
	memset(&uinfo, 0, sizeof(uinfo));
	uinfo.dqi_bgrace = tstate->spc_timelimit;
	uinfo.dqi_igrace = tstate->ino_timelimit;
	if (tstate->flags & QCIF_SYSFILE)
		uinfo.dqi_flags |= DQF_SYS_FILE;
	if (tstate->flags & QCIF_ROOT_SQUASH)
		uinfo.dqi_flags |= DQF_ROOT_SQUASH;
	uinfo.dqi_valid = IIF_ALL;
	if (copy_to_user(addr, &uinfo, sizeof(uinfo)))
		return -EFAULT;
	return 0;
}

static int quota_setinfo(struct super_block *sb, int type, void __user *addr)
{
	struct if_dqinfo info;
	struct qc_info qinfo;

	if (copy_from_user(&info, addr, sizeof(info)))
		return -EFAULT;
	if (!sb->s_qcop->set_info)
		return -ENOSYS;
	if (info.dqi_valid & ~(IIF_FLAGS | IIF_BGRACE | IIF_IGRACE))
		return -EINVAL;
	memset(&qinfo, 0, sizeof(qinfo));
	if (info.dqi_valid & IIF_FLAGS) {
		if (info.dqi_flags & ~DQF_ROOT_SQUASH)
			return -EINVAL;
		qinfo.i_flags = 0;
		if (info.dqi_flags & DQF_ROOT_SQUASH)
			qinfo.i_flags |= QCIF_ROOT_SQUASH;
		qinfo.i_fieldmask |= QCF_FLAGS;
	}
	if (info.dqi_valid & IIF_BGRACE) {
		qinfo.i_spc_timelimit = (unsigned int)info.dqi_bgrace;
		qinfo.i_fieldmask |= QCF_SPC_TIMER;
	}
	if (info.dqi_valid & IIF_IGRACE) {
		qinfo.i_ino_timelimit = (unsigned int)info.dqi_igrace;
		qinfo.i_fieldmask |= QCF_INO_TIMER;
	}
	return sb->s_qcop->set_info(sb, type, &qinfo);
}

static inline u64 qbtos(u64 blocks) { return blocks << 10; }
static inline u64 stoqb(u64 space) { return (space + 1023) >> 10; }

static void copy_to_if_dqblk(struct if_dqblk *dst, struct qc_dqblk *src)
{
	memset(dst, 0, sizeof(*dst));
	dst->dqb_bhardlimit = stoqb(src->d_spc_hardlimit);
	dst->dqb_bsoftlimit = stoqb(src->d_spc_softlimit);
	dst->dqb_curspace = src->d_space;
	dst->dqb_ihardlimit = src->d_ino_hardlimit;
	dst->dqb_isoftlimit = src->d_ino_softlimit;
	dst->dqb_curinodes = src->d_ino_count;
	dst->dqb_btime = (u64)src->d_spc_timer;
	dst->dqb_itime = (u64)src->d_ino_timer;
	dst->dqb_valid = QIF_ALL;
}

static int quota_getquota(struct super_block *sb, int type, u32 id, void __user *addr)
{
	struct kqid qid;
	struct qc_dqblk fdq;
	struct if_dqblk idq;
	int ret;

	if (!sb->s_qcop->get_dqblk)
		return -ENOSYS;
	qid = make_kqid(current_user_ns(), (enum quota_type)type, id);
	if (!qid_has_mapping(sb->s_user_ns, qid))
		return -EINVAL;
	ret = sb->s_qcop->get_dqblk(sb, qid, &fdq);
	if (ret)
		return ret;
	copy_to_if_dqblk(&idq, &fdq);
	if (copy_to_user(addr, &idq, sizeof(idq)))
		return -EFAULT;
	return 0;
}

static int quota_getnextquota(struct super_block *sb, int type, u32 id, void __user *addr)
{
	struct kqid qid;
	struct qc_dqblk fdq;
	struct if_nextdqblk idq;
	int ret;

	if (!sb->s_qcop->get_nextdqblk)
		return -ENOSYS;
	qid = make_kqid(current_user_ns(), (enum quota_type)type, id);
	if (!qid_has_mapping(sb->s_user_ns, qid))
		return -EINVAL;
	ret = sb->s_qcop->get_nextdqblk(sb, &qid, &fdq);
	if (ret)
		return ret;
	static_assert(__builtin_offsetof(struct if_nextdqblk, dqb_valid) ==
		      __builtin_offsetof(struct if_dqblk, dqb_valid));
	copy_to_if_dqblk((struct if_dqblk *)&idq, &fdq);
	idq.dqb_id = from_kqid(current_user_ns(), qid);
	if (copy_to_user(addr, &idq, sizeof(idq)))
		return -EFAULT;
	return 0;
}

static void copy_from_if_dqblk(struct qc_dqblk *dst, struct if_dqblk *src)
{
	memset(dst, 0, sizeof(*dst));
	dst->d_spc_hardlimit = qbtos(src->dqb_bhardlimit);
	dst->d_spc_softlimit = qbtos(src->dqb_bsoftlimit);
	dst->d_space = src->dqb_curspace;
	dst->d_ino_hardlimit = src->dqb_ihardlimit;
	dst->d_ino_softlimit = src->dqb_isoftlimit;
	dst->d_ino_count = src->dqb_curinodes;
	dst->d_spc_timer = (s64)src->dqb_btime;
	dst->d_ino_timer = (s64)src->dqb_itime;

	dst->d_fieldmask = 0;
	if (src->dqb_valid & QIF_BLIMITS)
		dst->d_fieldmask |= QCF_SPC_SOFT | QCF_SPC_HARD;
	if (src->dqb_valid & QIF_SPACE)
		dst->d_fieldmask |= QCF_SPACE;
	if (src->dqb_valid & QIF_ILIMITS)
		dst->d_fieldmask |= QCF_INO_SOFT | QCF_INO_HARD;
	if (src->dqb_valid & QIF_INODES)
		dst->d_fieldmask |= QCF_INO_COUNT;
	if (src->dqb_valid & QIF_BTIME)
		dst->d_fieldmask |= QCF_SPC_TIMER;
	if (src->dqb_valid & QIF_ITIME)
		dst->d_fieldmask |= QCF_INO_TIMER;
}

static int quota_setquota(struct super_block *sb, int type, u32 id, void __user *addr)
{
	struct qc_dqblk fdq;
	struct if_dqblk idq;
	struct kqid qid;

	if (copy_from_user(&idq, addr, sizeof(idq)))
		return -EFAULT;
	if (!sb->s_qcop->set_dqblk)
		return -ENOSYS;
	qid = make_kqid(current_user_ns(), (enum quota_type)type, id);
	if (!qid_has_mapping(sb->s_user_ns, qid))
		return -EINVAL;
	copy_from_if_dqblk(&fdq, &idq);
	return sb->s_qcop->set_dqblk(sb, qid, &fdq);
}

static int quota_enable(struct super_block *sb, void __user *addr)
{
	u32 flags;

	if (copy_from_user(&flags, addr, sizeof(flags)))
		return -EFAULT;
	if (!sb->s_qcop->quota_enable)
		return -ENOSYS;
	return sb->s_qcop->quota_enable(sb, flags);
}

static int quota_disable(struct super_block *sb, void __user *addr)
{
	u32 flags;

	if (copy_from_user(&flags, addr, sizeof(flags)))
		return -EFAULT;
	if (!sb->s_qcop->quota_disable)
		return -ENOSYS;
	return sb->s_qcop->quota_disable(sb, flags);
}

static u16 quota_state_to_flags(struct qc_state *state)
{
	u16 flags = 0;

	if (state->s_state[USRQUOTA].flags & QCIF_ACCT_ENABLED)
		flags |= FS_QUOTA_UDQ_ACCT;
	if (state->s_state[USRQUOTA].flags & QCIF_LIMITS_ENFORCED)
		flags |= FS_QUOTA_UDQ_ENFD;
	if (state->s_state[GRPQUOTA].flags & QCIF_ACCT_ENABLED)
		flags |= FS_QUOTA_GDQ_ACCT;
	if (state->s_state[GRPQUOTA].flags & QCIF_LIMITS_ENFORCED)
		flags |= FS_QUOTA_GDQ_ENFD;
	if (state->s_state[PRJQUOTA].flags & QCIF_ACCT_ENABLED)
		flags |= FS_QUOTA_PDQ_ACCT;
	if (state->s_state[PRJQUOTA].flags & QCIF_LIMITS_ENFORCED)
		flags |= FS_QUOTA_PDQ_ENFD;
	return flags;
}

/* The type whose limits a state record reports: the first accounted
 * one; with none accounted, the first enforced one, so that limits of
 * an enforcing-only state are not lost. */
static int state_limits_type(struct qc_state *state)
{
	for (int type = 0; type < MAXQUOTAS; type++)
		if (state->s_state[type].flags & QCIF_ACCT_ENABLED)
			return type;
	for (int type = 0; type < MAXQUOTAS; type++)
		if (state->s_state[type].flags & QCIF_LIMITS_ENFORCED)
			return type;
	return USRQUOTA;
}

/* Both stat records open alike: the state read from the file system,
 * its flags, and the limits of the type that reports them. */
extern "C++" {
template <typename Stat>
static int quota_stat_header(struct super_block *sb, struct qc_state *state, Stat *fqs,
			     s8 version)
{
	int type;
	int ret;

	memset(state, 0, sizeof(*state));
	ret = sb->s_qcop->get_state(sb, state);
	if (ret < 0)
		return ret;

	memset(fqs, 0, sizeof(*fqs));
	fqs->qs_version = version;
	fqs->qs_flags = quota_state_to_flags(state);
	if (!fqs->qs_flags)
		return -ENOSYS;
	fqs->qs_incoredqs = state->s_incoredqs;
	type = state_limits_type(state);
	fqs->qs_btimelimit = (s32)state->s_state[type].spc_timelimit;
	fqs->qs_itimelimit = (s32)state->s_state[type].ino_timelimit;
	fqs->qs_rtbtimelimit = (s32)state->s_state[type].rt_spc_timelimit;
	fqs->qs_bwarnlimit = (u16)state->s_state[type].spc_warnlimit;
	fqs->qs_iwarnlimit = (u16)state->s_state[type].ino_warnlimit;
	return 0;
}
} /* extern "C++" */

static int quota_getstate(struct super_block *sb, struct fs_quota_stat *fqs)
{
	struct qc_state state;
	int ret = quota_stat_header(sb, &state, fqs, FS_QSTAT_VERSION);

	if (ret)
		return ret;

	if (state.s_state[USRQUOTA].ino) {
		fqs->qs_uquota.qfs_ino = state.s_state[USRQUOTA].ino;
		fqs->qs_uquota.qfs_nblks = state.s_state[USRQUOTA].blocks;
		fqs->qs_uquota.qfs_nextents = (u32)state.s_state[USRQUOTA].nextents;
	}
	if (state.s_state[GRPQUOTA].ino) {
		fqs->qs_gquota.qfs_ino = state.s_state[GRPQUOTA].ino;
		fqs->qs_gquota.qfs_nblks = state.s_state[GRPQUOTA].blocks;
		fqs->qs_gquota.qfs_nextents = (u32)state.s_state[GRPQUOTA].nextents;
	}
	/* The record has no project slot: the group one carries it when free. */
	if (state.s_state[PRJQUOTA].ino && !(state.s_state[GRPQUOTA].flags & QCIF_ACCT_ENABLED)) {
		fqs->qs_gquota.qfs_ino = state.s_state[PRJQUOTA].ino;
		fqs->qs_gquota.qfs_nblks = state.s_state[PRJQUOTA].blocks;
		fqs->qs_gquota.qfs_nextents = (u32)state.s_state[PRJQUOTA].nextents;
	}
	return 0;
}

static int quota_getxstate(struct super_block *sb, void __user *addr)
{
	struct fs_quota_stat fqs;
	int ret;

	if (!sb->s_qcop->get_state)
		return -ENOSYS;
	ret = quota_getstate(sb, &fqs);
	if (!ret && copy_to_user(addr, &fqs, sizeof(fqs)))
		return -EFAULT;
	return ret;
}

static int quota_getstatev(struct super_block *sb, struct fs_quota_statv *fqs)
{
	struct qc_state state;
	int ret = quota_stat_header(sb, &state, fqs, FS_QSTATV_VERSION1);

	if (ret)
		return ret;

	struct fs_qfilestatv *slots[MAXQUOTAS] = { &fqs->qs_uquota, &fqs->qs_gquota,
						   &fqs->qs_pquota };
	for (int type = 0; type < MAXQUOTAS; type++) {
		if (!state.s_state[type].ino)
			continue;
		slots[type]->qfs_ino = state.s_state[type].ino;
		slots[type]->qfs_nblks = state.s_state[type].blocks;
		slots[type]->qfs_nextents = (u32)state.s_state[type].nextents;
	}
	return 0;
}

static int quota_getxstatev(struct super_block *sb, void __user *addr)
{
	struct fs_quota_statv fqs;
	int ret;

	if (!sb->s_qcop->get_state)
		return -ENOSYS;
	memset(&fqs, 0, sizeof(fqs));
	/* Only the version is input. */
	if (copy_from_user(&fqs, addr, 1))
		return -EFAULT;
	switch (fqs.qs_version) {
	case FS_QSTATV_VERSION1:
		break;
	default:
		return -EINVAL;
	}
	ret = quota_getstatev(sb, &fqs);
	if (!ret && copy_to_user(addr, &fqs, sizeof(fqs)))
		return -EFAULT;
	return ret;
}

/* XFS-style records count in 512-byte units. */
static inline u64 quota_bbtob(u64 blocks) { return blocks << 9; }
static inline u64 quota_btobb(u64 bytes) { return (bytes + 511) >> 9; }

static void copy_from_xfs_dqblk(struct qc_dqblk *dst, struct fs_disk_quota *src)
{
	dst->d_spc_hardlimit = quota_bbtob(src->d_blk_hardlimit);
	dst->d_spc_softlimit = quota_bbtob(src->d_blk_softlimit);
	dst->d_ino_hardlimit = src->d_ino_hardlimit;
	dst->d_ino_softlimit = src->d_ino_softlimit;
	dst->d_space = quota_bbtob(src->d_bcount);
	dst->d_ino_count = src->d_icount;
	dst->d_ino_timer = src->d_itimer;
	dst->d_spc_timer = src->d_btimer;
	dst->d_ino_warns = src->d_iwarns;
	dst->d_spc_warns = src->d_bwarns;
	dst->d_rt_spc_hardlimit = quota_bbtob(src->d_rtb_hardlimit);
	dst->d_rt_spc_softlimit = quota_bbtob(src->d_rtb_softlimit);
	dst->d_rt_space = quota_bbtob(src->d_rtbcount);
	dst->d_rt_spc_timer = src->d_rtbtimer;
	dst->d_rt_spc_warns = src->d_rtbwarns;
	/* The mask bits have the same values. */
	dst->d_fieldmask = src->d_fieldmask & 0x7fff & ~QCF_FLAGS;
}

static void copy_qcinfo_from_xfs_dqblk(struct qc_info *dst, struct fs_disk_quota *src)
{
	memset(dst, 0, sizeof(*dst));
	dst->i_spc_timelimit = (unsigned int)src->d_btimer;
	dst->i_ino_timelimit = (unsigned int)src->d_itimer;
	dst->i_rt_spc_timelimit = (unsigned int)src->d_rtbtimer;
	dst->i_ino_warnlimit = src->d_iwarns;
	dst->i_spc_warnlimit = src->d_bwarns;
	dst->i_rt_spc_warnlimit = src->d_rtbwarns;
	dst->i_fieldmask = src->d_fieldmask & (QCF_SPC_TIMER | QCF_INO_TIMER | QCF_RT_SPC_TIMER |
					       QCF_SPC_WARNS | QCF_INO_WARNS | QCF_RT_SPC_WARNS);
}

#define XFS_QC_SETINFO_MASK \
	(QCF_SPC_TIMER | QCF_INO_TIMER | QCF_RT_SPC_TIMER | QCF_SPC_WARNS | QCF_INO_WARNS | \
	 QCF_RT_SPC_WARNS)
static_assert(XFS_QC_SETINFO_MASK == 0xfc0);

static int quota_setxquota(struct super_block *sb, int type, u32 id, void __user *addr)
{
	struct fs_disk_quota fdq;
	struct qc_dqblk qdq;
	struct kqid qid;

	if (copy_from_user(&fdq, addr, sizeof(fdq)))
		return -EFAULT;
	if (!sb->s_qcop->set_dqblk)
		return -ENOSYS;
	qid = make_kqid(current_user_ns(), (enum quota_type)type, id);
	if (!qid_has_mapping(sb->s_user_ns, qid))
		return -EINVAL;
	/* ID 0's timers and warnings are the type's defaults. */
	if (from_kqid(sb->s_user_ns, qid) == 0 && fdq.d_fieldmask & XFS_QC_SETINFO_MASK) {
		struct qc_info qinfo;
		int ret;

		if (!sb->s_qcop->set_info)
			return -EINVAL;
		copy_qcinfo_from_xfs_dqblk(&qinfo, &fdq);
		ret = sb->s_qcop->set_info(sb, type, &qinfo);
		if (ret)
			return ret;
		fdq.d_fieldmask &= ~XFS_QC_SETINFO_MASK;
	}
	memset(&qdq, 0, sizeof(qdq));
	copy_from_xfs_dqblk(&qdq, &fdq);
	return sb->s_qcop->set_dqblk(sb, qid, &qdq);
}

static void copy_to_xfs_dqblk(struct fs_disk_quota *dst, struct qc_dqblk *src, int type, u32 id)
{
	memset(dst, 0, sizeof(*dst));
	dst->d_version = FS_DQUOT_VERSION;
	dst->d_id = id;
	if (type == USRQUOTA)
		dst->d_flags = FS_USER_QUOTA;
	else if (type == PRJQUOTA)
		dst->d_flags = FS_PROJ_QUOTA;
	else
		dst->d_flags = FS_GROUP_QUOTA;
	dst->d_blk_hardlimit = quota_btobb(src->d_spc_hardlimit);
	dst->d_blk_softlimit = quota_btobb(src->d_spc_softlimit);
	dst->d_ino_hardlimit = src->d_ino_hardlimit;
	dst->d_ino_softlimit = src->d_ino_softlimit;
	dst->d_bcount = quota_btobb(src->d_space);
	dst->d_icount = src->d_ino_count;
	dst->d_itimer = (s32)src->d_ino_timer;
	dst->d_btimer = (s32)src->d_spc_timer;
	dst->d_iwarns = (u16)src->d_ino_warns;
	dst->d_bwarns = (u16)src->d_spc_warns;
	dst->d_rtb_hardlimit = quota_btobb(src->d_rt_spc_hardlimit);
	dst->d_rtb_softlimit = quota_btobb(src->d_rt_spc_softlimit);
	dst->d_rtbcount = quota_btobb(src->d_rt_space);
	dst->d_rtbtimer = (s32)src->d_rt_spc_timer;
	dst->d_rtbwarns = (u16)src->d_rt_spc_warns;
}

static int quota_getxquota(struct super_block *sb, int type, u32 id, void __user *addr)
{
	struct fs_disk_quota fdq;
	struct qc_dqblk qdq;
	struct kqid qid;
	int ret;

	if (!sb->s_qcop->get_dqblk)
		return -ENOSYS;
	qid = make_kqid(current_user_ns(), (enum quota_type)type, id);
	if (!qid_has_mapping(sb->s_user_ns, qid))
		return -EINVAL;
	ret = sb->s_qcop->get_dqblk(sb, qid, &qdq);
	if (ret)
		return ret;
	copy_to_xfs_dqblk(&fdq, &qdq, type, id);
	if (copy_to_user(addr, &fdq, sizeof(fdq)))
		return -EFAULT;
	return ret;
}

static int quota_getnextxquota(struct super_block *sb, int type, u32 id, void __user *addr)
{
	struct fs_disk_quota fdq;
	struct qc_dqblk qdq;
	struct kqid qid;
	u32 id_out;
	int ret;

	if (!sb->s_qcop->get_nextdqblk)
		return -ENOSYS;
	qid = make_kqid(current_user_ns(), (enum quota_type)type, id);
	if (!qid_has_mapping(sb->s_user_ns, qid))
		return -EINVAL;
	ret = sb->s_qcop->get_nextdqblk(sb, &qid, &qdq);
	if (ret)
		return ret;
	id_out = from_kqid(current_user_ns(), qid);
	copy_to_xfs_dqblk(&fdq, &qdq, type, id_out);
	if (copy_to_user(addr, &fdq, sizeof(fdq)))
		return -EFAULT;
	return ret;
}

static int quota_rmxquota(struct super_block *sb, void __user *addr)
{
	u32 flags;

	if (copy_from_user(&flags, addr, sizeof(flags)))
		return -EFAULT;
	if (!sb->s_qcop->rm_xquota)
		return -ENOSYS;
	return sb->s_qcop->rm_xquota(sb, flags);
}

static int do_quotactl(struct super_block *sb, int type, int cmd, u32 id, void __user *addr,
		       const struct path *path)
{
	int ret;

	if (type >= MAXQUOTAS)
		return -EINVAL;
	if (!sb->s_qcop)
		return -ENOSYS;
	if (!(sb->s_quota_types & (1u << type)))
		return -EINVAL;

	ret = check_quotactl_permission(sb, type, cmd, id);
	if (ret < 0)
		return ret;

	switch (cmd) {
	case Q_QUOTAON:
		return quota_quotaon(sb, type, id, path);
	case Q_QUOTAOFF:
		return quota_quotaoff(sb, type);
	case Q_GETFMT:
		return quota_getfmt(sb, type, addr);
	case Q_GETINFO:
		return quota_getinfo(sb, type, addr);
	case Q_SETINFO:
		return quota_setinfo(sb, type, addr);
	case Q_GETQUOTA:
		return quota_getquota(sb, type, id, addr);
	case Q_GETNEXTQUOTA:
		return quota_getnextquota(sb, type, id, addr);
	case Q_SETQUOTA:
		return quota_setquota(sb, type, id, addr);
	case Q_SYNC:
		if (!sb->s_qcop->quota_sync)
			return -ENOSYS;
		return sb->s_qcop->quota_sync(sb, type);
	case Q_XQUOTAON:
		return quota_enable(sb, addr);
	case Q_XQUOTAOFF:
		return quota_disable(sb, addr);
	case Q_XQUOTARM:
		return quota_rmxquota(sb, addr);
	case Q_XGETQSTAT:
		return quota_getxstate(sb, addr);
	case Q_XGETQSTATV:
		return quota_getxstatev(sb, addr);
	case Q_XSETQLIM:
		return quota_setxquota(sb, type, id, addr);
	case Q_XGETQUOTA:
		return quota_getxquota(sb, type, id, addr);
	case Q_XGETNEXTQUOTA:
		return quota_getnextxquota(sb, type, id, addr);
	case Q_XQUOTASYNC:
		if (sb_rdonly(sb))
			return -EROFS;
		/* The XFS form writes through on its own: nothing to do. */
		return 0;
	default:
		return -EINVAL;
	}
}

static struct super_block *quotactl_block(const char __user *special, int cmd)
{
	struct block_device *bdev;
	struct super_block *sb;
	struct filename *tmp = getname(special);

	if (IS_ERR(tmp))
		return (struct super_block *)tmp;
	bdev = lookup_bdev(tmp->name);
	putname(tmp);
	if (IS_ERR(bdev))
		return (struct super_block *)bdev;
	if (quotactl_cmd_write(cmd))
		sb = get_super_thawed(bdev);
	else
		sb = get_super(bdev);
	bdput(bdev);
	if (!sb)
		return (struct super_block *)ERR_PTR(-ENODEV);
	return sb;
}

long SyS_quotactl(unsigned int cmd, const char __user *special, u32 id, void __user *addr)
{
	unsigned int cmds, type;
	struct super_block *sb = nullptr;
	struct path path, *pathp = nullptr;
	int ret;

	cmds = cmd >> SUBCMDSHIFT;
	type = cmd & SUBCMDMASK;

	/* Without a device only the sync of everything is defined. */
	if (!special) {
		if (cmds == Q_SYNC)
			return quota_sync_all((int)type);
		return -ENODEV;
	}
	/* The quota file is resolved before the super block is held. */
	if (cmds == Q_QUOTAON) {
		ret = user_path_at(AT_FDCWD, (const char __user *)addr, LK_FOLLOW | LK_AUTOMOUNT,
				   &path);
		if (ret)
			pathp = (struct path *)ERR_PTR(ret);
		else
			pathp = &path;
	}

	sb = quotactl_block(special, (int)cmds);
	if (IS_ERR(sb)) {
		ret = (int)PTR_ERR(sb);
		goto out;
	}

	ret = do_quotactl(sb, (int)type, (int)cmds, id, addr, pathp);

	drop_super(sb);
out:
	if (pathp && !IS_ERR(pathp))
		path_put(pathp);
	return ret;
}

KOVRA_END_DECLS
