/* The registry of block majors and their driver names, listed in
 * /proc/devices. */
#include <kovra/kernel.h>
#include <kovra/genhd.h>
#include <kovra/bug.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/mutex.h>
#include <kovra/printk.h>
#include <kovra/seq_file.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include "blk.h"

KOVRA_BEGIN_DECLS

#define BLKDEV_MAJOR_HASH_SIZE 255

struct blk_major_name {
	struct blk_major_name *next;
	int major;
	char name[16];
};

DEFINE_MUTEX(block_class_lock);
static struct blk_major_name *major_names[BLKDEV_MAJOR_HASH_SIZE];

static inline unsigned int major_to_index(unsigned int major)
{
	return major % BLKDEV_MAJOR_HASH_SIZE;
}

void blkdev_show(struct seq_file *seqf, off_t offset)
{
	if (offset < BLKDEV_MAJOR_HASH_SIZE) {
		mutex_lock(&block_class_lock);
		for (struct blk_major_name *dp = major_names[offset]; dp; dp = dp->next)
			seq_printf(seqf, "%3d %s\n", dp->major, dp->name);
		mutex_unlock(&block_class_lock);
	}
}

int register_blkdev(unsigned int major, const char *name)
{
	struct blk_major_name **n, *p;
	int index, ret = 0;

	mutex_lock(&block_class_lock);
	if (major == 0) {
		/* The highest empty bucket; 0 is never handed out. */
		for (index = BLKDEV_MAJOR_HASH_SIZE - 1; index > 0; index--) {
			if (major_names[index] == nullptr)
				break;
		}
		if (index == 0) {
			printk("register_blkdev: failed to get major for %s\n", name);
			ret = -EBUSY;
			goto out;
		}
		major = (unsigned int)index;
		ret = index;
	}

	p = (struct blk_major_name *)kmalloc(sizeof(struct blk_major_name), GFP_KERNEL);
	if (p == nullptr) {
		ret = -ENOMEM;
		goto out;
	}
	p->major = (int)major;
	strlcpy(p->name, name, sizeof(p->name));
	p->next = nullptr;
	index = (int)major_to_index(major);

	for (n = &major_names[index]; *n; n = &(*n)->next) {
		if ((*n)->major == (int)major)
			break;
	}
	if (!*n) {
		*n = p;
	} else {
		printk("register_blkdev: cannot get major %d for %s\n", major, name);
		kfree(p);
		ret = -EBUSY;
	}
out:
	mutex_unlock(&block_class_lock);
	return ret;
}
EXPORT_SYMBOL(register_blkdev);

void unregister_blkdev(unsigned int major, const char *name)
{
	struct blk_major_name **n;
	struct blk_major_name *p = nullptr;
	int index = (int)major_to_index(major);

	mutex_lock(&block_class_lock);
	for (n = &major_names[index]; *n; n = &(*n)->next) {
		if ((*n)->major == (int)major)
			break;
	}
	if (!*n || strcmp((*n)->name, name)) {
		WARN_ON(1);
	} else {
		p = *n;
		*n = p->next;
	}
	mutex_unlock(&block_class_lock);
	kfree(p);
}
EXPORT_SYMBOL(unregister_blkdev);

KOVRA_END_DECLS
