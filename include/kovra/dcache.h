/* Directory entries: the names of the file-system tree.  Only what the
 * library reads of an entry is laid out here so far. */
#ifndef KOVRA_DCACHE_H
#define KOVRA_DCACHE_H

#include <kovra/types.h>

/* A name with its hash and length. */
struct qstr {
	union {
		struct {
			u32 hash;
			u32 len;
		};
		u64 hash_len;
	};
	const unsigned char *name;
};

struct dentry {
	/* The parent entry; the root of a tree is its own parent.  Read
	 * without locks under the RCU read lock. */
	struct dentry *d_parent;
	struct qstr d_name;
};

struct path;

KOVRA_BEGIN_DECLS
/* The path name of path, built at the end of buf; an error pointer when it
 * does not fit or cannot be built. */
char *d_path(const struct path *path, char *buf, int buflen);
KOVRA_END_DECLS

#endif
