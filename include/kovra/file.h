/* References to open files by descriptor and by pointer. */
#ifndef KOVRA_FILE_H
#define KOVRA_FILE_H

#include <kovra/types.h>

struct file;

KOVRA_BEGIN_DECLS
/* The open file of descriptor fd with a reference, or null. */
struct file *fget(unsigned int fd);
/* Drops a reference; null is allowed. */
void fput(struct file *file);
/* Takes one more reference; returns the file. */
struct file *get_file(struct file *f);

/* A descriptor looked up without a reference where the table is not
 * shared: the file and whether fdput must drop a reference. */
struct fd {
	struct file *file;
	unsigned int flags;
};
#define FDPUT_FPUT		1
#define FDPUT_POS_UNLOCK	2

/* The file of fd, path-only files included, with FDPUT_* in the low
 * bits; 0 when fd is not open. */
unsigned long __fdget_raw(unsigned int fd);

static inline struct fd __to_fd(unsigned long v)
{
	return (struct fd){ (struct file *)(v & ~3UL), (unsigned int)(v & 3) };
}

static inline struct fd fdget_raw(unsigned int fd)
{
	return __to_fd(__fdget_raw(fd));
}

static inline void fdput(struct fd f)
{
	if (f.flags & FDPUT_FPUT)
		fput(f.file);
}
KOVRA_END_DECLS

#endif
