/* Host stand-ins for the read/write check and seek tests: the security
 * and mandatory-lock answers, user memory below a fixed limit, and
 * inodes made by hand. */
#ifndef HOST_RW_ENV_H
#define HOST_RW_ENV_H

#include <kovra/types.h>

struct inode;

namespace kovra {

struct rw_host_state {
	int permission_result;		/* what security_file_permission says */
	int permission_calls;
	int permission_mask;
	int mandatory_result;		/* what locks_mandatory_area says */
	loff_t mandatory_start, mandatory_end;
	int mandatory_type;
};

extern rw_host_state rw_host;

void rw_host_reset();
/* A zeroed inode with its locks set up. */
struct inode *rw_host_inode();
void rw_host_inode_free(struct inode *inode);

} // namespace kovra

#endif
