/* Host stand-ins for the id maps the debugfs option parser asks for: every
 * id maps to itself except DEBUGFS_HOST_UNMAPPED_ID, which has no mapping. */
#include <kovra/cred.h>
#include <kovra/user_namespace.h>
#include "debugfs_options_env.h"

namespace kovra {

struct user_namespace *current_user_ns(void)
{
	return nullptr;
}

kuid_t make_kuid(struct user_namespace *from, u32 uid)
{
	return kuid_t{ uid == DEBUGFS_HOST_UNMAPPED_ID ? 0xffffffffu : uid };
}

kgid_t make_kgid(struct user_namespace *from, u32 gid)
{
	return kgid_t{ gid == DEBUGFS_HOST_UNMAPPED_ID ? 0xffffffffu : gid };
}

} // namespace kovra
