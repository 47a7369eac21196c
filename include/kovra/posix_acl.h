/* POSIX access-control lists as the permission check sees them. */
#ifndef KOVRA_POSIX_ACL_H
#define KOVRA_POSIX_ACL_H

#include <kovra/types.h>

struct inode;
struct posix_acl;
struct xattr_handler;

#define ACL_TYPE_ACCESS  0x8000
#define ACL_TYPE_DEFAULT 0x4000

KOVRA_BEGIN_DECLS
/* The cached ACL of the type, without sleeping: null when the inode has
 * none, ACL_NOT_CACHED when it has not been read yet. */
struct posix_acl *get_cached_acl_rcu(struct inode *inode, int type);
/* The ACL of the type with a reference, read from the file system if need
 * be: null, the ACL, or an error pointer. */
struct posix_acl *get_acl(struct inode *inode, int type);
void posix_acl_release(struct posix_acl *acl);
/* 0 when the ACL grants every bit of mask, else -EACCES or an error. */
int posix_acl_permission(struct inode *inode, const struct posix_acl *acl, int mask);
/* The ACLs of a new inode of an in-memory file system, from its
 * directory's default ACL: 0 or an error. */
int simple_acl_create(struct inode *dir, struct inode *inode);
/* Stores an ACL of an in-memory file system's inode: 0 or an error. */
int simple_set_acl(struct inode *inode, struct posix_acl *acl, int type);
/* Brings the access ACL in line with a new mode: 0 or an error. */
int posix_acl_chmod(struct inode *inode, umode_t mode);
/* The handlers of "system.posix_acl_access" and "system.posix_acl_default". */
extern const struct xattr_handler posix_acl_access_xattr_handler;
extern const struct xattr_handler posix_acl_default_xattr_handler;
KOVRA_END_DECLS

#endif
