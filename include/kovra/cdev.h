/* Character devices: a driver's file operations for a range of device
 * numbers, found by number when a character-device inode is opened. */
#ifndef KOVRA_CDEV_H
#define KOVRA_CDEV_H

#include <kovra/kobject.h>
#include <kovra/list.h>
#include <kovra/kdev_t.h>

struct file_operations;
struct inode;
struct file;
struct module;
struct seq_file;

struct cdev {
	struct kobject kobj;	/* its parent is pinned while it is mapped */
	struct module *owner;
	const struct file_operations *ops;
	struct list_head list;	/* inodes whose i_cdev is this, by i_devices */
	u32 dev;		/* dev_t: the first number */
	unsigned int count;
};

/* /proc/devices lists the character ranges by bucket: 0 to 254. */
#define CHRDEV_MAJOR_HASH_SIZE	255
/* Dynamic majors are taken from 254 down; below this one they leave the
 * range meant for them. */
#define CHRDEV_MAJOR_DYN_END	234

KOVRA_BEGIN_DECLS
void cdev_init(struct cdev *cdev, const struct file_operations *fops);
struct cdev *cdev_alloc(void);
[[nodiscard]] int cdev_add(struct cdev *p, dev_t dev, unsigned int count);
void cdev_del(struct cdev *p);
/* The cdev with references on it and its owner module, or null while
 * the module goes away. */
struct cdev *cdev_get(struct cdev *p);

[[nodiscard]] int register_chrdev_region(dev_t from, unsigned int count, const char *name);
[[nodiscard]] int alloc_chrdev_region(dev_t *dev, unsigned int baseminor, unsigned int count,
				      const char *name);
void unregister_chrdev_region(dev_t from, unsigned int count);
/* With major 0 the major chosen; otherwise 0; or a negative error. */
int __register_chrdev(unsigned int major, unsigned int baseminor, unsigned int count,
		      const char *name, const struct file_operations *fops);
void __unregister_chrdev(unsigned int major, unsigned int baseminor, unsigned int count,
			 const char *name);
/* The ranges of one /proc/devices bucket. */
void chrdev_show(struct seq_file *f, off_t offset);
int chrdev_open(struct inode *inode, struct file *filp);
KOVRA_END_DECLS

KOVRA_BEGIN_DECLS
static inline int register_chrdev(unsigned int major, const char *name,
				  const struct file_operations *fops)
{
	return __register_chrdev(major, 0, 256, name, fops);
}

static inline void unregister_chrdev(unsigned int major, const char *name)
{
	__unregister_chrdev(major, 0, 256, name);
}
KOVRA_END_DECLS

#endif
