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
KOVRA_END_DECLS

#endif
