/* ACLs as extended-attribute values. */
#ifndef KOVRA_POSIX_ACL_XATTR_H
#define KOVRA_POSIX_ACL_XATTR_H

#include <kovra/types.h>
#include <uapi/kovra/posix_acl_xattr.h>

struct posix_acl;
struct user_namespace;

#define XATTR_NAME_POSIX_ACL_ACCESS	"system.posix_acl_access"
#define XATTR_NAME_POSIX_ACL_DEFAULT	"system.posix_acl_default"

KOVRA_BEGIN_DECLS
/* Null for no value or no entries, the list, or an error pointer
 * (-EINVAL, -EOPNOTSUPP for another version, -ENOMEM). */
struct posix_acl *posix_acl_from_xattr(struct user_namespace *user_ns, const void *value,
				       size_t size);
/* The encoded size; without a buffer only that, -ERANGE when it does not
 * fit. */
int posix_acl_to_xattr(struct user_namespace *user_ns, const struct posix_acl *acl,
		       void *buffer, size_t size);
/* The named ids of an encoded value, from the caller's namespace into the
 * initial one and back. */
void posix_acl_fix_xattr_from_user(void *value, size_t size);
void posix_acl_fix_xattr_to_user(void *value, size_t size);
KOVRA_END_DECLS

#endif
