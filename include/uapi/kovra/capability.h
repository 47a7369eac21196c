/* The capget/capset records and their versions. */
#ifndef UAPI_KOVRA_CAPABILITY_H
#define UAPI_KOVRA_CAPABILITY_H

#define _KERNEL_CAPABILITY_VERSION_1	0x19980330	/* one record: capabilities 0..31 */
#define _KERNEL_CAPABILITY_VERSION_2	0x20071026	/* two records, deprecated */
#define _KERNEL_CAPABILITY_VERSION_3	0x20080522	/* two records, current */

typedef struct __user_cap_header_struct {
	unsigned int version;
	int pid;
} *cap_user_header_t;

typedef struct __user_cap_data_struct {
	unsigned int effective;
	unsigned int permitted;
	unsigned int inheritable;
} *cap_user_data_t;

#endif
