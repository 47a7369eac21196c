/* Miscellaneous character devices: small drivers that need one character
 * device share major 10, each with a fixed or an allocated minor. */
#ifndef KOVRA_MISCDEVICE_H
#define KOVRA_MISCDEVICE_H

#include <kovra/types.h>
#include <kovra/list.h>

struct device;
struct file_operations;
struct attribute_group;

#define MISC_MAJOR		10
/* Dynamic minors are 0 to 63, handed out from 63 down. */
#define DYNAMIC_MINORS		64
/* Asks for an allocated minor. */
#define MISC_DYNAMIC_MINOR	255

struct miscdevice {
	int minor;	/* after registration the actual minor */
	const char *name;
	const struct file_operations *fops;	/* installed at open */
	struct list_head list;
	struct device *parent;
	struct device *this_device;
	const struct attribute_group **groups;
	const char *nodename;	/* replaces name as the node path under /dev */
	umode_t mode;		/* node permissions; 0 for the default */
};

KOVRA_BEGIN_DECLS
/* 0 or a negative error: -EBUSY when the fixed minor is taken or no dynamic
 * minor is left (minor then reads 255 again). */
int misc_register(struct miscdevice *misc);
void misc_deregister(struct miscdevice *misc);
KOVRA_END_DECLS

#endif
