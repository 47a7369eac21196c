/* Character-device numbers: the registry of reserved ranges (listed in
 * /proc/devices), the cdev records that drivers add for ranges, the map
 * from numbers to cdevs, and the open that switches a character-device
 * file to its driver's operations. */
#include <kovra/cdev.h>
#include <kovra/fs.h>
#include <kovra/kobj_map.h>
#include <kovra/kobject.h>
#include <kovra/kmod.h>
#include <kovra/module.h>
#include <kovra/mutex.h>
#include <kovra/spinlock.h>
#include <kovra/seq_file.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include <kovra/printk.h>
#include <kovra/export.h>
#include <kovra/err.h>
#include <kovra/errno.h>

KOVRA_BEGIN_DECLS

struct char_device_struct {
	struct char_device_struct *next;
	unsigned int major;
	unsigned int baseminor;
	int minorct;
	char name[64];
	struct cdev *cdev;	/* made by __register_chrdev, else null */
};

/* Buckets indexed by major mod 255, each sorted by major, then minors. */
static struct char_device_struct *chrdevs[CHRDEV_MAJOR_HASH_SIZE];
static DEFINE_MUTEX(chrdevs_lock);
/* Guards every inode's i_cdev and i_devices and every cdev's list. */
static DEFINE_SPINLOCK(cdev_lock);
static struct kobj_map *cdev_map;

static inline int major_to_index(unsigned int major)
{
	return (int)(major % CHRDEV_MAJOR_HASH_SIZE);
}

void chrdev_show(struct seq_file *f, off_t offset)
{
	if (offset < 0 || offset >= CHRDEV_MAJOR_HASH_SIZE)
		return;
	mutex_lock(&chrdevs_lock);
	for (struct char_device_struct *cd = chrdevs[offset]; cd; cd = cd->next)
		seq_printf(f, "%3d %s\n", cd->major, cd->name);
	mutex_unlock(&chrdevs_lock);
}

/* Reserves minors [baseminor, baseminor + minorct) of major (0: a dynamic
 * major).  The range must not overlap one already reserved. */
static struct char_device_struct *__register_chrdev_region(unsigned int major,
							    unsigned int baseminor, int minorct,
							    const char *name)
{
	struct char_device_struct *cd, **cp;
	int ret = 0;

	cd = (struct char_device_struct *)kzalloc(sizeof(*cd), GFP_KERNEL);
	if (!cd)
		return (struct char_device_struct *)ERR_PTR(-ENOMEM);

	mutex_lock(&chrdevs_lock);

	if (major == 0) {
		int i;

		/* A bucket is free when nothing hashes there at all. */
		for (i = CHRDEV_MAJOR_HASH_SIZE - 1; i > 0; i--)
			if (!chrdevs[i])
				break;
		if (i < CHRDEV_MAJOR_DYN_END)
			pr_warn("CHRDEV \"%s\" major number %d goes below the dynamic allocation range\n",
				name, i);
		if (i == 0) {
			ret = -EBUSY;
			goto out;
		}
		major = (unsigned int)i;
	}

	cd->major = major;
	cd->baseminor = baseminor;
	cd->minorct = minorct;
	strlcpy(cd->name, name, sizeof(cd->name));

	for (cp = &chrdevs[major_to_index(major)]; *cp; cp = &(*cp)->next)
		if ((*cp)->major > major ||
		    ((*cp)->major == major &&
		     ((*cp)->baseminor >= baseminor ||
		      (*cp)->baseminor + (unsigned int)(*cp)->minorct > baseminor)))
			break;

	if (*cp && (*cp)->major == major) {
		unsigned int old_min = (*cp)->baseminor;
		unsigned int old_max = old_min + (unsigned int)(*cp)->minorct - 1;
		unsigned int new_min = baseminor;
		unsigned int new_max = baseminor + (unsigned int)minorct - 1;

		/* Overlapping from the left or from the right. */
		if ((new_max >= old_min && new_max <= old_max) ||
		    (new_min <= old_max && new_min >= old_min)) {
			ret = -EBUSY;
			goto out;
		}
	}

	cd->next = *cp;
	*cp = cd;
	mutex_unlock(&chrdevs_lock);
	return cd;
out:
	mutex_unlock(&chrdevs_lock);
	kfree(cd);
	return (struct char_device_struct *)ERR_PTR(ret);
}

/* Takes the range out of the registry; only an exact match goes. */
static struct char_device_struct *__unregister_chrdev_region(unsigned int major,
							      unsigned int baseminor, int minorct)
{
	struct char_device_struct *cd = nullptr, **cp;
	int i = major_to_index(major);

	mutex_lock(&chrdevs_lock);
	for (cp = &chrdevs[i]; *cp; cp = &(*cp)->next)
		if ((*cp)->major == major && (*cp)->baseminor == baseminor &&
		    (*cp)->minorct == minorct)
			break;
	if (*cp) {
		cd = *cp;
		*cp = cd->next;
	}
	mutex_unlock(&chrdevs_lock);
	return cd;
}

int register_chrdev_region(dev_t from, unsigned int count, const char *name)
{
	struct char_device_struct *cd;
	dev_t to = from + count;
	dev_t n, next;

	/* One record per major the range touches. */
	for (n = from; n < to; n = next) {
		next = MKDEV(MAJOR(n) + 1, 0);
		if (next > to)
			next = to;
		cd = __register_chrdev_region(MAJOR(n), MINOR(n), (int)(next - n), name);
		if (IS_ERR(cd))
			goto fail;
	}
	return 0;
fail:
	to = n;
	for (n = from; n < to; n = next) {
		next = MKDEV(MAJOR(n) + 1, 0);
		kfree(__unregister_chrdev_region(MAJOR(n), MINOR(n), (int)(next - n)));
	}
	return (int)PTR_ERR(cd);
}
EXPORT_SYMBOL(register_chrdev_region);

int alloc_chrdev_region(dev_t *dev, unsigned int baseminor, unsigned int count, const char *name)
{
	struct char_device_struct *cd;

	cd = __register_chrdev_region(0, baseminor, (int)count, name);
	if (IS_ERR(cd))
		return (int)PTR_ERR(cd);
	*dev = MKDEV(cd->major, cd->baseminor);
	return 0;
}
EXPORT_SYMBOL(alloc_chrdev_region);

void unregister_chrdev_region(dev_t from, unsigned int count)
{
	dev_t to = from + count;
	dev_t n, next;

	for (n = from; n < to; n = next) {
		next = MKDEV(MAJOR(n) + 1, 0);
		if (next > to)
			next = to;
		kfree(__unregister_chrdev_region(MAJOR(n), MINOR(n), (int)(next - n)));
	}
}
EXPORT_SYMBOL(unregister_chrdev_region);

int __register_chrdev(unsigned int major, unsigned int baseminor, unsigned int count,
		      const char *name, const struct file_operations *fops)
{
	struct char_device_struct *cd;
	struct cdev *cdev;
	int err = -ENOMEM;

	cd = __register_chrdev_region(major, baseminor, (int)count, name);
	if (IS_ERR(cd))
		return (int)PTR_ERR(cd);

	cdev = cdev_alloc();
	if (!cdev)
		goto out2;

	cdev->owner = fops->owner;
	cdev->ops = fops;
	kobject_set_name(&cdev->kobj, "%s", name);

	err = cdev_add(cdev, MKDEV(cd->major, baseminor), count);
	if (err)
		goto out;

	cd->cdev = cdev;
	return major ? 0 : (int)cd->major;
out:
	kobject_put(&cdev->kobj);
out2:
	kfree(__unregister_chrdev_region(cd->major, baseminor, (int)count));
	return err;
}
EXPORT_SYMBOL(__register_chrdev);

void __unregister_chrdev(unsigned int major, unsigned int baseminor, unsigned int count,
			 const char *name)
{
	struct char_device_struct *cd;

	cd = __unregister_chrdev_region(major, baseminor, (int)count);
	if (cd && cd->cdev)
		cdev_del(cd->cdev);
	kfree(cd);
}
EXPORT_SYMBOL(__unregister_chrdev);

/* Detaches every inode still pointing at the cdev (its last reference
 * is going). */
static void cdev_purge(struct cdev *cdev)
{
	spin_lock(&cdev_lock);
	while (!list_empty(&cdev->list)) {
		struct inode *inode = list_first_entry(&cdev->list, struct inode, i_devices);

		list_del_init(&inode->i_devices);
		inode->i_cdev = nullptr;
	}
	spin_unlock(&cdev_lock);
}

static void cdev_default_release(struct kobject *kobj)
{
	struct cdev *p = container_of(kobj, struct cdev, kobj);
	struct kobject *parent = kobj->parent;

	cdev_purge(p);
	kobject_put(parent);
}

static void cdev_dynamic_release(struct kobject *kobj)
{
	struct cdev *p = container_of(kobj, struct cdev, kobj);
	struct kobject *parent = kobj->parent;

	cdev_purge(p);
	kfree(p);
	kobject_put(parent);
}

static const struct kobj_type ktype_cdev_default = {
	.release = cdev_default_release,
};

static const struct kobj_type ktype_cdev_dynamic = {
	.release = cdev_dynamic_release,
};

static struct kobject *exact_match(dev_t dev, int *part, void *data)
{
	struct cdev *p = (struct cdev *)data;

	return &p->kobj;
}

static int exact_lock(dev_t dev, void *data)
{
	struct cdev *p = (struct cdev *)data;

	return cdev_get(p) ? 0 : -1;
}

/* Asks the module loader for the driver of an unmapped number. */
static struct kobject *base_probe(dev_t dev, int *part, void *data)
{
	if (__request_module(true, "char-major-%d-%d", MAJOR(dev), MINOR(dev)) > 0)
		__request_module(true, "char-major-%d", MAJOR(dev));
	return nullptr;
}

struct cdev *cdev_get(struct cdev *p)
{
	struct module *owner = p->owner;
	struct kobject *kobj;

	if (owner && !try_module_get(owner))
		return nullptr;
	kobj = kobject_get(&p->kobj);
	if (!kobj)
		module_put(owner);
	return kobj ? p : nullptr;
}

void cdev_put(struct cdev *p)
{
	if (p) {
		struct module *owner = p->owner;

		kobject_put(&p->kobj);
		module_put(owner);
	}
}

void cdev_init(struct cdev *cdev, const struct file_operations *fops)
{
	memset(cdev, 0, sizeof(*cdev));
	INIT_LIST_HEAD(&cdev->list);
	kobject_init(&cdev->kobj, &ktype_cdev_default);
	cdev->ops = fops;
}
EXPORT_SYMBOL(cdev_init);

struct cdev *cdev_alloc(void)
{
	struct cdev *p = (struct cdev *)kzalloc(sizeof(*p), GFP_KERNEL);

	if (p) {
		INIT_LIST_HEAD(&p->list);
		kobject_init(&p->kobj, &ktype_cdev_dynamic);
	}
	return p;
}
EXPORT_SYMBOL(cdev_alloc);

int cdev_add(struct cdev *p, dev_t dev, unsigned int count)
{
	int error;

	p->dev = dev;
	p->count = count;
	error = kobj_map(cdev_map, dev, count, nullptr, exact_match, exact_lock, p);
	if (error)
		return error;
	kobject_get(p->kobj.parent);
	return 0;
}
EXPORT_SYMBOL(cdev_add);

void cdev_del(struct cdev *p)
{
	kobj_unmap(cdev_map, p->dev, p->count);
	kobject_put(&p->kobj);
}
EXPORT_SYMBOL(cdev_del);

void cd_forget(struct inode *inode)
{
	spin_lock(&cdev_lock);
	list_del_init(&inode->i_devices);
	inode->i_cdev = nullptr;
	inode->i_mapping = &inode->i_data;
	spin_unlock(&cdev_lock);
}

int chrdev_open(struct inode *inode, struct file *filp)
{
	const struct file_operations *fops;
	struct cdev *p;
	struct cdev *new_ = nullptr;
	int ret = 0;

	spin_lock(&cdev_lock);
	p = inode->i_cdev;
	if (!p) {
		struct kobject *kobj;
		int idx;

		spin_unlock(&cdev_lock);
		kobj = kobj_lookup(cdev_map, inode->i_rdev, &idx);
		if (!kobj)
			return -ENXIO;
		new_ = container_of(kobj, struct cdev, kobj);
		spin_lock(&cdev_lock);
		/* Another opener may have attached one meanwhile. */
		p = inode->i_cdev;
		if (!p) {
			inode->i_cdev = p = new_;
			list_add(&inode->i_devices, &p->list);
			new_ = nullptr;
		} else if (!cdev_get(p)) {
			ret = -ENXIO;
		}
	} else if (!cdev_get(p)) {
		ret = -ENXIO;
	}
	spin_unlock(&cdev_lock);
	cdev_put(new_);
	if (ret)
		return ret;

	ret = -ENXIO;
	fops = fops_get(p->ops);
	if (!fops)
		goto out_cdev_put;

	replace_fops(filp, fops);
	if (filp->f_op->open) {
		ret = filp->f_op->open(inode, filp);
		if (ret)
			goto out_cdev_put;
	}
	return 0;

out_cdev_put:
	cdev_put(p);
	return ret;
}

const struct file_operations def_chr_fops = {
	.llseek = noop_llseek,
	.open = chrdev_open,
};

void chrdev_init(void)
{
	cdev_map = kobj_map_init(base_probe, &chrdevs_lock);
}

KOVRA_END_DECLS
