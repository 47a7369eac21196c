/* POSIX access-control lists: the list itself, its encoding as an
 * attribute value, validation, the permission walk, creation-time
 * inheritance and chmod propagation, the per-inode cache, and the two
 * attribute handlers through which user space reads and writes lists. */
#include <kovra/kernel.h>
#include <kovra/posix_acl.h>
#include <kovra/posix_acl_xattr.h>
#include <kovra/xattr.h>
#include <kovra/fs.h>
#include <kovra/dcache.h>
#include <kovra/cred.h>
#include <kovra/capability.h>
#include <kovra/user_namespace.h>
#include <kovra/fs_struct.h>
#include <kovra/sched.h>
#include <kovra/slab.h>
#include <kovra/rcupdate.h>
#include <kovra/errno.h>
#include <kovra/err.h>
#include <kovra/bug.h>
#include <kovra/string.h>
#include <asm/special_insns.h>

KOVRA_BEGIN_DECLS

/* ------------------------------------------------------- the list */

void posix_acl_init(struct posix_acl *acl, int count)
{
	acl->a_refcount.set(1);
	acl->a_count = (unsigned int)count;
}

struct posix_acl *posix_acl_alloc(int count, gfp_t flags)
{
	const size_t size = sizeof(struct posix_acl) + (size_t)count * sizeof(struct posix_acl_entry);
	struct posix_acl *acl = (struct posix_acl *)kmalloc(size, flags);

	if (acl)
		posix_acl_init(acl, count);
	return acl;
}

struct posix_acl *posix_acl_clone(const struct posix_acl *acl, gfp_t flags)
{
	struct posix_acl *clone;
	size_t size;

	if (!acl)
		return nullptr;
	size = sizeof(struct posix_acl) + acl->a_count * sizeof(struct posix_acl_entry);
	clone = (struct posix_acl *)kmalloc(size, flags);
	if (clone) {
		memcpy(clone, acl, size);
		clone->a_refcount.set(1);
	}
	return clone;
}

void posix_acl_release(struct posix_acl *acl)
{
	if (acl && acl->a_refcount.dec_and_test())
		kfree_call_rcu(&acl->a_rcu, offsetof(struct posix_acl, a_rcu));
}

struct posix_acl *posix_acl_from_mode(umode_t mode, gfp_t flags)
{
	struct posix_acl *acl = posix_acl_alloc(3, flags);

	if (!acl)
		return (struct posix_acl *)ERR_PTR(-ENOMEM);
	acl->a_entries[0].e_tag = ACE_OWNER;
	acl->a_entries[0].e_perm = (unsigned short)((mode & 0700) >> 6);
	acl->a_entries[1].e_tag = ACE_OWNER_GROUP;
	acl->a_entries[1].e_perm = (unsigned short)((mode & 0070) >> 3);
	acl->a_entries[2].e_tag = ACE_OTHER;
	acl->a_entries[2].e_perm = (unsigned short)(mode & 0007);
	return acl;
}

/* ------------------------------------------------------- checks */

int posix_acl_valid(struct user_namespace *user_ns, const struct posix_acl *acl)
{
	const struct posix_acl_entry *pa, *pe;
	/* What may come next: the owner first, then named users, the owning
	 * group, named groups, the mask, other. */
	enum { WANT_OWNER, WANT_USERS, WANT_GROUPS, WANT_OTHER, DONE } state = WANT_OWNER;
	bool needs_mask = false;

	FOREACH_ACL_ENTRY(pa, acl, pe) {
		if (pa->e_perm & ~(ACE_READ | ACE_WRITE | ACE_EXECUTE))
			return -EINVAL;
		switch (pa->e_tag) {
		case ACE_OWNER:
			if (state != WANT_OWNER)
				return -EINVAL;
			state = WANT_USERS;
			break;
		case ACE_USER:
			if (state != WANT_USERS || !kuid_has_mapping(user_ns, pa->e_uid))
				return -EINVAL;
			needs_mask = true;
			break;
		case ACE_OWNER_GROUP:
			if (state != WANT_USERS)
				return -EINVAL;
			state = WANT_GROUPS;
			break;
		case ACE_GROUP:
			if (state != WANT_GROUPS || !kgid_has_mapping(user_ns, pa->e_gid))
				return -EINVAL;
			needs_mask = true;
			break;
		case ACE_MASK:
			if (state != WANT_GROUPS)
				return -EINVAL;
			state = WANT_OTHER;
			break;
		case ACE_OTHER:
			if (state == WANT_OTHER || (state == WANT_GROUPS && !needs_mask)) {
				state = DONE;
				break;
			}
			return -EINVAL;
		default:
			return -EINVAL;
		}
		if (state == DONE && pa + 1 != pe)
			return -EINVAL;
	}
	return state == DONE ? 0 : -EINVAL;
}

/* An entry that matched decides, bounded by a mask that follows it. */
static int acl_masked(const struct posix_acl_entry *pa, const struct posix_acl_entry *pe,
		      int want)
{
	for (const struct posix_acl_entry *mask_obj = pa + 1; mask_obj < pe; mask_obj++) {
		if (mask_obj->e_tag == ACE_MASK)
			return ((pa->e_perm & mask_obj->e_perm & want) == want) ? 0 : -EACCES;
	}
	return ((pa->e_perm & want) == want) ? 0 : -EACCES;
}

int posix_acl_permission(struct inode *inode, const struct posix_acl *acl, int want)
{
	const struct posix_acl_entry *pa, *pe;
	bool found = false;

	want &= PERM_READ | PERM_WRITE | PERM_EXEC | PERM_NOT_BLOCK;
	want &= ~PERM_NOT_BLOCK;

	FOREACH_ACL_ENTRY(pa, acl, pe) {
		switch (pa->e_tag) {
		case ACE_OWNER:
			if (uid_eq(inode->i_uid, current_fsuid()))
				return ((pa->e_perm & want) == want) ? 0 : -EACCES;
			break;
		case ACE_USER:
			if (uid_eq(pa->e_uid, current_fsuid()))
				return acl_masked(pa, pe, want);
			break;
		case ACE_OWNER_GROUP:
			if (in_group_p(inode->i_gid)) {
				found = true;
				if ((pa->e_perm & want) == want)
					return acl_masked(pa, pe, want);
			}
			break;
		case ACE_GROUP:
			if (in_group_p(pa->e_gid)) {
				found = true;
				if ((pa->e_perm & want) == want)
					return acl_masked(pa, pe, want);
			}
			break;
		case ACE_MASK:
			break;
		case ACE_OTHER:
			if (found)
				return -EACCES;
			return ((pa->e_perm & want) == want) ? 0 : -EACCES;
		default:
			return -EIO;
		}
	}
	return -EIO;
}

int posix_acl_equiv_mode(const struct posix_acl *acl, umode_t *mode_p)
{
	const struct posix_acl_entry *pa, *pe;
	umode_t mode = 0;
	int not_equiv = 0;

	if (!acl)
		return 0;
	FOREACH_ACL_ENTRY(pa, acl, pe) {
		switch (pa->e_tag) {
		case ACE_OWNER:
			mode |= (umode_t)((pa->e_perm & 7) << 6);
			break;
		case ACE_OWNER_GROUP:
			mode |= (umode_t)((pa->e_perm & 7) << 3);
			break;
		case ACE_OTHER:
			mode |= (umode_t)(pa->e_perm & 7);
			break;
		case ACE_MASK:
			mode = (umode_t)((mode & ~0070) | ((pa->e_perm & 7) << 3));
			not_equiv = 1;
			break;
		case ACE_USER:
		case ACE_GROUP:
			not_equiv = 1;
			break;
		default:
			return -EINVAL;
		}
	}
	if (mode_p)
		*mode_p = (umode_t)((*mode_p & ~0777) | mode);
	return not_equiv;
}

/* ------------------------------------------------------- transformations */

/* Narrows a clone of a default ACL and the new inode's mode to each
 * other: 1 when the result needs an ACL, 0 when mode bits say it all. */
static int posix_acl_create_masq(struct posix_acl *acl, umode_t *mode_p)
{
	struct posix_acl_entry *pa, *pe;
	struct posix_acl_entry *group_obj = nullptr, *mask_obj = nullptr;
	umode_t mode = *mode_p;
	int not_equiv = 0;

	FOREACH_ACL_ENTRY(pa, acl, pe) {
		switch (pa->e_tag) {
		case ACE_OWNER:
			pa->e_perm &= (unsigned short)((mode >> 6) | ~7);
			mode &= (umode_t)((pa->e_perm << 6) | ~0700);
			break;
		case ACE_USER:
		case ACE_GROUP:
			not_equiv = 1;
			break;
		case ACE_OWNER_GROUP:
			group_obj = pa;
			break;
		case ACE_OTHER:
			pa->e_perm &= (unsigned short)(mode | ~7);
			mode &= (umode_t)(pa->e_perm | ~0007);
			break;
		case ACE_MASK:
			mask_obj = pa;
			not_equiv = 1;
			break;
		default:
			return -EIO;
		}
	}
	if (mask_obj) {
		mask_obj->e_perm &= (unsigned short)((mode >> 3) | ~7);
		mode &= (umode_t)((mask_obj->e_perm << 3) | ~0070);
	} else {
		if (!group_obj)
			return -EIO;
		group_obj->e_perm &= (unsigned short)((mode >> 3) | ~7);
		mode &= (umode_t)((group_obj->e_perm << 3) | ~0070);
	}
	*mode_p = (umode_t)((*mode_p & ~0777) | mode);
	return not_equiv;
}

/* The owner, other and mask (or owning group) entries take the mode's
 * bits; named entries keep theirs. */
static int __posix_acl_chmod_masq(struct posix_acl *acl, umode_t mode)
{
	struct posix_acl_entry *group_obj = nullptr, *mask_obj = nullptr;
	struct posix_acl_entry *pa, *pe;

	FOREACH_ACL_ENTRY(pa, acl, pe) {
		switch (pa->e_tag) {
		case ACE_OWNER:
			pa->e_perm = (unsigned short)((mode & 0700) >> 6);
			break;
		case ACE_USER:
		case ACE_GROUP:
			break;
		case ACE_OWNER_GROUP:
			group_obj = pa;
			break;
		case ACE_MASK:
			mask_obj = pa;
			break;
		case ACE_OTHER:
			pa->e_perm = (unsigned short)(mode & 0007);
			break;
		default:
			return -EIO;
		}
	}
	if (mask_obj) {
		mask_obj->e_perm = (unsigned short)((mode & 0070) >> 3);
	} else {
		if (!group_obj)
			return -EIO;
		group_obj->e_perm = (unsigned short)((mode & 0070) >> 3);
	}
	return 0;
}

int __posix_acl_create(struct posix_acl **acl, gfp_t gfp, umode_t *mode_p)
{
	struct posix_acl *clone = posix_acl_clone(*acl, gfp);
	int err = -ENOMEM;

	if (clone) {
		err = posix_acl_create_masq(clone, mode_p);
		if (err < 0) {
			posix_acl_release(clone);
			clone = nullptr;
		}
	}
	posix_acl_release(*acl);
	*acl = clone;
	return err;
}

int __posix_acl_chmod(struct posix_acl **acl, gfp_t gfp, umode_t mode)
{
	struct posix_acl *clone = posix_acl_clone(*acl, gfp);
	int err = -ENOMEM;

	if (clone) {
		err = __posix_acl_chmod_masq(clone, mode);
		if (err) {
			posix_acl_release(clone);
			clone = nullptr;
		}
	}
	posix_acl_release(*acl);
	*acl = clone;
	return err;
}

/* ------------------------------------------------------- the cache */

static struct posix_acl **acl_by_type(struct inode *inode, int type)
{
	switch (type) {
	case ACLT_ACCESS:
		return &inode->i_acl;
	case ACLT_DEFAULT:
		return &inode->i_default_acl;
	default:
		BUG();
	}
}

struct posix_acl *get_cached_acl(struct inode *inode, int type)
{
	struct posix_acl **p = acl_by_type(inode, type);
	struct posix_acl *acl;

	for (;;) {
		rcu_read_lock();
		acl = __atomic_load_n(p, __ATOMIC_ACQUIRE);
		if (!acl || is_uncached_acl(acl) || acl->a_refcount.inc_not_zero())
			break;
		/* Being released as this reads it: a newer value follows. */
		rcu_read_unlock();
		cpu_relax();
	}
	rcu_read_unlock();
	return acl;
}

struct posix_acl *get_cached_acl_rcu(struct inode *inode, int type)
{
	return __atomic_load_n(acl_by_type(inode, type), __ATOMIC_ACQUIRE);
}

void set_cached_acl(struct inode *inode, int type, struct posix_acl *acl)
{
	struct posix_acl **p = acl_by_type(inode, type);
	struct posix_acl *old = __atomic_exchange_n(p, posix_acl_dup(acl), __ATOMIC_ACQ_REL);

	if (!is_uncached_acl(old))
		posix_acl_release(old);
}

static void __forget_cached_acl(struct posix_acl **p)
{
	struct posix_acl *old = __atomic_exchange_n(p, ACL_NOT_CACHED, __ATOMIC_ACQ_REL);

	if (!is_uncached_acl(old))
		posix_acl_release(old);
}

void forget_cached_acl(struct inode *inode, int type)
{
	__forget_cached_acl(acl_by_type(inode, type));
}

void forget_all_cached_acls(struct inode *inode)
{
	__forget_cached_acl(&inode->i_acl);
	__forget_cached_acl(&inode->i_default_acl);
}

struct posix_acl *get_acl(struct inode *inode, int type)
{
	struct posix_acl **p;
	struct posix_acl *sentinel, *acl, *expected;

	acl = get_cached_acl(inode, type);
	if (!is_uncached_acl(acl))
		return acl;
	if (!(inode->i_sb->s_flags & MSF_POSIXACL))
		return nullptr;

	/* The sentinel says "this task is reading": a set or forget that
	 * comes meanwhile replaces it, and then what this task read is
	 * older than the slot and must not be cached over it.  When another
	 * reader's sentinel is there this one reads anyway. */
	sentinel = (struct posix_acl *)((unsigned long)current | 1);
	p = acl_by_type(inode, type);
	expected = ACL_NOT_CACHED;
	__atomic_compare_exchange_n(p, &expected, sentinel, false, __ATOMIC_ACQ_REL,
				    __ATOMIC_ACQUIRE);

	if (!inode->i_op->get_acl) {
		set_cached_acl(inode, type, nullptr);
		return nullptr;
	}
	acl = inode->i_op->get_acl(inode, type);
	if (IS_ERR(acl)) {
		expected = sentinel;
		__atomic_compare_exchange_n(p, &expected, ACL_NOT_CACHED, false, __ATOMIC_ACQ_REL,
					    __ATOMIC_ACQUIRE);
		return acl;
	}
	posix_acl_dup(acl);
	expected = sentinel;
	if (!__atomic_compare_exchange_n(p, &expected, acl, false, __ATOMIC_ACQ_REL,
					 __ATOMIC_ACQUIRE))
		posix_acl_release(acl);
	return acl;
}

/* ------------------------------------------------------- inode operations */

int posix_acl_create(struct inode *dir, umode_t *mode_p, struct posix_acl **default_acl,
		     struct posix_acl **acl)
{
	struct posix_acl *p, *clone;
	int ret;

	*acl = nullptr;
	*default_acl = nullptr;
	if (S_ISLNK(*mode_p) || !(dir->i_sb->s_flags & MSF_POSIXACL))
		return 0;

	p = get_acl(dir, ACLT_DEFAULT);
	if (!p || p == ERR_PTR(-EOPNOTSUPP)) {
		*mode_p &= (umode_t)~current_umask();
		return 0;
	}
	if (IS_ERR(p))
		return (int)PTR_ERR(p);

	clone = posix_acl_clone(p, GFP_NOFS);
	if (!clone) {
		posix_acl_release(p);
		return -ENOMEM;
	}
	ret = posix_acl_create_masq(clone, mode_p);
	if (ret < 0) {
		posix_acl_release(clone);
		posix_acl_release(p);
		return ret;
	}
	if (ret == 0)
		posix_acl_release(clone);
	else
		*acl = clone;

	if (S_ISDIR(*mode_p))
		*default_acl = p;
	else
		posix_acl_release(p);
	return 0;
}

int posix_acl_chmod(struct inode *inode, umode_t mode)
{
	struct posix_acl *acl;
	int ret;

	if (!(inode->i_sb->s_flags & MSF_POSIXACL))
		return 0;
	if (!inode->i_op->set_acl)
		return -EOPNOTSUPP;

	acl = get_acl(inode, ACLT_ACCESS);
	if (!acl || acl == ERR_PTR(-EOPNOTSUPP))
		return 0;
	if (IS_ERR(acl))
		return (int)PTR_ERR(acl);

	ret = __posix_acl_chmod(&acl, GFP_KERNEL, mode);
	if (ret)
		return ret;
	ret = inode->i_op->set_acl(inode, acl, ACLT_ACCESS);
	posix_acl_release(acl);
	return ret;
}

int posix_acl_update_mode(struct inode *inode, umode_t *mode_p, struct posix_acl **acl)
{
	umode_t mode = inode->i_mode;
	int error = posix_acl_equiv_mode(*acl, &mode);

	if (error < 0)
		return error;
	if (error == 0)
		*acl = nullptr;
	if (!in_group_p(inode->i_gid) && !capable_wrt_inode_uidgid(inode, CAP_FSETID))
		mode &= (umode_t)~S_ISGID;
	*mode_p = mode;
	return 0;
}

int set_posix_acl(struct inode *inode, int type, struct posix_acl *acl)
{
	if (!(inode->i_sb->s_flags & MSF_POSIXACL))
		return -EOPNOTSUPP;
	if (!inode->i_op->set_acl)
		return -EOPNOTSUPP;
	if (type == ACLT_DEFAULT && !S_ISDIR(inode->i_mode))
		return acl ? -EACCES : 0;
	if (!inode_owner_or_capable(inode))
		return -EPERM;
	if (acl) {
		int ret = posix_acl_valid(inode->i_sb->s_user_ns, acl);

		if (ret)
			return ret;
	}
	return inode->i_op->set_acl(inode, acl, type);
}

/* ------------------------------------------------------- in-memory file systems */

int simple_set_acl(struct inode *inode, struct posix_acl *acl, int type)
{
	if (type == ACLT_ACCESS) {
		int error = posix_acl_update_mode(inode, &inode->i_mode, &acl);

		if (error)
			return error;
	}
	inode->i_ctime = current_time(inode);
	set_cached_acl(inode, type, acl);
	return 0;
}

int simple_acl_create(struct inode *dir, struct inode *inode)
{
	struct posix_acl *default_acl, *acl;
	int error = posix_acl_create(dir, &inode->i_mode, &default_acl, &acl);

	if (error)
		return error;
	set_cached_acl(inode, ACLT_DEFAULT, default_acl);
	set_cached_acl(inode, ACLT_ACCESS, acl);
	posix_acl_release(default_acl);
	posix_acl_release(acl);
	return 0;
}

/* ------------------------------------------------------- attribute encoding */

struct posix_acl *posix_acl_from_xattr(struct user_namespace *user_ns, const void *value,
				       size_t size)
{
	const struct posix_acl_xattr_header *header =
		(const struct posix_acl_xattr_header *)value;
	const struct posix_acl_xattr_entry *entry;
	struct posix_acl *acl;
	size_t count;

	if (!value)
		return nullptr;
	if (size < sizeof(*header))
		return (struct posix_acl *)ERR_PTR(-EINVAL);
	if (header->a_version != POSIX_ACL_XATTR_VERSION)
		return (struct posix_acl *)ERR_PTR(-EOPNOTSUPP);
	if ((size - sizeof(*header)) % sizeof(*entry))
		return (struct posix_acl *)ERR_PTR(-EINVAL);
	count = (size - sizeof(*header)) / sizeof(*entry);
	if (count == 0)
		return nullptr;

	acl = posix_acl_alloc((int)count, GFP_NOFS);
	if (!acl)
		return (struct posix_acl *)ERR_PTR(-ENOMEM);
	entry = (const struct posix_acl_xattr_entry *)(header + 1);
	for (size_t i = 0; i < count; i++, entry++) {
		struct posix_acl_entry *pa = &acl->a_entries[i];

		pa->e_tag = (short)entry->e_tag;
		pa->e_perm = entry->e_perm;
		pa->e_uid.val = 0;
		switch (pa->e_tag) {
		case ACE_OWNER:
		case ACE_OWNER_GROUP:
		case ACE_MASK:
		case ACE_OTHER:
			break;
		case ACE_USER:
			pa->e_uid = make_kuid(user_ns, entry->e_id);
			if (!uid_valid(pa->e_uid))
				goto fail;
			break;
		case ACE_GROUP:
			pa->e_gid = make_kgid(user_ns, entry->e_id);
			if (!gid_valid(pa->e_gid))
				goto fail;
			break;
		default:
			goto fail;
		}
	}
	return acl;

fail:
	posix_acl_release(acl);
	return (struct posix_acl *)ERR_PTR(-EINVAL);
}

int posix_acl_to_xattr(struct user_namespace *user_ns, const struct posix_acl *acl,
		       void *buffer, size_t size)
{
	struct posix_acl_xattr_header *header = (struct posix_acl_xattr_header *)buffer;
	struct posix_acl_xattr_entry *entry;
	const size_t real_size = sizeof(*header) + acl->a_count * sizeof(*entry);

	if (!buffer)
		return (int)real_size;
	if (real_size > size)
		return -ERANGE;

	header->a_version = POSIX_ACL_XATTR_VERSION;
	entry = (struct posix_acl_xattr_entry *)(header + 1);
	for (unsigned int i = 0; i < acl->a_count; i++, entry++) {
		const struct posix_acl_entry *pa = &acl->a_entries[i];

		entry->e_tag = (u16)pa->e_tag;
		entry->e_perm = pa->e_perm;
		switch (pa->e_tag) {
		case ACE_USER:
			entry->e_id = from_kuid(user_ns, pa->e_uid);
			break;
		case ACE_GROUP:
			entry->e_id = from_kgid(user_ns, pa->e_gid);
			break;
		default:
			entry->e_id = ACL_UNDEFINED_ID;
			break;
		}
	}
	return (int)real_size;
}

/* The entries of a well-formed value with at least one entry, else null. */
static struct posix_acl_xattr_entry *xattr_entries(void *value, size_t size, size_t *count)
{
	struct posix_acl_xattr_header *header = (struct posix_acl_xattr_header *)value;

	if (!value || size < sizeof(*header) || header->a_version != POSIX_ACL_XATTR_VERSION)
		return nullptr;
	size -= sizeof(*header);
	if (size % sizeof(struct posix_acl_xattr_entry) || size == 0)
		return nullptr;
	*count = size / sizeof(struct posix_acl_xattr_entry);
	return (struct posix_acl_xattr_entry *)(header + 1);
}

static void posix_acl_fix_xattr_userns(struct user_namespace *to, struct user_namespace *from,
				       void *value, size_t size)
{
	size_t count;
	struct posix_acl_xattr_entry *entry = xattr_entries(value, size, &count);

	if (!entry)
		return;
	for (size_t i = 0; i < count; i++, entry++) {
		switch (entry->e_tag) {
		case ACE_USER:
			entry->e_id = from_kuid(to, make_kuid(from, entry->e_id));
			break;
		case ACE_GROUP:
			entry->e_id = from_kgid(to, make_kgid(from, entry->e_id));
			break;
		default:
			break;
		}
	}
}

void posix_acl_fix_xattr_from_user(void *value, size_t size)
{
	struct user_namespace *user_ns = current_user_ns();

	if (user_ns == &init_user_ns)
		return;
	posix_acl_fix_xattr_userns(&init_user_ns, user_ns, value, size);
}

void posix_acl_fix_xattr_to_user(void *value, size_t size)
{
	struct user_namespace *user_ns = current_user_ns();

	if (user_ns == &init_user_ns)
		return;
	posix_acl_fix_xattr_userns(user_ns, &init_user_ns, value, size);
}

/* ------------------------------------------------------- attribute handlers */

static int posix_acl_xattr_get(const struct xattr_handler *handler, struct dentry *unused,
			       struct inode *inode, const char *name, void *value, size_t size)
{
	struct posix_acl *acl;
	int error;

	if (!(inode->i_sb->s_flags & MSF_POSIXACL))
		return -EOPNOTSUPP;
	if (S_ISLNK(inode->i_mode))
		return -EOPNOTSUPP;

	acl = get_acl(inode, handler->flags);
	if (IS_ERR(acl))
		return (int)PTR_ERR(acl);
	if (!acl)
		return -ENODATA;
	error = posix_acl_to_xattr(&init_user_ns, acl, value, size);
	posix_acl_release(acl);
	return error;
}

static int posix_acl_xattr_set(const struct xattr_handler *handler, struct dentry *unused,
			       struct inode *inode, const char *name, const void *value,
			       size_t size, int flags)
{
	struct posix_acl *acl = nullptr;
	int ret;

	if (value) {
		acl = posix_acl_from_xattr(&init_user_ns, value, size);
		if (IS_ERR(acl))
			return (int)PTR_ERR(acl);
	}
	ret = set_posix_acl(inode, handler->flags, acl);
	posix_acl_release(acl);
	return ret;
}

static bool posix_acl_xattr_list(struct dentry *dentry)
{
	return dentry->d_sb->s_flags & MSF_POSIXACL;
}

const struct xattr_handler posix_acl_access_xattr_handler = {
	.name = XATTR_NAME_POSIX_ACL_ACCESS,
	.prefix = nullptr,
	.flags = ACLT_ACCESS,
	.list = posix_acl_xattr_list,
	.get = posix_acl_xattr_get,
	.set = posix_acl_xattr_set,
};

const struct xattr_handler posix_acl_default_xattr_handler = {
	.name = XATTR_NAME_POSIX_ACL_DEFAULT,
	.prefix = nullptr,
	.flags = ACLT_DEFAULT,
	.list = posix_acl_xattr_list,
	.get = posix_acl_xattr_get,
	.set = posix_acl_xattr_set,
};

KOVRA_END_DECLS
