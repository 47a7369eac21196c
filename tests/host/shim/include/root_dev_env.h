/* Host stand-ins for the root-device name tests (root_dev_env.cpp). */
#ifndef ROOT_DEV_ENV_H
#define ROOT_DEV_ENV_H

#include <kovra/genhd.h>
#include <string>
#include <vector>

struct root_dev_host_disk {
	std::string name;
	int partno;
	u32 devt;
};

struct root_dev_host_env {
	std::vector<root_dev_host_disk> disks;
	std::vector<std::string> lookups;	/* "name,partno" per lookup */
	std::vector<struct hd_struct *> parts;	/* the block class, in order */
	int refs;				/* device references held */
};

extern root_dev_host_env root_dev_host;
namespace kovra {
extern std::string host_log;
}

#endif
