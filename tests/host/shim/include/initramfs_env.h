/* A file layer in memory for the unpacker tests (initramfs_env.cpp): the
 * tree the unpacker's calls build, and a clock that every change of a
 * directory advances. */
#ifndef INITRAMFS_ENV_H
#define INITRAMFS_ENV_H

#include <kovra/types.h>
#include <map>
#include <memory>
#include <string>

struct fake_inode {
	umode_t mode = 0;
	u32 uid = 0, gid = 0;
	unsigned int rdev = 0;
	long long mtime = 0;
	unsigned int nlink = 1;
	std::string data;	/* a file's body or a link's target */
};

struct fake_fs {
	std::map<std::string, std::shared_ptr<fake_inode>> names;
	std::map<int, std::pair<std::shared_ptr<fake_inode>, size_t>> fds;	/* inode, position */
	int next_fd = 3;
	long long clock = 1;
	int writes = 0;
	int short_writes_from = -1;	/* the nth write on takes nothing */
};

namespace kovra {
extern fake_fs ftree;
/* An empty tree holding only the root "". */
void fake_fs_reset(void);
}

#endif
