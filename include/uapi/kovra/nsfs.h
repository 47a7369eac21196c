/* Requests on namespace files. */
#ifndef _UAPI_KOVRA_NSFS_H
#define _UAPI_KOVRA_NSFS_H

/* A descriptor of the owning user namespace. */
#define NSFS_IOC_GET_OWNER	0xb701
/* A descriptor of the parent namespace (pid and user namespaces). */
#define NSFS_IOC_GET_PARENT	0xb702

#endif
