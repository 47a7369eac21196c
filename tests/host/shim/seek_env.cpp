/* Host stand-in for the seek operation of files that keep no position,
 * for tests whose operation tables name it but never seek. */
#include <kovra/fs.h>

namespace kovra {

loff_t noop_llseek(struct file *file, loff_t offset, int whence)
{
	return file->f_pos;
}

} // namespace kovra
