/* Directory entries: the names of the file-system tree, cached per
 * directory and found without locks under RCU. */
#ifndef KOVRA_DCACHE_H
#define KOVRA_DCACHE_H

#include <kovra/types.h>
#include <kovra/list_bl.h>
#include <kovra/lockref.h>
#include <kovra/seqlock.h>
#include <kovra/rcupdate.h>
#include <kovra/wait.h>
#include <kovra/word_at_a_time.h>
#include <kovra/uaccess.h>
#include <stddef.h>

struct inode;
struct super_block;
struct path;
struct vfsmount;

/* A name with its hash.  Comparing hash_len compares hash and length in
 * one step. */
struct qstr {
	union {
		struct {
			u32 hash;
			u32 len;
		};
		u64 hash_len;
	};
	const unsigned char *name;
};

static_assert(offsetof(struct qstr, hash) == 0);
static_assert(offsetof(struct qstr, len) == 4);

#define QSTR_INIT(n, l) { { { 0, (l) } }, (const unsigned char *)(n) }
#define hashlen_hash(hashlen) ((u32)(hashlen))
#define hashlen_len(hashlen)  ((u32)((hashlen) >> 32))
#define hashlen_create(hash, len) ((u64)(len) << 32 | (u32)(hash))

#define DNAME_INLINE_LEN 32

/* d_flags */
#define DENTRY_OP_HASH			0x00000001
#define DENTRY_OP_COMPARE		0x00000002
#define DENTRY_OP_REVALIDATE		0x00000004
#define DENTRY_OP_DELETE		0x00000008
#define DENTRY_OP_PRUNE			0x00000010
#define DENTRY_DISCONNECTED		0x00000020
#define DENTRY_REFERENCED		0x00000040
#define DENTRY_RCU_ACCESS		0x00000080
#define DENTRY_CANT_MOUNT		0x00000100
#define DENTRY_GENOCIDE			0x00000200
#define DENTRY_ON_SHRINK_LIST		0x00000400
#define DENTRY_OP_WEAK_REVALIDATE	0x00000800
#define DENTRY_FS_RENAMED		0x00001000
#define DENTRY_HAS_COOKIE		0x00002000
#define DENTRY_PARENT_WATCHED		0x00004000
#define DENTRY_KILLED			0x00008000
#define DENTRY_MOUNTED			0x00010000
#define DENTRY_NEED_AUTOMOUNT		0x00020000
#define DENTRY_MANAGE_TRANSIT		0x00040000
#define DENTRY_ON_LRU			0x00080000
#define DENTRY_TYPE_MASK		0x00700000
#define DENTRY_MISS_TYPE		0x00000000
#define DENTRY_WHITEOUT_TYPE		0x00100000
#define DENTRY_DIRECTORY_TYPE		0x00200000
#define DENTRY_AUTODIR_TYPE		0x00300000
#define DENTRY_REGULAR_TYPE		0x00400000
#define DENTRY_SPECIAL_TYPE		0x00500000
#define DENTRY_SYMLINK_TYPE		0x00600000
#define DENTRY_MAY_FREE			0x00800000
#define DENTRY_FALLTHRU			0x01000000
#define DENTRY_OP_REAL			0x04000000
#define DENTRY_IN_LOOKUP		0x10000000
#define DENTRY_CURSOR			0x20000000

#define DENTRY_MANAGED (DENTRY_MOUNTED | DENTRY_NEED_AUTOMOUNT | DENTRY_MANAGE_TRANSIT)
static_assert(DENTRY_MANAGED == 0x70000);
/* Every operation bit: an entry carrying one already has operations. */
#define DENTRY_OP_FLAGS (DENTRY_OP_HASH | DENTRY_OP_COMPARE | DENTRY_OP_REVALIDATE | \
			 DENTRY_OP_DELETE | DENTRY_OP_PRUNE | DENTRY_OP_WEAK_REVALIDATE | \
			 DENTRY_OP_REAL)
static_assert(DENTRY_OP_FLAGS == 0x400081f);

struct dentry {
	unsigned int d_flags __guarded_by(d_lockref.lock);
	seqcount_t d_seq;		/* odd while name, parent or inode change */
	struct hlist_bl_node d_hash;	/* hash bucket, or s_anon */
	struct dentry *d_parent;	/* itself for a root */
	struct qstr d_name;
	struct inode *d_inode;		/* null: negative */
	unsigned char d_iname[DNAME_INLINE_LEN];
	/* d_lock and the count.  d_lock guards the flags, the LRU link and
	 * the list of children.  A parent's d_lock is taken before its
	 * child's, two unrelated entries' in address order, and an inode's
	 * i_lock before the d_lock of its aliases. */
	struct lockref d_lockref;
	const struct dentry_operations *d_op;
	struct super_block *d_sb;
	unsigned long d_time;
	void *d_fsdata;
	union {
		struct list_head d_lru __guarded_by(d_lockref.lock);	/* LRU or shrink list */
		wait_queue_head_t *d_wait;	/* while in lookup */
	};
	struct list_head d_child __guarded_by(d_parent->d_lockref.lock);	/* in the parent's d_subdirs */
	struct list_head d_subdirs __guarded_by(d_lockref.lock);
	union {
		struct hlist_node d_alias;	  /* in the inode's i_dentry */
		struct hlist_bl_node d_in_lookup_hash;
		struct rcu_head d_rcu;
	} d_u;
};

#define d_lock d_lockref.lock

struct dentry_operations {
	int (*d_revalidate)(struct dentry *dentry, unsigned int flags);
	int (*d_weak_revalidate)(struct dentry *dentry, unsigned int flags);
	int (*d_hash)(const struct dentry *dentry, struct qstr *name);
	int (*d_compare)(const struct dentry *dentry, unsigned int len, const char *str,
			 const struct qstr *name);
	int (*d_delete)(const struct dentry *dentry);
	int (*d_init)(struct dentry *dentry);
	void (*d_release)(struct dentry *dentry);
	void (*d_prune)(struct dentry *dentry);
	void (*d_iput)(struct dentry *dentry, struct inode *inode);
	char *(*d_dname)(struct dentry *dentry, char *buffer, int buflen);
	struct vfsmount *(*d_automount)(struct path *path);
	int (*d_manage)(struct dentry *dentry, bool rcu_walk);
	struct dentry *(*d_real)(struct dentry *dentry, const struct inode *inode,
				 unsigned int flags);
};

/* Storage of a name longer than the inline array, shared by count. */
struct external_name {
	union {
		atomic_t count;
		struct rcu_head head;
	} u;
	unsigned char name[];
};

/* The "dentry-state" table. */
struct dentry_stat_t {
	long nr_dentry;
	long nr_unused;
	long age_limit;
	long want_pages;
	long dummy[2];
};

enum d_walk_ret {
	D_WALK_CONTINUE = 0,
	D_WALK_QUIT = 1,
	D_WALK_NORETRY = 2,
	D_WALK_SKIP = 3,
};

/* Compares a name word by word: whole words while more than eight bytes
 * remain, then the last one to eight bytes under a mask, so that bytes
 * past either name are never compared.  The candidate's bytes cs are read
 * a word at a time (a dentry name is NUL-terminated inside its own
 * storage, which ends on a word boundary); the key ct is loaded with
 * unaligned loads, its last partial word byte by byte.  0 when equal. */
static inline int dentry_string_cmp(const unsigned char *cs, const unsigned char *ct,
				    unsigned int tcount)
{
	unsigned long a, b, mask;

	for (;;) {
		a = read_word_at_a_time(cs);
		if (tcount < sizeof(unsigned long)) {
			/* The key may end just before an unmapped page. */
			b = 0;
			__builtin_memcpy(&b, ct, tcount);
			break;
		}
		b = read_word_at_a_time(ct);
		if (a != b)
			return 1;
		cs += sizeof(unsigned long);
		ct += sizeof(unsigned long);
		tcount -= sizeof(unsigned long);
		if (!tcount)
			return 0;
	}
	mask = word_low_bytes(tcount);
	return ((a ^ b) & mask) != 0;
}

struct shrink_control;
struct ctl_table;

KOVRA_BEGIN_DECLS
static inline bool d_unhashed(const struct dentry *dentry)
{
	return hlist_bl_unhashed(&dentry->d_hash);
}

static inline bool d_unlinked(const struct dentry *dentry)
{
	return d_unhashed(dentry) && dentry->d_parent != dentry;
}

static inline bool IS_ROOT(const struct dentry *dentry)
{
	return dentry == dentry->d_parent;
}

/* Without d_lock: a hint for the walk, which finds the mount itself under
 * the mount lock and so sees a mount or umount that raced with this read. */
static inline bool d_mountpoint(const struct dentry *dentry) __no_thread_safety_analysis
{
	return dentry->d_flags & DENTRY_MOUNTED;
}

static inline unsigned int __d_entry_type(const struct dentry *dentry)
{
	return READ_ONCE(dentry->d_flags) & DENTRY_TYPE_MASK;
}

static inline bool d_is_miss(const struct dentry *d) { return __d_entry_type(d) == DENTRY_MISS_TYPE; }
static inline bool d_is_dir(const struct dentry *d)
{
	unsigned int t = __d_entry_type(d);
	return t == DENTRY_DIRECTORY_TYPE || t == DENTRY_AUTODIR_TYPE;
}
static inline bool d_can_lookup(const struct dentry *d) { return __d_entry_type(d) == DENTRY_DIRECTORY_TYPE; }
static inline bool d_is_autodir(const struct dentry *d) { return __d_entry_type(d) == DENTRY_AUTODIR_TYPE; }
static inline bool d_is_whiteout(const struct dentry *d) { return __d_entry_type(d) == DENTRY_WHITEOUT_TYPE; }
/* Without d_lock: the same hint as d_mountpoint, for every managed bit. */
static inline bool d_managed(const struct dentry *d) __no_thread_safety_analysis
{
	return d->d_flags & DENTRY_MANAGED;
}
static inline bool d_is_symlink(const struct dentry *d) { return __d_entry_type(d) == DENTRY_SYMLINK_TYPE; }
static inline bool d_is_reg(const struct dentry *d) { return __d_entry_type(d) == DENTRY_REGULAR_TYPE; }
static inline bool d_is_negative(const struct dentry *d) { return d_is_miss(d); }
static inline bool d_is_positive(const struct dentry *d) { return !d_is_negative(d); }
static inline bool d_really_is_negative(const struct dentry *d) { return d->d_inode == nullptr; }
static inline bool d_really_is_positive(const struct dentry *d) { return d->d_inode != nullptr; }
static inline struct inode *d_inode(const struct dentry *d) { return d->d_inode; }

/* child was found on parent's list of children, and an entry leaves that
 * list (a move, a kill) only under its parent's d_lock: the holder of
 * parent's d_lock holds the lock of child's d_child link, which the
 * analysis names through child->d_parent.  Checks nothing at run time. */
static inline void d_child_lock_held(struct dentry *parent, struct dentry *child)
	__must_hold(parent->d_lock) __asserts_held(child->d_parent->d_lock)
{
	(void)parent;
	(void)child;
}
/* Without d_lock: an entry leaves lookup once and never returns to it, and
 * those that act on a true answer check again under d_lock. */
static inline bool d_in_lookup(const struct dentry *d) __no_thread_safety_analysis
{
	return d->d_flags & DENTRY_IN_LOOKUP;
}
/* Without d_lock: a file system sets DENTRY_FS_RENAMED when it renames an
 * entry away, with the directory's i_rwsem held, as the callers hold it. */
static inline bool d_fs_renamed(const struct dentry *d) __no_thread_safety_analysis
{
	return d->d_flags & DENTRY_FS_RENAMED;
}
/* The operation bits, without d_lock: d_set_d_op sets them before the entry
 * is published and nothing changes them afterwards. */
static inline unsigned int d_op_flags(const struct dentry *d) __no_thread_safety_analysis
{
	return d->d_flags & DENTRY_OP_FLAGS;
}

static inline struct dentry *dget_dlock(struct dentry *dentry)
{
	if (dentry)
		dentry->d_lockref.count++;
	return dentry;
}

static inline struct dentry *dget(struct dentry *dentry)
{
	if (dentry)
		lockref_get(&dentry->d_lockref);
	return dentry;
}

static inline unsigned int d_count(const struct dentry *dentry)
{
	return dentry->d_lockref.count;
}
extern seqlock_t rename_lock;
extern struct kmem_cache *names_cachep;
extern struct dentry_stat_t dentry_stat;
extern int sysctl_vfs_cache_pressure;

/* Allocation. */
struct dentry *__d_alloc(struct super_block *sb, const struct qstr *name);
struct dentry *d_alloc(struct dentry *parent, const struct qstr *name);
struct dentry *d_alloc_name(struct dentry *parent, const char *name);
struct dentry *d_alloc_pseudo(struct super_block *sb, const struct qstr *name);
struct dentry *d_alloc_cursor(struct dentry *parent);
struct dentry *d_make_root(struct inode *root_inode);
void d_set_d_op(struct dentry *dentry, const struct dentry_operations *op);

/* Attaching inodes. */
unsigned int d_flags_for_inode(struct inode *inode);
void d_instantiate(struct dentry *entry, struct inode *inode);
int d_instantiate_no_diralias(struct dentry *entry, struct inode *inode);
void d_add(struct dentry *entry, struct inode *inode);
struct dentry *d_add_ci(struct dentry *dentry, struct inode *inode, struct qstr *name);
void d_set_fallthru(struct dentry *dentry);
void dentry_update_name_case(struct dentry *dentry, const struct qstr *name);

/* Hashing and lookup. */
void __d_rehash(struct dentry *entry);
void d_rehash(struct dentry *entry);
void __d_drop(struct dentry *dentry);
void d_drop(struct dentry *dentry);
struct dentry *__d_lookup_rcu(const struct dentry *parent, const struct qstr *name,
			      unsigned *seqp);
struct dentry *__d_lookup(const struct dentry *parent, const struct qstr *name);
struct dentry *d_lookup(const struct dentry *parent, const struct qstr *name);
struct dentry *d_hash_and_lookup(struct dentry *dir, struct qstr *name);
struct dentry *d_exact_alias(struct dentry *entry, struct inode *inode);

/* Parallel lookup. */
struct dentry *d_alloc_parallel(struct dentry *parent, const struct qstr *name,
				wait_queue_head_t *wq);
void __d_lookup_done(struct dentry *dentry) __must_hold(dentry->d_lock);
void d_lookup_done(struct dentry *dentry);

/* Mount points and ancestry. */
int d_set_mounted(struct dentry *dentry);
struct dentry *d_ancestor(struct dentry *p1, struct dentry *p2);
bool is_subdir(struct dentry *new_dentry, struct dentry *old_dentry);

/* References, the LRU and shrinking. */
struct dentry *dget_parent(struct dentry *dentry);
void dput(struct dentry *dentry);
void d_delete(struct dentry *dentry);
void d_prune_aliases(struct inode *inode);
void d_invalidate(struct dentry *dentry);
void d_genocide(struct dentry *root);
int have_submounts(struct dentry *parent);
void shrink_dcache_parent(struct dentry *parent);
void shrink_dcache_sb(struct super_block *sb);
long prune_dcache_sb(struct super_block *sb, struct shrink_control *sc);
void shrink_dcache_for_umount(struct super_block *sb);
/* Refreshes dentry_stat from the per-CPU counts (never negative). */
void dentry_stat_refresh(void);
/* "dentry-state": the refreshed table as six longs. */
int proc_nr_dentry(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
		   loff_t *ppos);
/* The entries allocated and the entries on LRU or shrink lists. */
long get_nr_dentry(void);
long get_nr_dentry_unused(void);

/* Aliases.  d_find_any_alias and d_find_alias return a reference (or
 * null); the latter prefers a connected alias.  d_obtain_alias and
 * d_obtain_root give an entry for an inode found by handle, consuming the
 * caller's inode reference. */
struct dentry *d_find_any_alias(struct inode *inode);
struct dentry *d_find_alias(struct inode *inode);
struct dentry *d_obtain_alias(struct inode *inode);
struct dentry *d_obtain_root(struct inode *inode);
/* Attaches inode to a looked-up entry, or returns an existing alias of a
 * directory to use instead (null when dentry itself was used). */
struct dentry *d_splice_alias(struct inode *inode, struct dentry *dentry);
/* Names an unlinked temporary file "#<inode number>" and attaches it. */
void d_tmpfile(struct dentry *dentry, struct inode *inode);

/* Renames: dentry takes target's name and place (target is left
 * unhashed), or the two swap. */
void d_move(struct dentry *dentry, struct dentry *target);
void d_exchange(struct dentry *dentry1, struct dentry *dentry2);

/* Path names, built at the end of buf: each returns a pointer into buf or
 * an error pointer (-ENAMETOOLONG when it does not fit).  __d_path gives
 * null when root is not on the way up; d_path is relative to the current
 * task's root and marks unlinked entries " (deleted)"; dentry_path and
 * dentry_path_raw stop at the file system's root, the former marking
 * unlinked entries "//deleted". */
char *__d_path(const struct path *path, const struct path *root, char *buf, int buflen);
char *d_absolute_path(const struct path *path, char *buf, int buflen);
char *d_path(const struct path *path, char *buf, int buflen);
char *dentry_path_raw(struct dentry *dentry, char *buf, int buflen);
char *dentry_path(struct dentry *dentry, char *buf, int buflen);
/* Names of pseudo entries for their d_dname operation. */
__printf(4, 5) char *dynamic_dname(struct dentry *dentry, char *buffer, int buflen,
				   const char *fmt, ...);
char *simple_dname(struct dentry *dentry, char *buffer, int buflen);
/* The getcwd system call: the length written with its NUL, or -ENOENT
 * (directory removed), -ERANGE (size too small), -EFAULT, -ENOMEM. */
long SyS_getcwd(char __user *buf, unsigned long size);

/* The inode's directory-change counter around a name becoming visible. */
unsigned start_dir_add(struct inode *dir);
void end_dir_add(struct inode *dir, unsigned n);
KOVRA_END_DECLS

#endif
