/* The value of "system.posix_acl_access" and "system.posix_acl_default":
 * a version word and then one record per entry, all little-endian. */
#ifndef UAPI_KOVRA_POSIX_ACL_XATTR_H
#define UAPI_KOVRA_POSIX_ACL_XATTR_H

#include <stdint.h>

#define POSIX_ACL_XATTR_VERSION	0x0002
/* The id of an entry that names nobody (owner, owning group, mask, other). */
#define ACL_UNDEFINED_ID	((uint32_t)-1)

struct posix_acl_xattr_entry {
	uint16_t e_tag;
	uint16_t e_perm;
	uint32_t e_id;
};

struct posix_acl_xattr_header {
	uint32_t a_version;
};

#endif
