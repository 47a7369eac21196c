/* Host stand-ins for the kobject tests (see kobject_env.h). */
#include "kobject_env.h"
#include <kovra/kernfs.h>
#include <kovra/sysfs.h>
#include <kovra/errno.h>
#include <map>

kobject_host_env kobject_host;

/* A stand-in directory: the kobject code only passes the node pointer
 * around, so the real node is embedded for its address alone. */
struct host_node {
	struct kernfs_node kn;
	std::string name;
	struct host_node *parent;
	std::map<std::string, struct host_node *> children;
	int count;
	bool removed;
};

static struct host_node *host_of(const struct kernfs_node *kn)
{
	return kn ? reinterpret_cast<struct host_node *>(const_cast<struct kernfs_node *>(kn))
		  : nullptr;
}

namespace kovra {

static struct host_node host_sysfs_root = { {}, "", nullptr, {}, 1, false };

void kernfs_get(struct kernfs_node *node)
{
	if (node)
		host_of(node)->count++;
}

static void host_put(struct host_node *kn)
{
	if (kn && --kn->count == 0) {
		kobject_host.live_nodes--;
		delete kn;
	}
}

void kernfs_put(struct kernfs_node *node)
{
	host_put(host_of(node));
}

static struct host_node *parent_node(struct kobject *parent)
{
	return parent && parent->sd ? host_of(parent->sd) : &host_sysfs_root;
}

int sysfs_create_dir_ns(struct kobject *kobj, const void *ns)
{
	struct host_node *parent = parent_node(kobj->parent);

	if (kobject_host.fail_dir) {
		int e = kobject_host.fail_dir;
		kobject_host.fail_dir = 0;
		return e;
	}
	if (parent->children.count(kobj->name))
		return -EEXIST;
	auto *kn = new host_node{ {}, kobj->name, parent, {}, 1, false };
	parent->children[kobj->name] = kn;
	kobject_host.live_nodes++;
	kobj->sd = &kn->kn;
	return 0;
}

static void detach(struct host_node *kn)
{
	if (kn->removed)
		return;
	kn->removed = true;
	for (auto &c : kn->children) {
		c.second->parent = nullptr;
		detach(c.second);
	}
	kn->children.clear();
	if (kn->parent)
		kn->parent->children.erase(kn->name);
	host_put(kn);
}

void sysfs_remove_dir(struct kobject *kobj)
{
	struct host_node *kn = host_of(kobj->sd);

	kobj->sd = nullptr;
	if (kn)
		detach(kn);
}

int sysfs_rename_dir_ns(struct kobject *kobj, const char *new_name, const void *new_ns)
{
	struct host_node *kn = host_of(kobj->sd);

	if (kobject_host.fail_dir) {
		int e = kobject_host.fail_dir;
		kobject_host.fail_dir = 0;
		return e;
	}
	if (kn->parent->children.count(new_name))
		return -EEXIST;
	kn->parent->children.erase(kn->name);
	kn->name = new_name;
	kn->parent->children[kn->name] = kn;
	return 0;
}

int sysfs_move_dir_ns(struct kobject *kobj, struct kobject *new_parent, const void *new_ns)
{
	struct host_node *kn = host_of(kobj->sd);
	struct host_node *np = parent_node(new_parent);

	if (np->children.count(kn->name))
		return -EEXIST;
	kn->parent->children.erase(kn->name);
	kn->parent = np;
	np->children[kn->name] = kn;
	return 0;
}

int sysfs_create_file_ns(struct kobject *kobj, const struct attribute *attr, const void *ns)
{
	if (kobject_host.fail_attr && std::string(attr->name) == kobject_host.fail_attr)
		return -ENOMEM;
	return 0;
}

void sysfs_enable_ns(struct kernfs_node *kn) {}

int kobject_uevent_env(struct kobject *kobj, enum kobject_action action, char *envp_ext[])
{
	kobject_host_event ev = { action, kobj->name ? kobj->name : "", {}, kobj->sd != nullptr };

	for (int i = 0; envp_ext && envp_ext[i]; i++)
		ev.envp.push_back(envp_ext[i]);
	kobject_host.events.push_back(ev);
	if (action == KOBJ_ADD)
		kobj->state_add_uevent_sent = 1;
	else if (action == KOBJ_REMOVE)
		kobj->state_remove_uevent_sent = 1;
	return 0;
}

int kobject_uevent(struct kobject *kobj, enum kobject_action action)
{
	return kobject_uevent_env(kobj, action, nullptr);
}

} // namespace kovra

void kobject_host_reset(void)
{
	kobject_host.events.clear();
	kovra::host_stack_dumps = 0;
	kobject_host.fail_attr = nullptr;
	kobject_host.fail_dir = 0;
}

std::string kobject_host_dir(const struct kobject *kobj)
{
	std::string path;

	for (const host_node *kn = host_of(kobj->sd); kn && kn->parent; kn = kn->parent)
		path = "/" + kn->name + path;
	return path;
}

bool kobject_host_dir_exists(const struct kobject *kobj)
{
	return kobj->sd && !host_of(kobj->sd)->removed;
}
