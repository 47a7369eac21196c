/* Host stand-in for the current task: one fixed, never dereferenced
 * task pointer. */
#include <kovra/cred.h>

namespace kovra {

struct task_struct *get_current(void)
{
	return (struct task_struct *)0x2000;
}

} // namespace kovra
