/* A user pointer does not become a kernel one, nor a kernel one a user
 * one, without a cast: each way is an error. */
#include <kovra/types.h>
#include <kovra/string.h>
#include <kovra/uaccess.h>

// expect-error: no matching function for call to 'memcpy'
// expect-error: no matching function for call to 'copy_to_user'
// expect-error: changes address space of pointer

void take_user_as_kernel(void *dst, const void __user *src)
{
	memcpy(dst, src, 4);
}

void copy_the_wrong_way(void *dst, const char *src)
{
	copy_to_user(dst, src, 4);
}

char *keep(char __user *p)
{
	char *k;

	k = p;
	return k;
}
