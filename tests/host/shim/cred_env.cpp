/* Host stand-ins for the credential tests: the large-list fallback of the
 * allocator over malloc, and the services the group and id code names but
 * the tests never reach (the current task's credentials, user memory and
 * the namespace-state lock), which stop the test if they are. */
#include <stdlib.h>
#include <kovra/cred.h>
#include <kovra/user_namespace.h>
#include <kovra/vmalloc.h>
#include <kovra/mm_util.h>
#include <kovra/mutex.h>
#include <asm/uaccess.h>

namespace kovra {

void *__vmalloc(unsigned long size, gfp_t gfp_mask, pgprot_t prot)
{
	return ::malloc(size);
}

void kvfree(const void *addr)
{
	::free(const_cast<void *>(addr));
}

const struct cred *current_cred(void) { abort(); }
struct cred *prepare_creds(void) { abort(); }
int commit_creds(struct cred *new_) { abort(); }
bool ns_capable(struct user_namespace *ns, int cap) { abort(); }
int get_user_4(u32 *val, const void __user *ptr) { abort(); }
int put_user_4(u32 val, void __user *ptr) { abort(); }
void mutex_lock(struct mutex *lock) { abort(); }
void mutex_unlock(struct mutex *lock) { abort(); }

} // namespace kovra
