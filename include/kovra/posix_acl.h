/* POSIX access-control lists: the in-memory list, its checks and
 * transformations, the per-inode cache and the in-memory file systems'
 * storage. */
#ifndef KOVRA_POSIX_ACL_H
#define KOVRA_POSIX_ACL_H

#include <kovra/types.h>
#include <kovra/atomic.h>
#include <kovra/cred.h>

struct inode;
struct user_namespace;
struct xattr_handler;

/* The two kinds of list an inode may have. */
#define ACLT_ACCESS  0x8000
#define ACLT_DEFAULT 0x4000

/* Entry tags. */
#define ACE_OWNER	0x01
#define ACE_USER	0x02
#define ACE_OWNER_GROUP	0x04
#define ACE_GROUP	0x08
#define ACE_MASK	0x10
#define ACE_OTHER	0x20

/* Entry permissions. */
#define ACE_READ	0x04
#define ACE_WRITE	0x02
#define ACE_EXECUTE	0x01

struct posix_acl_entry {
	short e_tag;
	unsigned short e_perm;
	union {
		kuid_t e_uid;
		kgid_t e_gid;
	};
};

/* Immutable once published in a cache slot: a change builds a clone.
 * Freed a grace period after the last reference goes, so that RCU
 * readers of a slot may look at it without one. */
struct posix_acl {
	atomic_t a_refcount;
	struct rcu_head a_rcu;
	unsigned int a_count;
	struct posix_acl_entry a_entries[];
};

#define FOREACH_ACL_ENTRY(pa, acl, pe) \
	for ((pa) = (acl)->a_entries, (pe) = (pa) + (acl)->a_count; (pa) < (pe); (pa)++)

KOVRA_BEGIN_DECLS
struct posix_acl *posix_acl_alloc(int count, gfp_t flags);
void posix_acl_init(struct posix_acl *acl, int count);
/* A copy with a reference of its own; null for null or on failure. */
struct posix_acl *posix_acl_clone(const struct posix_acl *acl, gfp_t flags);
/* Drops a reference; the last one frees the list after a grace period. */
void posix_acl_release(struct posix_acl *acl);
static inline struct posix_acl *posix_acl_dup(struct posix_acl *acl)
{
	if (acl)
		acl->a_refcount.inc();
	return acl;
}

/* 0 when the entries are in canonical order and well formed, else -EINVAL. */
int posix_acl_valid(struct user_namespace *user_ns, const struct posix_acl *acl);
/* 0 when the ACL grants every bit of mask, else -EACCES or -EIO. */
int posix_acl_permission(struct inode *inode, const struct posix_acl *acl, int mask);
/* 0 when the ACL says no more than mode bits (whose permission bits in
 * *mode_p it sets), 1 when it says more, -EINVAL for a bad entry. */
int posix_acl_equiv_mode(const struct posix_acl *acl, umode_t *mode_p);
struct posix_acl *posix_acl_from_mode(umode_t mode, gfp_t flags);
/* The clone-and-transform steps of creation and chmod on a caller-held
 * list: *acl is replaced by the transformed clone, or null on error. */
int __posix_acl_create(struct posix_acl **acl, gfp_t gfp, umode_t *mode_p);
int __posix_acl_chmod(struct posix_acl **acl, gfp_t gfp, umode_t mode);
/* The ACLs and mode of a new inode created in dir. */
int posix_acl_create(struct inode *dir, umode_t *mode_p, struct posix_acl **default_acl,
		     struct posix_acl **acl);
/* Brings the access ACL in line with a new mode: 0 or an error. */
int posix_acl_chmod(struct inode *inode, umode_t mode);
/* The mode to store when an access ACL is set; *acl becomes null when the
 * mode bits say it all. */
int posix_acl_update_mode(struct inode *inode, umode_t *mode_p, struct posix_acl **acl);

/* The cache.  A slot value with bit 0 set (ACL_NOT_CACHED or a reader's
 * sentinel) means that nothing is cached. */
static inline bool is_uncached_acl(struct posix_acl *acl)
{
	return (long)acl & 1;
}
struct posix_acl *get_cached_acl(struct inode *inode, int type);
/* The raw slot value, without a reference, for RCU readers. */
struct posix_acl *get_cached_acl_rcu(struct inode *inode, int type);
void set_cached_acl(struct inode *inode, int type, struct posix_acl *acl);
void forget_cached_acl(struct inode *inode, int type);
void forget_all_cached_acls(struct inode *inode);
/* The ACL of the type with a reference, read from the file system if need
 * be: null, the ACL, or an error pointer. */
struct posix_acl *get_acl(struct inode *inode, int type);
/* Sets (or, with null, removes) an ACL after the ownership and validity
 * checks. */
int set_posix_acl(struct inode *inode, int type, struct posix_acl *acl);

/* The ACLs of a new inode of an in-memory file system, from its
 * directory's default ACL: 0 or an error. */
int simple_acl_create(struct inode *dir, struct inode *inode);
/* Stores an ACL of an in-memory file system's inode: 0 or an error. */
int simple_set_acl(struct inode *inode, struct posix_acl *acl, int type);

/* The handlers of "system.posix_acl_access" and "system.posix_acl_default". */
extern const struct xattr_handler posix_acl_access_xattr_handler;
extern const struct xattr_handler posix_acl_default_xattr_handler;
KOVRA_END_DECLS

#endif
