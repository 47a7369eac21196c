/* The quota core's functions: the record cache, charging of space and
 * inodes, turning quotas on and off, and the generic quota-control
 * operations a file system publishes. */
#ifndef KOVRA_QUOTAOPS_H
#define KOVRA_QUOTAOPS_H

#include <kovra/fs.h>
#include <kovra/quota.h>
#include <kovra/user_namespace.h>

struct iattr;
struct file;
struct path;
struct user_namespace;
struct ctl_table;

KOVRA_BEGIN_DECLS

/* An inode whose blocks and inode are never charged (i_flags). */
#define S_NOQUOTA	0x20

/* The super block's quota state, allocated with the super block. */
static inline struct quota_info *sb_dqopt(struct super_block *sb)
{
	return (struct quota_info *)sb->s_dquot;
}

/* Allocates the quota state of a new super block: 0 or -ENOMEM. */
[[nodiscard]] int alloc_quota_info(struct super_block *sb);

static inline bool IS_NOQUOTA(const struct inode *inode)
{
	return inode->i_flags & S_NOQUOTA;
}

/* The state bits of one type. */
static inline bool sb_has_quota_usage_enabled(struct super_block *sb, int type)
{
	return __atomic_load_n(&sb_dqopt(sb)->flags, __ATOMIC_RELAXED) &
	       dquot_state_flag(DQUOT_USAGE_ENABLED, type);
}
static inline bool sb_has_quota_limits_enabled(struct super_block *sb, int type)
{
	return __atomic_load_n(&sb_dqopt(sb)->flags, __ATOMIC_RELAXED) &
	       dquot_state_flag(DQUOT_LIMITS_ENABLED, type);
}
static inline bool sb_has_quota_suspended(struct super_block *sb, int type)
{
	return __atomic_load_n(&sb_dqopt(sb)->flags, __ATOMIC_RELAXED) &
	       dquot_state_flag(DQUOT_SUSPENDED, type);
}
static inline bool sb_has_quota_loaded(struct super_block *sb, int type)
{
	return sb_has_quota_usage_enabled(sb, type);
}
static inline bool sb_has_quota_active(struct super_block *sb, int type)
{
	return sb_has_quota_loaded(sb, type) && !sb_has_quota_suspended(sb, type);
}
static inline bool sb_any_quota_loaded(struct super_block *sb)
{
	for (int t = 0; t < MAXQUOTAS; t++)
		if (sb_has_quota_loaded(sb, t))
			return true;
	return false;
}
static inline bool sb_any_quota_active(struct super_block *sb)
{
	for (int t = 0; t < MAXQUOTAS; t++)
		if (sb_has_quota_active(sb, t))
			return true;
	return false;
}

/* Identifiers (fs/quota/kqid.cpp). */
bool qid_eq(struct kqid left, struct kqid right);
bool qid_lt(struct kqid left, struct kqid right);
u32 from_kqid(struct user_namespace *to, struct kqid qid);
u32 from_kqid_munged(struct user_namespace *to, struct kqid qid);
bool qid_valid(struct kqid qid);
/* The kqid of `id` of `type` in `from`; an invalid kqid without mapping. */
struct kqid make_kqid(struct user_namespace *from, enum quota_type type, u32 id);
bool qid_has_mapping(struct user_namespace *ns, struct kqid qid);
static inline struct kqid make_kqid_uid(kuid_t uid) { return { uid.val, USRQUOTA }; }
static inline struct kqid make_kqid_gid(kgid_t gid) { return { gid.val, GRPQUOTA }; }
static inline struct kqid make_kqid_projid(kprojid_t projid) { return { projid.val, PRJQUOTA }; }

/* Formats and records (fs/quota/dquot.cpp). */
int register_quota_format(struct quota_format_type *fmt);
void unregister_quota_format(struct quota_format_type *fmt);
[[nodiscard]] struct dquot *dqget(struct super_block *sb, struct kqid qid);
void dqput(struct dquot *dquot);
struct dquot *dquot_alloc(struct super_block *sb, int type);
void dquot_destroy(struct dquot *dquot);
int dquot_acquire(struct dquot *dquot);
int dquot_commit(struct dquot *dquot);
int dquot_release(struct dquot *dquot);
int dquot_mark_dquot_dirty(struct dquot *dquot);
int dquot_commit_info(struct super_block *sb, int type);
void mark_info_dirty(struct super_block *sb, int type);
int dquot_get_next_id(struct super_block *sb, struct kqid *qid);
__printf(3, 4) void __quota_error(struct super_block *sb, const char *func, const char *fmt, ...);
#define quota_error(sb, fmt, ...) __quota_error((sb), __func__, fmt, ##__VA_ARGS__)

extern const struct dquot_operations dquot_operations;

/* Attaching records to inodes. */
int __dquot_initialize(struct inode *inode, int type);
int dquot_initialize(struct inode *inode);
void __dquot_drop(struct inode *inode);
void dquot_drop(struct inode *inode);
int dquot_file_open(struct inode *inode, struct file *file);

/* Charging. */
int __dquot_alloc_space(struct inode *inode, qsize_t number, int flags);
void __dquot_free_space(struct inode *inode, qsize_t number, int flags);
int dquot_alloc_inode(struct inode *inode);
void dquot_free_inode(struct inode *inode);
int dquot_claim_space_nodirty(struct inode *inode, qsize_t number);
void dquot_reclaim_space_nodirty(struct inode *inode, qsize_t number);
int dquot_transfer(struct inode *inode, struct iattr *iattr);
int __dquot_transfer(struct inode *inode, struct dquot **transfer_to);

void inode_add_rsv_space(struct inode *inode, qsize_t number);
void inode_sub_rsv_space(struct inode *inode, qsize_t number);
void inode_claim_rsv_space(struct inode *inode, qsize_t number);
void inode_reclaim_rsv_space(struct inode *inode, qsize_t number);
qsize_t inode_get_rsv_space(struct inode *inode);

static inline int dquot_alloc_space_nodirty(struct inode *inode, qsize_t nr)
{
	return __dquot_alloc_space(inode, nr, DQSPACE_WARN);
}
static inline int dquot_prealloc_block(struct inode *inode, qsize_t nr)
{
	return __dquot_alloc_space(inode, nr, 0);
}
static inline void dquot_free_space_nodirty(struct inode *inode, qsize_t nr)
{
	__dquot_free_space(inode, nr, 0);
}

/* Activation and control (fs/quota/dquot.cpp). */
int vfs_load_quota_inode(struct inode *inode, int type, int format_id, unsigned int flags);
int dquot_enable(struct inode *inode, int type, int format_id, unsigned int flags);
int dquot_quota_on(struct super_block *sb, int type, int format_id, const struct path *path);
int dquot_quota_on_mount(struct super_block *sb, char *qf_name, int format_id, int type);
int dquot_disable(struct super_block *sb, int type, unsigned int flags);
int dquot_quota_off(struct super_block *sb, int type);
int dquot_resume(struct super_block *sb, int type);
static inline int dquot_suspend(struct super_block *sb, int type)
{
	return dquot_disable(sb, type, DQUOT_SUSPENDED);
}
int dquot_quota_enable(struct super_block *sb, unsigned int flags);
int dquot_quota_disable(struct super_block *sb, unsigned int flags);
int dquot_writeback_dquots(struct super_block *sb, int type);
int dquot_quota_sync(struct super_block *sb, int type);
int dquot_scan_active(struct super_block *sb, int (*fn)(struct dquot *dquot, unsigned long priv),
		      unsigned long priv);
int dquot_get_dqblk(struct super_block *sb, struct kqid qid, struct qc_dqblk *di);
int dquot_get_next_dqblk(struct super_block *sb, struct kqid *qid, struct qc_dqblk *di);
int dquot_set_dqblk(struct super_block *sb, struct kqid qid, struct qc_dqblk *di);
int dquot_set_dqinfo(struct super_block *sb, int type, struct qc_info *ii);
int dquot_get_state(struct super_block *sb, struct qc_state *state);

extern const struct quotactl_ops dquot_quotactl_ops;
extern const struct quotactl_ops dquot_quotactl_sysfile_ops;

/* The enforcement flag of a type (0 for others). */
unsigned int qtype_enforce_flag(int type);

/* Warnings (fs/quota/netlink.cpp). */
void quota_send_warning(struct kqid qid, dev_t dev, const char warntype);

/* quotactl (fs/quota/quota.cpp). */
long SyS_quotactl(unsigned int cmd, const char __user *special, u32 id, void __user *addr);
long sys32_quotactl(unsigned int cmd, const char __user *special, u32 id, void __user *addr);

KOVRA_END_DECLS

#endif
