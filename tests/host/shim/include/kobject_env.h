/* Host stand-ins for the kobject tests: a sysfs that keeps a tree of
 * named directory nodes with counts (duplicates refused as sysfs would),
 * and a uevent sender that records each event and marks the object. */
#ifndef KOBJECT_ENV_H
#define KOBJECT_ENV_H

#include <kovra/kobject.h>
#include <string>
#include <vector>

struct kobject_host_event {
	kobject_action action;
	std::string name;
	std::vector<std::string> envp;
	bool in_sysfs;	/* the object's directory still existed */
};

struct kobject_host_env {
	std::vector<kobject_host_event> events;
	int live_nodes;		/* directory nodes not yet freed */
	const char *fail_attr;	/* creating this attribute fails with -ENOMEM */
	int fail_dir;		/* the next directory operation fails with this */
};

extern kobject_host_env kobject_host;
namespace kovra {
extern std::string host_log;		/* printk_capture.cpp */
extern char host_last_warning[512];	/* bug.cpp */
extern int host_warn_count;
extern int host_stack_dumps;		/* dump_stack_count.cpp */
}
void kobject_host_reset(void);
/* The directory path of a node as sysfs would show it, "" for none. */
std::string kobject_host_dir(const struct kobject *kobj);
bool kobject_host_dir_exists(const struct kobject *kobj);

#endif
