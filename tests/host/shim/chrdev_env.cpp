/* Host stand-in for the character-device tests: the seek of the default
 * character-device operations, which the registry never calls. */
#include <kovra/fs.h>

namespace kovra {

loff_t noop_llseek(struct file *file, loff_t offset, int whence)
{
	return file->f_pos;
}

} // namespace kovra
