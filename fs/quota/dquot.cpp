/* The disk quota core: per-ID records cached by (super block, ID), the
 * charging of space and inodes against their limits with soft-limit
 * grace and warnings, and turning quotas on and off per type with the
 * generic quota-control operations built on top.
 *
 * Locks, outermost first: dqonoff_mutex, dq_lock, dqio_mutex; and
 * dq_list_lock before dq_state_lock.  dq_data_lock guards the usage and
 * limit numbers, the per-type settings and the inodes' record pointers;
 * it never sleeps.  Charging runs in a dquot_srcu read section: turning
 * quota off empties the inodes' pointers under dq_data_lock and puts the
 * records only after a grace period, so a charger never sees a freed
 * record. */
#include <kovra/quotaops.h>
#include <kovra/fs.h>
#include <kovra/file.h>
#include <kovra/stat.h>
#include <kovra/kernel.h>
#include <kovra/init.h>
#include <kovra/slab.h>
#include <kovra/gfp.h>
#include <kovra/srcu.h>
#include <kovra/spinlock.h>
#include <kovra/sched.h>
#include <kovra/cred.h>
#include <kovra/capability.h>
#include <kovra/user_namespace.h>
#include <kovra/percpu_counter.h>
#include <kovra/sysctl.h>
#include <kovra/shrinker.h>
#include <kovra/dcache.h>
#include <kovra/namei.h>
#include <kovra/pagemap.h>
#include <kovra/kmod.h>
#include <kovra/module.h>
#include <kovra/security.h>
#include <kovra/tty.h>
#include <kovra/ktime.h>
#include <kovra/printk.h>
#include <kovra/ratelimit.h>
#include <kovra/bitops.h>
#include <kovra/string.h>
#include <kovra/sprintf.h>
#include <kovra/export.h>
#include <kovra/bug.h>
#include <kovra/err.h>

KOVRA_BEGIN_DECLS

static DEFINE_SPINLOCK(dq_list_lock);
static DEFINE_SPINLOCK(dq_state_lock);
static DEFINE_SPINLOCK(dq_data_lock);
DEFINE_SRCU(dquot_srcu);

static LIST_HEAD(inuse_list);
static LIST_HEAD(free_dquots);
static struct quota_format_type *quota_formats;
static struct hlist_head *dquot_hash;
static unsigned int dq_hash_bits = 9, dq_hash_mask = 511;
static struct kmem_cache *dquot_cachep;

static struct dqstats {
	unsigned long stat[_DQST_DQSTAT_LAST];
	struct percpu_counter counters[_DQST_DQSTAT_LAST];
} dqstats;

static int flag_print_warnings = 1;

static inline void dqstats_inc(unsigned int type) { percpu_counter_inc(&dqstats.counters[type]); }
static inline void dqstats_dec(unsigned int type) { percpu_counter_dec(&dqstats.counters[type]); }

void __quota_error(struct super_block *sb, const char *func, const char *fmt, ...)
{
	if (printk_ratelimit()) {
		va_list args;
		struct va_format vaf;

		va_start(args, fmt);
		vaf.fmt = fmt;
		vaf.va = &args;
		printk(KERN_ERR "Quota error (device %s): %s: %pV\n", sb->s_id, func, &vaf);
		va_end(args);
	}
}
EXPORT_SYMBOL(__quota_error);

int alloc_quota_info(struct super_block *sb)
{
	struct quota_info *dqopt = (struct quota_info *)kzalloc(sizeof(*dqopt), GFP_KERNEL);

	if (!dqopt)
		return -ENOMEM;
	mutex_init(&dqopt->dqio_mutex);
	mutex_init(&dqopt->dqonoff_mutex);
	for (int type = 0; type < MAXQUOTAS; type++)
		INIT_LIST_HEAD(&dqopt->info[type].dqi_dirty_list);
	sb->s_dquot = dqopt;
	return 0;
}

/* ------------------------------------------------------------ formats */

int register_quota_format(struct quota_format_type *fmt)
{
	spin_lock(&dq_list_lock);
	fmt->qf_next = quota_formats;
	quota_formats = fmt;
	spin_unlock(&dq_list_lock);
	return 0;
}
EXPORT_SYMBOL(register_quota_format);

void unregister_quota_format(struct quota_format_type *fmt)
{
	struct quota_format_type **actqf;

	spin_lock(&dq_list_lock);
	for (actqf = &quota_formats; *actqf && *actqf != fmt; actqf = &(*actqf)->qf_next)
		;
	if (*actqf)
		*actqf = (*actqf)->qf_next;
	spin_unlock(&dq_list_lock);
}
EXPORT_SYMBOL(unregister_quota_format);

static struct quota_format_type *find_quota_format_locked(int id)
{
	struct quota_format_type *actqf;

	spin_lock(&dq_list_lock);
	for (actqf = quota_formats; actqf && actqf->qf_fmt_id != id; actqf = actqf->qf_next)
		;
	if (actqf && !try_module_get(actqf->qf_owner))
		actqf = nullptr;
	spin_unlock(&dq_list_lock);
	return actqf;
}

static const char *quota_format_module(int id)
{
	switch (id) {
	case 1:
		return "quota_v1";
	case 2:
	case 4:
		return "quota_v2";
	default:
		return nullptr;
	}
}

static struct quota_format_type *find_quota_format(int id)
{
	struct quota_format_type *actqf = find_quota_format_locked(id);

	if (!actqf) {
		const char *name = quota_format_module(id);

		if (!name || request_module("%s", name))
			return nullptr;
		actqf = find_quota_format_locked(id);
	}
	return actqf;
}

static void put_quota_format(struct quota_format_type *fmt)
{
	module_put(fmt->qf_owner);
}

/* -------------------------------------------------------------- cache */

static unsigned int hashfn(const struct super_block *sb, struct kqid qid)
{
	unsigned int id = from_kqid(&init_user_ns, qid);
	int type = qid.type;
	unsigned long tmp;

	tmp = (((unsigned long)sb >> 6) ^ id) * (unsigned long)(MAXQUOTAS - type);
	return (unsigned int)((tmp + (tmp >> dq_hash_bits)) & dq_hash_mask);
}

static inline void insert_dquot_hash(struct dquot *dquot)
{
	hlist_add_head(&dquot->dq_hash, dquot_hash + hashfn(dquot->dq_sb, dquot->dq_id));
}

static inline void remove_dquot_hash(struct dquot *dquot)
{
	hlist_del_init(&dquot->dq_hash);
}

static struct dquot *find_dquot(unsigned int hashent, struct super_block *sb, struct kqid qid)
{
	struct dquot *dquot;

	hlist_for_each_entry(dquot, dquot_hash + hashent, dq_hash)
		if (dquot->dq_sb == sb && qid_eq(dquot->dq_id, qid))
			return dquot;
	return nullptr;
}

static inline void put_dquot_last(struct dquot *dquot)
{
	list_add_tail(&dquot->dq_free, &free_dquots);
	dqstats_inc(DQST_FREE_DQUOTS);
}

static inline void remove_free_dquot(struct dquot *dquot)
{
	if (list_empty(&dquot->dq_free))
		return;
	list_del_init(&dquot->dq_free);
	dqstats_dec(DQST_FREE_DQUOTS);
}

static inline void put_inuse(struct dquot *dquot)
{
	list_add_tail(&dquot->dq_inuse, &inuse_list);
	dqstats_inc(DQST_ALLOC_DQUOTS);
}

static inline void remove_inuse(struct dquot *dquot)
{
	dqstats_dec(DQST_ALLOC_DQUOTS);
	list_del(&dquot->dq_inuse);
}

static inline bool dquot_dirty(struct dquot *dquot)
{
	return test_bit(DQB_MODIFIED, &dquot->dq_flags);
}

static inline bool dquot_active(struct dquot *dquot)
{
	return test_bit(DQB_ACTIVE, &dquot->dq_flags);
}

static inline int mark_dquot_dirty(struct dquot *dquot)
{
	return dquot->dq_sb->dq_op->mark_dirty(dquot);
}

/* Clears the modified state; true when it was set.  Under dq_list_lock. */
static inline bool clear_dquot_dirty(struct dquot *dquot)
{
	if (!test_and_clear_bit(DQB_MODIFIED, &dquot->dq_flags))
		return false;
	list_del_init(&dquot->dq_dirty);
	return true;
}

int dquot_mark_dquot_dirty(struct dquot *dquot)
{
	int ret = 1;

	/* The common case needs no list lock. */
	if (dquot_dirty(dquot))
		return 1;
	spin_lock(&dq_list_lock);
	if (!test_and_set_bit(DQB_MODIFIED, &dquot->dq_flags)) {
		list_add(&dquot->dq_dirty,
			 &sb_dqopt(dquot->dq_sb)->info[dquot->dq_id.type].dqi_dirty_list);
		ret = 0;
	}
	spin_unlock(&dq_list_lock);
	return ret;
}
EXPORT_SYMBOL(dquot_mark_dquot_dirty);

void mark_info_dirty(struct super_block *sb, int type)
{
	spin_lock(&dq_data_lock);
	sb_dqopt(sb)->info[type].dqi_flags |= 1UL << DQF_INFO_DIRTY_B;
	spin_unlock(&dq_data_lock);
}
EXPORT_SYMBOL(mark_info_dirty);

static inline bool info_dirty(struct mem_dqinfo *info)
{
	return test_bit(DQF_INFO_DIRTY_B, &info->dqi_flags);
}

int dquot_acquire(struct dquot *dquot)
{
	int ret = 0, ret2 = 0;
	struct quota_info *dqopt = sb_dqopt(dquot->dq_sb);

	mutex_lock(&dquot->dq_lock);
	mutex_lock(&dqopt->dqio_mutex);
	if (!test_bit(DQB_READ, &dquot->dq_flags))
		ret = dqopt->ops[dquot->dq_id.type]->read_dqblk(dquot);
	if (ret < 0)
		goto out_iolock;
	set_bit(DQB_READ, &dquot->dq_flags);
	/* A record the file does not hold yet gets its place now. */
	if (!dquot_active(dquot) && !dquot->dq_off) {
		ret = dqopt->ops[dquot->dq_id.type]->commit_dqblk(dquot);
		if (info_dirty(&dqopt->info[dquot->dq_id.type]))
			ret2 = dqopt->ops[dquot->dq_id.type]->write_file_info(dquot->dq_sb,
									   dquot->dq_id.type);
		if (ret < 0)
			goto out_iolock;
		if (ret2 < 0) {
			ret = ret2;
			goto out_iolock;
		}
	}
	set_bit(DQB_ACTIVE, &dquot->dq_flags);
out_iolock:
	mutex_unlock(&dqopt->dqio_mutex);
	mutex_unlock(&dquot->dq_lock);
	return ret;
}
EXPORT_SYMBOL(dquot_acquire);

int dquot_commit(struct dquot *dquot)
{
	int ret = 0;
	struct quota_info *dqopt = sb_dqopt(dquot->dq_sb);

	mutex_lock(&dqopt->dqio_mutex);
	spin_lock(&dq_list_lock);
	if (!clear_dquot_dirty(dquot)) {
		spin_unlock(&dq_list_lock);
		goto out_sem;
	}
	spin_unlock(&dq_list_lock);
	/* An inactive record has nowhere to go. */
	if (dquot_active(dquot))
		ret = dqopt->ops[dquot->dq_id.type]->commit_dqblk(dquot);
	else
		ret = -EIO;
out_sem:
	mutex_unlock(&dqopt->dqio_mutex);
	return ret;
}
EXPORT_SYMBOL(dquot_commit);

int dquot_release(struct dquot *dquot)
{
	int ret = 0, ret2 = 0;
	struct quota_info *dqopt = sb_dqopt(dquot->dq_sb);

	mutex_lock(&dquot->dq_lock);
	/* Someone took a new reference meanwhile. */
	if (dquot->dq_count.read() > 1)
		goto out_dqlock;
	mutex_lock(&dqopt->dqio_mutex);
	if (dqopt->ops[dquot->dq_id.type]->release_dqblk) {
		ret = dqopt->ops[dquot->dq_id.type]->release_dqblk(dquot);
		if (info_dirty(&dqopt->info[dquot->dq_id.type]))
			ret2 = dqopt->ops[dquot->dq_id.type]->write_file_info(dquot->dq_sb,
									   dquot->dq_id.type);
		if (ret >= 0)
			ret = ret2;
	}
	clear_bit(DQB_ACTIVE, &dquot->dq_flags);
	mutex_unlock(&dqopt->dqio_mutex);
out_dqlock:
	mutex_unlock(&dquot->dq_lock);
	return ret;
}
EXPORT_SYMBOL(dquot_release);

void dquot_destroy(struct dquot *dquot)
{
	kmem_cache_free(dquot_cachep, dquot);
}
EXPORT_SYMBOL(dquot_destroy);

static inline void do_destroy_dquot(struct dquot *dquot)
{
	dquot->dq_sb->dq_op->destroy_dquot(dquot);
}

struct dquot *dquot_alloc(struct super_block *sb, int type)
{
	return (struct dquot *)kmem_cache_zalloc(dquot_cachep, GFP_NOFS);
}
EXPORT_SYMBOL(dquot_alloc);

static struct dquot *get_empty_dquot(struct super_block *sb, int type)
{
	struct dquot *dquot = sb->dq_op->alloc_dquot(sb, type);

	if (!dquot)
		return nullptr;
	mutex_init(&dquot->dq_lock);
	INIT_LIST_HEAD(&dquot->dq_free);
	INIT_LIST_HEAD(&dquot->dq_inuse);
	INIT_HLIST_NODE(&dquot->dq_hash);
	INIT_LIST_HEAD(&dquot->dq_dirty);
	init_waitqueue_head(&dquot->dq_wait_unused);
	dquot->dq_sb = sb;
	dquot->dq_id.id = (u32)-1;
	dquot->dq_id.type = (enum quota_type)type;
	dquot->dq_count.set(1);
	return dquot;
}

void dqput(struct dquot *dquot)
{
	int ret;

	if (!dquot)
		return;
	dqstats_inc(DQST_DROPS);
we_slept:
	spin_lock(&dq_list_lock);
	if (dquot->dq_count.read() > 1) {
		dquot->dq_count.dec();
		/* Quota-off waits for the last user but itself. */
		if (!sb_has_quota_active(dquot->dq_sb, dquot->dq_id.type) &&
		    dquot->dq_count.read() == 1)
			wake_up(&dquot->dq_wait_unused);
		spin_unlock(&dq_list_lock);
		return;
	}
	/* The last user writes the record out first. */
	if (dquot_dirty(dquot) && dquot_active(dquot)) {
		spin_unlock(&dq_list_lock);
		ret = dquot->dq_sb->dq_op->write_dquot(dquot);
		if (ret < 0) {
			quota_error(dquot->dq_sb,
				    "Can't write quota structure (error %d). Quota may get out of sync!",
				    ret);
			/* Treated as written so that the put ends. */
			spin_lock(&dq_list_lock);
			clear_dquot_dirty(dquot);
			spin_unlock(&dq_list_lock);
		}
		goto we_slept;
	}
	clear_dquot_dirty(dquot);
	if (dquot_active(dquot)) {
		spin_unlock(&dq_list_lock);
		dquot->dq_sb->dq_op->release_dquot(dquot);
		goto we_slept;
	}
	dquot->dq_count.dec();
	put_dquot_last(dquot);
	spin_unlock(&dq_list_lock);
}
EXPORT_SYMBOL(dqput);

struct dquot *dqget(struct super_block *sb, struct kqid qid)
{
	unsigned int hashent = hashfn(sb, qid);
	struct dquot *dquot, *empty = nullptr;

	if (!qid_has_mapping(sb->s_user_ns, qid))
		return (struct dquot *)ERR_PTR(-EINVAL);
	if (!sb_has_quota_active(sb, qid.type))
		return (struct dquot *)ERR_PTR(-ESRCH);
we_slept:
	spin_lock(&dq_list_lock);
	spin_lock(&dq_state_lock);
	if (!sb_has_quota_active(sb, qid.type)) {
		spin_unlock(&dq_state_lock);
		spin_unlock(&dq_list_lock);
		dquot = (struct dquot *)ERR_PTR(-ESRCH);
		goto out;
	}
	spin_unlock(&dq_state_lock);

	dquot = find_dquot(hashent, sb, qid);
	if (!dquot) {
		if (!empty) {
			spin_unlock(&dq_list_lock);
			empty = get_empty_dquot(sb, qid.type);
			if (!empty)
				yield();
			goto we_slept;
		}
		dquot = empty;
		empty = nullptr;
		dquot->dq_id = qid;
		put_inuse(dquot);
		insert_dquot_hash(dquot);
		spin_unlock(&dq_list_lock);
		dqstats_inc(DQST_LOOKUPS);
	} else {
		if (!dquot->dq_count.read())
			remove_free_dquot(dquot);
		dquot->dq_count.inc();
		spin_unlock(&dq_list_lock);
		dqstats_inc(DQST_CACHE_HITS);
		dqstats_inc(DQST_LOOKUPS);
	}
	/* Whoever is reading the record in finishes before we look. */
	mutex_lock(&dquot->dq_lock);
	mutex_unlock(&dquot->dq_lock);
	if (!dquot_active(dquot)) {
		int err = sb->dq_op->acquire_dquot(dquot);

		if (err < 0) {
			dqput(dquot);
			dquot = (struct dquot *)ERR_PTR(err);
			goto out;
		}
	}
out:
	if (empty)
		do_destroy_dquot(empty);
	return dquot;
}
EXPORT_SYMBOL(dqget);

int dquot_commit_info(struct super_block *sb, int type)
{
	int ret;
	struct quota_info *dqopt = sb_dqopt(sb);

	mutex_lock(&dqopt->dqio_mutex);
	ret = dqopt->ops[type]->write_file_info(sb, type);
	mutex_unlock(&dqopt->dqio_mutex);
	return ret;
}
EXPORT_SYMBOL(dquot_commit_info);

int dquot_get_next_id(struct super_block *sb, struct kqid *qid)
{
	struct quota_info *dqopt = sb_dqopt(sb);
	int err;

	mutex_lock(&dqopt->dqonoff_mutex);
	if (!sb_has_quota_active(sb, qid->type)) {
		err = -ESRCH;
		goto out;
	}
	if (!dqopt->ops[qid->type]->get_next_id) {
		err = -ENOSYS;
		goto out;
	}
	mutex_lock(&dqopt->dqio_mutex);
	err = dqopt->ops[qid->type]->get_next_id(sb, qid);
	mutex_unlock(&dqopt->dqio_mutex);
out:
	mutex_unlock(&dqopt->dqonoff_mutex);
	return err;
}
EXPORT_SYMBOL(dquot_get_next_id);

static int dquot_write_dquot(struct dquot *dquot)
{
	/* The generic table writes through dquot_commit. */
	return dquot_commit(dquot);
}

static int dquot_write_info(struct super_block *sb, int type)
{
	return dquot_commit_info(sb, type);
}

const struct dquot_operations dquot_operations = {
	.write_dquot = dquot_write_dquot,
	.alloc_dquot = dquot_alloc,
	.destroy_dquot = dquot_destroy,
	.acquire_dquot = dquot_acquire,
	.release_dquot = dquot_release,
	.mark_dirty = dquot_mark_dquot_dirty,
	.write_info = dquot_write_info,
	.get_reserved_space = nullptr,
	.get_projid = nullptr,
	.get_next_id = dquot_get_next_id,
};
EXPORT_SYMBOL(dquot_operations);

/* -------------------------------------------------- inodes and records */

static inline struct dquot **i_dquot(struct inode *inode)
{
	return (struct dquot **)inode->i_sb->s_op->get_dquots(inode);
}

static bool dquot_active_for(const struct inode *inode)
{
	struct super_block *sb = inode->i_sb;

	if (IS_NOQUOTA(inode))
		return false;
	return sb_any_quota_active(sb);
}

static qsize_t *inode_reserved_space(struct inode *inode)
{
	/* A file system that reserves must say where. */
	BUG_ON(!inode->i_sb->dq_op->get_reserved_space);
	return inode->i_sb->dq_op->get_reserved_space(inode);
}

void inode_add_rsv_space(struct inode *inode, qsize_t number)
{
	spin_lock(&inode->i_lock);
	*inode_reserved_space(inode) += number;
	spin_unlock(&inode->i_lock);
}
EXPORT_SYMBOL(inode_add_rsv_space);

void inode_claim_rsv_space(struct inode *inode, qsize_t number)
{
	spin_lock(&inode->i_lock);
	*inode_reserved_space(inode) -= number;
	__inode_add_bytes(inode, number);
	spin_unlock(&inode->i_lock);
}
EXPORT_SYMBOL(inode_claim_rsv_space);

void inode_reclaim_rsv_space(struct inode *inode, qsize_t number)
{
	spin_lock(&inode->i_lock);
	*inode_reserved_space(inode) += number;
	__inode_sub_bytes(inode, number);
	spin_unlock(&inode->i_lock);
}
EXPORT_SYMBOL(inode_reclaim_rsv_space);

void inode_sub_rsv_space(struct inode *inode, qsize_t number)
{
	spin_lock(&inode->i_lock);
	*inode_reserved_space(inode) -= number;
	spin_unlock(&inode->i_lock);
}
EXPORT_SYMBOL(inode_sub_rsv_space);

qsize_t inode_get_rsv_space(struct inode *inode)
{
	qsize_t ret;

	if (!inode->i_sb->dq_op || !inode->i_sb->dq_op->get_reserved_space)
		return 0;
	spin_lock(&inode->i_lock);
	ret = *inode_reserved_space(inode);
	spin_unlock(&inode->i_lock);
	return ret;
}
EXPORT_SYMBOL(inode_get_rsv_space);

static void inode_incr_space(struct inode *inode, qsize_t number, bool reserve)
{
	if (reserve)
		inode_add_rsv_space(inode, number);
	else
		inode_add_bytes(inode, number);
}

static void inode_decr_space(struct inode *inode, qsize_t number, bool reserve)
{
	if (reserve)
		inode_sub_rsv_space(inode, number);
	else
		inode_sub_bytes(inode, number);
}

int __dquot_initialize(struct inode *inode, int type)
{
	int cnt, init_needed = 0;
	struct dquot **dquots, *got[MAXQUOTAS] = {};
	struct super_block *sb = inode->i_sb;
	qsize_t rsv;
	int ret = 0;

	if (!dquot_active_for(inode))
		return 0;
	dquots = i_dquot(inode);

	for (cnt = 0; cnt < MAXQUOTAS; cnt++) {
		struct kqid qid;
		struct dquot *dquot;

		if (type != -1 && cnt != type)
			continue;
		/* A racy look is fine: the install below re-checks. */
		if (__atomic_load_n(&dquots[cnt], __ATOMIC_RELAXED))
			continue;
		if (!sb_has_quota_active(sb, cnt))
			continue;
		init_needed = 1;
		switch (cnt) {
		case USRQUOTA:
			qid = make_kqid_uid(inode->i_uid);
			break;
		case GRPQUOTA:
			qid = make_kqid_gid(inode->i_gid);
			break;
		default: {
			u32 projid;

			if (!sb->dq_op->get_projid || sb->dq_op->get_projid(inode, &projid))
				continue;
			qid = { projid, PRJQUOTA };
			break;
		}
		}
		dquot = dqget(sb, qid);
		if (IS_ERR(dquot)) {
			/* Quota went off meanwhile: nothing to attach. */
			if (PTR_ERR(dquot) != -ESRCH) {
				ret = (int)PTR_ERR(dquot);
				goto out_put;
			}
			dquot = nullptr;
		}
		got[cnt] = dquot;
	}
	if (!init_needed)
		return 0;

	spin_lock(&dq_data_lock);
	if (IS_NOQUOTA(inode))
		goto out_lock;
	rsv = inode_get_rsv_space(inode);
	for (cnt = 0; cnt < MAXQUOTAS; cnt++) {
		if (type != -1 && cnt != type)
			continue;
		if (!sb_has_quota_active(sb, cnt))
			continue;
		if (!got[cnt])
			continue;
		if (!dquots[cnt]) {
			__atomic_store_n(&dquots[cnt], got[cnt], __ATOMIC_RELEASE);
			got[cnt] = nullptr;
			/* What the inode reserved before quota came on counts now. */
			if (rsv)
				dquots[cnt]->dq_dqb.dqb_rsvspace += rsv;
		}
	}
out_lock:
	spin_unlock(&dq_data_lock);
out_put:
	for (cnt = 0; cnt < MAXQUOTAS; cnt++)
		dqput(got[cnt]);
	return ret;
}
EXPORT_SYMBOL(__dquot_initialize);

int dquot_initialize(struct inode *inode)
{
	return __dquot_initialize(inode, -1);
}
EXPORT_SYMBOL(dquot_initialize);

void __dquot_drop(struct inode *inode)
{
	int cnt;
	struct dquot **dquots = i_dquot(inode);
	struct dquot *put[MAXQUOTAS];

	spin_lock(&dq_data_lock);
	for (cnt = 0; cnt < MAXQUOTAS; cnt++) {
		put[cnt] = dquots[cnt];
		dquots[cnt] = nullptr;
	}
	spin_unlock(&dq_data_lock);
	for (cnt = 0; cnt < MAXQUOTAS; cnt++)
		dqput(put[cnt]);
}
EXPORT_SYMBOL(__dquot_drop);

void dquot_drop(struct inode *inode)
{
	struct dquot **dquots;

	if (IS_NOQUOTA(inode) || !inode->i_sb->s_op->get_dquots)
		return;
	dquots = i_dquot(inode);
	for (int cnt = 0; cnt < MAXQUOTAS; cnt++) {
		if (__atomic_load_n(&dquots[cnt], __ATOMIC_RELAXED)) {
			__dquot_drop(inode);
			return;
		}
	}
}
EXPORT_SYMBOL(dquot_drop);

int dquot_file_open(struct inode *inode, struct file *file)
{
	int error = generic_file_open(inode, file);

	if (!error && (file->f_mode & FILE_MODE_WRITE))
		error = dquot_initialize(inode);
	return error;
}
EXPORT_SYMBOL(dquot_file_open);

/* ------------------------------------------------------------ warnings */

static bool warning_issued(struct dquot *dquot, const int warntype)
{
	int flag = (warntype == QWARN_BHARD || warntype == QWARN_BSOFTLONG) ? DQB_BLKS_WARNED :
		   (warntype == QWARN_IHARD || warntype == QWARN_ISOFTLONG) ? DQB_INODES_WARNED :
		   0;

	if (flag)
		return test_and_set_bit(flag, &dquot->dq_flags);
	return false;
}

static void prepare_warning(struct dquot_warn *warn, struct dquot *dquot, int warntype)
{
	if (warning_issued(dquot, warntype))
		return;
	warn->w_type = (short)warntype;
	warn->w_sb = dquot->dq_sb;
	warn->w_dq_id = dquot->dq_id;
}

/* Whether the warning is about the caller. */
static bool need_print_warning(struct dquot_warn *warn)
{
	if (!flag_print_warnings)
		return false;
	switch (warn->w_dq_id.type) {
	case USRQUOTA:
		return current_fsuid().val == warn->w_dq_id.id;
	case GRPQUOTA:
		return in_group_p(kgid_t{ warn->w_dq_id.id });
	case PRJQUOTA:
		return true;
	}
	return false;
}

static void print_warning(struct dquot_warn *warn)
{
	static const char *const type_names[] = { "user", "group", "project" };
	static const char *const messages[] = {
		nullptr,
		" file limit reached.\r\n",
		" file quota exceeded too long.\r\n",
		" file quota exceeded.\r\n",
		" block limit reached.\r\n",
		" block quota exceeded too long.\r\n",
		" block quota exceeded.\r\n",
	};
	int warntype = warn->w_type;
	struct tty_struct *tty;
	char msg[128];

	if (warntype == QWARN_IHARDBELOW || warntype == QWARN_ISOFTBELOW ||
	    warntype == QWARN_BHARDBELOW || warntype == QWARN_BSOFTBELOW ||
	    !need_print_warning(warn))
		return;
	if (warntype < QWARN_IHARD || warntype > QWARN_BSOFT)
		return;
	tty = get_current_tty();
	if (!tty)
		return;
	snprintf(msg, sizeof(msg), "%s%s%s%s", warn->w_sb->s_id,
		 (warntype == QWARN_ISOFT || warntype == QWARN_BSOFT) ? ": warning, " :
									  ": write failed, ",
		 type_names[warn->w_dq_id.type], messages[warntype]);
	tty_write_message(tty, msg);
	tty_kref_put(tty);
}

static void flush_warnings(struct dquot_warn *warn)
{
	for (int i = 0; i < MAXQUOTAS; i++) {
		if (warn[i].w_type == QWARN_NONE)
			continue;
		print_warning(&warn[i]);
		quota_send_warning(warn[i].w_dq_id, warn[i].w_sb->s_dev, (char)warn[i].w_type);
	}
}

static bool ignore_hardlimit(struct dquot *dquot)
{
	struct mem_dqinfo *info = &sb_dqopt(dquot->dq_sb)->info[dquot->dq_id.type];

	return capable(CAP_SYS_RESOURCE) &&
	       (info->dqi_format->qf_fmt_id != 1 || !test_bit(DQF_ROOT_SQUASH_B, &info->dqi_flags));
}

/* ------------------------------------------------------------ charging */

static void dquot_incr_inodes(struct dquot *dquot, qsize_t number)
{
	dquot->dq_dqb.dqb_curinodes += number;
}

static void dquot_incr_space(struct dquot *dquot, qsize_t number)
{
	dquot->dq_dqb.dqb_curspace += number;
}

static void dquot_resv_space(struct dquot *dquot, qsize_t number)
{
	dquot->dq_dqb.dqb_rsvspace += number;
}

static void dquot_claim_reserved_space(struct dquot *dquot, qsize_t number)
{
	if (dquot->dq_dqb.dqb_rsvspace < number) {
		WARN_ON_ONCE(1);
		number = dquot->dq_dqb.dqb_rsvspace;
	}
	dquot->dq_dqb.dqb_curspace += number;
	dquot->dq_dqb.dqb_rsvspace -= number;
}

static void dquot_reclaim_reserved_space(struct dquot *dquot, qsize_t number)
{
	if (WARN_ON_ONCE(dquot->dq_dqb.dqb_curspace < number))
		number = dquot->dq_dqb.dqb_curspace;
	dquot->dq_dqb.dqb_rsvspace += number;
	dquot->dq_dqb.dqb_curspace -= number;
}

static inline void dquot_free_reserved_space(struct dquot *dquot, qsize_t number)
{
	if (dquot->dq_dqb.dqb_rsvspace >= number) {
		dquot->dq_dqb.dqb_rsvspace -= number;
	} else {
		WARN_ON_ONCE(1);
		dquot->dq_dqb.dqb_rsvspace = 0;
	}
}

static void dquot_decr_inodes(struct dquot *dquot, qsize_t number)
{
	if (sb_dqopt(dquot->dq_sb)->flags & QSTATE_NEGATIVE_USAGE ||
	    dquot->dq_dqb.dqb_curinodes >= number)
		dquot->dq_dqb.dqb_curinodes -= number;
	else
		dquot->dq_dqb.dqb_curinodes = 0;
	if (dquot->dq_dqb.dqb_curinodes <= dquot->dq_dqb.dqb_isoftlimit)
		dquot->dq_dqb.dqb_itime = 0;
	clear_bit(DQB_INODES_WARNED, &dquot->dq_flags);
}

static void dquot_decr_space(struct dquot *dquot, qsize_t number)
{
	if (sb_dqopt(dquot->dq_sb)->flags & QSTATE_NEGATIVE_USAGE ||
	    dquot->dq_dqb.dqb_curspace >= number)
		dquot->dq_dqb.dqb_curspace -= number;
	else
		dquot->dq_dqb.dqb_curspace = 0;
	if (dquot->dq_dqb.dqb_curspace <= dquot->dq_dqb.dqb_bsoftlimit)
		dquot->dq_dqb.dqb_btime = 0;
	clear_bit(DQB_BLKS_WARNED, &dquot->dq_flags);
}

/* Under dq_data_lock. */
static int check_idq(struct dquot *dquot, qsize_t inodes, struct dquot_warn *warn)
{
	qsize_t newinodes = dquot->dq_dqb.dqb_curinodes + inodes;

	if (!sb_has_quota_limits_enabled(dquot->dq_sb, dquot->dq_id.type) ||
	    test_bit(DQB_FAKE, &dquot->dq_flags))
		return 0;

	if (dquot->dq_dqb.dqb_ihardlimit && newinodes > dquot->dq_dqb.dqb_ihardlimit &&
	    !ignore_hardlimit(dquot)) {
		prepare_warning(warn, dquot, QWARN_IHARD);
		return -EDQUOT;
	}
	if (dquot->dq_dqb.dqb_isoftlimit && newinodes > dquot->dq_dqb.dqb_isoftlimit &&
	    dquot->dq_dqb.dqb_itime && ktime_get_real_seconds() >= dquot->dq_dqb.dqb_itime &&
	    !ignore_hardlimit(dquot)) {
		prepare_warning(warn, dquot, QWARN_ISOFTLONG);
		return -EDQUOT;
	}
	if (dquot->dq_dqb.dqb_isoftlimit && newinodes > dquot->dq_dqb.dqb_isoftlimit &&
	    dquot->dq_dqb.dqb_itime == 0) {
		prepare_warning(warn, dquot, QWARN_ISOFT);
		dquot->dq_dqb.dqb_itime = ktime_get_real_seconds() +
			sb_dqopt(dquot->dq_sb)->info[dquot->dq_id.type].dqi_igrace;
	}
	return 0;
}

/* Under dq_data_lock. */
static int check_bdq(struct dquot *dquot, qsize_t space, bool prealloc, struct dquot_warn *warn)
{
	qsize_t tspace;
	struct super_block *sb = dquot->dq_sb;

	if (!sb_has_quota_limits_enabled(sb, dquot->dq_id.type) ||
	    test_bit(DQB_FAKE, &dquot->dq_flags))
		return 0;

	tspace = dquot->dq_dqb.dqb_curspace + dquot->dq_dqb.dqb_rsvspace + space;

	if (dquot->dq_dqb.dqb_bhardlimit && tspace > dquot->dq_dqb.dqb_bhardlimit &&
	    !ignore_hardlimit(dquot)) {
		if (!prealloc)
			prepare_warning(warn, dquot, QWARN_BHARD);
		return -EDQUOT;
	}
	if (dquot->dq_dqb.dqb_bsoftlimit && tspace > dquot->dq_dqb.dqb_bsoftlimit &&
	    dquot->dq_dqb.dqb_btime && ktime_get_real_seconds() >= dquot->dq_dqb.dqb_btime &&
	    !ignore_hardlimit(dquot)) {
		if (!prealloc)
			prepare_warning(warn, dquot, QWARN_BSOFTLONG);
		return -EDQUOT;
	}
	if (dquot->dq_dqb.dqb_bsoftlimit && tspace > dquot->dq_dqb.dqb_bsoftlimit &&
	    dquot->dq_dqb.dqb_btime == 0) {
		if (!prealloc) {
			prepare_warning(warn, dquot, QWARN_BSOFT);
			dquot->dq_dqb.dqb_btime = ktime_get_real_seconds() +
				sb_dqopt(sb)->info[dquot->dq_id.type].dqi_bgrace;
		} else {
			/* A preallocation may not start the grace. */
			return -EDQUOT;
		}
	}
	return 0;
}

static int info_idq_free(struct dquot *dquot, qsize_t inodes)
{
	qsize_t newinodes;

	if (test_bit(DQB_FAKE, &dquot->dq_flags) ||
	    dquot->dq_dqb.dqb_curinodes <= dquot->dq_dqb.dqb_isoftlimit ||
	    !sb_has_quota_limits_enabled(dquot->dq_sb, dquot->dq_id.type))
		return QWARN_NONE;

	newinodes = dquot->dq_dqb.dqb_curinodes - inodes;
	if (newinodes <= dquot->dq_dqb.dqb_isoftlimit)
		return QWARN_ISOFTBELOW;
	if (dquot->dq_dqb.dqb_curinodes >= dquot->dq_dqb.dqb_ihardlimit &&
	    newinodes < dquot->dq_dqb.dqb_ihardlimit)
		return QWARN_IHARDBELOW;
	return QWARN_NONE;
}

static int info_bdq_free(struct dquot *dquot, qsize_t space)
{
	if (test_bit(DQB_FAKE, &dquot->dq_flags) ||
	    dquot->dq_dqb.dqb_curspace <= dquot->dq_dqb.dqb_bsoftlimit)
		return QWARN_NONE;

	if (dquot->dq_dqb.dqb_curspace - space <= dquot->dq_dqb.dqb_bsoftlimit)
		return QWARN_BSOFTBELOW;
	if (dquot->dq_dqb.dqb_curspace >= dquot->dq_dqb.dqb_bhardlimit &&
	    dquot->dq_dqb.dqb_curspace - space < dquot->dq_dqb.dqb_bhardlimit)
		return QWARN_BHARDBELOW;
	return QWARN_NONE;
}

static void mark_all_dquot_dirty(struct dquot *const *dquot)
{
	for (int cnt = 0; cnt < MAXQUOTAS; cnt++) {
		struct dquot *d = __atomic_load_n(&dquot[cnt], __ATOMIC_ACQUIRE);

		if (d)
			mark_dquot_dirty(d);
	}
}

static void clear_warns(struct dquot_warn *warn)
{
	for (int cnt = 0; cnt < MAXQUOTAS; cnt++)
		warn[cnt].w_type = QWARN_NONE;
}

int __dquot_alloc_space(struct inode *inode, qsize_t number, int flags)
{
	int cnt, ret = 0, index;
	struct dquot_warn warn[MAXQUOTAS];
	bool reserve = flags & DQSPACE_RESERVE;
	struct dquot **dquots;

	if (!dquot_active_for(inode)) {
		inode_incr_space(inode, number, reserve);
		return 0;
	}
	clear_warns(warn);
	dquots = i_dquot(inode);
	index = srcu_read_lock(&dquot_srcu);
	spin_lock(&dq_data_lock);
	for (cnt = 0; cnt < MAXQUOTAS; cnt++) {
		if (!dquots[cnt])
			continue;
		ret = check_bdq(dquots[cnt], number, !(flags & DQSPACE_WARN), &warn[cnt]);
		if (ret && !(flags & DQSPACE_NOFAIL)) {
			spin_unlock(&dq_data_lock);
			goto out_flush_warn;
		}
	}
	for (cnt = 0; cnt < MAXQUOTAS; cnt++) {
		if (!dquots[cnt])
			continue;
		if (reserve)
			dquot_resv_space(dquots[cnt], number);
		else
			dquot_incr_space(dquots[cnt], number);
	}
	spin_unlock(&dq_data_lock);
	inode_incr_space(inode, number, reserve);

	if (!reserve)
		mark_all_dquot_dirty(dquots);
out_flush_warn:
	srcu_read_unlock(&dquot_srcu, index);
	flush_warnings(warn);
	return ret;
}
EXPORT_SYMBOL(__dquot_alloc_space);

int dquot_alloc_inode(struct inode *inode)
{
	int cnt, ret = 0, index;
	struct dquot_warn warn[MAXQUOTAS];
	struct dquot **dquots;

	if (!dquot_active_for(inode))
		return 0;
	clear_warns(warn);
	dquots = i_dquot(inode);
	index = srcu_read_lock(&dquot_srcu);
	spin_lock(&dq_data_lock);
	for (cnt = 0; cnt < MAXQUOTAS; cnt++) {
		if (!dquots[cnt])
			continue;
		ret = check_idq(dquots[cnt], 1, &warn[cnt]);
		if (ret)
			goto warn_put_all;
	}
	for (cnt = 0; cnt < MAXQUOTAS; cnt++) {
		if (!dquots[cnt])
			continue;
		dquot_incr_inodes(dquots[cnt], 1);
	}
warn_put_all:
	spin_unlock(&dq_data_lock);
	if (ret == 0)
		mark_all_dquot_dirty(dquots);
	srcu_read_unlock(&dquot_srcu, index);
	flush_warnings(warn);
	return ret;
}
EXPORT_SYMBOL(dquot_alloc_inode);

int dquot_claim_space_nodirty(struct inode *inode, qsize_t number)
{
	struct dquot **dquots;
	int cnt, index;

	if (!dquot_active_for(inode)) {
		inode_claim_rsv_space(inode, number);
		return 0;
	}
	dquots = i_dquot(inode);
	index = srcu_read_lock(&dquot_srcu);
	spin_lock(&dq_data_lock);
	for (cnt = 0; cnt < MAXQUOTAS; cnt++)
		if (dquots[cnt])
			dquot_claim_reserved_space(dquots[cnt], number);
	spin_unlock(&dq_data_lock);
	inode_claim_rsv_space(inode, number);
	mark_all_dquot_dirty(dquots);
	srcu_read_unlock(&dquot_srcu, index);
	return 0;
}
EXPORT_SYMBOL(dquot_claim_space_nodirty);

void dquot_reclaim_space_nodirty(struct inode *inode, qsize_t number)
{
	struct dquot **dquots;
	int cnt, index;

	if (!dquot_active_for(inode)) {
		inode_reclaim_rsv_space(inode, number);
		return;
	}
	dquots = i_dquot(inode);
	index = srcu_read_lock(&dquot_srcu);
	spin_lock(&dq_data_lock);
	for (cnt = 0; cnt < MAXQUOTAS; cnt++)
		if (dquots[cnt])
			dquot_reclaim_reserved_space(dquots[cnt], number);
	spin_unlock(&dq_data_lock);
	inode_reclaim_rsv_space(inode, number);
	mark_all_dquot_dirty(dquots);
	srcu_read_unlock(&dquot_srcu, index);
}
EXPORT_SYMBOL(dquot_reclaim_space_nodirty);

void __dquot_free_space(struct inode *inode, qsize_t number, int flags)
{
	unsigned int cnt;
	struct dquot_warn warn[MAXQUOTAS];
	struct dquot **dquots;
	bool reserve = flags & DQSPACE_RESERVE;
	int index;

	if (!dquot_active_for(inode)) {
		inode_decr_space(inode, number, reserve);
		return;
	}
	dquots = i_dquot(inode);
	index = srcu_read_lock(&dquot_srcu);
	spin_lock(&dq_data_lock);
	for (cnt = 0; cnt < MAXQUOTAS; cnt++) {
		int wtype;

		warn[cnt].w_type = QWARN_NONE;
		if (!dquots[cnt])
			continue;
		wtype = info_bdq_free(dquots[cnt], number);
		if (wtype != QWARN_NONE)
			prepare_warning(&warn[cnt], dquots[cnt], wtype);
		if (reserve)
			dquot_free_reserved_space(dquots[cnt], number);
		else
			dquot_decr_space(dquots[cnt], number);
	}
	spin_unlock(&dq_data_lock);
	inode_decr_space(inode, number, reserve);

	if (!reserve)
		mark_all_dquot_dirty(dquots);
	srcu_read_unlock(&dquot_srcu, index);
	flush_warnings(warn);
}
EXPORT_SYMBOL(__dquot_free_space);

void dquot_free_inode(struct inode *inode)
{
	unsigned int cnt;
	struct dquot_warn warn[MAXQUOTAS];
	struct dquot **dquots;
	int index;

	if (!dquot_active_for(inode))
		return;
	dquots = i_dquot(inode);
	index = srcu_read_lock(&dquot_srcu);
	spin_lock(&dq_data_lock);
	for (cnt = 0; cnt < MAXQUOTAS; cnt++) {
		int wtype;

		warn[cnt].w_type = QWARN_NONE;
		if (!dquots[cnt])
			continue;
		wtype = info_idq_free(dquots[cnt], 1);
		if (wtype != QWARN_NONE)
			prepare_warning(&warn[cnt], dquots[cnt], wtype);
		dquot_decr_inodes(dquots[cnt], 1);
	}
	spin_unlock(&dq_data_lock);
	mark_all_dquot_dirty(dquots);
	srcu_read_unlock(&dquot_srcu, index);
	flush_warnings(warn);
}
EXPORT_SYMBOL(dquot_free_inode);

int __dquot_transfer(struct inode *inode, struct dquot **transfer_to)
{
	qsize_t space, cur_space;
	qsize_t rsv_space = 0;
	struct dquot *transfer_from[MAXQUOTAS] = {};
	int cnt, ret = 0;
	char is_valid[MAXQUOTAS] = {};
	struct dquot_warn warn_to[MAXQUOTAS];
	struct dquot_warn warn_from_inodes[MAXQUOTAS];
	struct dquot_warn warn_from_space[MAXQUOTAS];
	struct dquot **dquots;

	if (IS_NOQUOTA(inode))
		return 0;
	clear_warns(warn_to);
	clear_warns(warn_from_inodes);
	clear_warns(warn_from_space);
	dquots = i_dquot(inode);

	spin_lock(&dq_data_lock);
	if (IS_NOQUOTA(inode)) {
		spin_unlock(&dq_data_lock);
		return 0;
	}
	cur_space = inode_get_bytes(inode);
	rsv_space = inode_get_rsv_space(inode);
	space = cur_space + rsv_space;
	for (cnt = 0; cnt < MAXQUOTAS; cnt++) {
		/* Only types that are on take part. */
		if (!transfer_to[cnt] || !sb_has_quota_active(inode->i_sb, cnt))
			continue;
		is_valid[cnt] = 1;
		transfer_from[cnt] = dquots[cnt];
		ret = check_idq(transfer_to[cnt], 1, &warn_to[cnt]);
		if (ret)
			goto over_quota;
		ret = check_bdq(transfer_to[cnt], space, false, &warn_to[cnt]);
		if (ret)
			goto over_quota;
	}

	for (cnt = 0; cnt < MAXQUOTAS; cnt++) {
		if (!is_valid[cnt])
			continue;
		if (transfer_from[cnt]) {
			int wtype;

			wtype = info_idq_free(transfer_from[cnt], 1);
			if (wtype != QWARN_NONE)
				prepare_warning(&warn_from_inodes[cnt], transfer_from[cnt], wtype);
			wtype = info_bdq_free(transfer_from[cnt], space);
			if (wtype != QWARN_NONE)
				prepare_warning(&warn_from_space[cnt], transfer_from[cnt], wtype);
			dquot_decr_inodes(transfer_from[cnt], 1);
			dquot_decr_space(transfer_from[cnt], cur_space);
			dquot_free_reserved_space(transfer_from[cnt], rsv_space);
		}
		dquot_incr_inodes(transfer_to[cnt], 1);
		dquot_incr_space(transfer_to[cnt], cur_space);
		dquot_resv_space(transfer_to[cnt], rsv_space);
		dquots[cnt] = transfer_to[cnt];
	}
	spin_unlock(&dq_data_lock);

	mark_all_dquot_dirty(transfer_from);
	mark_all_dquot_dirty(transfer_to);
	flush_warnings(warn_to);
	flush_warnings(warn_from_inodes);
	flush_warnings(warn_from_space);
	/* The caller's put releases the old records. */
	for (cnt = 0; cnt < MAXQUOTAS; cnt++)
		if (is_valid[cnt])
			transfer_to[cnt] = transfer_from[cnt];
	return 0;
over_quota:
	spin_unlock(&dq_data_lock);
	flush_warnings(warn_to);
	return ret;
}
EXPORT_SYMBOL(__dquot_transfer);

int dquot_transfer(struct inode *inode, struct iattr *iattr)
{
	struct dquot *transfer_to[MAXQUOTAS] = {};
	struct dquot *dquot;
	struct super_block *sb = inode->i_sb;
	int ret;

	if (!dquot_active_for(inode))
		return 0;

	if ((iattr->ia_valid & IA_UID) && !uid_eq(iattr->ia_uid, inode->i_uid)) {
		dquot = dqget(sb, make_kqid_uid(iattr->ia_uid));
		if (IS_ERR(dquot)) {
			if (PTR_ERR(dquot) != -ESRCH) {
				ret = (int)PTR_ERR(dquot);
				goto out_put;
			}
			dquot = nullptr;
		}
		transfer_to[USRQUOTA] = dquot;
	}
	if ((iattr->ia_valid & IA_GID) && !gid_eq(iattr->ia_gid, inode->i_gid)) {
		dquot = dqget(sb, make_kqid_gid(iattr->ia_gid));
		if (IS_ERR(dquot)) {
			if (PTR_ERR(dquot) != -ESRCH) {
				ret = (int)PTR_ERR(dquot);
				goto out_put;
			}
			dquot = nullptr;
		}
		transfer_to[GRPQUOTA] = dquot;
	}
	ret = __dquot_transfer(inode, transfer_to);
out_put:
	for (int cnt = 0; cnt < MAXQUOTAS; cnt++)
		dqput(transfer_to[cnt]);
	return ret;
}
EXPORT_SYMBOL(dquot_transfer);

/* ------------------------------------------------- turning quota off */

/* Takes the type's records out of every inode; they are put after a
 * grace period so that chargers inside dquot_srcu finish first. */
static void remove_dquot_ref(struct super_block *sb, int type)
{
	struct inode *inode;
	LIST_HEAD(tofree_head);

	spin_lock(&sb->s_inode_list_lock);
	list_for_each_entry(inode, &sb->s_inodes, i_sb_list) {
		struct dquot **dquots;
		struct dquot *dquot;

		if (IS_NOQUOTA(inode))
			continue;
		spin_lock(&dq_data_lock);
		dquots = i_dquot(inode);
		dquot = dquots[type];
		if (dquot) {
			dquots[type] = nullptr;
			if (list_empty(&dquot->dq_free)) {
				/* The free-list link is unused while the record has
				 * users: collect it there. */
				spin_lock(&dq_list_lock);
				list_add(&dquot->dq_free, &tofree_head);
				spin_unlock(&dq_list_lock);
			} else {
				dqput(dquot);
			}
		}
		spin_unlock(&dq_data_lock);
	}
	spin_unlock(&sb->s_inode_list_lock);

	synchronize_srcu(&dquot_srcu);
	while (!list_empty(&tofree_head)) {
		struct dquot *dquot = list_first_entry(&tofree_head, struct dquot, dq_free);

		spin_lock(&dq_list_lock);
		list_del_init(&dquot->dq_free);
		spin_unlock(&dq_list_lock);
		dqput(dquot);
	}
}

/* Destroys every record of the type, waiting for the users of each. */
static void invalidate_dquots(struct super_block *sb, int type)
{
	struct dquot *dquot, *tmp;

restart:
	spin_lock(&dq_list_lock);
	list_for_each_entry_safe(dquot, tmp, &inuse_list, dq_inuse) {
		if (dquot->dq_sb != sb)
			continue;
		if ((int)dquot->dq_id.type != type)
			continue;
		if (dquot->dq_count.read()) {
			dquot->dq_count.inc();
			spin_unlock(&dq_list_lock);
			wait_event(dquot->dq_wait_unused, dquot->dq_count.read() == 1);
			dqput(dquot);
			goto restart;
		}
		remove_dquot_hash(dquot);
		remove_free_dquot(dquot);
		remove_inuse(dquot);
		do_destroy_dquot(dquot);
	}
	spin_unlock(&dq_list_lock);
}

int dquot_disable(struct super_block *sb, int type, unsigned int flags)
{
	int cnt, ret = 0;
	struct quota_info *dqopt = sb_dqopt(sb);
	struct inode *toputinode[MAXQUOTAS];

	/* Usage cannot go while limits stay; a suspension is alone. */
	if ((flags & DQUOT_USAGE_ENABLED && !(flags & DQUOT_LIMITS_ENABLED)) ||
	    ((flags & DQUOT_SUSPENDED) && (flags & (DQUOT_LIMITS_ENABLED | DQUOT_USAGE_ENABLED))))
		return -EINVAL;

	mutex_lock(&dqopt->dqonoff_mutex);
	if (!sb_any_quota_loaded(sb)) {
		mutex_unlock(&dqopt->dqonoff_mutex);
		return 0;
	}
	for (cnt = 0; cnt < MAXQUOTAS; cnt++) {
		toputinode[cnt] = nullptr;
		if (type != -1 && cnt != type)
			continue;
		if (!sb_has_quota_loaded(sb, cnt))
			continue;

		if (flags & DQUOT_SUSPENDED) {
			spin_lock(&dq_state_lock);
			dqopt->flags |= dquot_state_flag(DQUOT_SUSPENDED, cnt);
			spin_unlock(&dq_state_lock);
		} else {
			spin_lock(&dq_state_lock);
			dqopt->flags &= ~dquot_state_flag(flags, cnt);
			/* Turned off while suspended: only the file is left. */
			if (!sb_has_quota_loaded(sb, cnt) && sb_has_quota_suspended(sb, cnt)) {
				dqopt->flags &= ~dquot_state_flag(DQUOT_SUSPENDED, cnt);
				spin_unlock(&dq_state_lock);
				iput(dqopt->files[cnt]);
				dqopt->files[cnt] = nullptr;
				continue;
			}
			spin_unlock(&dq_state_lock);
		}

		/* Only limits went off. */
		if (sb_has_quota_loaded(sb, cnt) && !(flags & DQUOT_SUSPENDED))
			continue;

		remove_dquot_ref(sb, cnt);
		invalidate_dquots(sb, cnt);
		if (info_dirty(&dqopt->info[cnt]))
			sb->dq_op->write_info(sb, cnt);
		if (dqopt->ops[cnt]->free_file_info)
			dqopt->ops[cnt]->free_file_info(sb, cnt);
		put_quota_format(dqopt->info[cnt].dqi_format);

		toputinode[cnt] = dqopt->files[cnt];
		if (!sb_has_quota_loaded(sb, cnt))
			dqopt->files[cnt] = nullptr;
		dqopt->info[cnt].dqi_flags = 0;
		dqopt->info[cnt].dqi_igrace = 0;
		dqopt->info[cnt].dqi_bgrace = 0;
		dqopt->ops[cnt] = nullptr;
	}
	mutex_unlock(&dqopt->dqonoff_mutex);

	if (dqopt->flags & QSTATE_SYS_FILE)
		goto put_inodes;

	/* What was written bypassed the page cache: make it visible. */
	if (sb->s_op->sync_fs)
		sb->s_op->sync_fs(sb, 1);
	if (sb->s_bdev)
		sync_blockdev(sb->s_bdev);
	mutex_lock(&dqopt->dqonoff_mutex);
	for (cnt = 0; cnt < MAXQUOTAS; cnt++) {
		if (toputinode[cnt]) {
			/* Re-enabled meanwhile: the flags stay. */
			if (!sb_has_quota_loaded(sb, cnt)) {
				inode_lock(toputinode[cnt]);
				toputinode[cnt]->i_flags &= ~(S_IMMUTABLE | S_NOATIME | S_NOQUOTA);
				truncate_inode_pages(&toputinode[cnt]->i_data, 0);
				inode_unlock(toputinode[cnt]);
				__mark_inode_dirty(toputinode[cnt], INODE_DIRTY_SYNC);
			}
		}
	}
	mutex_unlock(&dqopt->dqonoff_mutex);
	if (sb->s_bdev)
		invalidate_bdev(sb->s_bdev);
put_inodes:
	for (cnt = 0; cnt < MAXQUOTAS; cnt++) {
		if (toputinode[cnt]) {
			/* A suspension keeps the file for resuming; one whose
			 * last link is gone cannot be kept. */
			if (!(flags & DQUOT_SUSPENDED))
				iput(toputinode[cnt]);
			else if (!toputinode[cnt]->i_nlink)
				ret = -EBUSY;
		}
	}
	return ret;
}
EXPORT_SYMBOL(dquot_disable);

int dquot_quota_off(struct super_block *sb, int type)
{
	return dquot_disable(sb, type, DQUOT_USAGE_ENABLED | DQUOT_LIMITS_ENABLED);
}
EXPORT_SYMBOL(dquot_quota_off);

/* -------------------------------------------------- turning quota on */

static void add_dquot_ref(struct super_block *sb, int type)
{
	struct inode *inode, *old_inode = nullptr;

	spin_lock(&sb->s_inode_list_lock);
	list_for_each_entry(inode, &sb->s_inodes, i_sb_list) {
		struct dquot **dquots;

		spin_lock(&inode->i_lock);
		if ((inode->i_state & (INODE_FREEING | INODE_WILL_FREE | INODE_NEW)) ||
		    !inode->i_writecount.read() || IS_NOQUOTA(inode)) {
			spin_unlock(&inode->i_lock);
			continue;
		}
		dquots = i_dquot(inode);
		if (dquots[type]) {
			spin_unlock(&inode->i_lock);
			continue;
		}
		__iget(inode);
		spin_unlock(&inode->i_lock);
		spin_unlock(&sb->s_inode_list_lock);

		iput(old_inode);
		__dquot_initialize(inode, type);
		/* The reference keeps the inode on the list: go on from it. */
		old_inode = inode;
		spin_lock(&sb->s_inode_list_lock);
	}
	spin_unlock(&sb->s_inode_list_lock);
	iput(old_inode);
}

int vfs_load_quota_inode(struct inode *inode, int type, int format_id, unsigned int flags)
{
	struct quota_format_type *fmt = find_quota_format(format_id);
	struct super_block *sb = inode->i_sb;
	struct quota_info *dqopt = sb_dqopt(sb);
	int error;
	unsigned int oldflags = 0;

	if (!fmt)
		return -ESRCH;
	if (!S_ISREG(inode->i_mode)) {
		error = -EACCES;
		goto out_fmt;
	}
	if (sb_rdonly(inode->i_sb)) {
		error = -EROFS;
		goto out_fmt;
	}
	if (!sb->s_op->quota_write || !sb->s_op->quota_read ||
	    (type == PRJQUOTA && (!sb->dq_op || !sb->dq_op->get_projid))) {
		error = -EINVAL;
		goto out_fmt;
	}
	/* The IDs in the file are in the initial namespace. */
	if (sb->s_user_ns != &init_user_ns) {
		error = -EINVAL;
		goto out_fmt;
	}
	if (!(flags & DQUOT_USAGE_ENABLED)) {
		error = -EINVAL;
		goto out_fmt;
	}

	if (!(dqopt->flags & QSTATE_SYS_FILE)) {
		/* Quota I/O bypasses the page cache. */
		sync_filesystem(sb);
		if (sb->s_bdev)
			invalidate_bdev(sb->s_bdev);
	}
	mutex_lock(&dqopt->dqonoff_mutex);
	if (sb_has_quota_loaded(sb, type)) {
		error = -EBUSY;
		goto out_lock;
	}

	if (!(dqopt->flags & QSTATE_SYS_FILE)) {
		/* Nobody may change the file behind our back, and its own
		 * blocks are not charged. */
		inode_lock(inode);
		oldflags = inode->i_flags & (S_NOATIME | S_IMMUTABLE | S_NOQUOTA);
		inode->i_flags |= S_NOQUOTA | S_NOATIME | S_IMMUTABLE;
		inode_unlock(inode);
		__dquot_drop(inode);
	}

	error = -EIO;
	dqopt->files[type] = igrab(inode);
	if (!dqopt->files[type])
		goto out_file_flags;
	error = -EINVAL;
	if (!fmt->qf_ops->check_quota_file(sb, type))
		goto out_file_init;

	dqopt->ops[type] = fmt->qf_ops;
	dqopt->info[type].dqi_format = fmt;
	dqopt->info[type].dqi_fmt_id = format_id;
	INIT_LIST_HEAD(&dqopt->info[type].dqi_dirty_list);
	mutex_lock(&dqopt->dqio_mutex);
	error = dqopt->ops[type]->read_file_info(sb, type);
	if (error < 0) {
		mutex_unlock(&dqopt->dqio_mutex);
		goto out_file_init;
	}
	if (dqopt->flags & QSTATE_SYS_FILE)
		dqopt->info[type].dqi_flags |= 1UL << DQF_SYS_FILE_B;
	mutex_unlock(&dqopt->dqio_mutex);
	spin_lock(&dq_state_lock);
	dqopt->flags |= dquot_state_flag(flags, type);
	spin_unlock(&dq_state_lock);

	add_dquot_ref(sb, type);
	mutex_unlock(&dqopt->dqonoff_mutex);
	return 0;

out_file_init:
	dqopt->files[type] = nullptr;
	dqopt->ops[type] = nullptr;
	iput(inode);
out_file_flags:
	if (!(dqopt->flags & QSTATE_SYS_FILE)) {
		inode_lock(inode);
		inode->i_flags &= ~(S_NOATIME | S_IMMUTABLE | S_NOQUOTA);
		inode->i_flags |= oldflags;
		inode_unlock(inode);
	}
out_lock:
	mutex_unlock(&dqopt->dqonoff_mutex);
out_fmt:
	put_quota_format(fmt);
	return error;
}
EXPORT_SYMBOL(vfs_load_quota_inode);

int dquot_resume(struct super_block *sb, int type)
{
	struct quota_info *dqopt = sb_dqopt(sb);
	struct inode *inode;
	int ret = 0, cnt;
	unsigned int flags;

	for (cnt = 0; cnt < MAXQUOTAS; cnt++) {
		if (type != -1 && cnt != type)
			continue;

		mutex_lock(&dqopt->dqonoff_mutex);
		if (!sb_has_quota_suspended(sb, cnt)) {
			mutex_unlock(&dqopt->dqonoff_mutex);
			continue;
		}
		inode = dqopt->files[cnt];
		dqopt->files[cnt] = nullptr;
		spin_lock(&dq_state_lock);
		flags = dqopt->flags & dquot_state_flag(DQUOT_USAGE_ENABLED | DQUOT_LIMITS_ENABLED, cnt);
		dqopt->flags &= ~dquot_state_flag(DQUOT_STATE_FLAGS, cnt);
		spin_unlock(&dq_state_lock);
		mutex_unlock(&dqopt->dqonoff_mutex);

		flags = flags >> cnt;	/* back to the type-0 bit positions */
		ret = vfs_load_quota_inode(inode, cnt, dqopt->info[cnt].dqi_fmt_id, flags);
		iput(inode);
	}
	return ret;
}
EXPORT_SYMBOL(dquot_resume);

int dquot_quota_on(struct super_block *sb, int type, int format_id, const struct path *path)
{
	int error = security_quota_on(path->dentry);

	if (error)
		return error;
	/* The quota file lives on the file system it counts for. */
	if (path->dentry->d_sb != sb)
		error = -EXDEV;
	else
		error = vfs_load_quota_inode(path->dentry->d_inode, type, format_id,
					     DQUOT_USAGE_ENABLED | DQUOT_LIMITS_ENABLED);
	return error;
}
EXPORT_SYMBOL(dquot_quota_on);

int dquot_quota_on_mount(struct super_block *sb, char *qf_name, int format_id, int type)
{
	struct dentry *dentry;
	int error;

	dentry = lookup_one_len_unlocked(qf_name, sb->s_root, (int)strlen(qf_name));
	if (IS_ERR(dentry))
		return (int)PTR_ERR(dentry);

	if (d_really_is_negative(dentry)) {
		error = -ENOENT;
		goto out;
	}
	error = security_quota_on(dentry);
	if (!error)
		error = vfs_load_quota_inode(dentry->d_inode, type, format_id,
					     DQUOT_USAGE_ENABLED | DQUOT_LIMITS_ENABLED);
out:
	dput(dentry);
	return error;
}
EXPORT_SYMBOL(dquot_quota_on_mount);

int dquot_enable(struct inode *inode, int type, int format_id, unsigned int flags)
{
	int ret = 0;
	struct super_block *sb = inode->i_sb;
	struct quota_info *dqopt = sb_dqopt(sb);

	BUG_ON(flags & DQUOT_SUSPENDED);
	if (!flags)
		return 0;
	if (sb_has_quota_loaded(sb, type)) {
		mutex_lock(&dqopt->dqonoff_mutex);
		/* Turned off meanwhile. */
		if (!sb_has_quota_loaded(sb, type)) {
			mutex_unlock(&dqopt->dqonoff_mutex);
			goto load_quota;
		}
		if (flags & DQUOT_USAGE_ENABLED) {
			ret = -EBUSY;
			goto out_lock;
		}
		if (flags & DQUOT_LIMITS_ENABLED && sb_has_quota_limits_enabled(sb, type)) {
			ret = -EBUSY;
			goto out_lock;
		}
		spin_lock(&dq_state_lock);
		dqopt->flags |= dquot_state_flag(flags, type);
		spin_unlock(&dq_state_lock);
out_lock:
		mutex_unlock(&dqopt->dqonoff_mutex);
		return ret;
	}
load_quota:
	return vfs_load_quota_inode(inode, type, format_id, flags);
}
EXPORT_SYMBOL(dquot_enable);

unsigned int qtype_enforce_flag(int type)
{
	switch (type) {
	case USRQUOTA:
		return FS_QUOTA_UDQ_ENFD;
	case GRPQUOTA:
		return FS_QUOTA_GDQ_ENFD;
	case PRJQUOTA:
		return FS_QUOTA_PDQ_ENFD;
	}
	return 0;
}

int dquot_quota_enable(struct super_block *sb, unsigned int flags)
{
	int ret;
	int type;
	struct quota_info *dqopt = sb_dqopt(sb);

	if (!(dqopt->flags & QSTATE_SYS_FILE))
		return -ENOSYS;
	/* Accounting cannot start on a mounted file system. */
	flags &= ~(FS_QUOTA_UDQ_ACCT | FS_QUOTA_GDQ_ACCT | FS_QUOTA_PDQ_ACCT);
	if (!flags)
		return -EINVAL;
	for (type = 0; type < MAXQUOTAS; type++) {
		if (!(flags & qtype_enforce_flag(type)))
			continue;
		if (!sb_has_quota_usage_enabled(sb, type)) {
			ret = -EINVAL;
			goto out_err;
		}
		ret = dquot_enable(dqopt->files[type], type, dqopt->info[type].dqi_fmt_id,
				   DQUOT_LIMITS_ENABLED);
		if (ret < 0)
			goto out_err;
	}
	return 0;
out_err:
	for (type--; type >= 0; type--)
		if (flags & qtype_enforce_flag(type))
			dquot_disable(sb, type, DQUOT_LIMITS_ENABLED);
	return ret == -EBUSY ? -EEXIST : ret;
}
EXPORT_SYMBOL(dquot_quota_enable);

int dquot_quota_disable(struct super_block *sb, unsigned int flags)
{
	int ret;
	int type;
	struct quota_info *dqopt = sb_dqopt(sb);

	if (!(dqopt->flags & QSTATE_SYS_FILE))
		return -ENOSYS;
	if (flags & (FS_QUOTA_UDQ_ACCT | FS_QUOTA_GDQ_ACCT | FS_QUOTA_PDQ_ACCT))
		return -EOPNOTSUPP;
	for (type = 0; type < MAXQUOTAS; type++)
		if (!sb_has_quota_limits_enabled(sb, type))
			flags &= ~qtype_enforce_flag(type);
	if (!flags)
		return -EEXIST;
	for (type = 0; type < MAXQUOTAS; type++) {
		if (flags & qtype_enforce_flag(type)) {
			ret = dquot_disable(sb, type, DQUOT_LIMITS_ENABLED);
			if (ret < 0)
				goto out_err;
		}
	}
	return 0;
out_err:
	for (type--; type >= 0; type--)
		if (flags & qtype_enforce_flag(type))
			dquot_enable(dqopt->files[type], type, dqopt->info[type].dqi_fmt_id,
				     DQUOT_LIMITS_ENABLED);
	return ret;
}
EXPORT_SYMBOL(dquot_quota_disable);

/* --------------------------------------------------- write-back, sync */

int dquot_writeback_dquots(struct super_block *sb, int type)
{
	struct list_head *dirty;
	struct dquot *dquot;
	struct quota_info *dqopt = sb_dqopt(sb);
	int cnt;
	int err, ret = 0;

	mutex_lock(&dqopt->dqonoff_mutex);
	for (cnt = 0; cnt < MAXQUOTAS; cnt++) {
		if (type != -1 && cnt != type)
			continue;
		if (!sb_has_quota_active(sb, cnt))
			continue;
		spin_lock(&dq_list_lock);
		dirty = &dqopt->info[cnt].dqi_dirty_list;
		while (!list_empty(dirty)) {
			dquot = list_first_entry(dirty, struct dquot, dq_dirty);
			if (!dquot_active(dquot)) {
				clear_dquot_dirty(dquot);
				continue;
			}
			/* A dirty active record has users. */
			WARN_ON_ONCE(!dquot->dq_count.read());
			dquot->dq_count.inc();
			spin_unlock(&dq_list_lock);
			dqstats_inc(DQST_LOOKUPS);
			err = sb->dq_op->write_dquot(dquot);
			if (!ret && err)
				ret = err;
			dqput(dquot);
			spin_lock(&dq_list_lock);
		}
		spin_unlock(&dq_list_lock);
	}

	for (cnt = 0; cnt < MAXQUOTAS; cnt++)
		if ((cnt == type || type == -1) && sb_has_quota_active(sb, cnt) &&
		    info_dirty(&dqopt->info[cnt]))
			sb->dq_op->write_info(sb, cnt);
	dqstats_inc(DQST_SYNCS);
	mutex_unlock(&dqopt->dqonoff_mutex);
	return ret;
}
EXPORT_SYMBOL(dquot_writeback_dquots);

int dquot_quota_sync(struct super_block *sb, int type)
{
	struct quota_info *dqopt = sb_dqopt(sb);
	int cnt;
	int ret;

	ret = dquot_writeback_dquots(sb, type);
	if (ret)
		return ret;
	if (dqopt->flags & QSTATE_SYS_FILE)
		return 0;

	if (sb->s_op->sync_fs)
		sb->s_op->sync_fs(sb, 1);
	if (sb->s_bdev)
		sync_blockdev(sb->s_bdev);

	/* Readers of the file see what was written past the page cache. */
	mutex_lock(&dqopt->dqonoff_mutex);
	for (cnt = 0; cnt < MAXQUOTAS; cnt++) {
		if (type != -1 && cnt != type)
			continue;
		if (!sb_has_quota_active(sb, cnt))
			continue;
		inode_lock(dqopt->files[cnt]);
		truncate_inode_pages(&dqopt->files[cnt]->i_data, 0);
		inode_unlock(dqopt->files[cnt]);
	}
	mutex_unlock(&dqopt->dqonoff_mutex);
	return 0;
}
EXPORT_SYMBOL(dquot_quota_sync);

int dquot_scan_active(struct super_block *sb, int (*fn)(struct dquot *dquot, unsigned long priv),
		      unsigned long priv)
{
	struct dquot *dquot, *old_dquot = nullptr;
	int ret = 0;

	mutex_lock(&sb_dqopt(sb)->dqonoff_mutex);
	spin_lock(&dq_list_lock);
	list_for_each_entry(dquot, &inuse_list, dq_inuse) {
		if (!dquot_active(dquot))
			continue;
		if (dquot->dq_sb != sb)
			continue;
		/* The reference keeps the record on the list. */
		dquot->dq_count.inc();
		spin_unlock(&dq_list_lock);
		dqstats_inc(DQST_LOOKUPS);
		dqput(old_dquot);
		old_dquot = dquot;
		mutex_lock(&dquot->dq_lock);
		mutex_unlock(&dquot->dq_lock);
		if (dquot_active(dquot)) {
			ret = fn(dquot, priv);
			if (ret < 0)
				goto out;
		}
		spin_lock(&dq_list_lock);
	}
	spin_unlock(&dq_list_lock);
out:
	dqput(old_dquot);
	mutex_unlock(&sb_dqopt(sb)->dqonoff_mutex);
	return ret;
}
EXPORT_SYMBOL(dquot_scan_active);

/* ------------------------------------------------- quota control ops */

static void do_get_dqblk(struct dquot *dquot, struct qc_dqblk *di)
{
	struct mem_dqblk *dm = &dquot->dq_dqb;

	memset(di, 0, sizeof(*di));
	spin_lock(&dq_data_lock);
	di->d_spc_hardlimit = (u64)dm->dqb_bhardlimit;
	di->d_spc_softlimit = (u64)dm->dqb_bsoftlimit;
	di->d_ino_hardlimit = (u64)dm->dqb_ihardlimit;
	di->d_ino_softlimit = (u64)dm->dqb_isoftlimit;
	di->d_space = (u64)(dm->dqb_curspace + dm->dqb_rsvspace);
	di->d_ino_count = (u64)dm->dqb_curinodes;
	di->d_spc_timer = dm->dqb_btime;
	di->d_ino_timer = dm->dqb_itime;
	spin_unlock(&dq_data_lock);
}

int dquot_get_dqblk(struct super_block *sb, struct kqid qid, struct qc_dqblk *di)
{
	struct dquot *dquot = dqget(sb, qid);

	if (IS_ERR(dquot))
		return (int)PTR_ERR(dquot);
	do_get_dqblk(dquot, di);
	dqput(dquot);
	return 0;
}
EXPORT_SYMBOL(dquot_get_dqblk);

int dquot_get_next_dqblk(struct super_block *sb, struct kqid *qid, struct qc_dqblk *di)
{
	struct dquot *dquot;
	int err;

	if (!sb->dq_op->get_next_id)
		return -ENOSYS;
	err = sb->dq_op->get_next_id(sb, qid);
	if (err < 0)
		return err;
	dquot = dqget(sb, *qid);
	if (IS_ERR(dquot))
		return (int)PTR_ERR(dquot);
	do_get_dqblk(dquot, di);
	dqput(dquot);
	return 0;
}
EXPORT_SYMBOL(dquot_get_next_dqblk);

#define VFS_QC_MASK                                                                 \
	(QCF_SPACE | QCF_SPC_SOFT | QCF_SPC_HARD | QCF_INO_COUNT | QCF_INO_SOFT |      \
	 QCF_INO_HARD | QCF_SPC_TIMER | QCF_INO_TIMER)
static_assert(VFS_QC_MASK == 0x30cf);

static int do_set_dqblk(struct dquot *dquot, struct qc_dqblk *di)
{
	struct mem_dqblk *dm = &dquot->dq_dqb;
	int check_blim = 0, check_ilim = 0;
	struct mem_dqinfo *dqi = &sb_dqopt(dquot->dq_sb)->info[dquot->dq_id.type];

	if (di->d_fieldmask & ~VFS_QC_MASK)
		return -EINVAL;

	if (((di->d_fieldmask & QCF_SPC_SOFT) &&
	     di->d_spc_softlimit > (u64)dqi->dqi_max_spc_limit) ||
	    ((di->d_fieldmask & QCF_SPC_HARD) &&
	     di->d_spc_hardlimit > (u64)dqi->dqi_max_spc_limit) ||
	    ((di->d_fieldmask & QCF_INO_SOFT) &&
	     di->d_ino_softlimit > (u64)dqi->dqi_max_ino_limit) ||
	    ((di->d_fieldmask & QCF_INO_HARD) &&
	     di->d_ino_hardlimit > (u64)dqi->dqi_max_ino_limit))
		return -ERANGE;

	spin_lock(&dq_data_lock);
	if (di->d_fieldmask & QCF_SPACE) {
		dm->dqb_curspace = (qsize_t)di->d_space - dm->dqb_rsvspace;
		check_blim = 1;
		set_bit(DQB_LASTSET + QIF_SPACE_B, &dquot->dq_flags);
	}
	if (di->d_fieldmask & QCF_SPC_SOFT)
		dm->dqb_bsoftlimit = (qsize_t)di->d_spc_softlimit;
	if (di->d_fieldmask & QCF_SPC_HARD)
		dm->dqb_bhardlimit = (qsize_t)di->d_spc_hardlimit;
	if (di->d_fieldmask & (QCF_SPC_SOFT | QCF_SPC_HARD)) {
		check_blim = 1;
		set_bit(DQB_LASTSET + QIF_BLIMITS_B, &dquot->dq_flags);
	}
	if (di->d_fieldmask & QCF_INO_COUNT) {
		dm->dqb_curinodes = (qsize_t)di->d_ino_count;
		check_ilim = 1;
		set_bit(DQB_LASTSET + QIF_INODES_B, &dquot->dq_flags);
	}
	if (di->d_fieldmask & QCF_INO_SOFT)
		dm->dqb_isoftlimit = (qsize_t)di->d_ino_softlimit;
	if (di->d_fieldmask & QCF_INO_HARD)
		dm->dqb_ihardlimit = (qsize_t)di->d_ino_hardlimit;
	if (di->d_fieldmask & (QCF_INO_SOFT | QCF_INO_HARD)) {
		check_ilim = 1;
		set_bit(DQB_LASTSET + QIF_ILIMITS_B, &dquot->dq_flags);
	}
	if (di->d_fieldmask & QCF_SPC_TIMER) {
		dm->dqb_btime = di->d_spc_timer;
		check_blim = 1;
		set_bit(DQB_LASTSET + QIF_BTIME_B, &dquot->dq_flags);
	}
	if (di->d_fieldmask & QCF_INO_TIMER) {
		dm->dqb_itime = di->d_ino_timer;
		check_ilim = 1;
		set_bit(DQB_LASTSET + QIF_ITIME_B, &dquot->dq_flags);
	}

	if (check_blim) {
		if (!dm->dqb_bsoftlimit || dm->dqb_curspace < dm->dqb_bsoftlimit) {
			dm->dqb_btime = 0;
			clear_bit(DQB_BLKS_WARNED, &dquot->dq_flags);
		} else if (!(di->d_fieldmask & QCF_SPC_TIMER)) {
			dm->dqb_btime = ktime_get_real_seconds() + dqi->dqi_bgrace;
		}
	}
	if (check_ilim) {
		if (!dm->dqb_isoftlimit || dm->dqb_curinodes < dm->dqb_isoftlimit) {
			dm->dqb_itime = 0;
			clear_bit(DQB_INODES_WARNED, &dquot->dq_flags);
		} else if (!(di->d_fieldmask & QCF_INO_TIMER)) {
			dm->dqb_itime = ktime_get_real_seconds() + dqi->dqi_igrace;
		}
	}
	if (dm->dqb_bhardlimit || dm->dqb_bsoftlimit || dm->dqb_ihardlimit || dm->dqb_isoftlimit)
		clear_bit(DQB_FAKE, &dquot->dq_flags);
	else
		set_bit(DQB_FAKE, &dquot->dq_flags);
	spin_unlock(&dq_data_lock);
	mark_dquot_dirty(dquot);
	return 0;
}

int dquot_set_dqblk(struct super_block *sb, struct kqid qid, struct qc_dqblk *di)
{
	struct dquot *dquot;
	int rc;

	dquot = dqget(sb, qid);
	if (IS_ERR(dquot))
		return (int)PTR_ERR(dquot);
	rc = do_set_dqblk(dquot, di);
	dqput(dquot);
	return rc;
}
EXPORT_SYMBOL(dquot_set_dqblk);

int dquot_set_dqinfo(struct super_block *sb, int type, struct qc_info *ii)
{
	struct mem_dqinfo *mi;
	int err = 0;

	if ((ii->i_fieldmask & QCF_RT_SPC_TIMER) ||
	    (ii->i_fieldmask & (QCF_SPC_WARNS | QCF_INO_WARNS | QCF_RT_SPC_WARNS)))
		return -EINVAL;
	mutex_lock(&sb_dqopt(sb)->dqonoff_mutex);
	if (!sb_has_quota_active(sb, type)) {
		err = -ESRCH;
		goto out;
	}
	mi = sb_dqopt(sb)->info + type;
	if (ii->i_fieldmask & QCF_FLAGS) {
		if ((ii->i_flags & QCIF_ROOT_SQUASH && mi->dqi_format->qf_fmt_id != 1)) {
			err = -EINVAL;
			goto out;
		}
	}
	spin_lock(&dq_data_lock);
	if (ii->i_fieldmask & QCF_SPC_TIMER)
		mi->dqi_bgrace = ii->i_spc_timelimit;
	if (ii->i_fieldmask & QCF_INO_TIMER)
		mi->dqi_igrace = ii->i_ino_timelimit;
	if (ii->i_fieldmask & QCF_FLAGS) {
		if (ii->i_flags & QCIF_ROOT_SQUASH)
			mi->dqi_flags |= 1UL << DQF_ROOT_SQUASH_B;
		else
			mi->dqi_flags &= ~(1UL << DQF_ROOT_SQUASH_B);
	}
	spin_unlock(&dq_data_lock);
	mark_info_dirty(sb, type);
	/* Written at once: nothing else would write it. */
	sb->dq_op->write_info(sb, type);
out:
	mutex_unlock(&sb_dqopt(sb)->dqonoff_mutex);
	return err;
}
EXPORT_SYMBOL(dquot_set_dqinfo);

int dquot_get_state(struct super_block *sb, struct qc_state *state)
{
	struct mem_dqinfo *mi;
	struct qc_type_state *tstate;
	struct quota_info *dqopt = sb_dqopt(sb);
	int type;

	mutex_lock(&sb_dqopt(sb)->dqonoff_mutex);
	memset(state, 0, sizeof(*state));
	for (type = 0; type < MAXQUOTAS; type++) {
		if (!sb_has_quota_active(sb, type))
			continue;
		tstate = state->s_state + type;
		mi = sb_dqopt(sb)->info + type;
		tstate->flags = QCIF_ACCT_ENABLED;
		spin_lock(&dq_data_lock);
		if (mi->dqi_flags & (1UL << DQF_SYS_FILE_B))
			tstate->flags |= QCIF_SYSFILE;
		if (mi->dqi_flags & (1UL << DQF_ROOT_SQUASH_B))
			tstate->flags |= QCIF_ROOT_SQUASH;
		if (sb_has_quota_limits_enabled(sb, type))
			tstate->flags |= QCIF_LIMITS_ENFORCED;
		tstate->spc_timelimit = mi->dqi_bgrace;
		tstate->ino_timelimit = mi->dqi_igrace;
		tstate->ino = dqopt->files[type]->i_ino;
		tstate->blocks = dqopt->files[type]->i_blocks;
		tstate->nextents = 1;
		spin_unlock(&dq_data_lock);
	}
	mutex_unlock(&sb_dqopt(sb)->dqonoff_mutex);
	return 0;
}
EXPORT_SYMBOL(dquot_get_state);

const struct quotactl_ops dquot_quotactl_ops = {
	.quota_on = dquot_quota_on,
	.quota_off = dquot_quota_off,
	.quota_enable = nullptr,
	.quota_disable = nullptr,
	.quota_sync = dquot_quota_sync,
	.set_info = dquot_set_dqinfo,
	.get_dqblk = dquot_get_dqblk,
	.get_nextdqblk = dquot_get_next_dqblk,
	.set_dqblk = dquot_set_dqblk,
	.get_state = dquot_get_state,
	.rm_xquota = nullptr,
};
EXPORT_SYMBOL(dquot_quotactl_ops);

const struct quotactl_ops dquot_quotactl_sysfile_ops = {
	.quota_on = nullptr,
	.quota_off = nullptr,
	.quota_enable = dquot_quota_enable,
	.quota_disable = dquot_quota_disable,
	.quota_sync = dquot_quota_sync,
	.set_info = dquot_set_dqinfo,
	.get_dqblk = dquot_get_dqblk,
	.get_nextdqblk = dquot_get_next_dqblk,
	.set_dqblk = dquot_set_dqblk,
	.get_state = dquot_get_state,
	.rm_xquota = nullptr,
};
EXPORT_SYMBOL(dquot_quotactl_sysfile_ops);

/* ---------------------------------------------- statistics, reclaim */

static int do_proc_dqstats(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
			   loff_t *ppos)
{
	unsigned int type = (unsigned int)((unsigned long *)table->data - dqstats.stat);
	s64 value = percpu_counter_sum(&dqstats.counters[type]);

	/* The per-CPU sum can dip below zero for a moment. */
	dqstats.stat[type] = value < 0 ? 0 : (unsigned long)value;
	return proc_doulongvec_minmax(table, write, buffer, lenp, ppos);
}

static struct ctl_table fs_dqstats_table[] = {
	{ "lookups", &dqstats.stat[DQST_LOOKUPS], sizeof(unsigned long), 0444, nullptr,
	  do_proc_dqstats, nullptr, nullptr, nullptr },
	{ "drops", &dqstats.stat[DQST_DROPS], sizeof(unsigned long), 0444, nullptr,
	  do_proc_dqstats, nullptr, nullptr, nullptr },
	{ "reads", &dqstats.stat[DQST_READS], sizeof(unsigned long), 0444, nullptr,
	  do_proc_dqstats, nullptr, nullptr, nullptr },
	{ "writes", &dqstats.stat[DQST_WRITES], sizeof(unsigned long), 0444, nullptr,
	  do_proc_dqstats, nullptr, nullptr, nullptr },
	{ "cache_hits", &dqstats.stat[DQST_CACHE_HITS], sizeof(unsigned long), 0444, nullptr,
	  do_proc_dqstats, nullptr, nullptr, nullptr },
	{ "allocated_dquots", &dqstats.stat[DQST_ALLOC_DQUOTS], sizeof(unsigned long), 0444,
	  nullptr, do_proc_dqstats, nullptr, nullptr, nullptr },
	{ "free_dquots", &dqstats.stat[DQST_FREE_DQUOTS], sizeof(unsigned long), 0444, nullptr,
	  do_proc_dqstats, nullptr, nullptr, nullptr },
	{ "syncs", &dqstats.stat[DQST_SYNCS], sizeof(unsigned long), 0444, nullptr,
	  do_proc_dqstats, nullptr, nullptr, nullptr },
	{ "warnings", &flag_print_warnings, sizeof(int), 0644, nullptr, proc_dointvec, nullptr,
	  nullptr, nullptr },
	{},
};

static struct ctl_table fs_table[] = {
	{ "quota", nullptr, 0, 0555, fs_dqstats_table, nullptr, nullptr, nullptr, nullptr },
	{},
};

static struct ctl_table sys_table[] = {
	{ "fs", nullptr, 0, 0555, fs_table, nullptr, nullptr, nullptr, nullptr },
	{},
};

static unsigned long dqcache_shrink_scan(struct shrinker *shrink, struct shrink_control *sc)
{
	struct list_head *head;
	struct dquot *dquot;
	unsigned long freed = 0;

	spin_lock(&dq_list_lock);
	head = free_dquots.prev;
	while (head != &free_dquots && sc->nr_to_scan) {
		dquot = list_entry(head, struct dquot, dq_free);
		remove_dquot_hash(dquot);
		remove_free_dquot(dquot);
		remove_inuse(dquot);
		do_destroy_dquot(dquot);
		sc->nr_to_scan--;
		freed++;
		head = free_dquots.prev;
	}
	spin_unlock(&dq_list_lock);
	return freed;
}

static unsigned long dqcache_shrink_count(struct shrinker *shrink, struct shrink_control *sc)
{
	unsigned long n =
		(unsigned long)percpu_counter_read_positive(&dqstats.counters[DQST_FREE_DQUOTS]);

	return n * (unsigned long)sysctl_vfs_cache_pressure / 100;
}

static struct shrinker dqcache_shrinker = {
	.count_objects = dqcache_shrink_count,
	.scan_objects = dqcache_shrink_scan,
	.seeks = DEFAULT_SEEKS,
	.batch = 0,
	.flags = 0,
	.list = {},
	.nr_deferred = nullptr,
};

static int __init dquot_init(void)
{
	int i, ret;
	unsigned long order = 0, nr_hash;

	printk(KERN_NOTICE "VFS: Disk quotas %s\n", "dquot_6.6.0");
	register_sysctl_table(sys_table);

	dquot_cachep = kmem_cache_create("dquot", sizeof(struct dquot), 32,
					 SLAB_RECLAIMABLE | SLAB_SPREAD_NODES | SLAB_PANIC_ON_FAIL,
					 nullptr);

	dquot_hash = (struct hlist_head *)__get_free_pages(GFP_KERNEL, (unsigned int)order);
	if (!dquot_hash)
		panic("Cannot create dquot hash table");

	for (i = 0; i < _DQST_DQSTAT_LAST; i++) {
		ret = percpu_counter_init(&dqstats.counters[i], 0, GFP_KERNEL);
		if (ret)
			panic("Cannot create dquot stat counters");
	}

	nr_hash = (1UL << order) * PAGE_SIZE / sizeof(struct hlist_head);
	dq_hash_bits = 9;
	dq_hash_mask = (unsigned int)nr_hash - 1;
	for (i = 0; i < (int)nr_hash; i++)
		INIT_HLIST_HEAD(dquot_hash + i);

	printk(KERN_INFO "VFS: Dquot-cache hash table entries: %ld (order %ld, %ld bytes)\n",
	       (long)nr_hash, (long)order, (long)(PAGE_SIZE << order));

	if (register_shrinker(&dqcache_shrinker))
		panic("Cannot register dquot shrinker");
	return 0;
}
fs_initcall(dquot_init);

KOVRA_END_DECLS
