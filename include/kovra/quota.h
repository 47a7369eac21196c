/* Disk quota records: the identifiers, the in-memory per-ID records and
 * per-type settings, the state a super block keeps, and the operation
 * tables a quota file format and a file system plug in.  Light on
 * purpose: the super block embeds quota_info.  The functions are in
 * <kovra/quotaops.h>. */
#ifndef KOVRA_QUOTA_H
#define KOVRA_QUOTA_H

#include <kovra/types.h>
#include <kovra/list.h>
#include <kovra/mutex.h>
#include <kovra/wait.h>
#include <kovra/atomic.h>
#include <uapi/kovra/quota.h>

struct super_block;
struct inode;
struct module;
struct path;
struct user_namespace;

/* The user header's macros for the same values give way to the enum. */
#undef USRQUOTA
#undef GRPQUOTA
#undef PRJQUOTA
enum quota_type {
	USRQUOTA = 0,
	GRPQUOTA = 1,
	PRJQUOTA = 2,
};

#define QTYPE_MASK_USR (1 << USRQUOTA)
#define QTYPE_MASK_GRP (1 << GRPQUOTA)
#define QTYPE_MASK_PRJ (1 << PRJQUOTA)

/* An ID in the kernel's own ID space and the quota type it counts for;
 * 0xffffffff is no ID. */
struct kqid {
	u32 id;
	enum quota_type type;
};

typedef long long qsize_t;

/* Usage and limits of one ID; space in bytes, times in seconds of
 * wall-clock time (0: no grace running). */
struct mem_dqblk {
	qsize_t dqb_bhardlimit;
	qsize_t dqb_bsoftlimit;
	qsize_t dqb_curspace;
	qsize_t dqb_rsvspace;
	qsize_t dqb_ihardlimit;
	qsize_t dqb_isoftlimit;
	qsize_t dqb_curinodes;
	s64 dqb_btime;
	s64 dqb_itime;
};

/* dq_flags bits */
#define DQB_MODIFIED		0
#define DQB_BLKS_WARNED		1
#define DQB_INODES_WARNED	2
#define DQB_FAKE		3
#define DQB_READ		4
#define DQB_ACTIVE		5
#define DQB_LASTSET		6

/* The items of a record (QIF_*_B, <uapi/kovra/quota.h>) are also its
 * last-set bits, from DQB_LASTSET on. */

struct dquot {
	struct hlist_node dq_hash;
	struct list_head dq_inuse;
	struct list_head dq_free;
	struct list_head dq_dirty;
	struct mutex dq_lock;
	atomic_t dq_count;
	wait_queue_head_t dq_wait_unused;
	struct super_block *dq_sb;
	struct kqid dq_id;
	loff_t dq_off;
	unsigned long dq_flags;
	struct mem_dqblk dq_dqb;
};

struct quota_format_type;

/* dqi_flags bits */
#define DQF_ROOT_SQUASH_B	0
#define DQF_SYS_FILE_B		16
#define DQF_INFO_DIRTY_B	17

struct mem_dqinfo {
	struct quota_format_type *dqi_format;
	int dqi_fmt_id;
	struct list_head dqi_dirty_list;
	unsigned long dqi_flags;
	unsigned int dqi_bgrace;
	unsigned int dqi_igrace;
	qsize_t dqi_max_spc_limit;
	qsize_t dqi_max_ino_limit;
	void *dqi_priv;
};

/* State bits of quota_info.flags: bit 3k + type for the states below. */
#define _DQUOT_USAGE_ENABLED	0
#define _DQUOT_LIMITS_ENABLED	1
#define _DQUOT_SUSPENDED	2
#define _DQUOT_STATE_FLAGS	3

static inline unsigned int dquot_state_flag(unsigned int flags, int type)
{
	return flags << type;
}
#define DQUOT_USAGE_ENABLED	(1 << (_DQUOT_USAGE_ENABLED * MAXQUOTAS))
#define DQUOT_LIMITS_ENABLED	(1 << (_DQUOT_LIMITS_ENABLED * MAXQUOTAS))
#define DQUOT_SUSPENDED		(1 << (_DQUOT_SUSPENDED * MAXQUOTAS))
#define DQUOT_STATE_FLAGS	(DQUOT_USAGE_ENABLED | DQUOT_LIMITS_ENABLED | DQUOT_SUSPENDED)
#define QSTATE_SYS_FILE		(1 << (DQUOT_STATE_LAST))
#define DQUOT_STATE_LAST	(_DQUOT_STATE_FLAGS * MAXQUOTAS)
#define QSTATE_NEGATIVE_USAGE	(1 << (DQUOT_STATE_LAST + 1))
static_assert(DQUOT_USAGE_ENABLED == 1 && DQUOT_LIMITS_ENABLED == 8 && DQUOT_SUSPENDED == 64);
static_assert(QSTATE_SYS_FILE == 0x200 && QSTATE_NEGATIVE_USAGE == 0x400);

struct quota_format_ops {
	int (*check_quota_file)(struct super_block *sb, int type);
	int (*read_file_info)(struct super_block *sb, int type);
	int (*write_file_info)(struct super_block *sb, int type);
	int (*free_file_info)(struct super_block *sb, int type);
	int (*read_dqblk)(struct dquot *dquot);
	int (*commit_dqblk)(struct dquot *dquot);
	int (*release_dqblk)(struct dquot *dquot);
	int (*get_next_id)(struct super_block *sb, struct kqid *qid);
};

struct dquot_operations {
	int (*write_dquot)(struct dquot *dquot);
	struct dquot *(*alloc_dquot)(struct super_block *sb, int type);
	void (*destroy_dquot)(struct dquot *dquot);
	int (*acquire_dquot)(struct dquot *dquot);
	int (*release_dquot)(struct dquot *dquot);
	int (*mark_dirty)(struct dquot *dquot);
	int (*write_info)(struct super_block *sb, int type);
	qsize_t *(*get_reserved_space)(struct inode *inode);
	int (*get_projid)(struct inode *inode, u32 *projid);
	int (*get_next_id)(struct super_block *sb, struct kqid *qid);
};

struct quota_format_type {
	int qf_fmt_id;
	const struct quota_format_ops *qf_ops;
	struct module *qf_owner;
	struct quota_format_type *qf_next;
};

/* The quota state of one super block (s_dquot). */
struct quota_info {
	unsigned int flags;
	struct mutex dqio_mutex;
	struct mutex dqonoff_mutex;
	struct inode *files[MAXQUOTAS];
	struct mem_dqinfo info[MAXQUOTAS];
	const struct quota_format_ops *ops[MAXQUOTAS];
};

/* Field-mask bits of qc_dqblk and qc_info. */
#define QCF_INO_SOFT		0x1
#define QCF_INO_HARD		0x2
#define QCF_SPC_SOFT		0x4
#define QCF_SPC_HARD		0x8
#define QCF_RT_SPC_SOFT		0x10
#define QCF_RT_SPC_HARD		0x20
#define QCF_SPC_TIMER		0x40
#define QCF_INO_TIMER		0x80
#define QCF_RT_SPC_TIMER	0x100
#define QCF_SPC_WARNS		0x200
#define QCF_INO_WARNS		0x400
#define QCF_RT_SPC_WARNS	0x800
#define QCF_SPACE		0x1000
#define QCF_INO_COUNT		0x2000
#define QCF_RT_SPACE		0x4000
#define QCF_FLAGS		0x8000

/* The common per-ID record of quota control; space in bytes. */
struct qc_dqblk {
	int d_fieldmask;
	u64 d_spc_hardlimit;
	u64 d_spc_softlimit;
	u64 d_ino_hardlimit;
	u64 d_ino_softlimit;
	u64 d_space;
	u64 d_ino_count;
	s64 d_ino_timer;
	s64 d_spc_timer;
	int d_ino_warns;
	int d_spc_warns;
	u64 d_rt_spc_hardlimit;
	u64 d_rt_spc_softlimit;
	u64 d_rt_space;
	s64 d_rt_spc_timer;
	int d_rt_spc_warns;
};

#define QCIF_SYSFILE		0x1
#define QCIF_ROOT_SQUASH	0x2
#define QCIF_ACCT_ENABLED	0x4
#define QCIF_LIMITS_ENFORCED	0x8

struct qc_info {
	int i_fieldmask;
	unsigned int i_flags;
	unsigned int i_spc_timelimit;
	unsigned int i_ino_timelimit;
	unsigned int i_rt_spc_timelimit;
	unsigned int i_spc_warnlimit;
	unsigned int i_ino_warnlimit;
	unsigned int i_rt_spc_warnlimit;
};

struct qc_type_state {
	unsigned int flags;
	unsigned int spc_timelimit;
	unsigned int ino_timelimit;
	unsigned int rt_spc_timelimit;
	unsigned int spc_warnlimit;
	unsigned int ino_warnlimit;
	unsigned int rt_spc_warnlimit;
	u64 ino;
	u64 blocks;
	u64 nextents;
};

struct qc_state {
	unsigned int s_incoredqs;
	struct qc_type_state s_state[MAXQUOTAS];
};

/* The whole-file-system enable and disable take the FS_QUOTA_* flags of
 * <uapi/kovra/quota.h>. */

struct quotactl_ops {
	int (*quota_on)(struct super_block *sb, int type, int format_id, const struct path *path);
	int (*quota_off)(struct super_block *sb, int type);
	int (*quota_enable)(struct super_block *sb, unsigned int flags);
	int (*quota_disable)(struct super_block *sb, unsigned int flags);
	int (*quota_sync)(struct super_block *sb, int type);
	int (*set_info)(struct super_block *sb, int type, struct qc_info *info);
	int (*get_dqblk)(struct super_block *sb, struct kqid qid, struct qc_dqblk *di);
	int (*get_nextdqblk)(struct super_block *sb, struct kqid *qid, struct qc_dqblk *di);
	int (*set_dqblk)(struct super_block *sb, struct kqid qid, struct qc_dqblk *di);
	int (*get_state)(struct super_block *sb, struct qc_state *state);
	int (*rm_xquota)(struct super_block *sb, unsigned int flags);
};

/* Charging flags of the space operations. */
#define DQSPACE_WARN	0x1
#define DQSPACE_RESERVE	0x2
#define DQSPACE_NOFAIL	0x4

/* Warning types; also the codes of the netlink event. */
#define QWARN_NONE		0
#define QWARN_IHARD		1
#define QWARN_ISOFTLONG		2
#define QWARN_ISOFT		3
#define QWARN_BHARD		4
#define QWARN_BSOFTLONG		5
#define QWARN_BSOFT		6
#define QWARN_IHARDBELOW	7
#define QWARN_ISOFTBELOW	8
#define QWARN_BHARDBELOW	9
#define QWARN_BSOFTBELOW	10

struct dquot_warn {
	struct super_block *w_sb;
	struct kqid w_dq_id;
	short w_type;
};

/* Statistics slots. */
enum {
	DQST_LOOKUPS,
	DQST_DROPS,
	DQST_READS,
	DQST_WRITES,
	DQST_CACHE_HITS,
	DQST_ALLOC_DQUOTS,
	DQST_FREE_DQUOTS,
	DQST_SYNCS,
	_DQST_DQSTAT_LAST
};

#endif
