/* The device-model services that platform code uses. */
#ifndef KOVRA_DEVICE_H
#define KOVRA_DEVICE_H

#include <kovra/types.h>
#include <kovra/compiler.h>
#include <kovra/gfp.h>
#include <kovra/spinlock_types.h>
#include <kovra/sysfs.h>

struct resource;
struct attribute_group;
struct module;

/* A bus or system subsystem; its devices are named dev_name and their id. */
struct bus_type {
	const char *name;
	const char *dev_name;
};

struct device;
struct module;

/* A class of devices (block, tty, ...), iterated by the class code.
 * devnode, when set, names a member's node and may choose its mode. */
struct class_ {
	const char *name;
	struct module *owner;
	char *(*devnode)(struct device *dev, umode_t *mode);
};

/* A device, with the fields the memory and DMA code use. */
struct device {
	struct device *parent;
	const char *init_name;
	int numa_node;			/* -1 when the device has no node */
	u64 coherent_dma_mask;		/* addresses coherent memory may use */
	struct list_head dma_pools;	/* its DMA pools, newest first */
	spinlock_t devres_lock;
	struct list_head devres_head;	/* managed resources, newest first */
	u32 id;				/* instance number within the bus */
	struct bus_type *bus;
	struct list_head msi_list;	/* its MSI descriptors, in vector order */
	u32 devt;			/* dev_t: its device number, 0 for none */
	struct class_ *class_;
	void *platform_data;		/* the board's description, for its driver */
	void *driver_data;		/* the bound driver's own */
};

static inline void *dev_get_drvdata(const struct device *dev)
{
	return dev->driver_data;
}

static inline void dev_set_drvdata(struct device *dev, void *data)
{
	dev->driver_data = data;
}

/* A driver as the device model knows it. */
struct device_driver {
	const char *name;
};

/* What a system transition asks of a device's suspend. */
struct pm_message {
	int event;
};
typedef struct pm_message pm_message_t;

/* A device on the platform bus: named by its driver's name and an
 * instance number (-1: the only one). */
struct platform_device {
	const char *name;
	int id;
	struct device dev;
};

struct platform_driver {
	int (*probe)(struct platform_device *pdev);
	int (*remove)(struct platform_device *pdev);
	int (*suspend)(struct platform_device *pdev, pm_message_t state);
	int (*resume)(struct platform_device *pdev);
	struct device_driver driver;
};

/* Something told of every device added to or removed from a class. */
struct class_interface {
	struct list_head node;
	struct class_ *class_;
	int (*add_dev)(struct device *dev, struct class_interface *intf);
	void (*remove_dev)(struct device *dev, struct class_interface *intf);
};

#define class_create(owner, name) __class_create(owner, name, nullptr)

static inline int dev_to_node(const struct device *dev)
{
	return dev->numa_node;
}

/* An attribute file of a device. */
struct device_attribute {
	struct attribute attr;
	ssize_t (*show)(struct device *dev, struct device_attribute *attr, char *buf);
	ssize_t (*store)(struct device *dev, struct device_attribute *attr, const char *buf,
			 size_t count);
};

#define DEVICE_ATTR(_name, _mode, _show, _store) \
	struct device_attribute dev_attr_##_name = { { #_name, _mode }, _show, _store }

/* Device-managed resources: released, newest first, with the device. */
typedef void (*dr_release_t)(struct device *dev, void *res);
typedef int (*dr_match_t)(struct device *dev, void *res, void *match_data);

/* Operations run on the boot CPU around system sleep and shutdown. */
struct syscore_ops {
	struct list_head node;
	int (*suspend)(void);
	void (*resume)(void);
	void (*shutdown)(void);
};

KOVRA_BEGIN_DECLS
void register_syscore_ops(struct syscore_ops *ops);
/* Shutdown: every device, then the system-core operations, newest first. */
void device_shutdown(void);
void syscore_shutdown(void);
struct platform_device *platform_device_register_simple(const char *name, int id,
							 const struct resource *res, unsigned int num);
struct platform_device *platform_device_alloc(const char *name, int id);
int platform_device_add(struct platform_device *pdev);
void platform_device_put(struct platform_device *pdev);
void platform_device_del(struct platform_device *pdev);
void platform_device_unregister(struct platform_device *pdev);
[[nodiscard]] int __platform_driver_register(struct platform_driver *drv, struct module *owner);
void platform_driver_unregister(struct platform_driver *drv);

const char *dev_name(const struct device *dev);
/* The first device of cls (after start) that match accepts, with a
 * reference; null when none does. */
struct device *class_find_device(struct class_ *cls, struct device *start, const void *data,
				 int (*match)(struct device *dev, const void *data));
void put_device(struct device *dev);
/* Takes a reference on dev and returns it. */
struct device *get_device(struct device *dev);
const char *dev_driver_string(const struct device *dev);
/* An error line prefixed with the driver and device names. */
__printf(2, 3) void dev_err(const struct device *dev, const char *fmt, ...);
[[nodiscard]] int device_create_file(struct device *dev, const struct device_attribute *attr);
void device_remove_file(struct device *dev, const struct device_attribute *attr);
/* A subsystem under /sys/devices/system; 0 or a negative error. */
[[nodiscard]] int subsys_system_register(struct bus_type *subsys,
					 const struct attribute_group **groups);
[[nodiscard]] int device_register(struct device *dev);
/* Classes and their member devices: a class or an error pointer; a
 * registered member with its node, or an error pointer. */
struct class_ *__class_create(struct module *owner, const char *name, void *key);
void class_destroy(struct class_ *cls);
/* Calls add_dev for each member now and for each one added later. */
[[nodiscard]] int class_interface_register(struct class_interface *intf);
void class_interface_unregister(struct class_interface *intf);
__printf(5, 6) struct device *device_create(struct class_ *cls, struct device *parent, u32 devt,
					    void *drvdata, const char *fmt, ...);
__printf(6, 7) struct device *device_create_with_groups(struct class_ *cls, struct device *parent,
						       u32 devt, void *drvdata,
						       const struct attribute_group **groups,
						       const char *fmt, ...);
void device_destroy(struct class_ *cls, u32 devt);

void *devres_alloc_node(dr_release_t release, size_t size, gfp_t gfp, int nid);
void devres_free(void *res);
void devres_add(struct device *dev, void *res);
/* Finds the newest resource of dev with this release routine that match
 * accepts (any when match is null), unlinks and releases it: 0 or -ENOENT. */
int devres_release(struct device *dev, dr_release_t release, dr_match_t match, void *match_data);
/* The newest resource of dev with this release routine that match
 * accepts (any when match is null), left attached; null if none. */
void *devres_find(struct device *dev, dr_release_t release, dr_match_t match, void *match_data);
/* The same, but the record is freed without running its release. */
int devres_destroy(struct device *dev, dr_release_t release, dr_match_t match, void *match_data);
/* The first child of parent that match accepts, with a reference; null
 * when none does. */
struct device *device_find_child(struct device *parent, void *data,
				 int (*match)(struct device *dev, const void *data));
/* Wake-up sources: capable is the hardware's part, enabled the user's. */
void device_set_wakeup_capable(struct device *dev, bool capable);
bool device_may_wakeup(struct device *dev);
int dev_printk_emit(int level, const struct device *dev, const char *fmt, ...);
/* Waits until deferred and asynchronous probing has finished. */
void wait_for_device_probe(void);
/* 0 when no driver probe is in progress, else -EBUSY. */
int driver_probe_done(void);
/* Mounts the device file system on dir when it runs and is set to: 0 or
 * the mount's error. */
int devtmpfs_mount(const char *mntdir);
KOVRA_END_DECLS

#define platform_driver_register(drv) __platform_driver_register((drv), nullptr)

#endif
