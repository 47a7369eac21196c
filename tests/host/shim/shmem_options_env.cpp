/* Host stand-ins for what the tmpfs option parser asks of the rest of the
 * kernel: the RAM size, id maps, the processor's huge-page support and
 * memory-policy texts (recorded, every one accepted but "bad"). */
#include <kovra/huge_mm.h>
#include <kovra/mempolicy.h>
#include <kovra/user_namespace.h>
#include <kovra/watermark.h>
#include <cstring>
#include "shmem_env.h"

struct shmem_env shmem_host;

namespace kovra {

unsigned long totalram_pages = 1000;

struct user_namespace *current_user_ns(void)
{
	return nullptr;
}

kuid_t make_kuid(struct user_namespace *from, u32 uid)
{
	return kuid_t{ uid == SHMEM_HOST_UNMAPPED_ID ? 0xffffffffu : uid };
}

kgid_t make_kgid(struct user_namespace *from, u32 gid)
{
	return kgid_t{ gid == SHMEM_HOST_UNMAPPED_ID ? 0xffffffffu : gid };
}

bool has_transparent_hugepage(void)
{
	return shmem_host.thp;
}

int mpol_parse_str(char *str, struct mempolicy **mpol)
{
	shmem_host.mpol_text = str;
	if (!strcmp(str, "bad"))
		return 1;
	shmem_host.mpol_parsed++;
	*mpol = (struct mempolicy *)new char[1];
	return 0;
}

void __mpol_put(struct mempolicy *pol)
{
	shmem_host.mpol_put++;
	delete[] (char *)pol;
}

} // namespace kovra
