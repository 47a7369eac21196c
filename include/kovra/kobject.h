/* Kernel objects: named, reference-counted nodes of the /sys hierarchy.
 * The embedding record's type supplies the release that frees it when the
 * last reference goes, and the attribute files of its directory.  A set
 * (kset) is an object that also lists its members and filters and
 * decorates their events. */
#ifndef KOVRA_KOBJECT_H
#define KOVRA_KOBJECT_H

#include <kovra/kernel.h>
#include <kovra/list.h>
#include <kovra/kref.h>
#include <kovra/spinlock_types.h>
#include <kovra/sysfs.h>
#include <kovra/gfp.h>
#include <stdarg.h>

struct kobject;
struct kset;
struct kernfs_node;
struct sock;
struct net;

struct sysfs_ops {
	ssize_t (*show)(struct kobject *kobj, struct attribute *attr, char *buf);
	ssize_t (*store)(struct kobject *kobj, struct attribute *attr, const char *buf, size_t count);
};

/* Namespace tags of directories: a tagged directory shows each entry only
 * in the namespace its tag names.  Only the network namespace exists. */
enum kobj_ns_type {
	KOBJ_NS_TYPE_NONE = 0,
	KOBJ_NS_TYPE_NET = 1,
	KOBJ_NS_TYPES = 2,
};

struct kobj_ns_type_operations {
	enum kobj_ns_type type;
	bool (*current_may_mount)(void);
	void *(*grab_current_ns)(void);
	const void *(*netlink_ns)(struct sock *sk);
	const void *(*initial_ns)(void);
	void (*drop_ns)(void *ns);
};

struct kobj_type {
	void (*release)(struct kobject *kobj);
	const struct sysfs_ops *sysfs_ops;
	struct attribute **default_attrs;
	const struct kobj_ns_type_operations *(*child_ns_type)(struct kobject *kobj);
	const void *(*namespace_)(struct kobject *kobj);
};

struct kobject {
	const char *name;
	struct list_head entry;
	struct kobject *parent;
	struct kset *kset;
	const struct kobj_type *ktype;
	struct kernfs_node *sd;
	struct kref kref;
	unsigned int state_initialized : 1;
	unsigned int state_in_sysfs : 1;
	unsigned int state_add_uevent_sent : 1;
	unsigned int state_remove_uevent_sent : 1;
	unsigned int uevent_suppress : 1;
};

/* An attribute file whose show and store take the kobject itself. */
struct kobj_attribute {
	struct attribute attr;
	ssize_t (*show)(struct kobject *kobj, struct kobj_attribute *attr, char *buf);
	ssize_t (*store)(struct kobject *kobj, struct kobj_attribute *attr, const char *buf,
			 size_t count);
};

/* Uevents: the state changes of an object that user space hears of. */
enum kobject_action {
	KOBJ_ADD = 0,
	KOBJ_REMOVE = 1,
	KOBJ_CHANGE = 2,
	KOBJ_MOVE = 3,
	KOBJ_ONLINE = 4,
	KOBJ_OFFLINE = 5,
	KOBJ_MAX = 6,
};

#define UEVENT_NUM_ENVP		32
#define UEVENT_BUFFER_SIZE	2048

/* The variables of one event being built. */
struct kobj_uevent_env {
	char *argv[3];
	char *envp[UEVENT_NUM_ENVP];
	int envp_idx;
	char buf[UEVENT_BUFFER_SIZE];
	int buflen;
};

struct kset_uevent_ops {
	int (*filter)(struct kset *kset, struct kobject *kobj);
	const char *(*name)(struct kset *kset, struct kobject *kobj);
	int (*uevent)(struct kset *kset, struct kobject *kobj, struct kobj_uevent_env *env);
};

struct kset {
	struct list_head list;
	spinlock_t list_lock;
	struct kobject kobj;
	const struct kset_uevent_ops *uevent_ops;
};

static inline struct kset *to_kset(struct kobject *kobj)
{
	return kobj ? container_of(kobj, struct kset, kobj) : nullptr;
}

static inline const char *kobject_name(const struct kobject *kobj)
{
	return kobj->name;
}

static inline const struct kobj_type *get_ktype(struct kobject *kobj)
{
	return kobj->ktype;
}

KOVRA_BEGIN_DECLS
/* /sys/kernel */
extern struct kobject *kernel_kobj;
/* The attribute dispatch of kobj_attribute files. */
extern const struct sysfs_ops kobj_sysfs_ops;
extern const struct kobj_type dynamic_kobj_ktype;
extern const struct kobj_type kset_ktype;

void kobject_init(struct kobject *kobj, const struct kobj_type *ktype);
__printf(2, 3) int kobject_set_name(struct kobject *kobj, const char *fmt, ...);
__printf(2, 0) int kobject_set_name_vargs(struct kobject *kobj, const char *fmt, va_list vargs);
[[nodiscard]] __printf(3, 4) int kobject_add(struct kobject *kobj, struct kobject *parent,
					     const char *fmt, ...);
[[nodiscard]] __printf(4, 5) int kobject_init_and_add(struct kobject *kobj,
						      const struct kobj_type *ktype,
						      struct kobject *parent, const char *fmt, ...);
struct kobject *kobject_create(void);
/* A new directory under parent; null without memory. */
struct kobject *kobject_create_and_add(const char *name, struct kobject *parent);
void kobject_del(struct kobject *kobj);
struct kobject *kobject_get(struct kobject *kobj);
void kobject_put(struct kobject *kobj);
/* "/outer/.../name", allocated; the caller frees it.  Null when an object
 * on the way up has no name or memory runs out. */
char *kobject_get_path(struct kobject *kobj, gfp_t gfp);
[[nodiscard]] int kobject_rename(struct kobject *kobj, const char *new_name);
[[nodiscard]] int kobject_move(struct kobject *kobj, struct kobject *new_parent);
const void *kobject_namespace(struct kobject *kobj);

void kset_init(struct kset *kset);
[[nodiscard]] int kset_register(struct kset *kset);
void kset_unregister(struct kset *kset);
struct kset *kset_create_and_add(const char *name, const struct kset_uevent_ops *uevent_ops,
				 struct kobject *parent_kobj);
/* The first member named name, with a reference, or null. */
struct kobject *kset_find_obj(struct kset *kset, const char *name);

ssize_t kobj_attr_show(struct kobject *kobj, struct attribute *attr, char *buf);
ssize_t kobj_attr_store(struct kobject *kobj, struct attribute *attr, const char *buf,
			size_t count);

const struct kobj_ns_type_operations *kobj_child_ns_ops(struct kobject *parent);
const struct kobj_ns_type_operations *kobj_ns_ops(struct kobject *kobj);
int kobj_ns_type_register(const struct kobj_ns_type_operations *ops);
int kobj_ns_type_registered(enum kobj_ns_type type);
bool kobj_ns_current_may_mount(enum kobj_ns_type type);
void *kobj_ns_grab_current(enum kobj_ns_type type);
const void *kobj_ns_netlink(enum kobj_ns_type type, struct sock *sk);
const void *kobj_ns_initial(enum kobj_ns_type type);
void kobj_ns_drop(enum kobj_ns_type type, void *ns);

/* Uevents (lib/kobject_uevent). */
/* The number of the last event sent (/sys/kernel/uevent_seqnum). */
extern u64 uevent_seqnum;
int kobject_uevent(struct kobject *kobj, enum kobject_action action);
int kobject_uevent_env(struct kobject *kobj, enum kobject_action action, char *envp_ext[]);
__printf(2, 3) int add_uevent_var(struct kobj_uevent_env *env, const char *format, ...);
/* The action a user wrote ("add", "add\n", ...); -EINVAL for none. */
int kobject_action_type(const char *buf, size_t count, enum kobject_action *type);
/* A network namespace's uevent socket, made and released with it. */
int uevent_net_init(struct net *net);
void uevent_net_exit(struct net *net);
KOVRA_END_DECLS
#ifdef KOVRA_HOST
using kovra::kobject_get;
using kovra::kobject_put;
#endif

static inline struct kset *kset_get(struct kset *k)
{
	return k ? to_kset(kobject_get(&k->kobj)) : nullptr;
}

static inline void kset_put(struct kset *k)
{
	kobject_put(&k->kobj);
}

#endif
