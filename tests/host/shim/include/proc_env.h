/* What the /proc entry tests' stand-ins record. */
#ifndef PROC_ENV_H
#define PROC_ENV_H

#include <string>
#include <vector>
#include "../../../../fs/proc/internal.h"

struct proc_host_env {
	/* Names of the entries run down, in order. */
	std::vector<std::string> rundown_order;
};

extern proc_host_env proc_host;

#endif
