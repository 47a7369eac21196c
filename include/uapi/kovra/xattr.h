/* Extended attributes: the set flags and the limits of the system calls. */
#ifndef UAPI_KOVRA_XATTR_H
#define UAPI_KOVRA_XATTR_H

#define XATTR_CREATE	0x1	/* fail if the attribute exists */
#define XATTR_REPLACE	0x2	/* fail if it does not */

#define XATTR_NAME_MAX	255	/* bytes of a name */
#define XATTR_SIZE_MAX	65536	/* bytes of a value */
#define XATTR_LIST_MAX	65536	/* bytes of a name list */

#endif
