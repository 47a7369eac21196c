/* The directory-entry cache: one entry per name looked up in a directory,
 * found lock-free under RCU and per-entry sequence counts, counted with
 * lockrefs, cached on per-super-block LRU lists at count zero and torn
 * down at unmount. */
#include <kovra/dcache.h>
#include <kovra/export.h>
#include <kovra/fs.h>
#include <kovra/mount.h>
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/init.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include <kovra/printk.h>
#include <kovra/percpu.h>
#include <kovra/cpumask.h>
#include <kovra/sched.h>
#include <kovra/preempt.h>
#include <kovra/large_hash.h>
#include <kovra/kstrtox.h>
#include <kovra/stringhash.h>
#include <kovra/security.h>
#include <kovra/fsnotify.h>
#include <kovra/start.h>
#include <kovra/list_lru.h>
#include <kovra/shrinker.h>
#include <kovra/sysctl.h>
#include <kovra/fs_struct.h>
#include <kovra/ratelimit.h>
#include <kovra/sprintf.h>
#include <kovra/mutex.h>
#include <kovra/rwsem.h>

KOVRA_BEGIN_DECLS

int sysctl_vfs_cache_pressure = 100;

DEFINE_SEQLOCK(rename_lock);

struct kmem_cache *names_cachep;
static struct kmem_cache *dentry_cache;

struct dentry_stat_t dentry_stat = { 0, 0, 45, 0, { 0, 0 } };

static DEFINE_PER_CPU(long, nr_dentry);
static DEFINE_PER_CPU(long, nr_dentry_unused);

static unsigned int d_hash_shift;
static struct hlist_bl_head *dentry_hashtable;

#define IN_LOOKUP_SHIFT 10
static struct hlist_bl_head in_lookup_hashtable[1 << IN_LOOKUP_SHIFT];

static unsigned long dhash_entries;

KOVRA_END_DECLS

static inline bool resched_wanted(void)
{
	return test_tsk_need_resched(current);
}

static inline struct hlist_bl_head *d_hash(unsigned int hash)
{
	return dentry_hashtable + (hash >> (32 - d_hash_shift));
}

static inline struct hlist_bl_head *in_lookup_hash(const struct dentry *parent, unsigned int hash)
{
	hash += (unsigned long)parent / 64;
	return in_lookup_hashtable + hash_32(hash, IN_LOOKUP_SHIFT);
}

static inline struct external_name *external_name(struct dentry *dentry)
{
	return container_of((unsigned char *)dentry->d_name.name, struct external_name, name[0]);
}

static inline bool dname_external(const struct dentry *dentry)
{
	return dentry->d_name.name != dentry->d_iname;
}

/* ---------------------------------------------------------- freeing */

static void __d_free(struct rcu_head *head)
{
	struct dentry *dentry = container_of(head, struct dentry, d_u.d_rcu);

	kmem_cache_free(dentry_cache, dentry);
}

static void __d_free_external(struct rcu_head *head)
{
	struct dentry *dentry = container_of(head, struct dentry, d_u.d_rcu);

	kfree(external_name(dentry));
	kmem_cache_free(dentry_cache, dentry);
}

/* Without d_lock: the entry is dead and unlisted, no one else changes its
 * flags any more. */
static bool d_was_rcu_visible(struct dentry *dentry) __no_thread_safety_analysis
{
	return dentry->d_flags & DENTRY_RCU_ACCESS;
}

static void dentry_free(struct dentry *dentry)
{
	WARN_ON(!hlist_unhashed(&dentry->d_u.d_alias));
	if (unlikely(dname_external(dentry))) {
		struct external_name *p = external_name(dentry);

		if (p->u.count.dec_and_test_acq_rel()) {
			call_rcu(&dentry->d_u.d_rcu, __d_free_external);
			return;
		}
	}
	/* An entry no lock-free walker ever saw may go at once. */
	if (!d_was_rcu_visible(dentry))
		__d_free(&dentry->d_u.d_rcu);
	else
		call_rcu(&dentry->d_u.d_rcu, __d_free);
}

/* --------------------------------------------------- the LRU lists */

static void d_lru_add(struct dentry *dentry)
	__must_hold(dentry->d_lock)
{
	WARN_ON_ONCE(dentry->d_flags & DENTRY_ON_LRU);
	dentry->d_flags |= DENTRY_ON_LRU;
	this_cpu_add(nr_dentry_unused, 1);
	WARN_ON_ONCE(!list_lru_add(&dentry->d_sb->s_dentry_lru, &dentry->d_lru));
}

static void d_lru_del(struct dentry *dentry)
	__must_hold(dentry->d_lock)
{
	WARN_ON_ONCE(!(dentry->d_flags & DENTRY_ON_LRU));
	dentry->d_flags &= ~DENTRY_ON_LRU;
	this_cpu_add(nr_dentry_unused, -1);
	WARN_ON_ONCE(!list_lru_del(&dentry->d_sb->s_dentry_lru, &dentry->d_lru));
}

static void d_shrink_del(struct dentry *dentry)
	__must_hold(dentry->d_lock)
{
	WARN_ON_ONCE(!(dentry->d_flags & DENTRY_ON_SHRINK_LIST));
	list_del_init(&dentry->d_lru);
	dentry->d_flags &= ~(DENTRY_ON_SHRINK_LIST | DENTRY_ON_LRU);
	this_cpu_add(nr_dentry_unused, -1);
}

static void d_shrink_add(struct dentry *dentry, struct list_head *list)
	__must_hold(dentry->d_lock)
{
	WARN_ON_ONCE(!list_empty(&dentry->d_lru));
	list_add(&dentry->d_lru, list);
	dentry->d_flags |= DENTRY_ON_SHRINK_LIST | DENTRY_ON_LRU;
	this_cpu_add(nr_dentry_unused, 1);
}

/* Under the LRU walk's lock. */
static void d_lru_isolate(struct list_lru_one *lru, struct dentry *dentry)
	__must_hold(dentry->d_lock)
{
	WARN_ON_ONCE(!(dentry->d_flags & DENTRY_ON_LRU));
	dentry->d_flags &= ~DENTRY_ON_LRU;
	this_cpu_add(nr_dentry_unused, -1);
	list_lru_isolate(lru, &dentry->d_lru);
}

static void d_lru_shrink_move(struct list_lru_one *lru, struct dentry *dentry,
			      struct list_head *list) __must_hold(dentry->d_lock)
{
	WARN_ON_ONCE(!(dentry->d_flags & DENTRY_ON_LRU));
	dentry->d_flags |= DENTRY_ON_SHRINK_LIST;
	list_lru_isolate_move(lru, &dentry->d_lru, list);
}

static void dentry_lru_add(struct dentry *dentry)
	__must_hold(dentry->d_lock)
{
	if (unlikely(!(dentry->d_flags & DENTRY_ON_LRU)))
		d_lru_add(dentry);
}

/* ------------------------------------------------------- allocation */

KOVRA_BEGIN_DECLS

/* On an entry nobody else sees yet (just allocated, not yet linked
 * anywhere): nothing to lock against. */
void d_set_d_op(struct dentry *dentry, const struct dentry_operations *op)
	__no_thread_safety_analysis
{
	WARN_ON_ONCE(dentry->d_op);
	WARN_ON_ONCE(dentry->d_flags & DENTRY_OP_FLAGS);
	dentry->d_op = op;
	if (!op)
		return;
	if (op->d_hash)
		dentry->d_flags |= DENTRY_OP_HASH;
	if (op->d_compare)
		dentry->d_flags |= DENTRY_OP_COMPARE;
	if (op->d_revalidate)
		dentry->d_flags |= DENTRY_OP_REVALIDATE;
	if (op->d_weak_revalidate)
		dentry->d_flags |= DENTRY_OP_WEAK_REVALIDATE;
	if (op->d_delete)
		dentry->d_flags |= DENTRY_OP_DELETE;
	if (op->d_prune)
		dentry->d_flags |= DENTRY_OP_PRUNE;
	if (op->d_real)
		dentry->d_flags |= DENTRY_OP_REAL;
}

/* An entry not yet linked to a parent or an inode is seen by nobody else:
 * its flags are set without the lock. */
static void new_dentry_set_flags(struct dentry *dentry, unsigned int flags)
	__no_thread_safety_analysis
{
	dentry->d_flags = flags;
}

static void new_dentry_add_flags(struct dentry *dentry, unsigned int flags)
	__no_thread_safety_analysis
{
	dentry->d_flags |= flags;
}

struct dentry *__d_alloc(struct super_block *sb, const struct qstr *name)
{
	static const struct qstr slash = QSTR_INIT("/", 1);
	struct dentry *dentry;
	unsigned char *dname;

	dentry = (struct dentry *)kmem_cache_alloc(dentry_cache, GFP_KERNEL);
	if (!dentry)
		return nullptr;

	/* The last inline byte stays NUL: a lock-free reader may see a name
	 * being replaced and must still find an end. */
	dentry->d_iname[DNAME_INLINE_LEN - 1] = 0;
	if (!name) {
		name = &slash;
		dname = dentry->d_iname;
	} else if (name->len > DNAME_INLINE_LEN - 1) {
		size_t size = offsetof(struct external_name, name[1]);
		struct external_name *p = (struct external_name *)kmalloc(size + name->len,
									  GFP_KERNEL | __GFP_ACCOUNT);
		if (!p) {
			kmem_cache_free(dentry_cache, dentry);
			return nullptr;
		}
		p->u.count.set_relaxed(1);
		dname = p->name;
	} else {
		dname = dentry->d_iname;
	}

	dentry->d_name.len = name->len;
	dentry->d_name.hash = name->hash;
	memcpy(dname, name->name, name->len);
	dname[name->len] = 0;
	/* The name is complete before a reader can reach it. */
	__atomic_store_n(&dentry->d_name.name, (const unsigned char *)dname, __ATOMIC_RELEASE);

	dentry->d_lockref.count = 1;
	spin_lock_init(&dentry->d_lock);
	new_dentry_set_flags(dentry, 0);
	dentry->d_seq.sequence = 0;
	dentry->d_inode = nullptr;
	dentry->d_parent = dentry;
	dentry->d_sb = sb;
	dentry->d_op = nullptr;
	dentry->d_fsdata = nullptr;
	dentry->d_time = 0;
	INIT_HLIST_BL_NODE(&dentry->d_hash);
	INIT_LIST_HEAD(&dentry->d_lru);
	INIT_LIST_HEAD(&dentry->d_subdirs);
	INIT_HLIST_NODE(&dentry->d_u.d_alias);
	INIT_LIST_HEAD(&dentry->d_child);
	d_set_d_op(dentry, dentry->d_sb->s_d_op);

	if (dentry->d_op && dentry->d_op->d_init) {
		int err = dentry->d_op->d_init(dentry);

		if (err) {
			if (dname_external(dentry))
				kfree(external_name(dentry));
			kmem_cache_free(dentry_cache, dentry);
			return nullptr;
		}
	}

	this_cpu_add(nr_dentry, 1);
	return dentry;
}

struct dentry *d_alloc(struct dentry *parent, const struct qstr *name)
{
	struct dentry *dentry = __d_alloc(parent->d_sb, name);

	if (!dentry)
		return nullptr;
	new_dentry_add_flags(dentry, DENTRY_RCU_ACCESS);
	spin_lock(&parent->d_lock);
	/* The parent is busy (the caller holds it), so no lockref dance. */
	parent->d_lockref.count++;
	dentry->d_parent = parent;
	list_add(&dentry->d_child, &parent->d_subdirs);
	spin_unlock(&parent->d_lock);
	return dentry;
}

struct dentry *d_alloc_cursor(struct dentry *parent)
{
	struct dentry *dentry = __d_alloc(parent->d_sb, nullptr);

	if (dentry) {
		new_dentry_add_flags(dentry, DENTRY_RCU_ACCESS | DENTRY_CURSOR);
		dentry->d_parent = dget(parent);
	}
	return dentry;
}

struct dentry *d_alloc_pseudo(struct super_block *sb, const struct qstr *name)
{
	return __d_alloc(sb, name);
}

struct dentry *d_alloc_name(struct dentry *parent, const char *name)
{
	struct qstr q;

	q.name = (const unsigned char *)name;
	q.hash_len = hashlen_string(parent, name);
	return d_alloc(parent, &q);
}

/* -------------------------------------------------- attaching inodes */

unsigned int d_flags_for_inode(struct inode *inode)
{
	unsigned int add_flags = DENTRY_REGULAR_TYPE;

	if (!inode)
		return DENTRY_MISS_TYPE;

	if (S_ISDIR(inode->i_mode)) {
		add_flags = DENTRY_DIRECTORY_TYPE;
		if (unlikely(!(inode->i_opflags & IOP_LOOKUP))) {
			if (unlikely(!inode->i_op->lookup))
				add_flags = DENTRY_AUTODIR_TYPE;
			else
				inode->i_opflags |= IOP_LOOKUP;
		}
		goto type_determined;
	}

	if (unlikely(!(inode->i_opflags & IOP_NOFOLLOW))) {
		if (unlikely(inode->i_op->get_link)) {
			add_flags = DENTRY_SYMLINK_TYPE;
			goto type_determined;
		}
		inode->i_opflags |= IOP_NOFOLLOW;
	}

	if (unlikely(!S_ISREG(inode->i_mode)))
		add_flags = DENTRY_SPECIAL_TYPE;

type_determined:
	if (unlikely(inode->i_flags & S_AUTOMOUNT))
		add_flags |= DENTRY_NEED_AUTOMOUNT;
	return add_flags;
}

KOVRA_END_DECLS

static void __d_set_inode_and_type(struct dentry *dentry, struct inode *inode,
				   unsigned int type_flags) __must_hold(dentry->d_lock)
{
	unsigned int flags;

	dentry->d_inode = inode;
	flags = READ_ONCE(dentry->d_flags);
	flags &= ~(DENTRY_TYPE_MASK | DENTRY_FALLTHRU);
	flags |= type_flags;
	WRITE_ONCE(dentry->d_flags, flags);
}

static void __d_clear_type_and_inode(struct dentry *dentry)
	__must_hold(dentry->d_lock)
{
	unsigned int flags = READ_ONCE(dentry->d_flags);

	flags &= ~(DENTRY_TYPE_MASK | DENTRY_FALLTHRU);
	WRITE_ONCE(dentry->d_flags, flags);
	dentry->d_inode = nullptr;
}

/* d_lock held: follows the parent's watch for child events. */
static void d_update_parent_watched(struct dentry *dentry)
	__must_hold(dentry->d_lock)
{
	struct inode *pinode = dentry->d_parent->d_inode;

	if (pinode && (pinode->i_fsnotify_mask & FS_EVENT_ON_CHILD))
		dentry->d_flags |= DENTRY_PARENT_WATCHED;
	else
		dentry->d_flags &= ~DENTRY_PARENT_WATCHED;
}

/* i_lock held when there is an inode. */
static void __d_instantiate(struct dentry *dentry, struct inode *inode)
{
	unsigned add_flags = d_flags_for_inode(inode);

	WARN_ON(d_in_lookup(dentry));
	spin_lock(&dentry->d_lock);
	if (inode)
		hlist_add_head(&dentry->d_u.d_alias, &inode->i_dentry);
	raw_write_seqcount_begin(&dentry->d_seq);
	__d_set_inode_and_type(dentry, inode, add_flags);
	raw_write_seqcount_end(&dentry->d_seq);
	d_update_parent_watched(dentry);
	spin_unlock(&dentry->d_lock);
}

KOVRA_BEGIN_DECLS

void d_instantiate(struct dentry *entry, struct inode *inode)
{
	BUG_ON(!hlist_unhashed(&entry->d_u.d_alias));
	if (inode) {
		security_d_instantiate(entry, inode);
		spin_lock(&inode->i_lock);
		__d_instantiate(entry, inode);
		spin_unlock(&inode->i_lock);
	}
}
EXPORT_SYMBOL(d_instantiate);

int d_instantiate_no_diralias(struct dentry *entry, struct inode *inode)
{
	BUG_ON(!hlist_unhashed(&entry->d_u.d_alias));

	security_d_instantiate(entry, inode);
	spin_lock(&inode->i_lock);
	if (S_ISDIR(inode->i_mode) && !hlist_empty(&inode->i_dentry)) {
		spin_unlock(&inode->i_lock);
		iput(inode);
		return -EBUSY;
	}
	__d_instantiate(entry, inode);
	spin_unlock(&inode->i_lock);
	return 0;
}

struct dentry *d_make_root(struct inode *root_inode)
{
	struct dentry *res = nullptr;

	if (root_inode) {
		res = __d_alloc(root_inode->i_sb, nullptr);
		if (res)
			d_instantiate(res, root_inode);
		else
			iput(root_inode);
	}
	return res;
}
EXPORT_SYMBOL(d_make_root);

void d_set_fallthru(struct dentry *dentry)
{
	spin_lock(&dentry->d_lock);
	dentry->d_flags |= DENTRY_FALLTHRU;
	spin_unlock(&dentry->d_lock);
}

void dentry_update_name_case(struct dentry *dentry, const struct qstr *name)
{
	BUG_ON(!rwsem_is_locked(&dentry->d_parent->d_inode->i_rwsem));
	BUG_ON(dentry->d_name.len != name->len);

	spin_lock(&dentry->d_lock);
	raw_write_seqcount_begin(&dentry->d_seq);
	memcpy((unsigned char *)dentry->d_name.name, name->name, name->len);
	raw_write_seqcount_end(&dentry->d_seq);
	spin_unlock(&dentry->d_lock);
}

/* ------------------------------------------------ hashing and lookup */

void __d_rehash(struct dentry *entry)
{
	struct hlist_bl_head *b = d_hash(entry->d_name.hash);

	BUG_ON(!d_unhashed(entry));
	hlist_bl_lock(b);
	hlist_bl_add_head_rcu(&entry->d_hash, b);
	hlist_bl_unlock(b);
}

void d_rehash(struct dentry *entry)
{
	spin_lock(&entry->d_lock);
	__d_rehash(entry);
	spin_unlock(&entry->d_lock);
}

void __d_drop(struct dentry *dentry)
{
	if (!d_unhashed(dentry)) {
		struct hlist_bl_head *b;

		/* A disconnected root hangs on its super block's s_anon. */
		if (unlikely(IS_ROOT(dentry)))
			b = &dentry->d_sb->s_anon;
		else
			b = d_hash(dentry->d_name.hash);

		hlist_bl_lock(b);
		__hlist_bl_del(&dentry->d_hash);
		dentry->d_hash.pprev = nullptr;
		hlist_bl_unlock(b);
		/* Walkers that saw the hashed state fail their check. */
		__atomic_thread_fence(__ATOMIC_RELEASE);
		__atomic_store_n(&dentry->d_seq.sequence, dentry->d_seq.sequence + 2,
				 __ATOMIC_RELAXED);
		__atomic_thread_fence(__ATOMIC_RELEASE);
	}
}

void d_drop(struct dentry *dentry)
{
	spin_lock(&dentry->d_lock);
	__d_drop(dentry);
	spin_unlock(&dentry->d_lock);
}

KOVRA_END_DECLS

static inline int dentry_cmp(const struct dentry *dentry, const unsigned char *ct, unsigned tcount)
{
	/* The name pointer may change under a rename: read it once. */
	const unsigned char *cs = __atomic_load_n(&dentry->d_name.name, __ATOMIC_ACQUIRE);

	return dentry_string_cmp(cs, ct, tcount);
}

static inline bool d_same_name(const struct dentry *dentry, const struct dentry *parent,
			       const struct qstr *name)
{
	if (likely(!(d_op_flags(parent) & DENTRY_OP_COMPARE))) {
		if (dentry->d_name.len != name->len)
			return false;
		return dentry_cmp(dentry, name->name, name->len) == 0;
	}
	return parent->d_op->d_compare(dentry, dentry->d_name.len,
				       (const char *)dentry->d_name.name, name) == 0;
}

static inline unsigned raw_seqcount_begin(const seqcount_t *s)
{
	return __atomic_load_n(&s->sequence, __ATOMIC_ACQUIRE) & ~1U;
}

static inline unsigned __read_seqcount_begin(const seqcount_t *s)
{
	unsigned ret;

	while ((ret = __atomic_load_n(&s->sequence, __ATOMIC_RELAXED)) & 1)
		cpu_relax();
	return ret;
}

static inline int __read_seqcount_retry(const seqcount_t *s, unsigned start)
{
	return __atomic_load_n(&s->sequence, __ATOMIC_RELAXED) != start;
}

KOVRA_BEGIN_DECLS

struct dentry *__d_lookup_rcu(const struct dentry *parent, const struct qstr *name,
			      unsigned *seqp)
{
	u64 hashlen = name->hash_len;
	const unsigned char *str = name->name;
	struct hlist_bl_head *b = d_hash(hashlen_hash(hashlen));
	struct hlist_bl_node *node;
	struct dentry *dentry;

	hlist_bl_for_each_entry_rcu(dentry, node, b, d_hash) {
		unsigned seq;

seqretry:
		/* Read before the checks, so that the caller validates
		 * everything it relied on. */
		seq = raw_seqcount_begin(&dentry->d_seq);
		if (dentry->d_parent != parent)
			continue;
		if (d_unhashed(dentry))
			continue;

		if (unlikely(d_op_flags(parent) & DENTRY_OP_COMPARE)) {
			unsigned int tlen;
			const char *tname;

			if (dentry->d_name.hash != hashlen_hash(hashlen))
				continue;
			tlen = dentry->d_name.len;
			tname = (const char *)dentry->d_name.name;
			/* The compare routine needs a consistent pair. */
			if (__read_seqcount_retry(&dentry->d_seq, seq)) {
				cpu_relax();
				goto seqretry;
			}
			if (parent->d_op->d_compare(dentry, tlen, tname, name) != 0)
				continue;
		} else {
			if (dentry->d_name.hash_len != hashlen)
				continue;
			if (dentry_cmp(dentry, str, hashlen_len(hashlen)) != 0)
				continue;
		}
		*seqp = seq;
		return dentry;
	}
	return nullptr;
}

struct dentry *__d_lookup(const struct dentry *parent, const struct qstr *name)
{
	unsigned int hash = name->hash;
	struct hlist_bl_head *b = d_hash(hash);
	struct hlist_bl_node *node;
	struct dentry *found = nullptr;
	struct dentry *dentry;

	rcu_read_lock();
	hlist_bl_for_each_entry_rcu(dentry, node, b, d_hash) {
		if (dentry->d_name.hash != hash)
			continue;

		spin_lock(&dentry->d_lock);
		if (dentry->d_parent != parent)
			goto next;
		if (d_unhashed(dentry))
			goto next;
		if (!d_same_name(dentry, parent, name))
			goto next;

		dentry->d_lockref.count++;
		found = dentry;
		spin_unlock(&dentry->d_lock);
		break;
next:
		spin_unlock(&dentry->d_lock);
	}
	rcu_read_unlock();
	return found;
}

/* Takes or releases rename_lock on some paths only: not checked. */
struct dentry *d_lookup(const struct dentry *parent, const struct qstr *name)
	__no_thread_safety_analysis
{
	struct dentry *dentry;
	unsigned seq;

	do {
		seq = read_seqbegin(&rename_lock);
		dentry = __d_lookup(parent, name);
		if (dentry)
			break;
	} while (read_seqretry(&rename_lock, seq));
	return dentry;
}

struct dentry *d_hash_and_lookup(struct dentry *dir, struct qstr *name)
{
	name->hash = full_name_hash(dir, (const char *)name->name, name->len);
	if (d_op_flags(dir) & DENTRY_OP_HASH) {
		int err = dir->d_op->d_hash(dir, name);

		if (unlikely(err < 0))
			return (struct dentry *)ERR_PTR(err);
	}
	return d_lookup(dir, name);
}

struct dentry *d_exact_alias(struct dentry *entry, struct inode *inode)
{
	struct dentry *alias;
	unsigned int hash = entry->d_name.hash;

	spin_lock(&inode->i_lock);
	hlist_for_each_entry(alias, &inode->i_dentry, d_u.d_alias) {
		/* The first alias with this name decides. */
		if (alias->d_name.hash != hash)
			continue;
		if (alias->d_parent != entry->d_parent)
			continue;
		if (!d_same_name(alias, entry->d_parent, &entry->d_name))
			continue;
		spin_lock(&alias->d_lock);
		if (!d_unhashed(alias)) {
			spin_unlock(&alias->d_lock);
			alias = nullptr;
		} else {
			alias->d_lockref.count++;
			__d_rehash(alias);
			spin_unlock(&alias->d_lock);
		}
		spin_unlock(&inode->i_lock);
		return alias;
	}
	spin_unlock(&inode->i_lock);
	return nullptr;
}

/* ------------------------------------------------- parallel lookups */

unsigned start_dir_add(struct inode *dir)
{
	for (;;) {
		unsigned n = __atomic_load_n(&dir->i_dir_seq, __ATOMIC_RELAXED);

		if (!(n & 1) && __atomic_compare_exchange_n(&dir->i_dir_seq, &n, n + 1, false,
							      __ATOMIC_ACQ_REL, __ATOMIC_RELAXED))
			return n;
		cpu_relax();
	}
}

void end_dir_add(struct inode *dir, unsigned n)
{
	__atomic_store_n(&dir->i_dir_seq, n + 2, __ATOMIC_RELEASE);
}

KOVRA_END_DECLS

/* Drops and retakes dentry->d_lock inside its loop: not checked. */
static void d_wait_lookup(struct dentry *dentry)
	__no_thread_safety_analysis
{
	if (d_in_lookup(dentry)) {
		wait_queue_t wait = __WAITQUEUE_INITIALIZER(wait, current);

		add_wait_queue(dentry->d_wait, &wait);
		do {
			set_current_state(TASK_UNINTERRUPTIBLE);
			spin_unlock(&dentry->d_lock);
			schedule();
			spin_lock(&dentry->d_lock);
		} while (d_in_lookup(dentry));
	}
}

KOVRA_BEGIN_DECLS

/* Drops and retakes rename_lock inside its loop: not checked. */
struct dentry *d_alloc_parallel(struct dentry *parent, const struct qstr *name,
				wait_queue_head_t *wq)
	__no_thread_safety_analysis
{
	unsigned int hash = name->hash;
	struct hlist_bl_head *b = in_lookup_hash(parent, hash);
	struct hlist_bl_node *node;
	struct dentry *new_ = d_alloc(parent, name);
	struct dentry *dentry;
	unsigned seq, r_seq, d_seq;

	if (unlikely(!new_))
		return (struct dentry *)ERR_PTR(-ENOMEM);

retry:
	rcu_read_lock();
	seq = __atomic_load_n(&parent->d_inode->i_dir_seq, __ATOMIC_ACQUIRE) & ~1U;
	r_seq = read_seqbegin(&rename_lock);
	dentry = __d_lookup_rcu(parent, name, &d_seq);
	if (unlikely(dentry)) {
		if (!lockref_get_not_dead(&dentry->d_lockref)) {
			rcu_read_unlock();
			goto retry;
		}
		if (read_seqcount_retry(&dentry->d_seq, d_seq)) {
			rcu_read_unlock();
			dput(dentry);
			goto retry;
		}
		rcu_read_unlock();
		dput(new_);
		return dentry;
	}
	if (unlikely(read_seqretry(&rename_lock, r_seq))) {
		rcu_read_unlock();
		goto retry;
	}
	hlist_bl_lock(b);
	if (unlikely(__atomic_load_n(&parent->d_inode->i_dir_seq, __ATOMIC_RELAXED) != seq)) {
		hlist_bl_unlock(b);
		rcu_read_unlock();
		goto retry;
	}
	/* Somebody may be looking the same name up right now. */
	hlist_bl_for_each_entry(dentry, node, b, d_u.d_in_lookup_hash) {
		if (dentry->d_name.hash != hash)
			continue;
		if (dentry->d_parent != parent)
			continue;
		if (!d_same_name(dentry, parent, name))
			continue;
		hlist_bl_unlock(b);
		if (!lockref_get_not_dead(&dentry->d_lockref)) {
			rcu_read_unlock();
			goto retry;
		}
		rcu_read_unlock();
		spin_lock(&dentry->d_lock);
		d_wait_lookup(dentry);
		/* It may have been renamed or dropped while we slept. */
		if (unlikely(dentry->d_name.hash != hash))
			goto mismatch;
		if (unlikely(dentry->d_parent != parent))
			goto mismatch;
		if (unlikely(d_unhashed(dentry)))
			goto mismatch;
		if (unlikely(!d_same_name(dentry, parent, name)))
			goto mismatch;
		spin_unlock(&dentry->d_lock);
		dput(new_);
		return dentry;
	}
	rcu_read_unlock();
	new_->d_flags |= DENTRY_IN_LOOKUP;
	new_->d_wait = wq;
	hlist_bl_add_head_rcu(&new_->d_u.d_in_lookup_hash, b);
	hlist_bl_unlock(b);
	return new_;
mismatch:
	spin_unlock(&dentry->d_lock);
	dput(dentry);
	goto retry;
}

void __d_lookup_done(struct dentry *dentry)
{
	struct hlist_bl_head *b = in_lookup_hash(dentry->d_parent, dentry->d_name.hash);

	hlist_bl_lock(b);
	dentry->d_flags &= ~DENTRY_IN_LOOKUP;
	__hlist_bl_del(&dentry->d_u.d_in_lookup_hash);
	wake_up_all(dentry->d_wait);
	dentry->d_wait = nullptr;
	hlist_bl_unlock(b);
	INIT_HLIST_NODE(&dentry->d_u.d_alias);
	INIT_LIST_HEAD(&dentry->d_lru);
}

void d_lookup_done(struct dentry *dentry)
{
	if (unlikely(d_in_lookup(dentry))) {
		spin_lock(&dentry->d_lock);
		__d_lookup_done(dentry);
		spin_unlock(&dentry->d_lock);
	}
}

KOVRA_END_DECLS

/* Takes or releases inode->i_lock on some paths only: not checked. */
static void __d_add(struct dentry *dentry, struct inode *inode)
	__releases(inode->i_lock)
	__no_thread_safety_analysis
{
	struct inode *dir = nullptr;
	unsigned n = 0;

	spin_lock(&dentry->d_lock);
	if (unlikely(d_in_lookup(dentry))) {
		dir = dentry->d_parent->d_inode;
		n = start_dir_add(dir);
		__d_lookup_done(dentry);
	}
	if (inode) {
		unsigned add_flags = d_flags_for_inode(inode);

		hlist_add_head(&dentry->d_u.d_alias, &inode->i_dentry);
		raw_write_seqcount_begin(&dentry->d_seq);
		__d_set_inode_and_type(dentry, inode, add_flags);
		raw_write_seqcount_end(&dentry->d_seq);
		d_update_parent_watched(dentry);
	}
	__d_rehash(dentry);
	if (dir)
		end_dir_add(dir, n);
	spin_unlock(&dentry->d_lock);
	if (inode)
		spin_unlock(&inode->i_lock);
}

KOVRA_BEGIN_DECLS

/* Takes or releases inode->i_lock on some paths only: not checked. */
void d_add(struct dentry *entry, struct inode *inode)
	__no_thread_safety_analysis
{
	if (inode) {
		security_d_instantiate(entry, inode);
		spin_lock(&inode->i_lock);
	}
	__d_add(entry, inode);
}

struct dentry *d_add_ci(struct dentry *dentry, struct inode *inode, struct qstr *name)
{
	struct dentry *found, *res;

	found = d_hash_and_lookup(dentry->d_parent, name);
	if (found) {
		iput(inode);
		return found;
	}
	if (d_in_lookup(dentry)) {
		found = d_alloc_parallel(dentry->d_parent, name, dentry->d_wait);
		if (IS_ERR(found) || !d_in_lookup(found)) {
			iput(inode);
			return found;
		}
	} else {
		found = d_alloc(dentry->d_parent, name);
		if (!found) {
			iput(inode);
			return (struct dentry *)ERR_PTR(-ENOMEM);
		}
	}
	res = d_splice_alias(inode, found);
	if (res) {
		dput(found);
		return res;
	}
	return found;
}

/* ------------------------------------------ mount points, ancestry */

int d_set_mounted(struct dentry *dentry)
{
	struct dentry *p;
	int ret = -ENOENT;

	write_seqlock(&rename_lock);
	for (p = dentry->d_parent; !IS_ROOT(p); p = p->d_parent) {
		spin_lock(&p->d_lock);
		if (unlikely(d_unhashed(p))) {
			spin_unlock(&p->d_lock);
			goto out;
		}
		spin_unlock(&p->d_lock);
	}
	spin_lock(&dentry->d_lock);
	if (!d_unlinked(dentry)) {
		ret = -EBUSY;
		if (!d_mountpoint(dentry)) {
			dentry->d_flags |= DENTRY_MOUNTED;
			ret = 0;
		}
	}
	spin_unlock(&dentry->d_lock);
out:
	write_sequnlock(&rename_lock);
	return ret;
}

struct dentry *d_ancestor(struct dentry *p1, struct dentry *p2)
{
	struct dentry *p;

	for (p = p2; !IS_ROOT(p); p = p->d_parent) {
		if (p->d_parent == p1)
			return p;
	}
	return nullptr;
}

bool is_subdir(struct dentry *new_dentry, struct dentry *old_dentry)
{
	bool result;
	unsigned seq;

	if (new_dentry == old_dentry)
		return true;
	do {
		seq = read_seqbegin(&rename_lock);
		rcu_read_lock();
		result = d_ancestor(old_dentry, new_dentry) != nullptr;
		rcu_read_unlock();
	} while (read_seqretry(&rename_lock, seq));
	return result;
}

KOVRA_END_DECLS

/* ------------------------------------------------ aliases and moves */

static const struct qstr anon_name = QSTR_INIT("/", 1);
static DEFINE_RATELIMIT_STATE(splice_loop_rs, DEFAULT_RATELIMIT_INTERVAL, DEFAULT_RATELIMIT_BURST);

/* i_lock held: the first alias, with a reference. */
static struct dentry *__d_find_any_alias(struct inode *inode) __must_hold(inode->i_lock)
{
	struct dentry *alias;

	if (hlist_empty(&inode->i_dentry))
		return nullptr;
	alias = hlist_entry(inode->i_dentry.first, struct dentry, d_u.d_alias);
	lockref_get(&alias->d_lockref);
	return alias;
}

/* i_lock held.  A disconnected root is the last resort: a connected
 * alias gives callers a usable path. */
static struct dentry *__d_find_alias(struct inode *inode) __must_hold(inode->i_lock)
{
	struct dentry *alias, *discon_alias;

again:
	discon_alias = nullptr;
	hlist_for_each_entry(alias, &inode->i_dentry, d_u.d_alias) {
		spin_lock(&alias->d_lock);
		if (S_ISDIR(inode->i_mode) || !d_unhashed(alias)) {
			if (IS_ROOT(alias) && (alias->d_flags & DENTRY_DISCONNECTED)) {
				discon_alias = alias;
			} else {
				dget_dlock(alias);
				spin_unlock(&alias->d_lock);
				return alias;
			}
		}
		spin_unlock(&alias->d_lock);
	}
	if (discon_alias) {
		alias = discon_alias;
		spin_lock(&alias->d_lock);
		if (S_ISDIR(inode->i_mode) || !d_unhashed(alias)) {
			dget_dlock(alias);
			spin_unlock(&alias->d_lock);
			return alias;
		}
		spin_unlock(&alias->d_lock);
		goto again;
	}
	return nullptr;
}

static struct dentry *__d_obtain_alias(struct inode *inode, bool disconnected)
{
	struct dentry *tmp, *res;
	unsigned add_flags;

	if (!inode)
		return (struct dentry *)ERR_PTR(-ESTALE);
	if (IS_ERR(inode))
		return (struct dentry *)inode;

	res = d_find_any_alias(inode);
	if (res)
		goto out_iput;

	tmp = __d_alloc(inode->i_sb, &anon_name);
	if (!tmp) {
		res = (struct dentry *)ERR_PTR(-ENOMEM);
		goto out_iput;
	}
	security_d_instantiate(tmp, inode);
	spin_lock(&inode->i_lock);
	res = __d_find_any_alias(inode);
	if (res) {
		spin_unlock(&inode->i_lock);
		dput(tmp);
		goto out_iput;
	}

	add_flags = d_flags_for_inode(inode);
	if (disconnected)
		add_flags |= DENTRY_DISCONNECTED;
	spin_lock(&tmp->d_lock);
	__d_set_inode_and_type(tmp, inode, add_flags);
	hlist_add_head(&tmp->d_u.d_alias, &inode->i_dentry);
	hlist_bl_lock(&tmp->d_sb->s_anon);
	hlist_bl_add_head(&tmp->d_hash, &tmp->d_sb->s_anon);
	hlist_bl_unlock(&tmp->d_sb->s_anon);
	spin_unlock(&tmp->d_lock);
	spin_unlock(&inode->i_lock);
	return tmp;

out_iput:
	iput(inode);
	return res;
}

/* The entry's name becomes the target's: a long name is shared, a short
 * one copied; the entry's old long name goes with its last user. */
static void copy_name(struct dentry *dentry, struct dentry *target)
{
	struct external_name *old_name = nullptr;

	if (unlikely(dname_external(dentry)))
		old_name = external_name(dentry);
	if (unlikely(dname_external(target))) {
		external_name(target)->u.count.inc_relaxed();
		dentry->d_name.hash_len = target->d_name.hash_len;
		__atomic_store_n(&dentry->d_name.name, target->d_name.name, __ATOMIC_RELEASE);
	} else {
		memcpy(dentry->d_iname, target->d_name.name, target->d_name.len + 1);
		dentry->d_name.hash_len = target->d_name.hash_len;
		__atomic_store_n(&dentry->d_name.name, (const unsigned char *)dentry->d_iname,
				 __ATOMIC_RELEASE);
	}
	if (old_name && old_name->u.count.dec_and_test_acq_rel())
		kfree_call_rcu(&old_name->u.head, offsetof(struct external_name, u.head));
}

static void set_name(struct dentry *dentry, const unsigned char *name)
{
	__atomic_store_n(&dentry->d_name.name, name, __ATOMIC_RELEASE);
}

static void swap_names(struct dentry *dentry, struct dentry *target)
{
	const unsigned char *dn = dentry->d_name.name, *tn = target->d_name.name;

	if (unlikely(dname_external(target))) {
		if (unlikely(dname_external(dentry))) {
			set_name(target, dn);
			set_name(dentry, tn);
		} else {
			/* target takes the entry's inline name into its own array. */
			memcpy(target->d_iname, dn, dentry->d_name.len + 1);
			set_name(dentry, tn);
			set_name(target, target->d_iname);
		}
	} else if (unlikely(dname_external(dentry))) {
		memcpy(dentry->d_iname, tn, target->d_name.len + 1);
		set_name(target, dn);
		set_name(dentry, dentry->d_iname);
	} else {
		unsigned long *a = (unsigned long *)dentry->d_iname;
		unsigned long *b = (unsigned long *)target->d_iname;

		for (unsigned i = 0; i < DNAME_INLINE_LEN / sizeof(long); i++) {
			unsigned long t = a[i];

			a[i] = b[i];
			b[i] = t;
		}
	}
	u64 hl = dentry->d_name.hash_len;
	dentry->d_name.hash_len = target->d_name.hash_len;
	target->d_name.hash_len = hl;
}

/* Parents first, the ancestor before its descendant, then the two entries
 * by address. */
/* Takes or releases dentry->d_lock, dentry->d_parent->d_lock, target->d_lock,
 * target->d_parent->d_lock on some paths only: not checked. */
static void dentry_lock_for_move(struct dentry *dentry, struct dentry *target)
	__acquires(dentry->d_lock, target->d_lock) __no_thread_safety_analysis
{
	if (IS_ROOT(dentry) || dentry->d_parent == target->d_parent) {
		spin_lock(&target->d_parent->d_lock);
	} else if (d_ancestor(dentry->d_parent, target->d_parent)) {
		spin_lock(&dentry->d_parent->d_lock);
		spin_lock(&target->d_parent->d_lock);
	} else {
		spin_lock(&target->d_parent->d_lock);
		spin_lock(&dentry->d_parent->d_lock);
	}
	if (dentry < target) {
		spin_lock(&dentry->d_lock);
		spin_lock(&target->d_lock);
	} else {
		spin_lock(&target->d_lock);
		spin_lock(&dentry->d_lock);
	}
}

/* Hands dentry->d_lock, dentry->d_parent->d_lock, target->d_lock,
 * target->d_parent->d_lock over to or from its caller: not checked. */
static void dentry_unlock_for_move(struct dentry *dentry, struct dentry *target)
	__releases(dentry->d_lock, target->d_lock) __no_thread_safety_analysis
{
	if (target->d_parent != dentry->d_parent)
		spin_unlock(&dentry->d_parent->d_lock);
	if (target->d_parent != target)
		spin_unlock(&target->d_parent->d_lock);
	spin_unlock(&target->d_lock);
	spin_unlock(&dentry->d_lock);
}

/* rename_lock held for writing. */
static void __d_move(struct dentry *dentry, struct dentry *target, bool exchange)
{
	struct inode *dir = nullptr;
	unsigned n = 0;

	if (!dentry->d_inode)
		pr_warn("VFS: moving negative dcache entry\n");
	BUG_ON(d_ancestor(dentry, target));
	BUG_ON(d_ancestor(target, dentry));

	dentry_lock_for_move(dentry, target);
	if (unlikely(d_in_lookup(target))) {
		dir = target->d_parent->d_inode;
		n = start_dir_add(dir);
		__d_lookup_done(target);
	}

	raw_write_seqcount_begin(&dentry->d_seq);
	raw_write_seqcount_begin(&target->d_seq);

	__d_drop(dentry);
	__d_drop(target);

	if (exchange)
		swap_names(dentry, target);
	else
		copy_name(dentry, target);

	__d_rehash(dentry);
	if (exchange)
		__d_rehash(target);

	if (IS_ROOT(dentry)) {
		/* A disconnected tree is spliced in where target was. */
		dentry->d_flags |= DENTRY_RCU_ACCESS;
		dentry->d_parent = target->d_parent;
		target->d_parent = target;
		list_del_init(&target->d_child);
		list_move(&dentry->d_child, &dentry->d_parent->d_subdirs);
	} else {
		struct dentry *p = dentry->d_parent;

		dentry->d_parent = target->d_parent;
		target->d_parent = p;
		list_move(&target->d_child, &target->d_parent->d_subdirs);
		list_move(&dentry->d_child, &dentry->d_parent->d_subdirs);
		if (exchange)
			d_update_parent_watched(target);
		d_update_parent_watched(dentry);
	}

	raw_write_seqcount_end(&target->d_seq);
	raw_write_seqcount_end(&dentry->d_seq);
	if (dir)
		end_dir_add(dir, n);
	dentry_unlock_for_move(dentry, target);
}

/* rename_lock held for writing.  Moving a connected directory alias needs
 * the locks a rename would hold; only try them, since sleeping here could
 * deadlock with a rename in progress; not checked. */
static int __d_unalias(struct inode *inode, struct dentry *dentry, struct dentry *alias)
	__no_thread_safety_analysis
{
	struct mutex *m1 = nullptr;
	struct rw_semaphore *m2 = nullptr;
	int ret = -ESTALE;

	if (alias->d_parent == dentry->d_parent)
		goto out;
	if (!mutex_trylock(&dentry->d_sb->s_vfs_rename_mutex))
		goto out_err;
	m1 = &dentry->d_sb->s_vfs_rename_mutex;
	if (!down_read_trylock(&alias->d_parent->d_inode->i_rwsem))
		goto out_err;
	m2 = &alias->d_parent->d_inode->i_rwsem;
out:
	__d_move(alias, dentry, false);
	ret = 0;
out_err:
	if (m2)
		up_read(m2);
	if (m1)
		mutex_unlock(m1);
	return ret;
}

KOVRA_BEGIN_DECLS

struct dentry *d_find_any_alias(struct inode *inode)
{
	struct dentry *de;

	spin_lock(&inode->i_lock);
	de = __d_find_any_alias(inode);
	spin_unlock(&inode->i_lock);
	return de;
}

struct dentry *d_find_alias(struct inode *inode)
{
	struct dentry *de = nullptr;

	if (!hlist_empty(&inode->i_dentry)) {
		spin_lock(&inode->i_lock);
		de = __d_find_alias(inode);
		spin_unlock(&inode->i_lock);
	}
	return de;
}

struct dentry *d_obtain_alias(struct inode *inode)
{
	return __d_obtain_alias(inode, true);
}

struct dentry *d_obtain_root(struct inode *inode)
{
	return __d_obtain_alias(inode, false);
}

/* Takes or releases inode->i_lock on some paths only: not checked. */
struct dentry *d_splice_alias(struct inode *inode, struct dentry *dentry)
	__no_thread_safety_analysis
{
	if (IS_ERR(inode))
		return (struct dentry *)inode;

	BUG_ON(!d_unhashed(dentry));

	if (!inode)
		goto out;

	security_d_instantiate(dentry, inode);
	spin_lock(&inode->i_lock);
	if (S_ISDIR(inode->i_mode)) {
		struct dentry *new_ = __d_find_any_alias(inode);

		if (unlikely(new_)) {
			/* The caller's inode reference is not needed any more. */
			spin_unlock(&inode->i_lock);
			write_seqlock(&rename_lock);
			if (unlikely(d_ancestor(new_, dentry))) {
				write_sequnlock(&rename_lock);
				dput(new_);
				new_ = (struct dentry *)ERR_PTR(-ELOOP);
				if (__ratelimit(&splice_loop_rs))
					pr_warn("VFS: Lookup of '%s' in %s %s would have caused loop\n",
						    dentry->d_name.name, inode->i_sb->s_type->name,
						    inode->i_sb->s_id);
			} else if (!IS_ROOT(new_)) {
				int err = __d_unalias(inode, dentry, new_);

				write_sequnlock(&rename_lock);
				if (err) {
					dput(new_);
					new_ = (struct dentry *)ERR_PTR(err);
				}
			} else {
				__d_move(new_, dentry, false);
				write_sequnlock(&rename_lock);
			}
			iput(inode);
			return new_;
		}
	}
out:
	__d_add(dentry, inode);
	return nullptr;
}

void d_tmpfile(struct dentry *dentry, struct inode *inode)
{
	drop_nlink(inode);
	__mark_inode_dirty(inode, INODE_DIRTY_SYNC | INODE_DIRTY_DATASYNC | INODE_DIRTY_PAGES);
	BUG_ON(dentry->d_name.name != dentry->d_iname || !hlist_unhashed(&dentry->d_u.d_alias) ||
	       !d_unlinked(dentry));
	spin_lock(&dentry->d_parent->d_lock);
	spin_lock(&dentry->d_lock);
	dentry->d_name.len = (u32)snprintf((char *)dentry->d_iname, DNAME_INLINE_LEN, "#%llu",
					   (unsigned long long)inode->i_ino);
	spin_unlock(&dentry->d_lock);
	spin_unlock(&dentry->d_parent->d_lock);
	d_instantiate(dentry, inode);
}

void d_move(struct dentry *dentry, struct dentry *target)
{
	write_seqlock(&rename_lock);
	__d_move(dentry, target, false);
	write_sequnlock(&rename_lock);
}

void d_exchange(struct dentry *dentry1, struct dentry *dentry2)
{
	write_seqlock(&rename_lock);
	WARN_ON(!dentry1->d_inode);
	WARN_ON(!dentry2->d_inode);
	WARN_ON(IS_ROOT(dentry1));
	WARN_ON(IS_ROOT(dentry2));
	__d_move(dentry1, dentry2, true);
	write_sequnlock(&rename_lock);
}

KOVRA_END_DECLS

/* --------------------------------------------------------- killing */

/* Hands dentry->d_lock, inode->i_lock over to or from its caller: not checked. */
static void dentry_unlink_inode(struct dentry *dentry)
	__no_thread_safety_analysis
{
	struct inode *inode = dentry->d_inode;
	bool hashed = !d_unhashed(dentry);

	if (hashed)
		raw_write_seqcount_begin(&dentry->d_seq);
	__d_clear_type_and_inode(dentry);
	hlist_del_init(&dentry->d_u.d_alias);
	if (hashed)
		raw_write_seqcount_end(&dentry->d_seq);
	spin_unlock(&dentry->d_lock);
	spin_unlock(&inode->i_lock);
	if (!inode->i_nlink)
		fsnotify_inoderemove(inode);
	if (dentry->d_op && dentry->d_op->d_iput)
		dentry->d_op->d_iput(dentry, inode);
	else
		iput(inode);
}

/* Without the sibling's d_lock: a cursor is one from its allocation on
 * and an entry that is not never becomes one. */
static bool d_is_cursor(struct dentry *dentry) __no_thread_safety_analysis
{
	return dentry->d_flags & DENTRY_CURSOR;
}

static void dentry_unlist(struct dentry *dentry, struct dentry *parent)
	__must_hold(dentry->d_lock) __must_hold(parent->d_lock)
{
	struct dentry *next;

	d_child_lock_held(parent, dentry);
	dentry->d_flags |= DENTRY_KILLED;
	if (unlikely(list_empty(&dentry->d_child)))
		return;
	__list_del(dentry->d_child.prev, dentry->d_child.next);
	/* A walk resuming from here must not land on a cursor that moves. */
	while (dentry->d_child.next != &parent->d_subdirs) {
		next = list_entry(dentry->d_child.next, struct dentry, d_child);
		d_child_lock_held(parent, next);
		if (likely(!d_is_cursor(next)))
			break;
		dentry->d_child.next = next->d_child.next;
	}
}

/* d_lock, the parent's d_lock (unless a root) and the inode's i_lock are
 * held; all are released; not checked. */
static void __dentry_kill(struct dentry *dentry)
	__no_thread_safety_analysis
{
	struct dentry *parent = nullptr;
	bool can_free = true;

	if (!IS_ROOT(dentry))
		parent = dentry->d_parent;

	lockref_mark_dead(&dentry->d_lockref);

	if (dentry->d_flags & DENTRY_OP_PRUNE)
		dentry->d_op->d_prune(dentry);

	if (dentry->d_flags & DENTRY_ON_LRU) {
		if (!(dentry->d_flags & DENTRY_ON_SHRINK_LIST))
			d_lru_del(dentry);
	}
	__d_drop(dentry);
	dentry_unlist(dentry, parent ? parent : dentry);
	if (parent)
		spin_unlock(&parent->d_lock);
	if (dentry->d_inode)
		dentry_unlink_inode(dentry);
	else
		spin_unlock(&dentry->d_lock);
	this_cpu_add(nr_dentry, -1);
	if (dentry->d_op && dentry->d_op->d_release)
		dentry->d_op->d_release(dentry);

	spin_lock(&dentry->d_lock);
	if (dentry->d_flags & DENTRY_ON_SHRINK_LIST) {
		dentry->d_flags |= DENTRY_MAY_FREE;
		can_free = false;
	}
	spin_unlock(&dentry->d_lock);
	if (likely(can_free))
		dentry_free(dentry);
}

/* Kills an entry with count 1 and d_lock held; returns the parent whose
 * reference it held, or the entry itself when a lock could not be taken
 * (the caller retries), or null for a root; not checked. */
static struct dentry *dentry_kill(struct dentry *dentry)
	__no_thread_safety_analysis
{
	struct inode *inode = dentry->d_inode;
	struct dentry *parent = nullptr;

	if (inode && unlikely(!spin_trylock(&inode->i_lock)))
		goto failed;

	if (!IS_ROOT(dentry)) {
		parent = dentry->d_parent;
		if (unlikely(!spin_trylock(&parent->d_lock))) {
			if (inode)
				spin_unlock(&inode->i_lock);
			goto failed;
		}
	}
	__dentry_kill(dentry);
	return parent;

failed:
	spin_unlock(&dentry->d_lock);
	return dentry;
}

/* Takes or releases dentry->d_lock, parent->d_lock on some paths only: not checked. */
static struct dentry *lock_parent(struct dentry *dentry)
	__no_thread_safety_analysis
{
	struct dentry *parent = dentry->d_parent;

	if (IS_ROOT(dentry))
		return nullptr;
	if (unlikely(dentry->d_lockref.count < 0))
		return nullptr;
	if (likely(spin_trylock(&parent->d_lock)))
		return parent;
	rcu_read_lock();
	spin_unlock(&dentry->d_lock);
again:
	parent = READ_ONCE(dentry->d_parent);
	spin_lock(&parent->d_lock);
	/* A rename may have moved us while we waited. */
	if (unlikely(parent != dentry->d_parent)) {
		spin_unlock(&parent->d_lock);
		goto again;
	}
	rcu_read_unlock();
	if (parent != dentry)
		spin_lock(&dentry->d_lock);
	else
		parent = nullptr;
	return parent;
}

/* The lock-free half of dput: true when done; not checked. */
static bool fast_dput(struct dentry *dentry)
	__no_thread_safety_analysis
{
	int ret;
	unsigned int d_flags;

	if (unlikely(dentry->d_flags & DENTRY_OP_DELETE))
		return lockref_put_or_lock(&dentry->d_lockref);

	ret = lockref_put_return(&dentry->d_lockref);
	if (unlikely(ret < 0)) {
		spin_lock(&dentry->d_lock);
		if (dentry->d_lockref.count > 1) {
			dentry->d_lockref.count--;
			spin_unlock(&dentry->d_lock);
			return true;
		}
		return false;
	}
	if (ret)
		return true;

	/* Count 0: a cached, referenced entry on the LRU needs no lock. */
	__atomic_thread_fence(__ATOMIC_ACQUIRE);
	d_flags = READ_ONCE(dentry->d_flags);
	d_flags &= DENTRY_REFERENCED | DENTRY_ON_LRU | DENTRY_DISCONNECTED;
	if (d_flags == (DENTRY_REFERENCED | DENTRY_ON_LRU) && !d_unhashed(dentry))
		return true;

	spin_lock(&dentry->d_lock);
	if (dentry->d_lockref.count) {
		spin_unlock(&dentry->d_lock);
		return true;
	}
	dentry->d_lockref.count = 1;
	return false;
}

KOVRA_BEGIN_DECLS

/* Hands dentry->d_lock over to or from its caller: not checked. */
void dput(struct dentry *dentry)
	__no_thread_safety_analysis
{
	if (unlikely(!dentry))
		return;

repeat:
	cond_resched();
	rcu_read_lock();
	if (likely(fast_dput(dentry))) {
		rcu_read_unlock();
		return;
	}
	rcu_read_unlock();

	/* Slow path: d_lock held, count 1. */
	WARN_ON(d_in_lookup(dentry));

	if (unlikely(d_unhashed(dentry)))
		goto kill_it;
	if (unlikely(dentry->d_flags & DENTRY_DISCONNECTED))
		goto kill_it;
	if (unlikely(dentry->d_flags & DENTRY_OP_DELETE)) {
		if (dentry->d_op->d_delete(dentry))
			goto kill_it;
	}

	if (!(dentry->d_flags & DENTRY_REFERENCED))
		dentry->d_flags |= DENTRY_REFERENCED;
	dentry_lru_add(dentry);
	dentry->d_lockref.count--;
	spin_unlock(&dentry->d_lock);
	return;

kill_it:
	{
		struct dentry *next = dentry_kill(dentry);

		if (next == dentry) {
			cond_resched();
			goto repeat;
		}
		dentry = next;
	}
	if (dentry)
		goto repeat;
}

struct dentry *dget_parent(struct dentry *dentry)
{
	int gotref;
	struct dentry *ret;

	rcu_read_lock();
	ret = READ_ONCE(dentry->d_parent);
	gotref = lockref_get_not_zero(&ret->d_lockref);
	rcu_read_unlock();
	if (likely(gotref)) {
		if (likely(ret == READ_ONCE(dentry->d_parent)))
			return ret;
		dput(ret);
	}

repeat:
	rcu_read_lock();
	ret = dentry->d_parent;
	spin_lock(&ret->d_lock);
	if (unlikely(ret != dentry->d_parent)) {
		spin_unlock(&ret->d_lock);
		rcu_read_unlock();
		goto repeat;
	}
	rcu_read_unlock();
	BUG_ON(!ret->d_lockref.count);
	ret->d_lockref.count++;
	spin_unlock(&ret->d_lock);
	return ret;
}

/* Takes or releases dentry->d_lock, inode->i_lock on some paths only: not checked. */
void d_delete(struct dentry *dentry)
	__no_thread_safety_analysis
{
	struct inode *inode;
	int isdir = 0;

again:
	spin_lock(&dentry->d_lock);
	inode = dentry->d_inode;
	isdir = inode && S_ISDIR(inode->i_mode);
	if (dentry->d_lockref.count == 1 && inode) {
		if (!spin_trylock(&inode->i_lock)) {
			spin_unlock(&dentry->d_lock);
			cpu_relax();
			goto again;
		}
		dentry->d_flags &= ~DENTRY_CANT_MOUNT;
		dentry_unlink_inode(dentry);
		fsnotify_nameremove(dentry, isdir);
		return;
	}
	if (!d_unhashed(dentry))
		__d_drop(dentry);
	spin_unlock(&dentry->d_lock);
	fsnotify_nameremove(dentry, isdir);
}

/* Drops and retakes dentry->d_lock, inode->i_lock, parent->d_lock inside its
 * loop: not checked. */
void d_prune_aliases(struct inode *inode)
	__no_thread_safety_analysis
{
	struct dentry *dentry;

restart:
	spin_lock(&inode->i_lock);
	hlist_for_each_entry(dentry, &inode->i_dentry, d_u.d_alias) {
		spin_lock(&dentry->d_lock);
		if (!dentry->d_lockref.count) {
			struct dentry *parent = lock_parent(dentry);

			if (likely(!dentry->d_lockref.count)) {
				__dentry_kill(dentry);
				dput(parent);
				goto restart;
			}
			if (parent)
				spin_unlock(&parent->d_lock);
		}
		spin_unlock(&dentry->d_lock);
	}
	spin_unlock(&inode->i_lock);
}

KOVRA_END_DECLS

/* Drops and retakes dentry->d_lock, inode->i_lock, parent->d_lock inside its
 * loop: not checked. */
static void shrink_dentry_list(struct list_head *list)
	__no_thread_safety_analysis
{
	struct dentry *dentry, *parent;

	while (!list_empty(list)) {
		struct inode *inode;

		dentry = list_entry(list->prev, struct dentry, d_lru);
		spin_lock(&dentry->d_lock);
		parent = lock_parent(dentry);

		/* Off the list before anything else: it may be freed below. */
		d_shrink_del(dentry);

		if (dentry->d_lockref.count > 0) {
			spin_unlock(&dentry->d_lock);
			if (parent)
				spin_unlock(&parent->d_lock);
			continue;
		}

		if (unlikely(dentry->d_flags & DENTRY_KILLED)) {
			bool can_free = dentry->d_flags & DENTRY_MAY_FREE;

			spin_unlock(&dentry->d_lock);
			if (parent)
				spin_unlock(&parent->d_lock);
			if (can_free)
				dentry_free(dentry);
			continue;
		}

		inode = dentry->d_inode;
		if (inode && unlikely(!spin_trylock(&inode->i_lock))) {
			d_shrink_add(dentry, list);
			spin_unlock(&dentry->d_lock);
			if (parent)
				spin_unlock(&parent->d_lock);
			continue;
		}

		__dentry_kill(dentry);

		/* Ancestors whose last child this was go too, so that repeated
		 * shrinks of one subtree stay linear. */
		dentry = parent;
		while (dentry && !lockref_put_or_lock(&dentry->d_lockref)) {
			parent = lock_parent(dentry);
			if (dentry->d_lockref.count != 1) {
				dentry->d_lockref.count--;
				spin_unlock(&dentry->d_lock);
				if (parent)
					spin_unlock(&parent->d_lock);
				break;
			}
			inode = dentry->d_inode;
			if (unlikely(inode && !spin_trylock(&inode->i_lock))) {
				spin_unlock(&dentry->d_lock);
				if (parent)
					spin_unlock(&parent->d_lock);
				cpu_relax();
				continue;
			}
			__dentry_kill(dentry);
			dentry = parent;
		}
	}
}

static enum lru_status dentry_lru_isolate(struct list_head *item, struct list_lru_one *lru,
					  spinlock_t *lru_lock, void *arg)
{
	struct list_head *freeable = (struct list_head *)arg;
	struct dentry *dentry = container_of(item, struct dentry, d_lru);

	if (!spin_trylock(&dentry->d_lock))
		return LRU_SKIP;

	/* In use but left on the LRU by a lookup: it leaves lazily here. */
	if (dentry->d_lockref.count) {
		d_lru_isolate(lru, dentry);
		spin_unlock(&dentry->d_lock);
		return LRU_REMOVED;
	}

	if (dentry->d_flags & DENTRY_REFERENCED) {
		dentry->d_flags &= ~DENTRY_REFERENCED;
		spin_unlock(&dentry->d_lock);
		return LRU_ROTATE;
	}

	d_lru_shrink_move(lru, dentry, freeable);
	spin_unlock(&dentry->d_lock);
	return LRU_REMOVED;
}

static enum lru_status dentry_lru_isolate_shrink(struct list_head *item, struct list_lru_one *lru,
						 spinlock_t *lru_lock, void *arg)
{
	struct list_head *freeable = (struct list_head *)arg;
	struct dentry *dentry = container_of(item, struct dentry, d_lru);

	if (!spin_trylock(&dentry->d_lock))
		return LRU_SKIP;
	d_lru_shrink_move(lru, dentry, freeable);
	spin_unlock(&dentry->d_lock);
	return LRU_REMOVED;
}

KOVRA_BEGIN_DECLS

long prune_dcache_sb(struct super_block *sb, struct shrink_control *sc)
{
	LIST_HEAD(dispose);
	long freed;

	freed = list_lru_walk_one(&sb->s_dentry_lru, sc->nid, sc->memcg, dentry_lru_isolate,
				  &dispose, &sc->nr_to_scan);
	shrink_dentry_list(&dispose);
	return freed;
}

void shrink_dcache_sb(struct super_block *sb)
{
	long freed;

	do {
		LIST_HEAD(dispose);
		unsigned long nr = ~0UL;

		freed = list_lru_walk_node(&sb->s_dentry_lru, 0, dentry_lru_isolate_shrink,
					   &dispose, &nr);
		shrink_dentry_list(&dispose);
		cond_resched();
	} while (freed > 0);
}

KOVRA_END_DECLS

/* ------------------------------------------------------ subtree walk */

/* Takes child->d_lock, dentry->d_lock, rename_lock, this_parent->d_lock in the
 * mode its callee chooses, or hands it on: not checked. */
static void d_walk(struct dentry *parent, void *data,
		   enum d_walk_ret (*enter)(void *, struct dentry *),
		   void (*finish)(void *))
	__no_thread_safety_analysis
{
	struct dentry *this_parent;
	struct list_head *next;
	unsigned seq = 0;
	enum d_walk_ret ret;
	bool retry = true;
	bool locked = false;

again:
	if (!locked)
		seq = read_seqbegin(&rename_lock);
	this_parent = parent;
	spin_lock(&this_parent->d_lock);

	ret = enter(data, this_parent);
	switch (ret) {
	case D_WALK_CONTINUE:
		break;
	case D_WALK_QUIT:
	case D_WALK_SKIP:
		goto out_unlock;
	case D_WALK_NORETRY:
		retry = false;
		break;
	}
repeat:
	next = this_parent->d_subdirs.next;
resume:
	while (next != &this_parent->d_subdirs) {
		struct list_head *tmp = next;
		struct dentry *dentry = list_entry(tmp, struct dentry, d_child);

		next = tmp->next;
		if (unlikely(dentry->d_flags & DENTRY_CURSOR))
			continue;

		spin_lock(&dentry->d_lock);
		ret = enter(data, dentry);
		switch (ret) {
		case D_WALK_CONTINUE:
			break;
		case D_WALK_QUIT:
			spin_unlock(&dentry->d_lock);
			goto out_unlock;
		case D_WALK_NORETRY:
			retry = false;
			break;
		case D_WALK_SKIP:
			spin_unlock(&dentry->d_lock);
			continue;
		}

		if (!list_empty(&dentry->d_subdirs)) {
			spin_unlock(&this_parent->d_lock);
			this_parent = dentry;
			goto repeat;
		}
		spin_unlock(&dentry->d_lock);
	}
	/* All done at this level: ascend and resume the search. */
	rcu_read_lock();
ascend:
	if (this_parent != parent) {
		struct dentry *child = this_parent;

		this_parent = child->d_parent;
		spin_unlock(&child->d_lock);
		spin_lock(&this_parent->d_lock);

		/* A rename may have moved child: start over. */
		if (!locked && read_seqretry(&rename_lock, seq))
			goto rename_retry;
		/* Skip the siblings that were killed meanwhile. */
		do {
			next = child->d_child.next;
			if (next == &this_parent->d_subdirs)
				goto ascend;
			child = list_entry(next, struct dentry, d_child);
		} while (unlikely(child->d_flags & DENTRY_KILLED));
		rcu_read_unlock();
		goto resume;
	}
	if (!locked && read_seqretry(&rename_lock, seq))
		goto rename_retry;
	rcu_read_unlock();
	if (finish)
		finish(data);

out_unlock:
	spin_unlock(&this_parent->d_lock);
	if (locked)
		write_sequnlock(&rename_lock);
	return;

rename_retry:
	spin_unlock(&this_parent->d_lock);
	rcu_read_unlock();
	BUG_ON(locked);
	if (!retry)
		return;
	/* The second pass holds rename_lock and cannot be disturbed. */
	locked = true;
	write_seqlock(&rename_lock);
	goto again;
}

struct select_data {
	struct dentry *start;
	struct list_head dispose;
	int found;
};

struct detach_data {
	struct select_data select;
	struct dentry *mountpoint;
};

static enum d_walk_ret select_collect(void *_data, struct dentry *dentry)
	__must_hold(dentry->d_lock)
{
	struct select_data *data = (struct select_data *)_data;
	enum d_walk_ret ret = D_WALK_CONTINUE;

	if (data->start == dentry)
		goto out;

	if (dentry->d_flags & DENTRY_ON_SHRINK_LIST) {
		data->found++;
	} else {
		if (dentry->d_flags & DENTRY_ON_LRU)
			d_lru_del(dentry);
		if (!dentry->d_lockref.count) {
			d_shrink_add(dentry, &data->dispose);
			data->found++;
		}
	}
	if (!list_empty(&data->dispose))
		ret = resched_wanted() ? D_WALK_QUIT : D_WALK_NORETRY;
out:
	return ret;
}

static enum d_walk_ret detach_and_collect(void *_data, struct dentry *dentry)
	__must_hold(dentry->d_lock)
{
	struct detach_data *data = (struct detach_data *)_data;

	if (d_mountpoint(dentry)) {
		dget_dlock(dentry);
		data->mountpoint = dentry;
		return D_WALK_QUIT;
	}
	return select_collect(&data->select, dentry);
}

static void check_and_drop(void *_data)
{
	struct detach_data *data = (struct detach_data *)_data;

	if (!data->mountpoint && list_empty(&data->select.dispose))
		__d_drop(data->select.start);
}

static enum d_walk_ret d_genocide_kill(void *data, struct dentry *dentry)
	__must_hold(dentry->d_lock)
{
	struct dentry *root = (struct dentry *)data;

	if (dentry != root) {
		if (d_unhashed(dentry) || !dentry->d_inode)
			return D_WALK_SKIP;
		if (!(dentry->d_flags & DENTRY_GENOCIDE)) {
			dentry->d_flags |= DENTRY_GENOCIDE;
			dentry->d_lockref.count--;
		}
	}
	return D_WALK_CONTINUE;
}

static enum d_walk_ret check_mount(void *data, struct dentry *dentry)
	__must_hold(dentry->d_lock)
{
	if (d_mountpoint(dentry)) {
		*(int *)data = 1;
		return D_WALK_QUIT;
	}
	return D_WALK_CONTINUE;
}

static enum d_walk_ret umount_check(void *_data, struct dentry *dentry)
	__must_hold(dentry->d_lock)
{
	struct dentry *root = (struct dentry *)_data;

	/* Entries with children: the children are reported instead. */
	if (!list_empty(&dentry->d_subdirs))
		return D_WALK_CONTINUE;
	if (dentry == root && dentry->d_lockref.count == 1)
		return D_WALK_CONTINUE;
	printk(KERN_ERR "BUG: Dentry %p{i=%lx,n=%pd}  still in use (%d) [unmount of %s %s]\n",
	       dentry, dentry->d_inode ? dentry->d_inode->i_ino : 0UL, dentry,
	       dentry->d_lockref.count, dentry->d_sb->s_type->name, dentry->d_sb->s_id);
	WARN_ON(1);
	return D_WALK_CONTINUE;
}

KOVRA_BEGIN_DECLS

int have_submounts(struct dentry *parent)
{
	int ret = 0;

	d_walk(parent, &ret, check_mount, nullptr);
	return ret;
}

void shrink_dcache_parent(struct dentry *parent)
{
	for (;;) {
		struct select_data data;

		INIT_LIST_HEAD(&data.dispose);
		data.start = parent;
		data.found = 0;

		d_walk(parent, &data, select_collect, nullptr);
		if (!data.found)
			break;
		shrink_dentry_list(&data.dispose);
		cond_resched();
	}
}

void d_genocide(struct dentry *parent)
{
	d_walk(parent, parent, d_genocide_kill, nullptr);
}
EXPORT_SYMBOL(d_genocide);

void d_invalidate(struct dentry *dentry)
{
	spin_lock(&dentry->d_lock);
	if (d_unhashed(dentry)) {
		spin_unlock(&dentry->d_lock);
		return;
	}
	spin_unlock(&dentry->d_lock);

	if (!dentry->d_inode) {
		d_drop(dentry);
		return;
	}

	for (;;) {
		struct detach_data data;

		data.mountpoint = nullptr;
		INIT_LIST_HEAD(&data.select.dispose);
		data.select.start = dentry;
		data.select.found = 0;

		d_walk(dentry, &data, detach_and_collect, check_and_drop);

		if (!list_empty(&data.select.dispose))
			shrink_dentry_list(&data.select.dispose);
		else if (!data.mountpoint)
			return;

		if (data.mountpoint) {
			detach_mounts(data.mountpoint);
			dput(data.mountpoint);
		}
		cond_resched();
	}
}

KOVRA_END_DECLS

static void do_one_tree(struct dentry *dentry)
{
	shrink_dcache_parent(dentry);
	d_walk(dentry, dentry, umount_check, nullptr);
	d_drop(dentry);
	dput(dentry);
}

KOVRA_BEGIN_DECLS

void shrink_dcache_for_umount(struct super_block *sb)
{
	struct dentry *dentry;

	if (down_read_trylock(&sb->s_umount)) {
		up_read(&sb->s_umount);
		WARN(1, "s_umount should've been locked");
	}

	dentry = sb->s_root;
	sb->s_root = nullptr;
	do_one_tree(dentry);

	while (!hlist_bl_empty(&sb->s_anon)) {
		dentry = dget(hlist_bl_entry(hlist_bl_first(&sb->s_anon), struct dentry, d_hash));
		do_one_tree(dentry);
	}
}

/* ------------------------------------------------------ statistics */

long get_nr_dentry(void)
{
	return sum_percpu_count(&nr_dentry);
}

long get_nr_dentry_unused(void)
{
	return sum_percpu_count(&nr_dentry_unused);
}

void dentry_stat_refresh(void)
{
	dentry_stat.nr_dentry = get_nr_dentry();
	dentry_stat.nr_unused = get_nr_dentry_unused();
}

int proc_nr_dentry(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
		   loff_t *ppos)
{
	dentry_stat_refresh();
	return proc_doulongvec_minmax(table, write, buffer, lenp, ppos);
}

/* ------------------------------------------------------- start-up */

static int __init set_dhash_entries(char *str)
{
	if (!str)
		return 0;
	dhash_entries = simple_strtoul(str, &str, 0);
	return 1;
}
__setup("dhash_entries=", set_dhash_entries);

KOVRA_END_DECLS

static void __init dcache_init_early(void)
{
	unsigned int i;

	/* With hashdist the table is spread over the nodes once vmalloc
	 * works, in dcache_init. */
	if (hashdist)
		return;

	dentry_hashtable = (struct hlist_bl_head *)
		alloc_large_system_hash("Dentry cache", sizeof(struct hlist_bl_head), dhash_entries,
					13, HASH_EARLY, &d_hash_shift, nullptr, 0, 0);
	for (i = 0; i < (1U << d_hash_shift); i++)
		INIT_HLIST_BL_HEAD(dentry_hashtable + i);
}

static void __init dcache_init(void)
{
	unsigned int i;

	dentry_cache = kmem_cache_create("dentry", sizeof(struct dentry), __alignof__(struct dentry),
					 SLAB_RECLAIMABLE | SLAB_PANIC_ON_FAIL | SLAB_SPREAD_NODES |
					 SLAB_MEMCG_CHARGED, nullptr);
	for (i = 0; i < (1U << IN_LOOKUP_SHIFT); i++)
		INIT_HLIST_BL_HEAD(in_lookup_hashtable + i);

	if (!hashdist)
		return;

	dentry_hashtable = (struct hlist_bl_head *)
		alloc_large_system_hash("Dentry cache", sizeof(struct hlist_bl_head), dhash_entries,
					13, 0, &d_hash_shift, nullptr, 0, 0);
	for (i = 0; i < (1U << d_hash_shift); i++)
		INIT_HLIST_BL_HEAD(dentry_hashtable + i);
}

KOVRA_BEGIN_DECLS

void __init vfs_caches_init_early(void)
{
	dcache_init_early();
	inode_init_early();
}

void __init vfs_caches_init(void)
{
	names_cachep = kmem_cache_create("names_cache", 4096, 0,
					 SLAB_CACHELINE_ALIGN | SLAB_PANIC_ON_FAIL, nullptr);

	fs_struct_init();
	dcache_init();
	inode_init();
	files_init();
	files_maxfiles_init();
	mnt_init();
	bdev_cache_init();
	chrdev_init();
}

KOVRA_END_DECLS
