/* Host stand-in for copies out to user memory, which the sysctl value
 * handlers' tests read as host memory. */
#include <kovra/uaccess.h>
#include <string.h>

namespace kovra {

unsigned long copy_to_user(void __user *to, const void *from, unsigned long n)
{
	::memcpy(to, from, n);
	return 0;
}

} // namespace kovra
