/* The memory controller's texts and small arithmetic. */
#include "memcontrol_args.h"
#include <kovra/errno.h>
#include <kovra/init.h>
#include <kovra/kstrtox.h>
#include <kovra/string.h>

KOVRA_BEGIN_DECLS

bool cgroup_memory_nosocket;
bool cgroup_memory_nokmem;

int cgroup_memory(char *s)
{
	char *token;

	while ((token = strsep(&s, ",")) != nullptr) {
		if (!*token)
			continue;
		if (!strcmp(token, "nosocket"))
			cgroup_memory_nosocket = true;
		if (!strcmp(token, "nokmem"))
			cgroup_memory_nokmem = true;
	}
	return 0;
}
__setup("cgroup.memory=", cgroup_memory);

int memcg_parse_event_control(char *buf, unsigned int *efd, unsigned int *cfd, char **args)
{
	char *endp;

	*efd = (unsigned int)simple_strtoul(buf, &endp, 10);
	if (*endp != ' ')
		return -EINVAL;
	buf = endp + 1;
	*cfd = (unsigned int)simple_strtoul(buf, &endp, 10);
	if (*endp != ' ' && *endp != '\0')
		return -EINVAL;
	*args = *endp ? endp + 1 : endp;
	return 0;
}

int memcg_cache_id_array_size(int id)
{
	/* Grown by doubling, from four entries up to one per possible ID. */
	constexpr int min_size = 4, max_size = 65535;
	int size = 2 * (id + 1);

	if (size < min_size)
		size = min_size;
	else if (size > max_size)
		size = max_size;
	return size;
}

KOVRA_END_DECLS
