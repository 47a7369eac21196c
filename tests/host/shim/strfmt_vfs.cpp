/* Host stand-ins for the file-system services that the escaping code
 * links against: no task has a command line, no file has a path. */
#include <kovra/types.h>
#include <kovra/err.h>

struct task_struct;
struct file;

namespace kovra {

int get_cmdline(struct task_struct *task, char *buffer, int buflen)
{
	return 0;
}

char *file_path(struct file *file, char *buf, int buflen)
{
	return (char *)ERR_PTR(-ENAMETOOLONG);
}

} // namespace kovra
