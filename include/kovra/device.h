/* The device model: devices, their types, buses, drivers and classes.
 *
 * Every device is a reference-counted kobject shown under /sys/devices;
 * the last put_device releases it.  Buses and classes keep their private
 * parts (subsys_private, driver_private, device_private) in the driver
 * core, drivers/base/base.h. */
#ifndef KOVRA_DEVICE_H
#define KOVRA_DEVICE_H

#include <kovra/types.h>
#include <kovra/compiler.h>
#include <kovra/gfp.h>
#include <kovra/kdev_t.h>
#include <kovra/klist.h>
#include <kovra/kobject.h>
#include <kovra/list.h>
#include <kovra/mutex.h>
#include <kovra/pm.h>
#include <kovra/printk.h>
#include <kovra/spinlock_types.h>
#include <kovra/sysfs.h>
#include <stdarg.h>

struct resource;
struct module;
struct device;
struct device_driver;
struct device_private;
struct driver_private;
struct subsys_private;
struct bus_type;
struct class_;
struct notifier_block;
struct iommu_ops;
struct iommu_group;
struct iommu_fwspec;
struct irq_domain;
struct dev_pin_info;
struct device_dma_parameters;
struct dma_coherent_mem;
struct dma_map_ops;
struct device_node;
struct fwnode_handle;
struct of_device_id;
struct acpi_device_id;

/* Bus events on a bus's notifier chain; the device is the data. */
enum {
	BUS_EVENT_ADD_DEVICE = 1,	/* in sysfs and on its bus, before "add" */
	BUS_EVENT_DEL_DEVICE = 2,	/* removal starts */
	BUS_EVENT_REMOVED_DEVICE = 3,	/* off its bus, before "remove" */
	BUS_EVENT_BIND_DRIVER = 4,	/* driver links made, before probe */
	BUS_EVENT_BOUND_DRIVER = 5,
	BUS_EVENT_UNBIND_DRIVER = 6,	/* before the driver's remove */
	BUS_EVENT_UNBOUND_DRIVER = 7,
	BUS_EVENT_DRIVER_NOT_BOUND = 8,	/* a probe failed after event 4 */
};

/* A bus, or a subsystem that only groups devices of one kind.  Devices
 * without a name of their own are named dev_name and their id. */
struct bus_type {
	const char *name;
	const char *dev_name;
	struct device *dev_root;	/* a subsystem's root device */
	struct device_attribute *dev_attrs;	/* ends at a null name */
	const struct attribute_group **bus_groups;
	const struct attribute_group **dev_groups;
	const struct attribute_group **drv_groups;
	int (*match)(struct device *dev, struct device_driver *drv);
	int (*uevent)(struct device *dev, struct kobj_uevent_env *env);
	int (*probe)(struct device *dev);
	int (*remove)(struct device *dev);
	void (*shutdown)(struct device *dev);
	int (*online)(struct device *dev);
	int (*offline)(struct device *dev);
	int (*suspend)(struct device *dev, pm_message_t state);
	int (*resume)(struct device *dev);
	const struct dev_pm_ops *pm;
	const struct iommu_ops *iommu_ops;
	struct subsys_private *p;
	void *lock_key;		/* lock-class key of the private mutex; unused */
};

/* How a driver wants its probes run. */
enum probe_type {
	PROBE_DEFAULT_STRATEGY = 0,
	PROBE_PREFER_ASYNCHRONOUS = 1,
	PROBE_FORCE_SYNCHRONOUS = 2,
};

/* A driver as the device model knows it. */
struct device_driver {
	const char *name;
	struct bus_type *bus;
	struct module *owner;
	const char *mod_name;		/* a built-in module's name */
	bool suppress_bind_attrs;	/* no bind and unbind files */
	enum probe_type probe_type;
	const struct of_device_id *of_match_table;
	const struct acpi_device_id *acpi_match_table;
	int (*probe)(struct device *dev);
	int (*remove)(struct device *dev);
	void (*shutdown)(struct device *dev);
	int (*suspend)(struct device *dev, pm_message_t state);
	int (*resume)(struct device *dev);
	const struct attribute_group **groups;
	const struct dev_pm_ops *pm;
	struct driver_private *p;
};

/* A class of devices (block, tty, ...).  Its devices' number links go to
 * dev_kobj (/sys/dev/char unless the class says otherwise); devnode, when
 * set, names a member's node and may choose its mode. */
struct class_ {
	const char *name;
	struct module *owner;
	struct class_attribute *class_attrs;	/* ends at a null name */
	const struct attribute_group **dev_groups;
	struct kobject *dev_kobj;
	int (*dev_uevent)(struct device *dev, struct kobj_uevent_env *env);
	char *(*devnode)(struct device *dev, umode_t *mode);
	void (*class_release)(struct class_ *cls);
	void (*dev_release)(struct device *dev);
	int (*suspend)(struct device *dev, pm_message_t state);
	int (*resume)(struct device *dev);
	const struct kobj_ns_type_operations *ns_type;
	const void *(*namespace_)(struct device *dev);
	const struct dev_pm_ops *pm;
	struct subsys_private *p;
};

/* What the devices of one kind (disks, partitions, ...) share. */
struct device_type {
	const char *name;		/* the DEVTYPE uevent variable */
	const struct attribute_group **groups;
	int (*uevent)(struct device *dev, struct kobj_uevent_env *env);
	char *(*devnode)(struct device *dev, umode_t *mode, u32 *uid, u32 *gid);
	void (*release)(struct device *dev);
	const struct dev_pm_ops *pm;
};

/* What the DMA-mapping code keeps per device on this architecture. */
struct dev_archdata {
	const struct dma_map_ops *dma_ops;	/* null: the global operations */
	void *iommu;				/* the IOMMU back end's data */
};

struct device {
	struct device *parent;
	struct device_private *p;
	struct kobject kobj;
	const char *init_name;		/* consumed by device_add */
	const struct device_type *type;
	struct mutex mutex;		/* held across bind, unbind and online changes */
	struct bus_type *bus;
	struct device_driver *driver;
	void *platform_data;		/* the board's description, for its driver */
	void *driver_data;		/* the bound driver's own */
	struct dev_pm_info power;
	struct dev_pm_domain *pm_domain;
	struct irq_domain *msi_domain;
	struct dev_pin_info *pins;
	struct list_head msi_list;	/* its MSI descriptors, in vector order */
	int numa_node;			/* -1 when the device has no node */
	u64 *dma_mask;
	u64 coherent_dma_mask;		/* addresses coherent memory may use */
	unsigned long dma_pfn_offset;
	struct device_dma_parameters *dma_parms;
	struct list_head dma_pools;	/* its DMA pools, newest first */
	struct dma_coherent_mem *dma_mem;
	struct dev_archdata archdata;
	struct device_node *of_node;	/* never set here */
	struct fwnode_handle *fwnode;
	u32 devt;			/* dev_t: its device number, 0 for none */
	u32 id;				/* instance number within the bus */
	spinlock_t devres_lock;
	struct list_head devres_head;	/* managed resources, newest first */
	struct klist_node knode_class;
	struct class_ *class_;
	const struct attribute_group **groups;
	void (*release)(struct device *dev);
	struct iommu_group *iommu_group;
	struct iommu_fwspec *iommu_fwspec;
	bool offline_disabled : 1;
	bool offline : 1;
};

/* Operations run on the boot CPU around system sleep and shutdown. */
struct syscore_ops {
	struct list_head node;
	int (*suspend)(void);
	void (*resume)(void);
	void (*shutdown)(void);
};

/* A device that only groups others, at the top of /sys/devices. */
struct root_device {
	struct device dev;
	struct module *owner;
};

/* Attribute files of a device, of a bus, of a driver and of a class. */
struct device_attribute {
	struct attribute attr;
	ssize_t (*show)(struct device *dev, struct device_attribute *attr, char *buf);
	ssize_t (*store)(struct device *dev, struct device_attribute *attr, const char *buf,
			 size_t count);
};

/* An attribute over one variable, for the typed show and store helpers. */
struct dev_ext_attribute {
	struct device_attribute attr;
	void *var;
};

struct bus_attribute {
	struct attribute attr;
	ssize_t (*show)(struct bus_type *bus, char *buf);
	ssize_t (*store)(struct bus_type *bus, const char *buf, size_t count);
};

struct driver_attribute {
	struct attribute attr;
	ssize_t (*show)(struct device_driver *driver, char *buf);
	ssize_t (*store)(struct device_driver *driver, const char *buf, size_t count);
};

struct class_attribute {
	struct attribute attr;
	ssize_t (*show)(struct class_ *cls, struct class_attribute *attr, char *buf);
	ssize_t (*store)(struct class_ *cls, struct class_attribute *attr, const char *buf,
			 size_t count);
};

/* A class attribute that shows a constant string. */
struct class_attribute_string {
	struct class_attribute attr;
	char *str;
};

/* Something told of every device added to or removed from a class. */
struct class_interface {
	struct list_head node;
	struct class_ *class_;
	int (*add_dev)(struct device *dev, struct class_interface *intf);
	void (*remove_dev)(struct device *dev, struct class_interface *intf);
};

/* The same for the devices of a bus or subsystem. */
struct subsys_interface {
	const char *name;
	struct bus_type *subsys;
	struct list_head node;
	int (*add_dev)(struct device *dev, struct subsys_interface *sif);
	void (*remove_dev)(struct device *dev, struct subsys_interface *sif);
};

/* Walks over a class's or a bus's devices, only those of type when set. */
struct class_dev_iter {
	struct klist_iter ki;
	const struct device_type *type;
};

struct subsys_dev_iter {
	struct klist_iter ki;
	const struct device_type *type;
};

/* A bare /sys/class/<name> directory that only holds links. */
struct class_compat {
	struct kobject *kobj;
};

#define DEVICE_ATTR(_name, _mode, _show, _store) \
	struct device_attribute dev_attr_##_name = { { #_name, _mode }, _show, _store }
#define DEVICE_ATTR_RW(_name) DEVICE_ATTR(_name, 0644, _name##_show, _name##_store)
#define DEVICE_ATTR_RO(_name) DEVICE_ATTR(_name, 0444, _name##_show, nullptr)
#define DEVICE_ATTR_WO(_name) DEVICE_ATTR(_name, 0200, nullptr, _name##_store)
#define DEVICE_ULONG_ATTR(_name, _mode, _var) \
	struct dev_ext_attribute dev_attr_##_name = \
		{ { { #_name, _mode }, device_show_ulong, device_store_ulong }, &(_var) }
#define DEVICE_INT_ATTR(_name, _mode, _var) \
	struct dev_ext_attribute dev_attr_##_name = \
		{ { { #_name, _mode }, device_show_int, device_store_int }, &(_var) }
#define DEVICE_BOOL_ATTR(_name, _mode, _var) \
	struct dev_ext_attribute dev_attr_##_name = \
		{ { { #_name, _mode }, device_show_bool, device_store_bool }, &(_var) }
#define BUS_ATTR(_name, _mode, _show, _store) \
	struct bus_attribute bus_attr_##_name = { { #_name, _mode }, _show, _store }
#define DRIVER_ATTR(_name, _mode, _show, _store) \
	struct driver_attribute driver_attr_##_name = { { #_name, _mode }, _show, _store }
#define CLASS_ATTR(_name, _mode, _show, _store) \
	struct class_attribute class_attr_##_name = { { #_name, _mode }, _show, _store }
#define CLASS_ATTR_STRING(_name, _mode, _str) \
	struct class_attribute_string class_attr_##_name = \
		{ { { #_name, _mode }, show_class_attr_string, nullptr }, _str }

static inline struct device *kobj_to_dev(struct kobject *kobj)
{
	return container_of(kobj, struct device, kobj);
}

static inline void *dev_get_drvdata(const struct device *dev)
{
	return dev->driver_data;
}

static inline void dev_set_drvdata(struct device *dev, void *data)
{
	dev->driver_data = data;
}

/* The name given before registration, else the registered one. */
static inline const char *dev_name(const struct device *dev)
{
	return dev->init_name ? dev->init_name : kobject_name(&dev->kobj);
}

static inline int dev_to_node(const struct device *dev)
{
	return dev->numa_node;
}

static inline void set_dev_node(struct device *dev, int node)
{
	dev->numa_node = node;
}

static inline void dev_set_uevent_suppress(struct device *dev, int val)
{
	dev->kobj.uevent_suppress = val;
}

static inline bool device_is_registered(struct device *dev)
{
	return dev->kobj.state_in_sysfs;
}

#define class_create(owner, name) __class_create(owner, name, nullptr)
#define class_register(cls) __class_register(cls, nullptr)
#define root_device_register(name) __root_device_register(name, THIS_MODULE)

KOVRA_BEGIN_DECLS
/* The device lock: bind, unbind and online changes hold it. */
static inline void device_lock(struct device *dev) __acquires(dev->mutex)
{
	mutex_lock(&dev->mutex);
}

static inline void device_unlock(struct device *dev) __releases(dev->mutex)
{
	mutex_unlock(&dev->mutex);
}

/* --- registration, the device tree and root devices --- */
/* /sys/devices, /sys/dev/block and /sys/dev/char. */
extern struct kset *devices_kset;
extern struct kobject *sysfs_dev_block_kobj;
extern struct kobject *sysfs_dev_char_kobj;
/* Hooks of the firmware glue, told of every device added and removed. */
extern int (*platform_notify)(struct device *dev);
extern int (*platform_notify_remove)(struct device *dev);

/* Prepares a zeroed device; from here on only put_device frees it. */
void device_initialize(struct device *dev);
/* Registers an initialised device: 0 or a negative error, after which
 * the caller still owns its reference. */
[[nodiscard]] int device_add(struct device *dev);
[[nodiscard]] int device_register(struct device *dev);
void device_del(struct device *dev);
void device_unregister(struct device *dev);
/* Takes a reference on dev and returns it (null for null). */
struct device *get_device(struct device *dev);
void put_device(struct device *dev);
/* The device name from a format; a '/' in it is kept as '!'. */
__printf(2, 3) int dev_set_name(struct device *dev, const char *fmt, ...);
/* /sys/devices/virtual, made on first need. */
struct kobject *virtual_device_parent(struct device *dev);
int device_for_each_child(struct device *parent, void *data,
			  int (*fn)(struct device *dev, void *data));
int device_for_each_child_reverse(struct device *parent, void *data,
				  int (*fn)(struct device *dev, void *data));
/* The first child of parent that match accepts, with a reference; null
 * when none does. */
struct device *device_find_child(struct device *parent, void *data,
				 int (*match)(struct device *dev, const void *data));
struct device *__root_device_register(const char *name, struct module *owner);
void root_device_unregister(struct device *root);
void set_primary_fwnode(struct device *dev, struct fwnode_handle *fwnode);
void set_secondary_fwnode(struct device *dev, struct fwnode_handle *fwnode);
int devices_init(void);

/* --- log messages, prefixed "<driver, bus or class> <device>: " --- */
const char *dev_driver_string(const struct device *dev);
__printf(3, 4) void dev_printk(const char *level, const struct device *dev, const char *fmt, ...);
__printf(2, 3) void dev_emerg(const struct device *dev, const char *fmt, ...);
__printf(2, 3) void dev_alert(const struct device *dev, const char *fmt, ...);
__printf(2, 3) void dev_crit(const struct device *dev, const char *fmt, ...);
__printf(2, 3) void dev_err(const struct device *dev, const char *fmt, ...);
__printf(2, 3) void dev_warn(const struct device *dev, const char *fmt, ...);
__printf(2, 3) void dev_notice(const struct device *dev, const char *fmt, ...);
__printf(2, 3) void _dev_info(const struct device *dev, const char *fmt, ...);
/* A fully formatted text at the numeric level, with the device's
 * dictionary: the characters stored. */
__printf(3, 4) int dev_printk_emit(int level, const struct device *dev, const char *fmt, ...);
__printf(3, 0) int dev_vprintk_emit(int level, const struct device *dev, const char *fmt,
				    va_list args);

/* --- uevents and attributes --- */
/* dev's node name under /dev, or null; *tmp gets what the caller frees. */
const char *device_get_devnode(struct device *dev, umode_t *mode, u32 *uid, u32 *gid,
			       const char **tmp);
[[nodiscard]] int device_create_file(struct device *dev, const struct device_attribute *attr);
void device_remove_file(struct device *dev, const struct device_attribute *attr);
/* From attr's own store: true for the one caller that removed it. */
bool device_remove_file_self(struct device *dev, const struct device_attribute *attr);
[[nodiscard]] int device_create_bin_file(struct device *dev, const struct bin_attribute *attr);
void device_remove_bin_file(struct device *dev, const struct bin_attribute *attr);
[[nodiscard]] int device_add_groups(struct device *dev, const struct attribute_group **groups);
void device_remove_groups(struct device *dev, const struct attribute_group **groups);
ssize_t device_show_ulong(struct device *dev, struct device_attribute *attr, char *buf);
ssize_t device_store_ulong(struct device *dev, struct device_attribute *attr, const char *buf,
			   size_t size);
ssize_t device_show_int(struct device *dev, struct device_attribute *attr, char *buf);
ssize_t device_store_int(struct device *dev, struct device_attribute *attr, const char *buf,
			 size_t size);
ssize_t device_show_bool(struct device *dev, struct device_attribute *attr, char *buf);
ssize_t device_store_bool(struct device *dev, struct device_attribute *attr, const char *buf,
			  size_t size);
/* 0 on a change, 1 when already so, or a negative error. */
int device_online(struct device *dev);
int device_offline(struct device *dev);
void lock_device_hotplug(void);
void unlock_device_hotplug(void);
/* Takes the hot-plug lock or asks for the system call to be restarted. */
int lock_device_hotplug_sysfs(void);
/* A registered class device in one step, or an error pointer. */
__printf(5, 6) struct device *device_create(struct class_ *cls, struct device *parent, dev_t devt,
					    void *drvdata, const char *fmt, ...);
__printf(5, 0) struct device *device_create_vargs(struct class_ *cls, struct device *parent,
						  dev_t devt, void *drvdata, const char *fmt,
						  va_list args);
__printf(6, 7) struct device *device_create_with_groups(struct class_ *cls, struct device *parent,
						       dev_t devt, void *drvdata,
						       const struct attribute_group **groups,
						       const char *fmt, ...);
void device_destroy(struct class_ *cls, dev_t devt);

/* --- classes --- */
[[nodiscard]] int __class_register(struct class_ *cls, void *key);
void class_unregister(struct class_ *cls);
/* A registered class or an error pointer. */
struct class_ *__class_create(struct module *owner, const char *name, void *key);
void class_destroy(struct class_ *cls);
[[nodiscard]] int class_create_file_ns(struct class_ *cls, const struct class_attribute *attr,
				       const void *ns);
void class_remove_file_ns(struct class_ *cls, const struct class_attribute *attr,
			  const void *ns);
ssize_t show_class_attr_string(struct class_ *cls, struct class_attribute *attr, char *buf);
void class_dev_iter_init(struct class_dev_iter *iter, struct class_ *cls, struct device *start,
			 const struct device_type *type);
struct device *class_dev_iter_next(struct class_dev_iter *iter);
void class_dev_iter_exit(struct class_dev_iter *iter);
int class_for_each_device(struct class_ *cls, struct device *start, void *data,
			  int (*fn)(struct device *dev, void *data));
/* The first device of cls (after start) that match accepts, with a
 * reference; null when none does. */
struct device *class_find_device(struct class_ *cls, struct device *start, const void *data,
				 int (*match)(struct device *dev, const void *data));
/* Calls add_dev for each member now and for each one added later. */
[[nodiscard]] int class_interface_register(struct class_interface *intf);
void class_interface_unregister(struct class_interface *intf);
struct class_compat *class_compat_register(const char *name);
void class_compat_unregister(struct class_compat *cls);
[[nodiscard]] int class_compat_create_link(struct class_compat *cls, struct device *dev,
					   struct device *device_link);
void class_compat_remove_link(struct class_compat *cls, struct device *dev,
			      struct device *device_link);
int classes_init(void);

/* --- buses, subsystems and driver binding (drivers/base/bus.cpp, dd.cpp) --- */
[[nodiscard]] int bus_register(struct bus_type *bus);
void bus_unregister(struct bus_type *bus);
int bus_register_notifier(struct bus_type *bus, struct notifier_block *nb);
int bus_unregister_notifier(struct bus_type *bus, struct notifier_block *nb);
[[nodiscard]] int bus_create_file(struct bus_type *bus, struct bus_attribute *attr);
void bus_remove_file(struct bus_type *bus, struct bus_attribute *attr);
int bus_for_each_dev(struct bus_type *bus, struct device *start, void *data,
		     int (*fn)(struct device *dev, void *data));
int bus_for_each_drv(struct bus_type *bus, struct device_driver *start, void *data,
		     int (*fn)(struct device_driver *drv, void *data));
struct device *bus_find_device(struct bus_type *bus, struct device *start, void *data,
			       int (*match)(struct device *dev, void *data));
struct device *bus_find_device_by_name(struct bus_type *bus, struct device *start,
				       const char *name);
int bus_rescan_devices(struct bus_type *bus);
int device_reprobe(struct device *dev);
void bus_sort_breadthfirst(struct bus_type *bus,
			   int (*compare)(const struct device *a, const struct device *b));
struct kset *bus_get_kset(struct bus_type *bus);
struct klist *bus_get_device_klist(struct bus_type *bus);
/* A subsystem under /sys/devices/system or /sys/devices/virtual. */
[[nodiscard]] int subsys_system_register(struct bus_type *subsys,
					 const struct attribute_group **groups);
[[nodiscard]] int subsys_virtual_register(struct bus_type *subsys,
					  const struct attribute_group **groups);
void subsys_dev_iter_init(struct subsys_dev_iter *iter, struct bus_type *subsys,
			  struct device *start, const struct device_type *type);
struct device *subsys_dev_iter_next(struct subsys_dev_iter *iter);
void subsys_dev_iter_exit(struct subsys_dev_iter *iter);
struct device *subsys_find_device_by_id(struct bus_type *subsys, unsigned int id,
					struct device *hint);
[[nodiscard]] int subsys_interface_register(struct subsys_interface *sif);
void subsys_interface_unregister(struct subsys_interface *sif);
int buses_init(void);
[[nodiscard]] int driver_register(struct device_driver *drv);
void driver_unregister(struct device_driver *drv);
struct device_driver *driver_find(const char *name, struct bus_type *bus);
int driver_for_each_device(struct device_driver *drv, struct device *start, void *data,
			   int (*fn)(struct device *dev, void *data));
struct device *driver_find_device(struct device_driver *drv, struct device *start, void *data,
				  int (*match)(struct device *dev, void *data));
[[nodiscard]] int driver_create_file(struct device_driver *drv,
				     const struct driver_attribute *attr);
void driver_remove_file(struct device_driver *drv, const struct driver_attribute *attr);
[[nodiscard]] int driver_add_groups(struct device_driver *drv,
				    const struct attribute_group **groups);
void driver_remove_groups(struct device_driver *drv, const struct attribute_group **groups);
/* 1 when bound, 0 when no driver bound, or a bus match's error. */
int device_attach(struct device *dev);
void device_initial_probe(struct device *dev);
int driver_attach(struct device_driver *drv);
int driver_probe_device(struct device_driver *drv, struct device *dev);
[[nodiscard]] int device_bind_driver(struct device *dev);
bool device_is_bound(struct device *dev);
void device_release_driver(struct device *dev);
void driver_detach(struct device_driver *drv);
bool driver_allows_async_probing(struct device_driver *drv);
/* 0 when no driver probe is in progress, else -EBUSY. */
int driver_probe_done(void);
/* Waits until deferred and asynchronous probing has finished. */
void wait_for_device_probe(void);
void device_block_probing(void);
void device_unblock_probing(void);

/* --- rename and move --- */
/* Where a moved device goes in the sleep and shutdown orders. */
enum dpm_order {
	DPM_ORDER_NONE = 0,
	DPM_ORDER_DEV_AFTER_PARENT = 1,
	DPM_ORDER_PARENT_BEFORE_DEV = 2,
	DPM_ORDER_DEV_LAST = 3,
};
/* Renames the directory and the class link, and sends a "move" uevent. */
int device_rename(struct device *dev, const char *new_name);
/* Moves dev under new_parent (null: no parent); orders 1 and 2 need one. */
int device_move(struct device *dev, struct device *new_parent, enum dpm_order dpm_order);

/* --- system core, shutdown and devtmpfs --- */
void register_syscore_ops(struct syscore_ops *ops);
/* Shutdown: every device, children first, then the system-core
 * operations, newest first. */
void device_shutdown(void);
void syscore_shutdown(void);
/* Mounts devtmpfs on mntdir (relative to the caller's directory) when it
 * runs and "devtmpfs.mount=" asked for it: 0 or the mount's error. */
int devtmpfs_mount(const char *mntdir);
KOVRA_END_DECLS

#define dev_info(dev, fmt, ...) _dev_info(dev, fmt, ##__VA_ARGS__)
#ifndef KOVRA_HOST
#define dev_dbg(dev, fmt, ...) dynamic_dev_dbg(dev, fmt, ##__VA_ARGS__)
#else
#define dev_dbg(dev, fmt, ...) \
	({ if (0) dev_printk(KERN_DEBUG, dev, fmt, ##__VA_ARGS__); 0; })
#endif

#define PLATFORM_ID_NONE (-1)	/* the only instance: named by the name alone */
#define PLATFORM_ID_AUTO (-2)	/* an instance number is handed out on add */
#define PLATFORM_NAME_SIZE 20

struct platform_device_id {
	char name[PLATFORM_NAME_SIZE];
	unsigned long driver_data;
};

struct mfd_cell;

/* A device on the platform bus: named by its name and an instance number
 * (-1: the only one, -2: numbered when added). */
struct platform_device {
	const char *name;
	int id;
	bool id_auto;
	struct device dev;
	u32 num_resources;
	struct resource *resource;
	const struct platform_device_id *id_entry;
	char *driver_override;	/* when set, only the driver of this name binds */
	struct mfd_cell *mfd_cell;
};

#define to_platform_device(x) container_of((x), struct platform_device, dev)

struct platform_driver {
	int (*probe)(struct platform_device *pdev);
	int (*remove)(struct platform_device *pdev);
	void (*shutdown)(struct platform_device *pdev);
	int (*suspend)(struct platform_device *pdev, pm_message_t state);
	int (*resume)(struct platform_device *pdev);
	struct device_driver driver;
	const struct platform_device_id *id_table;	/* ends at an empty name */
	bool prevent_deferred_probe;
};

#define to_platform_driver(drv) container_of((drv), struct platform_driver, driver)

KOVRA_BEGIN_DECLS
struct platform_device *platform_device_register_simple(const char *name, int id,
							 const struct resource *res, unsigned int num);
struct platform_device *platform_device_alloc(const char *name, int id);
int platform_device_add(struct platform_device *pdev);
void platform_device_put(struct platform_device *pdev);
void platform_device_del(struct platform_device *pdev);
void platform_device_unregister(struct platform_device *pdev);
[[nodiscard]] int __platform_driver_register(struct platform_driver *drv, struct module *owner);
void platform_driver_unregister(struct platform_driver *drv);

KOVRA_END_DECLS

#define platform_driver_register(drv) __platform_driver_register((drv), nullptr)


/* --- managed device resources (drivers/base/devres.cpp) --- */
/* Resources tied to a device's binding: released newest first when the
 * driver unbinds, its probe fails or the device goes; groups bracket a
 * stretch of them that can be undone alone. */
typedef void (*dr_release_t)(struct device *dev, void *res);
typedef int (*dr_match_t)(struct device *dev, void *res, void *match_data);

KOVRA_BEGIN_DECLS
/* A zeroed, unlinked record of size bytes: its data area, or null. */
void *devres_alloc_node(dr_release_t release, size_t size, gfp_t gfp, int nid);
static inline void *devres_alloc(dr_release_t release, size_t size, gfp_t gfp)
{
	return devres_alloc_node(release, size, gfp, -1);
}
void devres_free(void *res);
void devres_add(struct device *dev, void *res);
/* Look-ups match by release routine and, when match is not null, by it;
 * the newest such record wins. */
void *devres_find(struct device *dev, dr_release_t release, dr_match_t match, void *match_data);
/* An existing matching record (new_res is freed), or new_res added. */
void *devres_get(struct device *dev, void *new_res, dr_match_t match, void *match_data);
/* Unlinked and handed back, neither released nor freed; null if none. */
void *devres_remove(struct device *dev, dr_release_t release, dr_match_t match, void *match_data);
/* Freed without its release: 0 or -ENOENT. */
int devres_destroy(struct device *dev, dr_release_t release, dr_match_t match, void *match_data);
/* Released and freed: 0 or -ENOENT. */
int devres_release(struct device *dev, dr_release_t release, dr_match_t match, void *match_data);
/* fn for each matching record, newest first, under the list's spinlock. */
void devres_for_each_res(struct device *dev, dr_release_t release, dr_match_t match,
			 void *match_data, void (*fn)(struct device *, void *, void *), void *data);

/* Groups: the id names the group (its own address when null is given);
 * a null id in the others means the newest group still open. */
void *devres_open_group(struct device *dev, void *id, gfp_t gfp);
void devres_close_group(struct device *dev, void *id);
void devres_remove_group(struct device *dev, void *id);
int devres_release_group(struct device *dev, void *id);

/* Memory released with the device's other managed resources (zeroed with
 * the z form); null without memory. */
void *devm_kmalloc(struct device *dev, size_t size, gfp_t gfp);
static inline void *devm_kzalloc(struct device *dev, size_t size, gfp_t gfp)
{
	return devm_kmalloc(dev, size, gfp | __GFP_ZERO);
}
void devm_kfree(struct device *dev, void *p);
void *devm_kmemdup(struct device *dev, const void *src, size_t len, gfp_t gfp);
char *devm_kstrdup(struct device *dev, const char *s, gfp_t gfp);
char *devm_kvasprintf(struct device *dev, gfp_t gfp, const char *fmt, va_list ap);
__printf(3, 4) char *devm_kasprintf(struct device *dev, gfp_t gfp, const char *fmt, ...);
unsigned long devm_get_free_pages(struct device *dev, gfp_t gfp, unsigned int order);
void devm_free_pages(struct device *dev, unsigned long addr);
/* action(data) at release time: 0 or -ENOMEM.  Removing never calls it. */
int devm_add_action(struct device *dev, void (*action)(void *), void *data);
void devm_remove_action(struct device *dev, void (*action)(void *), void *data);
KOVRA_END_DECLS

/* --- the platform bus --- */
struct property_entry;

/* What platform_device_register_full builds a device from. */
struct platform_device_info {
	struct device *parent;
	struct fwnode_handle *fwnode;
	const char *name;
	int id;
	const struct resource *res;
	unsigned int num_res;
	const void *data;
	size_t size_data;
	u64 dma_mask;
	const struct property_entry *properties;
};

/* A driver that may bind before the driver core runs, grouped by class. */
struct early_platform_driver {
	const char *class_str;
	struct platform_driver *pdrv;
	struct list_head list;
	int requested_id;
	char *buffer;
	int bufsize;
};

#define EARLY_PLATFORM_ID_UNSET (-2)
#define EARLY_PLATFORM_ID_ERROR (-3)

KOVRA_BEGIN_DECLS
extern struct device platform_bus;
extern struct bus_type platform_bus_type;

int platform_device_add_resources(struct platform_device *pdev, const struct resource *res,
				  unsigned int num);
int platform_device_add_data(struct platform_device *pdev, const void *data, size_t size);
int platform_device_add_properties(struct platform_device *pdev,
				   const struct property_entry *properties);
int platform_device_register(struct platform_device *pdev);
struct platform_device *platform_device_register_full(const struct platform_device_info *info);
int platform_add_devices(struct platform_device **devs, int num);
int __platform_register_drivers(struct platform_driver *const *drivers, unsigned int count,
				struct module *owner);
void platform_unregister_drivers(struct platform_driver *const *drivers, unsigned int count);
/* Binds drv to the devices that exist now and never to later ones:
 * -ENODEV when none bound, the driver then unregistered. */
int __platform_driver_probe(struct platform_driver *drv, int (*probe)(struct platform_device *),
			    struct module *owner);
struct platform_device *__platform_create_bundle(struct platform_driver *drv,
						 int (*probe)(struct platform_device *),
						 struct resource *res, unsigned int n_res,
						 const void *data, size_t size, struct module *owner);

struct resource *platform_get_resource(struct platform_device *pdev, unsigned int type,
				       unsigned int num);
struct resource *platform_get_resource_byname(struct platform_device *pdev, unsigned int type,
					      const char *name);
int platform_get_irq(struct platform_device *pdev, unsigned int num);
int platform_get_irq_byname(struct platform_device *pdev, const char *name);
int platform_irq_count(struct platform_device *pdev);

void early_platform_add_devices(struct platform_device **devs, int num);
int early_platform_driver_register(struct early_platform_driver *epdrv, char *buf);
int early_platform_driver_probe(const char *class_str, int nr_probe, int user_only);
void early_platform_cleanup(void);

int platform_bus_init(void);

/* --- start-up order and small registries --- */
extern struct kobject *firmware_kobj;
extern struct kobject *hypervisor_kobj;
int firmware_init(void);
int hypervisor_init(void);
int container_dev_init(void);
void memory_dev_init(void);
int devtmpfs_init(void);

void unregister_syscore_ops(struct syscore_ops *ops);
/* With interrupts off on the last CPU: 0, or the first failure after the
 * operations already suspended are resumed. */
int syscore_suspend(void);
void syscore_resume(void);
KOVRA_END_DECLS

#define platform_driver_probe(drv, probe) __platform_driver_probe((drv), (probe), nullptr)
#define platform_register_drivers(drvs, n) __platform_register_drivers((drvs), (n), nullptr)

#endif
