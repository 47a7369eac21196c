/* The one task the ACL host tests run as. */
#ifndef KOVRA_HOST_POSIX_ACL_ENV_H
#define KOVRA_HOST_POSIX_ACL_ENV_H

#include <vector>

struct acl_task {
	unsigned int fsuid = 0;
	std::vector<unsigned int> groups;	/* the fs group and the supplementary ones */
	int umask = 022;
	unsigned long long caps = 0;
};
extern struct acl_task acl_task;

#endif
