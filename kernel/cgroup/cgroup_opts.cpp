/* Control groups: the text that user space writes, parsed without the
 * rest of the core (mount options, subtree-control words) and the order
 * of pid listings. */
#include <kovra/cgroup-defs.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include <kovra/errno.h>
#include <kovra/sort.h>
#include <kovra/namei.h>
#include "cgroup-internal.h"

KOVRA_BEGIN_DECLS

static bool cgroup_name_char_ok(char c)
{
	return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
	       c == '.' || c == '-' || c == '_';
}

int cgroup_parse_options(char *data, struct cgroup_sb_opts *opts, const char *const legacy_names[],
			 int count, u16 usable)
{
	char *token, *o = data;
	bool all_ss = false, one_ss = false;
	int i;

	while ((token = strsep(&o, ",")) != nullptr) {
		if (!*token)
			return -EINVAL;
		if (!strcmp(token, "none")) {
			opts->none = true;
			continue;
		}
		if (!strcmp(token, "all")) {
			if (one_ss)
				return -EINVAL;
			all_ss = true;
			continue;
		}
		if (!strcmp(token, "noprefix")) {
			opts->flags |= CGRP_ROOT_NOPREFIX;
			continue;
		}
		if (!strcmp(token, "clone_children")) {
			opts->cpuset_clone_children = true;
			continue;
		}
		if (!strcmp(token, "xattr")) {
			opts->flags |= CGRP_ROOT_XATTR;
			continue;
		}
		if (!strncmp(token, "release_agent=", 14)) {
			if (opts->release_agent)
				return -EINVAL;
			opts->release_agent = kstrndup(token + 14, PATH_MAX - 1, GFP_KERNEL);
			if (!opts->release_agent)
				return -ENOMEM;
			continue;
		}
		if (!strncmp(token, "name=", 5)) {
			const char *name = token + 5;
			const char *c;

			if (!*name)
				return -EINVAL;
			for (c = name; *c; c++)
				if (!cgroup_name_char_ok(*c))
					return -EINVAL;
			if (opts->name)
				return -EINVAL;
			opts->name = kstrndup(name, MAX_CGROUP_ROOT_NAMELEN - 1, GFP_KERNEL);
			if (!opts->name)
				return -ENOMEM;
			continue;
		}
		for (i = 0; i < count; i++) {
			if (strcmp(token, legacy_names[i]) || !(usable & (1U << i)))
				continue;
			if (all_ss)
				return -EINVAL;
			opts->subsys_mask |= (u16)(1U << i);
			one_ss = true;
			break;
		}
		if (i == count)
			return -ENOENT;
	}

	if (all_ss || (!one_ss && !opts->none && !opts->name))
		opts->subsys_mask = usable;
	if (!opts->subsys_mask && !opts->name)
		return -EINVAL;
	/* Only the cpuset controller knows files without its prefix. */
	if ((opts->flags & CGRP_ROOT_NOPREFIX) && (opts->subsys_mask & 0xfffe))
		return -EINVAL;
	if (opts->subsys_mask && opts->none)
		return -EINVAL;
	return 0;
}

int cgroup_parse_subtree_control(char *buf, const char *const names[], int count, u16 recognised,
				 u16 *enable, u16 *disable)
{
	char *tok;
	int ssid;

	*enable = 0;
	*disable = 0;
	buf = strstrip(buf);
	while ((tok = strsep(&buf, " ")) != nullptr) {
		if (tok[0] == '\0')
			continue;
		for (ssid = 0; ssid < count; ssid++) {
			u16 bit = (u16)(1U << ssid);

			if (!(recognised & bit) || strcmp(tok + 1, names[ssid]))
				continue;
			if (*tok == '+') {
				*enable |= bit;
				*disable &= (u16)~bit;
			} else if (*tok == '-') {
				*disable |= bit;
				*enable &= (u16)~bit;
			} else {
				return -EINVAL;
			}
			break;
		}
		if (ssid == count)
			return -EINVAL;
	}
	return 0;
}

int cgroup_pid_fry(int pid)
{
	unsigned int p = (unsigned int)pid;

	return (int)(((p & 0x55555555U) << 1) | ((p >> 1) & 0x55555555U));
}

static int cmppid(const void *a, const void *b)
{
	int x = *(const int *)a, y = *(const int *)b;

	return x < y ? -1 : x > y;
}

static int cmppid_fried(const void *a, const void *b)
{
	int x = cgroup_pid_fry(*(const int *)a), y = cgroup_pid_fry(*(const int *)b);

	return x < y ? -1 : x > y;
}

int cgroup_pidlist_sort(int *pids, int length, bool fried, bool uniq)
{
	int src, dest = 1;

	sort(pids, (size_t)length, sizeof(int), fried ? cmppid_fried : cmppid, nullptr);
	if (!uniq || length < 2)
		return length;
	for (src = 1; src < length; src++) {
		if (pids[src] != pids[src - 1])
			pids[dest++] = pids[src];
	}
	return dest;
}

KOVRA_END_DECLS
